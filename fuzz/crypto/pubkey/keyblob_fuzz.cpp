// Feeds arbitrary bytes to the ssh-rsa and ssh-dss key and signature
// decoders. Accepted keys must re-encode to the same blob, and a signature
// check against an accepted key must return a verdict, not crash.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "crypto/dsa/dsa.h"
#include "crypto/rsa/ssh_rsa.h"

namespace qc = quill::crypto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> blob(data, size);
    const std::vector<std::uint8_t> digest(20, 0x42);

    std::optional<qc::RsaPublicKey> rsa;
    if (qc::decode_ssh_rsa_public_key(blob, rsa) == qc::PkError::ok) {
        const auto again = qc::encode_ssh_rsa_public_key(*rsa);
        if (!std::equal(again.begin(), again.end(), blob.begin(), blob.end())) {
            std::abort();
        }
        std::vector<std::uint8_t> sig(rsa->size(), 0x17);
        (void)qc::rsa_verify_pkcs1(*rsa, qc::HashId::sha1, digest, sig);
    }

    std::optional<qc::DsaPublicKey> dsa;
    if (qc::decode_ssh_dss_public_key(blob, dsa) == qc::PkError::ok) {
        const auto again = qc::encode_ssh_dss_public_key(*dsa);
        if (!std::equal(again.begin(), again.end(), blob.begin(), blob.end())) {
            std::abort();
        }
        (void)dsa->verify(digest, qc::BigInt(5), qc::BigInt(7));
    }

    qc::HashId hash = qc::HashId::sha1;
    std::span<const std::uint8_t> s;
    if (qc::decode_ssh_rsa_signature(blob, hash, s) == qc::PkError::ok &&
        (s.data() < blob.data() || s.data() + s.size() > blob.data() + blob.size())) {
        std::abort();
    }
    qc::BigInt r;
    qc::BigInt sv;
    if (qc::decode_ssh_dss_signature(blob, r, sv) == qc::PkError::ok &&
        (r.bits() > 160 || sv.bits() > 160)) {
        std::abort();
    }
    return 0;
}

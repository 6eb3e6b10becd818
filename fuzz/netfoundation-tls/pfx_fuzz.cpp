// Arbitrary bytes as a PFX (PKCS#12) file: decoding, decryption with the
// password and without, and the certificate entries built from the result.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "netfoundation/secure/cert_store.h"
#include "netfoundation/secure/provider.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = quill::net::initialise_security() == 0;
    if (!ready) {
        return 0;
    }
    std::vector<std::uint8_t> blob(data, data + size);
    for (const char* password : {"x", ""}) {
        std::vector<quill::net::StoredCertificate> out;
        if (quill::net::load_pkcs12(blob, password, "fuzz", out) == 0) {
            for (const auto& c : out) {
                (void)quill::net::name_text(X509_get_subject_name(c.cert.get()));
            }
        }
    }
    return 0;
}

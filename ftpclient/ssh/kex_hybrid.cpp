// sntrup761x25519-sha512 (also named sntrup761x25519-sha512@openssh.com):
// Streamlined NTRU Prime 761 combined with X25519. The client's value is the
// sntrup public key followed by its X25519 key; the server's the ciphertext
// followed by its X25519 key; K is SHA-512 over both shared secrets, hashed
// as a string.
#include "crypto/sha2/sha2.h"
#include "crypto/sntrup761/sntrup761.h"
#include "crypto/x25519/x25519.h"
#include "ftpclient/ssh/kex.h"

namespace quill::ssh {
namespace {

constexpr std::uint8_t kHybridInit = 30;
constexpr std::uint8_t kHybridReply = 31;

class HybridKex final : public KeyExchange {
  public:
    explicit HybridKex(const KexSpec& spec) : spec_(spec) {}

    KexStatus start(const KexInput& input, std::vector<Message>& out) override {
        input_ = &input;
        public_.resize(crypto::kSntrup761PublicKeyBytes + crypto::kX25519Bytes);
        secret_.resize(crypto::kSntrup761SecretKeyBytes);
        x_private_.resize(crypto::kX25519Bytes);
        crypto::sntrup761_keypair(
            *input.random,
            std::span<std::uint8_t, crypto::kSntrup761PublicKeyBytes>(public_.data(),
                                                                      crypto::kSntrup761PublicKeyBytes),
            std::span<std::uint8_t, crypto::kSntrup761SecretKeyBytes>(secret_));
        crypto::x25519_generate(
            *input.random, std::span<std::uint8_t, crypto::kX25519Bytes>(x_private_),
            std::span<std::uint8_t, crypto::kX25519Bytes>(
                public_.data() + crypto::kSntrup761PublicKeyBytes, crypto::kX25519Bytes));
        Message m(kHybridInit);
        m.string(public_);
        out.push_back(std::move(m));
        return KexStatus::pending;
    }

    KexStatus on_message(std::uint8_t type, std::span<const std::uint8_t> payload,
                         std::vector<Message>&) override {
        if (type != kHybridReply) {
            return fail();
        }
        WireReader r(payload.subspan(1));
        std::span<const std::uint8_t> host_key;
        std::span<const std::uint8_t> q_s;
        std::span<const std::uint8_t> signature;
        if (!read_string(r, host_key) || !read_string(r, q_s) || !read_string(r, signature)) {
            return fail(net::qnErrorInvalidPacketData);
        }
        if (q_s.size() != crypto::kSntrup761CiphertextBytes + crypto::kX25519Bytes) {
            return fail();
        }
        crypto::SecureBuffer both(crypto::kSntrup761SharedBytes + crypto::kX25519Bytes);
        crypto::sntrup761_dec(
            std::span<std::uint8_t, crypto::kSntrup761SharedBytes>(both.data(),
                                                                   crypto::kSntrup761SharedBytes),
            q_s.first<crypto::kSntrup761CiphertextBytes>(),
            std::span<const std::uint8_t, crypto::kSntrup761SecretKeyBytes>(secret_));
        if (!crypto::x25519(
                std::span<std::uint8_t, crypto::kX25519Bytes>(
                    both.data() + crypto::kSntrup761SharedBytes, crypto::kX25519Bytes),
                std::span<const std::uint8_t, crypto::kX25519Bytes>(x_private_),
                q_s.subspan(crypto::kSntrup761CiphertextBytes).first<crypto::kX25519Bytes>())) {
            return fail();
        }
        crypto::Sha512 sha;
        sha.update(both);
        crypto::SecureBuffer k(64);
        sha.final(k);
        std::vector<std::uint8_t> tmp;
        crypto::append_string(tmp, k);
        outcome_.shared_secret.assign(tmp.begin(), tmp.end());
        crypto::secure_wipe(tmp.data(), tmp.size());
        auto hash = make_hash(spec_.hash);
        Bytes fields;
        put_string(fields, host_key);
        put_string(fields, public_);
        put_string(fields, q_s);
        hash->update(input_->hash_prefix);
        hash->update(fields);
        hash->update(outcome_.shared_secret);
        outcome_.exchange_hash = hash->final();
        outcome_.host_key.assign(host_key.begin(), host_key.end());
        outcome_.signature.assign(signature.begin(), signature.end());
        return KexStatus::done;
    }

  private:
    const KexSpec& spec_;
    const KexInput* input_ = nullptr;
    Bytes public_;
    crypto::SecureBuffer secret_;
    crypto::SecureBuffer x_private_;
};

}  // namespace

std::unique_ptr<KeyExchange> make_hybrid_kex(const KexSpec& spec) {
    return std::make_unique<HybridKex>(spec);
}

}  // namespace quill::ssh

#include "ftpclient/ssh/user_keys.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "crypto/keyfile/key_sign.h"
#include "crypto/keyfile/keyfile.h"
#include "ftpclient/ssh/random.h"
#include "ftpclient/ssh/wire.h"
#include "platform/event/event.h"
#include "platform/net/local_socket.h"
#include "platform/net/net.h"

namespace quill::ssh {
namespace {

// Passphrase attempts per key before it is skipped.
constexpr int kPassphraseTries = 3;
constexpr int kAgentTimeoutMs = 10000;
constexpr std::uint32_t kAgentMaxReply = 256 * 1024;

constexpr std::uint8_t kAgentFailure = 5;
constexpr std::uint8_t kRequestIdentities = 11;
constexpr std::uint8_t kIdentitiesAnswer = 12;
constexpr std::uint8_t kSignRequest = 13;
constexpr std::uint8_t kSignResponse = 14;
constexpr std::uint32_t kFlagRsaSha256 = 2;
constexpr std::uint32_t kFlagRsaSha512 = 4;

class FileKey final : public UserKey {
  public:
    FileKey(std::string path, crypto::SecureBuffer file, crypto::PublicKey pub,
            PassphrasePrompt prompt)
        : path_(std::move(path)), file_(std::move(file)), public_(std::move(pub)),
          prompt_(std::move(prompt)) {}

    std::string key_type() const override { return std::string(public_.type_name()); }
    Bytes public_blob() const override {
        return Bytes(public_.blob().begin(), public_.blob().end());
    }

    bool sign(std::span<const std::uint8_t> data, std::string_view algorithm,
              Bytes& signature) override {
        if (!unlocked_ && !unlock()) {
            return false;
        }
        return crypto::sign_ssh(private_, data, algorithm, session_random(), signature) ==
               crypto::KeyFileError::ok;
    }

    bool signs_unasked() override {
        if (unlocked_) {
            return true;
        }
        const crypto::PassphraseCallback refuse = [](crypto::SecureBuffer&) { return false; };
        if (crypto::load_private_key(file_, refuse, private_) != crypto::KeyFileError::ok) {
            return false;
        }
        unlocked_ = true;
        crypto::SecureBuffer().swap(file_);
        return true;
    }

  private:
    bool unlock() {
        for (int attempt = 0; attempt < kPassphraseTries; ++attempt) {
            const crypto::PassphraseCallback ask = [this](crypto::SecureBuffer& out) {
                if (!prompt_) {
                    return false;
                }
                net::SecretString phrase;
                if (!prompt_(path_, phrase)) {
                    return false;
                }
                out.assign(phrase.view().begin(), phrase.view().end());
                return true;
            };
            const crypto::KeyFileError e = crypto::load_private_key(file_, ask, private_);
            if (e == crypto::KeyFileError::ok) {
                unlocked_ = true;
                // The key is in wiping storage now; the file bytes go.
                crypto::SecureBuffer().swap(file_);
                return true;
            }
            if (e != crypto::KeyFileError::wrong_passphrase) {
                return false;
            }
        }
        return false;
    }

    std::string path_;
    crypto::SecureBuffer file_;
    crypto::PublicKey public_;
    PassphrasePrompt prompt_;
    crypto::PrivateKey private_;
    bool unlocked_ = false;
};

// One request and its answer over the agent socket.
class AgentLink {
  public:
    explicit AgentLink(int fd) : fd_(fd) {}
    ~AgentLink() { platform::net::close_descriptor(fd_); }
    AgentLink(const AgentLink&) = delete;
    AgentLink& operator=(const AgentLink&) = delete;

    bool exchange(const Message& request, Bytes& reply) {
        Bytes frame;
        put_string(frame, request.payload());
        if (!write_all(frame)) {
            return false;
        }
        std::uint8_t head[4];
        if (!read_all(head, 4)) {
            return false;
        }
        const std::uint32_t n = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                                (std::uint32_t{head[2]} << 8) | head[3];
        if (n == 0 || n > kAgentMaxReply) {
            return false;
        }
        reply.resize(n);
        return read_all(reply.data(), n);
    }

  private:
    bool wait(unsigned what) {
        platform::event::PollItem item{fd_, what, 0};
        int err = 0;
        return platform::event::poll_items(&item, 1, kAgentTimeoutMs, &err) > 0;
    }
    bool write_all(const Bytes& b) {
        std::size_t done = 0;
        while (done < b.size()) {
            std::size_t sent = 0;
            const int e = platform::net::send_bytes(fd_, b.data() + done, b.size() - done, &sent);
            if (e == 10035) {
                if (!wait(platform::event::kPollOut)) {
                    return false;
                }
                continue;
            }
            if (e != 0) {
                return false;
            }
            done += sent;
        }
        return true;
    }
    bool read_all(std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            std::size_t got = 0;
            const int e = platform::net::receive(fd_, p, n, &got);
            if (e == 10035) {
                if (!wait(platform::event::kPollIn)) {
                    return false;
                }
                continue;
            }
            if (e != 0 || got == 0) {
                return false;
            }
            p += got;
            n -= got;
        }
        return true;
    }

    int fd_;
};

class AgentKey final : public UserKey {
  public:
    AgentKey(std::shared_ptr<AgentLink> link, Bytes blob)
        : link_(std::move(link)), blob_(std::move(blob)) {}

    std::string key_type() const override {
        WireReader r(blob_);
        std::string type;
        return read_text(r, type) ? type : std::string();
    }
    Bytes public_blob() const override { return blob_; }

    bool sign(std::span<const std::uint8_t> data, std::string_view algorithm,
              Bytes& signature) override {
        Message m(kSignRequest);
        m.string(blob_).string(data);
        m.u32(algorithm == "rsa-sha2-512"   ? kFlagRsaSha512
              : algorithm == "rsa-sha2-256" ? kFlagRsaSha256
                                            : 0);
        Bytes reply;
        if (!link_->exchange(m, reply) || reply[0] != kSignResponse) {
            return false;
        }
        WireReader r(std::span<const std::uint8_t>(reply).subspan(1));
        std::span<const std::uint8_t> sig;
        if (!read_string(r, sig)) {
            return false;
        }
        signature.assign(sig.begin(), sig.end());
        return true;
    }

  private:
    std::shared_ptr<AgentLink> link_;
    Bytes blob_;
};

}  // namespace

net::ErrorCode load_key_file(const std::string& path, PassphrasePrompt prompt,
                             std::shared_ptr<UserKey>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return net::qnErrorFileNotFound;
    }
    crypto::SecureBuffer file((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    crypto::PublicKey pub;
    crypto::KeyFileError e = crypto::read_public_of_private_key(file, pub);
    if (e == crypto::KeyFileError::passphrase_required) {
        // Older formats hide the public half too: unlock now.
        crypto::PrivateKey priv;
        const crypto::PassphraseCallback ask = [&](crypto::SecureBuffer& buf) {
            net::SecretString phrase;
            if (!prompt || !prompt(path, phrase)) {
                return false;
            }
            buf.assign(phrase.view().begin(), phrase.view().end());
            return true;
        };
        e = crypto::load_private_key(file, ask, priv);
        if (e != crypto::KeyFileError::ok) {
            return net::qnErrorSecurityCredentials;
        }
        pub = priv.public_key();
    } else if (e != crypto::KeyFileError::ok) {
        return net::qnErrorSecurityCredentials;
    }
    out = std::make_shared<FileKey>(path, std::move(file), std::move(pub), std::move(prompt));
    return 0;
}

std::vector<std::shared_ptr<UserKey>> agent_keys(std::string socket_path) {
    if (socket_path.empty()) {
        const char* env = std::getenv("SSH_AUTH_SOCK");
        if (env == nullptr) {
            return {};
        }
        socket_path = env;
    }
    int fd = -1;
    if (platform::net::connect_local_stream(socket_path.c_str(), &fd) != 0) {
        return {};
    }
    auto link = std::make_shared<AgentLink>(fd);
    Bytes reply;
    if (!link->exchange(Message(kRequestIdentities), reply) || reply[0] != kIdentitiesAnswer) {
        return {};
    }
    WireReader r(std::span<const std::uint8_t>(reply).subspan(1));
    std::uint32_t count = 0;
    std::vector<std::shared_ptr<UserKey>> keys;
    if (!read_u32(r, count)) {
        return {};
    }
    for (std::uint32_t i = 0; i < count && i < 1024; ++i) {
        std::span<const std::uint8_t> blob;
        std::string comment;
        if (!read_string(r, blob) || !read_text(r, comment)) {
            break;
        }
        keys.push_back(std::make_shared<AgentKey>(link, Bytes(blob.begin(), blob.end())));
    }
    (void)kAgentFailure;
    return keys;
}

}  // namespace quill::ssh

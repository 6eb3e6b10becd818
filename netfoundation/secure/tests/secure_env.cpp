#include "netfoundation/secure/tests/secure_env.h"

#include <filesystem>
#include <stdexcept>

namespace quill::net::testing {

namespace fs = std::filesystem;

SecureEnv& SecureEnv::get() {
    static SecureEnv env;
    return env;
}

SecureEnv::SecureEnv() {
    if (initialise_security() != 0) {
        throw std::runtime_error("provider did not initialise");
    }
    pki_ = std::make_unique<TestPki>();
    config_ = default_security_config();
    config_.user_store_root = tmp_.path() + "/user/quill/certificates";
    config_.machine_store_root = tmp_.path() + "/machine/quill/certificates";
    config_.credential_dir = tmp_.path() + "/user/quill/server";
    configure_security(config_);
    add_to_store(false, "root", pki_->ca_cert(), "testca.pem");
    for (const char* leaf : {"good", "expired", "notyet", "wronghost", "selfsigned", "client",
                             "wildcard"}) {
        add_to_store(false, std::string("leaf-") + leaf, pki_->cert(leaf),
                     std::string(leaf) + ".pem");
        add_to_store(false, std::string("leaf-") + leaf, pki_->key(leaf),
                     std::string(leaf) + ".key");
    }
}

void SecureEnv::add_to_store(bool machine, const std::string& store, const std::string& file,
                             const std::string& as_name) const {
    fs::path dir = fs::path(machine ? config_.machine_store_root : config_.user_store_root) / store;
    fs::create_directories(dir);
    fs::copy_file(file, dir / as_name, fs::copy_options::overwrite_existing);
}

std::shared_ptr<TlsCredentials> SecureEnv::server(const std::string& leaf, std::uint32_t protocol) {
    SecurityOptions options;
    options.protocol = protocol;
    options.certificateStore = "HKCU:leaf-" + leaf;
    options.certificateName = leaf;
    std::shared_ptr<TlsCredentials> creds;
    if (TlsCredentials::server(options, creds) != 0) {
        throw std::runtime_error("server credentials for " + leaf);
    }
    return creds;
}

std::shared_ptr<TlsCredentials> SecureEnv::client(std::uint32_t protocol) {
    SecurityOptions options;
    options.protocol = protocol;
    std::shared_ptr<TlsCredentials> creds;
    if (TlsCredentials::client(options, creds) != 0) {
        throw std::runtime_error("client credentials");
    }
    return creds;
}

}  // namespace quill::net::testing

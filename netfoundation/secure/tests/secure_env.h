// The test environment of the secure channel tests: a test PKI, certificate
// stores in a temporary configuration folder with the test CA trusted, and
// the provider initialised.
#pragma once

#include <memory>
#include <string>

#include "netfoundation/secure/credentials.h"
#include "netfoundation/secure/provider.h"
#include "netfoundation/secure/tests/test_pki.h"

namespace quill::net::testing {

class SecureEnv final {
  public:
    // Built once per test program.
    static SecureEnv& get();

    const TestPki& pki() const { return *pki_; }
    const SecurityConfig& config() const { return config_; }
    // Root of the temporary configuration (user and machine stores live below).
    const std::string& root() const { return tmp_.path(); }

    // Server credentials presenting the named leaf of the PKI, read through
    // a current-user store holding that leaf.
    std::shared_ptr<TlsCredentials> server(const std::string& leaf, std::uint32_t protocol = 0);
    // Client credentials trusting the test CA.
    std::shared_ptr<TlsCredentials> client(std::uint32_t protocol = 0);

    // Puts a file into a store folder (user or machine).
    void add_to_store(bool machine, const std::string& store, const std::string& file,
                      const std::string& as_name) const;

  private:
    SecureEnv();
    TempDir tmp_;
    std::unique_ptr<TestPki> pki_;
    SecurityConfig config_;
};

}  // namespace quill::net::testing

// Process-wide binding of the TLS provider (OpenSSL libssl) and the places
// where certificate stores and the default server credentials live.
#pragma once

#include <string>

#include "netfoundation/errors.h"

namespace quill::net {

// Where the "certificate stores" are kept. A store named N of the current
// user is the folder user_store_root/<n> (the name in lower case), of the
// local machine machine_store_root/<n>; each holds PEM and PKCS#12 files.
// The store "root" also includes the system's CA bundle.
struct SecurityConfig {
    std::string user_store_root;     // default: $XDG_CONFIG_HOME/quill/certificates
    std::string machine_store_root;  // default: /etc/quill/certificates
    std::string system_ca_bundle;    // default: the provider's default CA file
    std::string system_ca_dir;       // default: the provider's default CA folder
    std::string credential_dir;      // default server credentials: $XDG_CONFIG_HOME/quill/server
};

// The configuration built from the environment, as used when none was set.
SecurityConfig default_security_config();

// Replaces the process-wide configuration; later credentials use it. Meant
// for the host at start-up (and for tests); not for concurrent use with
// handshakes in flight.
void configure_security(const SecurityConfig& config);

// A copy of the configuration in force.
SecurityConfig security_config();

// Loads the provider once (the default provider together with the legacy
// one, which old PKCS#12 files need). Later calls return the first outcome:
// 0, or qnErrorSecurityNotInitialized.
ErrorCode initialise_security();

// True once initialise_security succeeded.
bool security_initialised();

// Library shutdown: hands the legacy provider back (the default one stays
// for the rest of the process). Credentials and channels must be gone.
void release_security();

}  // namespace quill::net

// Internal: what a provider context needs from the channel code before any
// channel runs on it.
#pragma once

#include <openssl/ssl.h>

namespace quill::net::detail {

// Client contexts hand every new session to the channel's session cache.
void prepare_client_context(SSL_CTX* ctx);

}  // namespace quill::net::detail

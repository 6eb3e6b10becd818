// Internal: what a provider context needs from the channel code before any
// channel runs on it.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>

namespace quill::net::detail {

// Client contexts hand every new session to the channel's session cache.
void prepare_client_context(SSL_CTX* ctx);

// Whether a protocol mask names this provider version (TLS1_2_VERSION ...).
// A client offers a contiguous range of versions, so a mask with a gap
// (TLS10 | TLS12) is checked against the version the server chose.
bool protocol_mask_names(std::uint32_t mask, int version);

}  // namespace quill::net::detail

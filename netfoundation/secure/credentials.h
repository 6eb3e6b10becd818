// TLS credentials: one provider context per client session or per server,
// built from the caller's security options. Channels share them, so the
// data connections of a session resume the session of its command channel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "netfoundation/errors.h"
#include "netfoundation/secure/security_types.h"

struct ssl_ctx_st;

namespace quill::net {

class CertificateStore;

// The lowest and highest TLS version a protocol mask allows, as the
// provider's version numbers, and whether the old versions are among them.
struct ProtocolRange {
    int min_version = 0;
    int max_version = 0;
    bool legacy = false;  // TLS 1.0 or 1.1 allowed: needs the lowest security level
};

// 0, or qnErrorProtocolNotSupported when the mask asks only for SSL 2/3
// (which the provider cannot speak), qnErrorInvalidProtocol when it names
// no TLS version at all.
ErrorCode protocol_range(std::uint32_t mask, ProtocolRange& out);

enum class TlsRole { Client, Server };

class TlsCredentials final {
  public:
    // Outbound credentials. A certificate is loaded when the options name
    // one (or name a store, from which one is chosen when the server asks).
    static ErrorCode client(const SecurityOptions& options, std::shared_ptr<TlsCredentials>& out);

    // Inbound credentials: the options must lead to a certificate with its
    // private key (qnErrorSecurityCredentials otherwise).
    static ErrorCode server(const SecurityOptions& options, std::shared_ptr<TlsCredentials>& out);

    // The server's credentials when none were configured: a self-signed
    // certificate whose subject is the server name, generated on first use
    // and kept (mode 0600) under the configured credential folder.
    static ErrorCode default_server(std::string_view server_name, std::uint32_t protocol,
                                    std::shared_ptr<TlsCredentials>& out);

    // As default_server, but kept only in memory.
    static ErrorCode ephemeral_server(std::string_view server_name, std::uint32_t protocol,
                                      std::shared_ptr<TlsCredentials>& out);

    TlsCredentials(const TlsCredentials&) = delete;
    TlsCredentials& operator=(const TlsCredentials&) = delete;
    ~TlsCredentials();

    TlsRole role() const { return role_; }
    std::uint32_t protocol_mask() const { return protocol_; }
    ssl_ctx_st* native() const { return ctx_; }
    // The store opened for these credentials, if any.
    const CertificateStore* store() const { return store_.get(); }

  private:
    TlsCredentials(TlsRole role, std::uint32_t protocol, ssl_ctx_st* ctx);
    static ErrorCode make_context(TlsRole role, std::uint32_t protocol,
                                  std::shared_ptr<TlsCredentials>& out);
    static ErrorCode self_signed(std::string_view server_name, std::uint32_t protocol,
                                 bool keep_on_disk, std::shared_ptr<TlsCredentials>& out);

    TlsRole role_;
    std::uint32_t protocol_;
    ssl_ctx_st* ctx_;
    std::unique_ptr<CertificateStore> store_;
};

}  // namespace quill::net

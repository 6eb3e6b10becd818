// Certificate stores: folders of PEM and PKCS#12 files standing in for the
// platform's named stores, and single PFX (PKCS#12) files.
//
// A store text "HKLM:Name" opens the local machine's store Name, "HKCU:Name"
// the current user's; a text naming an existing file opens that file as PFX;
// any other text is a store name in the location of the options. The store
// "Root" is the trust anchors: the system CA bundle plus the Root folders.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "netfoundation/errors.h"
#include "netfoundation/secure/openssl_ptr.h"
#include "netfoundation/secure/provider.h"
#include "netfoundation/secure/secret.h"
#include "netfoundation/secure/security_types.h"

namespace quill::net {

// The largest certificate or PFX file read; anything bigger is refused.
inline constexpr std::size_t kMaxCertificateFile = 4u << 20;
// The store opened when the text names none.
inline constexpr std::string_view kDefaultStoreName = "MY";

struct StoredCertificate {
    ossl::X509Ptr cert;
    ossl::KeyPtr key;                  // null when the store has no key for it
    std::vector<ossl::X509Ptr> chain;  // the other certificates of its file
    std::string friendly_name;         // PKCS#12 friendly name, else the file's stem
};

class CertificateStore final {
  public:
    // Opens the store the text names. Errors: qnErrorFileNotFound (PFX file
    // unreadable), qnErrorInvalidFileType (not PKCS#12), qnErrorSecurityCredentials
    // (bad store name, missing store, PFX that does not decrypt).
    static ErrorCode open(std::string_view text, std::uint32_t location,
                          const SecretString& password, std::unique_ptr<CertificateStore>& out);

    // The first certificate whose friendly name equals name (ignoring case),
    // else the first whose subject contains it (ignoring case); with an empty
    // name the first that has a private key. Null when none matches.
    const StoredCertificate* find(std::string_view name) const;

    const std::vector<StoredCertificate>& certificates() const { return certs_; }
    // The folder or file the store was read from.
    const std::string& origin() const { return origin_; }

  private:
    std::vector<StoredCertificate> certs_;
    std::string origin_;
};

// Decodes a PKCS#12 blob. A blob that fails with an empty password is tried
// once more without one. qnErrorInvalidFileType when it is not PKCS#12,
// qnErrorSecurityCredentials when it does not decrypt.
ErrorCode load_pkcs12(const std::vector<std::uint8_t>& blob, const SecretString& password,
                      std::string_view fallback_name, std::vector<StoredCertificate>& out);

// The trust anchors for server certificate validation.
ossl::StorePtr make_trust_store(const SecurityConfig& config);

// The name rendered as an X.500 string, most specific part first
// ("CN=host, O=Org, C=US").
std::string name_text(const X509_NAME* name);

}  // namespace quill::net

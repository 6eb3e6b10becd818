#include "netfoundation/secure/cert_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cctype>

#include "platform/tls/store_files.h"

namespace quill::net {

namespace {

// Wipes a buffer that held key material when it goes out of scope.
class WipeOnExit final {
  public:
    explicit WipeOnExit(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;
    ~WipeOnExit() { secure_wipe(bytes_.data(), bytes_.size()); }

  private:
    std::vector<std::uint8_t>& bytes_;
};

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && lower(s.substr(0, prefix.size())) == lower(prefix);
}

// A store name becomes one folder name: it may not climb out of the store
// root or name a hidden folder.
bool valid_store_name(std::string_view name) {
    if (name.empty() || name.size() > 64 || name.front() == '.') {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == ' ';
    });
}

std::string stem_of(std::string_view file) {
    std::size_t dot = file.rfind('.');
    return std::string(dot == std::string_view::npos ? file : file.substr(0, dot));
}

int password_callback(char* buf, int size, int, void* userdata) {
    const auto* password = static_cast<const SecretString*>(userdata);
    if (password == nullptr || size <= 0) {
        return 0;
    }
    int n =
        static_cast<int>(std::min<std::size_t>(password->size(), static_cast<std::size_t>(size)));
    std::copy_n(password->c_str(), n, buf);
    return n;
}

ossl::BioPtr memory_bio(const std::vector<std::uint8_t>& bytes) {
    return ossl::BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

// Every certificate of a PEM (or single DER) file; a private key in the same
// file or in <stem>.key beside it goes with the first certificate.
void load_pem_file(const std::string& dir, const std::string& file, const SecretString& password,
                   std::vector<StoredCertificate>& out) {
    std::vector<std::uint8_t> bytes;
    WipeOnExit wipe(bytes);
    if (platform::tls::read_file(dir + "/" + file, bytes, kMaxCertificateFile) != 0) {
        return;
    }
    std::vector<ossl::X509Ptr> certs;
    {
        ossl::BioPtr bio = memory_bio(bytes);
        while (X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
            certs.emplace_back(x);
        }
        ERR_clear_error();
    }
    if (certs.empty()) {
        const unsigned char* p = bytes.data();
        if (X509* x = d2i_X509(nullptr, &p, static_cast<long>(bytes.size()))) {
            certs.emplace_back(x);
        }
        ERR_clear_error();
    }
    if (certs.empty()) {
        return;
    }
    ossl::KeyPtr key;
    {
        ossl::BioPtr bio = memory_bio(bytes);
        key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, password_callback,
                                          const_cast<SecretString*>(&password)));
        ERR_clear_error();
    }
    if (!key) {
        std::vector<std::uint8_t> key_bytes;
        WipeOnExit wipe_key(key_bytes);
        if (platform::tls::read_file(dir + "/" + stem_of(file) + ".key", key_bytes,
                                     kMaxCertificateFile) == 0) {
            ossl::BioPtr bio = memory_bio(key_bytes);
            key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, password_callback,
                                              const_cast<SecretString*>(&password)));
            ERR_clear_error();
        }
    }
    if (key && X509_check_private_key(certs.front().get(), key.get()) != 1) {
        key.reset();
        ERR_clear_error();
    }
    StoredCertificate entry;
    entry.friendly_name = stem_of(file);
    entry.cert = std::move(certs.front());
    entry.key = std::move(key);
    for (std::size_t i = 1; i < certs.size(); ++i) {
        entry.chain.push_back(std::move(certs[i]));
    }
    out.push_back(std::move(entry));
}

void load_folder(const std::string& dir, const SecretString& password,
                 std::vector<StoredCertificate>& out) {
    for (const std::string& file : platform::tls::list_files(dir)) {
        std::string ext = lower(file.substr(std::min(file.size(), file.rfind('.'))));
        if (ext == ".p12" || ext == ".pfx") {
            std::vector<std::uint8_t> bytes;
            WipeOnExit wipe(bytes);
            if (platform::tls::read_file(dir + "/" + file, bytes, kMaxCertificateFile) == 0) {
                // A file of the store that the password does not open is
                // simply not part of what the caller can use.
                (void)load_pkcs12(bytes, password, stem_of(file), out);
            }
        } else if (ext == ".pem" || ext == ".crt" || ext == ".cer" || ext == ".der") {
            load_pem_file(dir, file, password, out);
        }
    }
}

void load_bundle(const std::string& path, std::vector<StoredCertificate>& out) {
    std::vector<std::uint8_t> bytes;
    if (path.empty() || platform::tls::read_file(path, bytes, kMaxCertificateFile) != 0) {
        return;
    }
    ossl::BioPtr bio = memory_bio(bytes);
    while (X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        StoredCertificate entry;
        entry.cert.reset(x);
        out.push_back(std::move(entry));
    }
    ERR_clear_error();
}

bool contains_nocase(std::string_view hay, std::string_view needle) {
    return lower(hay).find(lower(needle)) != std::string::npos;
}

}  // namespace

std::string name_text(const X509_NAME* name) {
    if (name == nullptr) {
        return {};
    }
    ossl::BioPtr bio(BIO_new(BIO_s_mem()));
    unsigned long flags =
        (XN_FLAG_RFC2253 & ~XN_FLAG_SEP_MASK & ~ASN1_STRFLGS_ESC_MSB) | XN_FLAG_SEP_CPLUS_SPC;
    X509_NAME_print_ex(bio.get(), name, 0, flags);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio.get(), &data);
    return len > 0 ? std::string(data, static_cast<std::size_t>(len)) : std::string();
}

ErrorCode load_pkcs12(const std::vector<std::uint8_t>& blob, const SecretString& password,
                      std::string_view fallback_name, std::vector<StoredCertificate>& out) {
    const unsigned char* p = blob.data();
    ossl::Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, static_cast<long>(blob.size())));
    if (!p12) {
        ERR_clear_error();
        return qnErrorInvalidFileType;
    }
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* extra = nullptr;
    int ok = PKCS12_parse(p12.get(), password.c_str(), &key, &cert, &extra);
    if (ok != 1 && password.empty()) {
        ERR_clear_error();
        ok = PKCS12_parse(p12.get(), nullptr, &key, &cert, &extra);
    }
    ERR_clear_error();
    if (ok != 1) {
        return qnErrorSecurityCredentials;
    }
    ossl::KeyPtr key_owner(key);
    ossl::X509Ptr cert_owner(cert);
    ossl::ChainPtr extra_owner(extra);
    auto alias = [&](X509* x) {
        int len = 0;
        const unsigned char* a = X509_alias_get0(x, &len);
        return a != nullptr && len > 0
                   ? std::string(reinterpret_cast<const char*>(a), static_cast<std::size_t>(len))
                   : std::string(fallback_name);
    };
    std::vector<ossl::X509Ptr> others;
    for (int i = 0; extra != nullptr && i < sk_X509_num(extra); ++i) {
        others.push_back(ossl::share(sk_X509_value(extra, i)));
    }
    if (cert_owner) {
        StoredCertificate entry;
        entry.friendly_name = alias(cert_owner.get());
        entry.key = std::move(key_owner);
        for (const auto& o : others) {
            entry.chain.push_back(ossl::share(o.get()));
        }
        entry.cert = std::move(cert_owner);
        out.push_back(std::move(entry));
    }
    for (auto& o : others) {
        StoredCertificate entry;
        entry.friendly_name = alias(o.get());
        entry.cert = std::move(o);
        out.push_back(std::move(entry));
    }
    return 0;
}

ErrorCode CertificateStore::open(std::string_view text, std::uint32_t location,
                                 const SecretString& password,
                                 std::unique_ptr<CertificateStore>& out) {
    out.reset();
    if (location == 0) {
        location = 1;
    }
    std::string name;
    bool machine = false;
    bool user = false;
    if (starts_with_nocase(text, "HKLM:")) {
        name = std::string(text.substr(5));
        machine = true;
    } else if (starts_with_nocase(text, "HKCU:")) {
        name = std::string(text.substr(5));
        user = true;
    } else if (!text.empty() && platform::tls::is_regular_file(std::string(text))) {
        std::vector<std::uint8_t> bytes;
        WipeOnExit wipe(bytes);
        if (platform::tls::read_file(std::string(text), bytes, kMaxCertificateFile) != 0) {
            return qnErrorFileNotFound;
        }
        auto store = std::make_unique<CertificateStore>();
        std::string file(text);
        std::size_t slash = file.rfind('/');
        ErrorCode err = load_pkcs12(
            bytes, password, stem_of(slash == std::string::npos ? file : file.substr(slash + 1)),
            store->certs_);
        if (err != 0) {
            return err;
        }
        store->origin_ = file;
        out = std::move(store);
        return 0;
    } else if ((location & kStoreFile) != 0 &&
               (location & (kStoreCurrentUser | kStoreLocalMachine)) == 0) {
        return qnErrorFileNotFound;
    } else {
        name = std::string(text);
        machine = (location & kStoreLocalMachine) != 0;
        user = (location & kStoreCurrentUser) != 0;
    }
    if (name.empty()) {
        name = std::string(kDefaultStoreName);
    }
    if (!valid_store_name(name)) {
        return qnErrorSecurityCredentials;
    }
    SecurityConfig config = security_config();
    std::string folder = lower(name);
    std::string machine_dir = config.machine_store_root + "/" + folder;
    std::string user_dir = config.user_store_root + "/" + folder;
    bool root = folder == "root";
    std::string dir;
    if (machine && (platform::tls::is_directory(machine_dir) || root)) {
        dir = machine_dir;
    } else if (user && (platform::tls::is_directory(user_dir) || root)) {
        dir = user_dir;
    } else {
        return qnErrorSecurityCredentials;
    }
    auto store = std::make_unique<CertificateStore>();
    load_folder(dir, password, store->certs_);
    if (root) {
        load_bundle(config.system_ca_bundle, store->certs_);
    }
    store->origin_ = dir;
    out = std::move(store);
    return 0;
}

const StoredCertificate* CertificateStore::find(std::string_view name) const {
    if (name.empty()) {
        for (const auto& c : certs_) {
            if (c.key) {
                return &c;
            }
        }
        return nullptr;
    }
    std::string wanted = lower(name);
    for (const auto& c : certs_) {
        if (lower(c.friendly_name) == wanted) {
            return &c;
        }
    }
    for (const auto& c : certs_) {
        if (contains_nocase(name_text(X509_get_subject_name(c.cert.get())), name)) {
            return &c;
        }
    }
    return nullptr;
}

ossl::StorePtr make_trust_store(const SecurityConfig& config) {
    ossl::StorePtr store(X509_STORE_new());
    if (!store) {
        return store;
    }
    if (!config.system_ca_bundle.empty() &&
        platform::tls::is_regular_file(config.system_ca_bundle)) {
        X509_STORE_load_file(store.get(), config.system_ca_bundle.c_str());
    }
    if (!config.system_ca_dir.empty() && platform::tls::is_directory(config.system_ca_dir)) {
        X509_STORE_load_path(store.get(), config.system_ca_dir.c_str());
    }
    std::vector<StoredCertificate> extra;
    SecretString none;
    load_folder(config.machine_store_root + "/root", none, extra);
    load_folder(config.user_store_root + "/root", none, extra);
    for (const auto& c : extra) {
        X509_STORE_add_cert(store.get(), c.cert.get());
    }
    ERR_clear_error();
    return store;
}

}  // namespace quill::net

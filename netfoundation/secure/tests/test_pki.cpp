#include "netfoundation/secure/tests/test_pki.h"

#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "netfoundation/secure/openssl_ptr.h"

namespace quill::net::testing {

namespace {

using ossl::KeyPtr;
using ossl::X509Ptr;

constexpr long kDay = 24 * 3600;

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test PKI: ") + what);
    }
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    check(ext != nullptr, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

X509Ptr make_cert(const char* cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key,
                  long not_before, long not_after, const char* san, bool ca, bool client) {
    X509Ptr cert(X509_new());
    X509_set_version(cert.get(), 2);
    unsigned char serial[12];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Quill Test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), not_before);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), not_after);
    X509_set_pubkey(cert.get(), key);
    if (ca) {
        add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(cert.get(), signer, NID_ext_key_usage, client ? "clientAuth" : "serverAuth");
    }
    add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (san != nullptr) {
        add_ext(cert.get(), signer, NID_subject_alt_name, san);
    }
    check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0,
          "sign");
    return cert;
}

void write_pem(const std::string& path, X509* cert) {
    FILE* f = std::fopen(path.c_str(), "w");
    check(f != nullptr, "open");
    PEM_write_X509(f, cert);
    std::fclose(f);
}

void write_key(const std::string& path, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    check(f != nullptr, "open");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
}

KeyPtr read_key(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    check(f != nullptr, "open key");
    KeyPtr key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    return key;
}

X509Ptr read_cert(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    check(f != nullptr, "open cert");
    X509Ptr cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    return cert;
}

}  // namespace

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quilltls-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

TestPki::TestPki() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillpki-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    dir_ = pattern;

    KeyPtr ca_key(EVP_EC_gen("P-256"));
    X509Ptr ca = make_cert("Quill Test CA", ca_key.get(), nullptr, nullptr, -kDay, 30 * kDay,
                           nullptr, true, false);
    write_pem(ca_cert(), ca.get());
    write_key(dir_ + "/ca.key", ca_key.get());

    struct Leaf {
        const char* name;
        const char* cn;
        const char* san;
        long not_before;
        long not_after;
        bool self_signed;
        bool client;
    };
    const Leaf leaves[] = {
        {"good", "localhost", "DNS:localhost,IP:127.0.0.1", -kDay, 30 * kDay, false, false},
        {"expired", "localhost", "DNS:localhost,IP:127.0.0.1", -10 * kDay, -2 * kDay, false, false},
        {"notyet", "localhost", "DNS:localhost,IP:127.0.0.1", 2 * kDay, 10 * kDay, false, false},
        {"wronghost", "other.example", "DNS:other.example", -kDay, 30 * kDay, false, false},
        {"selfsigned", "localhost", "DNS:localhost,IP:127.0.0.1", -kDay, 30 * kDay, true, false},
        {"client", "Quill Test Client", nullptr, -kDay, 30 * kDay, false, true},
        // Names of RFC 6125's rules: the common name is not consulted when
        // the certificate has DNS names; wildcards cover one whole label.
        {"wildcard", "localhost", "DNS:*.wild.test,DNS:f*.partial.test", -kDay, 30 * kDay, false,
         false},
    };
    for (const Leaf& l : leaves) {
        KeyPtr leaf_key(EVP_EC_gen("P-256"));
        X509Ptr leaf_cert = l.self_signed
                                ? make_cert(l.cn, leaf_key.get(), nullptr, nullptr, l.not_before,
                                            l.not_after, l.san, false, l.client)
                                : make_cert(l.cn, leaf_key.get(), ca.get(), ca_key.get(),
                                            l.not_before, l.not_after, l.san, false, l.client);
        write_pem(cert(l.name), leaf_cert.get());
        write_key(key(l.name), leaf_key.get());
    }
}

TestPki::~TestPki() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string TestPki::write_pfx(const std::string& leaf, const std::string& password,
                               const std::string& friendly_name, bool legacy) const {
    KeyPtr leaf_key = read_key(key(leaf));
    X509Ptr leaf_cert = read_cert(cert(leaf));
    X509Ptr ca = read_cert(ca_cert());
    ossl::ChainPtr chain(sk_X509_new_null());
    sk_X509_push(chain.get(), ca.release());
    int key_nid = legacy ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : NID_aes_256_cbc;
    int cert_nid = legacy ? NID_pbe_WithSHA1And40BitRC2_CBC : NID_aes_256_cbc;
    ossl::Pkcs12Ptr p12(PKCS12_create(password.c_str(), friendly_name.c_str(), leaf_key.get(),
                                      leaf_cert.get(), chain.get(), key_nid, cert_nid, 0, 0, 0));
    check(p12 != nullptr, "PKCS12_create");
    std::string path = dir_ + "/" + leaf + (legacy ? "-legacy" : "") + ".p12";
    FILE* f = std::fopen(path.c_str(), "wb");
    check(f != nullptr, "open pfx");
    i2d_PKCS12_fp(f, p12.get());
    std::fclose(f);
    return path;
}

}  // namespace quill::net::testing

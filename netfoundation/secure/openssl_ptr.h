// Owning pointers for the provider's objects.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

namespace quill::net::ossl {

struct Free {
    void operator()(X509* p) const { X509_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(PKCS12* p) const { PKCS12_free(p); }
    void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
    void operator()(SSL* p) const { SSL_free(p); }
    void operator()(SSL_SESSION* p) const { SSL_SESSION_free(p); }
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
    void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
    void operator()(X509_NAME* p) const { X509_NAME_free(p); }
};

using X509Ptr = std::unique_ptr<X509, Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Free>;
using BioPtr = std::unique_ptr<BIO, Free>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, Free>;
using CtxPtr = std::unique_ptr<SSL_CTX, Free>;
using SslPtr = std::unique_ptr<SSL, Free>;
using SessionPtr = std::unique_ptr<SSL_SESSION, Free>;
using StorePtr = std::unique_ptr<X509_STORE, Free>;
using ChainPtr = std::unique_ptr<STACK_OF(X509), Free>;

inline X509Ptr share(X509* p) {
    if (p != nullptr) {
        X509_up_ref(p);
    }
    return X509Ptr(p);
}

inline KeyPtr share(EVP_PKEY* p) {
    if (p != nullptr) {
        EVP_PKEY_up_ref(p);
    }
    return KeyPtr(p);
}

}  // namespace quill::net::ossl

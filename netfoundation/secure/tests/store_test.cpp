// Certificate stores and credentials: store texts, PFX files (modern and old
// RC2-40), passwords, and the generated default server credentials.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "netfoundation/secure/cert_store.h"
#include "netfoundation/secure/channel.h"
#include "netfoundation/secure/tests/secure_env.h"

namespace quill::net {
namespace {

using testing::SecureEnv;

ErrorCode open_store(const std::string& text, std::uint32_t location, const SecretString& password,
                     std::unique_ptr<CertificateStore>& out) {
    return CertificateStore::open(text, location, password, out);
}

bool handshakes(const std::shared_ptr<TlsCredentials>& server_creds,
                const std::shared_ptr<TlsCredentials>& client_creds, std::string* peer_subject) {
    std::unique_ptr<SecureChannel> client;
    std::unique_ptr<SecureChannel> server;
    ClientChannelParams params;
    params.target_name = "localhost";
    if (SecureChannel::client(client_creds, params, client) != 0 ||
        SecureChannel::server(server_creds, server) != 0) {
        return false;
    }
    for (int i = 0; i < 10; ++i) {
        TlsResult c = client->handshake();
        server->feed(client->output());
        client->consume_output(client->output().size());
        TlsResult s = server->handshake();
        client->feed(server->output());
        server->consume_output(server->output().size());
        if (c.status == TlsStatus::Failed || s.status == TlsStatus::Failed) {
            return false;
        }
        if (c.status == TlsStatus::Ok && s.status == TlsStatus::Ok) {
            if (peer_subject != nullptr) {
                X509* peer = SSL_get0_peer_certificate(server->native());
                *peer_subject = peer != nullptr ? name_text(X509_get_subject_name(peer)) : "";
            }
            return true;
        }
    }
    return false;
}

TEST(SecureStore, StoreTextsSelectFoldersAndFiles) {
    SecureEnv& env = SecureEnv::get();
    env.add_to_store(true, "shop", env.pki().cert("good"), "till.pem");
    env.add_to_store(true, "shop", env.pki().key("good"), "till.key");
    struct Case {
        std::string text;
        std::uint32_t location;
        ErrorCode error;
    };
    const Case cases[] = {
        {"HKLM:shop", 0, 0},
        {"hklm:SHOP", 0, 0},
        {"HKCU:shop", 0, qnErrorSecurityCredentials},  // only the machine has it
        {"shop", kStoreLocalMachine, 0},
        {"shop", kStoreCurrentUser | kStoreLocalMachine, 0},
        {"shop", kStoreCurrentUser, qnErrorSecurityCredentials},
        {"HKCU:leaf-good", 0, 0},
        {"HKCU:../leaf-good", 0, qnErrorSecurityCredentials},
        {"HKCU:leaf-good/..", 0, qnErrorSecurityCredentials},
        {"HKCU:.hidden", 0, qnErrorSecurityCredentials},
        {"HKCU:nosuchstore", 0, qnErrorSecurityCredentials},
        {"", kStoreCurrentUser, qnErrorSecurityCredentials},  // "MY" does not exist here
        {"/nonexistent/file.pfx", kStoreFile, qnErrorFileNotFound},
        {env.pki().cert("good"), 0, qnErrorInvalidFileType},  // a file, but not PKCS#12
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<CertificateStore> store;
        EXPECT_EQ(open_store(c.text, c.location, {}, store), c.error);
        EXPECT_EQ(store != nullptr, c.error == 0);
    }
    std::unique_ptr<CertificateStore> store;
    ASSERT_EQ(open_store("HKLM:shop", 0, {}, store), 0u);
    ASSERT_EQ(store->certificates().size(), 1u);
    EXPECT_NE(store->certificates()[0].key, nullptr);
    EXPECT_EQ(store->origin(), env.config().machine_store_root + "/shop");
}

TEST(SecureStore, FindsByFriendlyNameThenSubject) {
    SecureEnv& env = SecureEnv::get();
    env.add_to_store(false, "mixed", env.pki().cert("wronghost"), "alpha.pem");
    env.add_to_store(false, "mixed", env.pki().cert("good"), "beta.pem");
    env.add_to_store(false, "mixed", env.pki().key("good"), "beta.key");
    std::unique_ptr<CertificateStore> store;
    ASSERT_EQ(open_store("HKCU:mixed", 0, {}, store), 0u);
    auto subject_of = [](const StoredCertificate* c) {
        return c != nullptr ? name_text(X509_get_subject_name(c->cert.get())) : std::string("none");
    };
    EXPECT_EQ(subject_of(store->find("BETA")), "CN=localhost, O=Quill Test");
    EXPECT_EQ(subject_of(store->find("alpha")), "CN=other.example, O=Quill Test");
    EXPECT_EQ(subject_of(store->find("OTHER.EX")), "CN=other.example, O=Quill Test");
    EXPECT_EQ(subject_of(store->find("quill test")), "CN=other.example, O=Quill Test");
    EXPECT_EQ(subject_of(store->find("")), "CN=localhost, O=Quill Test");  // first with a key
    EXPECT_EQ(store->find("gamma"), nullptr);
}

TEST(SecureStore, RootStoreIncludesTheSystemBundle) {
    SecureEnv& env = SecureEnv::get();
    std::unique_ptr<CertificateStore> store;
    ASSERT_EQ(open_store("HKLM:Root", 0, {}, store), 0u);
    std::unique_ptr<CertificateStore> user_root;
    ASSERT_EQ(open_store("HKCU:Root", 0, {}, user_root), 0u);
    EXPECT_NE(user_root->find("Quill Test CA"), nullptr);
    if (std::filesystem::exists(env.config().system_ca_bundle)) {
        EXPECT_GT(store->certificates().size(), 10u);
    }
}

TEST(SecureStore, PfxFilesWithPasswords) {
    SecureEnv& env = SecureEnv::get();
    auto client = env.client();
    struct Case {
        bool legacy;
        const char* file_password;
        const char* given;
        ErrorCode error;
    };
    const Case cases[] = {
        {false, "s3cret", "s3cret", 0},
        {false, "s3cret", "wrong", qnErrorSecurityCredentials},
        {false, "s3cret", "", qnErrorSecurityCredentials},
        {false, "", "", 0},
        {true, "old-pass", "old-pass", 0},
        {true, "old-pass", "bad-pass", qnErrorSecurityCredentials},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.legacy ? "legacy " : "") + c.file_password + "/" + c.given);
        std::string pfx =
            env.pki().write_pfx("good", c.file_password, "Till Certificate", c.legacy);
        SecurityOptions options;
        options.certificateStore = pfx;
        options.certificateName = "till certificate";
        options.certificatePassword = c.given;
        std::shared_ptr<TlsCredentials> server;
        EXPECT_EQ(TlsCredentials::server(options, server), c.error);
        if (c.error == 0) {
            ASSERT_NE(server, nullptr);
            EXPECT_TRUE(handshakes(server, client, nullptr));
        }
        // A name that is not in the file.
        options.certificateName = "Other";
        if (c.error == 0) {
            EXPECT_EQ(TlsCredentials::server(options, server), qnErrorSecurityCredentials);
        }
    }
}

TEST(SecureStore, ServerNeedsACertificateWithItsKey) {
    SecureEnv& env = SecureEnv::get();
    env.add_to_store(false, "keyless", env.pki().cert("good"), "nokey.pem");
    SecurityOptions options;
    std::shared_ptr<TlsCredentials> creds;
    EXPECT_EQ(TlsCredentials::server(options, creds), qnErrorSecurityCredentials);
    options.certificateStore = "HKCU:keyless";
    options.certificateName = "nokey";
    EXPECT_EQ(TlsCredentials::server(options, creds), qnErrorSecurityCredentials);
    // A client naming a certificate that is not there fails as well.
    options.certificateName = "absent";
    EXPECT_EQ(TlsCredentials::client(options, creds), qnErrorSecurityCredentials);
}

TEST(SecureStore, ClientCertificateChosenFromTheStoreOnRequest) {
    SecureEnv& env = SecureEnv::get();
    auto server = env.server("good");
    SSL_CTX* ctx = server->native();
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    SSL_CTX_load_verify_locations(ctx, env.pki().ca_cert().c_str(), nullptr);
    SSL_CTX_set_client_CA_list(ctx, SSL_load_client_CA_file(env.pki().ca_cert().c_str()));

    std::string subject;
    EXPECT_FALSE(handshakes(server, env.client(), &subject));

    SecurityOptions options;
    options.certificateStore = "HKCU:leaf-client";
    std::shared_ptr<TlsCredentials> client;
    ASSERT_EQ(TlsCredentials::client(options, client), 0u);
    EXPECT_TRUE(handshakes(server, client, &subject));
    EXPECT_EQ(subject, "CN=Quill Test Client, O=Quill Test");

    options.certificateName = "client";
    ASSERT_EQ(TlsCredentials::client(options, client), 0u);
    EXPECT_TRUE(handshakes(server, client, &subject));
}

TEST(SecureStore, DefaultServerCredentialsAreMadeOnceAndPrivate) {
    SecureEnv& env = SecureEnv::get();
    std::shared_ptr<TlsCredentials> first;
    ASSERT_EQ(TlsCredentials::default_server("ftp.store-17.example", 0, first), 0u);
    std::string path = env.config().credential_dir + "/default-ftp.store-17.example.pem";
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::shared_ptr<TlsCredentials> second;
    ASSERT_EQ(TlsCredentials::default_server("ftp.store-17.example", 0, second), 0u);
    EXPECT_EQ(X509_cmp(SSL_CTX_get0_certificate(first->native()),
                       SSL_CTX_get0_certificate(second->native())),
              0);
    X509* cert = SSL_CTX_get0_certificate(first->native());
    EXPECT_EQ(name_text(X509_get_subject_name(cert)), "CN=ftp.store-17.example");
    EXPECT_EQ(X509_check_host(cert, "ftp.store-17.example", 0, 0, nullptr), 1);

    // A damaged file is replaced by a new key.
    std::ofstream(path, std::ios::trunc) << "garbage";
    std::shared_ptr<TlsCredentials> third;
    ASSERT_EQ(TlsCredentials::default_server("ftp.store-17.example", 0, third), 0u);
    EXPECT_NE(X509_cmp(SSL_CTX_get0_certificate(first->native()),
                       SSL_CTX_get0_certificate(third->native())),
              0);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A client that trusts the site connects; its status tells the truth.
    std::unique_ptr<SecureChannel> c;
    std::unique_ptr<SecureChannel> s;
    ClientChannelParams params;
    params.target_name = "ftp.store-17.example";
    params.trusted_site = true;
    ASSERT_EQ(SecureChannel::client(env.client(), params, c), 0u);
    ASSERT_EQ(SecureChannel::server(third, s), 0u);
    for (int i = 0; i < 5; ++i) {
        c->handshake();
        s->feed(c->output());
        c->consume_output(c->output().size());
        s->handshake();
        c->feed(s->output());
        s->consume_output(s->output().size());
    }
    EXPECT_TRUE(c->established());
    EXPECT_EQ(c->certificate_status(), qnCertificateUntrusted);
}

TEST(SecureSecret, WipesOnClearAndMove) {
    SecretString a("correct horse battery staple");
    SecretString b(std::move(a));
    EXPECT_TRUE(a.empty());  // NOLINT: moved-from is defined as empty
    EXPECT_EQ(b.view(), "correct horse battery staple");
    SecretString c;
    c = b;
    b.clear();
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(c.size(), 28u);
}

}  // namespace
}  // namespace quill::net

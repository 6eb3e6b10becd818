// A throwaway certificate authority for the tests: one CA and leaves with
// every fault the validation must tell apart, written as PEM files into a
// temporary folder (and as PKCS#12 on request).
#pragma once

#include <memory>
#include <string>

namespace quill::net::testing {

class TestPki final {
  public:
    // Creates the CA and the leaves: "good" (localhost and 127.0.0.1),
    // "expired", "notyet", "wronghost" (other.example) and "selfsigned" (not
    // issued by the CA), "client" (client authentication), and "wildcard"
    // (*.wild.test and f*.partial.test, common name localhost).
    TestPki();
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    const std::string& dir() const { return dir_; }
    std::string ca_cert() const { return dir_ + "/ca.pem"; }
    std::string cert(const std::string& leaf) const { return dir_ + "/" + leaf + ".pem"; }
    std::string key(const std::string& leaf) const { return dir_ + "/" + leaf + ".key"; }

    // Writes leaf + key + CA as PKCS#12 with a friendly name; legacy picks
    // the old RC2-40 and 3DES encryption, else AES-256.
    std::string write_pfx(const std::string& leaf, const std::string& password,
                          const std::string& friendly_name, bool legacy) const;

  private:
    std::string dir_;
};

// A fresh temporary folder, removed with the object.
class TempDir final {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace quill::net::testing

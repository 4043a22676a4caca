#pragma once
// Certificates made for one test, in a folder of their own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tls/authority.hpp"
#include "tls/certificate.hpp"
#include "tls/server_context.hpp"

namespace nookery::tls::testing {

inline std::chrono::days Days(int n) {
  return std::chrono::days(n);
}

// A household CA for localhost and 127.0.0.1, with pairs signed by it.
struct Pki {
  std::filesystem::path dir;
  PkeyPtr caKey;
  X509Ptr ca;

  Pki() {
    dir = std::filesystem::temp_directory_path() /
          ("nk-tls-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::create_directories(dir);
    caKey = std::move(*NewKey());
    ca = std::move(*MakeAuthority(caKey.get(), "test CA", Local(), {Now() - Days(1), Now() + Days(30)}));
  }
  ~Pki() { std::filesystem::remove_all(dir); }

  static Names Local() { return *ParseNames("localhost,127.0.0.1/8"); }
  static int& counter() {
    static int n = 0;
    return n;
  }

  std::string path(const std::string& name) const { return (dir / name).string(); }
  void write(const std::string& name, const std::string& text) const {
    ASSERT_TRUE(WriteFileAtomically(path(name), text, 0600));
  }

  // Writes NAME.crt (the certificate, then the CA) and NAME.key; returns the settings naming them.
  Settings pair(const std::string& name, Validity v = {Now() - Days(1), Now() + Days(10)}) {
    PkeyPtr key = std::move(*NewKey());
    auto cert = IssueServer(ca.get(), caKey.get(), key.get(), "localhost", Local(), v);
    EXPECT_TRUE(cert) << cert.error().text();
    write(name + ".crt", Pem(cert->get()) + Pem(ca.get()));
    write(name + ".key", Pem(key.get()));
    return {path(name + ".crt"), path(name + ".key"), "0"};
  }
};

}  // namespace nookery::tls::testing

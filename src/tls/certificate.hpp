#pragma once
// Reading and describing certificates and keys, and writing them to files only their owner reads.
#include <chrono>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "tls/openssl.hpp"

namespace nookery::tls {

using Seconds = std::chrono::sys_seconds;

// The whole file; the error is "PATH: " and the system's reason.
Result<std::string> ReadFile(const std::string& path);
// Every PEM certificate in the text, in order; empty when there is none.
std::vector<X509Ptr> ParseCertificates(const std::string& pem);
// The first PEM private key in the text; the error says why there is none.
Result<PkeyPtr> ParsePrivateKey(const std::string& pem);

struct Description {
  std::string commonName;
  std::vector<std::string> dnsNames;     // subject alternative names, as written
  std::vector<std::string> ipAddresses;  // in their usual text form (192.0.2.7, 2001:db8::1)
  Seconds notBefore{}, notAfter{};
  bool isAuthority = false;
};
Description Describe(X509* cert);

// "AB:CD:…", the SHA-256 of the DER form, as browsers and `openssl x509 -fingerprint` show it.
std::string Fingerprint(X509* cert);
std::string Der(X509* cert);
std::string Pem(X509* cert);
std::string Pem(EVP_PKEY* key);  // PKCS #8, unencrypted

// "2027-03-01 12:00:00 UTC"
std::string FormatTime(Seconds t);
Seconds Now();

// Writes the file through a temporary one in the same folder and a rename, so a reader sees the
// old content or the new one, never a part; the file has exactly `mode` from its creation on.
Status WriteFileAtomically(const std::string& path, const std::string& data, unsigned mode);

}  // namespace nookery::tls

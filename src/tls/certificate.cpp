/*
 * Turns PEM text into owned OpenSSL objects, pulls out the readable facts of a certificate,
 * encodes certificates and keys again, and reads and replaces files. Parsing and encoding work in
 * memory through BIOs, apart from the file functions, so text passes between the two as plain
 * strings. OpenSSL reports failures in a queue kept per thread: the parsers and Describe clear it
 * after expected misses, so that a later LastError does not report a stale reason.
 */
#include "tls/certificate.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

namespace nookery::tls {
namespace {

// Lowers the first letter because the reason follows a path and a colon: "x.pem: no such file or
// directory".
std::string SystemReason(int err) {
  std::string reason = std::system_category().message(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] + 32);
  return reason;
}

// The BIO reads the string's own bytes without copying them, so `text` must outlive it and stay
// unchanged.
BioPtr MemoryOf(const std::string& text) {
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// The data pointer leads into the BIO's buffer, so the bytes are copied before the BIO is freed.
std::string Drain(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

// A missing or unreadable time becomes the epoch. timegm reads the fields as UTC, where mktime
// would apply the local zone.
Seconds TimeOf(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return Seconds{};
  return Seconds{std::chrono::seconds{timegm(&tm)}};
}

// Never asks for a passphrase: a protected key is refused instead of stalling the start.
int NoPassphrase(char*, int, int, void*) {
  // A negative length makes the PEM reader give up. With no callback at all, OpenSSL would prompt
  // on the terminal.
  return -1;
}

}  // namespace

// The queue hands out the oldest entry first, so the loop runs to its end and keeps the last. Some
// codes have no reason text, and they give the fallback too.
std::string LastError(const std::string& fallback) {
  unsigned long code = 0;
  unsigned long last = 0;
  while ((code = ERR_get_error()) != 0) last = code;
  if (last == 0) return fallback;
  const char* reason = ERR_reason_error_string(last);
  return reason != nullptr ? reason : fallback;
}

Result<std::string> ReadFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(Error::other(path + ": " + SystemReason(errno)));
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return fail(Error::other(path + ": " + SystemReason(err)));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Reading stops at the first failure, and the certificates before it are kept.
std::vector<X509Ptr> ParseCertificates(const std::string& pem) {
  std::vector<X509Ptr> out;
  BioPtr bio = MemoryOf(pem);
  while (X509* c = PEM_read_bio_X509(bio.get(), nullptr, NoPassphrase, nullptr)) out.emplace_back(c);
  ERR_clear_error();  // the end of the text reads as a failure
  return out;
}

Result<PkeyPtr> ParsePrivateKey(const std::string& pem) {
  BioPtr bio = MemoryOf(pem);
  PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr));
  if (key) return key;
  ERR_clear_error();
  // The word occurs both in the "BEGIN ENCRYPTED PRIVATE KEY" header and in the older "Proc-Type:
  // 4,ENCRYPTED" line, so either form gets the more useful message.
  if (pem.find("ENCRYPTED") != std::string::npos)
    return fail(
        Error::other("the private key is protected by a passphrase; the service needs it without one"));
  return fail(Error::other("no PEM private key in it"));
}

Description Describe(X509* cert) {
  Description d;
  X509_NAME* subject = X509_get_subject_name(cert);
  // Searching from -1 finds the first common name; any further ones are ignored.
  if (const int i = X509_NAME_get_index_by_NID(subject, NID_commonName, -1); i >= 0) {
    const ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i));
    unsigned char* utf8 = nullptr;
    // Converts whichever string type the certificate uses to UTF-8. On a negative result there is
    // no buffer to free.
    if (const int n = ASN1_STRING_to_UTF8(&utf8, s); n >= 0) {
      d.commonName.assign(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
      OPENSSL_free(utf8);
    }
  }
  NamesPtr names(static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* n = sk_GENERAL_NAME_value(names.get(), i);
    if (n->type == GEN_DNS) {
      const ASN1_STRING* s = n->d.dNSName;
      // Copied by length, since the value is not a C string and might contain a zero byte.
      d.dnsNames.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                              static_cast<std::size_t>(ASN1_STRING_length(s)));
    } else if (n->type == GEN_IPADD) {
      const ASN1_OCTET_STRING* s = n->d.iPAddress;
      char text[INET6_ADDRSTRLEN] = {};
      const int len = ASN1_STRING_length(s);
      // An address of any length other than 4 or 16 bytes is skipped.
      const int family = len == 4 ? AF_INET : len == 16 ? AF_INET6 : 0;
      if (family != 0 && inet_ntop(family, ASN1_STRING_get0_data(s), text, sizeof text) != nullptr)
        d.ipAddresses.emplace_back(text);
    }
  }
  ERR_clear_error();
  d.notBefore = TimeOf(X509_get0_notBefore(cert));
  d.notAfter = TimeOf(X509_get0_notAfter(cert));
  // X509_check_ca has several nonzero answers, among them one for self-signed version 1
  // certificates, which have no CA extension.
  d.isAuthority = X509_check_ca(cert) != 0;
  return d;
}

std::string Fingerprint(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (X509_digest(cert, EVP_sha256(), md, &len) != 1) return {};
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The high four bits come first: 0xAB gives "AB". The 32 bytes of SHA-256 make 95 characters
  // with their colons. An empty result means the digest failed.
  for (unsigned int i = 0; i < len; ++i) {
    if (i) out += ':';
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

std::string Der(X509* cert) {
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_X509 allocates the buffer itself, so it has to be released with
  // OPENSSL_free.
  const int n = i2d_X509(cert, &der);
  if (n <= 0) return {};
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  return out;
}

std::string Pem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_X509(bio.get(), cert) != 1) return {};
  return Drain(bio.get());
}

std::string Pem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) return {};
  return Drain(bio.get());
}

std::string FormatTime(Seconds t) {
  const std::time_t s = t.time_since_epoch().count();
  std::tm tm{};
  gmtime_r(&s, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

Seconds Now() {
  return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
}

Status WriteFileAtomically(const std::string& path, const std::string& data, unsigned mode) {
  // Kept beside the target because rename cannot cross file systems.
  const std::string tmp = path + ".new";
  ::unlink(tmp.c_str());
  // O_EXCL insists on a new file, as the mode argument has no effect on an existing one. The
  // unlink above clears any leftover that would make this fail.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return fail(Error::other("cannot write " + tmp + ": " + SystemReason(errno)));
  // The umask may have taken bits away; the mode asked for is the mode the file has.
  bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
  std::size_t done = 0;
  while (ok && done < data.size()) {
    // A write may take only part of the data, so `done` marks where the next one resumes.
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<std::size_t>(n);
  }
  // Flushed before the rename, so that a crash cannot leave the final name on content that never
  // reached the disk.
  ok = ok && ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    // After a failed rename errno is current; for an earlier failure the value saved before close
    // is used. Either way the old file is left in place.
    const int e = ok ? errno : err;
    ::unlink(tmp.c_str());
    return fail(Error::other("cannot write " + path + ": " + SystemReason(e)));
  }
  return {};
}

}  // namespace nookery::tls

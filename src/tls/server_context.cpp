/*
 * Turns three environment settings into a TLS server context and keeps that context replaceable
 * while the process runs. SettingsFrom collects the paths and the port, MakeServerContext checks
 * the certificate and key before it configures OpenSSL, and ContextHolder hands out the result as
 * a shared_ptr. One mutex guards that pointer together with the file stamps of the last attempt.
 * Loading happens outside the mutex, so Current never waits while a certificate is parsed.
 */
#include "tls/server_context.hpp"

#include <openssl/err.h>
#include <sys/stat.h>

#include "core/log.hpp"

namespace nookery::tls {
namespace {

// TLS 1.2: forward secrecy and authenticated encryption only (ECDSA and RSA certificates alike).
constexpr const char* kCiphers12 =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* kCiphers13 =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kGroups = "X25519:P-256:P-384";
// The one protocol spoken over TLS, in ALPN's wire form.
constexpr unsigned char kAlpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

// OpenSSL calls this only when the client sends the ALPN extension; a client that sends none goes
// on without a negotiated protocol.
int SelectAlpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
               unsigned int inlen, void*) {
  // SSL_select_next_proto sets its output even when nothing matches, so the result goes through a
  // local and reaches *out only after a real match.
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, outlen, kAlpn, sizeof kAlpn, in, inlen) != OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_ALERT_FATAL;  // no_application_protocol: the client speaks none we do
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

std::string Cert(const Settings& s) {
  return "TLS_CERT_FILE " + s.certFile;
}
std::string Key(const Settings& s) {
  return "TLS_KEY_FILE " + s.keyFile;
}

}  // namespace

Result<std::optional<Settings>> SettingsFrom(const Env& env) {
  Settings s{env.GetTLSCertFile(), env.GetTLSKeyFile(), env.GetAppTLSPort()};
  std::string missing;
  // Collects the names of empty settings: with only the certificate set, missing becomes
  // "TLS_KEY_FILE, APP_TLS_PORT".
  const auto note = [&](const std::string& value, const char* key) {
    if (!value.empty()) return;
    missing += missing.empty() ? "" : ", ";
    missing += key;
  };
  note(s.certFile, "TLS_CERT_FILE");
  note(s.keyFile, "TLS_KEY_FILE");
  note(s.port, "APP_TLS_PORT");
  if (missing.empty()) return s;
  if (s.certFile.empty() && s.keyFile.empty() && s.port.empty()) return std::nullopt;
  return fail(
      Error::other("TLS_CERT_FILE, TLS_KEY_FILE and APP_TLS_PORT are set together or not at all; "
                   "missing: " +
                   missing));
}

Result<ServerContext> MakeServerContext(const Settings& files, Seconds now) {
  auto certText = ReadFile(files.certFile);
  if (!certText) return fail(Error::other("TLS_CERT_FILE " + certText.error().text()));
  auto chain = ParseCertificates(*certText);
  if (chain.empty()) return fail(Error::other(Cert(files) + ": no PEM certificate in it"));
  auto keyText = ReadFile(files.keyFile);
  if (!keyText) return fail(Error::other("TLS_KEY_FILE " + keyText.error().text()));
  auto key = ParsePrivateKey(*keyText);
  if (!key) return fail(Error::other(Key(files) + ": " + key.error().text()));
  X509* leaf = chain.front().get();
  if (X509_check_private_key(leaf, key->get()) != 1) {
    // The failed comparison leaves an entry in this thread's OpenSSL error queue, where it could
    // be taken for the cause of a later, unrelated failure.
    ERR_clear_error();
    return fail(Error::other(Key(files) + " does not match the certificate in " + Cert(files)));
  }
  const Description d = Describe(leaf);
  // Both ends count as valid: a time equal to notBefore or notAfter passes.
  if (now < d.notBefore)
    return fail(
        Error::other(Cert(files) + ": the certificate is not valid before " + FormatTime(d.notBefore)));
  if (now > d.notAfter)
    return fail(Error::other(Cert(files) + ": the certificate expired on " + FormatTime(d.notAfter)));

  auto ctx = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
  SSL_CTX* c = ctx->native_handle();
  const auto failed = [&](const std::string& what) { return fail(Error::other(what + ": " + LastError())); };
  // Level 2: no RSA key below 2048 bits, no SHA-1 signatures, whatever the system's default.
  SSL_CTX_set_security_level(c, 2);
  if (SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION) != 1)
    return failed("TLS protocol versions");
  // Server preference makes the order within the cipher lists count, whatever order the client
  // sends.
  SSL_CTX_set_options(c, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET | SSL_OP_CIPHER_SERVER_PREFERENCE |
                             SSL_OP_NO_COMPRESSION);
  // An idle keep-alive connection holds no read and write buffers.
  SSL_CTX_set_mode(c, SSL_MODE_RELEASE_BUFFERS);
  // Two calls are needed: the first list governs TLS 1.2, the second only TLS 1.3.
  if (SSL_CTX_set_cipher_list(c, kCiphers12) != 1 || SSL_CTX_set_ciphersuites(c, kCiphers13) != 1)
    return failed("TLS ciphers");
  if (SSL_CTX_set1_groups_list(c, kGroups) != 1) return failed("TLS groups");
  SSL_CTX_set_alpn_select_cb(c, SelectAlpn, nullptr);

  if (SSL_CTX_use_certificate(c, leaf) != 1) return failed(Cert(files));
  // Starts at 1 because the leaf is already set. add1 takes its own reference, so chain may
  // release its certificates on return.
  for (std::size_t i = 1; i < chain.size(); ++i) {
    if (SSL_CTX_add1_chain_cert(c, chain[i].get()) != 1) return failed(Cert(files));
  }
  if (SSL_CTX_use_PrivateKey(c, key->get()) != 1) return failed(Key(files));
  if (SSL_CTX_check_private_key(c) != 1) return failed(Key(files));
  return ctx;
}

Result<std::unique_ptr<ContextHolder>> ContextHolder::Load(const Settings& files) {
  std::unique_ptr<ContextHolder> h(new ContextHolder(files));
  // Stamped before the files are read: a file replaced in between then differs from its stamp and
  // is loaded at the next check. The other order could record a version that was never loaded.
  h->certTried_ = StampOf(files.certFile);
  h->keyTried_ = StampOf(files.keyFile);
  auto ctx = MakeServerContext(files);
  if (!ctx) return fail(ctx.error());
  h->current_ = std::move(*ctx);
  return h;
}

ServerContext ContextHolder::Current() const {
  std::lock_guard lock(mu_);
  return current_;
}

Status ContextHolder::Reload() {
  const Stamp cert = StampOf(files_.certFile), key = StampOf(files_.keyFile);
  auto ctx = MakeServerContext(files_);
  std::lock_guard lock(mu_);
  // Recorded for a failed load too, so ReloadIfChanged does not try the same bad pair again until
  // a file changes.
  certTried_ = cert;
  keyTried_ = key;
  if (!ctx) {
    LogLine("TLS: keeping the certificate in use: " + ctx.error().text());
    return fail(ctx.error());
  }
  current_ = std::move(*ctx);
  return {};
}

Result<bool> ContextHolder::ReloadIfChanged() {
  {
    // The inner scope releases the mutex before Reload locks it again; std::mutex is not
    // recursive, so holding it across the call would deadlock.
    std::lock_guard lock(mu_);
    if (StampOf(files_.certFile) == certTried_ && StampOf(files_.keyFile) == keyTried_) return false;
  }
  if (auto st = Reload(); !st) return fail(st.error());
  return true;
}

ContextHolder::Stamp ContextHolder::StampOf(const std::string& path) {
  struct stat st {};
  // A file that cannot be examined gets the all -1 stamp, so both its disappearance and its return
  // count as changes. stat follows symbolic links, so pointing a link at another file shows up as
  // well.
  if (::stat(path.c_str(), &st) != 0) return {};
  return {static_cast<long long>(st.st_ino), static_cast<long long>(st.st_size),
          static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace nookery::tls

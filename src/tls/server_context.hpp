#pragma once
// The TLS side of the service: its settings, the server context built from a certificate and
// key pair, and the holder that swaps in a new pair while the service runs.
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "config/env.hpp"
#include "core/error.hpp"
#include "tls/certificate.hpp"

namespace nookery::tls {

struct Settings {
  std::string certFile;  // PEM: the server's certificate first, then any chain
  std::string keyFile;   // PEM, unencrypted
  std::string port;      // APP_TLS_PORT
};

// The three settings when all are set; nullopt when none is; an error naming the missing ones
// when only some are.
Result<std::optional<Settings>> SettingsFrom(const Env& env);

using ServerContext = std::shared_ptr<boost::asio::ssl::context>;

// A server context for the pair: TLS 1.2 and 1.3 only, ECDHE with AEAD ciphers for 1.2, ALPN
// "http/1.1" (a client offering only other protocols is refused), no renegotiation, no session
// tickets (resumption from the context's own session cache). The pair is checked first: each
// file readable and holding what it should, the key matching the certificate, the certificate
// valid at `now`. The error is one line naming the setting, the file and the problem.
Result<ServerContext> MakeServerContext(const Settings& files, Seconds now = Now());

// The pair in use, replaced whole by a good new pair. Safe to use from any thread; a
// connection keeps the context it began with (hold the shared_ptr for its lifetime), so a new
// pair never touches an open connection.
class ContextHolder {
 public:
  // Fails as MakeServerContext does: the start stops with that line.
  static Result<std::unique_ptr<ContextHolder>> Load(const Settings& files);

  ServerContext Current() const;

  // Loads the pair again. A bad pair leaves the current context in place, writes one log line
  // ("TLS: keeping the certificate in use: " and the reason) and is returned.
  Status Reload();
  // Reload when either file differs from the last version tried (size, time, inode); true when
  // a new pair is in use. A bad version is logged once, not at every call.
  Result<bool> ReloadIfChanged();

 private:
  struct Stamp {
    long long inode = -1, size = -1, mtimeNs = -1;
    bool operator==(const Stamp&) const = default;
  };
  static Stamp StampOf(const std::string& path);

  explicit ContextHolder(Settings files) : files_(std::move(files)) {}

  Settings files_;
  mutable std::mutex mu_;
  ServerContext current_;
  Stamp certTried_, keyTried_;
};

}  // namespace nookery::tls

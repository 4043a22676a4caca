#pragma once
// Sends one plain-text message over SMTP with AUTH LOGIN.
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "config/env.hpp"
#include "core/error.hpp"

namespace nookery {

// The LOGIN authenticator.
class mailerAuth {
 public:
  mailerAuth(std::string username, std::string password)
      : username(std::move(username)), password(std::move(password)) {}

  struct ServerInfo {
    std::string name;  // the host we connect to
    bool tls = false;
  };
  // Mechanism "LOGIN" with no initial response; refuses a plain connection to a non-local host.
  Result<std::string> Start(const ServerInfo& server) const;
  // Answers the decoded challenge; nullopt when the server expects no answer (235).
  Result<std::optional<std::string>> Next(std::string_view challenge, bool more) const;

  std::string username;
  std::string password;
};

class Mailer {
 public:
  // Enabled only when all four trimmed settings are non-empty.
  static Mailer Init(const Env& env);

  // Disabled: returns success at once. Otherwise one whole SMTP conversation, each step of it
  // (connecting, the TLS handshake, every write and every reply) within timeout; abort gives
  // it up at once.
  Status Send(std::string_view to, std::string_view subject, std::string_view body,
              std::stop_token abort = {}) const;

  mailerAuth GetMailerAuth(std::string username, std::string password) const {
    return mailerAuth(std::move(username), std::move(password));
  }
  bool enabled() const { return isEnabled; }

  bool isEnabled = false;
  std::string host, port, user, password;
  std::chrono::milliseconds timeout{std::chrono::seconds(10)};
};

// The message text as it goes into DATA (before dot-stuffing).
std::string BuildMessage(std::string_view from, std::string_view to, std::string_view subject,
                         std::string_view body);

}  // namespace nookery

#pragma once
// The SMTP client behind Mailer::Send: one synchronous conversation per call, every step of
// it under a time limit.
#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "mail/mailer.hpp"

namespace nookery::smtp {

struct Limits {
  // For connecting, for the TLS handshake, for each write and for each reply of the server.
  std::chrono::milliseconds timeout{std::chrono::seconds(10)};
  // Gives the conversation up at once (the outbox's stop).
  std::stop_token abort;
};

// Delivers msg from `from` to `to` through host:port: greeting, EHLO (HELO as fallback),
// STARTTLS when offered (verified against host), AUTH through auth, MAIL, RCPT, DATA, QUIT.
// The host name is looked up within the system resolver's own time limits.
Status SendMail(const std::string& host, const std::string& port, const mailerAuth& auth,
                std::string_view from, std::string_view to, std::string_view msg, const Limits& limits = {});

// msg as it goes on the wire after DATA: every line ends in CR LF, a leading dot is doubled,
// and the closing "." line follows.
std::string EncodeData(std::string_view msg);

std::string Base64Encode(std::string_view in);
// Strict standard alphabet with padding; CR and LF are skipped.
Result<std::string> Base64Decode(std::string_view in);

}  // namespace nookery::smtp

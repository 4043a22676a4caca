/*
 * Turns the SMTP settings into a mailer, builds the message text and answers the server's login
 * prompts. Init copies the settings once; Send then composes the text, makes a fresh authenticator
 * from the same user and password, and hands both to smtp::SendMail. That conversation calls Start
 * once, then Next for the replies that follow.
 */
#include "mail/mailer.hpp"

#include <algorithm>
#include <cctype>

#include "mail/smtp_client.hpp"

namespace nookery {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool isLocalHost(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

}  // namespace

Result<std::string> mailerAuth::Start(const ServerInfo& server) const {
  // Never hand the password to an eavesdropper: plain text only over loopback.
  if (!server.tls && !isLocalHost(server.name)) return fail(Error::other("unencrypted connection"));
  return std::string("LOGIN");
}

Result<std::optional<std::string>> mailerAuth::Next(std::string_view challenge, bool more) const {
  std::string_view t = trim(challenge);
  // Servers differ in how they write the prompt: "Username:" and " USERNAME" both end up as
  // "username".
  if (!t.empty() && t.back() == ':') t.remove_suffix(1);
  std::string command(t);
  std::transform(command.begin(), command.end(), command.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Must come before the comparisons: the closing reply carries free text, which would otherwise
  // fail as an unexpected challenge.
  if (!more) return std::optional<std::string>();
  if (command == "username") return std::optional<std::string>(username);
  if (command == "password") return std::optional<std::string>(password);
  return fail(Error::other("unexpected server challenge: " + command));
}

Mailer Mailer::Init(const Env& env) {
  Mailer m;
  m.timeout = std::chrono::seconds(env.GetSMTPTimeout());
  std::string_view host = trim(env.GetSMTPHost()), port = trim(env.GetSMTPPort()),
                   user = trim(env.GetSMTPUser()), password = trim(env.GetSMTPPassword());
  // One blank setting leaves the mailer disabled, with its timeout set but host, port and login
  // empty.
  if (host.empty() || port.empty() || user.empty() || password.empty()) return m;
  m.isEnabled = true;
  m.host = host;
  m.port = port;
  m.user = user;
  m.password = password;
  return m;
}

std::string BuildMessage(std::string_view from, std::string_view to, std::string_view subject,
                         std::string_view body) {
  std::string msg;
  // The fixed header text and line ends take 72 bytes, so 80 spares a second allocation.
  msg.reserve(from.size() + to.size() + subject.size() + body.size() + 80);
  msg.append("To: ").append(to).append("\r\n");
  msg.append("From: ").append(from).append("\r\n");
  msg.append("Subject: ").append(subject).append("\r\n");
  msg.append("Content-Type: text/plain; charset=\"UTF-8\"\r\n");
  msg.append("\r\n");
  msg.append(body).append("\r\n");
  return msg;
}

// The user setting serves both as the login name and as the sender's address.
Status Mailer::Send(std::string_view to, std::string_view subject, std::string_view body,
                    std::stop_token abort) const {
  if (!isEnabled) return {};
  std::string msg = BuildMessage(user, to, subject, body);
  mailerAuth auth = GetMailerAuth(user, password);
  return smtp::SendMail(host, port, auth, user, to, msg, {timeout, std::move(abort)});
}

}  // namespace nookery

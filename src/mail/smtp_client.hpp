#pragma once
// The SMTP client behind Mailer::Send: one synchronous conversation per call.
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "mail/mailer.hpp"

namespace nookery::smtp {

// Delivers msg from `from` to `to` through host:port: greeting, EHLO (HELO as fallback),
// STARTTLS when offered (verified against host), AUTH through auth, MAIL, RCPT, DATA, QUIT.
Status SendMail(const std::string& host, const std::string& port, const mailerAuth& auth,
                std::string_view from, std::string_view to, std::string_view msg);

// msg as it goes on the wire after DATA: every line ends in CR LF, a leading dot is doubled,
// and the closing "." line follows.
std::string EncodeData(std::string_view msg);

std::string Base64Encode(std::string_view in);
// Strict standard alphabet with padding; CR and LF are skipped.
Result<std::string> Base64Decode(std::string_view in);

}  // namespace nookery::smtp

#pragma once
// Integer settings: the literal forms they accept and the wording of their failures, which
// operators' scripts match on.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace nookery::config {

// Optional sign; "0x"/"0o"/"0b" in either case, a leading "0" for octal, else decimal; single
// underscores between digits. On failure the text is the reason for the decoding report, e.g.
// strconv.ParseInt: parsing "ten": invalid syntax
std::expected<std::int64_t, std::string> ParseIntLiteral(std::string_view text);

// The text in double quotes, with backslash escapes for quotes, backslashes, control characters
// (\n, \t, \xNN, \uNNNN), non-printable characters and bytes that are not UTF-8 (\xNN).
std::string QuoteText(std::string_view text);

}  // namespace nookery::config

#pragma once
// Integer settings are read with the rules of Go integer literals, and their failures are worded
// the way the operators of the original service already know.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace nookery::config {

// Optional sign; "0x"/"0o"/"0b" in either case, a leading "0" for octal, else decimal; single
// underscores between digits. On failure the text is the reason for the decoding report, e.g.
// strconv.ParseInt: parsing "ten": invalid syntax
std::expected<std::int64_t, std::string> ParseIntLiteral(std::string_view text);

// The text in double quotes, with Go escapes for quotes, backslashes, control characters,
// non-printable characters and bytes that are not UTF-8.
std::string QuoteText(std::string_view text);

}  // namespace nookery::config

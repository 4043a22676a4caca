#pragma once
// HTTP dates ("Sun, 06 Nov 1994 08:49:37 GMT", the IMF-fixdate form) for Last-Modified and
// If-Modified-Since.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nookery::http {

// Seconds since 1970-01-01 00:00 UTC written as an IMF-fixdate.
std::string FormatHttpDate(std::int64_t seconds);

// The seconds an IMF-fixdate names; nullopt for anything else (the obsolete forms included:
// a condition that cannot be read is ignored).
std::optional<std::int64_t> ParseHttpDate(std::string_view text);

}  // namespace nookery::http

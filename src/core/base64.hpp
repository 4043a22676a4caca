#pragma once
// The one base64 decoder, in the three forms the service reads: HTTP Basic credentials, SMTP
// challenges and token segments.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace nookery {

struct Base64Form {
  bool url = false;             // "-" and "_" for 62 and 63 instead of "+" and "/"
  bool padded = true;           // quanta filled with "="; without, "=" is an illegal byte
  bool skipLineBreaks = false;  // CR and LF anywhere are left out
};

// The bytes, or the offset of the first byte that cannot be read (the input's length when it
// ends inside a quantum; its last byte's offset for one sextet left over without padding).
// Bits left over in the last quantum are ignored.
std::expected<std::string, std::size_t> Base64Decode(std::string_view in, Base64Form form);

// Standard base64 with padding, strictly: nullopt for anything else.
inline std::optional<std::string> StdBase64Decode(std::string_view in) {
  auto out = Base64Decode(in, {});
  if (!out) return std::nullopt;
  return std::move(*out);
}

}  // namespace nookery

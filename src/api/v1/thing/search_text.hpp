#pragma once
// The thing search's text, read from its path segment.
#include <optional>
#include <string>
#include <string_view>

namespace nookery::api {

// Decodes a query-component escape ("%XX" is that byte, "+" a space); a malformed escape
// gives the empty text.
std::string DecodeQueryComponent(std::string_view raw);

// The text the thing search looks for, from the path segment as sent: decoded, made only of
// Latin and Cyrillic letters (Ё/ё included), digits and spaces, trimmed, at least three
// code points long. nullopt when the segment is refused.
std::optional<std::string> SearchText(std::string_view rawSegment);

}  // namespace nookery::api

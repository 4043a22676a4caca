#include "api/v1/find/find_query.hpp"

#include <charconv>

#include <boost/url/params_view.hpp>
#include <boost/url/parse_query.hpp>

#include "core/utf8.hpp"

namespace nookery::api {
namespace {

// Separators between words: ASCII other than letters and digits, Latin-1's signs, general
// punctuation, symbols and arrows, CJK punctuation, and the full-width signs. Any other code
// point is taken as part of a word; the database splits words by its own letter classes, so
// this count only bounds the work.
bool Separates(char32_t c) {
  if (c < 0x80) return !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
  return (c >= 0x80 && c <= 0xBF) || c == 0xD7 || c == 0xF7 || (c >= 0x2000 && c <= 0x2BFF) ||
         (c >= 0x3000 && c <= 0x303F) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF0F) ||
         (c >= 0xFF1A && c <= 0xFF20);
}

Result<std::int64_t> ReadWhole(std::string_view text, std::int64_t lo, std::int64_t hi, std::string_view name) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) {
    std::string message(name);
    message += hi == INT64_MAX ? " must be a whole number of at least " + std::to_string(lo)
                               : " must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
    return httpError(400, std::move(message));
  }
  return v;
}

}  // namespace

Result<FindQuery> ReadFindQuery(std::string_view queryString) {
  // A terminated copy: Boost.URL 1.81's parse_query measures what it keeps with strlen.
  const std::string raw(queryString);
  if (!boost::urls::parse_query(raw)) return httpError(400, "the query string is not valid");
  FindQuery out;
  bool haveText = false;
  for (auto p : boost::urls::params_view(raw, boost::urls::encoding_opts(true))) {
    if (p.key == "q") {
      out.text = p.value;
      haveText = true;
    } else if (p.key == "limit") {
      auto v = ReadWhole(p.value, 1, kFindMaxLimit, "limit");
      if (!v) return std::unexpected(v.error());
      out.limit = *v;
    } else if (p.key == "offset") {
      auto v = ReadWhole(p.value, 0, INT64_MAX, "offset");
      if (!v) return std::unexpected(v.error());
      out.offset = *v;
    }
  }
  if (!haveText) return httpError(400, "q is required: the text to find");

  std::size_t characters = 0, words = 0;
  bool inWord = false;
  for (std::size_t i = 0; i < out.text.size();) {
    const Rune r = DecodeRune(std::string_view(out.text).substr(i));
    if (!r.valid) return httpError(400, "q is not valid UTF-8");
    // A NUL would end the text where the database reads it; control characters only separate.
    if (r.value < 0x20 || r.value == 0x7F) out.text[i] = ' ';
    ++characters;
    const bool separator = r.value < 0x20 || Separates(r.value);
    if (!separator && !inWord) ++words;
    inWord = !separator;
    i += r.width;
  }
  if (characters > kFindMaxCharacters) {
    return httpError(400, "q is too long: at most " + std::to_string(kFindMaxCharacters) + " characters");
  }
  if (words == 0) return httpError(400, "q has no letters or digits to find");
  if (words > kFindMaxWords) {
    return httpError(400, "q has too many words: at most " + std::to_string(kFindMaxWords));
  }
  return out;
}

}  // namespace nookery::api

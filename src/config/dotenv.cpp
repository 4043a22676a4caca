#include "config/dotenv.hpp"

#include <algorithm>
#include <unordered_map>

namespace nookery::dotenv {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

Error parseError(const std::string& what) {
  return Error::other("While parsing config: " + what);
}

// Lines are trimmed of every Unicode white-space character (U+0085, U+00A0, U+1680, U+2000 to
// U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and the ASCII blanks), while the line pattern
// itself only knows the ASCII blanks of the regular-expression class \s.
constexpr std::string_view kWideSpaces[] = {"\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80",
                                            "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
                                            "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
                                            "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                            "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

bool isTrimSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isPatternSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
bool isKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}
bool isNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string_view trimSpace(std::string_view s) {
  for (bool again = true; again && !s.empty();) {
    again = false;
    if (isTrimSpace(s.front())) {
      s.remove_prefix(1), again = true;
      continue;
    }
    for (auto w : kWideSpaces)
      if (s.starts_with(w)) {
        s.remove_prefix(w.size()), again = true;
        break;
      }
  }
  for (bool again = true; again && !s.empty();) {
    again = false;
    if (isTrimSpace(s.back())) {
      s.remove_suffix(1), again = true;
      continue;
    }
    for (auto w : kWideSpaces)
      if (s.ends_with(w)) {
        s.remove_suffix(w.size()), again = true;
        break;
      }
  }
  return s;
}

// Lines end at LF, CR LF or a lone CR.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find_first_of("\r\n");
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    lines.push_back(text.substr(0, end));
    std::size_t next = end + 1;
    if (text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
    text.remove_prefix(next);
  }
  return lines;
}

// A setting line, matched with the leftmost-first preferences of the regular expression
//   \A\s*(?:export\s+)?([\w.]+)(?:\s*=\s*|:\s+?)('.*'|".*"|[^#\n]+)?\s*(?:\s*#.*)?\z
// where the quoted forms may span lines and take the last matching quote that still leaves
// only blanks and a comment behind them.
class LineMatcher {
 public:
  struct Match {
    std::string_view key, value;
  };

  explicit LineMatcher(std::string_view s) : s_(s), tailOk_(s.size() + 1, false) {
    // tailOk_[t]: from t on there are only blanks, then optionally a one-line comment.
    const auto lastLf = s.rfind('\n');
    std::size_t nextNonSpace = s.size();
    for (std::size_t t = s.size() + 1; t-- > 0;) {
      if (t < s.size() && !isPatternSpace(s[t])) nextNonSpace = t;
      tailOk_[t] = nextNonSpace == s.size() ||
                   (s[nextNonSpace] == '#' && (lastLf == std::string_view::npos || lastLf < nextNonSpace));
    }
  }

  std::optional<Match> run() const {
    std::size_t p = 0;
    while (p < s_.size() && isPatternSpace(s_[p])) ++p;
    if (s_.substr(p).starts_with("export")) {
      std::size_t q = p + 6;
      if (q < s_.size() && isPatternSpace(s_[q])) {
        while (q < s_.size() && isPatternSpace(s_[q])) ++q;
        if (auto m = fromKey(q)) return m;
      }
    }
    return fromKey(p);
  }

 private:
  std::optional<Match> fromKey(std::size_t start) const {
    std::size_t k = start;
    while (k < s_.size() && isKeyChar(s_[k])) ++k;
    if (k == start) return std::nullopt;
    const auto key = s_.substr(start, k - start);

    // "=" with blanks around it; the blanks after it are given back one by one.
    std::size_t p = k;
    while (p < s_.size() && isPatternSpace(s_[p])) ++p;
    if (p < s_.size() && s_[p] == '=') {
      const std::size_t first = p + 1;
      std::size_t v = first;
      while (v < s_.size() && isPatternSpace(s_[v])) ++v;
      for (;; --v) {
        if (auto value = valueAt(v)) return Match{key, *value};
        if (v == first) break;
      }
    }
    // ":" with at least one blank, as few as possible first.
    if (k < s_.size() && s_[k] == ':') {
      for (std::size_t v = k + 1; v < s_.size() && isPatternSpace(s_[v]);) {
        ++v;
        if (auto value = valueAt(v)) return Match{key, *value};
      }
    }
    return std::nullopt;
  }

  std::optional<std::string_view> valueAt(std::size_t v) const {
    const std::size_t n = s_.size();
    if (v < n && (s_[v] == '\'' || s_[v] == '"')) {
      for (std::size_t e = n; e >= v + 2; --e)
        if (s_[e - 1] == s_[v] && tailOk_[e]) return s_.substr(v, e - v);
    }
    std::size_t end = v;
    while (end < n && s_[end] != '#' && s_[end] != '\n') ++end;
    for (std::size_t e = end; e > v; --e)
      if (tailOk_[e]) return s_.substr(v, e - v);
    if (tailOk_[v]) return std::string_view{};
    return std::nullopt;
  }

  std::string_view s_;
  std::vector<bool> tailOk_;
};

class Parser {
 public:
  explicit Parser(const EnvLookup& lookup) : lookup_(lookup) {}

  Status line(std::string_view s) {
    const auto m = LineMatcher(s).run();
    if (!m) return checkFormat(s);

    const std::string key(trimSpace(m->key));
    std::string_view raw = trimSpace(m->value);
    bool single = false, dbl = false;
    if (raw.size() >= 2) {
      dbl = raw.front() == '"' && raw.back() == '"';
      single = raw.front() == '\'' && raw.back() == '\'';
      if (single || dbl) raw = raw.substr(1, raw.size() - 2);
    }
    std::string value(raw);
    if (dbl) value = unescape(replaceAll(replaceAll(value, "\\n", "\n"), "\\r", "\r"));
    if (!single) value = expand(value);
    set(key, std::move(value));
    return {};
  }

  std::vector<std::pair<std::string, std::string>> take() { return std::move(pairs_); }

 private:
  Status checkFormat(std::string_view s) const {
    const auto st = trimSpace(s);
    if (st.empty() || st.front() == '#') return {};
    // "export NAME" alone names a variable that an earlier line must have set; it sets nothing.
    if (st.starts_with("export") && st.size() > 6 && (st[6] == ' ' || st[6] == '\t')) {
      const auto name = trimSpace(st.substr(6));
      if (!name.empty() && std::ranges::all_of(name, [](char c) { return isKeyChar(c); })) {
        if (index_.contains(std::string(name))) return {};
        return fail(parseError("line `" + std::string(st) + "` has an unset variable"));
      }
    }
    return fail(parseError("line `" + std::string(s) + "` doesn't match format"));
  }

  static std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
    std::string out;
    for (std::size_t pos; (pos = s.find(from)) != std::string_view::npos;
         s.remove_prefix(pos + from.size())) {
      out.append(s.substr(0, pos));
      out.append(to);
    }
    out.append(s);
    return out;
  }

  // A backslash is dropped before anything but "$", which must stay escaped for expand().
  static std::string unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] != '$') ++i;
      out += s[i];
    }
    return out;
  }

  // $NAME, ${NAME} (the braces each optional) and \$... kept literally.
  std::string expand(std::string_view s) const {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
      const bool escaped = s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '$';
      if (!escaped && s[i] != '$') {
        out += s[i++];
        continue;
      }
      const std::size_t start = i;
      std::size_t j = i + (escaped ? 2 : 1);
      if (j < s.size() && s[j] == '{') ++j;
      const std::size_t nameStart = j;
      while (j < s.size() && isNameChar(s[j])) ++j;
      const auto name = s.substr(nameStart, j - nameStart);
      if (j < s.size() && s[j] == '}') ++j;
      const auto ref = s.substr(start, j - start);
      if (escaped) {
        out.append(ref.substr(1));
      } else if (name.empty()) {
        out.append(ref);
      } else {
        out.append(resolve(std::string(name)));
      }
      i = j;
    }
    return out;
  }

  std::string resolve(const std::string& name) const {
    if (auto v = lookup_(name)) return *v;
    if (auto it = index_.find(name); it != index_.end()) return pairs_[it->second].second;
    return {};
  }

  void set(const std::string& key, std::string value) {
    if (auto it = index_.find(key); it != index_.end()) {
      pairs_[it->second].second = std::move(value);
      return;
    }
    index_.emplace(key, pairs_.size());
    pairs_.emplace_back(key, std::move(value));
  }

  const EnvLookup& lookup_;
  std::vector<std::pair<std::string, std::string>> pairs_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace

Result<std::vector<std::pair<std::string, std::string>>> Parse(std::string_view text,
                                                               const EnvLookup& lookup) {
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  const auto lines = splitLines(text);
  Parser parser(lookup);

  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string line(trimSpace(lines[i]));
    if (line.empty() || line.front() == '#') continue;

    // An opening quote without its closing one on the same line pulls in the following lines.
    char quote = 0;
    auto sep = line.find('=');
    if (sep == std::string::npos) sep = line.find(':');
    if (sep != std::string::npos && sep > 0 && sep + 1 < line.size()) {
      const auto val = trimSpace(std::string_view(line).substr(sep + 1));
      if (val.front() == '"' || val.front() == '\'') {
        quote = val.front();
        // The position found in the trimmed rest is checked against val itself, one byte
        // earlier: that byte decides whether the closing quote counts as escaped.
        const auto close = trimSpace(val.substr(1)).rfind(quote);
        if (close != std::string_view::npos && val[close] != '\\') quote = 0;
      }
    }
    while (quote != 0 && i + 1 < lines.size()) {
      const auto next = lines[++i];
      line += '\n';
      line.append(next);
      const auto close = next.rfind(quote);
      if (close != std::string_view::npos && close > 0 && next[close - 1] == '\\') continue;
      if (close != std::string_view::npos) quote = 0;
    }
    if (quote != 0) return fail(parseError("missing quotes"));

    if (auto st = parser.line(line); !st) return fail(st.error());
  }
  return parser.take();
}

}  // namespace nookery::dotenv

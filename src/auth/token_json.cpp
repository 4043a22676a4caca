// JSON header and claims of a token. Syntax is checked by a state-machine scanner of our own, so
// that a malformed token fails with a text that names the byte and what was expected ("invalid
// character 'x' looking for beginning of value"); Boost.JSON builds the values.
#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include "auth/codec.hpp"

namespace nookery::authcodec {
namespace {

// Scanner::push enforces this limit, and decodeObject hands the same number to Boost.JSON, whose
// own default of 32 would refuse texts the scanner had accepted. Exactly 10000 open containers
// pass; the next one fails.
constexpr std::size_t kMaxDepth = 10000;  // nesting deeper than this is refused

// What one byte meant to the scanner. Continue says the byte belongs to the literal being read, so
// scan() takes any other answer as the end of a number.
enum class Op {
  Continue,
  BeginLiteral,
  BeginObject,
  ObjectKey,
  ObjectValue,
  EndObject,
  BeginArray,
  ArrayValue,
  EndArray,
  SkipSpace,
  End,
  Error,
};

// The scanner's position, named by what has been read or may come next. One and Zero are kept
// apart because digits may follow 1 to 9 but not a leading 0; the EscU states count the hex digits
// already seen.
enum class St {
  BeginValue,
  BeginValueOrEmpty,
  BeginStringOrEmpty,
  BeginString,
  EndValue,
  EndTop,
  InString,
  InStringEsc,
  EscU,
  EscU1,
  EscU12,
  EscU123,
  Neg,
  One,
  Zero,
  Dot,
  Dot0,
  E,
  ESign,
  E0,
  T,
  Tr,
  Tru,
  F,
  Fa,
  Fal,
  Fals,
  N,
  Nu,
  Nul,
  Failed,
};

// The role of the innermost open container. An object alternates between ObjectKey and
// ObjectValue, which lets endValue() tell whether ':' or ',' and '}' may follow the value just
// finished.
enum class Frame { ObjectKey, ObjectValue, ArrayValue };

// JSON allows only these four bytes as white space; std::isspace would also let \v and \f through.
bool isSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool isDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}
bool isHex(unsigned char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The byte in single quotes, as a character of the same value: printable as itself, else
// escaped (\n, \x00, \u0080).
std::string quoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s = "'";
  switch (c) {
    case '\a':
      s += "\\a";
      break;
    case '\b':
      s += "\\b";
      break;
    case '\f':
      s += "\\f";
      break;
    case '\n':
      s += "\\n";
      break;
    case '\r':
      s += "\\r";
      break;
    case '\t':
      s += "\\t";
      break;
    case '\v':
      s += "\\v";
      break;
    case '\\':
      s += "\\\\";
      break;
    default:
      if (c < 0x20 || c == 0x7F) {
        s += "\\x";
        s += kHex[c >> 4];
        s += kHex[c & 0xF];
      } else if (c < 0x80) {
        s += static_cast<char>(c);
      } else if (c <= 0xA0 || c == 0xAD) {  // not printable as a Latin-1 rune
        s += "\\u00";
        s += kHex[c >> 4];
        s += kHex[c & 0xF];
      } else {
        // Bytes from 0xA1 up become two bytes of UTF-8: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 |
        // 0x29 = 0xA9. The message thus stays valid UTF-8 even when the refused byte was a
        // fragment of a longer sequence.
        s += static_cast<char>(0xC0 | c >> 6);
        s += static_cast<char>(0x80 | (c & 0x3F));
      }
  }
  s += '\'';
  return s;
}

// A pushdown automaton fed one byte at a time: st_ holds the position inside a token, stack_ the
// open containers. It keeps no text and builds no values. The caller feeds bytes to step() in
// order, then calls finish() unless it stopped early; after an error each further step() returns
// Error and err() keeps the first text.
class Scanner {
 public:
  Op step(unsigned char c) {
    switch (st_) {
      case St::BeginValueOrEmpty:
        if (isSpace(c)) return Op::SkipSpace;
        // An empty array closes here. After a comma the state is BeginValue instead, so the ']' in
        // "[1,]" is refused as not beginning a value.
        if (c == ']') return endValue(c);
        return beginValue(c);
      case St::BeginValue:
        return beginValue(c);
      case St::BeginStringOrEmpty:
        if (isSpace(c)) return Op::SkipSpace;
        if (c == '}') {
          // The frame is still ObjectKey, in which endValue() accepts nothing but ':'. Switching
          // it lets '}' close the empty object; after a comma the state is BeginString, so
          // "{"a":1,}" is refused.
          stack_.back() = Frame::ObjectValue;
          return endValue(c);
        }
        return beginString(c);
      case St::BeginString:
        return beginString(c);
      case St::EndValue:
        return endValue(c);
      case St::EndTop:
        return endTop(c);
      case St::InString:
        // The quote still counts as part of the literal. Whether the string was a key or a value
        // is settled by the frame when the next byte reaches endValue().
        if (c == '"') return go(St::EndValue);
        if (c == '\\') return go(St::InStringEsc);
        // Only raw control bytes are refused. Bytes from 0x80 up pass without any check that they
        // form UTF-8.
        if (c < 0x20) return error(c, "in string literal");
        return Op::Continue;
      case St::InStringEsc:
        switch (c) {
          case 'b':
          case 'f':
          case 'n':
          case 'r':
          case 't':
          case '\\':
          case '/':
          case '"':
            return go(St::InString);
          case 'u':
            return go(St::EscU);
          default:
            return error(c, "in string escape code");
        }
      case St::EscU:
        return hex(c, St::EscU1);
      case St::EscU1:
        return hex(c, St::EscU12);
      case St::EscU12:
        return hex(c, St::EscU123);
      case St::EscU123:
        return hex(c, St::InString);
      case St::Neg:
        if (c == '0') return go(St::Zero);
        if (c >= '1' && c <= '9') return go(St::One);
        return error(c, "in numeric literal");
      case St::One:
        if (isDigit(c)) return Op::Continue;
        return zero(c);
      case St::Zero:
        // No digit is accepted after a leading 0, so the 1 in "[01]" falls through to endValue()
        // and fails "after array element".
        return zero(c);
      case St::Dot:
        if (isDigit(c)) return go(St::Dot0);
        return error(c, "after decimal point in numeric literal");
      case St::Dot0:
        if (isDigit(c)) return Op::Continue;
        if (c == 'e' || c == 'E') return go(St::E);
        // A number has no closing byte of its own, so the first byte that cannot extend it is
        // handled as what follows the value. In "[1.5]" the ']' both ends the number and closes
        // the array.
        return endValue(c);
      case St::E:
        if (c == '+' || c == '-') return go(St::ESign);
        return eSign(c);
      case St::ESign:
        return eSign(c);
      case St::E0:
        if (isDigit(c)) return Op::Continue;
        return endValue(c);
      case St::T:
        return literal(c, 'r', St::Tr, "in literal true (expecting 'r')");
      case St::Tr:
        return literal(c, 'u', St::Tru, "in literal true (expecting 'u')");
      case St::Tru:
        return literal(c, 'e', St::EndValue, "in literal true (expecting 'e')");
      case St::F:
        return literal(c, 'a', St::Fa, "in literal false (expecting 'a')");
      case St::Fa:
        return literal(c, 'l', St::Fal, "in literal false (expecting 'l')");
      case St::Fal:
        return literal(c, 's', St::Fals, "in literal false (expecting 's')");
      case St::Fals:
        return literal(c, 'e', St::EndValue, "in literal false (expecting 'e')");
      case St::N:
        return literal(c, 'u', St::Nu, "in literal null (expecting 'u')");
      case St::Nu:
        return literal(c, 'l', St::Nul, "in literal null (expecting 'l')");
      case St::Nul:
        return literal(c, 'l', St::EndValue, "in literal null (expecting 'l')");
      case St::Failed:
        return Op::Error;
    }
    return Op::Error;
  }

  // The end of the input: true when a complete value was seen.
  bool finish() {
    // This test comes first because a stray byte after a complete value leaves endTop_ and failed_
    // both set.
    if (failed_) return false;
    if (endTop_) return true;
    // A top-level number such as "12" is not known to be complete until something follows it, and
    // a space ends it harmlessly. For "1." the space itself is the error and that text is kept;
    // inside an open string or container nothing fails, so the text below is used.
    step(' ');
    if (endTop_) return true;
    if (!failed_) err_ = "unexpected end of JSON input";
    return false;
  }

  // Also true before the first value begins, so it marks the end of a container only when asked
  // right after EndObject or EndArray.
  bool depthZero() const { return stack_.empty(); }
  const std::string& err() const { return err_; }

 private:
  Op go(St next) {
    st_ = next;
    return Op::Continue;
  }

  Op error(unsigned char c, std::string_view context) {
    st_ = St::Failed;
    failed_ = true;
    err_ = "invalid character " + quoteChar(c) + " " + std::string(context);
    return Op::Error;
  }

  // Callers set st_ before calling, because on excess depth error() must have the last word and
  // leave the scanner in Failed.
  Op push(unsigned char c, Frame f, Op success) {
    stack_.push_back(f);
    if (stack_.size() <= kMaxDepth) return success;
    return error(c, "exceeded max depth");
  }

  void pop() {
    stack_.pop_back();
    if (stack_.empty()) {
      st_ = St::EndTop;
      endTop_ = true;
    } else {
      st_ = St::EndValue;
    }
  }

  Op beginValue(unsigned char c) {
    if (isSpace(c)) return Op::SkipSpace;
    switch (c) {
      case '{':
        st_ = St::BeginStringOrEmpty;
        return push(c, Frame::ObjectKey, Op::BeginObject);
      case '[':
        st_ = St::BeginValueOrEmpty;
        return push(c, Frame::ArrayValue, Op::BeginArray);
      case '"':
        st_ = St::InString;
        return Op::BeginLiteral;
      case '-':
        st_ = St::Neg;
        return Op::BeginLiteral;
      case '0':
        st_ = St::Zero;
        return Op::BeginLiteral;
      case 't':
        st_ = St::T;
        return Op::BeginLiteral;
      case 'f':
        st_ = St::F;
        return Op::BeginLiteral;
      case 'n':
        st_ = St::N;
        return Op::BeginLiteral;
      default:
        break;
    }
    if (c >= '1' && c <= '9') {
      st_ = St::One;
      return Op::BeginLiteral;
    }
    return error(c, "looking for beginning of value");
  }

  Op beginString(unsigned char c) {
    if (isSpace(c)) return Op::SkipSpace;
    if (c == '"') {
      st_ = St::InString;
      return Op::BeginLiteral;
    }
    return error(c, "looking for beginning of object key string");
  }

  // Handles the byte after a finished value, and is also called directly for the byte that ends a
  // number or closes an empty container. With no container open the value was the whole text;
  // otherwise the top frame decides which separators are legal.
  Op endValue(unsigned char c) {
    if (stack_.empty()) {
      st_ = St::EndTop;
      endTop_ = true;
      return endTop(c);
    }
    if (isSpace(c)) {
      st_ = St::EndValue;
      return Op::SkipSpace;
    }
    switch (stack_.back()) {
      case Frame::ObjectKey:
        if (c == ':') {
          // The frame changes before the value is read, so a nested container pushes on top of
          // ObjectValue and finds it again once popped.
          stack_.back() = Frame::ObjectValue;
          st_ = St::BeginValue;
          return Op::ObjectKey;
        }
        return error(c, "after object key");
      case Frame::ObjectValue:
        if (c == ',') {
          stack_.back() = Frame::ObjectKey;
          st_ = St::BeginString;
          return Op::ObjectValue;
        }
        if (c == '}') {
          pop();
          return Op::EndObject;
        }
        return error(c, "after object key:value pair");
      case Frame::ArrayValue:
        if (c == ',') {
          st_ = St::BeginValue;
          return Op::ArrayValue;
        }
        if (c == ']') {
          pop();
          return Op::EndArray;
        }
        return error(c, "after array element");
    }
    return error(c, "");
  }

  Op endTop(unsigned char c) {
    // A non-space byte after the value is refused when it is read, not at the end.
    if (!isSpace(c) && !failed_) {
      // The failure is recorded but End is returned, so a FirstValue scan can stop and accept what
      // came before, as with "12 x". A Whole scan goes on and gets Error at the next byte, or
      // false from finish().
      error(c, "after top-level value");
      return Op::End;
    }
    return failed_ ? Op::Error : Op::End;
  }

  Op zero(unsigned char c) {
    if (c == '.') return go(St::Dot);
    if (c == 'e' || c == 'E') return go(St::E);
    return endValue(c);
  }

  Op eSign(unsigned char c) {
    if (isDigit(c)) return go(St::E0);
    return error(c, "in exponent of numeric literal");
  }

  Op hex(unsigned char c, St next) {
    if (isHex(c)) return go(next);
    return error(c, "in \\u hexadecimal character escape");
  }

  Op literal(unsigned char c, char want, St next, std::string_view context) {
    if (c == static_cast<unsigned char>(want)) return go(next);
    return error(c, context);
  }

  St st_ = St::BeginValue;
  std::vector<Frame> stack_;
  // Set once the outermost value is complete and never cleared, even if a later byte fails.
  bool endTop_ = false;
  bool failed_ = false;
  std::string err_;
};

// Every number is read as a double; one out of its range is refused.
bool overflows(std::string_view literal) {
  std::string s(literal);
  errno = 0;
  double d = std::strtod(s.c_str(), nullptr);
  return std::isinf(d);
}

// Expects a byte that isHex() accepts; any other gives a meaningless number.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The code unit of the escape "\uXXXX" at text[i], or -1.
long escapeAt(std::string_view text, std::size_t i) {
  // The length test comes first, so an index at or past the end gives -1 without reading the text.
  // The caller relies on this when it looks for a second half after the last escape.
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  long v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    if (!isHex(static_cast<unsigned char>(text[k]))) return -1;
    v = v * 16 + hexValue(text[k]);
  }
  return v;
}

// An escaped surrogate that is not part of a valid pair stands for U+FFFD, where Boost.JSON
// would refuse the text; the scanner has already checked that every escape is well formed.
std::string replaceLoneSurrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    long unit = escapeAt(text, i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      out += text[i];
      out += text[i + 1];  // the escaped character; a backslash here must not start an escape
      ++i;
      continue;
    }
    long next = escapeAt(text, i + 6);
    if (unit < 0xDC00 && next >= 0xDC00 && next <= 0xDFFF) {
      out.append(text.substr(i, 12));
      i += 11;
    } else {
      out += "\\ufffd";
      i += 5;
    }
  }
  return out;
}

struct Scanned {
  std::size_t end;                      // end of the first value
  std::optional<std::string> overflow;  // first number literal out of a double's range
};

// Whole allows nothing but white space after the value; FirstValue stops at the end of the first
// value and ignores the rest.
enum class Mode { Whole, FirstValue };

// Runs the scanner over the text and, alongside, cuts out each number to test its range. An
// overflow is not a syntax error: it is returned in the result, so that the caller can report a
// wrong top-level type first.
std::expected<Scanned, std::string> scan(std::string_view text, Mode mode) {
  Scanner s;
  Scanned out{text.size(), std::nullopt};
  std::size_t numberStart = std::string_view::npos;
  auto closeNumber = [&](std::size_t end) {
    if (numberStart == std::string_view::npos) return;
    if (!out.overflow) {
      std::string_view lit = text.substr(numberStart, end - numberStart);
      if (overflows(lit)) out.overflow = std::string(lit);
    }
    numberStart = std::string_view::npos;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    Op op = s.step(c);
    // The old number must be closed before a new one is opened, or BeginLiteral would close the
    // new one at its own first byte. In "[1,2e400]" the comma closes "1" and the ']' at index 8
    // closes "2e400", which starts at 3 and is recorded.
    if (op != Op::Continue) closeNumber(i);
    if (op == Op::BeginLiteral && (c == '-' || isDigit(c))) numberStart = i;
    if (op == Op::Error) return std::unexpected(s.err());
    if (mode == Mode::FirstValue) {
      if (op == Op::End) {
        out.end = i;
        return out;
      }
      if ((op == Op::EndObject || op == Op::EndArray) && s.depthZero()) {
        // The closing bracket belongs to the value, hence i + 1. In the End case above, byte i
        // already lies behind the value and is left out.
        out.end = i + 1;
        return out;
      }
    }
  }
  // A number that runs to the end of the text is closed here, because the space that finish()
  // feeds goes to the scanner alone.
  closeNumber(text.size());
  if (mode == Mode::Whole) {
    if (!s.finish()) return std::unexpected(s.err());
    return out;
  }
  // A stream decoder: nothing at all is "EOF", a value cut short is "unexpected EOF".
  if (s.finish()) return out;
  // The scanner's own text is dropped in this mode: "tru" gives "unexpected EOF", while empty or
  // all-blank input gives "EOF".
  for (char c : text) {
    if (!isSpace(static_cast<unsigned char>(c))) return std::unexpected("unexpected EOF");
  }
  return std::unexpected("EOF");
}

// Checks in a fixed order: syntax, top-level type, number range, and only then building the
// values. So "[1e999]" is refused as an array, not for its number. The type name only goes into
// the message.
std::expected<boost::json::object, std::string> decodeObject(std::string_view text, Mode mode,
                                                             std::string_view goType) {
  auto scanned = scan(text, mode);
  if (!scanned) return std::unexpected(scanned.error());
  std::string_view value = text.substr(0, scanned->end);
  std::size_t first = value.find_first_not_of(" \t\r\n");
  // The scan has accepted the value, so its first byte alone tells its type; in the default case
  // it is a digit or '-'.
  char lead = first == std::string_view::npos ? '\0' : value[first];
  const char* kind = nullptr;
  switch (lead) {
    case '{':
      break;
    case 'n':
      // A bare null counts as an object without members, not as a type error.
      return boost::json::object{};
    case '[':
      kind = "array";
      break;
    case '"':
      kind = "string";
      break;
    case 't':
    case 'f':
      kind = "bool";
      break;
    default:
      kind = "number";
      break;
  }
  if (kind) {
    return std::unexpected("json: cannot unmarshal " + std::string(kind) + " into Go value of type " +
                           std::string(goType));
  }
  if (scanned->overflow) {
    return std::unexpected("json: cannot unmarshal number " + *scanned->overflow +
                           " into Go value of type float64");
  }
  boost::json::parse_options opts;
  opts.max_depth = kMaxDepth;
  opts.allow_invalid_utf8 = true;  // such bytes are replaced, never a failure
  boost::system::error_code ec;
  // Surrogates are replaced only now, so that the scanner's messages and the overflow text refer
  // to the bytes as they were given.
  boost::json::value v = boost::json::parse(replaceLoneSurrogates(value), ec, {}, opts);
  if (ec) return std::unexpected("json: " + ec.message());
  if (!v.is_object()) return std::unexpected("json: not an object");
  return std::move(v.as_object());
}

}  // namespace

// Anything but white space after the object is an error: "{}x" fails with "invalid character 'x'
// after top-level value".
std::expected<boost::json::object, std::string> DecodeHeader(std::string_view text) {
  return decodeObject(text, Mode::Whole, "map[string]interface {}");
}

// Reading stops after the first value, so "{}x" gives an empty object here, and input cut short
// gets the EOF texts instead of the scanner's.
std::expected<boost::json::object, std::string> DecodeClaims(std::string_view text) {
  return decodeObject(text, Mode::FirstValue, "jwt.MapClaims");
}

}  // namespace nookery::authcodec

/*
 * Turns a request body into field values. Decode undoes the content encoding under a size limit,
 * and ReadBody then picks a reader by the normalized content type; each reader finds the FieldSlot
 * for an incoming value and writes through the typed pointer it holds. Values with no slot are
 * ignored, and slots with no value keep what they had. A reader stops at the first bad value, so
 * after an error some slots may already be filled.
 */
#include "http/body.hpp"

#include "core/strings.hpp"
#include "core/utf8.hpp"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <boost/json.hpp>
#include <boost/url/params_view.hpp>
#include <boost/url/parse_query.hpp>
#include <pugixml.hpp>

namespace nookery::http {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
  // above 127 can be where char is signed.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Text the database can keep as sent: PostgreSQL refuses invalid UTF-8 (a 500 after the fact)
// and a NUL would cut the parameter short without a word.
const char* TextProblem(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // NUL is valid UTF-8, so the decoder below would let it pass; it needs a test of its own.
    if (s[i] == '\0') return "NUL character";
    const Rune r = DecodeRune(s.substr(i));
    if (!r.valid) return "invalid UTF-8";
    i += r.width;
  }
  return nullptr;
}

// ---- JSON ----

const char* KindName(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::string:
      return "string";
    case boost::json::kind::bool_:
      return "bool";
    case boost::json::kind::array:
      return "array";
    case boost::json::kind::object:
      return "object";
    case boost::json::kind::null:
      return "null";
    // Boost.JSON keeps signed, unsigned and floating numbers as separate kinds; they all share one
    // name here.
    default:
      return "number";
  }
}

std::string NumberText(const boost::json::value& v) {
  return boost::json::serialize(v);
}

Status BindJson(std::string_view typeName, std::string_view body, std::vector<FieldSlot>& slots) {
  if (Trim(body).empty()) return httpError(400, "unexpected end of JSON input");
  boost::json::parse_options opt;
  // Arrays and objects nested deeper than 64 levels make the parser return an error.
  opt.max_depth = 64;
  boost::system::error_code ec;
  boost::json::value doc = boost::json::parse(body, ec, {}, opt);
  if (ec) {
    if (ec == boost::json::error::incomplete) return httpError(400, "unexpected end of JSON input");
    return httpError(400, "invalid JSON: " + ec.message());
  }
  // A bare null counts as an empty object: no slot is touched, and missing required fields are
  // left for validation to report.
  if (doc.is_null()) return {};
  if (!doc.is_object()) {
    return httpError(400, std::string("json: cannot unmarshal ") + KindName(doc) + " into value of type " +
                              std::string(typeName));
  }
  for (const auto& [k, v] : doc.as_object()) {
    // Keys match without regard to case, so "Title" fills the slot with key "title". If a body has
    // both spellings, the later one wins. Unknown keys and null values are skipped, which leaves
    // an optional member unset.
    auto it = std::find_if(slots.begin(), slots.end(), [&](const FieldSlot& s) { return IEquals(s.key, k); });
    if (it == slots.end() || v.is_null()) continue;
    // Builds the type error. A string sent for key place_id of AddThingRequest gives "json: cannot
    // unmarshal string into field AddThingRequest.place_id of type int64"; for a number the
    // message shows its value too.
    auto wrong = [&](std::string_view want) {
      std::string got = KindName(v);
      if (got == "number") got += " " + NumberText(v);
      return httpError(400, "json: cannot unmarshal " + got + " into field " + std::string(typeName) + "." +
                                std::string(it->key) + " of type " + std::string(want));
    };
    // Only whole numbers written as such are accepted: 5.0 and 5e0 are parsed as floating point
    // and refused.
    auto readInt = [&]() -> Result<std::int64_t> {
      if (v.is_int64()) return v.get_int64();
      if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
        return static_cast<std::int64_t>(v.get_uint64());
      }
      return wrong("int64");
    };
    Status st = std::visit(
        [&](auto* p) -> Status {
          using T = std::remove_pointer_t<decltype(p)>;
          if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>) {
            if (!v.is_string()) return wrong("string");
            // Checks the decoded string and not the raw body, because valid JSON can spell a NUL
            // as an escape.
            if (const char* problem = TextProblem(v.get_string())) {
              return httpError(400, "json: invalid text in field " + std::string(typeName) + "." +
                                        std::string(it->key) + ": " + problem);
            }
            *p = std::string(v.get_string());
          } else {
            // Handles every slot type that is not text; the assignment works for a plain and for
            // an optional number alike.
            auto n = readInt();
            if (!n) return std::unexpected(n.error());
            *p = *n;
          }
          return {};
        },
        it->slot);
    if (!st) return st;
  }
  return {};
}

// ---- forms and XML: values arrive as text ----

Status SetFromText(std::string_view typeName, FieldSlot& s, std::string_view text) {
  return std::visit(
      [&](auto* p) -> Status {
        using T = std::remove_pointer_t<decltype(p)>;
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>) {
          if (const char* problem = TextProblem(text)) {
            return httpError(400, "failed to decode: invalid text for \"" + std::string(s.name) + "\" of " +
                                      std::string(typeName) + ": " + problem);
          }
          *p = std::string(text);
        } else {
          // An empty value counts as zero. This also holds for an optional number, which then
          // contains 0 and is not null.
          if (text.empty()) {
            *p = std::int64_t{0};
            return {};
          }
          std::int64_t n = 0;
          if (ParseDecimal(text, n) != IntParse::Ok) {
            return httpError(400, "failed to decode: schema: error converting value for \"" +
                                      std::string(s.name) + "\" of " + std::string(typeName));
          }
          *p = n;
        }
        return {};
      },
      s.slot);
}

// Returns a pointer into the vector, or nullptr for an unknown name, so the vector must not grow
// while the pointer is in use. Forms are matched on the slot's name, ignoring case, where JSON is
// matched on its key.
FieldSlot* SlotByName(std::vector<FieldSlot>& slots, std::string_view name) {
  auto it =
      std::find_if(slots.begin(), slots.end(), [&](const FieldSlot& s) { return IEquals(s.name, name); });
  return it == slots.end() ? nullptr : &*it;
}

Status BindUrlEncoded(std::string_view typeName, std::string_view view, std::vector<FieldSlot>& slots) {
  // Boost.URL 1.81's parse_query measures the text it keeps with strlen, reading past the end
  // of a view that is not NUL-terminated: it gets a terminated copy.
  const std::string body(view);
  // The result serves only as a check: the params_view constructor throws on a malformed query,
  // and this turns that case into a 400 first.
  auto checked = boost::urls::parse_query(body);
  if (!checked) return httpError(400, "failed to decode: " + checked.error().message());
  // Forms write a space as '+'.
  boost::urls::params_view params(body, boost::urls::encoding_opts(true));
  // A repeated name is written each time, so "a=1&a=2" leaves 2.
  for (auto p : params) {
    if (FieldSlot* s = SlotByName(slots, p.key)) {
      if (auto st = SetFromText(typeName, *s, p.value); !st) return st;
    }
  }
  return {};
}

Status BindMultipart(std::string_view typeName, std::string_view contentType, std::string_view body,
                     std::vector<FieldSlot>& slots) {
  auto parts = ParseMultipart(contentType, body);
  if (!parts) return std::unexpected(parts.error());
  for (const auto& part : *parts) {
    // A part with a filename is an uploaded file, not a field value.
    if (part.filename) continue;
    if (FieldSlot* s = SlotByName(slots, part.name)) {
      if (auto st = SetFromText(typeName, *s, part.data); !st) return st;
    }
  }
  return {};
}

// XML has no NUL character, but pugixml decodes "&#0;" to one, which then ends the text unseen.
bool HasNulReference(std::string_view body) {
  // Looks for "&#", an optional x, one or more zeros and a semicolon. "&#0;" and "&#x00;" match;
  // "&#10;" does not, since a 1 stands where the zeros should be, and "&#;" has no digits. The
  // search goes on behind each miss.
  for (auto i = body.find("&#"); i != std::string_view::npos; i = body.find("&#", i + 2)) {
    std::size_t j = i + 2;
    if (j < body.size() && (body[j] == 'x' || body[j] == 'X')) ++j;
    const std::size_t digits = j;
    while (j < body.size() && body[j] == '0') ++j;
    if (j > digits && j < body.size() && body[j] == ';') return true;
  }
  return false;
}

Status BindXml(std::string_view typeName, std::string_view body, std::vector<FieldSlot>& slots) {
  // Has to run before parsing: afterwards the text is already cut and the NUL can't be seen.
  if (HasNulReference(body)) return httpError(400, "failed to unmarshal: character reference to NUL");
  pugi::xml_document doc;
  // Default parsing never loads external entities or expands DTD entities.
  auto res = doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!res) return httpError(400, std::string("failed to unmarshal: ") + res.description());
  pugi::xml_node root = doc.document_element();
  if (!root) return httpError(400, "failed to unmarshal: EOF");
  for (pugi::xml_node child : root.children()) {
    if (child.type() != pugi::node_element) continue;
    // Element names must match exactly, case included, unlike JSON keys and form names. Only
    // direct children of the root are looked at, and the root may have any name.
    auto it =
        std::find_if(slots.begin(), slots.end(), [&](const FieldSlot& s) { return s.name == child.name(); });
    if (it == slots.end()) continue;
    if (auto st = SetFromText(typeName, *it, child.text().get()); !st) {
      return httpError(400, "failed to unmarshal: " + st.error().text());
    }
  }
  return {};
}

// ---- decompression ----

std::unexpected<Error> TooLarge() {
  return httpError(413, "Request Entity Too Large");
}

// Unpacks in 64 KiB steps. The sign and size of windowBits choose the format: 31 is gzip, 15 is
// zlib and -15 is raw deflate. Every return after a successful init has to call inflateEnd, or
// zlib's state leaks.
Result<std::string> Inflate(const std::string& in, int windowBits, std::size_t limit) {
  z_stream zs{};
  if (inflateInit2(&zs, windowBits) != Z_OK) return httpError(400, "zlib: init failed");
  std::string out;
  char buf[64 * 1024];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      std::string msg = zs.msg ? zs.msg : "invalid compressed data";
      inflateEnd(&zs);
      return httpError(400, (windowBits > 15 ? "gzip: " : "flate: ") + msg);
    }
    out.append(buf, sizeof buf - zs.avail_out);
    // Testing after each step means the output passes the limit by at most one buffer, however far
    // the input would expand.
    if (out.size() > limit) {
      inflateEnd(&zs);
      return TooLarge();
    }
    // Input used up with room left in the buffer means the stream was cut short. With a full
    // buffer more output may be pending, so the loop goes round again.
    if (rc != Z_STREAM_END && zs.avail_in == 0 && zs.avail_out != 0) {
      inflateEnd(&zs);
      return httpError(400, "unexpected EOF");
    }
  }
  inflateEnd(&zs);
  return out;
}

Result<std::string> Unbrotli(const std::string& in, std::size_t limit) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> st(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!st) return fail(Error::other("brotli: out of memory"));
  std::string out;
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(in.data());
  size_t avail_in = in.size();
  uint8_t buf[64 * 1024];
  for (;;) {
    uint8_t* next_out = buf;
    size_t avail_out = sizeof buf;
    auto rc = BrotliDecoderDecompressStream(st.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Appended before the result is looked at, because the call that reports success can also
    // deliver the last bytes.
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
    if (out.size() > limit) return TooLarge();
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (rc == BROTLI_DECODER_RESULT_ERROR) {
      return httpError(
          400, std::string("brotli: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st.get())));
    }
    // The decoder was given the whole input at the start, so asking for more means the stream is
    // incomplete. The one result left, a full output buffer, continues the loop.
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return httpError(400, "unexpected EOF");
  }
}

}  // namespace

// Lowercases the type, drops its parameters and reduces a structured suffix to the plain type:
// "Application/Problem+JSON; charset=utf-8" becomes "application/json".
std::string NormalizedContentType(std::string_view contentType) {
  std::string ct = Lower(contentType);
  if (auto semi = ct.find(';'); semi != std::string::npos) ct.resize(semi);
  ct = std::string(Trim(ct));
  if (auto plus = ct.find('+'); plus != std::string::npos) {
    if (auto slash = ct.find('/'); slash != std::string::npos && slash < plus) {
      ct = ct.substr(0, slash + 1) + ct.substr(plus + 1);
    }
  }
  return ct;
}

// The limit applies to unpacked output. With no encoding, or one not listed here, the body comes
// back as it was.
Result<std::string> Decode(std::string_view contentEncoding, std::string body, std::size_t limit) {
  std::string enc = Lower(Trim(contentEncoding));
  // Adding 16 to the window size tells zlib to expect a gzip header and trailer.
  if (enc == "gzip") return Inflate(body, 16 + 15, limit);
  if (enc == "deflate") {
    // Most clients send zlib-wrapped data as "deflate"; some send raw deflate.
    auto zlibbed = Inflate(body, 15, limit);
    // A 413 is final: the data was zlib and too large, so a second try as raw deflate would only
    // hide the reason. Other errors start over from the beginning of the body.
    if (zlibbed || zlibbed.error().status() == 413) return zlibbed;
    return Inflate(body, -15, limit);
  }
  if (enc == "br" || enc == "brotli") return Unbrotli(body, limit);
  return body;
}

Result<std::vector<FormPart>> ParseMultipart(std::string_view contentType, std::string_view body) {
  // boundary parameter, quoted or not
  std::string lower = Lower(contentType);
  auto bpos = lower.find("boundary=");
  if (bpos == std::string::npos) return httpError(400, "multipart: boundary not found");
  // The position comes from the lowercase copy, which has the same length, but the value is cut
  // from the original because boundaries are case-sensitive. The 9 is the length of "boundary=".
  std::string_view b = contentType.substr(bpos + 9);
  if (auto semi = b.find(';'); semi != std::string_view::npos) b = b.substr(0, semi);
  b = Trim(b);
  if (b.size() >= 2 && b.front() == '"' && b.back() == '"') b = b.substr(1, b.size() - 2);
  if (b.empty() || b.size() > 70) return httpError(400, "multipart: invalid boundary");
  const std::string delim = "--" + std::string(b);

  std::vector<FormPart> parts;
  // Anything before the first delimiter is skipped. From here on, pos stands just behind a
  // delimiter whenever the loop starts.
  std::size_t pos = body.find(delim);
  if (pos == std::string_view::npos) return httpError(400, "multipart: NextPart: EOF");
  pos += delim.size();
  for (;;) {
    if (body.substr(pos, 2) == "--") return parts;  // closing delimiter
    // rest of the delimiter line
    auto eol = body.find("\r\n", pos);
    if (eol == std::string_view::npos) return httpError(400, "multipart: NextPart: EOF");
    pos = eol + 2;
    auto headEnd = body.find("\r\n\r\n", pos);
    if (headEnd == std::string_view::npos) return httpError(400, "multipart: malformed part header");
    FormPart part;
    std::string_view head = body.substr(pos, headEnd - pos);
    while (!head.empty()) {
      auto e = head.find("\r\n");
      std::string_view line = head.substr(0, e);
      // The last header line has no line break, as the search for the blank line left it out, so
      // npos ends the loop.
      head = e == std::string_view::npos ? std::string_view{} : head.substr(e + 2);
      auto colon = line.find(':');
      if (colon == std::string_view::npos) return httpError(400, "multipart: malformed part header");
      std::string name = Lower(Trim(line.substr(0, colon)));
      std::string_view value = Trim(line.substr(colon + 1));
      if (name == "content-type") {
        part.contentType = std::string(value);
      } else if (name == "content-disposition") {
        // form-data; name="x"; filename="y"
        auto param = [&](std::string_view key) -> std::optional<std::string> {
          std::size_t i = 0;
          while (i < value.size()) {
            auto semi = value.find(';', i);
            std::string_view item = Trim(value.substr(i, semi == std::string_view::npos ? semi : semi - i));
            i = semi == std::string_view::npos ? value.size() : semi + 1;
            auto eq = item.find('=');
            if (eq == std::string_view::npos || !IEquals(Trim(item.substr(0, eq)), key)) continue;
            std::string_view v = Trim(item.substr(eq + 1));
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
              std::string out;
              for (std::size_t k = 1; k + 1 < v.size(); ++k) {
                // A backslash makes the next character literal, so an escaped quote is kept
                // without its backslash. The bound stops the step from taking in the closing
                // quote.
                if (v[k] == '\\' && k + 2 < v.size()) ++k;
                out += v[k];
              }
              return out;
            }
            return std::string(v);
          }
          return std::nullopt;
        };
        // A part without a name gets an empty one. The filename stays unset unless it was sent,
        // even as "", and that is how BindMultipart tells files from fields.
        part.name = param("name").value_or("");
        part.filename = param("filename");
      }
    }
    pos = headEnd + 4;
    // The line break before a delimiter belongs to the delimiter, so it is searched for together
    // with it and kept out of the data. Other line breaks in the part stay.
    auto next = body.find("\r\n" + delim, pos);
    if (next == std::string_view::npos) return httpError(400, "multipart: NextPart: EOF");
    part.data = std::string(body.substr(pos, next - pos));
    parts.push_back(std::move(part));
    pos = next + 2 + delim.size();
  }
}

// Expects a body that is already unpacked. A missing or unknown content type is answered with 400.
Status ReadBody(std::string_view typeName, std::string_view contentType, std::string_view body,
                std::vector<FieldSlot>& slots) {
  std::string ct = NormalizedContentType(contentType);
  if (ct.starts_with("application/json")) return BindJson(typeName, body, slots);
  if (ct.starts_with("application/x-www-form-urlencoded")) return BindUrlEncoded(typeName, body, slots);
  // Passes the original header, since the normalized type has lost the boundary parameter.
  if (ct.starts_with("multipart/form-data")) return BindMultipart(typeName, contentType, body, slots);
  if (ct.starts_with("text/xml") || ct.starts_with("application/xml")) return BindXml(typeName, body, slots);
  return httpError(400, "Unprocessable Entity");
}

}  // namespace nookery::http

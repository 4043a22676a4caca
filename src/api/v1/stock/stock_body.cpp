/*
 * Turns the JSON bodies of the stock requests into checked values. Both public readers first parse
 * the body into an object, then look up their fields by name and pass the numbers through one
 * routine that yields exact thousandths. The first failure ends the reading, so the caller gets
 * either a complete value or one error. No state is kept between calls, and nothing is stored
 * here.
 */
#include "api/v1/stock/stock_body.hpp"

#include <boost/json.hpp>
#include <charconv>

#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "http/body.hpp"

namespace nookery::api {
namespace {

Result<boost::json::object> ReadObject(std::string_view contentType, std::string_view body) {
  if (!http::NormalizedContentType(contentType).starts_with("application/json")) {
    return httpError(400, "Unprocessable Entity");
  }
  boost::json::parse_options opt;
  // Deeper nesting is reported through ec like a syntax error and ends as 400, which bounds the
  // parser's work on hostile or broken input.
  opt.max_depth = 16;
  boost::system::error_code ec;
  boost::json::value doc = boost::json::parse(body, ec, {}, opt);
  if (ec) return httpError(400, "invalid JSON: " + ec.message());
  if (!doc.is_object()) return httpError(400, "the body must be a JSON object");
  return std::move(doc.as_object());
}

// The value under key, matched without regard to letter case; the last one when given twice.
const boost::json::value* Find(const boost::json::object& o, std::string_view key) {
  // The pointer leads into o, so the object must outlive it. A null pointer means the key is
  // absent; a JSON null still gives a pointer, which is why callers test for both.
  const boost::json::value* found = nullptr;
  for (const auto& [k, v] : o) {
    if (IEquals(k, key)) found = &v;
  }
  return found;
}

// A JSON number as exact thousandths. Fractions arrive as doubles; their shortest decimal form
// is the text the client wrote whenever that text had no more digits than a double holds.
Result<Quantity> ReadQuantity(const boost::json::value& v, std::string_view key) {
  std::string text;
  if (v.is_int64()) {
    text = std::to_string(v.get_int64());
  } else if (v.is_uint64()) {
    text = std::to_string(v.get_uint64());
  } else if (v.is_double()) {
    // Fixed form avoids an exponent: 1e3 becomes "1000". The largest double has 309 digits before
    // the point, so 400 characters hold it with its sign.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.get_double(), std::chars_format::fixed);
    if (ec != std::errc{}) return httpError(400, std::string(key) + " must be below 1000000000000");
    text.assign(buf, end);
  } else {
    return httpError(400, std::string(key) + " must be a number");
  }
  // Counts the digits after the point: "1.25" has 4 - 1 - 1 = 2 and passes, "1.2345" has 4 and is
  // refused. Trailing zeros do no harm, as 1.5000 was already shortened to "1.5".
  const auto dot = text.find('.');
  if (dot != std::string::npos && text.size() - dot - 1 > 3) {
    return httpError(400, std::string(key) + " must have at most 3 decimal places");
  }
  // Must follow the check of the decimal places, because a failure here is reported as a number
  // that is too large.
  auto q = Quantity::Parse(text);
  if (!q) return httpError(400, std::string(key) + " must be below 1000000000000");
  return *q;
}

Result<Quantity> ReadCount(const boost::json::value& v, std::string_view key) {
  auto q = ReadQuantity(v, key);
  if (!q) return q;
  // Zero is a valid count. Steps go through ReadQuantity directly, as they may be negative.
  if (q->milli < 0) return httpError(400, std::string(key) + " cannot be below 0");
  return q;
}

Result<std::optional<std::string>> ReadUnit(const boost::json::value* v) {
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return httpError(400, "unit must be a text");
  const std::string_view unit = TrimSpace(v->get_string());
  std::size_t chars = 0;
  // Moves on by the width of a whole character while chars counts one, so the limit is in
  // characters and not bytes: "äöü" counts 3 though it takes 6 bytes in UTF-8.
  for (std::size_t i = 0; i < unit.size(); ++chars) {
    const Rune r = DecodeRune(unit.substr(i));
    if (!r.valid || static_cast<unsigned char>(unit[i]) < 0x20 || unit[i] == 0x7f) {
      return httpError(400, "unit must be printable text");
    }
    i += r.width;
  }
  if (chars > kUnitMaxChars) return httpError(400, "unit must be at most 20 characters");
  // A unit of blanks is empty after trimming and means the same as null: no unit.
  if (unit.empty()) return std::optional<std::string>{};
  return std::optional<std::string>{std::string(unit)};
}

}  // namespace

Result<StockSetBody> ReadStockSetBody(std::string_view contentType, std::string_view body) {
  auto o = ReadObject(contentType, body);
  if (!o) return fail(o.error());
  StockSetBody out;
  const boost::json::value* count = Find(*o, "count");
  if (count == nullptr || count->is_null()) return httpError(400, "count is required");
  auto c = ReadCount(*count, "count");
  if (!c) return fail(c.error());
  out.Count = *c;
  auto unit = ReadUnit(Find(*o, "unit"));
  if (!unit) return fail(unit.error());
  out.Unit = std::move(*unit);
  // Absent and null both leave LowAt empty, meaning no threshold, while 0 is kept as a threshold
  // of its own.
  if (const boost::json::value* low = Find(*o, "low_at"); low != nullptr && !low->is_null()) {
    auto l = ReadCount(*low, "low_at");
    if (!l) return fail(l.error());
    out.LowAt = *l;
  }
  return out;
}

Result<Quantity> ReadStockAdjustBody(std::string_view contentType, std::string_view body) {
  auto o = ReadObject(contentType, body);
  if (!o) return fail(o.error());
  const boost::json::value* by = Find(*o, "by");
  if (by == nullptr || by->is_null()) return httpError(400, "by is required");
  auto q = ReadQuantity(*by, "by");
  if (!q) return q;
  // A step too small to hold, like 0.0004, was already refused for its decimal places, so it does
  // not end up here as 0.
  if (q->milli == 0) return httpError(400, "by must not be 0");
  return q;
}

}  // namespace nookery::api

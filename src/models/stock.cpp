/*
 * Converts between a count of thousandths and decimal text in integers alone, so text() of any
 * value within the limit parses back unchanged.
 */
#include "models/stock.hpp"

#include <cstdlib>

namespace nookery {

std::string Quantity::text() const {
  const bool negative = milli < 0;
  // Negated as unsigned, since -milli would overflow for the smallest int64.
  const std::uint64_t whole =
      (negative ? 0 - static_cast<std::uint64_t>(milli) : static_cast<std::uint64_t>(milli));
  std::string out = negative ? "-" : "";
  out += std::to_string(whole / 1000);
  if (auto frac = whole % 1000; frac != 0) {
    // Adding 1000 keeps the leading zeros: 50 becomes "1050", then "050", then "05".
    std::string digits = std::to_string(1000 + frac).substr(1);
    while (digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  return out;
}

std::optional<Quantity> Quantity::Parse(std::string_view s) {
  bool negative = false;
  if (!s.empty() && s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  const auto dot = s.find('.');
  const std::string_view whole = s.substr(0, dot);
  const std::string_view frac = dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
  if (whole.empty() || (dot != std::string_view::npos && frac.empty()) || frac.size() > 3)
    return std::nullopt;
  std::int64_t milli = 0;
  for (const char c : whole) {
    if (c < '0' || c > '9') return std::nullopt;
    milli = milli * 10 + (c - '0');
    // Tested at each digit, so a long run of digits is refused before milli can overflow.
    if (milli >= kLimit / 1000) return std::nullopt;
  }
  milli *= 1000;
  // The first decimal is worth 100 thousandths: "1.5" gives 1000 + 500.
  std::int64_t scale = 100;
  for (const char c : frac) {
    if (c < '0' || c > '9') return std::nullopt;
    milli += (c - '0') * scale;
    scale /= 10;
  }
  return Quantity{negative ? -milli : milli};
}

}  // namespace nookery

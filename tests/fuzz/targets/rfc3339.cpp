// RFC 3339 input. An accepted text is shown with its own wall-clock time, and its SQL form
// names the same instant when read back.
#include <string>

#include "fuzz.hpp"
#include "timezone/zone.hpp"

using namespace nookery;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  auto t = tz::ParseRFC3339(text);
  if (!t) {
    FUZZ_CHECK(t.error().text().starts_with("parsing time "));
    return 0;
  }
  // Only the layout is accepted, so the date and the clock are where it has them; the hour
  // alone may have one digit.
  FUZZ_CHECK(text.size() >= 19 && text[10] == 'T');
  const std::string_view clock = text.substr(11);
  const std::string wall =
      clock[1] == ':' ? "0" + std::string(clock.substr(0, 7)) : std::string(clock.substr(0, 8));
  FUZZ_CHECK(tz::Display(*t) == std::string(text.substr(0, 10)) + " " + wall);

  std::string sql = tz::ToSql(*t);
  if (!sql.ends_with(" BC") && sql.size() > 10 && sql[4] == '-' && sql[10] == ' ') {
    sql[10] = 'T';
    auto back = tz::ParseRFC3339(sql);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(back->instant == t->instant);
  }
  return 0;
}

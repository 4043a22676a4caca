#pragma once
// The household's reminders as an iCalendar feed (RFC 5545) that phone calendars subscribe to,
// and the secret that names an account's feed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/time.hpp"
#include "inventory/reminders.hpp"

namespace nookery::inventory {

// One VEVENT per reminder: UID from the thing (stable across new secrets), the title, the place
// path as LOCATION, the date, an alarm at it, and RRULE for a repeat. Nothing else of a thing
// goes out. uidHost: the domain part of the UIDs. Lines end in CRLF, folded at 75 octets.
std::string CalendarFeed(const std::vector<ComingItem>& reminders, std::string_view uidHost,
                         const Instant& now);

// TEXT as RFC 5545 writes it: backslash, semicolon, comma and line breaks escaped, other
// control characters dropped.
std::string CalendarText(std::string_view text);
// A content line folded at 75 octets, never inside a UTF-8 sequence, with CRLF after each part.
std::string FoldLine(std::string_view line);

// The RRULE value of a repeat, for a reminder dated at local (the repeat's clock).
std::string RepeatRule(const ReminderRepeat& repeat, int localMonth);

// 128 random bits as 32 lower-case hex digits.
Result<std::string> NewCalendarSecret();
// SHA-256 of the secret's text, lower-case hex.
std::string CalendarSecretHash(std::string_view secret);
// Whether two hashes are the same, in time that does not depend on where they differ.
bool SameHash(std::string_view a, std::string_view b);

}  // namespace nookery::inventory

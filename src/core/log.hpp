#pragma once
// The service's log on standard error.
#include <string_view>

namespace nookery {

// One line on standard error: "YYYY/MM/DD HH:MM:SS message" in the process zone (UTC).
void LogLine(std::string_view message);
// The same line, then exit status 1.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace nookery

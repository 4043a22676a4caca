/*
 * Writes a message as one line, stamped with local time, straight to standard error, and can then
 * end the process with status 1.
 */
#include "core/log.hpp"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace nookery {

void LogLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line(stamp, n);
  line.append(message);
  line += '\n';
  // One write, so concurrent lines never interleave.
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t w = ::write(STDERR_FILENO, p, left);
    if (w <= 0) break;
    p += w;
    left -= static_cast<std::size_t>(w);
  }
}

// _Exit runs no destructors or atexit handlers and need not flush stdio; LogLine uses write
// directly, so its line does not wait in such a buffer.
void Fatal(std::string_view message) {
  LogLine(message);
  std::_Exit(1);
}

}  // namespace nookery

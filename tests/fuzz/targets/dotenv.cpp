// The configuration file: the dotenv reader, then the whole load with its integer conversions.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "config/dotenv.hpp"
#include "config/env.hpp"
#include "config/int_literal.hpp"
#include "fuzz.hpp"

using namespace nookery;

namespace {

std::optional<std::string> Lookup(const std::string& name) {
  static const std::map<std::string, std::string> vars{{"HOME", "/home/nook"}, {"EMPTY", ""}, {"A", "${A}"}};
  auto it = vars.find(name);
  if (it == vars.end()) return std::nullopt;
  return it->second;
}

// The file the loader reads, in memory instead of on disk.
int MemFile() {
  static const int fd = memfd_create("fuzz-dotenv", MFD_CLOEXEC);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  // Each line may reference earlier values several times ("B=$B$B"), so values can double per
  // line without bound; that growth is known, and beyond a few references it only costs time.
  if (std::count(text.begin(), text.end(), '$') > 16) return 0;
  auto pairs = dotenv::Parse(text, Lookup);
  if (pairs) {
    std::set<std::string> keys;
    for (const auto& [k, v] : *pairs) {
      FUZZ_CHECK(!k.empty());
      FUZZ_CHECK(keys.insert(k).second);  // one pair per key
      if (auto n = config::ParseIntLiteral(v); !n) FUZZ_CHECK(!n.error().empty());
      const std::string q = config::QuoteText(v);
      FUZZ_CHECK(q.size() >= 2 && q.front() == '"' && q.back() == '"');
    }
  } else {
    FUZZ_CHECK(!pairs.error().text().empty());
  }

  const int fd = MemFile();
  if (fd >= 0 && ftruncate(fd, 0) == 0 && pwrite(fd, data, size, 0) == static_cast<ssize_t>(size)) {
    auto env = Init("/proc/self/fd/" + std::to_string(fd));
    // The loader reads the same text, so it can only fail where the reader failed or later.
    if (!pairs) FUZZ_CHECK(!env);
  }
  return 0;
}

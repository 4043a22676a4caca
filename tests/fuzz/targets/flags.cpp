// The command line: the input is the argument list, arguments separated by NUL bytes.
#include <cstdio>
#include <string>
#include <vector>

#include "config/env.hpp"
#include "fuzz.hpp"

using namespace nookery;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = fuzz::Text(data, size);
  std::vector<std::string> args{"nookery"};
  while (!rest.empty()) {
    const auto nul = rest.find('\0');
    args.emplace_back(rest.substr(0, nul));
    rest = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The usage text goes to a null stream; sanitizer reports still reach file descriptor 2.
  static FILE* const devnull = std::fopen("/dev/null", "w");
  FILE* const saved = stderr;
  if (devnull != nullptr) stderr = devnull;
  const Flags f = ParseFlags(static_cast<int>(args.size()), argv.data());
  stderr = saved;

  if (f.exitCode) {
    FUZZ_CHECK(*f.exitCode == 0 || *f.exitCode == 2);
  } else if (!f.configPath.empty()) {
    // The path is one of the arguments, or what follows "=" in one.
    bool found = false;
    for (const auto& a : args) found = found || a == f.configPath || a.ends_with("=" + f.configPath);
    FUZZ_CHECK(found);
  }
  return 0;
}

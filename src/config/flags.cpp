#include <cstdio>
#include <string_view>

#include "config/env.hpp"

namespace nookery {
namespace {

void writeErr(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
}

}  // namespace

// Options: -config PATH (one or two dashes; the value after "=" or as the next argument); -h or
// -help (either dash form) print the usage; "--" or the first argument that is not an option ends
// them. The deployment scripts call the service this way.
Flags ParseFlags(int argc, char** argv) {
  Flags out;
  const std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  auto usage = [&] {
    writeErr("Usage of " + program + ":\n  -config string\n    \tPath to .env config file\n");
  };
  auto failWith = [&](const std::string& msg) {
    writeErr(msg + "\n");
    usage();
    out.exitCode = 2;
    return out;
  };

  for (int i = 1; i < argc;) {
    const std::string_view arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) break;  // "--" ends the options
      dashes = 2;
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return failWith("bad flag syntax: " + std::string(arg));
    ++i;

    std::optional<std::string_view> value;
    if (const auto eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name != "config") {
      if (name == "help" || name == "h") {
        usage();
        out.exitCode = 0;
        return out;
      }
      return failWith("flag provided but not defined: -" + std::string(name));
    }
    if (!value && i < argc) value = argv[i++];
    if (!value) return failWith("flag needs an argument: -config");
    out.configPath = std::string(*value);
  }
  return out;
}

}  // namespace nookery

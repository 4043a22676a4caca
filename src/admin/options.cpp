// The command line and the default locations of the configuration, the schema and the photographs.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "admin/admin.hpp"

namespace nookery::admin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: nookery-admin [-config FILE] [-schema FILE] [-files DIR] COMMAND [ARG]\n"
    "\n"
    "commands:\n"
    "  migrate            apply db/schema.sql to the configured database (safe to repeat)\n"
    "  add-user NAME      add an account; its password is read from standard input\n"
    "  set-password NAME  replace an account's password, read from standard input\n"
    "  list-users         print every account name, one a line\n"
    "  remove-user NAME   delete an account; its sign-in tokens stop working at once\n"
    "  sign-out NAME      end every sign-in of an account (its tokens stop working at once);\n"
    "                     the password stays, so it can sign in again\n"
    "  backup DIR         write DIR/nookery-YYYYMMDD-HHMMSS/ with a database dump and the photographs\n"
    "  restore FOLDER     put such a folder back into the configured database and photograph directory\n"
    "  setting KEY        print a configuration value as the service reads it\n"
    "  check [-fix]       report photographs without rows, rows without files, unplaced things,\n"
    "                     rows naming missing rows and cycles of places, one line each; exit\n"
    "                     status 0 when clean, 1 when something was found, 2 when it could not\n"
    "                     check; -fix removes orphan photographs older than -min-age SECONDS\n"
    "                     (default 3600: younger ones may belong to an upload in progress)\n"
    "\n"
    "options (also --name, -name=value):\n"
    "  -config FILE  the service's dotenv file (default ../../.env from the working directory,\n"
    "                else the .env of the checkout this binary was built in)\n"
    "  -schema FILE  the schema for migrate (default the checkout's db/schema.sql)\n"
    "  -files DIR    the photograph directory (default web/public/files, found the same way)\n"
    "\n"
    "A password (at most 72 bytes) is read from a terminal without echo, or as one line of\n"
    "standard input:\n"
    "  printf '%s\\n' \"$PASSWORD\" | nookery-admin add-user anna\n";

// Folder of the running program, read from the /proc/self/exe link. If the link can't be read it
// is ".", so CheckoutRoot then starts from the working directory.
std::string ExeDir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

// The checkout this binary was built in: the nearest folder above it that holds db/schema.sql
// (build/bin for release builds, build/<preset>/bin for others).
fs::path CheckoutRoot() {
  // Climbs one folder at a time and stops at the first with the schema: from
  // /src/nookery/build/bin it tries that folder, then /src/nookery/build, then returns
  // /src/nookery. The error code overload makes an unreadable folder count as not found instead of
  // throwing.
  const fs::path exe = ExeDir();
  std::error_code ec;
  for (fs::path p = exe; !p.empty(); p = p.parent_path()) {
    if (fs::is_regular_file(p / "db/schema.sql", ec)) return p;
    // The parent of "/" is "/" again, so without this stop the loop would never end. A relative
    // "." ends through the empty path instead.
    if (p == p.root_path()) break;
  }
  // No schema was found on the way up: take two levels above the program by text alone, so
  // /a/build/bin gives /a/.
  return (exe / "../..").lexically_normal();
}

// "../../<rel>" from the working directory when it exists (the server's own rule), else <rel>
// in the checkout.
std::string Locate(const std::string& rel, bool wantDir) {
  // Only the working directory candidate is tested, and it must be of the wanted kind: a folder
  // named .env does not count as the file. The checkout path is returned whether or not it exists.
  const fs::path fromCwd = fs::path("../..") / rel;
  std::error_code ec;
  const bool found = wantDir ? fs::is_directory(fromCwd, ec) : fs::is_regular_file(fromCwd, ec);
  if (found) return fromCwd.string();
  return (CheckoutRoot() / rel).string();
}

}  // namespace

void PrintUsage(bool toStdout) {
  // Written with fputs, not as a format, so the %s in the password example prints as it stands.
  std::fputs(kUsage, toStdout ? stdout : stderr);
}

// Options and words may come in any order; the first word becomes the command and the rest its
// arguments. exitCode is set to 0 after help and to 2 after a wrong option, and parsing stops
// there. An option given twice keeps its last value.
Parsed ParseArgs(int argc, char** argv) {
  Parsed out;
  std::vector<std::string> words;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A lone "-" is too short to be an option and counts as a word, as does everything after "--".
    // The size test also makes arg[1] valid below.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      words.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    std::optional<std::string> value;
    // Split at the first '=', so -config=a=b names config with the value a=b.
    if (const auto eq = name.find('='); eq != std::string_view::npos) {
      value = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
    }
    if (name == "h" || name == "help") {
      PrintUsage(true);
      out.exitCode = 0;
      return out;
    }
    // Only the bare flag is taken; -fix=1 falls through and is refused as unknown.
    if (name == "fix" && !value) {
      out.options.fix = true;
      continue;
    }
    std::optional<std::string>* slot = nullptr;
    if (name == "config") slot = &out.options.configPath;
    if (name == "schema") slot = &out.options.schemaPath;
    if (name == "files") slot = &out.options.filesDir;
    if (name == "min-age") slot = &out.options.minAge;
    if (name == "names") slot = &out.options.names;
    if (name == "days") slot = &out.options.days;
    if (slot == nullptr) {
      std::fprintf(stderr, "nookery-admin: unknown option %s\n", std::string(arg).c_str());
      PrintUsage(false);
      out.exitCode = 2;
      return out;
    }
    // The next argument is the value whatever it looks like: "-config -fix" reads a file named
    // "-fix" and leaves fix unset.
    if (!value) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "nookery-admin: option -%s needs a value\n", std::string(name).c_str());
        PrintUsage(false);
        out.exitCode = 2;
        return out;
      }
      value = argv[++i];
    }
    // Catches both "-files=" and an empty argument, such as an unset shell variable in quotes,
    // before it can replace the default path with an empty one.
    if (value->empty()) {
      std::fprintf(stderr, "nookery-admin: option -%s needs a value\n", std::string(name).c_str());
      out.exitCode = 2;
      return out;
    }
    *slot = std::move(value);
  }
  if (!words.empty()) {
    out.options.command = words.front();
    out.options.args.assign(words.begin() + 1, words.end());
  }
  return out;
}

// A path given by option is used as it stands, relative to the working directory; the search runs
// only without one.
std::string ConfigPath(const Options& o) {
  return o.configPath ? *o.configPath : Locate(".env", false);
}

std::string SchemaPath(const Options& o) {
  return o.schemaPath ? *o.schemaPath : Locate("db/schema.sql", false);
}

std::string FilesDir(const Options& o) {
  return o.filesDir ? *o.filesDir : Locate("web/public/files", true);
}

}  // namespace nookery::admin

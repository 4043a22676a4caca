// Reading the migrations from disk. Every file is read before the database is touched, so a
// broken installation is reported without changing anything.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <system_error>

#include "admin/migrate.hpp"

namespace nookery::admin {
namespace {

namespace fs = std::filesystem;

// Builds the ordered list of migrations from the schema file and the folder beside it. File names
// are parsed first and collected in a map keyed by version, which sorts them and exposes
// duplicates; a second pass demands consecutive numbers from 2 and reads each text. The first
// problem ends the load with an error naming the file or folder, so a caller gets a complete plan
// or none.
constexpr const char* kFolder = "migrations";
// Six digits give at most 999999, so the sum in ParseFileName cannot overflow an int.
constexpr std::size_t kMaxVersionDigits = 6;

Result<std::string> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(Error::other("cannot read " + path.string() + ": " + std::strerror(errno)));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return fail(Error::other("cannot read " + path.string()));
  return text.str();
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// "0002_add_index.sql" → {2, "add_index"}; nullopt when the name is not of that form.
std::optional<std::pair<int, std::string>> ParseFileName(const std::string& file) {
  constexpr std::string_view ext = ".sql";
  // The size test refuses a bare ".sql" and keeps the subtraction after it from wrapping below
  // zero.
  if (file.size() <= ext.size() || file.compare(file.size() - ext.size(), ext.size(), ext) != 0) return {};
  const std::string stem = file.substr(0, file.size() - ext.size());
  const auto underscore = stem.find('_');
  // The underscore's index is also the number of digits: 4 in "0002_add_index". An index of 0
  // means there is no number at all.
  if (underscore == 0 || underscore == std::string::npos || underscore > kMaxVersionDigits) return {};
  int version = 0;
  for (std::size_t i = 0; i < underscore; ++i) {
    if (stem[i] < '0' || stem[i] > '9') return {};
    // "0002" goes through 0, 0, 0 to 2. Leading zeros carry no meaning, so "2_a.sql" and
    // "0002_b.sql" share version 2 and collide in LoadMigrations.
    version = version * 10 + (stem[i] - '0');
  }
  std::string name = stem.substr(underscore + 1);
  // "0002_.sql" is refused for its empty name, "0002_Add.sql" for the capital letter.
  if (name.empty() || !std::all_of(name.begin(), name.end(), IsNameChar)) return {};
  return std::pair{version, std::move(name)};
}

}  // namespace

Result<std::vector<Migration>> LoadMigrations(const std::string& schemaPath) {
  std::vector<Migration> out;
  auto schema = ReadAll(schemaPath);
  if (!schema) return fail(Error::other(schema.error().text() + " (the schema, migration 1)"));
  out.push_back({1, "schema", schemaPath, std::move(*schema)});

  const fs::path dir = fs::path(schemaPath).parent_path() / kFolder;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return out;  // an installation from before the first migration
  if (!fs::is_directory(dir, ec)) return fail(Error::other(dir.string() + " is not a directory"));

  // Directory entries come in no particular order; the map puts them in order of version, as
  // numbers and not as text.
  std::map<int, fs::path> found;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return fail(Error::other("cannot read " + dir.string() + ": " + ec.message()));
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(Error::other("cannot read " + dir.string() + ": " + ec.message()));
    const std::string file = it->path().filename().string();
    // Notes and editors' back-up files live here too; only *.sql counts.
    if (file.starts_with('.') || !file.ends_with(".sql")) continue;
    auto parsed = ParseFileName(file);
    if (!parsed) {
      return fail(
          Error::other(it->path().string() +
                       ": a migration is named NNNN_name.sql (digits, an underscore, then a-z, 0-9, _)"));
    }
    if (parsed->first < 2) {
      return fail(Error::other(it->path().string() +
                               ": version 1 is the schema file itself; number migrations from 2"));
    }
    // emplace keeps the entry already there, so at still points to the first file and both can be
    // named.
    if (auto [at, fresh] = found.emplace(parsed->first, it->path()); !fresh) {
      return fail(Error::other("two migrations have version " + std::to_string(parsed->first) + ": " +
                               at->second.string() + " and " + it->path().string()));
    }
  }

  int expect = 2;
  for (const auto& [version, path] : found) {
    // With files 2 and 4, expect is 3 when 4 comes up, and the message says that migration 3 is
    // missing.
    if (version != expect) {
      return fail(Error::other("migration " + std::to_string(expect) + " is missing from " + dir.string() +
                               " (the next one found is " + path.filename().string() + ")"));
    }
    auto sql = ReadAll(path);
    if (!sql) return fail(sql.error());
    // The same name was parsed in the scan above, so the optional holds a value here.
    out.push_back({version, ParseFileName(path.filename().string())->second, path.string(), std::move(*sql)});
    ++expect;
  }
  return out;
}

}  // namespace nookery::admin

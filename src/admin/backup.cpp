// Backup and restore: a pg_dump archive of the database and a copy of the photographs, in one folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#include "admin/admin.hpp"
#include "db/pool.hpp"
#include "images/format.hpp"
#include "repositories/file_repository.hpp"

namespace nookery::admin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDumpName = "nookery.dump";
constexpr const char* kFilesName = "files";

std::unexpected<Error> fsFail(const std::string& what, const std::error_code& ec) {
  return fail(Error::other(what + ": " + ec.message()));
}

// Removes a half-written backup unless it was kept.
class PartialDir {
 public:
  explicit PartialDir(fs::path p) : path_(std::move(p)) {}
  PartialDir(const PartialDir&) = delete;
  PartialDir& operator=(const PartialDir&) = delete;
  ~PartialDir() {
    if (!kept_) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
  }
  const fs::path& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  bool kept_ = false;
};

std::string Stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &utc);
  return buf;
}

// The database name as a libpq connection string, so no name is ever read as options.
std::string DbNameConninfo(const std::string& name) {
  std::string out = "dbname='";
  for (char c : name) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// Copies every file and folder below from into to, replacing files of the same name. Symbolic
// links are skipped: a backup holds only what the service wrote.
Result<std::size_t> CopyTree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return fsFail("cannot create " + to.string(), ec);
  std::size_t copied = 0;
  fs::recursive_directory_iterator it(from, ec), end;
  if (ec) return fsFail("cannot read " + from.string(), ec);
  for (; it != end; it.increment(ec)) {
    if (ec) return fsFail("cannot read " + from.string(), ec);
    const fs::path rel = fs::relative(it->path(), from, ec);
    if (ec) return fsFail("cannot read " + it->path().string(), ec);
    const fs::path target = to / rel;
    const auto status = it->symlink_status(ec);
    if (ec) return fsFail("cannot read " + it->path().string(), ec);
    if (fs::is_directory(status)) {
      fs::create_directories(target, ec);
      if (ec) return fsFail("cannot create " + target.string(), ec);
    } else if (fs::is_regular_file(status)) {
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
      if (ec) return fsFail("cannot copy " + it->path().string() + " to " + target.string(), ec);
      ++copied;
    }
  }
  return copied;
}

const char* FormatName(images::Format f) {
  switch (f) {
    case images::Format::Jpeg:
      return "JPEG";
    case images::Format::Png:
      return "PNG";
    case images::Format::Gif:
      return "GIF";
    case images::Format::Bmp:
      return "BMP";
    case images::Format::Tiff:
      return "TIFF";
  }
  return "a picture";
}

Result<std::string> ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(Error::other("cannot read " + path.string() + ": " + std::strerror(errno)));
  std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return fail(Error::other("cannot read " + path.string()));
  return data;
}

// Written under a hidden name first (which the service never serves) and renamed over any file
// of the same name, so the folder only ever holds whole pictures, with the mode uploads get.
Status WriteReplacing(const fs::path& dir, const std::string& name, std::string_view data) {
  std::string tmp = (dir / ".restore-XXXXXX").string();
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return fail(Error::other("cannot create " + tmp + ": " + std::strerror(errno)));
  bool ok = true;
  while (ok && !data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) data.remove_prefix(std::size_t(n));
  }
  ok = ok && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  const fs::path target = dir / name;
  if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (ok) return {};
  ::unlink(tmp.c_str());
  return fail(Error::other("cannot write " + target.string() + ": " + std::strerror(err)));
}

// Why a file of the backup's photograph folder is not put back (rel is its path below that
// folder), judged by what it is and its name; nullopt when it may be a photograph. Only what an
// upload could have written goes back: anything else would be served from the client's origin,
// a page or an SVG with its scripts.
std::optional<std::string> NameRefusal(const fs::path& rel, fs::file_status status) {
  if (fs::is_symlink(status)) return "a symbolic link";
  if (!fs::is_regular_file(status)) return "not a regular file";
  if (rel.has_parent_path()) return "not directly in files/";
  if (!IsStoredName(rel.filename().string())) return "not a name an upload gives";
  return std::nullopt;
}

// The content must be a picture of the format its name's extension gives.
std::optional<std::string> ContentRefusal(const std::string& name, std::string_view content) {
  const auto stated = images::ForExtension(images::ExtensionOf(name));
  if (!stated) return "not a name an upload gives";
  if (images::Detect(content) != stated) return std::string("content is not ") + FormatName(*stated);
  return std::nullopt;
}

struct Restored {
  std::size_t copied = 0;
  std::vector<std::string> skipped;  // one line each: the file and why
};

// Puts the photographs of a backup's folder back beside those present, replacing files of the
// same name; lists everything else it holds.
Result<Restored> RestorePhotographs(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return fsFail("cannot create " + to.string(), ec);
  Restored out;
  fs::recursive_directory_iterator it(from, ec), end;
  if (ec) return fsFail("cannot read " + from.string(), ec);
  for (; it != end; it.increment(ec)) {
    if (ec) return fsFail("cannot read " + from.string(), ec);
    const auto status = it->symlink_status(ec);
    if (ec) return fsFail("cannot read " + it->path().string(), ec);
    if (fs::is_directory(status)) continue;  // its files are judged one by one
    const fs::path rel = it->path().lexically_relative(from);
    const std::string name = rel.filename().string();
    auto why = NameRefusal(rel, status);
    std::string content;
    if (!why) {
      auto read = ReadWhole(it->path());
      if (!read) return fail(read.error());
      content = std::move(*read);
      why = ContentRefusal(name, content);
    }
    if (why) {
      out.skipped.push_back("files/" + Printable(rel.string()) + ": " + *why);
      continue;
    }
    if (auto st = WriteReplacing(to, name, content); !st) return fail(st.error());
    ++out.copied;
  }
  std::sort(out.skipped.begin(), out.skipped.end());
  return out;
}

// A dump holds no planner statistics: they are gathered at once rather than by autovacuum later.
Status Analyze(const Env& env) {
  auto pool = db::Pool::Init(env);
  if (!pool) return fail(pool.error());
  auto rows = (*pool)->Query("ANALYZE", {});
  if (!rows) return fail(rows.error());
  return {};
}

}  // namespace

Status Backup(const Options& o, const std::string& dir) {
  auto env = LoadEnv(o);
  if (!env) return fail(env.error());
  const fs::path files = FilesDir(o);
  std::error_code ec;
  if (!fs::is_directory(files, ec)) {
    return fail(Error::other("the photograph directory " + files.string() +
                             " does not exist (name it with -files DIR)"));
  }
  fs::create_directories(dir, ec);
  if (ec) return fsFail("cannot create " + dir, ec);

  const std::string name = "nookery-" + Stamp();
  const fs::path final = fs::path(dir) / name;
  if (fs::exists(final, ec)) return fail(Error::other(final.string() + " exists already"));
  PartialDir partial(fs::path(dir) / ("." + name + ".partial"));
  fs::remove_all(partial.path(), ec);
  // The dump holds password hashes: the folder is for its owner only.
  fs::create_directory(partial.path(), ec);
  if (ec) return fsFail("cannot create " + partial.path().string(), ec);
  fs::permissions(partial.path(), fs::perms::owner_all, ec);

  const std::string dump = (partial.path() / kDumpName).string();
  if (auto st = RunTool("pg_dump",
                        {"--format=custom", "--no-password", "--file=" + dump,
                         "--dbname=" + DbNameConninfo(env->GetDBName())},
                        PgEnvironment(*env));
      !st) {
    return fail(Error::other("database dump failed: " + st.error().text()));
  }
  auto copied = CopyTree(files, partial.path() / kFilesName);
  if (!copied) return fail(copied.error());

  fs::rename(partial.path(), final, ec);
  if (ec) return fsFail("cannot rename " + partial.path().string() + " to " + final.string(), ec);
  partial.keep();
  std::fprintf(stderr, "nookery-admin: database \"%s\" and %zu photograph file(s) saved\n",
               env->GetDBName().c_str(), *copied);
  std::printf("%s\n", final.string().c_str());
  return {};
}

Status Restore(const Options& o, const std::string& folder) {
  const fs::path from(folder);
  const fs::path dump = from / kDumpName;
  const fs::path savedFiles = from / kFilesName;
  std::error_code ec;
  if (!fs::is_regular_file(dump, ec) || !fs::is_directory(savedFiles, ec)) {
    return fail(Error::other(folder + " is not a backup folder (it must hold " + kDumpName + " and " +
                             kFilesName + "/)"));
  }
  auto env = LoadEnv(o);
  if (!env) return fail(env.error());
  const fs::path files = FilesDir(o);

  // One transaction: a failing restore leaves the database as it was.
  if (auto st = RunTool("pg_restore",
                        {"--clean", "--if-exists", "--no-owner", "--single-transaction", "--no-password",
                         "--dbname=" + DbNameConninfo(env->GetDBName()), dump.string()},
                        PgEnvironment(*env));
      !st) {
    return fail(Error::other("database restore failed: " + st.error().text()));
  }
  // A dump holds no planner statistics, and until autovacuum gathers them the planner walks a
  // place subtree by scanning the whole table once per level: minutes for a deep tree.
  if (auto st = Analyze(*env); !st) {
    return fail(Error::other("the database was restored, but ANALYZE failed: " + st.error().text()));
  }
  // Photographs are copied back beside whatever is there; nothing present is deleted.
  auto restored = RestorePhotographs(savedFiles, files);
  if (!restored)
    return fail(
        Error::other("the database was restored, but the photographs were not: " + restored.error().text()));
  for (const auto& line : restored->skipped)
    std::fprintf(stderr, "nookery-admin: skipped %s\n", line.c_str());
  std::fprintf(stderr,
               "nookery-admin: database \"%s\" and %zu photograph file(s) restored, %zu file(s) skipped\n",
               env->GetDBName().c_str(), restored->copied, restored->skipped.size());
  return {};
}

}  // namespace nookery::admin

// nookery-admin check: where the database and the photograph directory disagree, and what is
// wrong with the rows themselves. --fix removes orphan files only; rows are never changed.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>

#include "admin/admin.hpp"
#include "db/pool.hpp"
#include "timezone/zone.hpp"

namespace nookery::admin {
namespace {

namespace fs = std::filesystem;

// One snapshot for every row query, so they agree with each other.
constexpr const char* kBegin = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";
// Column order matters: ReadImages takes the table name, id and path by position. Check runs this
// query twice, once inside the snapshot and once after listing the directory.
constexpr const char* kImages =
    "SELECT 'place_image', id, image FROM place_image UNION ALL "
    "SELECT 'thing_image', id, image FROM thing_image ORDER BY 1, 2";
constexpr const char* kUnplaced =
    "SELECT t.id FROM thing t WHERE NOT EXISTS (SELECT 1 FROM place_thing pt WHERE pt.thing_id = t.id) "
    "ORDER BY t.id";
// References that name no row. The schema's foreign keys rule these out, unless they were dropped
// or the rows were written by something else; the check does not rely on them.
constexpr const char* kDangling =
    "SELECT 1, pt.thing_id, 'place_thing of thing ' || pt.thing_id || ' names missing place ' || pt.place_id "
    "FROM place_thing pt WHERE NOT EXISTS (SELECT 1 FROM place p WHERE p.id = pt.place_id) "
    "UNION ALL SELECT 2, pt.thing_id, 'place_thing names missing thing ' || pt.thing_id "
    "FROM place_thing pt WHERE NOT EXISTS (SELECT 1 FROM thing t WHERE t.id = pt.thing_id) "
    "UNION ALL SELECT 3, tt.thing_id, 'thing_tag (thing ' || tt.thing_id || ', tag ' || tt.tag_id || "
    "') names missing thing ' || tt.thing_id "
    "FROM thing_tag tt WHERE NOT EXISTS (SELECT 1 FROM thing t WHERE t.id = tt.thing_id) "
    "UNION ALL SELECT 4, tt.thing_id, 'thing_tag (thing ' || tt.thing_id || ', tag ' || tt.tag_id || "
    "') names missing tag ' || tt.tag_id "
    "FROM thing_tag tt WHERE NOT EXISTS (SELECT 1 FROM tag g WHERE g.id = tt.tag_id) "
    "UNION ALL SELECT 5, pi.id, 'place_image ' || pi.id || ' names missing place ' || pi.place_id "
    "FROM place_image pi WHERE NOT EXISTS (SELECT 1 FROM place p WHERE p.id = pi.place_id) "
    "UNION ALL SELECT 6, ti.id, 'thing_image ' || ti.id || ' names missing thing ' || ti.thing_id "
    "FROM thing_image ti WHERE NOT EXISTS (SELECT 1 FROM thing t WHERE t.id = ti.thing_id) "
    "UNION ALL SELECT 7, n.thing_id, 'thing_notification names missing thing ' || n.thing_id "
    "FROM thing_notification n WHERE NOT EXISTS (SELECT 1 FROM thing t WHERE t.id = n.thing_id) "
    "ORDER BY 1, 2, 3";
constexpr const char* kPlaces = "SELECT id, parent_id FROM place ORDER BY id";
// Reminder dates that some client zone would show outside the years 0001 to 9999 (the bounds of
// tz::ShownInEveryZone; infinity too): the service leaves them out of the due list, and reading
// one answers 409. The session runs in UTC.
constexpr const char* kUnshownDates =
    "SELECT thing_id, notification_date::text FROM thing_notification WHERE NOT (notification_date >= "
    "'0001-01-02 00:00:00+00' AND notification_date < '9999-12-31 00:00:00+00') ORDER BY thing_id";

// Stored paths carry this prefix and directory entries do not, so Check strips it to look a row's
// file up on disk and adds it to look a disk name up among the rows.
constexpr std::string_view kPrefix = "/files/";
// In seconds; used when -min-age is not given.
constexpr std::int64_t kDefaultMinAge = 3600;

// The rule of the file store: one name directly in the files directory.
bool ValidStoredPath(std::string_view path) {
  // "/files/a.jpg" passes; "/files/" (empty name) and "/files/a/b.jpg" (a slash in the name) do
  // not. Check lists only the top level of the directory, so a name with a slash could never match
  // an entry there.
  if (!path.starts_with(kPrefix)) return false;
  const std::string_view name = path.substr(kPrefix.size());
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// One row of kImages. The table name only serves to word the findings; the path is kept as stored,
// prefix included and not yet validated.
struct ImageRow {
  std::string table;
  std::int64_t id = 0;
  std::string path;
};

// Copies the texts into strings, so the list outlives the query result. One unreadable id fails
// the whole read rather than dropping the row, which would make its file look like an orphan.
Result<std::vector<ImageRow>> ReadImages(db::Rows& rows) {
  std::vector<ImageRow> out;
  for (int i = 0; i < rows.size(); ++i) {
    auto id = rows.int64(i, 1);
    if (!id) return fail(id.error());
    out.push_back({std::string(rows.text(i, 0)), *id, std::string(rows.text(i, 2))});
  }
  return out;
}

// Follows parent links from every place; each cycle is reported once, starting at its lowest id.
std::vector<std::string> PlaceTreeFindings(
    const std::map<std::int64_t, std::optional<std::int64_t>>& parent) {
  std::vector<std::string> out;
  // Looking a place up with [] adds it as 0, meaning not visited yet.
  std::map<std::int64_t, int> state;  // 1: on the walk in progress, 2: settled
  for (const auto& [start, _] : parent) {
    if (state[start] != 0) continue;
    std::vector<std::int64_t> walk;
    std::optional<std::int64_t> node = start;
    // The walk ends at a root, at a parent that has no row, or at a place already visited. No
    // place is entered twice, so a cycle cannot keep it going.
    while (node && parent.contains(*node) && state[*node] == 0) {
      state[*node] = 1;
      walk.push_back(*node);
      node = parent.at(*node);
    }
    // State 1 can only come from this walk, because earlier walks were set to 2 when they ended:
    // the parent links have closed on themselves. Meeting a 2 means joining a path already
    // examined, whose cycle, if it had one, is already reported.
    if (node && parent.contains(*node) && state[*node] == 1) {
      // The walk may begin outside the cycle, so the part before the repeated place is cut off.
      // With parents 1 -> 7, 7 -> 3 and 3 -> 7, the walk is 1, 7, 3 and stops on 7; the cycle is
      // 7, 3, rotated to 3, 7 and printed as "3 -> 7 -> 3". A place that is its own parent gives
      // "4 -> 4".
      auto from = std::find(walk.begin(), walk.end(), *node);
      std::vector<std::int64_t> cycle(from, walk.end());
      std::rotate(cycle.begin(), std::min_element(cycle.begin(), cycle.end()), cycle.end());
      std::string line = "place cycle (child -> parent):";
      for (const auto id : cycle) line += " " + std::to_string(id) + " ->";
      line += " " + std::to_string(cycle.front());
      out.push_back(std::move(line));
    }
    // Must come after the cycle test, which tells this walk's places from settled ones by their
    // state.
    for (const auto id : walk) state[id] = 2;
  }
  // A walk stops silently at a missing parent, so these are found in a pass of their own. An empty
  // parent is a root and no problem.
  for (const auto& [id, p] : parent) {
    if (p && !parent.contains(*p)) {
      out.push_back("place " + std::to_string(id) + " names missing parent " + std::to_string(*p));
    }
  }
  return out;
}

Result<std::int64_t> MinAge(const Options& o) {
  if (!o.minAge) return kDefaultMinAge;
  std::int64_t v = 0;
  const std::string& t = *o.minAge;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text must be a number: "10m" stops from_chars before the end and is refused, as are
  // an empty text, a leading space, a plus sign and a value too large for 64 bits. 0 is accepted.
  if (ec != std::errc() || end != t.data() + t.size() || v < 0) {
    return fail(Error::other("-min-age wants a whole number of seconds, got \"" + t + "\""));
  }
  return v;
}

}  // namespace

// True means at least one finding, an error means the check could not be completed. Rows are read
// in one snapshot, then the directory, then the image rows again; only then are the two sides
// compared, and orphans removed with -fix.
Result<bool> Check(const Options& o) {
  // Parsed before connecting, so a malformed -min-age fails at once, even without -fix.
  auto minAge = MinAge(o);
  if (!minAge) return fail(minAge.error());
  auto env = LoadEnv(o);
  if (!env) return fail(env.error());
  auto pool = db::Pool::Init(*env);
  if (!pool) {
    return fail(Error::other("cannot connect to database \"" + env->GetDBName() + "\" at " +
                             env->GetDBHost() + ":" + env->GetDBPort() + ": " + pool.error().text()));
  }

  std::vector<std::string> findings;
  std::vector<ImageRow> images;
  {
    auto tx = (*pool)->Begin(kBegin);
    if (!tx) return fail(tx.error());
    auto imageRows = tx->Query(kImages, {});
    if (!imageRows) return fail(imageRows.error());
    auto read = ReadImages(*imageRows);
    if (!read) return fail(read.error());
    images = std::move(*read);

    auto unplaced = tx->Query(kUnplaced, {});
    if (!unplaced) return fail(unplaced.error());
    for (int i = 0; i < unplaced->size(); ++i) {
      findings.push_back("thing " + std::string(unplaced->text(i, 0)) + " has no placement");
    }
    auto dangling = tx->Query(kDangling, {});
    if (!dangling) return fail(dangling.error());
    // The query builds the message itself in its third column; the first two only set the order.
    for (int i = 0; i < dangling->size(); ++i) findings.emplace_back(dangling->text(i, 2));

    auto unshown = tx->Query(kUnshownDates, {});
    if (!unshown) return fail(unshown.error());
    for (int i = 0; i < unshown->size(); ++i) {
      findings.push_back("thing_notification of thing " + std::string(unshown->text(i, 0)) + " has date \"" +
                         std::string(unshown->text(i, 1)) + "\", outside " + std::string(tz::kShownRange));
    }

    auto places = tx->Query(kPlaces, {});
    if (!places) return fail(places.error());
    std::map<std::int64_t, std::optional<std::int64_t>> parent;
    for (int i = 0; i < places->size(); ++i) {
      auto id = places->int64(i, 0);
      if (!id) return fail(id.error());
      auto p = places->optInt64(i, 1);
      if (!p) return fail(p.error());
      // A root gets an entry too, with no value, so that contains() tells an existing root from a
      // missing place.
      parent[*id] = *p;
    }
    for (auto& f : PlaceTreeFindings(parent)) findings.push_back(std::move(f));
    // A failure up to here ends the check before any file is looked at or removed.
    if (auto st = tx->Commit(); !st) return fail(st.error());
  }

  // The directory is read after the rows: a file is written before its row and removed after
  // it, so a row read earlier must find its file here.
  const fs::path dir = FilesDir(o);
  struct Entry {
    fs::file_type type;
    std::time_t mtime;
  };
  std::map<std::string, Entry> onDisk;
  std::error_code ec;
  // Not recursive: a subdirectory is one entry and its contents are not examined.
  fs::directory_iterator it(dir, ec), end;
  if (ec) return fail(Error::other("cannot read " + dir.string() + ": " + ec.message()));
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(Error::other("cannot read " + dir.string() + ": " + ec.message()));
    struct stat st {};
    // lstat describes a symbolic link itself, not its target, so a link to a regular file does not
    // count as a regular file.
    if (::lstat(it->path().c_str(), &st) != 0) {
      if (errno == ENOENT) continue;  // removed while we looked
      return fail(Error::other("cannot stat " + it->path().string() + ": " + std::strerror(errno)));
    }
    const auto type = S_ISREG(st.st_mode)   ? fs::file_type::regular
                      : S_ISDIR(st.st_mode) ? fs::file_type::directory
                      : S_ISLNK(st.st_mode) ? fs::file_type::symlink
                                            : fs::file_type::unknown;
    onDisk[it->path().filename().string()] = Entry{type, st.st_mtime};
  }

  // Rows again, after the listing: an upload committed meanwhile owns its files.
  std::set<std::string> named;
  {
    // Asked outside the transaction above, whose snapshot would only repeat the old rows.
    auto again = (*pool)->Query(kImages, {});
    if (!again) return fail(again.error());
    auto read = ReadImages(*again);
    if (!read) return fail(read.error());
    for (const auto& r : *read) named.insert(r.path);
  }

  std::vector<std::string> fileFindings;
  // Only rows of the first read are checked for their file. A row that appears only in the second
  // may have had its file written after the listing.
  for (const auto& r : images) {
    const std::string where = r.table + " " + std::to_string(r.id);
    // This test must come first: the lookup below cuts off the prefix unchecked, and substr throws
    // on a path shorter than that.
    if (!ValidStoredPath(r.path)) {
      fileFindings.push_back(where + " has an invalid path \"" + Printable(r.path) + "\"");
      continue;
    }
    if (!named.contains(r.path)) continue;  // deleted meanwhile, with its file
    auto f = onDisk.find(r.path.substr(kPrefix.size()));
    if (f == onDisk.end()) {
      fileFindings.push_back(where + " names missing file " + Printable(r.path));
    } else if (f->second.type != fs::file_type::regular) {
      fileFindings.push_back(where + " names " + Printable(r.path) + ", which is not a regular file");
    }
  }

  const std::time_t now = std::time(nullptr);
  // The other direction: entries on disk that no row names.
  for (const auto& [name, entry] : onDisk) {
    const std::string path = std::string(kPrefix) + name;
    // Anything but a regular file is never removed, even with -fix. One that a row names is left
    // to the loop above.
    if (entry.type != fs::file_type::regular) {
      if (!named.contains(path)) {
        const char* what = entry.type == fs::file_type::directory ? "a directory"
                           : entry.type == fs::file_type::symlink ? "a symbolic link"
                                                                  : "a special file";
        fileFindings.push_back("unexpected entry " + Printable(path) + " (" + what + ", left alone)");
      }
      continue;
    }
    if (named.contains(path)) continue;
    std::string line = "orphan file " + Printable(path);
    if (o.fix) {
      // A young file may belong to an upload whose rows are about to be committed.
      if (now - entry.mtime < *minAge) {
        line += " (kept: younger than " + std::to_string(*minAge) + " s)";
      } else if (::unlink((dir / name).c_str()) == 0 || errno == ENOENT) {
        line += " (removed)";
      } else {
        line += std::string(" (cannot remove: ") + std::strerror(errno) + ")";
      }
    }
    // Added whatever became of the file, so a run that removes every orphan still reports them as
    // problems.
    fileFindings.push_back(std::move(line));
  }
  // File findings are gathered last but printed first.
  findings.insert(findings.begin(), fileFindings.begin(), fileFindings.end());

  for (const auto& f : findings) {
    // Findings alone go to standard output and the summary to standard error, so the output can be
    // piped. The flush below puts the findings ahead of the summary when both reach the same
    // terminal.
    std::fwrite(f.data(), 1, f.size(), stdout);
    std::fputc('\n', stdout);
  }
  std::fflush(stdout);
  if (findings.empty()) {
    std::fputs("nookery-admin: check found nothing\n", stderr);
  } else {
    std::fprintf(stderr, "nookery-admin: check found %zu problem%s\n", findings.size(),
                 findings.size() == 1 ? "" : "s");
  }
  return !findings.empty();
}

}  // namespace nookery::admin

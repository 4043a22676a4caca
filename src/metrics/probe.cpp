/*
 * Turns the texts of /proc into one set of figures. Small helpers read a file and split it into
 * lines and words, the parsers pick out numbers, and Sample() combines them with what the previous
 * call left behind. A source that cannot be read or parsed mostly leaves its figure at zero and
 * does not fail the reading. The remembered counters have no lock, so calls on one Probe must not
 * overlap; Sampler takes its first reading before it starts its thread.
 */
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unordered_set>

#include "metrics/metrics.hpp"

namespace nookery::metrics {
namespace {

// Reads to the end of the stream and asks for no size, as files in /proc commonly report a size of
// 0. A file that does not open gives an empty text, in which the parsers find nothing.
std::string ReadText(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whitespace-separated words of one line.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// The whole word must be a number in range: "12kB", an empty word or an overflow gives nothing.
template <class T>
std::optional<T> Number(std::string_view s) {
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// A last line without a newline is still passed on, and a closing newline adds no empty line. The
// callback cannot end the walk, so callers that want the first match check for it themselves.
template <class F>
void EachLine(std::string_view text, F f) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto nl = text.find('\n', i);
    if (nl == std::string_view::npos) nl = text.size();
    f(text.substr(i, nl - i));
    i = nl + 1;
  }
}

// Inodes of the sockets among this process's open files ("socket:[123]").
std::unordered_set<std::uint64_t> OwnSocketInodes() {
  std::unordered_set<std::uint64_t> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
    // A descriptor may be closed between the listing and this read; its own error code skips that
    // entry without ending the loop.
    std::error_code lec;
    auto target = std::filesystem::read_symlink(it->path(), lec).native();
    if (lec || !target.starts_with("socket:[") || !target.ends_with(']')) continue;
    // Cuts 8 characters in front and 1 behind: "socket:[123]" has 12, which leaves 3, "123".
    if (auto inode = Number<std::uint64_t>(std::string_view(target).substr(8, target.size() - 9))) {
      out.insert(*inode);
    }
  }
  return out;
}

}  // namespace

std::optional<HostTicks> ParseHostTicks(std::string_view procStat) {
  std::optional<HostTicks> out;
  EachLine(procStat, [&](std::string_view line) {
    // The blank after "cpu" keeps out the per-core lines such as "cpu0".
    if (out || !line.starts_with("cpu ")) return;
    auto w = Words(line);
    // user nice system idle iowait irq softirq steal; guest time is already inside user.
    if (w.size() < 9) return;
    HostTicks t;
    for (std::size_t k = 1; k <= 8; ++k) {
      auto v = Number<std::uint64_t>(w[k]);
      if (!v) return;
      t.total += *v;
      // Words 4 and 5, idle and iowait, count towards the total only: "cpu 100 0 50 800 50 0 0 0"
      // gives busy 150 of total 1000.
      if (k != 4 && k != 5) t.busy += *v;
    }
    out = t;
  });
  return out;
}

std::optional<ProcessTicks> ParseProcessTicks(std::string_view pidStat) {
  // The command name may hold blanks and parentheses: the fields start after the last ")".
  auto close = pidStat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  auto w = Words(pidStat.substr(close + 1));
  // w[0] is field 3 (state): utime is field 14, stime 15, starttime 22.
  if (w.size() < 20) return std::nullopt;
  auto utime = Number<std::uint64_t>(w[11]);
  auto stime = Number<std::uint64_t>(w[12]);
  auto start = Number<std::uint64_t>(w[19]);
  if (!utime || !stime || !start) return std::nullopt;
  return ProcessTicks{*utime + *stime, *start};
}

std::optional<std::int64_t> ParseKiBLine(std::string_view text, std::string_view key) {
  std::optional<std::int64_t> out;
  EachLine(text, [&](std::string_view line) {
    // The colon must follow the key directly, so a longer name with the same beginning does not
    // match. The size is compared first, to keep the index inside the line.
    if (out || !line.starts_with(key) || line.size() == key.size() || line[key.size()] != ':') return;
    auto w = Words(line.substr(key.size() + 1));
    if (w.empty()) return;
    if (auto v = Number<std::int64_t>(w[0])) out = *v * 1024;
  });
  return out;
}

std::optional<double> ParseFirstNumber(std::string_view text) {
  auto w = Words(text.substr(0, text.find('\n')));
  if (w.empty()) return std::nullopt;
  return Number<double>(w[0]);
}

std::vector<std::uint64_t> ParseTcpInodes(std::string_view procNetTcp) {
  std::vector<std::uint64_t> out;
  bool header = true;
  EachLine(procNetTcp, [&](std::string_view line) {
    if (header) {
      header = false;
      return;
    }
    auto w = Words(line);
    if (w.size() < 10) return;
    // Word 9 is the inode. Zeros are kept, since the host's count takes in entries that no longer
    // belong to a socket.
    if (auto v = Number<std::uint64_t>(w[9])) out.push_back(*v);
  });
  return out;
}

Figures Probe::Sample() {
  Figures f;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  // Taken once and stored at the end as the start of the next interval.
  auto now = std::chrono::steady_clock::now();

  if (auto p = ParseProcessTicks(ReadText("/proc/self/stat"))) {
    double seconds = 0;
    std::uint64_t used = p->cpu;
    if (cpu_) {
      seconds = std::chrono::duration<double>(now - at_).count();
      used = p->cpu >= *cpu_ ? p->cpu - *cpu_ : 0;
    } else if (auto up = ParseFirstNumber(ReadText("/proc/uptime"))) {
      // First reading: with an uptime of 500 s and a start at 20000 ticks of 1/100 s, the process
      // has lived 300 s.
      seconds = *up - static_cast<double>(p->start) / tick;
    }
    // 60 ticks of 1/100 s within 3 s make 20 %. Several busy threads can take it above 100.
    if (seconds > 0) f.Pid.CPU = static_cast<double>(used) / tick / seconds * 100;
    cpu_ = p->cpu;
  }
  f.Pid.RAM = ParseKiBLine(ReadText("/proc/self/status"), "VmRSS").value_or(0);

  if (auto h = ParseHostTicks(ReadText("/proc/stat"))) {
    HostTicks d = *h;
    // If a counter went backwards, the subtraction would wrap round, so the totals since boot are
    // used as in the first reading.
    if (host_ && h->total >= host_->total && h->busy >= host_->busy) {
      d = {h->busy - host_->busy, h->total - host_->total};
    }
    if (d.total > 0) f.OS.CPU = static_cast<double>(d.busy) / static_cast<double>(d.total) * 100;
    host_ = *h;
  }
  std::string meminfo = ReadText("/proc/meminfo");
  f.OS.TotalRAM = ParseKiBLine(meminfo, "MemTotal").value_or(0);
  // Without a MemAvailable line the used memory comes out as 0, not as the full total.
  f.OS.RAM = f.OS.TotalRAM - ParseKiBLine(meminfo, "MemAvailable").value_or(f.OS.TotalRAM);
  f.OS.LoadAvg = ParseFirstNumber(ReadText("/proc/loadavg")).value_or(0);

  auto own = OwnSocketInodes();
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    for (auto inode : ParseTcpInodes(ReadText(table))) {
      ++f.OS.Conns;
      // Inode 0 stands for no socket and so cannot be matched to an open file of this process.
      if (inode != 0 && own.contains(inode)) ++f.Pid.Conns;
    }
  }
  at_ = now;
  return f;
}

}  // namespace nookery::metrics

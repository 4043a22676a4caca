// The /proc readers on sample texts, one live reading of this test process, the sampler's
// refresh and stop, and the Basic guard.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>
#include <iterator>

#include "metrics/metrics.hpp"

namespace nookery::metrics {
namespace {

std::string Read(const char* path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Readers, HostTicksCountIdleAndIowaitAsIdle) {
  auto t = ParseHostTicks(
      "intr 1 2 3\n"
      "cpu  100 5 50 1000 20 3 2 1 7 0\n"
      "cpu0 1 1 1 1 1 1 1 1 0 0\n");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->busy, 100u + 5 + 50 + 3 + 2 + 1);
  EXPECT_EQ(t->total, 100u + 5 + 50 + 1000 + 20 + 3 + 2 + 1);
  EXPECT_FALSE(ParseHostTicks("cpu0 1 1 1 1 1 1 1 1\n"));
  EXPECT_FALSE(ParseHostTicks("cpu  1 2 3\n"));
  EXPECT_FALSE(ParseHostTicks("cpu  1 2 x 4 5 6 7 8\n"));
  EXPECT_TRUE(ParseHostTicks(Read("/proc/stat")));
}

TEST(Readers, ProcessTicksSkipACommandNameWithBlanksAndParentheses) {
  //                      3 4 5 6 7 8 9     10 11 12 13 14 15 16 17 18 19 20 21 22
  auto t = ParseProcessTicks("4242 (a (b) c) S 1 2 3 4 -1 4194560 7 0 0 0 11 22 0 0 20 0 9 0 5000 1 2\n");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->cpu, 33u);
  EXPECT_EQ(t->start, 5000u);
  EXPECT_FALSE(ParseProcessTicks("4242 (x) S 1 2 3"));
  EXPECT_FALSE(ParseProcessTicks("no parenthesis at all"));
  EXPECT_TRUE(ParseProcessTicks(Read("/proc/self/stat")));
}

TEST(Readers, KiBLinesMatchTheWholeKey) {
  std::string_view meminfo =
      "MemTotal:       24680000 kB\n"
      "Active(anon):       111 kB\n"
      "Active:             222 kB\n"
      "MemAvailable:   12340000 kB\n";
  EXPECT_EQ(ParseKiBLine(meminfo, "MemTotal"), 24680000LL * 1024);
  EXPECT_EQ(ParseKiBLine(meminfo, "Active"), 222LL * 1024);
  EXPECT_EQ(ParseKiBLine(meminfo, "MemAvailable"), 12340000LL * 1024);
  EXPECT_EQ(ParseKiBLine(meminfo, "Mem"), std::nullopt);
  EXPECT_EQ(ParseKiBLine("VmRSS:\t  106904 kB\n", "VmRSS"), 106904LL * 1024);
}

TEST(Readers, FirstNumberAndTcpInodes) {
  EXPECT_EQ(ParseFirstNumber("0.52 0.58 0.59 1/467 12345\n"), 0.52);
  EXPECT_EQ(ParseFirstNumber("\n"), std::nullopt);
  std::string_view tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 31337 1 "
      "0000000000000000 100 0 0 10 0\n"
      "   1: 0100007F:1F90 0100007F:C350 06 00000000:00000000 03:00000F4E 00000000     0        0 0 3 "
      "0000000000000000\n"
      "   2: 0100007F:C350 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 4242 1 "
      "0000000000000000 20 4 30 10 -1\n";
  EXPECT_EQ(ParseTcpInodes(tcp), (std::vector<std::uint64_t>{31337, 0, 4242}));
  EXPECT_TRUE(ParseTcpInodes(tcp.substr(0, tcp.find('\n') + 1)).empty());
}

// A socket this process owns, closed on scope exit.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

TEST(Probe, ReadsThisProcessAndItsHost) {
  Probe probe;
  Figures before = probe.Sample();

  Fd listener{socket(AF_INET, SOCK_STREAM, 0)};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener.fd, 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(listener.fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  Fd client{socket(AF_INET, SOCK_STREAM, 0)};
  ASSERT_EQ(connect(client.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  Fd server{accept(listener.fd, nullptr, nullptr)};
  ASSERT_GE(server.fd, 0);
  // Not a TCP socket: must not count.
  Fd udp{socket(AF_INET, SOCK_DGRAM, 0)};

  // Resident memory moves while the probe reads: on a busy host /proc/net/tcp alone is megabytes,
  // and the sanitizers keep what was freed. So the probe's reading is held between one taken just
  // before and one just after it, give or take a tenth; a reading in other units or of another
  // process (or of the host) falls far outside.
  auto rss = [] { return *ParseKiBLine(Read("/proc/self/status"), "VmRSS"); };
  std::int64_t rssBefore = rss();
  Figures f = probe.Sample();
  std::int64_t rssAfter = rss();
  EXPECT_EQ(f.Pid.Conns, before.Pid.Conns + 3);
  EXPECT_GE(f.OS.Conns, f.Pid.Conns);

  EXPECT_GE(static_cast<double>(f.Pid.RAM), 0.9 * static_cast<double>(std::min(rssBefore, rssAfter)))
      << "before " << rssBefore << ", after " << rssAfter;
  EXPECT_LE(static_cast<double>(f.Pid.RAM), 1.1 * static_cast<double>(std::max(rssBefore, rssAfter)))
      << "before " << rssBefore << ", after " << rssAfter;
  std::string meminfo = Read("/proc/meminfo");
  EXPECT_EQ(f.OS.TotalRAM, *ParseKiBLine(meminfo, "MemTotal"));
  EXPECT_GT(f.OS.RAM, 0);
  EXPECT_LT(f.OS.RAM, f.OS.TotalRAM);
}

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double LoadAvg() {
  return std::strtod(Read("/proc/loadavg").c_str(), nullptr);
}

// Between two samples: the process's CPU in percent of the time between them, the host's
// busy share (of which this process is a part), and the one-minute load average.
TEST(Probe, CpuIsTheShareOfTheTimeBetweenTwoSamples) {
  Probe probe;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point outerStart = Clock::now();
  probe.Sample();
  const Clock::time_point innerStart = Clock::now();
  const double cpuStart = ProcessCpuSeconds();
  volatile std::uint64_t spin = 0;
  while (ProcessCpuSeconds() - cpuStart < 0.3) spin = spin + 1;
  const double cpu = ProcessCpuSeconds() - cpuStart;
  const double loadBefore = LoadAvg();
  const Clock::time_point innerEnd = Clock::now();
  Figures f = probe.Sample();
  const Clock::time_point outerEnd = Clock::now();
  const double loadAfter = LoadAvg();

  // The kernel counts CPU in clock ticks: a few either way, and the sanitizers' own threads.
  const double slack = 5.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  const double outer = std::chrono::duration<double>(outerEnd - outerStart).count();
  const double inner = std::chrono::duration<double>(innerEnd - innerStart).count();
  EXPECT_GE(f.Pid.CPU, (cpu - slack) / outer * 100) << "cpu " << cpu << " s in " << inner << "-" << outer << " s";
  EXPECT_LE(f.Pid.CPU, (cpu + slack) / inner * 100) << "cpu " << cpu << " s in " << inner << "-" << outer << " s";
  const double cores = static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN));
  EXPECT_GE(f.OS.CPU, (cpu - slack) / outer / cores * 100);
  EXPECT_LE(f.OS.CPU, 100);
  EXPECT_GE(f.OS.LoadAvg, std::min(loadBefore, loadAfter));
  EXPECT_LE(f.OS.LoadAvg, std::max(loadBefore, loadAfter));
}

TEST(Sampler, PublishesAtOnceRefreshesAndStopsWhenDestroyed) {
  auto sampler = std::make_unique<Sampler>(std::chrono::milliseconds(20));
  auto first = sampler->Latest();
  ASSERT_TRUE(first);
  EXPECT_GT(first->Pid.RAM, 0);
  std::shared_ptr<const Figures> next;
  for (int i = 0; i < 1000 && (next = sampler->Latest()) == first; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(next, first) << "no second reading";
  // A reading stays valid while a request holds it, whatever the sampler does meanwhile.
  EXPECT_GT(first->OS.TotalRAM, 0);
  auto done = std::async(std::launch::async, [s = std::move(sampler)]() mutable { s.reset(); });
  // Hang guard only: a sampler that ignores the stop never ends.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST(BasicGuard, OnlyTheConfiguredUser) {
  // "watch:pa:ss" and variants, base64.
  struct Case {
    std::string_view header, user, password;
    bool ok;
  };
  for (const auto& c : std::vector<Case>{
           {"Basic d2F0Y2g6cGE6c3M=", "watch", "pa:ss", true},
           {"basic d2F0Y2g6cGE6c3M=", "watch", "pa:ss", true},
           {"bASIC d2F0Y2g6cGE6c3M=", "watch", "pa:ss", true},
           {"Basic d2F0Y2g6cGE6c3M=", "watch", "pa:s", false},
           {"Basic d2F0Y2g6cGE6c3M=", "watch", "pa:sss", false},
           {"Basic d2F0Y2g6cGE6c3M=", "Watch", "pa:ss", false},
           {"Basic d2F0Y2g6cGE6c3M", "watch", "pa:ss", false},    // padding missing
           {"Basic  d2F0Y2g6cGE6c3M=", "watch", "pa:ss", false},  // two blanks
           {"Basic d2F0Y2hwYXNz", "watch", "pass", false},        // "watchpass": no colon
           {"Basic Og==", "", "", false},                         // ":" with nothing configured
           {"Basic d2F0Y2g6", "watch", "", false},                // "watch:" with no password set
           {"Basic", "watch", "pa:ss", false},
           {"Basic ", "watch", "pa:ss", false},
           {"", "watch", "pa:ss", false},
           {"Bearer d2F0Y2g6cGE6c3M=", "watch", "pa:ss", false},
       }) {
    EXPECT_EQ(BasicAuthorized(c.header, c.user, c.password), c.ok) << c.header << " " << c.user;
  }
}

TEST(Page, IsTitledAndCarriesTheChartLibraryInline) {
  const std::string& page = Page();
  EXPECT_NE(page.find("<title>Nookery metrics</title>"), std::string::npos);
  EXPECT_NE(page.find("var uPlot="), std::string::npos);
  EXPECT_NE(page.find(".uplot"), std::string::npos);
  EXPECT_EQ(page.find("<script src="), std::string::npos);
  // Every script element that opens is closed: nothing inlined ended one early.
  std::size_t opens = 0, closes = 0;
  for (auto at = page.find("<script"); at != std::string::npos; at = page.find("<script", at + 1)) ++opens;
  for (auto at = page.find("</script>"); at != std::string::npos; at = page.find("</script>", at + 1))
    ++closes;
  EXPECT_EQ(opens, 2u);
  EXPECT_EQ(closes, 2u);
}

}  // namespace
}  // namespace nookery::metrics

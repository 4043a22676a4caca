#pragma once
// The /metrics page: figures of this process and its host, read from /proc by a sampler
// thread every 3 s, answered as JSON or as an HTML page with running charts, behind HTTP
// Basic authentication with the one configured user.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "dto/record.hpp"
#include "http/context.hpp"

namespace nookery {
class GuessThrottle;
namespace http {
class TrustedProxies;
}
}  // namespace nookery

namespace nookery::metrics {

struct ProcessFigures {
  double CPU = 0;          // percent of one core over the last interval (top's way)
  std::int64_t RAM = 0;    // resident set, bytes
  std::int64_t Conns = 0;  // TCP sockets the process holds open, listeners included
  static constexpr std::string_view Name = "ProcessFigures";
  template <class V>
  static void Fields(V& v) {
    v("CPU", "cpu", &ProcessFigures::CPU);
    v("RAM", "ram", &ProcessFigures::RAM);
    v("Conns", "conns", &ProcessFigures::Conns);
  }
};

struct HostFigures {
  double CPU = 0;             // percent of all cores over the last interval
  std::int64_t RAM = 0;       // used: total less available, bytes
  std::int64_t TotalRAM = 0;  // bytes
  double LoadAvg = 0;         // one minute
  std::int64_t Conns = 0;     // TCP sockets of the host (this network namespace)
  static constexpr std::string_view Name = "HostFigures";
  template <class V>
  static void Fields(V& v) {
    v("CPU", "cpu", &HostFigures::CPU);
    v("RAM", "ram", &HostFigures::RAM);
    v("TotalRAM", "total_ram", &HostFigures::TotalRAM);
    v("LoadAvg", "load_avg", &HostFigures::LoadAvg);
    v("Conns", "conns", &HostFigures::Conns);
  }
};

struct Figures {
  ProcessFigures Pid;
  HostFigures OS;
  static constexpr std::string_view Name = "Figures";
  template <class V>
  static void Fields(V& v) {
    v("Pid", "pid", &Figures::Pid);
    v("OS", "os", &Figures::OS);
  }
};

// Readers of the /proc texts, apart from the files so that they can be tested on samples.
struct HostTicks {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
};
std::optional<HostTicks> ParseHostTicks(std::string_view procStat);  // the "cpu " line of /proc/stat
struct ProcessTicks {
  std::uint64_t cpu = 0;    // utime + stime
  std::uint64_t start = 0;  // start time after boot
};
std::optional<ProcessTicks> ParseProcessTicks(std::string_view pidStat);  // /proc/<pid>/stat
// A "Key:   123 kB" line of /proc/meminfo or /proc/<pid>/status, in bytes.
std::optional<std::int64_t> ParseKiBLine(std::string_view text, std::string_view key);
std::optional<double> ParseFirstNumber(std::string_view text);  // /proc/loadavg, /proc/uptime
// The socket inodes of /proc/net/tcp or tcp6, one per entry.
std::vector<std::uint64_t> ParseTcpInodes(std::string_view procNetTcp);

// Reads one set of figures; CPU loads are over the time since the previous reading (since
// process start and boot for the first one).
class Probe {
 public:
  Figures Sample();

 private:
  std::optional<HostTicks> host_;
  std::optional<std::uint64_t> cpu_;
  std::chrono::steady_clock::time_point at_;
};

// Takes the first reading when built, then one every `interval` on its own thread until
// destroyed. Each reading replaces the published one as a whole.
class Sampler {
 public:
  explicit Sampler(std::chrono::milliseconds interval = std::chrono::seconds(3));
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;

  std::shared_ptr<const Figures> Latest() const { return latest_.load(); }

 private:
  void Run(std::stop_token stop);

  std::chrono::milliseconds interval_;
  Probe probe_;
  std::atomic<std::shared_ptr<const Figures>> latest_;
  std::mutex mu_;
  std::condition_variable_any wake_;
  std::jthread thread_;  // last: stopped and joined before the rest goes
};

// The Authorization header against the one user; none is accepted while either is empty.
bool BasicAuthorized(std::string_view authorization, std::string_view user, std::string_view password);

// The HTML page: polls its own address for the JSON figures and charts them.
const std::string& Page();

// Who may read the figures: BASIC_AUTH_USER and BASIC_AUTH_PASSWORD, and the throttle of
// failed guesses by client (TRUSTED_PROXIES says who the client is).
struct MetricsAccess {
  std::string user;
  std::string password;
  GuessThrottle& throttle;
  const http::TrustedProxies& proxies;
};

// The "/metrics" entry; starts the sampler.
http::Handler MetricsHandler(MetricsAccess access);

}  // namespace nookery::metrics

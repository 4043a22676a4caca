#pragma once
// Slows password guessing. Failures are counted per client address and name, and per client
// address alone, each in a window that opens with its first failure: once either count reaches
// its limit, every attempt it covers (the right password included) is turned away for a while,
// and each further failure in the same window turns them away again.
//
// Memory is bounded: at most `capacity` counters of each kind; a new one pushes out the one
// touched longest ago, so names or addresses made up by the thousand cannot grow it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace nookery {

struct ThrottleLimits {
  int perName = 20;      // failures for one name from one address
  int perAddress = 100;  // failures for any names from one address
  std::chrono::seconds window{600};
  std::chrono::seconds block{60};
  std::size_t capacity = 10000;
};

class GuessThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit GuessThrottle(ThrottleLimits limits = {}, Clock clock = {});

  // Whole seconds (at least 1) the client must wait before trying this name; nullopt: go ahead.
  std::optional<std::int64_t> RetryAfter(std::string_view address, std::string_view name);
  void Failed(std::string_view address, std::string_view name);
  // The name's count from this address starts again; the address's own count stays.
  void Succeeded(std::string_view address, std::string_view name);

  // Counters held now, of both kinds together.
  std::size_t Size();

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Counter {
    std::string key;
    TimePoint windowStart;
    TimePoint touched;
    TimePoint blockedUntil;
    int failures = 0;
  };
  // Counters in the order they were last touched, oldest first, with an index by key.
  struct Table {
    std::list<Counter> order;
    std::unordered_map<std::string_view, std::list<Counter>::iterator> index;
  };

  static std::string NameKey(std::string_view address, std::string_view name);
  void Count(Table& t, std::string key, int limit, TimePoint now);
  std::optional<std::int64_t> Wait(Table& t, const std::string& key, TimePoint now);
  void Expire(Table& t, TimePoint now);
  TimePoint Now() const;

  const ThrottleLimits limits_;
  Clock clock_;
  std::mutex mu_;
  Table byName_;
  Table byAddress_;
};

}  // namespace nookery

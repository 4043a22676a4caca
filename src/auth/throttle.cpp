/*
 * Counts failed sign-ins in two tables, one by address and one by address and name together, and
 * blocks a key for a while once it reaches its limit. RetryAfter only reports the wait; the counts
 * move when the caller reports the outcome through Failed or Succeeded. Each table pairs a list,
 * ordered from least to most recently touched, with an index of iterators into it, and both must
 * change together under mu_.
 */
#include "auth/throttle.hpp"

#include <algorithm>
#include <functional>
#include <iterator>

namespace nookery {

GuessThrottle::GuessThrottle(ThrottleLimits limits, Clock clock)
    : limits_(limits), clock_(std::move(clock)) {}

GuessThrottle::TimePoint GuessThrottle::Now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

// A name may be megabytes long; its hash stands for it. Two names that collide share a counter
// for the one address only, which can but slow that address down.
std::string GuessThrottle::NameKey(std::string_view address, std::string_view name) {
  const std::size_t h = std::hash<std::string_view>{}(name);
  std::string key(address);
  key += '\0';
  key.append(reinterpret_cast<const char*>(&h), sizeof h);
  return key;
}

// Count moves a touched counter to the back, so the loop can stop at the first one that is young
// enough.
void GuessThrottle::Expire(Table& t, TimePoint now) {
  // The oldest counter untouched for a window and a block has neither count nor block left.
  while (!t.order.empty() && now - t.order.front().touched >= limits_.window + limits_.block) {
    // The index entry goes first, since its key is read from the list node that pop_front
    // destroys.
    t.index.erase(t.order.front().key);
    t.order.pop_front();
  }
}

std::optional<std::int64_t> GuessThrottle::Wait(Table& t, const std::string& key, TimePoint now) {
  auto it = t.index.find(key);
  if (it == t.index.end() || it->second->blockedUntil <= now) return std::nullopt;
  const auto left = it->second->blockedUntil - now;
  // Rounded up, so 1.2 seconds left is reported as 2 and a caller who waits that long is not
  // early.
  const auto whole = std::chrono::ceil<std::chrono::seconds>(left).count();
  return whole < 1 ? 1 : whole;
}

void GuessThrottle::Count(Table& t, std::string key, int limit, TimePoint now) {
  auto it = t.index.find(key);
  if (it == t.index.end()) {
    // A full table gives up its least recently touched counter for the new key, which bounds its
    // memory.
    if (t.order.size() >= limits_.capacity) {
      t.index.erase(t.order.front().key);
      t.order.pop_front();
    }
    t.order.push_back(Counter{std::move(key), now, now, TimePoint{}, 0});
    auto last = std::prev(t.order.end());
    // The key was moved into the node, so it is read from there. List iterators survive the splice
    // below, which keeps the index valid.
    it = t.index.emplace(last->key, last).first;
  } else {
    t.order.splice(t.order.end(), t.order, it->second);
  }
  Counter& c = *it->second;
  c.touched = now;
  // The window is fixed, not sliding: if it were 60 seconds, failures at 0 and 59 would count
  // together, and one at 60 would start again at 1.
  if (now - c.windowStart >= limits_.window) {
    c.windowStart = now;
    c.failures = 0;
  }
  // With a limit of 5 the fifth failure starts the block, and further ones in that window extend
  // it.
  if (++c.failures >= limit) c.blockedUntil = now + limits_.block;
}

std::optional<std::int64_t> GuessThrottle::RetryAfter(std::string_view address, std::string_view name) {
  std::lock_guard lock(mu_);
  const auto now = Now();
  Expire(byName_, now);
  Expire(byAddress_, now);
  auto a = Wait(byAddress_, std::string(address), now);
  auto n = Wait(byName_, NameKey(address, name), now);
  if (a && n) return std::max(*a, *n);
  return a ? a : n;
}

void GuessThrottle::Failed(std::string_view address, std::string_view name) {
  std::lock_guard lock(mu_);
  const auto now = Now();
  Count(byName_, NameKey(address, name), limits_.perName, now);
  Count(byAddress_, std::string(address), limits_.perAddress, now);
}

// Only the counter for this name is cleared. The address keeps its count, so one good login does
// not wipe out failures on other names.
void GuessThrottle::Succeeded(std::string_view address, std::string_view name) {
  std::lock_guard lock(mu_);
  auto it = byName_.index.find(NameKey(address, name));
  if (it == byName_.index.end()) return;
  auto node = it->second;
  byName_.index.erase(it);
  byName_.order.erase(node);
}

std::size_t GuessThrottle::Size() {
  std::lock_guard lock(mu_);
  return byName_.order.size() + byAddress_.order.size();
}

}  // namespace nookery

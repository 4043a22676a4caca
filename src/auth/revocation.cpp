/*
 * Decides whether a token with a good signature still counts, by comparing its issue time with the
 * last change of the account it names. Check and CheckFresh both go through Judge, which gets the
 * change time from Lookup and the issue time from IssuedAt. Lookup keeps answers in a cache under
 * mu_ but queries without the lock, and generation_ tells it whether a Forget came in between.
 * AwaitIssuable serves the other side, delaying a login until its token would pass.
 */
#include "auth/revocation.hpp"

#include <cmath>
#include <limits>
#include <thread>

#include "core/wire_texts.hpp"

namespace nookery {
namespace {

constexpr std::string_view kRevoked = wire::kTokenRevoked;

// Clocks of the database and the service hosts disagreeing by more than this is not waited out.
constexpr std::int64_t kMostWait = 2;

// Wall-clock time, because it is compared with account times; the age of cached answers is
// measured on the steady clock instead.
std::int64_t WallSecond() {
  using namespace std::chrono;
  return floor<seconds>(system_clock::now()).time_since_epoch().count();
}

}  // namespace

// With a lifetime of 3600, an "exp" of 1700003600 gives 1700000000. JSON may hold the number as
// signed, unsigned or floating point, and each form is range-checked before it becomes an int64.
std::optional<std::int64_t> IssuedAt(const boost::json::object& claims, std::int64_t lifetimeSeconds) {
  const boost::json::value* exp = claims.if_contains("exp");
  if (exp == nullptr) return std::nullopt;
  std::int64_t seconds = 0;
  if (exp->is_int64()) {
    seconds = exp->get_int64();
  } else if (exp->is_uint64()) {
    if (exp->get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    seconds = static_cast<std::int64_t>(exp->get_uint64());
  } else if (exp->is_double()) {
    const double d = std::floor(exp->get_double());
    // Written as a negated range so that NaN, which fails every comparison, is rejected too; the
    // bounds keep the cast defined.
    if (!(d >= -0x1p62 && d < 0x1p62)) return std::nullopt;
    seconds = static_cast<std::int64_t>(d);
  } else {
    return std::nullopt;
  }
  // An "exp" of 0 is never checked, so such a token has no known issue time.
  if (seconds == 0) return std::nullopt;
  std::int64_t issued = 0;
  if (__builtin_sub_overflow(seconds, lifetimeSeconds, &issued)) return std::nullopt;
  return issued;
}

Revocation::Revocation(std::int64_t lifetimeSeconds, LastChangeLookup lookup, std::chrono::milliseconds ttl,
                       Clock clock, std::size_t capacity)
    : lifetime_(lifetimeSeconds),
      lookup_(std::move(lookup)),
      ttl_(ttl),
      clock_(std::move(clock)),
      capacity_(capacity) {}

std::chrono::steady_clock::time_point Revocation::Now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

Status Revocation::Check(const boost::json::object& claims) {
  return Judge(claims, false);
}

Status Revocation::CheckFresh(const boost::json::object& claims) {
  return Judge(claims, true);
}

// A failed lookup is returned as an error, so no token passes for want of an answer. With a last
// change at second 100, a token issued at 100 is refused and one issued at 101 passes; one without
// a known issue time is refused.
Status Revocation::Judge(const boost::json::object& claims, bool fresh) {
  const boost::json::value* name = claims.if_contains("name");
  if (name == nullptr || !name->is_string()) return {};
  auto last = Lookup(std::string(name->get_string()), fresh);
  if (!last) return fail(last.error());
  if (!*last) return httpError(403, std::string(kRevoked));
  const auto issued = IssuedAt(claims, lifetime_);
  // A token issued in the very second of the change may be from before it.
  if (!issued || *issued <= **last) return httpError(403, std::string(kRevoked));
  return {};
}

Result<std::optional<std::int64_t>> Revocation::Lookup(const std::string& name, bool fresh) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mu_);
    // A fresh call skips only the reading of the cache; its answer is still stored for later
    // calls.
    if (!fresh) {
      auto it = cache_.find(name);
      if (it != cache_.end() && Now() - it->second.fetched < ttl_) return it->second.lastChange;
    }
    generation = generation_;
  }
  // Taken before the query, so the query's own time counts towards the age: after one of 300 ms,
  // an answer kept for 1 s has 700 ms left.
  const auto fetched = Now();
  auto last = lookup_(name);
  if (!last) return last;
  std::lock_guard lock(mu_);
  // A name taken or given up while the lookup ran may have been read before the change.
  if (generation != generation_) return last;
  // Only a new name can make the cache grow. Stale entries go first; if that frees nothing,
  // everything is dropped, which costs repeated lookups but no wrong answer.
  if (cache_.size() >= capacity_ && !cache_.contains(name)) {
    const auto now = Now();
    std::erase_if(cache_, [&](const auto& kv) { return now - kv.second.fetched >= ttl_; });
    if (cache_.size() >= capacity_) cache_.clear();
  }
  cache_[name] = Entry{*last, fetched};
  return last;
}

Status Revocation::AwaitIssuable(std::string_view name) {
  auto last = Lookup(std::string(name), true);
  if (!last) return fail(last.error());
  if (!*last) return {};
  // With a last change at 100 and the clock at 100, the caller's thread sleeps until 101; with a
  // change at 101 it sleeps until 102. A change at 102 is already too far ahead to wait for.
  const std::int64_t now = WallSecond();
  if (now > **last || **last - now >= kMostWait) return {};
  using namespace std::chrono;
  std::this_thread::sleep_until(system_clock::time_point(seconds(**last + 1)));
  return {};
}

// Call this after the change is stored; a lookup begun between an earlier call and the change
// could cache the old answer. The counter is shared by all names, so running lookups of other
// names go unkept too.
void Revocation::Forget(std::string_view name) {
  std::lock_guard lock(mu_);
  ++generation_;
  cache_.erase(std::string(name));
}

}  // namespace nookery

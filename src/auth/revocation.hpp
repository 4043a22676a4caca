#pragma once
// A token ends with the account it named. A token carries a name and an expiry only, so after
// its signature the guard asks the account that now holds the name: a token issued before that
// account took the name (a rename, or a new account taking a name given up), or before the
// account's tokens were last revoked, is refused, and so is one whose name no account has.
//
// Tokens count in whole seconds (issued = exp - JWT_LIFETIME), account times in microseconds.
// A token issued in the very second of a rename may be the old holder's, so it is refused; a
// login in that second waits for the next one (AwaitIssuable), so that its token counts.
#include <boost/json/object.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/error.hpp"

namespace nookery {

// The whole second (since 1970) of the account's last name change or token revocation,
// whichever is later: its tokens count when issued after it. nullopt when no account has the name.
using LastChangeLookup = std::function<Result<std::optional<std::int64_t>>(std::string_view name)>;

// The second the token was issued, from its "exp"; nullopt when "exp" is absent, 0 or no number.
std::optional<std::int64_t> IssuedAt(const boost::json::object& claims, std::int64_t lifetimeSeconds);

class Revocation {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Answers are remembered for ttl, so a removal or a sign-out by another process (or instance)
  // takes effect within it; renames and new accounts made by this process at once.
  Revocation(std::int64_t lifetimeSeconds, LastChangeLookup lookup,
             std::chrono::milliseconds ttl = std::chrono::seconds(1), Clock clock = {},
             std::size_t capacity = 4096);

  // After the signature check: 403 "Token is revoked", or the lookup's failure. A token whose
  // "name" is no text names no account; it passes here and its handler decides.
  Status Check(const boost::json::object& claims);
  // The same without what is remembered: for a change of the account itself.
  Status CheckFresh(const boost::json::object& claims);
  // Before issuing a token for the account: waits, when its name was taken (or its tokens
  // revoked) in the current second, until the next one begins.
  Status AwaitIssuable(std::string_view name);
  // Drops what is remembered of a name that was just taken or given up here.
  void Forget(std::string_view name);

 private:
  struct Entry {
    std::optional<std::int64_t> lastChange;
    std::chrono::steady_clock::time_point fetched;
  };
  Status Judge(const boost::json::object& claims, bool fresh);
  Result<std::optional<std::int64_t>> Lookup(const std::string& name, bool fresh);
  std::chrono::steady_clock::time_point Now() const;

  const std::int64_t lifetime_;
  LastChangeLookup lookup_;
  const std::chrono::milliseconds ttl_;
  Clock clock_;
  const std::size_t capacity_;

  std::mutex mu_;
  std::unordered_map<std::string, Entry> cache_;
  std::uint64_t generation_ = 0;  // moves on every Forget, so a lookup begun before it is not kept
};

}  // namespace nookery

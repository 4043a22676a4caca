/*
 * Works out the address a request is counted under. The request head is reduced to its
 * X-Forwarded-For values, which are split into items and walked from the last back to the first,
 * starting at the socket's peer, until an address outside the trusted list turns up. That list,
 * the peer and the items all go through one address reader, so that plain equality can compare
 * them.
 */
#include "http/client_address.hpp"

#include <optional>

#include "core/strings.hpp"
#include "http/context.hpp"

namespace nookery::http {
namespace {

namespace ip = boost::asio::ip;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// One spelling per address: an IPv4 address mapped into IPv6 is the IPv4 address.
std::optional<ip::address> ReadAddress(std::string_view text) {
  boost::system::error_code ec;
  ip::address a = ip::make_address(std::string(Trim(text)), ec);
  if (ec) return std::nullopt;
  // Address equality also compares the family: without this step a proxy listed as IPv4 would not
  // match a peer reported in mapped form.
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, a.to_v6());
  return a;
}

template <class F>
void EachItem(std::string_view list, F f) {
  // "a,,b" gives "a", "" and "b", and an empty list gives one empty item, so the callback must
  // cope with blanks.
  std::size_t i = 0;
  for (;;) {
    const std::size_t comma = list.find(',', i);
    f(list.substr(i, comma == std::string_view::npos ? std::string_view::npos : comma - i));
    if (comma == std::string_view::npos) return;
    i = comma + 1;
  }
}

}  // namespace

Result<TrustedProxies> TrustedProxies::Parse(std::string_view setting) {
  TrustedProxies out;
  std::optional<std::string> bad;
  EachItem(setting, [&](std::string_view item) {
    // Blank items are skipped, so an empty setting lists no proxy. EachItem cannot be stopped
    // early; after a bad item the rest is passed over and the error names the first one.
    if (Trim(item).empty() || bad) return;
    auto a = ReadAddress(item);
    if (!a) {
      bad = std::string(Trim(item));
      return;
    }
    out.proxies_.push_back(*a);
  });
  if (bad) return fail(Error::other("TRUSTED_PROXIES: \"" + *bad + "\" is not an IP address"));
  return out;
}

bool TrustedProxies::Trusts(const ip::address& a) const {
  for (const auto& p : proxies_) {
    if (p == a) return true;
  }
  return false;
}

std::string TrustedProxies::ClientOf(std::string_view peer,
                                     std::span<const std::string_view> forwardedFor) const {
  auto hop = ReadAddress(peer);
  if (!hop) return std::string(peer);
  if (!Trusts(*hop)) return hop->to_string();
  std::vector<std::string_view> items;
  for (std::string_view value : forwardedFor) {
    EachItem(value, [&](std::string_view item) { items.push_back(item); });
  }
  // From the nearest hop outwards: each trusted proxy vouches for the address left of it. What
  // is no address was not written by a proxy that checks; the proxy right of it is the client.
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    // With peer P1 and the list "X, C, P2", where P1 and P2 are trusted, P2 becomes the hop and C
    // is returned; X, which C could have sent itself, is not looked at.
    auto a = ReadAddress(*it);
    if (!a) break;
    if (!Trusts(*a)) return a->to_string();
    hop = a;
  }
  // Reached when the items run out or one is unreadable: the answer is then the last trusted hop,
  // which is the peer itself when there was no header.
  return hop->to_string();
}

std::string ClientAddress(const boost::beast::http::fields& head, std::string_view peer,
                          const TrustedProxies& trusted) {
  std::vector<std::string_view> values;
  for (const auto& f : head) {
    if (IEquals(f.name_string(), "X-Forwarded-For")) values.push_back(f.value());
  }
  return trusted.ClientOf(peer, values);
}

std::string ClientAddress(const Context& ctx, const TrustedProxies& trusted) {
  return ClientAddress(ctx.req, ctx.peer, trusted);
}

}  // namespace nookery::http

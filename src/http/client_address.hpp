#pragma once
// Who the client is, for counting its failed sign-ins and what it holds: the socket's peer, or, only when that
// peer is a trusted reverse proxy, the last address of X-Forwarded-For that is not one too.
#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/fields.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace nookery::http {

class Context;

class TrustedProxies {
 public:
  TrustedProxies() = default;
  // TRUSTED_PROXIES: addresses separated by commas, blanks around them allowed; empty = none.
  static Result<TrustedProxies> Parse(std::string_view setting);

  // peer: the socket's peer address as text; forwardedFor: every X-Forwarded-For value of the
  // request, in order. The answer is an address in its usual text form.
  std::string ClientOf(std::string_view peer, std::span<const std::string_view> forwardedFor) const;

  bool Trusts(const boost::asio::ip::address& a) const;
  bool empty() const { return proxies_.empty(); }

 private:
  std::vector<boost::asio::ip::address> proxies_;
};

// The client of the request, by the service's TRUSTED_PROXIES.
std::string ClientAddress(const Context& ctx, const TrustedProxies& trusted);
// The same from a request head and the socket's peer.
std::string ClientAddress(const boost::beast::http::fields& head, std::string_view peer,
                          const TrustedProxies& trusted);

}  // namespace nookery::http

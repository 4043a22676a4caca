/*
 * Checks which address counts as the client's when a request may have come through proxies.
 * TrustedProxies::Parse turns a setting into a list of addresses, and ClientOf then weighs the
 * peer against it. A peer outside the list is itself the answer. For a listed peer the forwarded
 * addresses are read from the right, passing over listed ones, up to the first that is not listed.
 */
#include "http/client_address.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nookery::http {
namespace {

TEST(ClientAddressTest, BelievesForwardedForOnlyFromTrustedProxies) {
  // Blanks around an entry and empty entries between commas are skipped, so this setting yields
  // three addresses.
  auto trusted = TrustedProxies::Parse(" 127.0.0.1, 10.0.0.2 ,,::1");
  ASSERT_TRUE(trusted) << trusted.error().text();
  struct Case {
    std::string peer;
    std::vector<std::string_view> forwardedFor;
    std::string client;
  };
  const Case cases[] = {
      {"192.0.2.7", {}, "192.0.2.7"},
      {"192.0.2.7", {"198.51.100.1"}, "192.0.2.7"},  // an untrusted peer says what it likes
      {"127.0.0.1", {}, "127.0.0.1"},
      {"127.0.0.1", {"198.51.100.1"}, "198.51.100.1"},
      {"127.0.0.1", {"203.0.113.9, 198.51.100.1"}, "198.51.100.1"},  // the left part is the client's own
      {"127.0.0.1", {"203.0.113.9, 198.51.100.1, 10.0.0.2"}, "198.51.100.1"},
      {"127.0.0.1", {"203.0.113.9", "198.51.100.1,10.0.0.2"}, "198.51.100.1"},  // headers in order
      {"127.0.0.1", {"10.0.0.2"}, "10.0.0.2"},                                  // a proxy asking itself
      {"127.0.0.1", {"10.0.0.2, 127.0.0.1"}, "10.0.0.2"},
      {"127.0.0.1", {"not-an-address, 10.0.0.2"}, "10.0.0.2"},
      {"127.0.0.1", {"198.51.100.1, 10.0.0.2:8080"}, "127.0.0.1"},
      {"127.0.0.1", {" 2001:db8::1 "}, "2001:db8::1"},
      {"127.0.0.1", {"::ffff:198.51.100.1"}, "198.51.100.1"},  // one spelling per address
      {"::ffff:127.0.0.1", {"198.51.100.1"}, "198.51.100.1"},
      {"127.0.0.2", {"198.51.100.1"}, "127.0.0.2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trusted->ClientOf(c.peer, c.forwardedFor), c.client) << c.peer << " " << c.forwardedFor.size();
  }
}

TEST(ClientAddressTest, NothingTrustedMeansThePeer) {
  auto none = TrustedProxies::Parse("");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Even a loopback peer gets no special standing when the list is empty.
  const std::vector<std::string_view> xff = {"198.51.100.1"};
  EXPECT_EQ(none->ClientOf("127.0.0.1", xff), "127.0.0.1");
}

TEST(ClientAddressTest, ASettingThatIsNoAddressIsRefused) {
  for (std::string_view bad : {"localhost", "127.0.0.1,nginx", "10.0.0.0/8", "127.0.0.1:80"}) {
    auto parsed = TrustedProxies::Parse(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_NE(parsed.error().text().find("is not an IP address"), std::string::npos) << bad;
  }
}

}  // namespace
}  // namespace nookery::http

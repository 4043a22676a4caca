#pragma once
// The household certificate authority: an ECDSA P-256 CA whose name constraints permit only
// this machine's names and networks, and the server certificates it signs.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "tls/certificate.hpp"

namespace nookery::tls {

struct Address {
  std::string text;  // 192.0.2.7, 2001:db8::1
  std::array<unsigned char, 16> bytes{};
  std::size_t size = 0;  // 4 or 16
  int prefix = 0;        // the network around it, for the CA's constraints
  bool operator==(const Address& o) const { return bytes == o.bytes && size == o.size; }
};

struct Names {
  std::vector<std::string> dns;  // lower case
  std::vector<Address> addresses;
};

// Every name this machine answers to: its host name, that name with ".local", "localhost",
// and the address of each interface that is up (with its network), loopback included;
// link-local addresses are left out (a browser cannot open an fe80:: address without its zone).
Names MachineNames();
// "nas,nas.local,localhost,192.0.2.7/24,::1": names and addresses, each address with an
// optional prefix length for its network (the address alone otherwise).
Result<Names> ParseNames(std::string_view list);
// Host names, then addresses, in their usual text form.
std::vector<std::string> Texts(const Names& n);

struct Validity {
  Seconds notBefore, notAfter;
};

Result<PkeyPtr> NewKey();  // ECDSA P-256
// A CA certificate permitting the names and the networks of the addresses; no other host name
// or address is permitted (an empty kind is excluded whole).
Result<X509Ptr> MakeAuthority(EVP_PKEY* key, const std::string& commonName, const Names& permitted,
                              Validity validity);
// A server certificate for the names, signed by the CA; it must pass the CA's constraints.
Result<X509Ptr> IssueServer(X509* ca, EVP_PKEY* caKey, EVP_PKEY* key, const std::string& commonName,
                            const Names& names, Validity validity);

// The part of `names` that the CA's name constraints permit.
Names Permitted(X509* ca, const Names& names);
// The names a certificate carries in its subject alternative names.
Names NamesOf(X509* cert);
// The same host names and addresses, in any order.
bool SameNames(const Names& a, const Names& b);

}  // namespace nookery::tls

/*
 * Gathers host names and IP addresses, makes a self-signed P-256 authority limited to them, and
 * signs server certificates with it. A Names value, filled from the machine or from a typed list,
 * is what travels between the steps: MakeAuthority turns it into name constraints, and IssueServer
 * turns it into the certificate's alternative names. Permitted reads the constraints back and
 * filters a Names value by them, while NamesOf and SameNames tell whether a certificate still fits
 * a given set. Host names are lower-cased and addresses rewritten in one text form on the way in,
 * because the later comparisons are plain equality. No state is shared except OpenSSL's error
 * queue, which LastError empties when a failure is reported.
 */
#include "tls/authority.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <optional>
#include <set>

namespace nookery::tls {
namespace {

// Changes ASCII letters alone, so the result does not depend on the locale and other bytes pass
// through as they are.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Upper case is not accepted, so the text must go through Lower first.
bool HostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Keeps the order of first appearance. The comparison is exact, so the name has to be lower case
// already.
void AddDns(Names& n, std::string name) {
  if (std::find(n.dns.begin(), n.dns.end(), name) == n.dns.end()) n.dns.push_back(std::move(name));
}

void AddAddress(Names& n, Address a) {
  if (std::find(n.addresses.begin(), n.addresses.end(), a) == n.addresses.end())
    n.addresses.push_back(std::move(a));
}

// Tries IPv4, then IPv6. A negative prefix stands for "none given", whereas 0 is a real prefix
// that covers the whole family. For IPv4 the twelve unused bytes stay zero, which equality needs
// because it compares the full array.
std::optional<Address> AddressOf(const std::string& text, int prefix) {
  Address a;
  if (inet_pton(AF_INET, text.c_str(), a.bytes.data()) == 1) {
    a.size = 4;
  } else if (inet_pton(AF_INET6, text.c_str(), a.bytes.data()) == 1) {
    a.size = 16;
  } else {
    return std::nullopt;
  }
  const int bits = static_cast<int>(a.size) * 8;
  // Without a prefix the network is the address alone: 32 bits for IPv4, 128 for IPv6.
  if (prefix < 0) prefix = bits;
  if (prefix > bits) return std::nullopt;
  // Writing the address back gives different spellings one text, so 2001:db8:0::1 becomes
  // 2001:db8::1. SameNames relies on this.
  char canonical[INET6_ADDRSTRLEN] = {};
  inet_ntop(a.size == 4 ? AF_INET : AF_INET6, a.bytes.data(), canonical, sizeof canonical);
  a.text = canonical;
  a.prefix = prefix;
  return a;
}

// For prefix 20 and size 4, `left` runs 20, 12, 4, -4 and the mask is ff ff f0 00. The cast drops
// the bits shifted above the low byte.
std::array<unsigned char, 16> MaskOf(int prefix, std::size_t size) {
  std::array<unsigned char, 16> m{};
  for (std::size_t i = 0; i < size; ++i) {
    const int left = prefix - static_cast<int>(i) * 8;
    m[i] = left >= 8 ? 0xff : left <= 0 ? 0 : static_cast<unsigned char>(0xff << (8 - left));
  }
  return m;
}

bool LinkLocal(const Address& a) {
  if (a.size == 4) return a.bytes[0] == 169 && a.bytes[1] == 254;
  return a.bytes[0] == 0xfe && (a.bytes[1] & 0xc0) == 0x80;
}

int PrefixOf(const sockaddr* mask) {
  if (mask == nullptr) return -1;
  const unsigned char* p = nullptr;
  std::size_t n = 0;
  if (mask->sa_family == AF_INET) {
    p = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
    n = 4;
  } else if (mask->sa_family == AF_INET6) {
    p = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
    n = 16;
  } else {
    return -1;
  }
  int bits = 0;
  for (std::size_t i = 0; i < n; ++i) bits += std::popcount(static_cast<unsigned>(p[i]));
  return bits;
}

// The GENERAL_NAME takes over the string, so the caller has just the returned object to pass on or
// free.
GENERAL_NAME* DnsName(const std::string& name) {
  ASN1_IA5STRING* s = ASN1_IA5STRING_new();
  ASN1_STRING_set(s, name.data(), static_cast<int>(name.size()));
  GENERAL_NAME* g = GENERAL_NAME_new();
  GENERAL_NAME_set0_value(g, GEN_DNS, s);
  return g;
}

// An address, or with `network` its network as name constraints write it (address, then mask).
GENERAL_NAME* IpName(const Address& a, bool network) {
  std::string bytes(reinterpret_cast<const char*>(a.bytes.data()), a.size);
  if (network) {
    const auto mask = MaskOf(a.prefix, a.size);
    for (std::size_t i = 0; i < a.size; ++i) bytes[i] = static_cast<char>(bytes[i] & mask[i]);
    bytes.append(reinterpret_cast<const char*>(mask.data()), a.size);
  }
  ASN1_OCTET_STRING* s = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(s, reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<int>(bytes.size()));
  GENERAL_NAME* g = GENERAL_NAME_new();
  GENERAL_NAME_set0_value(g, GEN_IPADD, s);
  return g;
}

// Takes ownership of `base` and hands the new subtree to the list. GENERAL_SUBTREE_new already
// allocates a base of its own, which would leak if it were not freed before being replaced.
void AddSubtree(STACK_OF(GENERAL_SUBTREE) * list, GENERAL_NAME* base) {
  GENERAL_SUBTREE* t = GENERAL_SUBTREE_new();
  GENERAL_NAME_free(t->base);
  t->base = base;
  sk_GENERAL_SUBTREE_push(list, t);
}

// The context names issuer and subject because values such as "hash" and "keyid:always" are
// computed from those certificates. The subject's public key must therefore be set before its key
// identifier is asked for, which Blank sees to. X509_add_ext stores a copy, so `ext` still frees
// its own object.
Status Extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1)
    return fail(Error::other(std::string("certificate extension ") + OBJ_nid2sn(nid) + ": " + LastError()));
  return {};
}

// Version 3, a random positive 127-bit serial, the validity, the subject (no common name when
// empty) and the key.
Result<X509Ptr> Blank(EVP_PKEY* key, const std::string& commonName, Validity v) {
  X509Ptr x(X509_new());
  BnPtr serial(BN_new());
  // This points at the name inside the certificate, not at a copy, so the entries added below need
  // no later call to store them.
  X509_NAME* name = X509_get_subject_name(x.get());
  if (!x || !serial || X509_set_version(x.get(), X509_VERSION_3) != 1 ||
      BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x.get())) == nullptr ||
      ASN1_TIME_set(X509_getm_notBefore(x.get()), v.notBefore.time_since_epoch().count()) == nullptr ||
      ASN1_TIME_set(X509_getm_notAfter(x.get()), v.notAfter.time_since_epoch().count()) == nullptr ||
      X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Nookery"),
                                 -1, -1, 0) != 1 ||
      (!commonName.empty() &&
       X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                  reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                                  0) != 1) ||
      X509_set_pubkey(x.get(), key) != 1)
    return fail(Error::other("certificate: " + LastError()));
  return x;
}

// Expects `name` in lower case and lowers the base itself. An empty base covers every host name.
bool DnsMatches(const std::string& name, const ASN1_IA5STRING* base) {
  const std::string b = Lower(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(base)),
                                               static_cast<std::size_t>(ASN1_STRING_length(base))));
  if (b.empty()) return true;
  return name == b ||
         (name.size() > b.size() && name.ends_with(b) && name[name.size() - b.size() - 1] == '.');
}

bool IpMatches(const Address& a, const ASN1_OCTET_STRING* base) {
  const int len = ASN1_STRING_length(base);
  // The base holds the network and then the mask, so it is twice the address length. A base of the
  // other family has another length and cannot match.
  if (static_cast<std::size_t>(len) != 2 * a.size) return false;
  const unsigned char* p = ASN1_STRING_get0_data(base);
  for (std::size_t i = 0; i < a.size; ++i) {
    if ((a.bytes[i] & p[a.size + i]) != (p[i] & p[a.size + i])) return false;
  }
  return true;
}

// Whether one name passes the constraints: inside a permitted subtree of its kind (or there is
// none of its kind) and inside no excluded one.
template <class Match>
bool Passes(const NAME_CONSTRAINTS* nc, int type, Match match) {
  // Two flags are needed to tell "no permitted subtree of this kind", which allows the name, from
  // "some, but none matched", which refuses it.
  bool anyOfKind = false, inside = false;
  for (int i = 0; nc->permittedSubtrees && i < sk_GENERAL_SUBTREE_num(nc->permittedSubtrees); ++i) {
    const GENERAL_NAME* b = sk_GENERAL_SUBTREE_value(nc->permittedSubtrees, i)->base;
    if (b->type != type) continue;
    anyOfKind = true;
    inside = inside || match(b);
  }
  if (anyOfKind && !inside) return false;
  // Exclusions are checked last and win even over a permitted subtree that matched.
  for (int i = 0; nc->excludedSubtrees && i < sk_GENERAL_SUBTREE_num(nc->excludedSubtrees); ++i) {
    const GENERAL_NAME* b = sk_GENERAL_SUBTREE_value(nc->excludedSubtrees, i)->base;
    if (b->type == type && match(b)) return false;
  }
  return true;
}

}  // namespace

Names MachineNames() {
  Names n;
  // The buffer starts zeroed and its last byte is held back, so the name is terminated even if it
  // had to be cut.
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') {
    const std::string h = Lower(host);
    if (std::all_of(h.begin(), h.end(), HostChar)) {
      AddDns(n, h);
      // The first label is used: "nas.example.org" gives "nas.local". A host already called
      // "nas.local" produces a duplicate, which AddDns drops.
      AddDns(n, h.substr(0, h.find('.')) + ".local");
    }
  }
  AddDns(n, "localhost");
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
      // An interface may be listed without an address, so the pointer is checked before its family
      // is read.
      if (i->ifa_addr == nullptr || (i->ifa_flags & IFF_UP) == 0) continue;
      const int family = i->ifa_addr->sa_family;
      if (family != AF_INET && family != AF_INET6) continue;
      char text[INET6_ADDRSTRLEN] = {};
      const void* raw =
          family == AF_INET
              ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr)
              : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr);
      if (inet_ntop(family, raw, text, sizeof text) == nullptr) continue;
      auto a = AddressOf(text, PrefixOf(i->ifa_netmask));
      if (a && !LinkLocal(*a)) AddAddress(n, std::move(*a));
    }
    freeifaddrs(list);
  }
  // Added even when the interfaces could not be listed. If loopback was found above, that entry
  // and its prefix stay.
  if (auto a = AddressOf("127.0.0.1", 8)) AddAddress(n, *a);
  if (auto a = AddressOf("::1", 128)) AddAddress(n, *a);
  return n;
}

Result<Names> ParseNames(std::string_view list) {
  Names n;
  std::size_t i = 0;
  // Uses <= because `i` moves one past each comma and ends at size + 1. After a trailing comma one
  // empty item is read and skipped.
  while (i <= list.size()) {
    std::size_t comma = list.find(',', i);
    if (comma == std::string_view::npos) comma = list.size();
    std::string item = Lower(list.substr(i, comma - i));
    i = comma + 1;
    item.erase(0, item.find_first_not_of(' '));
    // For an item of spaces only, the line above has already emptied it, and npos + 1 wraps to 0,
    // so this erase is harmless.
    item.erase(item.find_last_not_of(' ') + 1);
    if (item.empty()) continue;
    const std::size_t slash = item.find('/');
    int prefix = -1;
    if (slash != std::string::npos) {
      const std::string bits = item.substr(slash + 1);
      // At most three digits keeps std::stoi from overflowing. A value such as 999 gets through
      // here but is refused by AddressOf.
      if (bits.empty() || bits.size() > 3 || !std::all_of(bits.begin(), bits.end(), ::isdigit))
        return fail(Error::other("not an address with a prefix length: " + item));
      prefix = std::stoi(bits);
    }
    if (auto a = AddressOf(item.substr(0, slash), prefix)) {
      AddAddress(n, std::move(*a));
    } else if (slash == std::string::npos && std::all_of(item.begin(), item.end(), HostChar) &&
               item.front() != '.' && item.front() != '-' && item.back() != '.') {
      AddDns(n, item);
    } else {
      return fail(Error::other("not a host name or address: " + item));
    }
  }
  if (n.dns.empty() && n.addresses.empty()) return fail(Error::other("no names given"));
  return n;
}

std::vector<std::string> Texts(const Names& n) {
  std::vector<std::string> out = n.dns;
  for (const auto& a : n.addresses) out.push_back(a.text);
  return out;
}

Result<PkeyPtr> NewKey() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return fail(Error::other("cannot make a P-256 key: " + LastError()));
  return key;
}

Result<X509Ptr> MakeAuthority(EVP_PKEY* key, const std::string& commonName, const Names& permitted,
                              Validity validity) {
  auto x = Blank(key, commonName, validity);
  if (!x) return x;
  X509* c = x->get();
  // Subject and issuer are the same name, as a self-signed certificate requires.
  if (X509_set_issuer_name(c, X509_get_subject_name(c)) != 1) return fail(Error::other("CA: " + LastError()));
  // pathlen:0 lets this CA sign server certificates but no further CA below it.
  for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                            std::pair{NID_key_usage, "critical,keyCertSign,cRLSign"},
                            std::pair{NID_subject_key_identifier, "hash"}}) {
    if (auto st = Extension(c, c, nid, value); !st) return fail(st.error());
  }
  // Owns both lists and all the names in them; the certificate later receives an encoded copy.
  ConstraintsPtr nc(NAME_CONSTRAINTS_new());
  nc->permittedSubtrees = sk_GENERAL_SUBTREE_new_null();
  nc->excludedSubtrees = sk_GENERAL_SUBTREE_new_null();
  for (const auto& d : permitted.dns) AddSubtree(nc->permittedSubtrees, DnsName(d));
  for (const auto& a : permitted.addresses) AddSubtree(nc->permittedSubtrees, IpName(a, true));
  // A kind with no permitted subtree would be unconstrained: exclude it whole instead.
  if (permitted.dns.empty()) AddSubtree(nc->excludedSubtrees, DnsName(""));
  // IPv4 and IPv6 are the same kind of name and differ in length alone, so each absent family gets
  // its own exclusion. Prefix 0 yields an all-zero mask, which covers every address of that
  // family.
  bool v4 = false, v6 = false;
  for (const auto& a : permitted.addresses) (a.size == 4 ? v4 : v6) = true;
  if (!v4) AddSubtree(nc->excludedSubtrees, IpName(*AddressOf("0.0.0.0", 0), true));
  if (!v6) AddSubtree(nc->excludedSubtrees, IpName(*AddressOf("::", 0), true));
  // RFC 5280 requires at least one entry in a subtree list that is present, so an empty one is
  // left out. The pointer is cleared because `nc` would otherwise free the list again.
  if (sk_GENERAL_SUBTREE_num(nc->excludedSubtrees) == 0) {
    sk_GENERAL_SUBTREE_free(nc->excludedSubtrees);
    nc->excludedSubtrees = nullptr;
  }
  if (X509_add1_ext_i2d(c, NID_name_constraints, nc.get(), 1, X509V3_ADD_DEFAULT) != 1)
    return fail(Error::other("CA name constraints: " + LastError()));
  // Signing comes last since the signature covers the extensions. X509_sign returns the
  // signature's length, hence the test for <= 0.
  if (X509_sign(c, key, EVP_sha256()) <= 0) return fail(Error::other("CA signature: " + LastError()));
  return x;
}

Result<X509Ptr> IssueServer(X509* ca, EVP_PKEY* caKey, EVP_PKEY* key, const std::string& commonName,
                            const Names& names, Validity validity) {
  auto x = Blank(key, commonName, validity);
  if (!x) return x;
  X509* c = x->get();
  if (X509_set_issuer_name(c, X509_get_subject_name(ca)) != 1)
    return fail(Error::other("certificate: " + LastError()));
  for (auto [nid, value] :
       {std::pair{NID_basic_constraints, "critical,CA:FALSE"},
        std::pair{NID_key_usage, "critical,digitalSignature"}, std::pair{NID_ext_key_usage, "serverAuth"},
        std::pair{NID_subject_key_identifier, "hash"},
        std::pair{NID_authority_key_identifier, "keyid:always"}}) {
    // Here the issuer is `ca`, unlike in MakeAuthority: the authority key identifier is taken from
    // the CA's subject key identifier and fails if it has none.
    if (auto st = Extension(c, ca, nid, value); !st) return fail(st.error());
  }
  NamesPtr san(GENERAL_NAMES_new());
  for (const auto& d : names.dns) sk_GENERAL_NAME_push(san.get(), DnsName(d));
  // Alternative names carry the bare address; the network and mask belong in the constraints
  // alone.
  for (const auto& a : names.addresses) sk_GENERAL_NAME_push(san.get(), IpName(a, false));
  if (X509_add1_ext_i2d(c, NID_subject_alt_name, san.get(), 0, X509V3_ADD_DEFAULT) != 1)
    return fail(Error::other("certificate names: " + LastError()));
  if (X509_sign(c, caKey, EVP_sha256()) <= 0)
    return fail(Error::other("certificate signature: " + LastError()));

  // Checked as a browser would, but for the time: signature, CA and its name constraints.
  StorePtr store(X509_STORE_new());
  StoreCtxPtr check(X509_STORE_CTX_new());
  // The store takes its own reference to `ca`, which remains the caller's. `check` refers to
  // `store` and is declared after it, so it is destroyed first.
  if (!store || !check || X509_STORE_add_cert(store.get(), ca) != 1 ||
      X509_STORE_CTX_init(check.get(), store.get(), c, nullptr) != 1)
    return fail(Error::other("certificate check: " + LastError()));
  X509_STORE_CTX_set_flags(check.get(), X509_V_FLAG_NO_CHECK_TIME | X509_V_FLAG_X509_STRICT);
  X509_STORE_CTX_set_purpose(check.get(), X509_PURPOSE_SSL_SERVER);
  // This is where a name outside the constraints, or a `caKey` that does not belong to `ca`, turns
  // into an error. Passing the names through Permitted first avoids the former.
  if (X509_verify_cert(check.get()) != 1)
    return fail(Error::other(std::string("the CA does not accept the certificate: ") +
                             X509_verify_cert_error_string(X509_STORE_CTX_get_error(check.get()))));
  return x;
}

Names Permitted(X509* ca, const Names& names) {
  ConstraintsPtr nc(
      static_cast<NAME_CONSTRAINTS*>(X509_get_ext_d2i(ca, NID_name_constraints, nullptr, nullptr)));
  ERR_clear_error();
  // With no constraints to apply, all the names come back unchanged.
  if (!nc) return names;
  Names out;
  for (const auto& d : names.dns) {
    if (Passes(nc.get(), GEN_DNS, [&](const GENERAL_NAME* b) { return DnsMatches(d, b->d.dNSName); }))
      out.dns.push_back(d);
  }
  for (const auto& a : names.addresses) {
    if (Passes(nc.get(), GEN_IPADD, [&](const GENERAL_NAME* b) { return IpMatches(a, b->d.iPAddress); }))
      out.addresses.push_back(a);
  }
  return out;
}

Names NamesOf(X509* cert) {
  const Description d = Describe(cert);
  Names n;
  for (const auto& name : d.dnsNames) AddDns(n, Lower(name));
  for (const auto& text : d.ipAddresses)
    if (auto a = AddressOf(text, -1)) AddAddress(n, std::move(*a));
  return n;
}

bool SameNames(const Names& a, const Names& b) {
  const std::set<std::string> x(a.dns.begin(), a.dns.end()), y(b.dns.begin(), b.dns.end());
  if (x != y) return false;
  std::set<std::string> p, q;
  for (const auto& i : a.addresses) p.insert(i.text);
  for (const auto& i : b.addresses) q.insert(i.text);
  return p == q;
}

}  // namespace nookery::tls

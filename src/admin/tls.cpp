// tls init, renew and status: the household CA and the server certificate in one folder.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "admin/admin.hpp"
#include "tls/authority.hpp"
#include "tls/certificate.hpp"

namespace nookery::admin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tls::Names;
using tls::PkeyPtr;
using tls::X509Ptr;

// Longer than this and phones refuse the certificate of a CA their user installed.
constexpr int kMaxDays = 825;
// A CA is trusted on each phone by hand, so it lasts; server certificates are renewed.
constexpr auto kCaLife = std::chrono::days(3650);
// Renewed this long before it ends.
constexpr auto kRenewBefore = std::chrono::days(30);
// Clocks of phones run a little behind.
constexpr auto kBackdate = 1h;

// Only builds the four paths; nothing on disk is touched or checked.
struct Files {
  std::string caCert, caKey, cert, key;
  explicit Files(const std::string& dir)
      : caCert((fs::path(dir) / "ca.crt").string()),
        caKey((fs::path(dir) / "ca.key").string()),
        cert((fs::path(dir) / "server.crt").string()),
        key((fs::path(dir) / "server.key").string()) {}
};

// Names given with -names replace the machine's own names; the two are not merged.
Result<Names> WantedNames(const Options& o) {
  if (o.names) return tls::ParseNames(*o.names);
  return tls::MachineNames();
}

Result<int> Days(const Options& o) {
  if (!o.days) return kMaxDays;
  const std::string& d = *o.days;
  // Length and digits are tested before stoi, so it can neither throw nor overflow. "825" passes,
  // "826" and "0" fail the range, and "+5" and "1.5" fail the digit test.
  if (d.empty() || d.size() > 3 || d.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(d) < 1 || std::stoi(d) > kMaxDays)
    return fail(Error::other("-days must be a whole number from 1 to " + std::to_string(kMaxDays)));
  return std::stoi(d);
}

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

// Only the first certificate of the file is used; any after it are ignored.
Result<X509Ptr> ReadCert(const std::string& path) {
  auto text = tls::ReadFile(path);
  if (!text) return fail(text.error());
  auto certs = tls::ParseCertificates(*text);
  if (certs.empty()) return fail(Error::other(path + ": no PEM certificate in it"));
  return std::move(certs.front());
}

Result<PkeyPtr> ReadKey(const std::string& path) {
  auto text = tls::ReadFile(path);
  if (!text) return fail(text.error());
  auto key = tls::ParsePrivateKey(*text);
  if (!key) return fail(Error::other(path + ": " + key.error().text()));
  return key;
}

struct Authority {
  X509Ptr cert;
  PkeyPtr key;
};

// Both files must be readable and belong together. With a key from another CA, the new server
// certificate would carry a signature that ca.crt cannot verify.
Result<Authority> ReadAuthority(const Files& f) {
  auto cert = ReadCert(f.caCert);
  if (!cert) return fail(cert.error());
  auto key = ReadKey(f.caKey);
  if (!key) return fail(key.error());
  if (X509_check_private_key(cert->get(), key->get()) != 1)
    return fail(Error::other(f.caKey + " does not match the CA certificate " + f.caCert));
  return Authority{std::move(*cert), std::move(*key)};
}

// A new key and certificate for the names, key file first (0600), each replaced whole.
Status IssueAndWrite(const Files& f, const Authority& ca, const Names& names, int days) {
  // Every issue makes a fresh key; the old one is not reused. Key and certificate are both made
  // before the first write, so a failure in signing leaves the existing pair as it was.
  auto key = tls::NewKey();
  if (!key) return fail(key.error());
  // The lifetime is counted from the backdated start, so a certificate for 30 days ends 29 days
  // and 23 hours from now.
  const tls::Seconds from = tls::Now() - kBackdate;
  // Checkers read a common name as a host name, so an address never stands there.
  const std::string cn = names.dns.empty() ? std::string() : names.dns.front();
  auto cert = tls::IssueServer(ca.cert.get(), ca.key.get(), key->get(), cn, names,
                               {from, from + std::chrono::days(days)});
  if (!cert) return fail(cert.error());
  if (auto st = tls::WriteFileAtomically(f.key, tls::Pem(key->get()), 0600); !st) return st;
  return tls::WriteFileAtomically(f.cert, tls::Pem(cert->get()), 0644);
}

// Compares the names in their text form and prints those in wanted but not in permitted; silent
// when there are none.
void PrintLeftOut(const Names& wanted, const Names& permitted) {
  std::vector<std::string> out;
  for (const auto& t : tls::Texts(wanted)) {
    const auto have = tls::Texts(permitted);
    if (std::find(have.begin(), have.end(), t) == have.end()) out.push_back(t);
  }
  if (out.empty()) return;
  std::printf(
      "not covered, outside the names this CA may sign: %s\n"
      "  (a new CA covers them: move this folder away and run tls init again; each device then trusts the "
      "new CA)\n",
      Join(out).c_str());
}

// A CA certificate must be readable, but a missing server certificate is only reported, so a
// folder that holds just a CA can still be described.
Status Describe(const Files& f) {
  auto ca = ReadCert(f.caCert);
  if (!ca) return fail(ca.error());
  const auto c = tls::Describe(ca->get());
  std::printf("CA: %s (%s), valid until %s\n", f.caCert.c_str(), c.commonName.c_str(),
              tls::FormatTime(c.notAfter).c_str());
  std::printf("CA SHA-256 fingerprint: %s\n", tls::Fingerprint(ca->get()).c_str());
  auto cert = ReadCert(f.cert);
  if (!cert) {
    std::printf("server certificate: none (%s)\n", cert.error().text().c_str());
    return {};
  }
  const auto s = tls::Describe(cert->get());
  // Rounded down, not towards zero: 12 hours left shows 0 days, while one hour past the end gives
  // -1 and so "expired".
  const auto left = std::chrono::floor<std::chrono::days>(s.notAfter - tls::Now()).count();
  std::printf("server certificate: %s, valid until %s (%s)\n", f.cert.c_str(),
              tls::FormatTime(s.notAfter).c_str(),
              left < 0 ? "expired" : (std::to_string(left) + " days left").c_str());
  std::printf("covers: %s\n", Join(tls::Texts(tls::NamesOf(cert->get()))).c_str());
  return {};
}

// Names and days are checked before anything is written, so a mistyped option leaves no half-made
// folder. The CA files come next, then the server pair signed by them.
Status Init(const Options& o, const std::string& dir) {
  auto names = WantedNames(o);
  if (!names) return fail(names.error());
  auto days = Days(o);
  if (!days) return fail(days.error());
  const Files f(dir);
  std::error_code ec;
  // Either file alone is enough to refuse: replacing a CA would make every device that trusts the
  // old one reject the new certificates.
  if (fs::exists(f.caKey, ec) || fs::exists(f.caCert, ec))
    return fail(
        Error::other(dir + " already holds a CA; tls renew " + dir + " makes a new server certificate"));
  // The mode is set only on a folder made here; one that already exists keeps its own.
  if (!fs::exists(dir, ec)) {
    // Only its owner may look inside: the CA key lives here and nowhere else.
    fs::create_directories(dir, ec);
    if (ec || ::chmod(dir.c_str(), 0700) != 0)
      return fail(Error::other("cannot make " + dir + ": " + ec.message()));
  }
  auto key = tls::NewKey();
  if (!key) return fail(key.error());
  const tls::Seconds from = tls::Now() - kBackdate;
  // Without a DNS name the first address stands in the CA's name, so the names must hold at least
  // one entry.
  const std::string host = names->dns.empty() ? names->addresses.front().text : names->dns.front();
  auto cert =
      tls::MakeAuthority(key->get(), "Nookery household CA (" + host + ")", *names, {from, from + kCaLife});
  if (!cert) return fail(cert.error());
  if (auto st = tls::WriteFileAtomically(f.caKey, tls::Pem(key->get()), 0600); !st) return st;
  if (auto st = tls::WriteFileAtomically(f.caCert, tls::Pem(cert->get()), 0644); !st) return st;
  const Authority ca{std::move(*cert), std::move(*key)};
  if (auto st = IssueAndWrite(f, ca, *names, *days); !st) return st;
  if (auto st = Describe(f); !st) return st;
  // Absolute paths, since the service may run from another working directory.
  std::printf("settings for the service:\n  TLS_CERT_FILE=%s\n  TLS_KEY_FILE=%s\n  TLS_CA_FILE=%s\n",
              fs::absolute(f.cert).c_str(), fs::absolute(f.key).c_str(), fs::absolute(f.caCert).c_str());
  return {};
}

// Issues a certificate only when there is a reason to, so it can be run repeatedly. The CA is read
// but never changed, so devices that trust it need nothing new.
Status Renew(const Options& o, const std::string& dir) {
  auto wanted = WantedNames(o);
  if (!wanted) return fail(wanted.error());
  auto days = Days(o);
  if (!days) return fail(days.error());
  const Files f(dir);
  auto ca = ReadAuthority(f);
  if (!ca) return fail(ca.error());
  // From here on only the names this CA may sign count. Comparing the wanted ones instead would
  // make a single name outside them force a new certificate on every run.
  const Names names = tls::Permitted(ca->cert.get(), *wanted);
  PrintLeftOut(*wanted, names);
  if (names.dns.empty() && names.addresses.empty())
    return fail(Error::other("this CA may sign none of these names"));

  // The first reason that applies is kept and printed; an empty one means the certificate stays. A
  // changed -days is no reason by itself.
  std::string why;
  auto current = ReadCert(f.cert);
  if (!current) {
    // X509_check_issued compares the issuer's name and key identifiers; it does not verify the
    // signature.
    why = "there was none";
  } else if (X509_check_issued(ca->cert.get(), current->get()) != X509_V_OK) {
    // An expired certificate also lands here, its remaining time being negative. One issued with
    // -days 30 or fewer is replaced on every run, as it starts with less than 30 days left.
    why = "the one there is not this CA's";
  } else if (tls::Describe(current->get()).notAfter - tls::Now() < kRenewBefore) {
    why = "the one there ends within 30 days";
  } else if (!tls::SameNames(tls::NamesOf(current->get()), names)) {
    why = "the names changed (it covered " + Join(tls::Texts(tls::NamesOf(current->get()))) + ")";
  }
  if (why.empty()) {
    std::printf("server certificate kept: it covers the same names and is valid for more than 30 days\n");
  } else {
    if (auto st = IssueAndWrite(f, *ca, names, *days); !st) return st;
    std::printf("new server certificate: %s\n", why.c_str());
  }
  return Describe(f);
}

// Reads and prints only. The hint at the end is skipped when the machine's names or the server
// certificate can't be read; Describe has already reported a missing certificate.
Status Status_(const Options& o, const std::string& dir) {
  const Files f(dir);
  if (auto st = Describe(f); !st) return st;
  auto wanted = WantedNames(o);
  auto cert = ReadCert(f.cert);
  if (wanted && cert && !tls::SameNames(tls::NamesOf(cert->get()), *wanted))
    std::printf("this machine now answers to: %s (tls renew %s covers them)\n",
                Join(tls::Texts(*wanted)).c_str(), dir.c_str());
  return {};
}

}  // namespace

// The action must match exactly. -days is read by init and renew, -names by status too.
Status Tls(const Options& o, const std::string& action, const std::string& dir) {
  if (action == "init") return Init(o, dir);
  if (action == "renew") return Renew(o, dir);
  if (action == "status") return Status_(o, dir);
  return fail(Error::other("tls takes init, renew or status, not \"" + action + "\""));
}

}  // namespace nookery::admin

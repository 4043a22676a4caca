// The pair checks that stop the start, and real handshakes on loopback against the context.
#include <openssl/pem.h>
#include <sys/stat.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <functional>
#include <thread>

#include "pki.hpp"

namespace nookery::tls {
namespace {

using namespace nookery::tls::testing;
namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;

// The search resumes after the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty, because an empty string matches at every position.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t i = s.find(from); i != std::string::npos; i = s.find(from, i + to.size()))
    s.replace(i, from.size(), to);
  return s;
}

// One way to spoil a pair: `make` gets a fresh folder, prepares the files there and returns
// settings naming them. `message` is compared in full, so a change of wording in the errors must
// be made here too.
struct BadPair {
  const char* name;
  std::function<Settings(Pki&)> make;
  const char* message;  // DIR stands for the test's folder
};

const BadPair kBadPairs[] = {
    {"missing certificate",
     [](Pki& p) {
       auto s = p.pair("a");
       s.certFile = p.path("none.crt");
       return s;
     },
     "TLS_CERT_FILE DIR/none.crt: no such file or directory"},
    {"certificate is a folder",
     [](Pki& p) {
       auto s = p.pair("a");
       s.certFile = p.dir.string();
       return s;
     },
     "TLS_CERT_FILE DIR: is a directory"},
    {"key in the certificate's place",
     [](Pki& p) {
       auto s = p.pair("a");
       s.certFile = s.keyFile;
       return s;
     },
     "TLS_CERT_FILE DIR/a.key: no PEM certificate in it"},
    {"missing key",
     [](Pki& p) {
       auto s = p.pair("a");
       s.keyFile = p.path("none.key");
       return s;
     },
     "TLS_KEY_FILE DIR/none.key: no such file or directory"},
    {"certificate in the key's place",
     [](Pki& p) {
       auto s = p.pair("a");
       s.keyFile = s.certFile;
       return s;
     },
     "TLS_KEY_FILE DIR/a.crt: no PEM private key in it"},
    {"key with a passphrase",
     [](Pki& p) {
       auto s = p.pair("a");
       // This new key does not belong to a.crt either, yet the expected message speaks only of the
       // passphrase. So the passphrase has to be reported before the key is compared with the
       // certificate.
       PkeyPtr key = std::move(*NewKey());
       BioPtr bio(BIO_new(BIO_s_mem()));
       PEM_write_bio_PKCS8PrivateKey(bio.get(), key.get(), EVP_aes_256_cbc(), "secret", 6, nullptr, nullptr);
       char* data = nullptr;
       // `data` points into memory that the BIO owns and has no terminating zero, so the text is
       // copied by length while `bio` is still alive.
       const long n = BIO_get_mem_data(bio.get(), &data);
       p.write("a.key", std::string(data, static_cast<std::size_t>(n)));
       return s;
     },
     "TLS_KEY_FILE DIR/a.key: the private key is protected by a passphrase; the service needs it without "
     "one"},
    {"key of another pair",
     [](Pki& p) {
       auto s = p.pair("a");
       // Making pair "b" puts a second pair in the same folder. Both files are sound on their own,
       // so only the comparison of key and certificate can fail.
       s.keyFile = p.pair("b").keyFile;
       return s;
     },
     "TLS_KEY_FILE DIR/b.key does not match the certificate in TLS_CERT_FILE DIR/a.crt"},
    {"expired",
     [](Pki& p) {
       // The two times are the start and end of validity: 1577836800 is 2020-01-01 and 1609459200
       // is 2021-01-01, both at midnight UTC. The second is the date in the message.
       return p.pair("a",
                     {Seconds{std::chrono::seconds{1577836800}}, Seconds{std::chrono::seconds{1609459200}}});
     },
     "TLS_CERT_FILE DIR/a.crt: the certificate expired on 2021-01-01 00:00:00 UTC"},
    {"not yet valid",
     [](Pki& p) {
       // 4102444800 is 2100-01-01 and 4133980800 is 2101-01-01, so here the message shows the
       // start of validity.
       return p.pair("a",
                     {Seconds{std::chrono::seconds{4102444800}}, Seconds{std::chrono::seconds{4133980800}}});
     },
     "TLS_CERT_FILE DIR/a.crt: the certificate is not valid before 2100-01-01 00:00:00 UTC"},
    {"RSA key below 2048 bits",
     [](Pki& p) {
       const std::string cmd =
           "openssl req -x509 -newkey rsa:1024 -nodes -subj /CN=localhost -days 2 -keyout " +
           p.path("w.key") + " -out " + p.path("w.crt") + " 2>/dev/null";
       // An ASSERT would not compile here, as it returns without a value and this lambda must
       // return Settings. The command's own error output is discarded, so the exit status is the
       // only sign that it failed.
       EXPECT_EQ(std::system(cmd.c_str()), 0);
       return Settings{p.path("w.crt"), p.path("w.key"), "0"};
     },
     "TLS_CERT_FILE DIR/w.crt: ee key too small"},
};

TEST(ServerContext, BadPairsStopTheStartWithOneLine) {
  for (const auto& c : kBadPairs) {
    // Each case gets a new folder, since some of them overwrite files and the next case must not
    // see that.
    Pki pki;
    const Settings s = c.make(pki);
    auto ctx = MakeServerContext(s);
    // This has to be an ASSERT because the next lines read the error. The first pair that is
    // wrongly accepted therefore ends the whole loop.
    ASSERT_FALSE(ctx) << c.name;
    EXPECT_EQ(ctx.error().text(), Replace(c.message, "DIR", pki.dir.string())) << c.name;
    EXPECT_EQ(ctx.error().text().find('\n'), std::string::npos) << c.name;
  }
}

TEST(ServerContext, GoodPairWithItsChain) {
  Pki pki;
  auto ctx = MakeServerContext(pki.pair("a"));
  ASSERT_TRUE(ctx) << ctx.error().text();
}

TEST(Settings, AllThreeOrNone) {
  const auto env = [](std::string cert, std::string key, std::string port) {
    EnvValues v;
    v.TLSCertFile = std::move(cert);
    v.TLSKeyFile = std::move(key);
    v.AppTLSPort = std::move(port);
    return Env(std::move(v));
  };
  // The result has two layers: the outer one says whether the settings are consistent, the inner
  // one whether TLS is configured at all. Three empty values are therefore a success that holds
  // nothing.
  auto none = SettingsFrom(env("", "", ""));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto all = SettingsFrom(env("c", "k", "8443"));
  ASSERT_TRUE(all && *all);
  EXPECT_EQ((*all)->port, "8443");
  auto some = SettingsFrom(env("c", "", ""));
  ASSERT_FALSE(some);
  EXPECT_EQ(
      some.error().text(),
      "TLS_CERT_FILE, TLS_KEY_FILE and APP_TLS_PORT are set together or not at all; missing: TLS_KEY_FILE, "
      "APP_TLS_PORT");
}

// One loopback acceptor answering handshakes with whatever context the holder has now.
class Acceptor {
 public:
  // Port 0 lets the kernel pick a free port, which port() reads back. Listening starts here, so a
  // client may connect before the serving thread reaches accept.
  explicit Acceptor(std::function<ServerContext()> context) : context_(std::move(context)) {
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }

  // Serves one connection on a thread: the handshake, then "ok" on success.
  std::thread serveOne() {
    // The thread uses this object's members, so the Acceptor must outlive it and the caller must
    // join it. It blocks in accept until a client connects.
    return std::thread([this] {
      tcp::socket sock(io_);
      acceptor_.accept(sock);
      // The context is asked for once per connection, after the accept, so a reload between two
      // connections shows in the second. The local variable holds it for as long as the stream
      // needs it.
      ServerContext ctx = context_();
      ssl::stream<tcp::socket> s(std::move(sock), *ctx);
      boost::system::error_code ec;
      // The error code overload matters: a refused client is an expected outcome here, and an
      // exception leaving the thread would terminate the test program.
      s.handshake(ssl::stream_base::server, ec);
      if (!ec) {
        asio::write(s, asio::buffer("ok", 2), ec);
        s.shutdown(ec);
      }
    });
  }

 private:
  std::function<ServerContext()> context_;
  asio::io_context io_;
  // Must stay declared after `io_`, which it is built from and which has to be destroyed after it.
  tcp::acceptor acceptor_{io_};
};

// `ok` means that the handshake succeeded and the server's two bytes arrived. The other fields
// keep their defaults when the handshake fails.
struct ClientResult {
  bool ok = false;
  std::string alpn, version, fingerprint;
  bool ticket = false;
};

// A client of the given settings, trusting the CA and checking the name "localhost".
ClientResult Connect(Acceptor& server, X509* ca, const std::function<void(SSL_CTX*)>& tune) {
  std::thread t = server.serveOne();
  asio::io_context io;
  ssl::context ctx(ssl::context::tls_client);
  // The store takes its own reference, so the caller still owns `ca`.
  X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.native_handle()), ca);
  ctx.set_verify_mode(ssl::verify_peer);
  // Runs after the defaults so that a test can override them, and before the stream is made,
  // because an SSL object copies its settings from the context when it is created.
  tune(ctx.native_handle());
  ssl::stream<tcp::socket> s(io, ctx);
  // The connection goes to a bare address, so the name has to be given by hand: this call makes
  // verification check it against the certificate, the next one sends it to the server as SNI.
  SSL_set1_host(s.native_handle(), "localhost");
  SSL_set_tlsext_host_name(s.native_handle(), "localhost");
  ClientResult r;
  boost::system::error_code ec;
  s.lowest_layer().connect({asio::ip::make_address("127.0.0.1"), server.port()}, ec);
  if (!ec) s.handshake(ssl::stream_base::client, ec);
  if (!ec) {
    char buf[2];
    // In TLS 1.3 the client's handshake can finish before the server has accepted it, so only the
    // data that follows proves that both sides agreed.
    asio::read(s, asio::buffer(buf), ec);
    r.ok = !ec && std::string(buf, 2) == "ok";
    const unsigned char* proto = nullptr;
    unsigned int len = 0;
    SSL_get0_alpn_selected(s.native_handle(), &proto, &len);
    r.alpn.assign(reinterpret_cast<const char*>(proto), len);
    r.version = SSL_get_version(s.native_handle());
    // This getter hands over a reference that X509Ptr releases, whereas SSL_get_session below only
    // lends its pointer, which must not be freed.
    X509Ptr peer(SSL_get1_peer_certificate(s.native_handle()));
    r.fingerprint = Fingerprint(peer.get());
    SSL_SESSION* session = SSL_get_session(s.native_handle());
    r.ticket = session != nullptr && SSL_SESSION_has_ticket(session) == 1;
  }
  // Closing comes before the join: after "ok" the server's shutdown waits for the client's answer,
  // and the closed socket ends that wait.
  s.lowest_layer().close(ec);
  t.join();
  return r;
}

void Alpn(SSL_CTX* ctx, std::initializer_list<std::string_view> protos) {
  std::string wire;
  for (auto p : protos) {
    // ALPN's wire format puts a length byte before each name and no separator between them, so
    // {"h2", "http/1.1"} becomes 1 + 2 + 1 + 8 = 12 bytes. A name must be 1 to 255 bytes long.
    wire += static_cast<char>(p.size());
    wire += p;
  }
  SSL_CTX_set_alpn_protos(ctx, reinterpret_cast<const unsigned char*>(wire.data()),
                          static_cast<unsigned>(wire.size()));
}

TEST(Handshake, ModernClientsConnectAndOldOnesAreRefused) {
  Pki pki;
  auto ctx = MakeServerContext(pki.pair("a"));
  ASSERT_TRUE(ctx) << ctx.error().text();
  Acceptor server([&] { return *ctx; });

  // The client lists h2 first, so getting http/1.1 shows that the server's own choice decides.
  auto tls13 = Connect(server, pki.ca.get(), [](SSL_CTX* c) { Alpn(c, {"h2", "http/1.1"}); });
  EXPECT_TRUE(tls13.ok);
  EXPECT_EQ(tls13.version, "TLSv1.3");
  EXPECT_EQ(tls13.alpn, "http/1.1");

  auto tls12 = Connect(server, pki.ca.get(), [](SSL_CTX* c) {
    // The cipher list below governs TLS 1.2 and older only, so without this cap the handshake
    // would settle on TLS 1.3 and ignore it.
    SSL_CTX_set_max_proto_version(c, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(c, "ECDHE-ECDSA-AES128-GCM-SHA256");
  });
  EXPECT_TRUE(tls12.ok);
  EXPECT_EQ(tls12.version, "TLSv1.2");
  EXPECT_FALSE(tls12.ticket) << "session tickets are off";

  struct Refused {
    const char* name;
    std::function<void(SSL_CTX*)> tune;
  };
  const Refused refused[] = {
      // The client as lax as it can be, so only the server's settings refuse it.
      {"TLS 1.1",
       [](SSL_CTX* c) {
         SSL_CTX_set_security_level(c, 0);
         SSL_CTX_set_min_proto_version(c, TLS1_VERSION);
         SSL_CTX_set_max_proto_version(c, TLS1_1_VERSION);
         SSL_CTX_set_cipher_list(c, "ALL:@SECLEVEL=0");
       }},
      {"TLS 1.0",
       [](SSL_CTX* c) {
         SSL_CTX_set_security_level(c, 0);
         SSL_CTX_set_min_proto_version(c, TLS1_VERSION);
         SSL_CTX_set_max_proto_version(c, TLS1_VERSION);
         SSL_CTX_set_cipher_list(c, "ALL:@SECLEVEL=0");
       }},
      {"TLS 1.2 with CBC and SHA-1",
       [](SSL_CTX* c) {
         SSL_CTX_set_max_proto_version(c, TLS1_2_VERSION);
         // Both suites use CBC, the first with SHA-1 and the second with SHA-384, so the refusal
         // covers CBC with the newer hash as well.
         SSL_CTX_set_cipher_list(c, "ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA384");
       }},
      {"ALPN without http/1.1", [](SSL_CTX* c) { Alpn(c, {"h2"}); }},
  };
  for (const auto& r : refused) {
    EXPECT_FALSE(Connect(server, pki.ca.get(), r.tune).ok) << r.name;
  }
}

// A certificate of its own (an RSA key from a public CA, say) gets the same rules.
TEST(Handshake, RsaCertificateWithoutForwardSecrecyIsRefused) {
  Pki pki;
  const std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -addext "
      "subjectAltName=DNS:localhost -days 2 -keyout " +
      pki.path("r.key") + " -out " + pki.path("r.crt") + " 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto ctx = MakeServerContext({pki.path("r.crt"), pki.path("r.key"), "0"});
  ASSERT_TRUE(ctx) << ctx.error().text();
  Acceptor server([&] { return *ctx; });
  // The certificate is self-signed, so the client trusts the certificate itself in place of a CA.
  X509Ptr self = std::move(ParseCertificates(*ReadFile(pki.path("r.crt"))).front());
  const auto tls12 = [](const char* ciphers) {
    return [ciphers](SSL_CTX* c) {
      SSL_CTX_set_max_proto_version(c, TLS1_2_VERSION);
      SSL_CTX_set_cipher_list(c, ciphers);
    };
  };
  EXPECT_TRUE(Connect(server, self.get(), tls12("ECDHE-RSA-AES128-GCM-SHA256")).ok);
  // These suites use GCM but plain RSA key exchange, so the missing forward secrecy is what rules
  // them out. The next line keeps ECDHE and fails on CBC with SHA-1 instead.
  EXPECT_FALSE(Connect(server, self.get(), tls12("AES128-GCM-SHA256:AES256-GCM-SHA384")).ok);
  EXPECT_FALSE(Connect(server, self.get(), tls12("ECDHE-RSA-AES128-SHA")).ok);
}

TEST(Holder, BadNewPairKeepsTheOldOneAndGoodOneReplacesIt) {
  Pki pki;
  const Settings live = pki.pair("live");
  auto holder = ContextHolder::Load(live);
  ASSERT_TRUE(holder) << holder.error().text();
  Acceptor server([&] { return (*holder)->Current(); });
  const std::string first = Connect(server, pki.ca.get(), [](SSL_CTX*) {}).fingerprint;
  ASSERT_FALSE(first.empty());

  // Again two layers: an error means a new pair was refused, and the inner bool tells whether the
  // context was replaced.
  auto same = (*holder)->ReloadIfChanged();
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same) << "nothing changed";

  // A key that belongs to another certificate.
  pki.pair("other");
  // Only the key is replaced while the old certificate stays, which leaves a mismatched pair on
  // disk, like a renewal caught halfway.
  std::filesystem::copy_file(pki.path("other.key"), live.keyFile,
                             std::filesystem::copy_options::overwrite_existing);
  const ServerContext before = (*holder)->Current();
  ::testing::internal::CaptureStderr();
  auto bad = (*holder)->ReloadIfChanged();
  // The files are the same as in the call before, so this one must report no change rather than
  // the error again. That is how a broken pair is logged once and not at every check.
  auto again = (*holder)->ReloadIfChanged();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(bad);
  EXPECT_NE(
      log.find(" TLS: keeping the certificate in use: TLS_KEY_FILE " + live.keyFile + " does not match"),
      std::string::npos)
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << "one line, once: " << log;
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  // Compares the context itself, not just its contents: a refused reload must leave the very same
  // one in place.
  EXPECT_EQ((*holder)->Current(), before);
  EXPECT_EQ(Connect(server, pki.ca.get(), [](SSL_CTX*) {}).fingerprint, first);

  // A whole new pair.
  std::filesystem::copy_file(pki.path("other.crt"), live.certFile,
                             std::filesystem::copy_options::overwrite_existing);
  // The matching key is already there from the earlier copy, so the certificate alone completes
  // the pair. It also shows that an earlier refusal does not block a later good pair.
  auto good = (*holder)->ReloadIfChanged();
  ASSERT_TRUE(good) << good.error().text();
  EXPECT_TRUE(*good);
  const std::string second = Connect(server, pki.ca.get(), [](SSL_CTX*) {}).fingerprint;
  EXPECT_FALSE(second.empty());
  EXPECT_NE(second, first);
  // A connection begun on the old context keeps it: the holder only hands out new ones.
  EXPECT_NE(before, (*holder)->Current());
}

}  // namespace
}  // namespace nookery::tls

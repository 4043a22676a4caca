// STARTTLS with certificates made here by the openssl command line tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "mail/mailer.hpp"
#include "mail/smtp_client.hpp"
#include "smtp_test_server.hpp"

namespace nookery {
namespace {

using test::makeMailer;
using test::runCommand;
using test::ScopedEnv;
using test::SmtpServer;
using test::TempDir;

constexpr int kPort = 25413;
constexpr int kOtherLoopbackPort = 25414;
const std::string kUser = "robot@example.org";
const std::string kPassword = "s3cret";
const std::string kTo = "ops@example.org";

// A self-signed certificate for localhost, and a test CA with two leaves: one for localhost and
// 127.0.0.2 (deliberately not 127.0.0.1), one for another name only.
class Certificates {
 public:
  // The CA has to exist before signLeaf, which signs with its key. log_ is set first because run
  // sends the output of each command there.
  Certificates() {
    log_ = dir_.file("openssl.log");
    // Without -nodes openssl would ask for a passphrase to encrypt the new key, and nobody is
    // there to type one.
    const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                         "-nodes"};
    // localhost is among the alternative names, so a client connecting to localhost can reject
    // this certificate for its missing trust but not for its name.
    run({"openssl", "req", "-x509"}, ec,
        {"-keyout", selfKey(), "-out", selfCert(), "-days", "2", "-subj", "/CN=localhost", "-addext",
         "subjectAltName=DNS:localhost"});
    run({"openssl", "req", "-x509"}, ec,
        {"-keyout", dir_.file("ca.key"), "-out", caCert(), "-days", "2", "-subj", "/CN=Nookery Test CA",
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    signLeaf("leaf", "DNS:localhost,IP:127.0.0.2");
    signLeaf("other", "DNS:mail.example.org");
  }

  std::string selfCert() const { return dir_.file("self.pem"); }
  std::string selfKey() const { return dir_.file("self.key"); }
  std::string caCert() const { return dir_.file("ca.pem"); }
  std::string leafCert() const { return dir_.file("leaf.pem"); }
  std::string leafKey() const { return dir_.file("leaf.key"); }
  std::string otherCert() const { return dir_.file("other.pem"); }
  std::string otherKey() const { return dir_.file("other.key"); }

 private:
  // Joins the three lists in order into one command line. On failure the exception carries the
  // whole log, output of earlier commands included.
  void run(std::vector<std::string> args, const std::vector<std::string>& more,
           const std::vector<std::string>& rest) {
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), rest.begin(), rest.end());
    if (runCommand(args, log_) != 0) throw std::runtime_error("openssl failed: " + test::readFile(log_));
  }

  // Makes a key and a signing request, then has the CA turn the request into a certificate. The
  // host names come from the extension file, not from the request; the common name is just the
  // label, such as leaf.
  void signLeaf(const std::string& name, const std::string& altNames) {
    const std::string csr = dir_.file(name + ".csr"), ext = dir_.file(name + ".ext");
    run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"}, {},
        {"-keyout", dir_.file(name + ".key"), "-out", csr, "-subj", "/CN=" + name});
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before openssl reads it.
    std::ofstream(ext) << "subjectAltName=" << altNames << "\n"
                       << "basicConstraints=CA:FALSE\n"
                          "keyUsage=digitalSignature\n"
                          "extendedKeyUsage=serverAuth\n";
    run({"openssl", "x509", "-req", "-in", csr, "-CA", caCert(), "-CAkey", dir_.file("ca.key"),
         "-CAcreateserial", "-out", dir_.file(name + ".pem"), "-days", "2", "-extfile", ext},
        {}, {});
  }

  TempDir dir_;
  std::string log_;
};

// The certificates are made once per suite and shared by its tests, which saves running openssl
// for each one. They sit behind a pointer so that TearDownTestSuite can delete the directory with
// the keys when the suite ends.
class SmtpTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certs_ = std::make_unique<Certificates>(); }
  static void TearDownTestSuite() { certs_.reset(); }

  static std::vector<std::string> tlsServer(const std::string& cert, const std::string& key) {
    return {"--starttls",      cert,     key, "--require-starttls", "--auth-user", kUser,
            "--auth-password", kPassword};
  }

  static std::unique_ptr<Certificates> certs_;
};

std::unique_ptr<Certificates> SmtpTls::certs_;

TEST_F(SmtpTls, UntrustedCertificateFailsVerification) {
  // The system store only: the self-signed certificate is in no trusted chain.
  ScopedEnv cafile("SSL_CERT_FILE", std::nullopt);
  SmtpServer server("127.0.0.1", kPort, tlsServer(certs_->selfCert(), certs_->selfKey()));
  auto s = makeMailer("localhost", server.port(), kUser, kPassword).Send(kTo, "s", "b");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(), "tls: failed to verify certificate: self-signed certificate");
  // Nothing after STARTTLS reached the server, least of all the password.
  EXPECT_EQ(server.wire().lines, (std::vector<std::string>{"EHLO localhost\r\n", "STARTTLS\r\n"}));
  EXPECT_TRUE(server.messages().empty());
}

TEST_F(SmtpTls, TrustedCertificateCarriesTheWholeExchange) {
  // SSL_CERT_FILE replaces OpenSSL's default CA file, so the test CA counts as trusted in this
  // scope. Declared first, it is restored last, after the server has stopped.
  ScopedEnv cafile("SSL_CERT_FILE", certs_->caCert());
  SmtpServer server("127.0.0.1", kPort, tlsServer(certs_->leafCert(), certs_->leafKey()));
  auto s = makeMailer("localhost", server.port(), kUser, kPassword).Send(kTo, "over TLS", ".dot\nline");
  ASSERT_TRUE(s.has_value()) << s.error().text();
  auto msgs = server.messages();
  ASSERT_EQ(msgs.size(), 1u);
  // The body went in with a bare newline and a leading dot. The recorded data has CRLF and a
  // single dot, so any dot doubling used on the wire has been undone.
  EXPECT_EQ(msgs[0].data, BuildMessage(kUser, kTo, "over TLS", ".dot\r\nline"));
  // EHLO appears twice because SMTP starts over after the TLS handshake: what the server offered
  // in clear text no longer counts. AUTH LOGIN then carries the user and the password as separate
  // base64 lines.
  std::vector<std::string> want = {"EHLO localhost\r\n",
                                   "STARTTLS\r\n",
                                   "EHLO localhost\r\n",
                                   "AUTH LOGIN\r\n",
                                   smtp::Base64Encode(kUser) + "\r\n",
                                   smtp::Base64Encode(kPassword) + "\r\n",
                                   "MAIL FROM:<robot@example.org> BODY=8BITMIME\r\n",
                                   "RCPT TO:<ops@example.org>\r\n",
                                   "DATA\r\n"};
  EXPECT_EQ(test::commandsBeforeData(msgs[0].wire), want);
  EXPECT_EQ(msgs[0].sni, "localhost");
}

TEST_F(SmtpTls, EncryptionAllowsAuthToANonLocalHost) {
  ScopedEnv cafile("SSL_CERT_FILE", certs_->caCert());
  SmtpServer server("127.0.0.2", kOtherLoopbackPort, tlsServer(certs_->leafCert(), certs_->leafKey()));
  auto s = makeMailer("127.0.0.2", server.port(), kUser, kPassword).Send(kTo, "s", "b");
  ASSERT_TRUE(s.has_value()) << s.error().text();
  auto msgs = server.messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].sni, std::nullopt);  // server names only, never addresses
}

struct MismatchCase {
  const char* name;
  bool otherLeaf;  // the leaf for mail.example.org instead of the one for localhost and 127.0.0.2
  std::string host;
  std::string error;
};

// Inherits the certificate setup and adds the parameter. GoogleTest calls SetUpTestSuite again for
// this suite, so it works with a fresh set of certificates.
class SmtpTlsHostCheck : public SmtpTls, public ::testing::WithParamInterface<MismatchCase> {};

TEST_P(SmtpTlsHostCheck, CertificateForAnotherHostIsRefused) {
  // Signed by the trusted CA, but not for the host the mailer was told to use.
  const auto& c = GetParam();
  ScopedEnv cafile("SSL_CERT_FILE", certs_->caCert());
  SmtpServer server("127.0.0.1", kPort,
                    c.otherLeaf ? tlsServer(certs_->otherCert(), certs_->otherKey())
                                : tlsServer(certs_->leafCert(), certs_->leafKey()));
  auto s = makeMailer(c.host, server.port(), kUser, kPassword).Send(kTo, "s", "b");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(), c.error);
  // The client gave up at the handshake, so neither the second EHLO nor the credentials were sent.
  EXPECT_EQ(server.wire().lines, (std::vector<std::string>{"EHLO localhost\r\n", "STARTTLS\r\n"}));
  EXPECT_TRUE(server.messages().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Names, SmtpTlsHostCheck,
    ::testing::Values(MismatchCase{"AddressNotInCertificate", false, "127.0.0.1",
                                   "tls: failed to verify certificate: IP address mismatch"},
                      MismatchCase{"NameNotInCertificate", true, "localhost",
                                   "tls: failed to verify certificate: hostname mismatch"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nookery

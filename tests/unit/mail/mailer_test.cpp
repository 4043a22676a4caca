// Settings, message text, the LOGIN authenticator and the DATA encoding, without a server.
#include <gtest/gtest.h>

#include "mail/mailer.hpp"
#include "mail/smtp_client.hpp"
#include "smtp_test_server.hpp"

namespace nookery {
namespace {

using test::makeMailer;

// Feeds tables of settings, server prompts and message texts to the mail code and compares the
// results, error texts included. makeMailer turns four raw strings into a Mailer, whose Send here
// either succeeds at once because it is disabled or fails on the way to a connection. The LOGIN
// suites play the server's side by calling Start and Next on mailerAuth directly. BuildMessage,
// EncodeData and the Base64 pair are checked as plain text functions, and no state passes from one
// case to the next.
struct InitCase {
  const char* name;
  std::string host, port, user, password;
  bool enabled;
  std::string wantHost, wantPort, wantUser, wantPassword;
};

class MailerInit : public ::testing::TestWithParam<InitCase> {};

// One setting that is empty after trimming clears all four: BlankHost passes a good port, user and
// password, yet each of them is expected to read back as "".
TEST_P(MailerInit, EnabledOnlyWithAllFourTrimmedSettings) {
  const auto& c = GetParam();
  Mailer m = makeMailer(c.host, c.port, c.user, c.password);
  EXPECT_EQ(m.enabled(), c.enabled);
  EXPECT_EQ(m.host, c.wantHost);
  EXPECT_EQ(m.port, c.wantPort);
  EXPECT_EQ(m.user, c.wantUser);
  EXPECT_EQ(m.password, c.wantPassword);
}

// Trimming takes spaces, tabs and line feeds off the ends only, so "  pass word  " keeps its inner
// space. The case names become test names, which gtest requires to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Settings, MailerInit,
    ::testing::Values(
        InitCase{"AllSet", "smtp.example.org", "587", "robot@example.org", "pw", true, "smtp.example.org",
                 "587", "robot@example.org", "pw"},
        InitCase{"Trimmed", " smtp.example.org\t", " 587 ", "\trobot@example.org \n", "  pass word  ", true,
                 "smtp.example.org", "587", "robot@example.org", "pass word"},
        InitCase{"EmptyPassword", "smtp.example.org", "587", "robot@example.org", "", false, "", "", "", ""},
        InitCase{"BlankPassword", "smtp.example.org", "587", "robot@example.org", "   ", false, "", "", "",
                 ""},
        InitCase{"BlankHost", "\t \n", "587", "robot@example.org", "pw", false, "", "", "", ""},
        InitCase{"EmptyPort", "smtp.example.org", "", "robot@example.org", "pw", false, "", "", "", ""},
        InitCase{"BlankUser", "smtp.example.org", "587", " ", "pw", false, "", "", "", ""},
        InitCase{"NothingSet", "", "", "", "", false, "", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing listens on this port: an attempt to connect could only fail.
constexpr const char* kDeadPort = "25410";

// The password of three spaces disables the mailer. Success proves that no connection was tried,
// since the same port gives an error in the next test.
TEST(MailerSend, DisabledMailerSucceedsWithoutConnecting) {
  Mailer m = makeMailer("127.0.0.1", kDeadPort, "robot@example.org", "   ");
  ASSERT_FALSE(m.enabled());
  auto s = m.Send("ops@example.org", "AUTO - Nookery error", "boom");
  EXPECT_TRUE(s.has_value()) << s.error().text();
}

// Needs the port to stay unused on the test machine. The tail of the expected text is the system's
// own wording for a refused connection.
TEST(MailerSend, ConnectionFailureIsReported) {
  Mailer m = makeMailer("127.0.0.1", kDeadPort, "robot@example.org", "pw");
  ASSERT_TRUE(m.enabled());
  auto s = m.Send("ops@example.org", "AUTO - Nookery error", "boom");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(), "dial tcp 127.0.0.1:25410: Connection refused");
}

// The top-level name "invalid" is reserved and never resolves. Only the start of the text is
// compared, because the resolver's wording differs between systems.
TEST(MailerSend, UnknownHostIsReported) {
  Mailer m = makeMailer("no-such-host.invalid", kDeadPort, "robot@example.org", "pw");
  auto s = m.Send("ops@example.org", "s", "b");
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().text().starts_with("dial tcp: lookup no-such-host.invalid: ")) << s.error().text();
}

// The line feed inside the body stays bare and only a closing CRLF is added; turning it into CRLF
// is left to EncodeData.
TEST(BuildMessage, HeaderLinesEmptyLineAndBody) {
  EXPECT_EQ(BuildMessage("robot@example.org", "ops@example.org", "AUTO - Nookery error", "line 1\nline 2"),
            "To: ops@example.org\r\n"
            "From: robot@example.org\r\n"
            "Subject: AUTO - Nookery error\r\n"
            "Content-Type: text/plain; charset=\"UTF-8\"\r\n"
            "\r\n"
            "line 1\nline 2\r\n");
}

// The Content-Type line promises UTF-8, so the bytes must pass through as given, without encoded
// words in the subject or a transfer encoding of the body.
TEST(BuildMessage, SubjectAndBodyStayUnencodedUtf8) {
  std::string msg = BuildMessage("a@b", "c@d", "Ошибка", "ключ ✓");
  EXPECT_NE(msg.find("\r\nSubject: Ошибка\r\n"), std::string::npos);
  EXPECT_TRUE(msg.ends_with("\r\n\r\nключ ✓\r\n"));
}

struct StartCase {
  const char* host;
  bool tls;
  bool allowed;
};

class LoginStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(LoginStart, PlainTextOnlyToTheLocalHost) {
  const auto& c = GetParam();
  mailerAuth auth("robot", "pw");
  auto r = auth.Start({c.host, c.tls});
  if (c.allowed) {
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(*r, "LOGIN");
  } else {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "unencrypted connection");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, LoginStart,
    ::testing::Values(StartCase{"localhost", false, true}, StartCase{"127.0.0.1", false, true},
                      StartCase{"::1", false, true}, StartCase{"127.0.0.2", false, false},
                      StartCase{"LOCALHOST", false, false}, StartCase{"smtp.example.org", false, false},
                      StartCase{"smtp.example.org", true, true}, StartCase{"127.0.0.2", true, true}));

struct NextCase {
  std::string challenge;
  // True while the server waits for an answer; when false, even "Username:" gets no answer and no
  // error.
  bool more;
  std::optional<std::string> answer;  // nullopt: no answer
  std::string error;                  // empty: no error
};

class LoginNext : public ::testing::TestWithParam<NextCase> {};

// Each case calls Next on a new object without Start, so a password prompt is answered with no
// user prompt before it: the text of the challenge decides, not its position.
TEST_P(LoginNext, AnswersPromptsInAnySpelling) {
  const auto& c = GetParam();
  mailerAuth auth("robot@example.org", "s3cret");
  auto r = auth.Next(c.challenge, c.more);
  if (!c.error.empty()) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), c.error);
    return;
  }
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(*r, c.answer);
}

// A challenge is trimmed, lowercased and stripped of one final colon before it is compared.
// "Username::" therefore becomes "username:", which matches nothing and appears in that form in
// the error.
INSTANTIATE_TEST_SUITE_P(
    Challenges, LoginNext,
    ::testing::Values(NextCase{"Username:", true, "robot@example.org", ""},
                      NextCase{"username", true, "robot@example.org", ""},
                      NextCase{"USERNAME:", true, "robot@example.org", ""},
                      NextCase{" \tUsername: \r\n", true, "robot@example.org", ""},
                      NextCase{"Password:", true, "s3cret", ""}, NextCase{"PASSWORD", true, "s3cret", ""},
                      NextCase{" password: ", true, "s3cret", ""},
                      NextCase{"User Name:", true, std::nullopt, "unexpected server challenge: user name"},
                      NextCase{"Username::", true, std::nullopt, "unexpected server challenge: username:"},
                      NextCase{"", true, std::nullopt, "unexpected server challenge: "},
                      NextCase{"2.7.0 Authentication successful", false, std::nullopt, ""},
                      NextCase{"Username:", false, std::nullopt, ""}));

struct DataCase {
  const char* name;
  std::string in, wire;
};

class DataEncoding : public ::testing::TestWithParam<DataCase> {};

TEST_P(DataEncoding, LineEndsAndTransparency) {
  EXPECT_EQ(smtp::EncodeData(GetParam().in), GetParam().wire);
}

// A dot is doubled only at the start of a line, and a lone CR does not start one, so "x\r.y" keeps
// its single dot. Text that lacks a final line end gets one before the closing dot line: "a\r"
// needs just the LF, and empty input becomes an empty line.
INSTANTIATE_TEST_SUITE_P(
    Messages, DataEncoding,
    ::testing::Values(DataCase{"CrLfKept", "a\r\nb\r\n", "a\r\nb\r\n.\r\n"},
                      DataCase{"BareLfBecomesCrLf", "a\nb\n", "a\r\nb\r\n.\r\n"},
                      DataCase{"LeadingDotsDoubled", ".x\r\n..y\r\n", "..x\r\n...y\r\n.\r\n"},
                      DataCase{"LoneDotLine", "a\n.\nb\n", "a\r\n..\r\nb\r\n.\r\n"},
                      DataCase{"DotInsideLineKept", "a.b\r\n", "a.b\r\n.\r\n"},
                      DataCase{"UnterminatedLastLine", "no end", "no end\r\n.\r\n"},
                      DataCase{"Empty", "", "\r\n.\r\n"},
                      DataCase{"LoneCrPasses", "a\rb\r\n", "a\rb\r\n.\r\n"},
                      DataCase{"TrailingCrCompleted", "a\r", "a\r\n.\r\n"},
                      DataCase{"DotAfterLoneCrNotALineStart", "x\r.y\n", "x\r.y\r\n.\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Lengths 0 to 6 meet each padding form twice or more: one byte over a multiple of three gives
// "==", two give "=".
TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string, std::string> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(smtp::Base64Encode(plain), encoded);
    auto d = smtp::Base64Decode(encoded);
    ASSERT_TRUE(d.has_value()) << encoded;
    EXPECT_EQ(*d, plain);
  }
}

TEST(Base64, EveryByteRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // The lengths 0, 37, 74 and so on leave remainders 0, 1 and 2 when divided by three, so tails
  // with each kind of padding are tried.
  for (std::size_t len = 0; len <= all.size(); len += 37) {
    std::string part = all.substr(all.size() - len);
    auto d = smtp::Base64Decode(smtp::Base64Encode(part));
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(*d, part);
  }
}

// Covers missing, surplus and misplaced padding, a foreign character, data after the padding and
// an inner space. The reported offset is left open.
TEST(Base64, MalformedInputIsRefused) {
  for (const char* bad : {"Zg", "Zg=", "Z===", "=Zg=", "Zm9v!", "Zg==Zg==", "Zm 9v"}) {
    auto d = smtp::Base64Decode(bad);
    ASSERT_FALSE(d.has_value()) << bad;
    EXPECT_TRUE(d.error().text().starts_with("illegal base64 data at input byte ")) << bad;
  }
}

}  // namespace
}  // namespace nookery

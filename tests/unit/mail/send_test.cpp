// Whole SMTP conversations with a real server (aiosmtpd) on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <thread>

#include "mail/mailer.hpp"
#include "mail/smtp_client.hpp"
#include "smtp_test_server.hpp"

namespace nookery {
namespace {

using test::commandsBeforeData;
using test::makeMailer;
using test::SmtpServer;

// Sends mail through a Mailer to an SmtpServer that each test starts on loopback with options
// shaping its replies. Afterwards the test reads back what the server recorded: parsed messages
// with sender, recipients, options and data, and the raw lines of the conversation. Comparing the
// raw lines shows the order of commands and, in the failing cases, how far the client went before
// it gave up. The server is a local object, so it is gone before the next test uses the same port.
constexpr int kPort = 25411;
constexpr int kOtherLoopbackPort = 25412;
const std::string kUser = "robot@example.org";
const std::string kPassword = "s3cret";
const std::string kTo = "ops@example.org";

// Builds a LOGIN answer as it stands on the wire: the user name and the password each travel as
// one Base64 line.
std::string b64line(const std::string& s) {
  return smtp::Base64Encode(s) + "\r\n";
}

// Options for a server that accepts just the test user and password, with the extra options of the
// test placed after them.
std::vector<std::string> authServer(std::vector<std::string> extra = {}) {
  std::vector<std::string> o = {"--auth-user", kUser, "--auth-password", kPassword};
  o.insert(o.end(), extra.begin(), extra.end());
  return o;
}

// Compares the first four letters without regard to case, as SMTP commands may be written either
// way. A shorter line is compared whole, and the cast is needed because toupper is undefined for
// negative char values.
bool sentAuth(const std::vector<std::string>& lines) {
  return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    std::string up = l.substr(0, 4);
    for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return up == "AUTH";
  });
}

TEST(SmtpSend, DeliversTheMessageAsBuilt) {
  SmtpServer server("127.0.0.1", kPort, authServer());
  Mailer m = makeMailer("localhost", server.port(), kUser, kPassword);
  auto s = m.Send(kTo, "AUTO - Nookery error", "pq: relation \"things\" does not exist");
  ASSERT_TRUE(s.has_value()) << s.error().text();

  auto msgs = server.messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].mailFrom, kUser);
  EXPECT_EQ(msgs[0].rcptTos, std::vector<std::string>{kTo});
  EXPECT_EQ(msgs[0].data,
            "To: ops@example.org\r\n"
            "From: robot@example.org\r\n"
            "Subject: AUTO - Nookery error\r\n"
            "Content-Type: text/plain; charset=\"UTF-8\"\r\n"
            "\r\n"
            "pq: relation \"things\" does not exist\r\n");
  // LOGIN sends the user and the password as separate lines, each in reply to a prompt. The BODY
  // option is there because this server offers 8BITMIME.
  std::vector<std::string> want = {"EHLO localhost\r\n",
                                   "AUTH LOGIN\r\n",
                                   b64line(kUser),
                                   b64line(kPassword),
                                   "MAIL FROM:<robot@example.org> BODY=8BITMIME\r\n",
                                   "RCPT TO:<ops@example.org>\r\n",
                                   "DATA\r\n"};
  EXPECT_EQ(commandsBeforeData(msgs[0].wire), want);
  // QUIT follows the message, so it is looked up in the record of the whole session and not in the
  // lines kept with the message.
  auto wire = server.wire();
  EXPECT_EQ(wire.connections, 1);
  ASSERT_FALSE(wire.lines.empty());
  EXPECT_EQ(wire.lines.back(), "QUIT\r\n");
}

struct OptionsCase {
  const char* name;
  std::vector<std::string> serverOptions;
  std::vector<std::string> mailOptions;
};

class SmtpMailOptions : public ::testing::TestWithParam<OptionsCase> {};

// The mail is plain ASCII throughout, so the options can only come from what the server offered,
// not from the content.
TEST_P(SmtpMailOptions, FollowTheOfferedExtensions) {
  SmtpServer server("127.0.0.1", kPort, authServer(GetParam().serverOptions));
  auto s = makeMailer("localhost", server.port(), kUser, kPassword).Send(kTo, "s", "b");
  ASSERT_TRUE(s.has_value()) << s.error().text();
  auto msgs = server.messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].mailOptions, GetParam().mailOptions);
}

// The two options are independent of each other, and when both are offered BODY comes before
// SMTPUTF8.
INSTANTIATE_TEST_SUITE_P(
    Extensions, SmtpMailOptions,
    ::testing::Values(OptionsCase{"EightBitOnly", {}, {"BODY=8BITMIME"}},
                      OptionsCase{"EightBitAndUtf8", {"--smtputf8"}, {"BODY=8BITMIME", "SMTPUTF8"}},
                      OptionsCase{"Utf8Only", {"--smtputf8", "--hide-ext", "8BITMIME"}, {"SMTPUTF8"}},
                      OptionsCase{"Neither", {"--hide-ext", "8BITMIME"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct PromptCase {
  const char* name;
  std::string username, password;
};

class SmtpLoginPrompts : public ::testing::TestWithParam<PromptCase> {};

// The server checks both values, so a delivered message proves that each prompt got the right
// answer; swapped answers would fail the login.
TEST_P(SmtpLoginPrompts, AreAnsweredWithUserThenPassword) {
  SmtpServer server(
      "127.0.0.1", kPort,
      authServer({"--username-prompt", GetParam().username, "--password-prompt", GetParam().password}));
  auto s = makeMailer("localhost", server.port(), kUser, kPassword).Send(kTo, "s", "b");
  ASSERT_TRUE(s.has_value()) << s.error().text();
  EXPECT_EQ(server.messages().size(), 1u);
}

// "UserName" is accepted because it differs only in case. "User Name:" with an inner space is a
// different prompt and belongs to the next suite.
INSTANTIATE_TEST_SUITE_P(Spellings, SmtpLoginPrompts,
                         ::testing::Values(PromptCase{"WithColon", "Username:", "Password:"},
                                           PromptCase{"LowerNoColon", "username", "password"},
                                           PromptCase{"Upper", "USERNAME:", "PASSWORD:"},
                                           PromptCase{"Padded", " Username: ", " Password: "},
                                           PromptCase{"Mixed", "UserName", "passWord:"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadPromptCase {
  const char* name;
  std::string username, password;
  std::string error;
  std::vector<std::string> wire;  // the whole session
};

class SmtpUnexpectedChallenge : public ::testing::TestWithParam<BadPromptCase> {};

// A line with a single "*" is how SMTP lets a client cancel an authentication exchange. The error
// returned must be the one about the challenge, not the server's reply to the cancellation.
TEST_P(SmtpUnexpectedChallenge, CancelsTheExchangeAndQuits) {
  const auto& c = GetParam();
  SmtpServer server("127.0.0.1", kPort,
                    authServer({"--username-prompt", c.username, "--password-prompt", c.password}));
  auto s = makeMailer("localhost", server.port(), kUser, kPassword).Send(kTo, "s", "b");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(), c.error);
  EXPECT_TRUE(server.messages().empty());
  EXPECT_EQ(server.wire().lines, c.wire);
}

// The first case stops before anything secret or personal is sent. In the second the user name has
// already been answered, so its line appears before the "*", but the password never does.
INSTANTIATE_TEST_SUITE_P(Prompts, SmtpUnexpectedChallenge,
                         ::testing::Values(BadPromptCase{"UserName",
                                                         "User Name:",
                                                         "Password:",
                                                         "unexpected server challenge: user name",
                                                         {"EHLO localhost\r\n", "AUTH LOGIN\r\n", "*\r\n",
                                                          "QUIT\r\n"}},
                                           BadPromptCase{"Passwort",
                                                         "Username:",
                                                         "Passwort:",
                                                         "unexpected server challenge: passwort",
                                                         {"EHLO localhost\r\n", "AUTH LOGIN\r\n",
                                                          b64line(kUser), "*\r\n", "QUIT\r\n"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The server's reply comes back as the error text, code included. The client must not go on to
// MAIL FROM after a failed login, yet still ends the session with QUIT.
TEST(SmtpSend, WrongPasswordReportsTheServersReply) {
  SmtpServer server("127.0.0.1", kPort, authServer());
  auto s = makeMailer("localhost", server.port(), kUser, "not-it").Send(kTo, "s", "b");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(), "535 5.7.8 Authentication credentials invalid");
  EXPECT_TRUE(server.messages().empty());
  auto lines = server.wire().lines;
  // The line is matched whole, with the BODY option this server's offer would bring; if the
  // options change, this text must change too or the check proves nothing.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "MAIL FROM:<robot@example.org> BODY=8BITMIME\r\n"), 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "QUIT\r\n");
}

// The last body line is a lone dot without a line end. Unstuffed, it would end the message early;
// doubled to "..", it arrives as "." again.
TEST(SmtpSend, LeadingDotsAreStuffedOnTheWireAndRestored) {
  SmtpServer server("127.0.0.1", kPort, authServer());
  auto s =
      makeMailer("localhost", server.port(), kUser, kPassword).Send(kTo, "s", ".hidden\nplain\n..two\n.");
  ASSERT_TRUE(s.has_value()) << s.error().text();
  auto msgs = server.messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_TRUE(msgs[0].data.ends_with("\r\n\r\n.hidden\r\nplain\r\n..two\r\n.\r\n")) << msgs[0].data;
  const auto& wire = msgs[0].wire;
  // The last five lines are the four body lines and the closing dot, which shows that the lines
  // kept with a message end there.
  std::vector<std::string> tail(wire.end() - 5, wire.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"..hidden\r\n", "plain\r\n", "...two\r\n", "..\r\n", ".\r\n"}));
}

// The body has an empty line in the middle, which must survive as CRLF CRLF and not be merged with
// its neighbour.
TEST(SmtpSend, BareLineFeedsArriveAsCrLf) {
  SmtpServer server("127.0.0.1", kPort, authServer());
  auto s = makeMailer("localhost", server.port(), kUser, kPassword).Send(kTo, "s", "one\ntwo\n\nfour");
  ASSERT_TRUE(s.has_value()) << s.error().text();
  auto msgs = server.messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_TRUE(msgs[0].data.ends_with("\r\n\r\none\r\ntwo\r\n\r\nfour\r\n")) << msgs[0].data;
  // Goes over the whole session, so commands and login answers are held to CRLF as well as the
  // message.
  for (const auto& line : server.wire().lines) EXPECT_TRUE(line.ends_with("\r\n")) << line;
}

struct LineBreakCase {
  const char* name;
  std::string user, to;
};

class SmtpLineBreaks : public ::testing::TestWithParam<LineBreakCase> {};

// The user setting doubles as the sender address, so a line break there is refused in the same way
// as one in the recipient.
TEST_P(SmtpLineBreaks, InAddressesAreRefusedBeforeConnecting) {
  const auto& c = GetParam();
  SmtpServer server("127.0.0.1", kPort, authServer());
  auto s = makeMailer("localhost", server.port(), c.user, kPassword).Send(c.to, "s", "b");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(), "smtp: A line must not contain CR or LF");
  // A good message afterwards: its connection is recorded before it is served, so any
  // connection of the refused one would be recorded before it.
  auto ok = makeMailer("localhost", server.port(), kUser, kPassword).Send(kTo, "s", "b");
  ASSERT_TRUE(ok.has_value()) << ok.error().text();
  // Only the good message may have connected; had the refused one reached the server, the count
  // would be 2.
  EXPECT_EQ(server.wire().connections, 1);
  EXPECT_EQ(server.messages().size(), 1u);
}

// In the first case the CRLF would end the RCPT line and turn the rest of the address into a
// second command. A lone CR or LF is refused too.
INSTANTIATE_TEST_SUITE_P(Addresses, SmtpLineBreaks,
                         ::testing::Values(LineBreakCase{"InjectedRecipient", kUser,
                                                         "ops@example.org\r\nRCPT TO:<evil@example.org>"},
                                           LineBreakCase{"LfInRecipient", kUser, "ops@exa\nmple.org"},
                                           LineBreakCase{"CrInRecipient", kUser, "ops@exa\rmple.org"},
                                           LineBreakCase{"LfInSender", "robot@exa\nmple.org", kTo}),
                         [](const auto& info) { return std::string(info.param.name); });

// The server answers EHLO but does not list AUTH. The client then gives up instead of sending
// without a login, and the recorded session holds the EHLO line alone, with no QUIT.
TEST(SmtpSend, ServerWithoutAuthIsRefused) {
  SmtpServer server("127.0.0.1", kPort, {"--no-auth"});
  auto s = makeMailer("localhost", server.port(), kUser, kPassword).Send(kTo, "s", "b");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(), "smtp: server doesn't support AUTH");
  EXPECT_EQ(server.wire().lines, std::vector<std::string>{"EHLO localhost\r\n"});
  EXPECT_TRUE(server.messages().empty());
}

// A reply to HELO carries no list of extensions, so the client has no offer to judge by: it skips
// the login and adds no BODY option. This differs from a server that answers EHLO without AUTH,
// where sending is refused.
TEST(SmtpSend, HeloFallbackSendsWithoutAuth) {
  SmtpServer server("127.0.0.1", kPort, {"--refuse-ehlo"});
  auto s = makeMailer("localhost", server.port(), kUser, kPassword).Send(kTo, "s", "b");
  ASSERT_TRUE(s.has_value()) << s.error().text();
  auto msgs = server.messages();
  ASSERT_EQ(msgs.size(), 1u);
  std::vector<std::string> want = {"EHLO localhost\r\n", "HELO localhost\r\n",
                                   "MAIL FROM:<robot@example.org>\r\n", "RCPT TO:<ops@example.org>\r\n",
                                   "DATA\r\n"};
  EXPECT_EQ(commandsBeforeData(msgs[0].wire), want);
  EXPECT_TRUE(msgs[0].mailOptions.empty());
}

TEST(SmtpSend, PlainAuthToANonLocalHostIsRefusedBeforeAuth) {
  // 127.0.0.2 is loopback, but by name it is not the local host.
  SmtpServer server("127.0.0.2", kOtherLoopbackPort, authServer());
  // The host name given to the mailer decides, and it is checked after EHLO but before any AUTH
  // line, so neither user nor password leaves the client. The session still ends with QUIT.
  auto s = makeMailer("127.0.0.2", server.port(), kUser, kPassword).Send(kTo, "s", "b");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(), "unencrypted connection");
  auto wire = server.wire();
  EXPECT_FALSE(sentAuth(wire.lines));
  EXPECT_EQ(wire.lines, (std::vector<std::string>{"EHLO localhost\r\n", "QUIT\r\n"}));
  EXPECT_TRUE(server.messages().empty());
}

// The login and MAIL FROM have succeeded by now, so the refusal concerns the recipient alone and
// its reply is passed on unchanged.
TEST(SmtpSend, RefusedRecipientReportsTheServersReply) {
  SmtpServer server("127.0.0.1", kPort, authServer({"--refuse-rcpt", "nobody@example.org"}));
  auto s = makeMailer("localhost", server.port(), kUser, kPassword).Send("nobody@example.org", "s", "b");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(), "550 5.1.1 <nobody@example.org>: no such mailbox");
  EXPECT_TRUE(server.messages().empty());
  // RCPT is the last line: unlike a failed login, a refused recipient is not followed by QUIT.
  EXPECT_EQ(server.wire().lines.back(), "RCPT TO:<nobody@example.org>\r\n");
}

TEST(SmtpSend, ConcurrentSendsEachDeliverTheirOwnMessage) {
  SmtpServer server("127.0.0.1", kPort, authServer());
  Mailer m = makeMailer("localhost", server.port(), kUser, kPassword);
  constexpr int kSenders = 6;
  // Sized before the threads start, so each sender writes its own element and no lock is needed.
  std::vector<Status> results(kSenders);
  {
    // Each jthread joins when destroyed, so the end of this block waits for all senders before
    // results and messages are read. One Mailer is shared by them, while the index is captured by
    // value because the loop changes it.
    std::vector<std::jthread> senders;
    for (int i = 0; i < kSenders; ++i)
      senders.emplace_back([&, i] { results[i] = m.Send(kTo, "s", "sender " + std::to_string(i)); });
  }
  for (const auto& r : results) EXPECT_TRUE(r.has_value()) << r.error().text();
  std::vector<std::string> bodies;
  // The last empty line separates headers from body, and the 4 skips its CRLF CRLF. This works
  // because the bodies contain no empty line themselves.
  for (const auto& msg : server.messages()) bodies.push_back(msg.data.substr(msg.data.rfind("\r\n\r\n") + 4));
  // Arrival order is open, so the bodies are sorted as text. The expected list is built in number
  // order, which agrees only for single digits: with more than ten senders "sender 10" would sort
  // before "sender 2".
  std::sort(bodies.begin(), bodies.end());
  std::vector<std::string> want;
  for (int i = 0; i < kSenders; ++i) want.push_back("sender " + std::to_string(i) + "\r\n");
  EXPECT_EQ(bodies, want);
}

TEST(SmtpSend, EachSendIsItsOwnConversation) {
  SmtpServer server("127.0.0.1", kPort, authServer());
  Mailer m = makeMailer("127.0.0.1", server.port(), kUser, kPassword);
  for (int i = 0; i < 3; ++i) {
    auto s = m.Send(kTo, "s", "message " + std::to_string(i));
    ASSERT_TRUE(s.has_value()) << s.error().text();
  }
  auto msgs = server.messages();
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_TRUE(msgs[2].data.ends_with("\r\n\r\nmessage 2\r\n"));
  EXPECT_EQ(server.wire().connections, 3);
}

}  // namespace
}  // namespace nookery

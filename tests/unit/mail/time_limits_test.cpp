// Every step of a conversation has a time limit: a mail server that accepts and never answers,
// one that stops answering halfway, one that stalls the TLS handshake, and a stop that gives a
// conversation up. A slow server that does answer within the limit still gets the message.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stop_token>

#include "mail/mailer.hpp"
#include "mail/smtp_client.hpp"
#include "scripted_server.hpp"
#include "smtp_test_server.hpp"

namespace nookery {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::makeMailer;
using test::ScriptedServer;

constexpr int kSlowPort = 25415;
const std::string kUser = "robot@example.org";
const std::string kPassword = "s3cret";

struct Outcome {
  Status status;
  Clock::duration took;
};

// Sends on another thread. Should the send not return within a generous bound, the server is
// closed (which frees a client without limits) and the test fails instead of hanging.
Outcome sendGuarded(const Mailer& m, ScriptedServer& server, std::stop_token abort = {}) {
  auto started = Clock::now();
  auto f = std::async(std::launch::async, [&] { return m.Send("ops@example.org", "s", "b", abort); });
  if (f.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "the send was still waiting after 10 s";
    server.close();
  }
  Status s = f.get();
  return {std::move(s), Clock::now() - started};
}

Mailer mailerFor(const ScriptedServer& server, std::chrono::milliseconds timeout) {
  Mailer m = makeMailer("127.0.0.1", server.port(), kUser, kPassword);
  m.timeout = timeout;
  return m;
}

struct StallCase {
  const char* name;
  std::vector<std::string> script;
  const char* wantInError;
};

class SmtpStall : public ::testing::TestWithParam<StallCase> {};

TEST_P(SmtpStall, EndsWithinTheTimeLimit) {
  ScriptedServer server(GetParam().script);
  auto out = sendGuarded(mailerFor(server, 300ms), server);
  ASSERT_FALSE(out.status.has_value());
  EXPECT_NE(out.status.error().text().find(GetParam().wantInError), std::string::npos)
      << out.status.error().text();
  EXPECT_GE(out.took, 250ms);
  EXPECT_LT(out.took, 3s);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SmtpStall,
    ::testing::Values(
        StallCase{"NoGreeting", {}, "no progress within 300 ms"},
        StallCase{"NoAnswerToEhlo", {"220 mail ready\r\n"}, "no progress within 300 ms"},
        // A reply whose last line never comes: the limit holds for the whole reply.
        StallCase{"ReplyCutShort", {"220 mail ready\r\n", "250-mail\r\n250-8BITMIME\r\n"}, "no progress"},
        StallCase{"NoAnswerAfterAuth",
                  {"220 mail ready\r\n", "250-mail\r\n250 AUTH LOGIN\r\n", "334 VXNlcm5hbWU6\r\n"},
                  "no progress"},
        // The server agrees to STARTTLS and then never takes part in the handshake.
        StallCase{"SilentTlsHandshake",
                  {"220 mail ready\r\n", "250-mail\r\n250 STARTTLS\r\n", "220 go ahead\r\n"},
                  "tls: handshake with 127.0.0.1:"}),
    [](const auto& info) { return info.param.name; });

TEST(SmtpStop, GivesTheConversationUpAtOnce) {
  ScriptedServer server;
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  // A limit far longer than the test: only the stop can end the wait.
  auto out = sendGuarded(mailerFor(server, 60s), server, stop.get_token());
  ASSERT_FALSE(out.status.has_value());
  EXPECT_EQ(out.status.error().text(), "smtp: given up at shutdown");
  EXPECT_LT(out.took, 3s);
  EXPECT_EQ(server.accepted(), 1);
}

TEST(SmtpStop, AStopAskedBeforeConnectingSendsNothing) {
  ScriptedServer server;
  std::stop_source stop;
  stop.request_stop();
  auto out = sendGuarded(mailerFor(server, 60s), server, stop.get_token());
  ASSERT_FALSE(out.status.has_value());
  EXPECT_EQ(server.accepted(), 0);
}

TEST(SmtpSlowServer, AnsweringWithinTheLimitDeliversTheExactMessage) {
  // Every reply 0.3 s late: slower than a healthy server, inside a 2 s limit.
  test::SmtpServer server("127.0.0.1", kSlowPort,
                          {"--auth-user", kUser, "--auth-password", kPassword, "--reply-delay", "0.3"});
  Mailer m = makeMailer("localhost", server.port(), kUser, kPassword);
  m.timeout = 2s;
  auto started = Clock::now();
  auto s = m.Send("ops@example.org", "AUTO - Nookery error", "line one\n.line two");
  ASSERT_TRUE(s.has_value()) << s.error().text();
  EXPECT_GE(Clock::now() - started, 2s) << "the server was not slow: the test proves nothing";
  auto msgs = server.messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].data,
            "To: ops@example.org\r\n"
            "From: robot@example.org\r\n"
            "Subject: AUTO - Nookery error\r\n"
            "Content-Type: text/plain; charset=\"UTF-8\"\r\n"
            "\r\n"
            "line one\r\n"
            ".line two\r\n");
}

TEST(MailerInit, TimeLimitComesFromTheSettings) {
  EnvValues v;
  v.SMTPTimeout = 3;
  EXPECT_EQ(Mailer::Init(Env(v)).timeout, 3s);
  EXPECT_EQ(Mailer::Init(Env(EnvValues{})).timeout, 10s);
}

}  // namespace
}  // namespace nookery

// The error-mail queue: sending never waits for the mail server, a full queue drops with one log
// line each, and a stop sends what it can within its bound and gives the rest up.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "mail/outbox.hpp"
#include "scripted_server.hpp"
#include "smtp_test_server.hpp"

namespace nookery {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::makeMailer;
using test::ScriptedServer;
using test::SmtpServer;

// Runs MailOutbox against an SmtpServer that completes conversations and records messages, or a
// ScriptedServer with an empty script that accepts and never answers. Send returns before
// delivery, so a test either polls with waitForMessages or destroys the outbox, whose destructor
// performs the stop. That is why some tests hold the outbox in an inner block and check
// afterwards. Its constructor takes the mailer, the queue size and the time allowed for stopping.
constexpr int kPort = 25416;
const std::string kUser = "robot@example.org";
const std::string kPassword = "s3cret";

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Waits (bounded) until the server has recorded n messages.
std::vector<test::ReceivedMessage> waitForMessages(const SmtpServer& server, std::size_t n) {
  // When the time runs out the shorter list is returned, so callers must check its size before
  // indexing.
  auto until = Clock::now() + 30s;
  auto msgs = server.messages();
  while (msgs.size() < n && Clock::now() < until) {
    std::this_thread::sleep_for(50ms);
    msgs = server.messages();
  }
  return msgs;
}

TEST(MailOutbox, SendReturnsBeforeTheServerHasAnsweredAndTheMessageArrivesAsBuilt) {
  SmtpServer server("127.0.0.1", kPort,
                    {"--auth-user", kUser, "--auth-password", kPassword, "--reply-delay", "0.3"});
  Mailer m = makeMailer("localhost", server.port(), kUser, kPassword);
  MailOutbox outbox(m, 10);
  auto started = Clock::now();
  ASSERT_TRUE(outbox.Send("ops@example.org", "AUTO - Nookery error", "pq: relation \"x\" does not exist"));
  // The limit lies below the server's reply delay of 0.3 s, so a Send that waited for even one
  // reply would miss it.
  EXPECT_LT(Clock::now() - started, 250ms) << "the caller waited for the mail server";
  EXPECT_TRUE(server.messages().empty());
  auto msgs = waitForMessages(server, 1);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].data,
            "To: ops@example.org\r\n"
            "From: robot@example.org\r\n"
            "Subject: AUTO - Nookery error\r\n"
            "Content-Type: text/plain; charset=\"UTF-8\"\r\n"
            "\r\n"
            "pq: relation \"x\" does not exist\r\n");
  EXPECT_EQ(msgs[0].rcptTos, std::vector<std::string>{"ops@example.org"});
}

// If the first mail leaves the queue in time, 3 of 8 are taken and 5 dropped; otherwise 2 and 6.
// Both outcomes are correct.
TEST(MailOutbox, AFullQueueDropsEachFurtherMailWithOneLogLine) {
  ScriptedServer silent;
  Mailer m = makeMailer("127.0.0.1", silent.port(), kUser, kPassword);
  // Long enough that the stalled conversation does not time out and free a place during the loop.
  m.timeout = 30s;
  {
    MailOutbox outbox(m, 2, 100ms);
    testing::internal::CaptureStderr();
    int taken = 0;
    for (int i = 0; i < 8; ++i) taken += outbox.Send("ops@example.org", "s", "b" + std::to_string(i)) ? 1 : 0;
    // Ends the capture before the outbox is destroyed, which keeps the log line of the stop out of
    // the count.
    const std::string log = testing::internal::GetCapturedStderr();
    // Two wait in the queue; at most one more has already left it for the stalled conversation.
    EXPECT_GE(taken, 2);
    EXPECT_LE(taken, 3);
    EXPECT_EQ(outbox.dropped(), static_cast<std::size_t>(8 - taken));
    EXPECT_EQ(countOf(log, "mail: queue full (2 waiting), error mail dropped\n"), 8 - taken) << log;
  }
}

TEST(MailOutbox, StopGivesUpAStalledConversationWithinItsBound) {
  ScriptedServer silent;
  Mailer m = makeMailer("127.0.0.1", silent.port(), kUser, kPassword);
  m.timeout = 60s;
  testing::internal::CaptureStderr();
  auto stopped = Clock::now();
  {
    MailOutbox outbox(m, 10, 300ms);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(outbox.Send("ops@example.org", "s", "b"));
    // Waits up to 2 s for the connection, so that one mail is in conversation when the stop
    // begins.
    for (int i = 0; i < 200 && silent.accepted() == 0; ++i) std::this_thread::sleep_for(10ms);
    stopped = Clock::now();
  }
  const auto took = Clock::now() - stopped;
  const std::string log = testing::internal::GetCapturedStderr();
  // The lower limit leaves some slack under the 300 ms bound; the upper one is far below the 60 s
  // timeout, so only the stop can have ended the wait.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 3s);
  // The 3 counts the mail in conversation as well as the two still queued.
  EXPECT_EQ(countOf(log, "mail: stopping, error mails not sent within 300 ms: 3\n"), 1) << log;
  EXPECT_EQ(silent.accepted(), 1);
}

TEST(MailOutbox, StopSendsWhatIsQueuedWhenTheServerAnswers) {
  SmtpServer server("127.0.0.1", kPort, {"--auth-user", kUser, "--auth-password", kPassword});
  Mailer m = makeMailer("localhost", server.port(), kUser, kPassword);
  {
    MailOutbox outbox(m, 10);
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(outbox.Send("ops@example.org", "s", "message " + std::to_string(i)));
  }
  // Read without polling: the destructor must not return until the queue is sent. Index 2 also
  // checks that order is kept.
  auto msgs = server.messages();
  ASSERT_EQ(msgs.size(), 3u) << "the stop returned before the queue was sent";
  EXPECT_TRUE(msgs[2].data.ends_with("\r\n\r\nmessage 2\r\n"));
}

// Five mails pass through an outbox of size one with none dropped, so a disabled mailer does not
// fill the queue.
TEST(MailOutbox, DisabledMailerTakesEverythingAndSendsNothing) {
  ScriptedServer silent;
  Mailer m = makeMailer("127.0.0.1", silent.port(), kUser, "");
  ASSERT_FALSE(m.enabled());
  MailOutbox outbox(m, 1);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(outbox.Send("ops@example.org", "s", "b"));
  EXPECT_EQ(outbox.dropped(), 0u);
  EXPECT_EQ(silent.accepted(), 0);
}

}  // namespace
}  // namespace nookery

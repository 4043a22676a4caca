#pragma once
// Error mail leaves through a bounded queue, sent one message at a time by a thread of its own,
// so that a slow or silent mail server never delays an answer or holds a worker.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "mail/mailer.hpp"

namespace nookery {

class MailOutbox {
 public:
  // capacity: messages waiting at most (the one being sent not counted). stopBound: how long
  // the stop keeps sending what is still queued.
  MailOutbox(const Mailer& mailer, std::size_t capacity,
             std::chrono::milliseconds stopBound = std::chrono::seconds(5));
  // Sends what is queued for at most stopBound, then gives the rest up (one log line).
  ~MailOutbox();
  MailOutbox(const MailOutbox&) = delete;
  MailOutbox& operator=(const MailOutbox&) = delete;

  // Queues one message and returns at once; with the queue full the message is dropped with
  // one log line and the result is false. A disabled mailer takes nothing and reports true.
  bool Send(std::string_view to, std::string_view subject, std::string_view body);

  // Figures for tests.
  std::size_t queued() const;
  std::size_t dropped() const;

 private:
  struct Message {
    std::string to, subject, body;
  };
  void run();

  const Mailer& mailer_;
  const std::size_t capacity_;
  const std::chrono::milliseconds stopBound_;
  mutable std::mutex mu_;
  std::condition_variable cv_;       // a message was queued, or the stop began
  std::condition_variable drained_;  // the sender has ended
  std::deque<Message> queue_;
  std::size_t dropped_ = 0;
  bool stopping_ = false;
  bool sending_ = false;
  bool ended_ = false;
  std::stop_source abort_;  // ends the conversation in progress once stopBound has passed
  std::thread sender_;      // started with the first message
};

}  // namespace nookery

/*
 * Hands messages from the calling threads to one sender thread through a queue guarded by mu_.
 * Send starts that thread on first use and wakes it through cv_; run takes messages in order and
 * talks to the server with the mutex released. The destructor sets stopping_, waits for ended_,
 * and joins the thread.
 */
#include "mail/outbox.hpp"

#include <pthread.h>

#include <system_error>

#include "core/log.hpp"

namespace nookery {

MailOutbox::MailOutbox(const Mailer& mailer, std::size_t capacity, std::chrono::milliseconds stopBound)
    : mailer_(mailer), capacity_(capacity), stopBound_(stopBound) {}

MailOutbox::~MailOutbox() {
  std::unique_lock lk(mu_);
  stopping_ = true;
  cv_.notify_all();
  if (!sender_.joinable()) return;
  std::size_t unsent = 0;
  // The wait releases mu_, so the sender can go on emptying the queue. On timeout, two messages
  // waiting and one in flight count as 3 unsent.
  if (!drained_.wait_for(lk, stopBound_, [this] { return ended_; })) {
    // The one in flight is given up too; the sender sees the empty queue and ends.
    unsent = queue_.size() + (sending_ ? 1 : 0);
    queue_.clear();
    abort_.request_stop();
  }
  // The sender needs mu_ to finish its loop, so joining with it held would deadlock.
  lk.unlock();
  sender_.join();
  if (unsent > 0) {
    LogLine("mail: stopping, error mails not sent within " + std::to_string(stopBound_.count()) +
            " ms: " + std::to_string(unsent));
  }
}

bool MailOutbox::Send(std::string_view to, std::string_view subject, std::string_view body) {
  if (!mailer_.enabled()) return true;
  std::size_t waiting = 0;
  {
    std::lock_guard lk(mu_);
    if (!stopping_ && queue_.size() < capacity_) {
      if (!sender_.joinable()) {
        try {
          // The new thread blocks on mu_ until this call returns, by which time the first message
          // is queued.
          sender_ = std::thread([this] { run(); });
        } catch (const std::system_error& e) {
          ++dropped_;
          LogLine(std::string("mail: error mail dropped, no thread to send it: ") + e.what());
          return false;
        }
      }
      queue_.push_back({std::string(to), std::string(subject), std::string(body)});
      cv_.notify_one();
      return true;
    }
    ++dropped_;
    waiting = queue_.size();
  }
  LogLine("mail: queue full (" + std::to_string(waiting) + " waiting), error mail dropped");
  return false;
}

void MailOutbox::run() {
  pthread_setname_np(pthread_self(), "nk-mail");
  std::unique_lock lk(mu_);
  for (;;) {
    cv_.wait(lk, [this] { return !queue_.empty() || stopping_; });
    // An empty queue here means the stop has begun; messages still waiting at that point are sent
    // first.
    if (queue_.empty()) break;
    Message m = std::move(queue_.front());
    queue_.pop_front();
    sending_ = true;
    // Unlocked for the whole conversation, so callers can queue more meanwhile.
    lk.unlock();
    // As for every error mail, the result is not reported anywhere.
    (void)mailer_.Send(m.to, m.subject, m.body, abort_.get_token());
    lk.lock();
    sending_ = false;
  }
  ended_ = true;
  drained_.notify_all();
}

std::size_t MailOutbox::queued() const {
  std::lock_guard lk(mu_);
  return queue_.size();
}

std::size_t MailOutbox::dropped() const {
  std::lock_guard lk(mu_);
  return dropped_;
}

}  // namespace nookery

#pragma once
// The daily reminder mail: at its time on each account's own clock, one mail of what is due that
// day and overdue, given once per account and day however many instances of the service run
// and however often they start; none when nothing is due.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "core/error.hpp"
#include "core/time.hpp"
#include "inventory/reminders.hpp"

namespace nookery {
class MailOutbox;
class ReminderDeliveryRepository;
}  // namespace nookery

namespace nookery::inventory {

struct DigestMail {
  std::string subject;
  std::string body;
};

// The mail of the reminders (due before the end of the account's day); links to each thing when
// publicUrl is set.
DigestMail BuildDigest(const std::vector<ComingItem>& due, const Zone& zone, const Instant& now,
                       const std::string& publicUrl);

class Digest {
 public:
  struct Options {
    std::string publicUrl;          // PUBLIC_URL
    std::chrono::seconds every{0};  // 0: at the start of each minute
  };
  Digest(const ReminderDeliveryRepository& delivery, const Reminders& reminders, MailOutbox& outbox,
         Options options);
  // Stops the thread; a look in progress ends first (each statement has the pool's time limit).
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  // Starts the thread that looks for due digests, once.
  void Start();
  // Looks again now (a setting changed).
  void Wake();
  // One look: every account whose time has come today and whose day is not given yet. The
  // number of mails queued.
  Result<int> RunOnce(const Instant& now);

 private:
  void run(std::stop_token stop);

  const ReminderDeliveryRepository& delivery_;
  const Reminders& reminders_;
  MailOutbox& outbox_;
  const Options options_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool woken_ = false;
  std::jthread thread_;
};

}  // namespace nookery::inventory

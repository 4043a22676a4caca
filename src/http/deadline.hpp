#pragma once
// A connection's one clock. When the time last set runs out, the socket's pending operation is
// cancelled and Expired() tells the session that it was the clock, not the client or a stop.
// One timer serves every phase of the connection: moving the deadline later does not touch
// it (it wakes at the earlier time, finds the new deadline and sleeps again), so a busy
// keep-alive connection costs no timer work per request.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>

namespace nookery::http {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Deadline(boost::asio::ip::tcp::socket& socket) : s_(std::make_shared<State>(socket)) {}
  // The timer's handler may still be queued: it finds the socket gone and does nothing.
  ~Deadline() {
    s_->socket = nullptr;
    s_->timer.cancel();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // The pending and following operations must end within d from now.
  void After(Clock::duration d) {
    s_->at = Clock::now() + d;
    s_->expired = false;
    Arm(s_);
  }
  // No limit until the next After (the connection waits on the server, not on the client).
  void Clear() {
    s_->at = Clock::time_point::max();
    s_->expired = false;
  }
  bool Expired() const { return s_->expired; }

 private:
  struct State {
    explicit State(boost::asio::ip::tcp::socket& s) : socket(&s), timer(s.get_executor()) {}
    boost::asio::ip::tcp::socket* socket;
    boost::asio::steady_timer timer;
    Clock::time_point at = Clock::time_point::max();
    bool waiting = false;  // one wait at a time is outstanding
    bool expired = false;
  };

  static void Arm(const std::shared_ptr<State>& s) {
    if (s->waiting) {
      // A wait that ends before the deadline re-arms itself; one that ends after it is woken
      // now and re-arms for the earlier time.
      if (s->timer.expiry() > s->at) s->timer.cancel();
      return;
    }
    s->waiting = true;
    s->timer.expires_at(s->at);
    s->timer.async_wait([s](const boost::system::error_code&) {
      s->waiting = false;
      Check(s);
    });
  }

  static void Check(const std::shared_ptr<State>& s) {
    if (!s->socket || s->at == Clock::time_point::max()) return;
    if (Clock::now() < s->at) {
      Arm(s);
      return;
    }
    s->expired = true;
    s->at = Clock::time_point::max();
    boost::system::error_code ignored;
    s->socket->cancel(ignored);
  }

  std::shared_ptr<State> s_;
};

}  // namespace nookery::http

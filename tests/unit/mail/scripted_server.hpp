#pragma once
// A raw TCP server on loopback that answers from a script and then falls silent: it keeps each
// connection open, reads and discards what arrives and never says another word. Closing it
// (destruction) closes every connection, which also frees a client that has no time limit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace nookery::test {

class ScriptedServer {
 public:
  // replies[0] is sent on connecting (the greeting), replies[i] after the client's i-th line.
  // An empty script is a server that accepts and never answers.
  explicit ScriptedServer(std::vector<std::string> replies = {}) : replies_(std::move(replies)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || ::pipe(wake_) != 0) {
      throw std::runtime_error("cannot open the scripted server");
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() { close(); }

  // Ends serving and closes the listener and every connection.
  void close() {
    if (!thread_.joinable()) return;
    char c = 0;
    (void)!::write(wake_[1], &c, 1);
    thread_.join();
    for (auto& conn : conns_) ::close(conn.fd);
    conns_.clear();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::string port() const { return std::to_string(port_); }
  int accepted() const { return accepted_.load(); }

 private:
  struct Conn {
    int fd;
    std::size_t next;  // index of the reply due after the next line
    std::string partial;
  };

  void send(Conn& c) {
    if (c.next >= replies_.size()) return;
    const std::string& r = replies_[c.next++];
    (void)!::write(c.fd, r.data(), r.size());
  }

  void serve() {
    for (;;) {
      std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      for (auto& c : conns_) fds.push_back({c.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents != 0) return;
      if (fds[1].revents != 0) {
        int fd = ::accept(listener_, nullptr, nullptr);
        if (fd >= 0) {
          ++accepted_;
          conns_.push_back({fd, 0, {}});
          send(conns_.back());
        }
      }
      for (std::size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        Conn& c = conns_[i - 2];
        char buf[4096];
        ssize_t n = ::read(c.fd, buf, sizeof buf);
        if (n <= 0) {
          ::close(c.fd);
          c.fd = -1;
          continue;
        }
        c.partial.append(buf, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = c.partial.find('\n')) != std::string::npos;) {
          c.partial.erase(0, nl + 1);
          send(c);
        }
      }
      std::erase_if(conns_, [](const Conn& c) { return c.fd < 0; });
    }
  }

  std::vector<std::string> replies_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::vector<Conn> conns_;  // the serving thread's own
  std::thread thread_;
};

}  // namespace nookery::test

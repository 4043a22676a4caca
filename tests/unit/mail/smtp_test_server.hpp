/*
 * Lets the mail tests talk to a real SMTP server process and inspect what arrived. SmtpServer
 * spawns the Python script with output files in its own temporary directory, blocks until the
 * child prints its ready line, and stops it on destruction. messages() and wire() parse those
 * JSON-lines files again at each call, so a test sends first and reads afterwards, while the
 * server object is still alive. makeMailer builds the client side from settings, ScopedEnv changes
 * the process environment around a test, and runCommand runs a tool to its end.
 */
#pragma once
// Runs tests/support/smtp_server.py (aiosmtpd) as a child process and reads what it recorded.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/env.hpp"
#include "mail/mailer.hpp"

extern char** environ;

namespace nookery::test {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "nookery-mail-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The returned pointers point into the strings of args, so args must outlive the result and stay
// unchanged while it is used. The closing null is the end mark that posix_spawn expects.
inline std::vector<char*> argvOf(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Runs a command to its end with its output in logFile; returns its exit status.
inline int runCommand(std::vector<std::string> args, const std::string& logFile) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Stdout has to be opened on the log first; stderr then copies that descriptor, so both end up
  // in the same file.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  auto argv = argvOf(args);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A command killed by a signal gives -1, the same as one that could not be spawned.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A file that does not exist yet reads as an empty string and gives no objects; a line that is not
// a JSON object throws.
inline std::vector<boost::json::object> readJsonLines(const std::string& path) {
  std::vector<boost::json::object> out;
  std::istringstream in(readFile(path));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(boost::json::parse(line).as_object());
  }
  return out;
}

inline std::vector<std::string> strings(const boost::json::value& v) {
  std::vector<std::string> out;
  for (const auto& s : v.as_array()) out.emplace_back(s.as_string());
  return out;
}

struct ReceivedMessage {
  std::string mailFrom;
  std::vector<std::string> rcptTos, mailOptions, wire;
  std::string data;
  std::optional<std::string> sni;  // the TLS server name the client sent
};

// Lines the client sent, as the server received them, before the server answered each.
struct Wire {
  int connections = 0;
  std::vector<std::string> lines;  // of every connection, in order
};

class SmtpServer {
 public:
  // Starts the server on host:port with the extra options and waits until it listens.
  SmtpServer(std::string host, int port, std::vector<std::string> options) : host_(host), port_(port) {
    std::vector<std::string> args = {"/usr/bin/python3",
                                     std::string(NOOKERY_SOURCE_DIR) + "/tests/support/smtp_server.py",
                                     "--host",
                                     host,
                                     "--port",
                                     std::to_string(port),
                                     "--out",
                                     dir_.file("out.jsonl"),
                                     "--wire",
                                     dir_.file("wire.jsonl")};
    args.insert(args.end(), options.begin(), options.end());
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    auto argv = argvOf(args);
    int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // With the parent's write end closed, a child that exits early makes read return 0, which ends
    // the wait below instead of running into the timeout.
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      throw std::runtime_error("cannot start the SMTP test server");
    }
    // A guard against a wedged child, not a speed check.
    std::string got;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    // Reads byte by byte so that it stops right at the marker; the 60-second limit starts anew for
    // each byte.
    while (got.find("ready\n") == std::string::npos && poll(&p, 1, 60000) > 0 && read(fds[0], &c, 1) == 1)
      got.push_back(c);
    close(fds[0]);
    if (got.find("ready\n") == std::string::npos) {
      // The destructor does not run when a constructor throws, so the child has to be ended here.
      stop();
      throw std::runtime_error("the SMTP test server did not start on " + host + ":" + std::to_string(port));
    }
  }
  ~SmtpServer() { stop(); }
  SmtpServer(const SmtpServer&) = delete;
  SmtpServer& operator=(const SmtpServer&) = delete;

  std::string port() const { return std::to_string(port_); }

  std::vector<ReceivedMessage> messages() const {
    std::vector<ReceivedMessage> out;
    for (const auto& o : readJsonLines(dir_.file("out.jsonl"))) {
      // Positional initialisation: the order here must follow the members of ReceivedMessage.
      out.push_back(
          {std::string(o.at("mail_from").as_string()), strings(o.at("rcpt_tos")),
           strings(o.at("mail_options")), strings(o.at("wire")), std::string(o.at("data").as_string()),
           o.at("sni").is_null() ? std::nullopt : std::optional<std::string>(o.at("sni").as_string())});
    }
    return out;
  }

  Wire wire() const {
    Wire w;
    for (const auto& o : readJsonLines(dir_.file("wire.jsonl"))) {
      if (o.contains("event")) ++w.connections;
      if (o.contains("line")) w.lines.emplace_back(o.at("line").as_string());
    }
    return w;
  }

 private:
  // Waiting after SIGTERM reaps the child, so its port is released before a later test starts
  // another server on it. Clearing pid_ makes a second call do nothing.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
  }

  // Initialised before the constructor body asks it for file names, and destroyed after
  // ~SmtpServer has ended the child, so the directory outlives the process writing there.
  TempDir dir_;
  std::string host_;
  int port_;
  pid_t pid_ = 0;
};

// Sets (or clears) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    // Copied into a string, because the setenv below may invalidate the pointer from getenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Kept as a bare pointer, so the name must outlive the object; a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

inline Mailer makeMailer(std::string host, std::string port, std::string user, std::string password) {
  EnvValues v;
  v.SMTPHost = std::move(host);
  v.SMTPPort = std::move(port);
  v.SMTPUser = std::move(user);
  v.SMTPPassword = std::move(password);
  return Mailer::Init(Env(std::move(v)));
}

// The commands of a session up to DATA, which is what most tests compare.
inline std::vector<std::string> commandsBeforeData(const std::vector<std::string>& wire) {
  std::vector<std::string> out;
  for (const auto& l : wire) {
    out.push_back(l);
    // Tested after the push, so DATA itself is the last entry; a session without it comes back
    // whole.
    if (l == "DATA\r\n") break;
  }
  return out;
}

}  // namespace nookery::test

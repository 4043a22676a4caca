// Reading a password without it ever appearing on a command line or a terminal.
#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include "admin/admin.hpp"
#include "auth/auth.hpp"
#include "core/wire_texts.hpp"

namespace nookery::admin {
namespace {

// The terminal settings to put back, also when the user presses Ctrl-C at the prompt.
termios gSaved;
// Shared by the signal handler and the normal flow, hence the type. It becomes 1 only after gSaved
// is filled and echo was turned off, so the handler never restores settings that were not read.
volatile std::sig_atomic_t gEchoOff = 0;

// Raising the signal again under its default action lets the process end by that signal, so the
// calling shell sees an interrupt and not a normal exit.
extern "C" void RestoreAndExit(int sig) {
  if (gEchoOff) tcsetattr(STDIN_FILENO, TCSANOW, &gSaved);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Echo is off for the lifetime of one object. The saved settings are global, so two must not
// overlap.
class EchoOff {
 public:
  EchoOff() {
    if (tcgetattr(STDIN_FILENO, &gSaved) != 0) return;
    termios quiet = gSaved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // The newline is still echoed, so the next prompt starts on its own line.
    quiet.c_lflag |= ECHONL;
    std::signal(SIGINT, RestoreAndExit);
    std::signal(SIGTERM, RestoreAndExit);
    // TCSAFLUSH also drops anything typed before the prompt.
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0) gEchoOff = 1;
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  ~EchoOff() {
    if (gEchoOff) tcsetattr(STDIN_FILENO, TCSANOW, &gSaved);
    gEchoOff = 0;
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
  }
};

// One line without its line ending; false at end of input before any character.
bool ReadLine(std::string& out) {
  out.clear();
  // A last line that ends without a newline still counts.
  if (!std::getline(std::cin, out) && out.empty()) return false;
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return true;
}

}  // namespace

void Wipe(std::string& secret) {
  // OPENSSL_cleanse is not optimised away as a plain fill could be. It must run before clear,
  // which sets the size to 0.
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

Result<std::string> ReadPassword(const std::string& username) {
  std::string first;
  if (isatty(STDIN_FILENO)) {
    std::string again;
    {
      // The scope ends before any error is returned, so echo is back on by then.
      EchoOff guard;
      std::fprintf(stderr, "New password for %s: ", username.c_str());
      std::fflush(stderr);
      const bool gotFirst = ReadLine(first);
      if (gotFirst && !first.empty()) {
        std::fputs("Repeat it: ", stderr);
        std::fflush(stderr);
        ReadLine(again);
      }
    }
    // Compared before the second copy is wiped.
    const bool same = first == again;
    Wipe(again);
    if (first.empty()) return fail(Error::other("no password given"));
    if (!same) {
      Wipe(first);
      return fail(Error::other("the two passwords differ; nothing was changed"));
    }
  } else if (!ReadLine(first) || first.empty()) {
    Wipe(first);
    return fail(Error::other("no password on standard input (one line is read)"));
  }
  // Counted in bytes, not letters: an "é" in UTF-8 takes two.
  if (first.size() > kMaxPasswordBytes) {
    Wipe(first);
    return fail(Error::other(std::string(wire::kPasswordTooLong) + "; nothing was changed"));
  }
  return first;
}

}  // namespace nookery::admin

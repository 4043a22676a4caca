#include "images/codec_module.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "core/log.hpp"

namespace nookery::images {
namespace {

constexpr std::string_view kUnavailable = "image: the picture codec is not available";

// Closes a module that loaded but is not the one this service speaks to.
struct Library {
  void* handle = nullptr;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  explicit Library(void* h) : handle(h) {}
  ~Library() {
    if (handle != nullptr) ::dlclose(handle);
  }
  void* release() { return std::exchange(handle, nullptr); }
};

std::string DlError() {
  const char* text = ::dlerror();
  return text != nullptr ? text : "unknown error";
}

// The file must be a regular file that only its owner (root or the service's own user), and at
// most the service's own group, may change: code loaded into the process is as trusted as the
// executable beside it.
Status CheckFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(Error::other(path + ": " + std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return fail(Error::other(path + ": not a regular file"));
  if ((st.st_mode & S_IWOTH) != 0) return fail(Error::other(path + ": writable by anyone"));
  if ((st.st_mode & S_IWGRP) != 0 && st.st_gid != ::getegid())
    return fail(Error::other(path + ": writable by another group"));
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return fail(Error::other(path + ": owned by another user"));
  return {};
}

Result<const nk_codec*> Load() {
  auto path = CodecPath();
  if (!path) return fail(path.error());
  if (auto st = CheckFile(*path); !st) return fail(st.error());
  ::dlerror();
  // Kept for the life of the process: libvips cannot be unloaded once started.
  Library lib(::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL));
  if (lib.handle == nullptr) return fail(Error::other(DlError()));
  auto entry = reinterpret_cast<nk_codec_entry_fn>(::dlsym(lib.handle, NK_CODEC_ENTRY));
  if (entry == nullptr) return fail(Error::other(*path + ": no " NK_CODEC_ENTRY));
  const nk_codec* codec = entry();
  if (codec == nullptr || codec->version != NK_CODEC_VERSION) {
    return fail(Error::other(*path + ": version " + std::to_string(codec ? codec->version : 0) +
                             ", expected " + std::to_string(NK_CODEC_VERSION)));
  }
  std::array<char, 512> err{};
  if (codec->start(err.data(), err.size()) != 0) return fail(Error::other(*path + ": " + err.data()));
  lib.release();
  return codec;
}

}  // namespace

Result<std::string> CodecPath() {
  std::array<char, 4096> buf{};
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || std::size_t(n) >= buf.size()) {
    return fail(Error::other(std::string("/proc/self/exe: ") + (n < 0 ? std::strerror(errno) : "too long")));
  }
  std::string exe(buf.data(), std::size_t(n));
  const auto slash = exe.rfind('/');
  if (slash == std::string::npos) return fail(Error::other("/proc/self/exe: " + exe + " is not absolute"));
  return exe.substr(0, slash + 1) + kCodecFile;
}

Result<const nk_codec*> Codec() {
  static std::atomic<const nk_codec*> loaded{nullptr};
  static std::mutex mu;
  if (const nk_codec* codec = loaded.load(std::memory_order_acquire)) return codec;
  std::lock_guard lock(mu);
  if (const nk_codec* codec = loaded.load(std::memory_order_relaxed)) return codec;
  auto codec = Load();
  if (!codec) {
    LogLine("images: the picture codec did not load: " + codec.error().text());
    return fail(Error::other(std::string(kUnavailable)));
  }
  loaded.store(*codec, std::memory_order_release);
  return *codec;
}

}  // namespace nookery::images

#if defined(__SANITIZE_ADDRESS__)
#define NOOKERY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NOOKERY_ASAN 1
#endif
#endif

#if defined(NOOKERY_ASAN)
// The sanitized builds: the leak check's walk over dynamic TLS crashes once libraries with
// thread-local data (glib, under libvips) came in through dlopen (GCC 12's runtime on
// glibc 2.36, and clang 16's), so the runtime does not track dynamic TLS; everything else is still checked.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
#endif

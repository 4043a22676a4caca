#include "repositories/file_repository.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "images/bmp.hpp"
#include "images/convert.hpp"

namespace nookery {
namespace {

constexpr std::string_view kPrefix = "/files/";

// Stored paths name one file directly in the files directory; anything else (a path read
// from a row written by hand, say) must never reach the file system.
bool ValidPath(std::string_view path) {
  if (!path.starts_with(kPrefix)) return false;
  std::string_view name = path.substr(kPrefix.size());
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

Error SysError(std::string_view op, const std::string& file, int err) {
  return Error::other(std::string(op) + " " + file + ": " + std::strerror(err));
}

// A file being written under a hidden name; removed again unless it was renamed into place.
class TempFile {
 public:
  explicit TempFile(std::string dir) : name_(std::move(dir) + "/.upload-XXXXXX") {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (created_ && !kept_) ::unlink(name_.c_str());
  }

  Status Create() {
    fd_ = ::mkostemp(name_.data(), O_CLOEXEC);
    if (fd_ < 0) return fail(SysError("open", name_, errno));
    created_ = true;
    // mkostemp makes it mode 0600: nobody else reads a picture while it is being written.
    return {};
  }

  Status Write(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(SysError("write", name_, errno));
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    // Complete now: readable by the static server's readers (a proxy in front, say).
    if (::fchmod(fd_, 0644) != 0) return fail(SysError("chmod", name_, errno));
    // On disk before it gets its final name, so a crash never leaves a torn picture there.
    if (::fsync(fd_) != 0) return fail(SysError("sync", name_, errno));
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(SysError("close", name_, errno));
    return {};
  }

  Status RenameTo(const std::string& target) {
    if (::rename(name_.c_str(), target.c_str()) != 0) return fail(SysError("rename", target, errno));
    kept_ = true;
    return {};
  }

 private:
  std::string name_;
  int fd_ = -1;
  bool created_ = false;
  bool kept_ = false;
};

}  // namespace

// The pictures in work at once may hold as much as two of the largest allowed as 8-bit RGBA
// (400 MB by default): room for one more beside a large one, and a crowd of large uploads
// cannot take the memory of the process.
bool IsStoredName(std::string_view name) {
  constexpr std::string_view kTime = "0000-00-00-00-00-00_";
  constexpr std::size_t kRandom = 10;
  if (name.size() <= kTime.size() + kRandom) return false;
  for (std::size_t i = 0; i < kTime.size(); ++i) {
    const char c = name[i];
    if (kTime[i] == '0' ? !(c >= '0' && c <= '9') : c != kTime[i]) return false;
  }
  for (const char c : name.substr(kTime.size(), kRandom)) {
    if (!(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z')) return false;
  }
  return images::ForExtension(name.substr(kTime.size() + kRandom)).has_value();
}

FileRepository::FileRepository(std::filesystem::path publicDir, PictureLimits limits)
    : dir(std::move(publicDir)),
      maxPixels_(limits.maxPixels > 0 ? limits.maxPixels : images::kDefaultMaxPixels),
      pool_(std::make_unique<images::Pool>(limits.workers,
                                           maxPixels_ > std::numeric_limits<std::int64_t>::max() / 8
                                               ? std::numeric_limits<std::int64_t>::max()
                                               : 8 * maxPixels_)) {}

Result<std::int64_t> FileRepository::Check(std::string_view upload, std::string_view path) const {
  if (!ValidPath(path)) return fail(Error::other("image: invalid stored path"));
  auto picture = images::Picture::Open(upload, maxPixels_);
  if (!picture) return fail(picture.error());
  const auto out = images::ForExtension(images::ExtensionOf(path));
  if (!out) return fail(Error::other("image: unsupported format"));
  if (*out != images::Format::Bmp) return 0;
  // Exact, but for a BMP upload whose alpha only decoding reveals, which only adds to it.
  const images::Size t = picture->target();
  return images::BmpFileSize(t.width, t.height, picture->alpha() ? 4 : 3);
}

Result<std::string> FileRepository::Convert(std::string_view upload, std::string_view path) const {
  if (!ValidPath(path)) return fail(Error::other("image: invalid stored path"));
  auto picture = images::Picture::Open(upload, maxPixels_);
  if (!picture) return fail(picture.error());
  const auto out = images::ForExtension(images::ExtensionOf(path));
  if (!out) return fail(Error::other("image: unsupported format"));
  auto slot = pool_->Acquire(picture->cost());
  return picture->Store(*out);
}

Status FileRepository::Write(std::string_view path, std::string_view picture) const {
  if (!ValidPath(path)) return fail(Error::other("image: invalid stored path"));
  const std::string disk = dir.native() + std::string(path);
  TempFile tmp(dir.native() + std::string(kPrefix.substr(0, kPrefix.size() - 1)));
  if (auto st = tmp.Create(); !st) return st;
  if (auto st = tmp.Write(picture); !st) return st;
  return tmp.RenameTo(disk);
}

Status FileRepository::Save(std::string_view upload, std::string_view path) const {
  auto picture = Convert(upload, path);
  if (!picture) return fail(picture.error());
  return Write(path, *picture);
}

Status FileRepository::Delete(std::string_view path) const {
  if (!ValidPath(path)) return fail(Error::other("image: invalid stored path"));
  const std::string disk = dir.native() + std::string(path);
  if (::unlink(disk.c_str()) != 0 && errno != ENOENT) return fail(SysError("remove", disk, errno));
  return {};
}

}  // namespace nookery

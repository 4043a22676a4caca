#include "inventory/pictures.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>

#include "core/random.hpp"
#include "db/pool.hpp"
#include "images/format.hpp"
#include "repositories/file_repository.hpp"
#include "repositories/place_image_repository.hpp"
#include "repositories/thing_image_repository.hpp"

namespace nookery::inventory {
namespace {

// YYYY-MM-DD-HH-MM-SS in UTC.
std::string UploadTime(std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d-%H-%M-%S", &tm);
  return buf;
}

// The files an upload has stored so far; removed again unless the upload got its rows.
class SavedFiles {
 public:
  explicit SavedFiles(const FileRepository& files) : files_(files) {}
  SavedFiles(const SavedFiles&) = delete;
  SavedFiles& operator=(const SavedFiles&) = delete;
  ~SavedFiles() {
    if (kept_) return;
    for (const auto& p : paths_) (void)files_.Delete(p);
  }
  void add(std::string path) { paths_.push_back(std::move(path)); }
  const std::vector<std::string>& paths() const { return paths_; }
  void keep() { kept_ = true; }

 private:
  const FileRepository& files_;
  std::vector<std::string> paths_;
  bool kept_ = false;
};

template <class Store, class Req>
Status AddRows(db::Pool& pool, const Store& store, std::int64_t target,
               const std::vector<std::string>& paths) {
  auto tx = pool.Begin(db::kBeginReadCommitted);
  if (!tx) return fail(tx.error());
  for (const auto& path : paths) {
    // A failed insert drops the transaction here, which rolls it back at once.
    if (auto st = store.Add(Req{target, path}, &*tx); !st) return st;
  }
  return tx->Commit();
}

// The target is proved by the very statement that will record the pictures, in a transaction
// that is rolled back: a missing place or thing is refused with the database's own answer
// before any picture is converted or written.
template <class Store, class Req>
Status ProveTarget(db::Pool& pool, const Store& store, std::int64_t target, const std::string& path) {
  auto tx = pool.Begin(db::kBeginReadCommitted);
  if (!tx) return fail(tx.error());
  return store.Add(Req{target, path}, &*tx);  // the transaction rolls back as it goes
}

template <class Store>
Status DeleteOne(const Store& store, const FileRepository& files, std::int64_t imageId) {
  auto image = store.Get(imageId);
  if (!image) return fail(image.error());
  if (auto st = store.Delete(imageId); !st) return st;
  return files.Delete(image->Image);
}

}  // namespace

Result<std::vector<Image>> Pictures::OfPlace(std::int64_t placeId) const {
  // The things' pictures are read on a second connection while the places' are.
  auto pendingThingImages = s_.thingImages.SendGetByPlaceID(placeId);
  auto images = s_.placeImages.GetByPlaceID(placeId);
  if (!images) return fail(images.error());
  auto thingImages = pendingThingImages.Get();
  if (!thingImages) return fail(thingImages.error());
  images->insert(images->end(), std::make_move_iterator(thingImages->begin()),
                 std::make_move_iterator(thingImages->end()));
  std::sort(images->begin(), images->end(),
            [](const Image& a, const Image& b) { return a.CreatedAt.instant > b.CreatedAt.instant; });
  return images;
}

Result<std::vector<Image>> Pictures::OfThing(std::int64_t thingId) const {
  return s_.thingImages.GetByThingID(thingId);
}

Status Pictures::Add(const Upload& upload) const {
  // Everything that can be refused without work is refused before any picture is looked at.
  if ((upload.PlaceID == 0 && upload.ThingID == 0) || upload.files.empty()) return fail(Error::refused());
  if (std::int64_t(upload.files.size()) > limits_.maxFiles) {
    return fail(Error::tooLarge("upload: more than " + std::to_string(limits_.maxFiles) + " files"));
  }

  const std::string time = UploadTime(std::chrono::system_clock::now());
  std::vector<std::string> paths;
  for (const auto& file : upload.files) {
    auto random = GenerateRandomString(10);
    if (!random) return fail(random.error());
    paths.push_back("/files/" + time + "_" + *random + std::string(images::ExtensionOf(file.filename)));
  }
  const bool ofThing = upload.ThingID > 0;
  if (auto st = ofThing ? ProveTarget<ThingImageRepository, models::AddThingImageRequest>(
                              s_.pool, s_.thingImages, upload.ThingID, paths.front())
                        : ProveTarget<PlaceImageRepository, models::AddPlaceImageRequest>(
                              s_.pool, s_.placeImages, upload.PlaceID, paths.front());
      !st) {
    return st;
  }

  // The disk budget, first from the headers (exact for BMP, the format that grows most), then
  // from each encoded picture before it is written.
  const std::int64_t maxBytes = limits_.maxBytes;
  const std::string tooManyBytes =
      "upload: the stored pictures would take more than " + std::to_string(maxBytes) + " bytes";
  std::size_t refusedAt = upload.files.size();
  std::optional<Error> refusal;
  std::int64_t least = 0;
  for (std::size_t i = 0; i < upload.files.size() && !refusal; ++i) {
    auto bytes = s_.files.Check(upload.files[i].data, paths[i]);
    if (bytes) least += *bytes;
    if (!bytes || least > maxBytes) {
      refusedAt = i;
      refusal = bytes ? Error::tooLarge(tooManyBytes) : bytes.error();
    }
  }

  // The answer names the first file that fails, in upload order: one refused from its header
  // is reported only once the files before it have decoded (a cut JPEG fails only then). Those
  // are converted, not written.
  SavedFiles saved(s_.files);
  std::int64_t written = 0;
  for (std::size_t i = 0; i < refusedAt; ++i) {
    auto picture = s_.files.Convert(upload.files[i].data, paths[i]);
    if (!picture) return fail(picture.error());
    if (std::int64_t(picture->size()) > maxBytes - written) return fail(Error::tooLarge(tooManyBytes));
    written += std::int64_t(picture->size());
    if (refusal) continue;
    if (auto st = s_.files.Write(paths[i], *picture); !st) return st;
    saved.add(paths[i]);
  }
  if (refusal) return fail(std::move(*refusal));

  Status st = ofThing ? AddRows<ThingImageRepository, models::AddThingImageRequest>(
                            s_.pool, s_.thingImages, upload.ThingID, saved.paths())
                      : AddRows<PlaceImageRepository, models::AddPlaceImageRequest>(
                            s_.pool, s_.placeImages, upload.PlaceID, saved.paths());
  if (!st) return st;
  saved.keep();
  return {};
}

Status Pictures::DeleteOfPlace(std::int64_t imageId) const {
  return DeleteOne(s_.placeImages, s_.files, imageId);
}

Status Pictures::DeleteOfThing(std::int64_t imageId) const {
  return DeleteOne(s_.thingImages, s_.files, imageId);
}

}  // namespace nookery::inventory

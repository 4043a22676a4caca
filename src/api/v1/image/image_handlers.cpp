// Uploading, listing and deleting the photographs of places and things.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

#include "api/v1/image/handlers.hpp"
#include "core/random.hpp"
#include "core/strings.hpp"
#include "dto/common.hpp"
#include "dto/image.hpp"
#include "http/location.hpp"
#include "images/format.hpp"
#include "mappers/image.hpp"
#include "repositories/file_repository.hpp"
#include "repositories/place_image_repository.hpp"
#include "repositories/thing_image_repository.hpp"

namespace nookery::api {
namespace {

// A form value read as a decimal integer, with the same failure text as a path parameter.
Result<std::int64_t> FormInt(const std::string& text) {
  std::int64_t v = 0;
  switch (ParseDecimal(text, v)) {
    case IntParse::Ok:
      return v;
    case IntParse::Range:
      return httpError(400, "strconv.Atoi: parsing \"" + text + "\": value out of range");
    case IntParse::Syntax:
      break;
  }
  return httpError(400, "strconv.Atoi: parsing \"" + text + "\": invalid syntax");
}

// The first plain value of a form field, if the form has one.
const http::FormPart* FirstValue(const std::vector<http::FormPart>& parts, std::string_view name) {
  for (const auto& p : parts) {
    if (p.name == name && (!p.filename || p.filename->empty())) return &p;
  }
  return nullptr;
}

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
Status AddRows(const Store& store, std::int64_t target, const std::vector<std::string>& paths) {
  auto tx = store.BeginTx(Isolation::ReadCommitted);
  if (!tx) return asHttp(500, tx.error());
  for (const auto& path : paths) {
    // A failed insert drops the transaction here, which rolls it back at once.
    if (auto st = store.Add(Req{target, path}, &*tx); !st) return asHttp(500, st.error());
  }
  if (auto st = store.CommitTx(&*tx); !st) return asHttp(500, st.error());
  return {};
}

// The target is proved by the very statement that will record the pictures, in a transaction
// that is rolled back: a missing place or thing is refused with the database's own answer
// before any picture is converted or written.
template <class Store, class Req>
Status ProveTarget(const Store& store, std::int64_t target, const std::string& path) {
  auto tx = store.BeginTx(Isolation::ReadCommitted);
  if (!tx) return asHttp(500, tx.error());
  if (auto st = store.Add(Req{target, path}, &*tx); !st) return asHttp(500, st.error());
  return {};  // the transaction rolls back as it goes
}

template <class Store>
http::Handler DeleteImage(const Store& store, const FileRepository& files) {
  return [&store, &files](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("imageId");
    if (!id) return fail(id.error());
    auto image = store.Get(*id);
    if (!image) return image.error().isNoRows() ? httpError(400) : asHttp(500, image.error());
    if (auto st = store.Delete(*id); !st) return asHttp(500, st.error());
    if (auto st = files.Delete(image->Image); !st) return asHttp(500, st.error());
    return ctx.json(dto::EmptyResponse{});
  };
}

}  // namespace

http::Handler GetPlaceImagesHandler(const ImageStores& s) {
  return [s](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("placeId");
    if (!id) return fail(id.error());
    auto images = s.placeImages.GetByPlaceID(*id);
    if (!images) return asHttp(500, images.error());
    auto thingImages = s.thingImages.GetByPlaceID(*id);
    if (!thingImages) return asHttp(500, thingImages.error());
    images->insert(images->end(), std::make_move_iterator(thingImages->begin()),
                   std::make_move_iterator(thingImages->end()));
    std::sort(images->begin(), images->end(),
              [](const Image& a, const Image& b) { return a.CreatedAt.instant > b.CreatedAt.instant; });
    ApplyLocation(ctx, *images);
    return ctx.json(mappers::ConvertToImagesResponseDTO(*images));
  };
}

http::Handler GetThingImagesHandler(const ImageStores& s) {
  return [s](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("thingId");
    if (!id) return fail(id.error());
    auto images = s.thingImages.GetByThingID(*id);
    if (!images) return asHttp(500, images.error());
    ApplyLocation(ctx, *images);
    return ctx.json(mappers::ConvertToImagesResponseDTO(*images));
  };
}

http::Handler AddImageHandler(const ImageStores& s, UploadLimits limits) {
  return [s, limits](http::Context& ctx) -> Status {
    const std::string_view contentType = ctx.header("Content-Type");
    if (http::NormalizedContentType(contentType) != "multipart/form-data") {
      return httpError(400, "request has no multipart/form-data Content-Type");
    }
    auto parts = http::ParseMultipart(contentType, ctx.body());
    if (!parts) return asHttp(400, parts.error());

    std::int64_t placeId = 0, thingId = 0;
    if (const auto* p = FirstValue(*parts, "place_id")) {
      auto v = FormInt(p->data);
      if (!v) return fail(v.error());
      placeId = *v;
    }
    if (const auto* p = FirstValue(*parts, "thing_id")) {
      auto v = FormInt(p->data);
      if (!v) return fail(v.error());
      thingId = *v;
    }

    // Everything that can be refused without work is refused before any picture is looked at.
    std::vector<const http::FormPart*> pictures;
    for (const auto& part : *parts) {
      if (part.name == "files" && part.filename && !part.filename->empty()) pictures.push_back(&part);
    }
    if ((placeId == 0 && thingId == 0) || pictures.empty()) return httpError(400);
    if (std::int64_t(pictures.size()) > limits.maxFiles) {
      return httpError(413, "upload: more than " + std::to_string(limits.maxFiles) + " files");
    }

    const std::string time = UploadTime(std::chrono::system_clock::now());
    std::vector<std::string> paths;
    for (const auto* part : pictures) {
      auto random = GenerateRandomString(10);
      if (!random) return asHttp(500, random.error());
      paths.push_back("/files/" + time + "_" + *random + std::string(images::ExtensionOf(*part->filename)));
    }
    if (auto st = thingId > 0 ? ProveTarget<ThingImageRepository, models::AddThingImageRequest>(
                                    s.thingImages, thingId, paths.front())
                              : ProveTarget<PlaceImageRepository, models::AddPlaceImageRequest>(
                                    s.placeImages, placeId, paths.front());
        !st) {
      return st;
    }

    // The disk budget, first from the headers (exact for BMP, the format that grows most), then
    // from each encoded picture before it is written.
    const FileRepository& files = s.files;
    const std::int64_t maxBytes = limits.maxBytes;
    const std::string tooManyBytes =
        "upload: the stored pictures would take more than " + std::to_string(maxBytes) + " bytes";
    std::int64_t least = 0;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      auto bytes = files.Check(pictures[i]->data, paths[i]);
      if (!bytes) return asHttp(500, bytes.error());
      least += *bytes;
      if (least > maxBytes) return httpError(413, tooManyBytes);
    }

    SavedFiles saved(files);
    std::int64_t written = 0;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      auto picture = files.Convert(pictures[i]->data, paths[i]);
      if (!picture) return asHttp(500, picture.error());
      if (std::int64_t(picture->size()) > maxBytes - written) return httpError(413, tooManyBytes);
      if (auto st = files.Write(paths[i], *picture); !st) return asHttp(500, st.error());
      written += std::int64_t(picture->size());
      saved.add(paths[i]);
    }

    Status st = thingId > 0 ? AddRows<ThingImageRepository, models::AddThingImageRequest>(
                                  s.thingImages, thingId, saved.paths())
                            : AddRows<PlaceImageRepository, models::AddPlaceImageRequest>(
                                  s.placeImages, placeId, saved.paths());
    if (!st) return st;
    saved.keep();
    return ctx.json(dto::EmptyResponse{});
  };
}

http::Handler DeletePlaceImageHandler(const ImageStores& s) {
  return DeleteImage(s.placeImages, s.files);
}

http::Handler DeleteThingImageHandler(const ImageStores& s) {
  return DeleteImage(s.thingImages, s.files);
}

}  // namespace nookery::api

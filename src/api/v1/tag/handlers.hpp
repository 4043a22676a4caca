#pragma once
// Handlers of /api/v1/tags and of a thing's tags.
#include "http/context.hpp"

namespace nookery {
class TagRepository;
class ThingRepository;
class ThingTagRepository;
namespace inventory {
class Tags;
}
}  // namespace nookery

namespace nookery::api {

// The tag catalogue, its attachments to things, and the things they attach to.
struct TagStores {
  const TagRepository& tags;
  const ThingTagRepository& thingTags;
  const ThingRepository& things;
};

http::Handler GetTagsHandler(const TagStores& s);
http::Handler GetTagHandler(const TagStores& s);
http::Handler GetThingTagsHandler(const TagStores& s);
http::Handler AddTagHandler(const TagStores& s);
http::Handler AddThingTagHandler(const TagStores& s);
http::Handler UpdateTagHandler(const TagStores& s);
http::Handler DeleteTagHandler(const inventory::Tags& tags);
http::Handler DeleteThingTagHandler(const TagStores& s);

}  // namespace nookery::api

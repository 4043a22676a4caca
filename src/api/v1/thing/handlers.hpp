#pragma once
#include "http/context.hpp"

namespace nookery {
class FileRepository;
class PlaceThingRepository;
class ThingImageRepository;
class ThingNotificationRepository;
class ThingRepository;
class ThingTagRepository;
}  // namespace nookery

namespace nookery::api {

// Things with their placements; the tags of a place's things are read with them.
struct ThingStores {
  const ThingRepository& things;
  const PlaceThingRepository& placeThings;
  const ThingTagRepository& thingTags;
};

// What deleting a thing removes: its pictures and their files, and its other rows.
struct ThingDeletionStores {
  const ThingRepository& things;
  const ThingImageRepository& thingImages;
  const PlaceThingRepository& placeThings;
  const ThingTagRepository& thingTags;
  const ThingNotificationRepository& notifications;
  const FileRepository& files;
};

http::Handler GetThingHandler(const ThingStores& s);
http::Handler SearchThingHandler(const ThingStores& s);
http::Handler GetPlaceThingsHandler(const ThingStores& s);
http::Handler AddThingHandler(const ThingStores& s);
http::Handler UpdateThingHandler(const ThingStores& s);
http::Handler DeleteThingHandler(const ThingDeletionStores& s);

}  // namespace nookery::api

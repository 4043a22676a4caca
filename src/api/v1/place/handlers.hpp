#pragma once
#include "http/context.hpp"

namespace nookery {
class FileRepository;
class PlaceImageRepository;
class PlaceRepository;
class PlaceThingRepository;
class ThingImageRepository;
class ThingNotificationRepository;
class ThingRepository;
class ThingTagRepository;
}  // namespace nookery

namespace nookery::api {

// What deleting a place removes: its pictures, the things lying in it (with their rows), the
// place, and the picture files.
struct PlaceDeletionStores {
  const PlaceRepository& places;
  const PlaceImageRepository& placeImages;
  const ThingRepository& things;
  const ThingImageRepository& thingImages;
  const PlaceThingRepository& placeThings;
  const ThingTagRepository& thingTags;
  const ThingNotificationRepository& notifications;
  const FileRepository& files;
};

http::Handler GetPlacesHandler(const PlaceRepository& places);
http::Handler GetPlaceTreeHandler(const PlaceRepository& places);
http::Handler GetPlaceHandler(const PlaceRepository& places);
http::Handler GetNestedPlacesHandler(const PlaceRepository& places);
http::Handler AddPlaceHandler(const PlaceRepository& places);
http::Handler UpdatePlaceHandler(const PlaceRepository& places);
http::Handler DeletePlaceHandler(const PlaceDeletionStores& s);

}  // namespace nookery::api

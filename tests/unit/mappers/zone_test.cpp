// Every mapper shows each time of its record in the zone it is given, whatever zone the record
// was read with, and leaves the instant alone.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "mappers/image.hpp"
#include "mappers/notification.hpp"
#include "mappers/place.hpp"
#include "mappers/tag.hpp"
#include "mappers/thing.hpp"
#include "timezone/zone.hpp"

namespace nookery {
namespace {

using namespace std::chrono;

// 2024-03-01 23:30:00 UTC, as the store reads it.
const Time kRead{Instant{sys_days{year{2024} / 3 / 1} + hours{23} + minutes{30}}, Zone::utc()};

// Each row: a mapper run on a record read at kRead, giving every time text it shows.
struct Case {
  // Goes into the failure message, because the rows share one test body and a mismatch would
  // otherwise not say which mapper it came from.
  const char* name;
  // Runs one mapper for the zone passed in and flattens its result into plain strings. That common
  // shape lets single records, lists and nested trees be checked by the same loop.
  std::function<std::vector<std::string>(const Zone&)> shown;
};

// Builds one record of each kind and the rows that map them. The closures capture by value, so
// each holds its own copies of the records it uses and stays valid after the locals here are gone.
std::vector<Case> Cases() {
  // The times in these records are all kRead, so a single expected text per zone is enough for
  // whatever a row returns.
  const Place place{
      .ID = 1, .Title = "Box", .ParentID = std::nullopt, .CreatedAt = kRead, .UpdatedAt = kRead};
  const Thing thing{
      .ID = 2, .PlaceID = 1, .Title = "Key", .Description = "", .CreatedAt = kRead, .UpdatedAt = kRead};
  const Tag tag{.ID = 3, .Title = "red", .Style = "", .CreatedAt = kRead, .UpdatedAt = kRead};
  const Image image{
      .ID = 4, .ThingID = 2, .PlaceID = std::nullopt, .Image = "/files/a.jpg", .CreatedAt = kRead};
  const ThingNotification note{
      .ThingID = 2, .NotificationDate = kRead, .CreatedAt = kRead, .UpdatedAt = kRead};
  const ExtThingNotification ext{.ThingID = 2,
                                 .PlaceID = 1,
                                 .ThingTitle = "Key",
                                 .PlaceTitle = "Box",
                                 .NotificationDate = kRead,
                                 .CreatedAt = kRead,
                                 .UpdatedAt = kRead};
  return {
      {"place",
       [=](const Zone& z) {
         auto r = mappers::ConvertToPlaceResponseDTO(place, z);
         return std::vector<std::string>{r.CreatedAt, r.UpdatedAt};
       }},
      {"places",
       [=](const Zone& z) {
         auto r = mappers::ConvertToPlacesResponseDTO({place}, z);
         return std::vector<std::string>{r.at(0).CreatedAt, r.at(0).UpdatedAt};
       }},
      {"place tree",
       [=](const Zone& z) {
         // A captured record is const inside the lambda, so the child is made from a copy. Its
         // ParentID of 1 equals the ID of place, which puts it under that root; the Nested->at(0)
         // below relies on this link.
         Place child = place;
         child.ID = 5;
         child.ParentID = 1;
         auto r = mappers::ConvertToPlaceTreeResponseDTO({place, child}, z);
         const auto& nested = r->at(0).Nested->at(0).Place;
         return std::vector<std::string>{r->at(0).Place.CreatedAt, nested.CreatedAt, nested.UpdatedAt};
       }},
      {"thing",
       [=](const Zone& z) {
         auto r = mappers::ConvertToThingResponseDTO(thing, z);
         return std::vector<std::string>{r.CreatedAt, r.UpdatedAt};
       }},
      {"things",
       [=](const Zone& z) {
         auto r = mappers::ConvertToThingsResponseDTO({thing}, z);
         return std::vector<std::string>{r.at(0).CreatedAt, r.at(0).UpdatedAt};
       }},
      {"things with tags",
       [=](const Zone& z) {
         // ThingID 2 ties the tag to the thing with ID 2, whose Tags are read next. The tag's
         // times are returned along with the thing's, as the zone has to reach the nested record
         // too.
         auto r = mappers::ConvertToThingsExtResponseDTO({thing}, {ThingTag{.tag = tag, .ThingID = 2}}, z);
         const auto& t = r.at(0).Tags->at(0);
         return std::vector<std::string>{r.at(0).CreatedAt, r.at(0).UpdatedAt, t.CreatedAt, t.UpdatedAt};
       }},
      {"tag",
       [=](const Zone& z) {
         auto r = mappers::ConvertToTagResponseDTO(tag, z);
         return std::vector<std::string>{r.CreatedAt, r.UpdatedAt};
       }},
      {"tags",
       [=](const Zone& z) {
         auto r = mappers::ConvertToTagsResponseDTO({tag}, z);
         return std::vector<std::string>{r.Tags.at(0).CreatedAt, r.Tags.at(0).UpdatedAt};
       }},
      {"images",
       [=](const Zone& z) {
         auto r = mappers::ConvertToImagesResponseDTO({image}, z);
         return std::vector<std::string>{r.Images.at(0).CreatedAt};
       }},
      {"reminder",
       [=](const Zone& z) {
         auto r = mappers::ConvertToThingNotificationResponseDTO(note, z);
         return std::vector<std::string>{r.NotificationDate, r.CreatedAt, r.UpdatedAt};
       }},
      {"due reminders",
       [=](const Zone& z) {
         auto r = mappers::ConvertToThingNotificationsExtResponseDTO({ext}, z);
         return std::vector<std::string>{r.at(0).NotificationDate, r.at(0).CreatedAt, r.at(0).UpdatedAt};
       }},
  };
}

TEST(MapperZone, EveryTimeIsShownInTheGivenZone) {
  // kRead is 23:30 UTC on 1 March. Two hours east makes 25:30, thus 01:30 on 2 March; 5 h 30 min
  // west (-19800 seconds) makes 18:00 on 1 March. The half hour shows that an offset's minutes
  // count too.
  struct Want {
    Zone zone;
    const char* text;
  };
  // East of UTC the evening reads as the next day; west of it, earlier the same day.
  const Want wants[] = {
      {Zone::utc(), "2024-03-01 23:30:00"},
      {Zone::fixed(2 * 3600), "2024-03-02 01:30:00"},
      {Zone::fixed(-5 * 3600 - 1800), "2024-03-01 18:00:00"},
  };
  for (const auto& c : Cases()) {
    for (const auto& w : wants) {
      const auto shown = c.shown(w.zone);
      // An empty list would let the loop below pass without comparing anything, so it ends the
      // test instead.
      ASSERT_FALSE(shown.empty()) << c.name;
      for (const auto& text : shown)
        EXPECT_EQ(text, w.text) << c.name << " at offset " << w.zone.offsetSeconds;
    }
  }
}

}  // namespace
}  // namespace nookery

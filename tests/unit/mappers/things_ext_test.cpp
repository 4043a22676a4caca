// Things with their tags: each thing gets the tag rows carrying its id, sorted by title, or null
// when there are none, whatever the order of the rows and however many things share the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "mappers/thing.hpp"

namespace nookery {
namespace {

Thing MakeThing(std::int64_t id, std::string title) {
  Thing t;
  t.ID = id;
  t.PlaceID = 1;
  t.Title = std::move(title);
  return t;
}

ThingTag MakeRow(std::int64_t tagId, std::string title, std::int64_t thingId) {
  ThingTag row;
  row.tag.ID = tagId;
  row.tag.Title = std::move(title);
  row.ThingID = thingId;
  return row;
}

TEST(ThingsWithTags, EachThingGetsItsRowsSortedAndOthersAreDropped) {
  std::mt19937 rnd(7);
  std::vector<Thing> things;
  for (std::int64_t id = 1; id <= 600; ++id) {
    // Ids spread far apart and close together, so that the lookup meets neighbours and strangers.
    const std::int64_t spread = id % 3 == 0   ? id * 1'000'003
                                : id % 3 == 1 ? -id
                                              : id + (std::int64_t{1} << 40);
    things.push_back(MakeThing(spread, "thing " + std::to_string(id)));
  }
  std::vector<ThingTag> rows;
  std::map<std::int64_t, std::vector<std::string>> want;
  for (std::size_t i = 0; i < things.size(); ++i) {
    if (i % 4 == 3) continue;  // no tags: null
    for (int k = 0; k < static_cast<int>(i % 5) + 1; ++k) {
      const std::int64_t tag = static_cast<std::int64_t>(rnd() % 40);
      const std::string title = "tag " + std::to_string(rnd() % 1000);
      rows.push_back(MakeRow(tag * 1000 + static_cast<std::int64_t>(rows.size()), title, things[i].ID));
      want[things[i].ID].push_back(title);
    }
  }
  for (std::int64_t stranger = 5'000'000'000; stranger < 5'000'000'300; ++stranger) {
    rows.push_back(MakeRow(1, "not listed", stranger));
  }
  std::shuffle(rows.begin(), rows.end(), rnd);
  for (auto& [id, titles] : want) std::sort(titles.begin(), titles.end());

  const auto got = mappers::ConvertToThingsExtResponseDTO(things, rows, Zone::utc());
  ASSERT_EQ(got.size(), things.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(things[i].ID);
    EXPECT_EQ(got[i].ID, things[i].ID);
    EXPECT_EQ(got[i].Title, things[i].Title);
    auto it = want.find(things[i].ID);
    if (it == want.end()) {
      EXPECT_FALSE(got[i].Tags.has_value());
      continue;
    }
    ASSERT_TRUE(got[i].Tags.has_value());
    std::vector<std::string> titles;
    for (const auto& t : *got[i].Tags) titles.push_back(t.Title);
    EXPECT_EQ(titles, it->second);
  }
}

TEST(ThingsWithTags, NoRowsOrNoThings) {
  const Thing thing = MakeThing(9, "key");
  const auto none = mappers::ConvertToThingsExtResponseDTO({thing}, {}, Zone::utc());
  ASSERT_EQ(none.size(), 1u);
  EXPECT_FALSE(none[0].Tags.has_value());
  EXPECT_TRUE(mappers::ConvertToThingsExtResponseDTO({}, {MakeRow(1, "red", 9)}, Zone::utc()).empty());
}

}  // namespace
}  // namespace nookery

// The place tree at any depth: assembly, the JSON text and the teardown, against a small recursive
// reference for ordinary trees and against the expected text for very deep ones.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "dto/place.hpp"
#include "http/json_out.hpp"
#include "mappers/place.hpp"

namespace nookery {
namespace {

// The tree as it was built before: one call per level for the assembly, the writer and the
// destructor. A plain record (no Children), so the writer walks it the recursive way too.
struct RefTree {
  dto::PlaceResponse Place;
  std::optional<std::vector<RefTree>> Nested;
  static constexpr std::string_view Name = "PlaceTree";
  template <class V>
  static void Fields(V& v) {
    v("Place", "place", &RefTree::Place);
    v("Nested", "nested", &RefTree::Nested);
  }
};
struct RefTreeResponse {
  std::optional<std::vector<RefTree>> Places;
  static constexpr std::string_view Name = "PlaceTreeResponse";
  template <class V>
  static void Fields(V& v) {
    v("Places", "places", &RefTreeResponse::Places);
  }
};

bool RefByTitle(const RefTree& a, const RefTree& b) {
  return a.Place.Title < b.Place.Title;
}

void RefFill(RefTree& tree, const std::unordered_map<std::int64_t, std::vector<const Place*>>& children) {
  auto it = children.find(tree.Place.ID);
  if (it == children.end()) return;
  std::vector<RefTree> nested;
  for (const Place* child : it->second) {
    RefTree sub{mappers::ConvertToPlaceResponseDTO(*child, Zone::utc()), std::nullopt};
    RefFill(sub, children);
    nested.push_back(std::move(sub));
  }
  std::sort(nested.begin(), nested.end(), RefByTitle);
  tree.Nested = std::move(nested);
}

RefTreeResponse RefConvert(const std::vector<Place>& places) {
  std::unordered_map<std::int64_t, std::vector<const Place*>> children;
  std::vector<RefTree> top;
  for (const auto& p : places) {
    if (p.ParentID) {
      children[*p.ParentID].push_back(&p);
    } else {
      top.push_back(RefTree{mappers::ConvertToPlaceResponseDTO(p, Zone::utc()), std::nullopt});
    }
  }
  if (top.empty()) return {};
  std::sort(top.begin(), top.end(), RefByTitle);
  for (auto& t : top) RefFill(t, children);
  return {std::move(top)};
}

Place MakePlace(std::int64_t id, std::optional<std::int64_t> parent, std::string title) {
  Place p;
  p.ID = id;
  p.ParentID = parent;
  p.Title = std::move(title);
  p.CreatedAt.instant = Instant(std::chrono::seconds(1700000000 + id));
  p.UpdatedAt.instant = Instant(std::chrono::seconds(1700000000 + 2 * id));
  return p;
}

// Random places: parents mostly earlier places, some missing ids and some later ones (orphans and
// cycles), titles from a small alphabet so that equal titles and prefixes are common.
std::vector<Place> RandomPlaces(std::mt19937& rng, int count) {
  std::vector<Place> places;
  const std::vector<std::string> words = {"a", "B", "b", "ab", "Box", "box", "Шкаф", "<&>", "a\"b", ""};
  for (int i = 1; i <= count; ++i) {
    std::optional<std::int64_t> parent;
    const unsigned roll = rng() % 100;
    if (roll < 10) {
      parent = std::nullopt;
    } else if (roll < 13) {
      parent = count + 1 + static_cast<std::int64_t>(rng() % 5);  // names no place
    } else if (roll < 17) {
      parent = 1 + static_cast<std::int64_t>(rng() % count);  // anywhere, itself and later included
    } else {
      parent = i == 1 ? std::nullopt : std::optional<std::int64_t>(1 + rng() % (i - 1));
    }
    std::string title = words[rng() % words.size()];
    if (rng() % 3 == 0) title += std::to_string(rng() % 4);
    places.push_back(MakePlace(i, parent, title));
  }
  std::shuffle(places.begin(), places.end(), rng);
  return places;
}

TEST(PlaceTree, SameTextAsTheRecursiveReferenceOnRandomTrees) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const auto places = RandomPlaces(rng, 1 + static_cast<int>(rng() % 400));
    const RefTreeResponse ref = RefConvert(places);
    const dto::PlaceTreeResponse got{mappers::ConvertToPlaceTreeResponseDTO(places, Zone::utc())};
    ASSERT_EQ(json::Encode(got), json::Encode(ref));
    EXPECT_EQ(json::Estimate(got), json::Estimate(ref));
  }
}

TEST(PlaceTree, NoPlacesAndNoTopLevelPlaceGiveNull) {
  EXPECT_EQ(json::Encode(dto::PlaceTreeResponse{mappers::ConvertToPlaceTreeResponseDTO({}, Zone::utc())}),
            R"({"places":null})");
  const std::vector<Place> loop = {MakePlace(1, 2, "x"), MakePlace(2, 1, "y"), MakePlace(3, 3, "self")};
  EXPECT_EQ(json::Encode(dto::PlaceTreeResponse{mappers::ConvertToPlaceTreeResponseDTO(loop, Zone::utc())}),
            R"({"places":null})");
}

// A chain of `depth` places, each inside the one before, and the text the tree answer must be.
std::pair<std::vector<Place>, std::string> Chain(int depth) {
  std::vector<Place> places;
  places.reserve(depth);
  std::string head, tail;
  for (int i = 1; i <= depth; ++i) {
    places.push_back(MakePlace(i, i == 1 ? std::nullopt : std::optional<std::int64_t>(i - 1),
                               "level " + std::to_string(i)));
    head += R"({"place":)" + json::Encode(mappers::ConvertToPlaceResponseDTO(places.back(), Zone::utc())) +
            R"(,"nested":)";
    head += i == depth ? "null}" : "[";
    if (i != depth) tail += "]}";
  }
  std::reverse(places.begin(), places.end());  // the database gives no order
  return {std::move(places), R"({"places":[)" + head + tail + "]}"};
}

TEST(PlaceTree, AHundredThousandLevelsAreBuiltWrittenAndDestroyed) {
  const int depth = 100'000;
  auto [places, want] = Chain(depth);
  // Built, written, and destroyed at the end of the block.
  {
    const dto::PlaceTreeResponse got{mappers::ConvertToPlaceTreeResponseDTO(places, Zone::utc())};
    const std::string text = json::Encode(got);
    EXPECT_EQ(text.size(), want.size());
    EXPECT_TRUE(text == want);
    EXPECT_GE(json::Estimate(got), text.size());
  }
}

TEST(PlaceTree, DeepAndWideAtOnce) {
  // A comb: a spine of 50,000 levels, each with a leaf beside the next level.
  std::vector<Place> places;
  const int spine = 50'000;
  for (int i = 1; i <= spine; ++i) {
    places.push_back(MakePlace(i, i == 1 ? std::nullopt : std::optional<std::int64_t>(i - 1), "s"));
    places.push_back(MakePlace(spine + i, i, "leaf"));
  }
  const dto::PlaceTreeResponse got{mappers::ConvertToPlaceTreeResponseDTO(places, Zone::utc())};
  const std::string text = json::Encode(got);
  // Every place once; "leaf" sorts before "s", so each level lists its leaf first.
  std::size_t count = 0;
  for (auto at = text.find(R"("id":)"); at != std::string::npos; at = text.find(R"("id":)", at + 1)) ++count;
  EXPECT_EQ(count, 2u * spine);
  EXPECT_NE(text.find(R"("title":"leaf","created_at")"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 4), "]}]}");
}

TEST(PlaceTree, TeardownAndMoveAssignmentOfDeepTrees) {
  auto chain = [](int depth) {
    dto::PlaceTree root(dto::PlaceResponse{1, std::nullopt, "top", {}, {}});
    dto::PlaceTree* at = &root;
    for (int i = 2; i <= depth; ++i) {
      at->Nested.emplace().emplace_back(dto::PlaceResponse{i, i - 1, "x", {}, {}});
      at = &at->Nested->back();
    }
    return root;
  };
  dto::PlaceTree a = chain(300'000);
  a = chain(300'000);  // the first one goes here
  std::vector<dto::PlaceTree> list;
  list.push_back(std::move(a));
  list.push_back(chain(10));
  list.erase(list.begin());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Place.Title, "top");
}

// The writer walks any tree record the same way, fields after the child list included.
struct Node {
  std::int64_t ID = 0;
  std::vector<Node> Kids;
  std::string Tail;
  static constexpr std::string_view Name = "Node";
  static constexpr auto Children = &Node::Kids;
  template <class V>
  static void Fields(V& v) {
    v("ID", "id", &Node::ID);
    v("Kids", "kids", &Node::Kids);
    v("Tail", "tail", &Node::Tail);
  }
};
struct RefNode {
  std::int64_t ID = 0;
  std::vector<RefNode> Kids;
  std::string Tail;
  static constexpr std::string_view Name = "Node";
  template <class V>
  static void Fields(V& v) {
    v("ID", "id", &RefNode::ID);
    v("Kids", "kids", &RefNode::Kids);
    v("Tail", "tail", &RefNode::Tail);
  }
};

template <class N>
N Build(const std::vector<std::vector<int>>& kids, int at) {
  N n{at, {}, "t" + std::to_string(at)};
  for (int k : kids[at]) n.Kids.push_back(Build<N>(kids, k));
  return n;
}

TEST(TreeWriter, FieldsAfterTheChildListAndPlainVectors) {
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    std::vector<std::vector<int>> kids(200);
    for (int i = 1; i < 200; ++i) kids[rng() % i].push_back(i);
    const Node n = Build<Node>(kids, 0);
    const RefNode r = Build<RefNode>(kids, 0);
    ASSERT_EQ(json::Encode(n), json::Encode(r));
    EXPECT_EQ(json::Estimate(n), json::Estimate(r));
  }
  EXPECT_EQ(json::Encode(Node{5, {}, "x"}), R"({"id":5,"kids":[],"tail":"x"})");
}

}  // namespace
}  // namespace nookery

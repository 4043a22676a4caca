// The description document: its filled head, and its definitions against the field tables
// of the request and response records that the JSON writer and readers use.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <iterator>
#include <set>

#include "docs/docs.hpp"
#include "dto/common.hpp"
#include "dto/find.hpp"
#include "dto/image.hpp"
#include "dto/notification.hpp"
#include "dto/place.hpp"
#include "dto/reminder.hpp"
#include "dto/settings.hpp"
#include "dto/stock.hpp"
#include "dto/tag.hpp"
#include "dto/thing.hpp"
#include "dto/user.hpp"
#include "http/validate.hpp"

namespace nookery::docs {
namespace {

namespace bj = boost::json;

// A parse error is recorded without ending the test; the caller then gets a JSON null.
bj::value Parse(std::string_view text) {
  boost::system::error_code ec;
  bj::value v = bj::parse(text, ec);
  EXPECT_FALSE(ec) << ec.message();
  return v;
}

// Ref("TagResponse") gives {"$ref": "#/definitions/dto.TagResponse"}.
bj::object Ref(std::string_view name) {
  return {{"$ref", "#/definitions/dto." + std::string(name)}};
}

// The schema a field's C++ type stands for.
template <class T>
bj::object SchemaOf(const std::optional<T>*);
// The optional and vector templates are declared ahead of their bodies because they call each
// other for nested types. The argument types do not lead the lookup into this namespace, so an
// overload declared later would not be found.
template <class T>
bj::object SchemaOf(const std::vector<T>*);
bj::object SchemaOf(const std::string*) {
  return {{"type", "string"}};
}
// A time in the display form is a string in the answer.
bj::object SchemaOf(const tz::DisplayText*) {
  return {{"type", "string"}};
}
bj::object SchemaOf(const std::int64_t*) {
  return {{"type", "integer"}};
}
bj::object SchemaOf(const bool*) {
  return {{"type", "boolean"}};
}
// A count is written as a JSON number with up to three decimal places.
bj::object SchemaOf(const Quantity*) {
  return {{"type", "number"}};
}
// A nested record becomes a reference and is not expanded here; its own definition is compared
// separately.
template <Record R>
bj::object SchemaOf(const R*) {
  return Ref(R::Name);
}
// An optional has the schema of its content. Whether a key must be present shows only in the
// required list. The null pointers in these overloads carry a type and are never dereferenced.
template <class T>
bj::object SchemaOf(const std::optional<T>*) {
  return SchemaOf(static_cast<const T*>(nullptr));
}
// A std::vector<std::string> gives {"type": "array", "items": {"type": "string"}}.
template <class T>
bj::object SchemaOf(const std::vector<T>*) {
  return {{"type", "array"}, {"items", SchemaOf(static_cast<const T*>(nullptr))}};
}

// Request keys that take an RFC 3339 date-time.
bool IsDateTime(std::string_view record, std::string_view key) {
  return key == "notification_date" &&
         (record == "AddThingNotificationRequest" || record == "UpdateThingNotificationRequest");
}

// The keys are kept beside the definition because comparing two JSON objects ignores the order of
// their members.
struct Expected {
  std::string name;
  std::vector<std::string> keys;  // in field order
  bj::object definition;
};

// Builds the definition from the record's own field table: R::Fields calls the visitor with each
// field's JSON key and member pointer, and for some fields a rule. The member's type picks the
// SchemaOf overload. A field listed without a rule counts as not required.
template <Record R>
Expected Describe() {
  Expected e{std::string(R::Name), {}, {{"type", "object"}}};
  bj::array required;
  bj::object properties;
  auto visit = [&](std::string_view, std::string_view key, auto member, Rule rule = Rule::None) {
    using Field = std::remove_cvref_t<decltype(std::declval<R&>().*member)>;
    bj::object schema = SchemaOf(static_cast<const Field*>(nullptr));
    // The C++ type yields only a plain string, so the format has to be added by key.
    if (IsDateTime(R::Name, key)) schema["format"] = "date-time";
    properties[key] = std::move(schema);
    e.keys.emplace_back(key);
    if (rule == Rule::Required) required.emplace_back(key);
  };
  R::Fields(visit);
  // Empty lists are left out, since the comparison is exact: an empty "required" array would
  // differ from a definition that has none.
  if (!required.empty()) e.definition["required"] = std::move(required);
  if (!properties.empty()) e.definition["properties"] = std::move(properties);
  return e;
}

template <class... R>
std::vector<Expected> DescribeAll() {
  return {Describe<R>()...};
}

TEST(Document, HeadIsFilledFromTheRegistrationRecord) {
  bj::object doc = Parse(ReadDoc(Info())).as_object();
  EXPECT_EQ(doc.at("schemes"), bj::array());
  EXPECT_EQ(doc.at("swagger"), "2.0");
  EXPECT_EQ(doc.at("info"),
            Parse(R"({"description":"","title":"Nookery API","contact":{},"version":"1.0"})"));
  EXPECT_EQ(doc.at("host"), "");
  EXPECT_EQ(doc.at("basePath"), "");
  EXPECT_EQ(ReadDoc(Info()).find("{{"), std::string::npos);
}

// The values hold quotes, a backslash, a line break and angle brackets, which would break the
// document or change if pasted in unescaped. Parsing the result must give back the same strings.
TEST(Document, ValuesAreWrittenAsJson) {
  SwaggerInfo info{"2.1-\"beta\"",    "example.test:8080", "/base",
                   {"https", "http"}, "A <b>\\ title",     "line\nbreak"};
  bj::object doc = Parse(ReadDoc(info)).as_object();
  EXPECT_EQ(doc.at("schemes"), Parse(R"(["https","http"])"));
  EXPECT_EQ(doc.at("info").at("version"), "2.1-\"beta\"");
  EXPECT_EQ(doc.at("info").at("title"), "A <b>\\ title");
  EXPECT_EQ(doc.at("info").at("description"), "line\nbreak");
  EXPECT_EQ(doc.at("host"), "example.test:8080");
  EXPECT_EQ(doc.at("basePath"), "/base");
}

TEST(Document, TheTemplateIsTheRepositoryFileAndHoldsEachPlaceholderOnce) {
  std::ifstream in(NOOKERY_SOURCE_DIR "/docs/swagger.json", std::ios::binary);
  ASSERT_TRUE(in);
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Template(), file) << "run scripts/build-docs-assets";
  // Each mark includes the surrounding JSON quotes, so a placeholder has to be a whole string
  // value. The second search starts one character past the first hit and must find nothing.
  for (std::string_view mark : {"\"{{schemes}}\"", "\"{{description}}\"", "\"{{title}}\"", "\"{{version}}\"",
                                "\"{{host}}\"", "\"{{basePath}}\""}) {
    auto at = Template().find(mark);
    ASSERT_NE(at, std::string_view::npos) << mark;
    EXPECT_EQ(Template().find(mark, at + 1), std::string_view::npos) << mark;
  }
}

TEST(Document, OneDefinitionPerRecordWithItsKeysTypesReferencesAndRequiredList) {
  auto records = DescribeAll<
      dto::ErrorResponse, dto::EmptyResponse, ValidateErrorResponse, dto::LoginRequest, dto::LoginResponse,
      dto::UserResponse, dto::AddUserRequest, dto::UpdateUserRequest, dto::AddPlaceRequest,
      dto::UpdatePlaceRequest, dto::PlaceResponse, dto::PlacesResponse, dto::PlaceTree,
      dto::PlaceTreeResponse, dto::AddThingRequest, dto::UpdateThingRequest, dto::ThingResponse,
      dto::ThingExtResponse, dto::ThingsResponse, dto::ThingsExtResponse, dto::AddTagRequest,
      dto::UpdateTagRequest, dto::TagResponse, dto::TagsResponse, dto::ImageResponse, dto::ImagesResponse,
      dto::AddThingNotificationRequest, dto::UpdateThingNotificationRequest, dto::ThingNotificationResponse,
      dto::ThingNotificationExtResponse, dto::ThingNotificationsExtResponse, dto::SettingsResponse,
      dto::PathStepResponse, dto::FoundThingResponse, dto::FoundPlaceResponse, dto::FindResponse,
      dto::ReminderRepeatRequest, dto::SnoozeReminderRequest, dto::ReminderRepeatResponse,
      dto::ReminderDoneTimeResponse, dto::ReminderResponse, dto::ReminderDoneResponse,
      dto::ComingReminderResponse, dto::ComingRemindersResponse, dto::ReminderMailRequest,
      dto::ReminderDeliveryResponse, dto::ReminderCalendarResponse, dto::StockResponse, dto::StocksResponse,
      dto::StockChangeResponse, dto::StockChangesResponse, dto::LowStockResponse, dto::LowStocksResponse,
      dto::ChangePasswordRequest>();
  bj::object defs = Parse(ReadDoc(Info())).at("definitions").as_object();

  // Comparing the two sets catches both a record without a definition and a definition without a
  // record.
  std::set<std::string> want, have;
  for (const auto& r : records) want.insert("dto." + r.name);
  // Bodies read by a reader of their own, so that a count keeps its exact decimals: described in
  // the document without a field table.
  want.insert({"dto.SetStockRequest", "dto.AdjustStockRequest"});
  for (const auto& kv : defs) have.insert(std::string(kv.key()));
  EXPECT_EQ(have, want);

  for (const auto& r : records) {
    SCOPED_TRACE(r.name);
    auto it = defs.find("dto." + r.name);
    // Already reported by the set comparison above, so the loop goes on to the other records.
    if (it == defs.end()) continue;
    EXPECT_EQ(it->value(), bj::value(r.definition)) << bj::serialize(it->value());
    // The equality above does not see member order, so the keys are collected as the document
    // lists them. A record without fields has no "properties", and both lists are then empty.
    std::vector<std::string> keys;
    if (auto* props = it->value().as_object().if_contains("properties")) {
      for (const auto& kv : props->as_object()) keys.emplace_back(kv.key());
    }
    EXPECT_EQ(keys, r.keys) << "properties in field order";
  }
}

TEST(Viewer, PageLoadsTheGivenAddressAsAScriptString) {
  std::string page = IndexPage("/nook/docs/doc.json");
  EXPECT_NE(page.find("url: \"/nook/docs/doc.json\""), std::string::npos);
  std::string hostile = IndexPage("/x\"</script><script>alert(1)//");
  EXPECT_EQ(hostile.find("</script><script>alert"), std::string::npos);
  EXPECT_NE(hostile.find(R"("/x\"\u003c/script\u003e\u003cscript\u003ealert(1)//")"), std::string::npos);
}

TEST(Viewer, FilesAreTheNpmPackagesBytes) {
  ASSERT_EQ(ViewerFiles().size(), 7u);
  for (const auto& f : ViewerFiles()) {
    SCOPED_TRACE(std::string(f.name));
    std::ifstream in(NOOKERY_SOURCE_DIR "/docs/node_modules/swagger-ui-dist/" + std::string(f.name),
                     std::ios::binary);
    ASSERT_TRUE(in);
    std::string shipped((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(f.data.size(), shipped.size());
    EXPECT_TRUE(f.data == shipped);
    ASSERT_TRUE(FindViewerFile(f.name));
    // Equal pointers show that the lookup hands out the listed bytes themselves and not a copy.
    EXPECT_EQ(FindViewerFile(f.name)->data.data(), f.data.data());
  }
  EXPECT_FALSE(FindViewerFile("index.html"));
  EXPECT_FALSE(FindViewerFile("swagger-ui-bundle.js.map"));
  EXPECT_FALSE(FindViewerFile(""));
}

// In "/a/b/../../docs/./x" the two ".." cancel b and a, and "." is dropped, which leaves
// "/docs/x". At the root a ".." has nothing to remove and vanishes, but a relative path keeps it:
// in "../a/../../b" only a is cancelled, giving "../../b". Trailing slashes go, and an empty path
// becomes ".".
TEST(CleanPath, LikeGosPathClean) {
  struct Case {
    std::string_view in, out;
  };
  for (const auto& c : std::vector<Case>{
           {"/docs/index.html", "/docs/index.html"},
           {"/nook//docs/index.html", "/nook/docs/index.html"},
           {"//docs/doc.json", "/docs/doc.json"},
           {"/a/b/../../docs/./x", "/docs/x"},
           {"/../docs/", "/docs"},
           {"nook/docs/doc.json", "nook/docs/doc.json"},
           {"../a/../../b", "../../b"},
           {"a/./b/", "a/b"},
           {"//", "/"},
           {"", "."},
       }) {
    EXPECT_EQ(CleanPath(c.in), c.out) << c.in;
  }
}

// A refused prefix comes back empty, just as "/" does. The longest one accepted here is 200
// characters, the slash and 199 letters; one letter more is refused. A double slash at the start
// is refused because a browser would read what follows as a host name.
TEST(ForwardedPrefix, OnlyAPlainPathCounts) {
  struct Case {
    // Owning strings, because some cases are built from temporaries that a view would outlive. The
    // case with a NUL byte gives its length of 4, as the literal alone would end at "/a" and test
    // a valid prefix.
    std::string in, out;
  };
  for (const auto& c : std::vector<Case>{
           {"/nook", "/nook"},
           {"/nook/", "/nook"},
           {"/a/B-c/d.e_f~9//", "/a/B-c/d.e_f~9"},
           {"/" + std::string(199, 'p'), "/" + std::string(199, 'p')},
           {"/", ""},
           {"", ""},
           {"/\\evil.example", ""},
           {"//evil.example", ""},
           {"/a//b", ""},
           {"https://evil.example", ""},
           {"/a:b", ""},
           {"nook", ""},
           {"/a b", ""},
           {"/a%2fb", ""},
           {"/a?b", ""},
           {"/caf\xc3\xa9", ""},
           {std::string("/a\0b", 4), ""},
           {"/" + std::string(200, 'p'), ""},
       }) {
    EXPECT_EQ(ForwardedPrefix(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace nookery::docs

// The error texts the web client matches on are the ones the service sends: each constant
// stands, quoted, in the client's source.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/wire_texts.hpp"

namespace nookery {
namespace {

std::string ClientSource(const char* relative) {
  std::ifstream in(std::string(NOOKERY_SOURCE_DIR) + "/web/app/src/" + relative);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

TEST(WireTexts, TheClientMatchesEachTextAsSent) {
  const struct {
    std::string_view text;
    const char* file;
  } cases[] = {
      {wire::kTokenRevoked, "api.ts"},
      {wire::kMovedInsideItself, "errors.ts"},
      {wire::kUnknownPictureFormat, "errors.ts"},
      {wire::kPasswordTooLong, "errors.ts"},
  };
  for (const auto& c : cases) {
    const std::string source = ClientSource(c.file);
    ASSERT_FALSE(source.empty()) << c.file;
    EXPECT_NE(source.find("'" + std::string(c.text) + "'"), std::string::npos) << c.text << " in " << c.file;
  }
}

}  // namespace
}  // namespace nookery

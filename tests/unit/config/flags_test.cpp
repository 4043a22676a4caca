/*
 * Runs ParseFlags on made-up command lines and checks the three things it yields: the config path,
 * an optional exit code and the text written to stderr. A helper builds the argument array and
 * captures stderr around the call, so the expected usage and error texts can be compared in full.
 */
#include <gtest/gtest.h>

#include "config/env.hpp"

namespace nookery {
namespace {

const std::string kUsage = "Usage of nookery:\n  -config string\n    \tPath to .env config file\n";

struct Case {
  const char* name;
  std::vector<std::string> args;  // after the program name
  std::string path;
  // Empty when the program should carry on, 0 after a help request, 2 after a faulty command line.
  std::optional<int> exitCode;
  std::string stderrText;
};

// Options end at the first plain word, at a lone `-` or after `--`; whatever follows is ignored,
// even `-bogus`. `-config` takes the next word whatever it looks like, so `-config -h` sets the
// path to `-h` and shows no help. A path read before `-h` is kept in the result.
const Case kCases[] = {
    {"none", {}, "", std::nullopt, ""},
    {"separate_value", {"-config", "/etc/nook.env"}, "/etc/nook.env", std::nullopt, ""},
    {"equals_value", {"-config=/etc/a.env"}, "/etc/a.env", std::nullopt, ""},
    {"double_dash_separate", {"--config", "b.env"}, "b.env", std::nullopt, ""},
    {"double_dash_equals", {"--config=c.env"}, "c.env", std::nullopt, ""},
    {"equals_empty", {"-config="}, "", std::nullopt, ""},
    {"value_may_look_like_option", {"-config", "-h"}, "-h", std::nullopt, ""},
    {"value_with_equals", {"-config=a=b"}, "a=b", std::nullopt, ""},
    {"last_one_wins", {"-config", "a", "-config", "b"}, "b", std::nullopt, ""},
    {"words_after_options_ignored", {"-config", "a", "serve", "-bogus"}, "a", std::nullopt, ""},
    {"stops_at_first_word", {"serve", "-config", "a"}, "", std::nullopt, ""},
    {"stops_at_lone_dash", {"-", "-config", "a"}, "", std::nullopt, ""},
    {"stops_after_double_dash", {"--", "-config", "a"}, "", std::nullopt, ""},
    {"help_short", {"-h"}, "", 0, kUsage},
    {"help_long", {"-help"}, "", 0, kUsage},
    {"help_double_dash", {"--help"}, "", 0, kUsage},
    {"help_double_dash_short", {"--h"}, "", 0, kUsage},
    {"help_after_config", {"-config", "a", "-h"}, "a", 0, kUsage},
    {"undefined", {"-verbose"}, "", 2, "flag provided but not defined: -verbose\n" + kUsage},
    {"undefined_with_value", {"--port=80"}, "", 2, "flag provided but not defined: -port\n" + kUsage},
    {"missing_value", {"-config"}, "", 2, "flag needs an argument: -config\n" + kUsage},
    {"three_dashes", {"---config"}, "", 2, "bad flag syntax: ---config\n" + kUsage},
    {"equals_first", {"-=x"}, "", 2, "bad flag syntax: -=x\n" + kUsage},
};

Flags run(std::string program, const std::vector<std::string>& args, std::string& err) {
  // All words are in place before pointers to them are taken; adding more later could move the
  // strings and leave argv dangling.
  std::vector<std::string> words{std::move(program)};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  // Ends the array with a null pointer, as main receives it. The count passed below is that of the
  // words and leaves this entry out.
  argv.push_back(nullptr);
  ::testing::internal::CaptureStderr();
  Flags f = ParseFlags(static_cast<int>(words.size()), argv.data());
  err = ::testing::internal::GetCapturedStderr();
  return f;
}

class FlagCase : public ::testing::TestWithParam<Case> {};

TEST_P(FlagCase, Parses) {
  const Case& c = GetParam();
  std::string err;
  const Flags f = run("nookery", c.args, err);
  EXPECT_EQ(f.configPath, c.path);
  EXPECT_EQ(f.exitCode, c.exitCode);
  EXPECT_EQ(err, c.stderrText);
}

INSTANTIATE_TEST_SUITE_P(CommandLines, FlagCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The usage line repeats the first argument as given, with its directories, not just the last
// part.
TEST(Flags, UsageNamesTheProgramAsInvoked) {
  std::string err;
  const Flags f = run("/opt/nookery/bin/nookery", {"-h"}, err);
  EXPECT_EQ(f.exitCode, 0);
  EXPECT_EQ(err, "Usage of /opt/nookery/bin/nookery:\n  -config string\n    \tPath to .env config file\n");
}

}  // namespace
}  // namespace nookery

/*
 * Checks Init from end to end: a test writes a settings file into its own temporary directory,
 * loads it, and compares getters or the error text. The fixture first unsets the known setting
 * names, because a non-empty process variable replaces the value of a key that the file contains.
 * Tests that need such a variable set it through a guard object that restores the former state.
 * The environment and the working directory belong to the whole process, so these tests must not
 * run in parallel threads.
 */
#include "config/env.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

namespace nookery {
namespace {

namespace fs = std::filesystem;

// Sets (or unsets) a variable for one test and puts the old state back afterwards.
class ScopedEnv {
 public:
  // A null value unsets the variable, while "" leaves it set but empty; Init and the references
  // treat the two differently.
  ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    // Copies the old text before anything changes, since the pointer from getenv may go stale once
    // setenv or unsetenv runs.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value != nullptr) {
      ::setenv(name_.c_str(), value, 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  // A copy would restore the variable a second time, possibly in the middle of another guard's
  // life.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  // Guards for the same name must end in reverse order of creation. A guard local to a test body
  // ends before the fixture's own, so the name goes back to unset first and then to the shell's
  // value.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  // Empty optional: the variable didn't exist and is unset again, which differs from restoring an
  // empty text.
  std::optional<std::string> old_;
};

// A new setting's key belongs here too, or a value exported by the shell could replace the one a
// test writes to its file.
const char* const kTableKeys[] = {"APP_PORT",
                                  "DB_HOST",
                                  "DB_PORT",
                                  "DB_NAME",
                                  "DB_USER",
                                  "DB_PASSWORD",
                                  "DB_MAX_OPEN_CONNS",
                                  "DB_MAX_IDLE_CONNS",
                                  "DB_MAX_CONN_LIFETIME",
                                  "DB_MAX_IDLE_CONN_LIFETIME",
                                  "CORS_ALLOW_ORIGING",
                                  "CORS_ALLOW_METHODS",
                                  "JWT_SECRET_KEY",
                                  "JWT_LIFETIME",
                                  "BASIC_AUTH_USER",
                                  "BASIC_AUTH_PASSWORD",
                                  "SMTP_HOST",
                                  "SMTP_PORT",
                                  "SMTP_USER",
                                  "SMTP_PASSWORD",
                                  "ERRORS_EMAIL",
                                  "PUBLIC_URL",
                                  "CORS_ALLOW_ORIGIN"};

class EnvInit : public ::testing::Test {
 protected:
  // The guards come first, so they are in place even if creating the directory fails.
  void SetUp() override {
    // Whatever the shell running the tests exports must not leak into the overrides.
    for (const char* key : kTableKeys) cleared_.push_back(std::make_unique<ScopedEnv>(key, nullptr));
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/nk-config-XXXXXX";
    // On failure the test body is skipped but TearDown still runs; dir_ is then empty and there is
    // nothing to remove.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // With an error code, remove_all reports a failed deletion here instead of throwing out of the
    // teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string write(const std::string& name, const std::string& text) {
    const auto path = (dir_ / name).string();
    // The temporary stream closes at the end of this statement, so the text is flushed before the
    // caller opens the file. Binary mode writes the bytes unchanged.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Each call truncates and rewrites the same test.env, which lets a test load several texts in a
  // loop.
  Result<Env> load(const std::string& text) { return Init(write("test.env", text)); }

  // Keep the result in a named variable: a discarded pointer would undo the change at once.
  std::unique_ptr<ScopedEnv> set(const std::string& name, const char* value) {
    return std::make_unique<ScopedEnv>(name, value);
  }

  fs::path dir_;
  // Lives until the fixture is destroyed, after TearDown. Pointers are used because the guards can
  // be neither copied nor moved.
  std::vector<std::unique_ptr<ScopedEnv>> cleared_;
};

// The values differ from field to field, so two settings mixed up in Init would show. The password
// is quoted because an unquoted `#` starts a comment and would leave just `p`.
TEST_F(EnvInit, FillsEveryField) {
  auto env = load(
      "APP_PORT=8080\nDB_HOST=db.local\nDB_PORT=5433\nDB_NAME=nook\nDB_USER=nooker\n"
      "DB_PASSWORD='p#ss'\nDB_MAX_OPEN_CONNS=11\nDB_MAX_IDLE_CONNS=12\nDB_MAX_CONN_LIFETIME=13\n"
      "DB_MAX_IDLE_CONN_LIFETIME=14\nCORS_ALLOW_ORIGING=https://a.example,https://b.example\n"
      "CORS_ALLOW_METHODS=GET,POST\nJWT_SECRET_KEY=\"s3cr3t key\"\nJWT_LIFETIME=3600\n"
      "BASIC_AUTH_USER=admin\nBASIC_AUTH_PASSWORD=hunter2\nSMTP_HOST=mail.local\nSMTP_PORT=2525\n"
      "SMTP_USER=robot@nook.example\nSMTP_PASSWORD=mailpw\nERRORS_EMAIL=ops@nook.example\n"
      "UNKNOWN_KEY=ignored\n");
  ASSERT_TRUE(env.has_value()) << env.error().text();
  EXPECT_EQ(env->GetAppPort(), "8080");
  EXPECT_EQ(env->GetDBHost(), "db.local");
  EXPECT_EQ(env->GetDBPort(), "5433");
  EXPECT_EQ(env->GetDBName(), "nook");
  EXPECT_EQ(env->GetDBUser(), "nooker");
  EXPECT_EQ(env->GetDBPassword(), "p#ss");
  EXPECT_EQ(env->GetDBMaxOpenConns(), 11);
  EXPECT_EQ(env->GetDBMaxIdleConns(), 12);
  EXPECT_EQ(env->GetDBMaxConnLifetime(), 13);
  EXPECT_EQ(env->GetDBMaxIdleConnLifetime(), 14);
  EXPECT_EQ(env->GetCORSAllowOrigins(), "https://a.example,https://b.example");
  EXPECT_EQ(env->GetCORSAllowMethods(), "GET,POST");
  EXPECT_EQ(env->GetJWTSecretKey(), "s3cr3t key");
  EXPECT_EQ(env->GetJWTLifetime(), 3600);
  EXPECT_EQ(env->GetBasicAuthUser(), "admin");
  EXPECT_EQ(env->GetBasicAuthPassword(), "hunter2");
  EXPECT_EQ(env->GetSMTPHost(), "mail.local");
  EXPECT_EQ(env->GetSMTPPort(), "2525");
  EXPECT_EQ(env->GetSMTPUser(), "robot@nook.example");
  EXPECT_EQ(env->GetSMTPPassword(), "mailpw");
  EXPECT_EQ(env->GetErrorsEmail(), "ops@nook.example");
}

// An empty value is accepted and stays empty; other accepted addresses get a final slash if they
// lack one.
TEST_F(EnvInit, PublicUrlIsAnAbsoluteAddressEndingInASlash) {
  for (const auto& [given, kept] : std::vector<std::pair<std::string, std::string>>{
           {"", ""},
           {"https://home.example", "https://home.example/"},
           {"https://home.example/nookery", "https://home.example/nookery/"},
           {"http://192.168.1.20:8080/", "http://192.168.1.20:8080/"},
       }) {
    auto env = load("PUBLIC_URL=" + given + "\n");
    ASSERT_TRUE(env.has_value()) << given << ": " << env.error().text();
    EXPECT_EQ(env->GetPublicURL(), kept) << given;
  }
  for (const char* bad :
       {"home.example", "ftp://home.example/", "https://", "https:///x", "https://h.example/?a=1",
        "'https://h.example/#/'", "'https://h.example/a b'", "javascript:alert(1)"}) {
    auto env = load(std::string("PUBLIC_URL=") + bad + "\n");
    ASSERT_FALSE(env.has_value()) << bad;
    EXPECT_NE(env.error().text().find("'PUBLIC_URL' must be an absolute http or https address"),
              std::string::npos)
        << env.error().text();
  }
}

TEST_F(EnvInit, EmptyFileLeavesDefaults) {
  auto env = load("# nothing configured\n");
  ASSERT_TRUE(env.has_value()) << env.error().text();
  EXPECT_EQ(env->GetAppPort(), "");
  EXPECT_EQ(env->GetDBMaxOpenConns(), 0);
  EXPECT_EQ(env->GetJWTLifetime(), 0);
}

// Parse keeps `key` and `KEY` apart, so ignoring case is the work of Init.
TEST_F(EnvInit, KeysIgnoreCase) {
  auto env = load("app_port=8080\nDb_Host=h\njwt_lifetime=60\n");
  ASSERT_TRUE(env.has_value()) << env.error().text();
  EXPECT_EQ(env->GetAppPort(), "8080");
  EXPECT_EQ(env->GetDBHost(), "h");
  EXPECT_EQ(env->GetJWTLifetime(), 60);
}

// The setting is read from CORS_ALLOW_ORIGING. The shorter spelling counts as an unknown key:
// loading succeeds and the field stays empty.
TEST_F(EnvInit, OriginKeyNeedsTrailingG) {
  auto env = load("CORS_ALLOW_ORIGIN=https://a.example\n");
  ASSERT_TRUE(env.has_value()) << env.error().text();
  EXPECT_EQ(env->GetCORSAllowOrigins(), "");
}

TEST_F(EnvInit, EnvironmentOverridesKeysOfTheFile) {
  // The file spells this key in lower case, yet the upper-case variable still overrides it.
  auto port = set("APP_PORT", "9090");
  auto host = set("DB_HOST", "override.host");
  // Overrides take the same integer forms as the file: 0x20 is 2 * 16 = 32.
  auto conns = set("DB_MAX_OPEN_CONNS", "0x20");
  auto emptyPassword = set("DB_PASSWORD", "");
  auto lifetime = set("JWT_LIFETIME", "3600");
  auto origin = set("CORS_ALLOW_ORIGING", "https://never.example");
  auto env = load("app_port=8080\nDb_Host=file.host\nDB_MAX_OPEN_CONNS=1\nDB_PASSWORD=secret\n");
  ASSERT_TRUE(env.has_value()) << env.error().text();
  EXPECT_EQ(env->GetAppPort(), "9090");
  EXPECT_EQ(env->GetDBHost(), "override.host");
  EXPECT_EQ(env->GetDBMaxOpenConns(), 32);
  // Set but empty: the file's value stays.
  EXPECT_EQ(env->GetDBPassword(), "secret");
  // Not in the file: the variables are not looked at.
  EXPECT_EQ(env->GetJWTLifetime(), 0);
  EXPECT_EQ(env->GetCORSAllowOrigins(), "");
}

// The file's `2` is valid by itself, so the error shows that the override replaces the text before
// it is converted.
TEST_F(EnvInit, OverrideIsConvertedToo) {
  auto conns = set("DB_MAX_IDLE_CONNS", "many");
  auto env = load("DB_MAX_IDLE_CONNS=2\n");
  ASSERT_FALSE(env.has_value());
  EXPECT_EQ(env.error().text(),
            "1 error(s) decoding:\n\n* cannot parse 'DB_MAX_IDLE_CONNS' as int: strconv.ParseInt: parsing "
            "\"many\": invalid syntax");
}

// An empty value counts as 0 instead of an error. A leading 0 means octal, so `010` is 8, and
// `-0b11` is -(2 + 1) = -3.
TEST_F(EnvInit, IntegerForms) {
  struct Case {
    const char* text;
    std::int64_t want;
  };
  for (const Case& c :
       {Case{"", 0}, Case{"0x10", 16}, Case{"010", 8}, Case{"-0b11", -3}, Case{"1_000", 1000}}) {
    auto env = load(std::string("DB_MAX_OPEN_CONNS=") + c.text + "\n");
    ASSERT_TRUE(env.has_value()) << c.text << ": " << env.error().text();
    EXPECT_EQ(env->GetDBMaxOpenConns(), c.want) << c.text;
  }
}

TEST_F(EnvInit, OneBadInteger) {
  auto env = load("DB_MAX_OPEN_CONNS=ten\n");
  ASSERT_FALSE(env.has_value());
  EXPECT_EQ(env.error().text(),
            "1 error(s) decoding:\n\n* cannot parse 'DB_MAX_OPEN_CONNS' as int: strconv.ParseInt: parsing "
            "\"ten\": invalid syntax");
}

// The entries are sorted by key, not by file order: DB_MAX_OPEN_CONNS comes first in the file but
// second in the text. Keys are shown in upper case even if the file has them in lower case, and
// the two valid integers add no entry.
TEST_F(EnvInit, BadIntegersReportedTogetherSorted) {
  auto env = load(
      "db_max_open_conns=99999999999999999999\nDB_MAX_IDLE_CONNS=3\nDB_MAX_CONN_LIFETIME=1h\n"
      "JWT_LIFETIME=60\n");
  ASSERT_FALSE(env.has_value());
  EXPECT_EQ(env.error().text(),
            "2 error(s) decoding:\n\n"
            "* cannot parse 'DB_MAX_CONN_LIFETIME' as int: strconv.ParseInt: parsing \"1h\": invalid syntax\n"
            "* cannot parse 'DB_MAX_OPEN_CONNS' as int: strconv.ParseInt: parsing \"99999999999999999999\": "
            "value out of range");
}

TEST_F(EnvInit, ReferencesSeeTheProcessEnvironment) {
  auto home = set("NK_CFG_TEST_HOME_7F3A", "/home/tester");
  // Set but empty still beats the file's own `from-file` line when referenced, which is why
  // SMTP_PORT becomes `[]`. Overrides differ here: an empty variable leaves the file's value
  // alone.
  auto empty = set("NK_CFG_TEST_EMPTY_7F3A", "");
  auto env = load(
      "NK_CFG_TEST_EMPTY_7F3A=from-file\n"
      "SMTP_HOST=\"${NK_CFG_TEST_HOME_7F3A}/mail\"\n"
      "SMTP_USER='${NK_CFG_TEST_HOME_7F3A}'\n"
      "SMTP_PORT=[$NK_CFG_TEST_EMPTY_7F3A]\n");
  ASSERT_TRUE(env.has_value()) << env.error().text();
  EXPECT_EQ(env->GetSMTPHost(), "/home/tester/mail");
  EXPECT_EQ(env->GetSMTPUser(), "${NK_CFG_TEST_HOME_7F3A}");
  EXPECT_EQ(env->GetSMTPPort(), "[]");
}

TEST_F(EnvInit, FormatFailureIsReported) {
  auto env = load("APP_PORT=1\nAPP_PORT:2\n");
  ASSERT_FALSE(env.has_value());
  EXPECT_EQ(env.error().text(), "While parsing config: line `APP_PORT:2` doesn't match format");
}

TEST_F(EnvInit, FileErrors) {
  const std::string dir = dir_.string();
  // Has to exist as a plain file, so that the path `plain.env/x` fails with "not a directory" and
  // not with "no such file or directory".
  const std::string file = write("plain.env", "A=1\n");
  // The directory case says "read" and not "open": opening a directory succeeds, and only reading
  // from it fails.
  const std::pair<std::string, std::string> cases[] = {
      {dir + "/absent.env", "open " + dir + "/absent.env: no such file or directory"},
      {dir, "read " + dir + ": is a directory"},
      {file + "/x", "open " + file + "/x: not a directory"},
  };
  for (const auto& [path, want] : cases) {
    auto env = Init(path);
    ASSERT_FALSE(env.has_value()) << path;
    EXPECT_EQ(env.error().text(), want);
  }
}

// Changes the working directory for one test.
class ScopedCwd {
 public:
  // The old directory is saved in the initializer, before the body changes it.
  explicit ScopedCwd(const fs::path& to) : old_(fs::current_path()) { fs::current_path(to); }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// An empty path means `../../.env` relative to the working directory. From cmd/app inside the
// temporary directory, that is the `.env` directly in dir_.
TEST_F(EnvInit, DefaultPathIsTwoLevelsUp) {
  fs::create_directories(dir_ / "cmd" / "app");
  // Ends with the test body, so the process has left this directory before TearDown deletes it.
  ScopedCwd cwd(dir_ / "cmd" / "app");

  auto missing = Init("");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "open ../../.env: no such file or directory");

  // dir_ is an absolute path, so the file lands there despite the changed working directory.
  write(".env", "APP_PORT=7070\n");
  auto env = Init("");
  ASSERT_TRUE(env.has_value()) << env.error().text();
  EXPECT_EQ(env->GetAppPort(), "7070");
}

}  // namespace
}  // namespace nookery

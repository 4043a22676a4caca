// The photograph file store on a real directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "images/format.hpp"
#include "repositories/file_repository.hpp"
#include "samples.hpp"

namespace nookery {
namespace {

namespace fs = std::filesystem;

class FileRepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("nk-files-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "files");
  }
  void TearDown() override { fs::remove_all(root); }

  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root / "files")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Read(const std::string& name) const {
    std::ifstream f(root / "files" / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  fs::path root;
};

TEST_F(FileRepositoryTest, SavesTheConvertedPictureUnderItsStoredPath) {
  FileRepository files(root);
  const std::string png = images::test::Save(images::test::Gradient(4000, 3000), "png");
  ASSERT_TRUE(files.Save(png, "/files/2024-05-01-10-00-00_abcdefghij.JPG"));
  EXPECT_EQ(Listing(), std::vector<std::string>{"2024-05-01-10-00-00_abcdefghij.JPG"});
  const std::string stored = Read("2024-05-01-10-00-00_abcdefghij.JPG");
  EXPECT_EQ(images::Detect(stored), images::Format::Jpeg);
  auto d = images::test::Decode(stored);
  EXPECT_EQ(d.width, 1000);
  EXPECT_EQ(d.height, 750);
  struct stat st {};
  ASSERT_EQ(::stat((root / "files" / "2024-05-01-10-00-00_abcdefghij.JPG").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(FileRepositoryTest, ReplacesAFileOfTheSameName) {
  FileRepository files(root);
  std::ofstream(root / "files" / "x.png") << "old";
  ASSERT_TRUE(files.Save(images::test::Save(images::test::Gradient(30, 20), "gif"), "/files/x.png"));
  EXPECT_EQ(images::Detect(Read("x.png")), images::Format::Png);
  EXPECT_EQ(Listing(), std::vector<std::string>{"x.png"});
}

TEST_F(FileRepositoryTest, NothingIsLeftWhenSavingFails) {
  FileRepository files(root);
  const std::string png = images::test::Save(images::test::Gradient(30, 20), "png");
  struct Case {
    std::string data, path, text;
  };
  const std::vector<Case> cases{
      {"<html><script>alert(1)</script></html>", "/files/a.png", "image: unknown format"},
      {"<html><script>alert(1)</script></html>", "/files/a.html", "image: unknown format"},
      {png, "/files/a.html", "image: unsupported format"},
      {png, "/files/a.svg", "image: unsupported format"},
      {png, "/files/noext", "image: unsupported format"},
      {png, "/files/../a.png", "image: invalid stored path"},
      {png, "/files/sub/a.png", "image: invalid stored path"},
      {png, "/other/a.png", "image: invalid stored path"},
      {png, "/files/", "image: invalid stored path"},
      {images::test::PngBomb(20000, 20000), "/files/bomb.png", "image: too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto st = files.Save(c.data, c.path);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), c.text);
    EXPECT_TRUE(Listing().empty());
  }
  EXPECT_FALSE(fs::exists(root / "a.png"));
}

TEST_F(FileRepositoryTest, AMissingFilesDirectoryIsAnError) {
  fs::remove_all(root / "files");
  FileRepository files(root);
  auto st = files.Save(images::test::Save(images::test::Gradient(30, 20), "png"), "/files/a.png");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("No such file or directory"), std::string::npos) << st.error().text();
}

TEST_F(FileRepositoryTest, DeleteRemovesAndToleratesAMissingFile) {
  FileRepository files(root);
  std::ofstream(root / "files" / "a.png") << "x";
  EXPECT_TRUE(files.Delete("/files/a.png"));
  EXPECT_TRUE(Listing().empty());
  EXPECT_TRUE(files.Delete("/files/a.png"));  // already gone
  std::ofstream(root / "keep.txt") << "x";
  auto st = files.Delete("/files/../keep.txt");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "image: invalid stored path");
  EXPECT_TRUE(fs::exists(root / "keep.txt"));
  // Another failure than a missing file is reported.
  fs::create_directories(root / "files" / "dir.png" / "inner");
  auto busy = files.Delete("/files/dir.png");
  ASSERT_FALSE(busy);
  EXPECT_NE(busy.error().text().find("remove "), std::string::npos);
}

}  // namespace
}  // namespace nookery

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

// Gives each test its own root with an empty files directory inside, which is where stored paths
// beginning with /files/ land. FileRepository gets the root, so a test can also look for files
// that ended up one level too high.
class FileRepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("nk-files-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that died before TearDown may have left the same name behind, and its files would
    // spoil the exact comparisons with Listing().
    fs::remove_all(root);
    fs::create_directories(root / "files");
  }
  void TearDown() override { fs::remove_all(root); }

  // Directory iteration has no fixed order, so the names are sorted to compare with a literal
  // vector. Every entry counts, so a leftover temporary file fails such a comparison too.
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

// The extension picks the output format, upper case included: PNG data stored as .JPG must come
// out as JPEG. The picture is wider than high, so its width becomes 1000 and its height 3000 *
// 1000 / 4000 = 750.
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
  // The rows also fix the order of the checks. Bad data with the extension .html reports the
  // unknown format, so the data is judged before the extension; /files/ has no extension at all
  // yet reports the path, so the path comes before the extension too.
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
  // /files/../a.png would resolve to this place, which Listing() does not cover.
  EXPECT_FALSE(fs::exists(root / "a.png"));
}

TEST_F(FileRepositoryTest, CheckTellsTheStoredSizeBeforeAnythingIsDecodedOrWritten) {
  // The limit is exactly 100 x 100, so a picture of that size passes and 101 x 100 = 10,100 pixels
  // is refused below.
  FileRepository files(root, PictureLimits{.maxPixels = 10'000, .workers = 1});
  const std::string dot = images::test::Save(images::test::Gradient(1, 1), "png");
  const std::string clear = images::test::Save(images::test::Gradient(1, 1, true), "gif");
  const std::string at = images::test::Save(images::test::Gradient(100, 100), "png");
  // A BMP is known to the byte from the header: a one-pixel picture grows to 800 x 800.
  auto bmp = files.Check(dot, "/files/a.bmp");
  ASSERT_TRUE(bmp) << bmp.error().text();
  // 54 bytes of headers, then 800 rows of 800 * 3 = 2400 bytes. 2400 is a multiple of four, so the
  // rows need no padding: 1,920,054 bytes in all.
  EXPECT_EQ(*bmp, 54 + 800 * 2400);
  auto withAlpha = files.Check(clear, "/files/c.bmp");
  ASSERT_TRUE(withAlpha) << withAlpha.error().text();
  EXPECT_EQ(*withAlpha, 14 + 108 + 800 * 3200);
  EXPECT_EQ(std::int64_t(files.Convert(clear, "/files/c.bmp").value().size()), *withAlpha);
  auto png = files.Check(at, "/files/a.png");
  ASSERT_TRUE(png) << png.error().text();
  EXPECT_EQ(*png, 0);  // compressed: known once encoded
  EXPECT_TRUE(Listing().empty());

  auto stored = files.Convert(dot, "/files/a.bmp");
  ASSERT_TRUE(stored) << stored.error().text();
  EXPECT_EQ(std::int64_t(stored->size()), *bmp);
  EXPECT_TRUE(Listing().empty());  // converting writes nothing
  // Write takes the path first, unlike Save, Check and Convert, which take the data first.
  ASSERT_TRUE(files.Write("/files/a.bmp", *stored));
  EXPECT_EQ(Listing(), std::vector<std::string>{"a.bmp"});
  EXPECT_EQ(std::int64_t(fs::file_size(root / "files" / "a.bmp")), *bmp);

  struct Case {
    std::string data, path, text;
  };
  // Check and Convert must refuse each row with the same text. The GIF declares 10000 x 10000
  // pixels but holds data for one, so the refusal has to come from the declared size.
  const std::vector<Case> refused{
      {images::test::Save(images::test::Gradient(101, 100), "png"), "/files/b.png", "image: too large"},
      {images::test::GifHeader(10000, 10000, 10000, 10000), "/files/b.bmp", "image: too large"},
      {"not a picture", "/files/b.png", "image: unknown format"},
      {at, "/files/b.txt", "image: unsupported format"},
      {at, "/files/../b.png", "image: invalid stored path"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    auto checked = files.Check(c.data, c.path);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().text(), c.text);
    auto converted = files.Convert(c.data, c.path);
    ASSERT_FALSE(converted);
    EXPECT_EQ(converted.error().text(), c.text);
  }
  EXPECT_EQ(Listing(), std::vector<std::string>{"a.bmp"});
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
  // This file lies where the path below would lead once resolved, so its survival shows that the
  // refused path removed nothing.
  std::ofstream(root / "keep.txt") << "x";
  auto st = files.Delete("/files/../keep.txt");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "image: invalid stored path");
  EXPECT_TRUE(fs::exists(root / "keep.txt"));
  // Another failure than a missing file is reported.
  fs::create_directories(root / "files" / "dir.png" / "inner");
  // A directory with something in it cannot be removed by a plain, non-recursive delete, even by
  // root, so the failure needs no change of permissions.
  auto busy = files.Delete("/files/dir.png");
  ASSERT_FALSE(busy);
  EXPECT_NE(busy.error().text().find("remove "), std::string::npos);
}

}  // namespace
}  // namespace nookery

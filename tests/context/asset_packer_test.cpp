// The build-time packer, run on a folder made in the test: which inline scripts of a page it
// hashes, and that every file lands in the generated table under its key.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "context/asset_fixture.hpp"
#include "test_paths.hpp"

namespace vantrel::context {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, closed at the end of its statement, so the file is complete before
// the packer reads it. Binary mode keeps the bytes as the test hashes them.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test gets a folder named after itself, so tests running at the same time do not share one.
// It is cleared before the test too, in case a run that broke off left files there.
class AssetPacker : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(VANTREL_BINARY_DIR) / "test-home" /
            ("packer-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs the packer on root/web for version 9.8.7 and returns the generated source, or "" when it
  // failed.
  std::string pack() {
    const fs::path packer = fs::path(VANTREL_BINARY_DIR) / "asset_packer";
    // No test makes the `out` folder, so a successful run shows that the packer creates it.
    const fs::path out = root_ / "out" / "table.cpp";
    const std::string command =
        packer.string() + " '" + (root_ / "web").string() + "' '" + out.string() + "' 9.8.7";
    if (std::system(command.c_str()) != 0) return {};
    return read(out);
  }

  fs::path root_;
};

// The page mixes scripts to hash with near misses: one inside a comment, one with a `src`, and an
// element whose name only begins with "script". An attribute that merely ends in `src`, upper-case
// tags and a space in the closing tag must not hide a script.
TEST_F(AssetPacker, HashesEachInlineScriptOfAPageAndEveryScriptAsset) {
  const std::string page =
      "<!doctype html><html><head>\n"
      "<!-- <script>commented()</script> -->\n"
      "<script src=\"/assets/a.js\"></script>\n"
      "<script type=\"module\" data-src=\"x\">inline(1)</script>\n"
      "<SCRIPT>\n  upper('>')\n</SCRIPT>\n"
      "<script nonce=\"n\" >third()</script >\n"
      "<scripts>not a script</scripts>\n"
      "</head><body><div id=\"root\"></div></body></html>";
  write(root_ / "web" / "index.html", page);
  write(root_ / "web" / "assets" / "a.js", "export const a = 1;\n");
  write(root_ / "web" / "assets" / "b.js", "export const b = 2;\n");
  write(root_ / "web" / "assets" / "site.css", "body{}");

  const std::string source = pack();
  ASSERT_FALSE(source.empty());
  for (const char* key : {"\"/index.html\"", "\"/assets/a.js\"", "\"/assets/b.js\"", "\"/assets/site.css\""})
    EXPECT_NE(source.find(key), std::string::npos) << key;

  // The hash covers the exact text between the tags, so the line breaks around `upper('>')` belong
  // to it, and the quoted `>` does not end anything.
  for (const char* script : {"inline(1)", "\n  upper('>')\n", "third()"})
    EXPECT_NE(source.find(testing::sha256_source(script)), std::string::npos) << script;
  EXPECT_EQ(source.find(testing::sha256_source("commented()")), std::string::npos);
  EXPECT_EQ(source.find(testing::sha256_source("not a script")), std::string::npos);

  // The script assets come first, in key order, as the table's global hashes.
  const auto a = source.find(testing::sha256_source("export const a = 1;\n"));
  const auto b = source.find(testing::sha256_source("export const b = 2;\n"));
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_EQ(source.find(testing::sha256_source("body{}")), std::string::npos);
}

// The mark stands twice in the file, once in a string and once in a comment. The expected hash
// matches only if both were replaced, and replaced before hashing.
TEST_F(AssetPacker, WritesTheVersionInPlaceOfItsMark) {
  write(root_ / "web" / "assets" / "version.js",
        "export const V = \"@VANTREL_VERSION@\"; // @VANTREL_VERSION@\n");
  const std::string source = pack();
  ASSERT_FALSE(source.empty());
  EXPECT_NE(source.find(testing::sha256_source("export const V = \"9.8.7\"; // 9.8.7\n")), std::string::npos);
}

TEST_F(AssetPacker, PacksAnEmptyFolderAndRefusesAMissingOne) {
  fs::create_directories(root_ / "web");
  const std::string source = pack();
  EXPECT_NE(source.find("const AssetTable& embedded_assets()"), std::string::npos);
  fs::remove_all(root_ / "web");
  // The table from the first run is still on disk here. pack() looks at the exit status before it
  // reads, so the old table cannot pass for a new one.
  EXPECT_EQ(pack(), "");
}

}  // namespace
}  // namespace vantrel::context

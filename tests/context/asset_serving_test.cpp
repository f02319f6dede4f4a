// Path resolution, content types and policy building over small tables made in the test.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "context/asset_fixture.hpp"
#include "context/assets.hpp"
#include "context/config.hpp"

namespace vantrel::context {
namespace {

using testing::AssetFile;
using testing::OwnedAssetTable;

const std::string kPage = "<!DOCTYPE html><html><head><title>t</title></head><body></body></html>";
// The length is given because the bytes contain NULs: built from the pointer alone, the string
// would end at the first one and be empty.
const std::string kFont = std::string("\x00\x01\x00\x00\x00\x0b\x00\x80", 8) + "glyphs";

std::vector<AssetFile> site() {
  return {
      {"/index.html", kPage, {}},
      {"/docs.html", "<html><body>docs</body></html>", {}},
      {"/guide/index.html", "<html><body>guide</body></html>", {}},
      {"/assets/a b.js", "export const a = 1;", {}},
      {"/assets/font.ttf", kFont, {}},
      {"/assets/notes", "plain words", {}},
      {"/assets/data.bin", "plain words", {}},
      {"/assets/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", {}},
  };
}

// It has no `script-src` and a `style-src` without `'self'`, so the tests can see what serving a
// page adds to each.
ContentSecurityPolicy policy() {
  return {{"default-src", {"'self'"}}, {"style-src", {"'unsafe-inline'"}}};
}

// Each call returns a source with its own counter, which gives 1, 2, 3 and so on. Expected nonces
// can therefore be written out, and one request does not shift the numbers of the next.
NonceSource counting_nonces() {
  return [n = uint64_t{0}]() mutable { return ++n; };
}

// A path may name a key itself, a key without its `.html`, or a folder with an `index.html`;
// `/index.html` is the last resort. So `/docs` gives `/docs.html` and `/guide` gives
// `/guide/index.html`, although the start page is there as well.
TEST(AssetServing, ResolvesPathsThroughTheCandidatesInOrder) {
  const OwnedAssetTable assets(site());
  struct Case {
    const char* path;
    const char* key;
    const char* type;
  };
  // Backslashes count as slashes, doubled slashes as one, and `%20` as a space. The cut escape in
  // `/assets/a%2` is no error: it matches no key and ends at the start page like any unknown path.
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"/docs", "/docs.html", "text/html"},
      {"/docs/", "/docs.html", "text/html"},
      {"/docs.html", "/docs.html", "text/html"},
      {"/guide", "/guide/index.html", "text/html"},
      {"/guide/", "/guide/index.html", "text/html"},
      {"/guide/index.html", "/guide/index.html", "text/html"},
      {"/assets/a%20b.js", "/assets/a b.js", "text/javascript"},
      {"\\assets\\a b.js", "/assets/a b.js", "text/javascript"},
      {"//assets//a%20b.js", "/assets/a b.js", "text/javascript"},
      {"/assets/a%2", "/index.html", "text/html"},
      {"/assets/font.ttf", "/assets/font.ttf", "application/font-sfnt"},
      {"/assets/logo.svg", "/assets/logo.svg", "image/svg+xml"},
      {"/assets/data.bin", "/assets/data.bin", "text/html"},  // unknown extension
      {"/assets/notes", "/assets/notes", "text/html"},        // no extension
      {"/nowhere.css", "/index.html", "text/html"},           // the page's own bytes say HTML
      {"/%E2%82%AC", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    const auto served = serve_asset(assets.table(), policy(), c.path, counting_nonces());
    ASSERT_TRUE(served.has_value()) << c.path;
    EXPECT_EQ(served->key, c.key) << c.path;
    EXPECT_EQ(served->content_type, c.type) << c.path;
    // A policy goes out with pages only, judged by the key served and not the path asked for:
    // `/nowhere.css` ends at `/index.html` and so has one.
    EXPECT_EQ(served->content_security_policy.has_value(), served->key.ends_with(".html")) << c.path;
  }
}

// A broken stream sends the search on to the next candidate, which for `/docs` is in the end
// `/index.html`. read_asset() takes one exact key and has nothing to fall back on.
TEST(AssetServing, ContentThatDoesNotDecompressCountsAsMissing) {
  OwnedAssetTable assets(site());
  assets.corrupt("/docs.html");
  assets.corrupt("/assets/a b.js");
  EXPECT_EQ(serve_asset(assets.table(), policy(), "/docs", counting_nonces())->key, "/index.html");
  EXPECT_EQ(serve_asset(assets.table(), policy(), "/assets/a%20b.js", counting_nonces())->key, "/index.html");
  EXPECT_FALSE(read_asset(assets.table(), "/docs.html").has_value());

  // With the last resort broken too, `/docs` finds nothing, while `/guide` still does because its
  // own page comes before the fallback.
  assets.corrupt("/index.html");
  EXPECT_FALSE(serve_asset(assets.table(), policy(), "/docs", counting_nonces()).has_value());
  EXPECT_EQ(serve_asset(assets.table(), policy(), "/guide", counting_nonces())->key, "/guide/index.html");
}

// The fallback is an ordinary asset and may be absent. The empty table checks that a lookup copes
// with having no files at all.
TEST(AssetServing, WithoutThePageAnUnknownPathFindsNothing) {
  const OwnedAssetTable assets(std::vector<AssetFile>{{"/assets/a.js", "1", {}}});
  EXPECT_FALSE(serve_asset(assets.table(), policy(), "/", counting_nonces()).has_value());
  EXPECT_FALSE(serve_asset(assets.table(), policy(), "/settings", counting_nonces()).has_value());
  const OwnedAssetTable empty(std::vector<AssetFile>{});
  EXPECT_FALSE(serve_asset(empty.table(), policy(), "/", counting_nonces()).has_value());
}

// Three placeholders draw 1, 2 and 3. In the policy, `style-src` gains `'self'` before its nonce
// because it lacked it, `script-src` is made new at the end with `'self'` and both script nonces,
// and `default-src` stays as it was.
TEST(AssetServing, FillsEveryPlaceholderWithItsOwnNonceAndListsThemInOrder) {
  const std::string page = std::string("<!doctype html><script nonce=\"") +
                           std::string(kScriptNoncePlaceholder) + "\"></script><script nonce=\"" +
                           std::string(kScriptNoncePlaceholder) + "\"></script><style nonce=\"" +
                           std::string(kStyleNoncePlaceholder) + "\"></style>";
  const OwnedAssetTable assets(std::vector<AssetFile>{{"/index.html", page, {}}});
  const auto served = serve_asset(assets.table(), policy(), "/", counting_nonces());
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(
      served->body,
      "<!doctype html><script nonce=\"1\"></script><script nonce=\"2\"></script><style nonce=\"3\"></style>");
  EXPECT_EQ(*served->content_security_policy,
            "default-src 'self'; style-src 'unsafe-inline' 'self' 'nonce-3'; script-src 'self' 'nonce-1' "
            "'nonce-2'");
}

// `script-src` already has `'self'`, so it is not added again. After the nonce comes the hash of
// `/assets/x.js`, which counts for every page, then that of `go()`, which belongs to this page
// alone.
TEST(AssetServing, ScriptHashesGoAfterNoncesGlobalOnesFirst) {
  const std::string page = "<!doctype html><script>go()</script><script nonce=\"" +
                           std::string(kScriptNoncePlaceholder) + "\"></script>";
  const OwnedAssetTable assets(
      std::vector<AssetFile>{{"/index.html", page, {"go()"}}, {"/assets/x.js", "x()", {}}});
  const ContentSecurityPolicy with_scripts{{"script-src", {"'self'", "https://cdn.example"}}};
  const auto served = serve_asset(assets.table(), with_scripts, "/", counting_nonces());
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(*served->content_security_policy, "script-src 'self' https://cdn.example 'nonce-1' " +
                                                  testing::sha256_source("x()") + " " +
                                                  testing::sha256_source("go()"));
}

// The page has no placeholders and the table no script hashes, so `style-src` does not gain
// `'self'` and no `script-src` appears.
TEST(AssetServing, APageWithNothingToAddKeepsThePolicyAsItIs) {
  const OwnedAssetTable assets(std::vector<AssetFile>{{"/index.html", kPage, {}}});
  const auto served = serve_asset(assets.table(), policy(), "/", counting_nonces());
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(*served->content_security_policy, csp_text(policy()));
}

// The lone `\xFF` becomes one replacement character, and so does the cut sequence `\xE2\x82`: one
// for the pair, not one for each byte. The valid two-byte and four-byte characters pass unchanged.
TEST(AssetServing, PagesAreReadAsTextWithInvalidBytesReplaced) {
  const OwnedAssetTable assets(
      std::vector<AssetFile>{{"/index.html", "<!doctype html>\xC3\xA9 \xFF \xE2\x82 \xF0\x9F\x98\x80", {}}});
  const auto served = serve_asset(assets.table(), policy(), "/", counting_nonces());
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->body, "<!doctype html>\xC3\xA9 \xEF\xBF\xBD \xEF\xBF\xBD \xF0\x9F\x98\x80");
}

TEST(AssetServing, DecompressesWhateverSizeWasRecorded) {
  // Random letters from a set of 16 carry four bits each, so the stream stays near half of the
  // 300000 bytes instead of shrinking to almost nothing. The fixed seed gives the same text on
  // each run.
  std::string big(300000, '\0');
  std::mt19937 random(7);
  for (auto& c : big) c = static_cast<char>('a' + random() % 16);
  const std::string compressed = testing::brotli_compress(big);
  // The recorded size is only a hint: with 0 or 1 the output has to grow past it, and with three
  // times the size the result must still end where the content does.
  for (const std::size_t recorded : {std::size_t{0}, std::size_t{1}, big.size(), big.size() * 3}) {
    const EmbeddedAsset asset{"/big.js", compressed, recorded};
    EXPECT_EQ(decompress_asset(asset), big) << recorded;
  }
  // Half a stream is refused and not returned as a shorter file. Below, one byte after a complete
  // stream is refused as well.
  const EmbeddedAsset cut{"/big.js", std::string_view(compressed).substr(0, compressed.size() / 2),
                          big.size()};
  EXPECT_FALSE(decompress_asset(cut).has_value());
  const std::string trailing = compressed + "x";
  EXPECT_FALSE(decompress_asset(EmbeddedAsset{"/big.js", trailing, big.size()}).has_value());
}

// A perfect hash gives a slot for unknown strings too, so find() has to compare the key it meets
// there. Contents are empty and the quality is 0, since only the keys matter here.
TEST(PerfectHash, EveryKeyOwnsOneSlotAndOthersMiss) {
  for (const std::size_t n :
       {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{183}, std::size_t{2000}}) {
    std::vector<AssetFile> files;
    for (std::size_t i = 0; i < n; ++i)
      files.push_back({"/assets/" + std::to_string(i * 7919) + ".js", "", {}});
    const OwnedAssetTable assets(files, 0);
    for (const auto& f : files) {
      const EmbeddedAsset* found = assets.table().find(f.key);
      ASSERT_NE(found, nullptr) << f.key;
      EXPECT_EQ(found->key, f.key);
    }
    EXPECT_EQ(assets.table().asset_count(), n);
    // The numbers in the keys are multiples of 7919, so `1.js` is never among them, while `0.j` is
    // a real key short of its last letter.
    EXPECT_EQ(assets.table().find("/assets/1.js"), nullptr);
    EXPECT_EQ(assets.table().find("/assets/0.j"), nullptr);
  }
}

}  // namespace
}  // namespace vantrel::context

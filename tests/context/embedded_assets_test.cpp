// The table packed from web/ at build time, served the way the main window loads it.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "context/asset_fixture.hpp"
#include "context/assets.hpp"
#include "context/config.hpp"

namespace vantrel::context {
namespace {

using Directives = std::map<std::string, std::vector<std::string>>;

// Splits a policy at "; " into directives and each directive at blanks. The first word becomes the
// key and the others its sources in their order, so "img-src 'self' data:" gives img-src with two
// entries. A directive that appears twice keeps the later list.
Directives parse_policy(std::string_view text) {
  Directives directives;
  std::size_t start = 0;
  // The last directive ends at text.size(), which moves start two past it and ends the loop. An
  // empty text makes one pass that finds no words and stores nothing.
  while (start <= text.size()) {
    auto end = text.find("; ", start);
    if (end == std::string_view::npos) end = text.size();
    std::vector<std::string> words;
    std::size_t w = start;
    while (w < end) {
      auto blank = text.find(' ', w);
      // The blank of the separator lies one past end, so without this limit the last word of a
      // directive would take the semicolon with it.
      if (blank == std::string_view::npos || blank > end) blank = end;
      words.emplace_back(text.substr(w, blank - w));
      w = blank + 1;
    }
    if (!words.empty()) directives[words.front()] = {words.begin() + 1, words.end()};
    start = end + 2;
  }
  return directives;
}

// Sorted because slots stand in the table's own order, while the hash test pairs the keys with
// global_hashes by index. The views point into the table's keys and are valid as long as those
// are.
std::vector<std::string_view> script_keys(const AssetTable& table) {
  std::vector<std::string_view> keys;
  for (const auto& slot : table.slots)
    if (slot.key.ends_with(".js")) keys.push_back(slot.key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The text between the page's one inline `<script>` start tag and its end tag.
std::string inline_script_of(const std::string& page) {
  // The tag is matched with its closing bracket, so a script tag with attributes is passed over.
  // When the start tag is missing, the second search starts at npos and finds nothing either.
  const auto open = page.find("<script>");
  const auto close = page.find("</script>", open);
  if (open == std::string::npos || close == std::string::npos) return {};
  // 8 is the length of the start tag: with open at 100 and close at 150, the text is the 42
  // characters from 108.
  return page.substr(open + 8, close - open - 8);
}

// Asks for a path under the built-in policy. A missing answer is recorded as a failure with its
// path and replaced by an empty asset, so a loop over paths can go on.
ServedAsset serve(std::string_view path) {
  auto served = serve_asset(embedded_assets(), built_in_config().security.csp, path);
  EXPECT_TRUE(served.has_value()) << path;
  return served.value_or(ServedAsset{});
}

TEST(EmbeddedAssets, PagePathsAnswerTheApplicationPageWithItsPolicy) {
  // Whatever names no packed file gets the page: application routes, a missing script, bytes that
  // are not UTF-8 and a path that climbs upwards. A missing script therefore answers as text/html.
  for (const char* path : {"/", "", "/index.html", "/index.html/", "/settings", "/settings/", "/deals/42",
                           "/no/such/script.js", "/%FF%FE", "/../index.html"}) {
    const ServedAsset page = serve(path);
    EXPECT_EQ(page.key, "/index.html") << path;
    EXPECT_EQ(page.content_type, "text/html") << path;
    EXPECT_TRUE(page.content_security_policy.has_value()) << path;
    EXPECT_NE(page.body.find("<title>Vantrel</title>"), std::string::npos) << path;
    EXPECT_NE(page.body.find("<div id=\"root\"></div>"), std::string::npos) << path;
    EXPECT_NE(page.body.find("<html lang=\"en\">"), std::string::npos) << path;
  }
}

TEST(EmbeddedAssets, OtherAssetsAnswerWithTheirTypeAndNoPolicy) {
  struct Case {
    const char* path;
    const char* key;
    const char* type;
  };
  // Different spellings lead to one key: percent escapes are decoded (%61 is "a", %2F a slash, %2E
  // a dot), a backslash counts as a slash and a trailing slash is dropped.
  const Case cases[] = {
      {"/assets/app.js", "/assets/app.js", "text/javascript"},
      {"/assets/%61pp.js", "/assets/app.js", "text/javascript"},
      {"/assets%2Fapp%2Ejs", "/assets/app.js", "text/javascript"},
      {"/assets\\app.js", "/assets/app.js", "text/javascript"},
      {"/assets/app.js/", "/assets/app.js", "text/javascript"},
      {"/assets/app.css", "/assets/app.css", "text/css"},
  };
  for (const auto& c : cases) {
    const ServedAsset asset = serve(c.path);
    EXPECT_EQ(asset.key, c.key) << c.path;
    EXPECT_EQ(asset.content_type, c.type) << c.path;
    EXPECT_FALSE(asset.content_security_policy.has_value()) << c.path;
    // These bodies are served exactly as stored, unlike the page, whose nonce placeholder is
    // filled in on each load.
    EXPECT_EQ(asset.body, read_asset(embedded_assets(), c.key).value_or("?")) << c.path;
  }
}

TEST(EmbeddedAssets, EveryLoadHasFreshNoncesAndTheSameHashes) {
  const ServedAsset first = serve("/");
  const ServedAsset second = serve("/");
  const Directives a = parse_policy(*first.content_security_policy);
  const Directives b = parse_policy(*second.content_security_policy);

  // The page carries one style nonce placeholder; each load fills it with its own number.
  ASSERT_EQ(a.at("style-src").size(), 3u);
  EXPECT_EQ(a.at("style-src")[0], "'self'");
  EXPECT_EQ(a.at("style-src")[1], "'unsafe-inline'");
  EXPECT_TRUE(a.at("style-src")[2].starts_with("'nonce-"));
  EXPECT_NE(a.at("style-src")[2], b.at("style-src")[2]);
  // The opening 'nonce- takes seven characters and the closing quote one, so 'nonce-123' has
  // eleven and substr(7, 3) leaves 123. The same bare number must stand in the page's nonce
  // attribute, or the browser would not match the two.
  const std::string nonce = a.at("style-src")[2].substr(7, a.at("style-src")[2].size() - 8);
  EXPECT_NE(first.body.find("nonce=\"" + nonce + "\""), std::string::npos);
  EXPECT_EQ(first.body.find(kStyleNoncePlaceholder), std::string::npos);

  // script-src: 'self', one hash per script asset, then the page's inline-script hash.
  const auto& scripts = a.at("script-src");
  const std::size_t script_assets = embedded_assets().global_hashes.size();
  ASSERT_EQ(scripts.size(), 1 + script_assets + 1);
  EXPECT_EQ(scripts.front(), "'self'");
  for (std::size_t i = 1; i < scripts.size(); ++i)
    EXPECT_TRUE(scripts[i].starts_with("'sha256-")) << scripts[i];
  // Hashes depend on the script bytes alone, so they stay equal between loads while the nonces
  // differ.
  EXPECT_EQ(scripts, b.at("script-src"));
}

TEST(EmbeddedAssets, TheServedPolicyExtendsTheBuiltInOne) {
  const ServedAsset page = serve("/");
  Directives served = parse_policy(*page.content_security_policy);
  Directives built_in = parse_policy(csp_text(built_in_config().security.csp));
  // The built-in policy names no script sources, so the whole directive comes from serving and can
  // be erased before the comparison.
  EXPECT_EQ(built_in.count("script-src"), 0u);
  served.erase("script-src");
  // The nonce comes after the built-in style sources. With it removed the two policies must be
  // equal, which shows that serving adds nothing else.
  served["style-src"].pop_back();
  EXPECT_EQ(served, built_in);
}

TEST(EmbeddedAssets, EachHashIsTheSha256OfItsScript) {
  const AssetTable& table = embedded_assets();
  const auto keys = script_keys(table);
  ASSERT_FALSE(keys.empty());
  // Equal counts are required before the loop, since entry i of one list is checked against entry
  // i of the other.
  ASSERT_EQ(table.global_hashes.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(table.global_hashes[i].kind, CspHashKind::script);
    EXPECT_EQ(table.global_hashes[i].source, testing::sha256_source(*read_asset(table, keys[i]))) << keys[i];
  }

  const auto page_hashes = table.hashes_of_page("/index.html");
  ASSERT_EQ(page_hashes.size(), 1u);
  const std::string script = inline_script_of(*read_asset(table, "/index.html"));
  // A missing tag gives an empty string, so this confirms that the real script was extracted
  // before its hash is compared.
  ASSERT_NE(script.find("classList"), std::string::npos);
  EXPECT_EQ(page_hashes[0].source, testing::sha256_source(script));
}

TEST(EmbeddedAssets, EveryPackedFileIsFoundUnderItsKeyAndNothingElseIs) {
  const AssetTable& table = embedded_assets();
  EXPECT_GE(table.asset_count(), 3u);
  for (const auto& slot : table.slots) {
    if (slot.key.empty()) continue;
    // The address is compared, so the lookup must return this very slot.
    EXPECT_EQ(table.find(slot.key), &slot);
    const auto bytes = decompress_asset(slot);
    ASSERT_TRUE(bytes.has_value()) << slot.key;
    EXPECT_EQ(bytes->size(), slot.size) << slot.key;
  }
  // The lookup is exact: case, the leading slash and the full name all count. Rewriting paths such
  // as "/" to the page belongs to serve_asset().
  for (const char* key : {"", "/", "index.html", "/index.htm", "/INDEX.HTML", "/assets/app.js.map"})
    EXPECT_EQ(table.find(key), nullptr) << key;
}

}  // namespace
}  // namespace vantrel::context

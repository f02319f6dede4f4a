/*
 * Checks parse_url from both sides: a table of absolute URLs whose five parts must match, and a
 * list of inputs that must give an error with a message.
 */
#include "net/url_parts.hpp"

#include <gtest/gtest.h>

namespace vantrel::net {
namespace {

TEST(ParseUrl, GivesThePartsOfAnAbsoluteUrl) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    std::optional<std::string> port;
    const char* path;
    const char* query;
  };
  // The scheme is lowercased but the host keeps its case, %2F stays encoded, an address in
  // brackets loses them, a missing path becomes "/" and the fragment "#top" is dropped.
  const Case cases[] = {
      {"https://api.test/v1/me", "https", "api.test", std::nullopt, "/v1/me", ""},
      {"https://api.test", "https", "api.test", std::nullopt, "/", ""},
      {"http://127.0.0.1:8080/v1/deals?limit=50&offset=0#top", "http", "127.0.0.1", "8080", "/v1/deals",
       "limit=50&offset=0"},
      {"HTTPS://API.test/a%2Fb", "https", "API.test", std::nullopt, "/a%2Fb", ""},
      {"http://[::1]:9/x", "http", "::1", "9", "/x", ""},
  };
  for (const auto& c : cases) {
    auto parts = parse_url(c.url);
    // Stops the test here on a failure, since the lines below dereference the result.
    ASSERT_TRUE(parts) << c.url << ": " << parts.error().message;
    EXPECT_EQ(parts->scheme, c.scheme) << c.url;
    EXPECT_EQ(parts->host, c.host) << c.url;
    EXPECT_EQ(parts->port, c.port) << c.url;
    EXPECT_EQ(parts->path, c.path) << c.url;
    EXPECT_EQ(parts->query, c.query) << c.url;
  }
}

TEST(ParseUrl, RefusesWhatIsNotAnAbsoluteUrl) {
  for (const char* url : {"", "v1/me", "https://", "https://exa mple.test/"}) {
    auto parts = parse_url(url);
    ASSERT_FALSE(parts) << url;
    EXPECT_FALSE(parts.error().message.empty()) << url;
  }
}

}  // namespace
}  // namespace vantrel::net

/*
 * Checks how service addresses come out of environment variables that ScopedEnv sets for a scope.
 * The two readers differ on an empty value: env_url_or_default() takes the default, while
 * app_api_base_url() gives no address and keeps its default for a variable that is unset or not
 * valid UTF-8.
 */
#include "context/endpoints.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "support/scoped_env.hpp"

namespace vantrel::context {
namespace {

using testing::ScopedEnv;

TEST(EnvUrlOrDefault, TakesTheValueOrTheDefaultWithoutTrailingSlashes) {
  struct Case {
    std::optional<std::string> value;
    const char* expected;
  };
  // The default replaces an empty value, but not one that trimming empties, so "/" gives "".
  // Blanks are kept, and one after the slash keeps that slash from being trimmed.
  const Case cases[] = {
      {std::nullopt, "https://fallback.test"},
      {"", "https://fallback.test"},
      {"\xFF\xFE", "https://fallback.test"},
      {"\xED\xA0\x80", "https://fallback.test"},  // an encoded surrogate is not valid UTF-8
      {"https://crm.test/api//", "https://crm.test/api"},
      {"https://crm.test", "https://crm.test"},
      {"/", ""},
      {"///", ""},
      {" https://crm.test", " https://crm.test"},
      {"   ", "   "},
      {"https://crm.test/ ", "https://crm.test/ "},
  };
  for (const auto& c : cases) {
    ScopedEnv env("VANTREL_TEST_URL", c.value);
    // The default is passed with two slashes to show that it is trimmed like a set value.
    EXPECT_EQ(env_url_or_default("VANTREL_TEST_URL", "https://fallback.test//"), c.expected)
        << (c.value ? *c.value : "(unset)");
  }
}

TEST(EnvUrlOrDefault, NamedServicesReadTheirOwnVariables) {
  {
    ScopedEnv crm(kCrmUrlVariable, std::nullopt);
    ScopedEnv web(kWebAppUrlVariable, std::nullopt);
    ScopedEnv portal(kPortalUrlVariable, std::nullopt);
    EXPECT_EQ(crm_url(), kDefaultCrmUrl);
    EXPECT_EQ(webapp_url(), kDefaultWebAppUrl);
    EXPECT_EQ(portal_url(), kDefaultPortalUrl);
  }
  ScopedEnv crm(kCrmUrlVariable, "http://127.0.0.1:9/crm//");
  ScopedEnv web(kWebAppUrlVariable, "http://127.0.0.1:9/web/");
  ScopedEnv portal(kPortalUrlVariable, "/");
  EXPECT_EQ(crm_url(), "http://127.0.0.1:9/crm");
  EXPECT_EQ(webapp_url(), "http://127.0.0.1:9/web");
  EXPECT_EQ(portal_url(), "");
}

TEST(AppApiBaseUrl, TrimsBlanksThenSlashesAndNeverFallsBackFromASetValue) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {std::nullopt, std::string(kDefaultAppApiUrl)},
      {"\xFF", std::string(kDefaultAppApiUrl)},
      {"  https://api.test//  ", "https://api.test"},
      {"\xE2\x80\x83https://api.test/\xC2\xA0", "https://api.test"},
      {"https://api.test /", "https://api.test "},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {"//", std::nullopt},
      {" / ", std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv env(kAppApiUrlVariable, c.value);
    EXPECT_EQ(app_api_base_url(), c.expected) << (c.value ? *c.value : "(unset)");
  }
}

}  // namespace
}  // namespace vantrel::context

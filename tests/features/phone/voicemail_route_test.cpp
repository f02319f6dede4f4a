#include <gtest/gtest.h>

#include "phone_fixture.hpp"

namespace vantrel::features::phone::testing {
namespace {

// A voicemail id, line or cursor keeps only letters, digits and "-._~" as they are: anything else,
// "&", "=", "+" and ":" included, would let the platform read the route another way.
TEST_F(PhoneTest, VoicemailValuesKeepOnlyUnreservedCharacters) {
  sign_in();
  struct Case {
    const char* command;
    const char* payload;
    const char* path;
    const char* query;
  };
  const Case cases[] = {
      {"native_phone_voicemail_audio",
       R"({"line":"+15551234567","cursor":"a/b?c&d=e+f g~._-","id":"x/y?z&w=v+u t"})",
       "/v1/phone/voicemails/x%2Fy%3Fz%26w%3Dv%2Bu%20t/audio",
       "line=%2B15551234567&cursor=a%2Fb%3Fc%26d%3De%2Bf%20g~._-"},
      {"native_phone_voicemail_audio", R"({"line":"+15551234567","cursor":"é%#:@","id":"é%#:@!$'()*,;~._-"})",
       "/v1/phone/voicemails/%C3%A9%25%23%3A%40%21%24%27%28%29%2A%2C%3B~._-/audio",
       "line=%2B15551234567&cursor=%C3%A9%25%23%3A%40"},
      {"native_phone_voicemails", R"({"line":"+15551234567","cursor":"x/y?z&w=v+u t é%#:@~._-"})",
       "/v1/phone/voicemails",
       "line=%2B15551234567&cursor=x%2Fy%3Fz%26w%3Dv%2Bu%20t%20%C3%A9%25%23%3A%40~._-"},
  };
  for (const auto& c : cases) {
    env.fake.clear_requests();
    env.fake.on("GET", c.path).reply(200, "{}");
    call(c.command, c.payload);
    const auto r = env.fake.last_request();
    ASSERT_TRUE(r) << c.command << " " << c.payload;
    EXPECT_EQ(r->method, "GET") << c.payload;
    EXPECT_EQ(r->path, c.path) << c.payload;
    EXPECT_EQ(r->query, c.query) << c.payload;
  }
}

}  // namespace
}  // namespace vantrel::features::phone::testing

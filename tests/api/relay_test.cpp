#include "api/relay.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/json/write.hpp"
#include "support/signed_in_app.hpp"

namespace vantrel::api {
namespace {

// Each name of the relay surface against the same answers: what it hands back whole, unwrapped or
// refused, so that one name means one contract.
TEST(RelaySurface, EachNameKeepsItsContract) {
  vantrel::testing::SignedInApp env;
  env.sign_in("acc", "ref");
  env.fake.on("GET", "/v1/whole").reply(200, R"({"data":{"n":1},"meta":2})");
  env.fake.on("GET", "/v1/bare").reply(200, R"({"x":1})");
  env.fake.on("GET", "/v1/empty").reply(200, "");
  env.fake.on("GET", "/v1/text").reply(200, "accepted");
  env.fake.on("GET", "/v1/none").reply(404);
  env.fake.on("POST", "/v1/write").reply(200, R"({"data":{"n":3}})");

  struct Case {
    const char* name;
    std::function<Result<Json>()> run;
    const char* answer;  // the JSON text handed back, or the failure's sentence ("..." ends a prefix)
  };
  auto& app = env.app;
  const Case cases[] = {
      {"relay", [&] { return relay(app, Method::get, route("v1/whole")); }, R"({"data":{"n":1},"meta":2})"},
      {"relay empty", [&] { return relay(app, Method::get, route("v1/empty")); }, "null"},
      {"relay not JSON", [&] { return relay(app, Method::get, route("v1/text")); },
       "unexpected response shape: ..."},
      {"confirm", [&] { return confirm(app, Method::get, route("v1/whole")); }, "null"},
      {"confirm not JSON", [&] { return confirm(app, Method::get, route("v1/text")); },
       "unexpected response shape: ..."},
      {"get<T>", [&] { return get<Json>(app, route("v1/whole")); }, R"({"n":1})"},
      {"get<T> without data", [&] { return get<Json>(app, route("v1/bare")); },
       "unexpected response shape: missing field `data`..."},
      {"read_data<T>", [&] { return read_data<Json>(app, Method::post, route("v1/write"), Json::object()); },
       R"({"n":3})"},
      // An empty answer reads as null, which no envelope accepts: the reader's text alone...
      {"get<T> empty", [&] { return get<Json>(app, route("v1/empty")); },
       "invalid type: null, expected struct Data at line 1 column 4"},
      {"read_data<T> empty", [&] { return read_data<Json>(app, Method::get, route("v1/empty")); },
       "invalid type: null, expected struct Data at line 1 column 4"},
      // ...unless the caller asks for the shape prefix that every other answer without one gets.
      {"get<T> empty as a shape error",
       [&] { return get<Json>(app, route("v1/empty"), BlankAnswer::shape_error); },
       "unexpected response shape: invalid type: null, expected struct Data at line 1 column 4"},
      {"get_optional<T> empty as a shape error",
       [&] {
         auto a = get_optional<records::Data<Json>>(app, route("v1/empty"), BlankAnswer::shape_error);
         if (!a) return Result<Json>(fail(a.error().message));
         return Result<Json>(Json("decoded"));
       },
       "unexpected response shape: invalid type: null, expected struct Data at line 1 column 4"},
      // A decode of the answer whole reports the reader's text alone for it too.
      {"relay<T> empty",
       [&] {
         auto a = relay<records::Data<Json>>(app, Method::get, route("v1/empty"));
         if (!a) return Result<Json>(fail(a.error().message));
         return Result<Json>(a->data);
       },
       "invalid type: null, expected struct Data..."},
      {"take_data", [&] { return Result<Json>(take_data(*relay(app, Method::get, route("v1/bare")))); },
       R"({"x":1})"},
      {"get_optional",
       [&] {
         auto a = get_optional(app, route("v1/whole"));
         if (!a) return Result<Json>(fail(a.error().message));
         return Result<Json>(a->value_or(Json("absent")));
       },
       R"({"data":{"n":1},"meta":2})"},
      {"get_optional 404",
       [&] {
         auto a = get_optional(app, route("v1/none"));
         if (!a) return Result<Json>(fail(a.error().message));
         return Result<Json>(a->value_or(Json("absent")));
       },
       R"("absent")"},
      {"get 404", [&] { return relay(app, Method::get, route("v1/none")); }, "HTTP 404 Not Found"},
      {"get_raw",
       [&] {
         auto a = get_raw(app, route("v1/text"));
         if (!a) return Result<Json>(fail(a.error().message));
         return Result<Json>(Json(*a));
       },
       R"("accepted")"},
      {"relay_long", [&] { return relay_long(app, Method::get, route("v1/whole")); },
       R"({"data":{"n":1},"meta":2})"},
  };
  for (const auto& c : cases) {
    const auto answer = c.run();
    const std::string got = answer ? json::write(*answer) : answer.error().message;
    const std::string_view expected(c.answer);
    if (expected.ends_with("...")) {
      EXPECT_TRUE(got.starts_with(expected.substr(0, expected.size() - 3))) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, expected) << c.name;
    }
  }
}

}  // namespace
}  // namespace vantrel::api

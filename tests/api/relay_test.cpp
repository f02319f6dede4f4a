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

// A command that hands relay's answer on (a PassedOn) gives the interface the very text the answer read
// into a Json would be written as, and fails with the very sentence: keys sorted, numbers and escapes in
// the writer's forms, a blank answer null, ill-formed UTF-8 replaced before reading. Looked at as a
// Result<Json>, the answer is the Json the strict reader makes of it.
TEST(RelaySurface, PassedOnWritesWhatTheJsonWrites) {
  vantrel::testing::SignedInApp env;
  env.sign_in("acc", "ref");
  const std::string answers[] = {
      R"({"meta":{"z":1,"a":[1.50,-0,1e2,"\u00e9\n"]},"data":{"b":true,"a":null,"b":false}})",
      R"([{"data":1},18446744073709551616])",
      "",
      " \n ",
      "\"caf\xc3\x28\"",
      "{\"data\":\"\xff\"}",
      "accepted",
      R"({"a":1,})",
      std::string(200, '[') + std::string(200, ']'),
      std::string(100000, '[') + std::string(100000, ']'),
      "{\"data\":[" + std::string(10000, '7') + "]}",
      "{\"data\":[-0." + std::string(10000, '7') + "]}",
  };
  auto& app = env.app;
  const auto written = [](const auto& r) { return r ? records::to_text(*r) : r.error().message; };
  for (size_t i = 0; i < std::size(answers); ++i) {
    const std::string path = "/v1/answer/" + std::to_string(i);
    env.fake.on("GET", path).reply(200, answers[i]);
    const auto answer_route = route("v1/answer/{}", static_cast<int>(i));
    // The strict reader's Json of the same answer, through the record path.
    const Result<Json> strict = relay<Json>(app, Method::get, answer_route);
    const Result<Json> strict_data = strict ? Result<Json>(take_data(*strict)) : strict;

    const PassedOn passed = relay(app, Method::get, answer_route);
    EXPECT_EQ(written(passed), written(strict)) << answers[i];
    const PassedOn passed_data = relay_data(app, Method::get, answer_route);
    EXPECT_EQ(written(passed_data), written(strict_data)) << answers[i];

    const Result<Json> looked_at = relay(app, Method::get, answer_route);
    auto data = relay_data(app, Method::get, answer_route);
    ASSERT_EQ(looked_at.has_value(), strict.has_value()) << answers[i];
    ASSERT_EQ(data.has_value(), strict_data.has_value()) << answers[i];
    if (strict) {
      EXPECT_EQ(*looked_at, *strict) << answers[i];
      EXPECT_EQ(*data, *strict_data) << answers[i];
    } else {
      EXPECT_EQ(looked_at.error().message, strict.error().message) << answers[i];
      EXPECT_EQ(data.error().message, strict_data.error().message) << answers[i];
    }
  }
  // Once looked at and changed, the changed Json is what is handed on.
  env.fake.on("GET", "/v1/changed").reply(200, R"({"b":1})");
  auto looked_at = relay(app, Method::get, route("v1/changed"));
  ASSERT_TRUE(looked_at);
  (*looked_at)["a"] = 2;
  const PassedOn handed_on = std::move(looked_at);
  EXPECT_EQ(written(handed_on), R"({"a":2,"b":1})");

  env.fake.on("GET", "/v1/missing").reply(404);
  const PassedOn missing = relay(app, Method::get, route("v1/missing"));
  EXPECT_EQ(missing.error().message, "HTTP 404 Not Found");
}

}  // namespace
}  // namespace vantrel::api

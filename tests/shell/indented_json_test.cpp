#include "shell/indented_json.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "core/json/write.hpp"

namespace vantrel::shell {
namespace {

// Laid out from compact text, a value comes out exactly as the indented writer writes it.
TEST(IndentedJson, MatchesTheIndentedWriter) {
  const char* texts[] = {
      R"({})",
      R"([])",
      R"("a")",
      R"(5)",
      R"({"a":"x\"{,:[]}\\","b":[],"c":{},"d":[1,[2,{}],{"e":null}],"f":-1.5e-7,"g":"\u0001é"})",
      R"([[[]],{"k":[true,false]}])",
  };
  for (const char* text : texts) {
    auto value = json::parse(text);
    ASSERT_TRUE(value) << text;
    EXPECT_EQ(indent_compact_json(json::write(*value)), json::write_indented(*value)) << text;
  }
}

}  // namespace
}  // namespace vantrel::shell

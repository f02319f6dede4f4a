/*
 * Proves that number reading and writing ignore the C locale. The fixture switches the whole
 * process to a comma-decimal locale and puts the old one back afterwards; in between, the same
 * numbers go through the plain parser, a strict field, a lenient field given as a string, and the
 * writer.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string>

#include "core/json/reader.hpp"
#include "core/json/write.hpp"
#include "records/engine.hpp"

namespace vantrel::records {
namespace locale_sample {

struct Reading {
  double exact = 0;
  std::optional<double> lenient;
};
VANTREL_RECORD(Reading, "Reading", field("exact", &R::exact), field("lenient", &R::lenient).lenient())

}  // namespace locale_sample

namespace {

// The desktop program takes the C locale from the environment when the window toolkit starts; a
// comma-decimal locale must change no number the program reads or writes.
class UnderACommaDecimalLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* before = std::setlocale(LC_ALL, nullptr);
    // The name is copied because a later setlocale call may overwrite the storage this pointer
    // refers to.
    saved_ = before != nullptr ? before : "C";
    // A failed call leaves the locale unchanged, and the skip keeps the test body from passing
    // without having tested anything.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
      GTEST_SKIP() << "the de_DE.UTF-8 locale is not generated here (scripts/setup generates it)";
  }
  void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }

 private:
  std::string saved_;
};

TEST_F(UnderACommaDecimalLocale, ReadsAndWritesNumbersAsEverywhere) {
  struct Case {
    const char* text;
    double value;
  };
  // 1e-400 is too small for a double and reads as zero; 1e400 below is too large and is an error
  // instead.
  const Case cases[] = {{"1.5", 1.5}, {"1e-400", 0.0}, {"2.5e3", 2500.0}};
  for (const auto& c : cases) {
    auto value = json::parse(c.text);
    ASSERT_TRUE(value) << c.text << ": " << value.error().message;
    EXPECT_EQ(value->get<double>(), c.value) << c.text;

    // The quoted copy feeds the lenient field, which takes a number out of a string.
    const std::string as_text = std::string("\"") + c.text + "\"";
    const std::string record = std::string(R"({"exact":)") + c.text + R"(,"lenient":)" + as_text + "}";
    auto reading = from_text<locale_sample::Reading>(record);
    ASSERT_TRUE(reading) << record << ": " << reading.error().message;
    EXPECT_EQ(reading->exact, c.value) << record;
    ASSERT_TRUE(reading->lenient) << record;
    EXPECT_EQ(*reading->lenient, c.value) << record;
  }
  EXPECT_EQ(to_text(locale_sample::Reading{1.5, 2500.0}), R"({"exact":1.5,"lenient":2500.0})");
  EXPECT_EQ(json::parse("1e400").error().message, "number out of range at line 1 column 5");
}

}  // namespace
}  // namespace vantrel::records

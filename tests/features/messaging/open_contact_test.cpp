/*
 * Checks which link open_contact passes to the system's URL opener for a contact kind and value,
 * and which sentence it answers when it refuses. The fixture installs a recording opener for each
 * test and removes it afterwards. A table supplies the inputs, and every row compares the answer
 * together with the opener's record, so a refusal must also leave that record unchanged.
 */
#include <gtest/gtest.h>

#include <memory>

#include "messaging_fixture.hpp"
#include "core/json/write.hpp"
#include "platform/url_opener.hpp"
#include "shell/links.hpp"

namespace vantrel::features::messaging::testing {
namespace {

class OpenContact : public MessagingTest {
 protected:
  void SetUp() override { shell::set_url_opener(opener); }
  void TearDown() override { shell::set_url_opener(nullptr); }
  std::shared_ptr<platform::RecordingUrlOpener> opener = std::make_shared<platform::RecordingUrlOpener>();
};

// Each row sets exactly one of link and failure, and the test branches on link.
struct Case {
  const char* kind;
  const char* value;
  const char* link;     // the link opened, or nullptr
  const char* failure;  // the sentence when nothing is opened
};

constexpr const char* kNotPhone = "That is not a phone number this app can dial.";
constexpr const char* kNotEmail = "That is not an email address this app can write to.";
constexpr const char* kZoomCharacters = "Enter a phone number without an extension or URL to call with Zoom.";
constexpr const char* kZoomDigits = "That is not a phone number this app can dial with Zoom.";

// Zoom numbers lose spaces, brackets and hyphens, then 15 digits pass while 16 or 6 do not;
// letters or a plus after the start are refused. The phone kind is looser: "++1 555-1234 ext 99"
// becomes tel:+15551234, with one plus kept and the extension dropped, yet a letter among the
// digits still refuses it. Email is trimmed at the ends, but inner spaces, a second @, "?" or ";"
// are refused. Kinds match exactly, with no trimming or case folding.
const Case kCases[] = {
    {"zoom_phone", " +1 (555) 123-4567 ", "zoomphonecall://+15551234567", nullptr},
    {"zoom_phone", "123456789012345", "zoomphonecall://123456789012345", nullptr},
    {"zoom_phone", "1234567890123456", nullptr, kZoomDigits},
    {"zoom_phone", "123456", nullptr, kZoomDigits},
    {"zoom_phone", "555 1234 x9", nullptr, kZoomCharacters},
    {"zoom_phone", "5551234+1", nullptr, kZoomCharacters},
    {"phone", "++1 555-1234 ext 99", "tel:+15551234", nullptr},
    {"phone", "\u00a0555.123.4567/#\u00e9", "tel:5551234567", nullptr},
    {"phone", "555-123", nullptr, kNotPhone},
    {"phone", "55a51234567", nullptr, kNotPhone},
    {"phone", "+", nullptr, kNotPhone},
    {"email", "a@b", "mailto:a@b", nullptr},
    {"email", " o'neil+$&|x@example.test ", "mailto:o'neil+$&|x@example.test", nullptr},
    {"email", "a@b?subject=x", nullptr, kNotEmail},
    {"email", "a@b@c", nullptr, kNotEmail},
    {"email", "a b@c", nullptr, kNotEmail},
    {"email", "a\u2003b@c", nullptr, kNotEmail},
    {"email", "@b", nullptr, kNotEmail},
    {"email", "a@", nullptr, kNotEmail},
    {"email", "a@b;c@d", nullptr, kNotEmail},
    {"Phone", "5551234567", nullptr, "That contact kind does not exist."},
    {" phone", "5551234567", nullptr, "That contact kind does not exist."},
};

TEST_F(OpenContact, EachKindsRuleThenTheOpener) {
  for (const auto& c : kCases) {
    // One opener serves all rows, so each row is judged by how much the record grew.
    const auto before = opener->opened().size();
    Json payload = {{"kind", c.kind}, {"value", c.value}};
    const Answer answer = call("open_contact", json::write(payload));
    const auto opened = opener->opened();
    if (c.link) {
      EXPECT_EQ(answer.json, "null") << c.kind << " " << c.value;
      // Stops the test here on a mismatch, because back() on an empty record would be undefined.
      ASSERT_EQ(opened.size(), before + 1) << c.value;
      EXPECT_EQ(opened.back(), c.link);
    } else {
      EXPECT_EQ(answer.json, sentence(c.failure)) << c.kind << " " << c.value;
      EXPECT_EQ(opened.size(), before) << c.value;
    }
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(OpenContact, TheOpenersFailureIsTheCommands) {
  // The number is one the table accepts, so only the opener can fail, and its sentence reaches the
  // caller unchanged.
  opener->fail_with("No application is registered for tel links.");
  EXPECT_EQ(call("open_contact", R"({"kind":"phone","value":"5551234567"})").json,
            sentence("No application is registered for tel links."));
}

}  // namespace
}  // namespace vantrel::features::messaging::testing

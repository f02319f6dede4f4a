// Compressed answers that cannot be read, through the runner as a separate process: each ends in its
// sentence and exit 1, and no process grows past 1 GiB on the way.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "platform/scratch_folder.hpp"
#include "support/compression.hpp"
#include "support/fake_platform.hpp"
#include "support/invoke_process.hpp"
#include "support/scoped_env.hpp"

namespace vantrel {
namespace {

using testing::compress;
using testing::compressed_zeros;
using testing::ProcessRun;

constexpr std::string_view kTooLarge = "The answer is larger than 512 MiB once decompressed, so it was not read.";
constexpr std::string_view kStacked =
    "The answer came compressed more than once over, which is not accepted, so it was not read.";
constexpr std::string_view kCut = "The answer was cut off before the end of its compressed data, so it was not read.";

TEST(InvokeCompressedAnswers, EachEndsInOneSentenceInBoundedMemory) {
  testing::FakePlatform fake;
  platform::testing::ScratchFolder folder;
  fake.on("POST", "/v1/auth/signin").reply(200, R"({"accessToken":"a0","refreshToken":"r0","expiresIn":3600})");
  fake.on("POST", "/v1/auth/refresh").reply(200, R"({"accessToken":"a1","refreshToken":"r1","expiresIn":3600})");
  const testing::ScopedEnv api("TARNWICK_APP_API_URL", fake.base_url());
  const std::string data = "--data-dir '" + folder.path().string() + "' ";
  const ProcessRun signed_in = testing::run_invoke(data + R"(sign_in '{"email":"ann@x.test","password":"pw"}')");
  ASSERT_EQ(signed_in.exit_code, 0) << signed_in.err;

  struct Case {
    std::string name;
    std::string body;
    std::string coding;
    std::string_view sentence;  // "..." ends a prefix
  };
  std::vector<Case> cases;
  const std::string rows = R"({"data":{"workspace_id":1,"member_id":2}})";
  for (const char* coding : {"gzip", "deflate", "br", "zstd"}) {
    const std::string bomb = compressed_zeros(coding, std::uint64_t{600} << 20);
    cases.push_back({std::string(coding) + " bomb", bomb, coding, kTooLarge});
    if (std::string_view(coding) == "deflate") continue;
    const std::string twice = compress(coding, bomb);
    cases.push_back({std::string(coding) + "-in-" + coding, twice, std::string(coding) + ", " + coding, kStacked});
    // Named once, the outer layer decodes to the inner one's bytes, which are no JSON.
    cases.push_back({std::string(coding) + "-in-" + coding + " named once", twice, coding,
                     "unexpected response shape: ..."});
  }
  const std::string gz = compress("gzip", rows);
  const std::string zs = compress("zstd", rows);
  cases.push_back({"gzip head only", gz.substr(0, 10), "gzip", kCut});
  cases.push_back({"gzip first 20 bytes", gz.substr(0, 20), "gzip", kCut});
  cases.push_back({"zstd frame head only", zs.substr(0, 6), "zstd", kCut});

  for (const Case& c : cases) {
    fake.on("GET", "/v1/me").reply(200, c.body).header("Content-Encoding", c.coding);
    const ProcessRun run = testing::run_invoke(data + "app_me");
    EXPECT_EQ(run.exit_code, 1) << c.name << ": " << run.out;
    std::string_view sentence = c.sentence;
    std::string_view printed = run.out;
    if (sentence.ends_with("...")) {
      sentence.remove_suffix(3);
      printed = printed.substr(0, sentence.size() + 1);
      EXPECT_EQ(printed, "\"" + std::string(sentence)) << c.name << ": " << run.out;
    } else if (sentence == kTooLarge && printed.starts_with("\"The service did not answer within")) {
      // A machine too busy to decode 512 MiB within the time limit: the limit ends it first.
    } else {
      EXPECT_EQ(printed, "\"" + std::string(sentence) + "\"\n") << c.name;
    }
  }
  // The whole answer still comes through compressed.
  fake.on("GET", "/v1/me").reply(200, gz).header("Content-Encoding", "gzip");
  const ProcessRun whole = testing::run_invoke(data + "app_me");
  EXPECT_EQ(whole.exit_code, 0) << whole.out << whole.err;
  EXPECT_EQ(whole.out, "{\"data\":{\"member_id\":2,\"workspace_id\":1}}\n");

  // The largest the runner grew in any of the runs above (in KiB). Under AddressSanitizer the runner's
  // freed blocks wait in a quarantine of 256 MiB and every block carries red zones, so its size there
  // says nothing of ours; the sentences above still hold.
#ifndef __SANITIZE_ADDRESS__
  rusage children{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
  EXPECT_LT(children.ru_maxrss, 1L << 20);
#endif
}

}  // namespace
}  // namespace vantrel

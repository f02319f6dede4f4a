#include "net/loopback_server.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace vantrel::net {
namespace {

TEST(LoopbackServer, ServesTheRawTargetOnASystemChosenPortUntilStopped) {
  std::mutex seen_lock;
  std::vector<LoopbackRequest> seen;
  auto server = LoopbackServer::open([&](const LoopbackRequest& r) {
    std::lock_guard guard(seen_lock);
    seen.push_back(r);
    if (r.path != "/oauth/return") return LoopbackReply{404, "text/plain", "not found"};
    return LoopbackReply{200, "text/html; charset=utf-8", "<p>done</p>"};
  });
  ASSERT_TRUE(server) << server.error().message;
  const std::uint16_t port = (*server)->port();
  ASSERT_GT(port, 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  HttpClient client;
  auto icon = client.send(Request{Method::get, base + "/favicon.ico", {}, {}, std::chrono::seconds(5)});
  ASSERT_TRUE(icon) << icon.error().detail;
  EXPECT_EQ(icon->status, 404);
  EXPECT_EQ(icon->body, "not found");

  auto back = client.send(
      Request{Method::post, base + "/oauth/return?code=a%20b+c&code=2", {}, {}, std::chrono::seconds(5)});
  ASSERT_TRUE(back) << back.error().detail;
  EXPECT_EQ(back->status, 200);
  EXPECT_EQ(back->headers.find("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(back->body, "<p>done</p>");

  {
    std::lock_guard guard(seen_lock);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].target, "/oauth/return?code=a%20b+c&code=2");
    EXPECT_EQ(seen[1].path, "/oauth/return");
    EXPECT_EQ(seen[1].query, "code=a%20b+c&code=2");
    EXPECT_EQ(seen[0].query, "");
    EXPECT_FALSE(seen[0].headers.contains("REMOTE_ADDR"));
    EXPECT_EQ(seen[0].headers.find("Host"), "127.0.0.1:" + std::to_string(port));
  }

  (*server)->stop();
  (*server)->stop();
  auto after = client.send(Request{Method::get, base + "/oauth/return", {}, {}, std::chrono::seconds(5)});
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind, TransportErrorKind::connect);
}

TEST(LoopbackServer, StopsCleanlyRightAfterOpening) {
  for (int i = 0; i < 20; ++i) {
    auto server = LoopbackServer::open([](const LoopbackRequest&) { return LoopbackReply{}; });
    ASSERT_TRUE(server) << server.error().message;
  }
}

}  // namespace
}  // namespace vantrel::net

// The runner's own output reaches a reader that reads it: a streaming command's channel lines all
// arrive, whole and in order, however slowly the pipe is read, nothing but those lines reaches a TCP
// reader that only stopped sending (behind a port redirect too), whose keep-alive settings are as
// they were once the runner has ended, and a stream whose reader has gone, or whose session another
// runner ended, ends; with one pipe for both outputs every line read is whole and the answer is alone on its
// line; the master end of a pseudo-terminal as standard error gets the lines; and a failure the runner
// reports is in the log whatever becomes of its standard error.
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/scratch_folder.hpp"
#include "platform/tcp_peer.hpp"
#include "platform/unique_fd.hpp"
#include "support/fake_platform.hpp"
#include "support/full_pipe.hpp"
#include "support/invoke_process.hpp"
#include "support/limited_invoke.hpp"
#include "support/pseudo_terminal.hpp"
#include "support/text_files.hpp"
#include "support/wait.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> home_words(const fs::path& home) {
  return {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
          "XDG_STATE_HOME=" + (home / "state").string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
          "XDG_CACHE_HOME=" + (home / "cache").string()};
}

fs::path log_file_of(const fs::path& home) {
  return home / "state/com.tarnwick.vantrel/logs/vantrel.log";
}

// Reads `fd` to its end, `piece` bytes at a time with `pause` after each read.
std::string read_slowly(int fd, size_t piece, std::chrono::microseconds pause) {
  std::string text;
  std::vector<char> buffer(piece);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer.data(), static_cast<size_t>(n));
    std::this_thread::sleep_for(pause);
  }
}

int wait_for_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    lines.emplace_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    at = end == std::string_view::npos ? text.size() : end + 1;
  }
  return lines;
}

// The platform's live feed on `live`, behind a session signed in by a runner in `home`; the runners'
// environment.
std::vector<std::string> signed_in_to_live(testing::FakePlatform& fake, std::shared_ptr<testing::FakeStream> live,
                                           const fs::path& home) {
  fake.on("POST", "/v1/auth/signin")
      .reply(200, R"({"accessToken":"a0","refreshToken":"r0","expiresIn":3600})");
  fake.on("POST", "/v1/auth/refresh")
      .reply(200, R"({"accessToken":"a1","refreshToken":"r1","expiresIn":3600})");
  fake.on("GET", "/v1/me").reply(200, R"({"data":{"workspace_id":1,"member_id":2}})");
  fake.on("GET", "/v1/live").stream(200, std::move(live)).header("Content-Type", "text/event-stream");
  std::vector<std::string> environment = home_words(home);
  environment.push_back("TARNWICK_APP_API_URL=" + fake.base_url());
  const platform::UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  const pid_t signing_in = testing::spawn_invoke(
      {"--data-dir", (home / "data").string(), "sign_in", R"({"email":"ann@x.test","password":"pw"})"},
      environment, null.get(), null.get());
  EXPECT_TRUE(signing_in > 0 && wait_for_exit(signing_in) == 0) << "the sign-in failed";
  return environment;
}

// A session signed in against the fake platform, and runners of `live_changes` on channel 7 that each
// get the platform's feed the test gives.
struct SignedInLive {
  testing::FakePlatform fake;
  platform::testing::ScratchFolder home;
  std::vector<std::string> environment =
      signed_in_to_live(fake, std::make_shared<testing::FakeStream>(), home.path());
  platform::UniqueFd null{::open("/dev/null", O_WRONLY | O_CLOEXEC)};

  // A runner whose feed is `live`, with its outputs on `out` and `err` (-1: /dev/null).
  pid_t start(std::shared_ptr<testing::FakeStream> live, int out, int err) {
    fake.on("GET", "/v1/live").stream(200, std::move(live)).header("Content-Type", "text/event-stream");
    return testing::spawn_invoke(
        {"--data-dir", (home / "data").string(), "live_changes", R"({"onEvent":"__CHANNEL__:7"})"},
        environment, out < 0 ? null.get() : out, err < 0 ? null.get() : err);
  }
};

TEST(InvokeOutput, EveryChannelLineReachesAReaderThatReadsSlowly) {
  constexpr int kEvents = 3000;
  testing::FakePlatform fake;
  auto live = std::make_shared<testing::FakeStream>();
  std::string events;
  for (int i = 0; i < kEvents; ++i) events += "data: {\"tables\":[\"t" + std::to_string(i) + "\"]}\n\n";
  live->push(events);
  live->finish();

  platform::testing::ScratchFolder home;
  const std::vector<std::string> environment = signed_in_to_live(fake, live, home.path());
  ASSERT_FALSE(::testing::Test::HasFailure());
  const std::string data = (home / "data").string();

  int out[2], err[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  const pid_t pid = testing::spawn_invoke(
      {"--data-dir", data, "live_changes", R"({"onEvent":"__CHANNEL__:7"})"}, environment, out[1], err[1]);
  ::close(out[1]);
  ::close(err[1]);
  ASSERT_GT(pid, 0);
  std::string answer;
  std::thread answer_reader([&] { answer = read_slowly(out[0], 4096, std::chrono::microseconds(0)); });
  // A reader that takes a small piece and pauses, as a script that handles each line does.
  const std::string errors = read_slowly(err[0], 512, std::chrono::milliseconds(1));
  answer_reader.join();
  ::close(out[0]);
  ::close(err[0]);
  EXPECT_EQ(wait_for_exit(pid), 0) << errors.substr(errors.size() > 2000 ? errors.size() - 2000 : 0);
  EXPECT_EQ(answer, "null\n");

  int next = 0;
  for (const std::string& line : lines_of(errors)) {
    if (!line.starts_with("channel ")) continue;
    EXPECT_EQ(line, "channel 7 {\"kind\":\"tables\",\"tables\":[\"t" + std::to_string(next) + "\"]}");
    if (line != "channel 7 {\"kind\":\"tables\",\"tables\":[\"t" + std::to_string(next) + "\"]}") break;
    ++next;
  }
  EXPECT_EQ(next, kEvents) << "channel lines read in order";
}

// A TCP connection over 127.0.0.1 (as socket activation or an inetd-style service hands a runner):
// the end the runner writes to, and the end its reader holds.
std::pair<platform::UniqueFd, platform::UniqueFd> tcp_connection() {
  const platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  platform::UniqueFd writer(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 1) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      ::connect(writer.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return {};
  platform::UniqueFd reader(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  return {std::move(writer), std::move(reader)};
}

// Takes the loopback of the network the socket `network` was made in up or down.
bool set_loopback(int network, bool up) {
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(network, SIOCGIFFLAGS, &request) != 0) return false;
  request.ifr_flags = static_cast<short>(up ? request.ifr_flags | IFF_UP : request.ifr_flags & ~IFF_UP);
  return ::ioctl(network, SIOCSIFFLAGS, &request) == 0;
}

// A TCP connection over 127.0.0.1 in a network of its own, and a socket of that network that takes its
// loopback down: from then on nothing passes between the two ends and neither is told, as when a
// peer's machine drops off the network. Nothing where no network namespace can be made.
struct IsolatedConnection {
  platform::UniqueFd writer, reader, network;

  bool loopback(bool up) const { return set_loopback(network.get(), up); }
};

std::optional<IsolatedConnection> isolated_tcp_connection() {
  IsolatedConnection made;
  // A namespace made by one thread is that thread's alone: the test's other threads, and the fake
  // platform the runner talks to, stay in the machine's network. A socket stays in the network it
  // was made in.
  std::thread([&] {
    if (::unshare(CLONE_NEWNET) != 0) return;
    made.network.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!made.network || !made.loopback(true)) return;
    std::tie(made.writer, made.reader) = tcp_connection();
  }).join();
  if (!made.writer || !made.reader) return std::nullopt;
  return made;
}

// Gives the socket `fd` the keep-alive settings `settings`, as its owner or giver may.
bool set_keep_alive(int fd, const platform::KeepAliveSettings& settings) {
  const auto& [on, quiet, interval, probes, unacknowledged] = settings;
  return ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &quiet, sizeof quiet) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledged, sizeof unacknowledged) == 0;
}

// Keep-alive times on `fd` as a socket's giver (a service manager's socket) may set them, leaving
// keep-alive itself to the program: a silent peer asked after a second, and given up after two more.
bool quick_keep_alive(int fd) {
  return set_keep_alive(fd, {0, 1, 1, 2, 0});
}

// The TCP state of the socket `fd` (TCP_FIN_WAIT2 once its end was sent and acknowledged).
int tcp_state(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 ? info.tcpi_state : -1;
}

// Reads `fd` until a whole line holding `text` has come, or the end; all that was read.
std::string read_through_line_with(int fd, std::string_view text, std::string read = {}) {
  char buffer[4096];
  while (read.find(text) == std::string::npos || !read.ends_with('\n')) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    read.append(buffer, size_t(n));
  }
  return read;
}

// `live_changes` while the platform, after its first change, sends only keep-alive comments for
// longer than the test waits, and the reader of one output goes: `2>&1 >/dev/null | grep -m1
// '^channel'` (standard error's reader leaves with the first change), `2>/dev/null | true` (standard
// output's reader, which never reads, leaves while the stream runs), either output a TCP connection
// whose peer on this machine closes it after the first change (a peer's close raises nothing at this
// end until bytes reach the peer; the kernel's table of sockets shows it), and standard error a TCP
// connection whose peer only shut its sending side and then dropped off the network without a word
// (only TCP's own keep-alive finds it; the peer's network is one of its own, whose sockets the
// runner's look-up does not see). The runner notices while it waits and ends the stream: exit 1,
// soon, and the reason in the log. A TCP peer that only shuts its sending side still reads, and gets
// the next change.
TEST(InvokeOutput, AStreamWhoseReaderLeftEndsWhileThePlatformIsQuiet) {
  enum class Reader {
    error_pipe_closed,
    answer_pipe_closed,
    error_peer_closed,
    answer_peer_closed,
    error_peer_stops_sending,
    error_peer_stops_sending_then_drops_off,
  };
  struct Case {
    const char* what;
    Reader reader;
    const char* logged;  // none: the stream runs to its end
  };
  const Case cases[] = {
      {"standard error's pipe closed", Reader::error_pipe_closed,
       "the command's output could not be written to standard error: Broken pipe"},
      {"standard output's pipe closed", Reader::answer_pipe_closed,
       "the answer could not be written: Broken pipe"},
      {"standard error's TCP peer closed", Reader::error_peer_closed,
       "the command's output could not be written to standard error: Broken pipe"},
      {"standard output's TCP peer closed", Reader::answer_peer_closed,
       "the answer could not be written: Broken pipe"},
      {"standard error's TCP peer stopped sending", Reader::error_peer_stops_sending, nullptr},
      // Last: where no network namespace can be made, the test ends here as skipped.
      {"standard error's TCP peer stopped sending, then dropped off the network",
       Reader::error_peer_stops_sending_then_drops_off,
       "the command's output could not be written to standard error: Connection timed out"},
  };
  SignedInLive session;
  ASSERT_FALSE(::testing::Test::HasFailure());

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool goes_on = c.logged == nullptr;
    const bool answer = c.reader == Reader::answer_pipe_closed || c.reader == Reader::answer_peer_closed;
    std::optional<IsolatedConnection> isolated;
    if (c.reader == Reader::error_peer_stops_sending_then_drops_off) {
      isolated = isolated_tcp_connection();
      if (!isolated)
        GTEST_SKIP() << "no network namespace can be made here: a peer that drops off is not tried";
    }
    auto live = std::make_shared<testing::FakeStream>();
    live->push("data: {\"tables\":[\"t0\"]}\n\n");
    // Long enough for a few looks at the reader while the platform is quiet.
    for (int i = 0; i < (goes_on ? 30 : 3000); ++i)
      live->push(": keep-alive\n\n", std::chrono::milliseconds(100));
    live->push("data: {\"tables\":[\"t1\"]}\n\n");
    live->finish();
    const size_t logged_before = testing::read_text(log_file_of(session.home.path())).size();

    platform::UniqueFd written, reading;
    if (c.reader == Reader::answer_pipe_closed || c.reader == Reader::error_pipe_closed) {
      int ends[2];
      ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
      reading.reset(ends[0]);
      written.reset(ends[1]);
    } else if (isolated) {
      ASSERT_TRUE(quick_keep_alive(isolated->writer.get()));
      written = std::move(isolated->writer);
      reading = std::move(isolated->reader);
    } else {
      std::tie(written, reading) = tcp_connection();
      ASSERT_TRUE(written && reading);
    }
    const pid_t pid = session.start(live, answer ? written.get() : -1, answer ? -1 : written.get());
    written.reset();
    ASSERT_GT(pid, 0);

    std::string read;
    if (answer) {
      // The answer's reader leaves once the stream runs.
      EXPECT_TRUE(testing::wait_until([&] { return live->written() > 1; }));
      reading.reset();
    } else {
      read = read_through_line_with(reading.get(), "channel 7 ");
      EXPECT_NE(read.find("channel 7 {\"kind\":\"tables\",\"tables\":[\"t0\"]}\n"), std::string::npos)
          << read;
      if (c.reader == Reader::error_peer_stops_sending) {
        ::shutdown(reading.get(), SHUT_WR);
      } else if (isolated) {
        // The runner's end has taken the peer's end (the peer waits for the runner's), then the
        // network goes.
        ::shutdown(reading.get(), SHUT_WR);
        EXPECT_TRUE(testing::wait_until([&] { return tcp_state(reading.get()) == TCP_FIN_WAIT2; }));
        ASSERT_TRUE(isolated->loopback(false));
      } else {
        // The peer read all there was: its close is an orderly end, not a reset.
        reading.reset();
      }
    }
    const auto left = std::chrono::steady_clock::now();

    if (goes_on) {
      read = read_through_line_with(reading.get(), "\"t1\"", read);
      EXPECT_NE(read.find("channel 7 {\"kind\":\"tables\",\"tables\":[\"t1\"]}\n"), std::string::npos)
          << "a reader that only stopped sending lost the stream: " << read;
      // Nothing but whole lines reached it.
      for (const std::string& line : lines_of(read)) EXPECT_FALSE(line.empty()) << read;
    }
    int status = 0;
    const bool ended = testing::wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    EXPECT_TRUE(ended) << "the runner still streams to a reader that has gone";
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      continue;
    }
    if (goes_on) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
      continue;
    }
    // The bound is far above the seconds it takes (the keep-alive's three included), and far below
    // the stream's own minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - left, std::chrono::seconds(15));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    const std::string logged = testing::read_text(log_file_of(session.home.path())).substr(logged_before);
    EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
  }
}

// A runner streams `live_changes` while another runner signs the data folder out. The stream belonged to
// the session that ended: the streaming runner stops, the platform's connection closes, no change the
// platform sends after the sign-out is printed, and the call answers as a stopped stream.
TEST(InvokeOutput, AStreamEndsWhenAnotherRunnerSignsTheFolderOut) {
  testing::FakePlatform fake;
  platform::testing::ScratchFolder home;
  auto live = std::make_shared<testing::FakeStream>();
  live->push("data: {\"tables\":[\"before\"]}\n\n");
  const std::vector<std::string> environment = signed_in_to_live(fake, live, home.path());
  ASSERT_FALSE(::testing::Test::HasFailure());
  fake.on("POST", "/v1/auth/signout").reply(200, "{}");
  const std::string data = (home / "data").string();
  const platform::UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));

  int out[2], err[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  const pid_t streaming = testing::spawn_invoke(
      {"--data-dir", data, "live_changes", R"({"onEvent":"__CHANNEL__:7"})"}, environment, out[1], err[1]);
  ::close(out[1]);
  ::close(err[1]);
  ASSERT_GT(streaming, 0);
  std::string errors = read_through_line_with(err[0], "\"before\"");
  ASSERT_NE(errors.find("channel 7 {\"kind\":\"tables\",\"tables\":[\"before\"]}\n"), std::string::npos)
      << errors;

  const pid_t signing_out =
      testing::spawn_invoke({"--data-dir", data, "sign_out"}, environment, null.get(), null.get());
  ASSERT_GT(signing_out, 0);
  EXPECT_EQ(wait_for_exit(signing_out), 0);
  live->push("data: {\"tables\":[\"after\"]}\n\n");
  // The platform learns that its client went away at a write.
  for (int i = 0; i < 900; ++i) live->push(": keep-alive\n\n", std::chrono::milliseconds(100));
  EXPECT_TRUE(testing::wait_until([&] { return live->ended(); }))
      << "the platform's connection is still open";

  int status = 0;
  const bool ended = testing::wait_until([&] { return ::waitpid(streaming, &status, WNOHANG) == streaming; });
  EXPECT_TRUE(ended) << "the runner still streams for a session another runner ended";
  if (!ended) {
    ::kill(streaming, SIGKILL);
    ::waitpid(streaming, &status, 0);
  }
  errors += read_slowly(err[0], 4096, std::chrono::microseconds(0));
  const std::string answer = read_slowly(out[0], 4096, std::chrono::microseconds(0));
  ::close(out[0]);
  ::close(err[0]);
  EXPECT_EQ(errors.find("\"after\""), std::string::npos)
      << "a change of the ended session was printed: " << errors;
  if (ended) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << " " << errors;
    EXPECT_EQ(answer, "null\n");
  }
}

// `live_changes` to standard error on a TCP connection whose reader shut its sending side after the
// first change, as `nc -N` or a script does, while the changes come a few a second: a reader that
// pauses until the platform has sent them all (so it falls behind), and a reader that takes urgent
// data inline (SO_OOBINLINE). Each gets every change as one whole line, and not one byte more. The
// connection is lent (a shell's `exec 3<>/dev/tcp/…` and `2>&3`, a service's accepted connection): its
// owner holds it on, and once the runner has ended, its keep-alive settings are as they were before,
// the system's own or those its owner gave it (keep-alive off, shorter times the runner keeps, a longer
// bound on unacknowledged bytes the runner shortens).
TEST(InvokeOutput, AHalfClosedTcpReaderGetsNothingButTheLines) {
  enum class Reading { falls_behind, urgent_inline };
  struct Case {
    const char* what;
    Reading how;
    std::optional<platform::KeepAliveSettings> owners;  // none: the system's
  };
  const Case cases[] = {
      {"a reader that falls behind", Reading::falls_behind, std::nullopt},
      {"a reader that takes urgent data inline", Reading::urgent_inline,
       platform::KeepAliveSettings{0, 20, 5, 2, 120'000}},
  };
  constexpr int kChanges = 12;
  const std::regex log_line(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (INFO|WARN|ERROR) (shell|renderer|api) .*)");
  SignedInLive session;
  ASSERT_FALSE(::testing::Test::HasFailure());

  for (const auto& [what, how, owners] : cases) {
    SCOPED_TRACE(what);
    auto live = std::make_shared<testing::FakeStream>();
    for (int i = 0; i < kChanges; ++i) {
      live->push("data: {\"tables\":[\"t" + std::to_string(i) + "\"]}\n\n",
                 std::chrono::milliseconds(i == 0 ? 0 : 300));
    }
    live->finish();

    auto [written, reading] = tcp_connection();
    ASSERT_TRUE(written && reading);
    if (how == Reading::urgent_inline) {
      const int on = 1;
      ASSERT_EQ(::setsockopt(reading.get(), SOL_SOCKET, SO_OOBINLINE, &on, sizeof on), 0);
    }
    if (owners) {
      ASSERT_TRUE(set_keep_alive(written.get(), *owners));
    }
    const auto before = platform::keep_alive_of(written.get());
    ASSERT_TRUE(before);
    const pid_t pid = session.start(live, -1, written.get());
    ASSERT_GT(pid, 0);

    std::string read = read_through_line_with(reading.get(), "channel 7 ");
    ::shutdown(reading.get(), SHUT_WR);
    if (how == Reading::falls_behind) {
      EXPECT_TRUE(testing::wait_until([&] { return live->written() == size_t(kChanges); }));
    }
    read = read_through_line_with(reading.get(), "\"t" + std::to_string(kChanges - 1) + "\"", read);
    EXPECT_EQ(wait_for_exit(pid), 0) << read;
    EXPECT_EQ(platform::keep_alive_of(written.get()), before)
        << "keep-alive, its quiet, interval and probes, and the bound on unacknowledged bytes";
    // The owner is done with it too: what the reader reads ends here.
    written.reset();
    read += read_slowly(reading.get(), 4096, std::chrono::microseconds(0));

    EXPECT_TRUE(read.ends_with('\n')) << read;
    int next = 0;
    for (const std::string& line : lines_of(read)) {
      if (line.starts_with("channel ")) {
        EXPECT_EQ(line, "channel 7 {\"kind\":\"tables\",\"tables\":[\"t" + std::to_string(next) + "\"]}");
        ++next;
      } else {
        EXPECT_TRUE(line.starts_with("event ") || std::regex_match(line, log_line))
            << "a stray line: \"" << line << "\" in " << read;
      }
    }
    EXPECT_EQ(next, kChanges) << read;
  }
}

// The test's thread in a network of its own with its loopback up, until the end of the scope: the
// processes and threads it starts meanwhile (the fake platform's, the runners) are in it too. Not
// made where no network namespace can be made.
class OwnNetwork {
 public:
  OwnNetwork() : before_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
    if (!before_ || ::unshare(CLONE_NEWNET) != 0) return;
    entered_ = true;
    const platform::UniqueFd any(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    made_ = any && set_loopback(any.get(), true);
  }
  ~OwnNetwork() {
    if (entered_) (void)::setns(before_.get(), CLONE_NEWNET);
  }
  OwnNetwork(const OwnNetwork&) = delete;
  OwnNetwork& operator=(const OwnNetwork&) = delete;
  bool made() const { return made_; }

 private:
  platform::UniqueFd before_;
  bool entered_ = false;
  bool made_ = false;
};

// A socket listening on `port` of every address of `family`; made in the network `network` when one is
// given (a descriptor of it), else in this thread's.
platform::UniqueFd listening_on(int family, uint16_t port, int network = -1) {
  platform::UniqueFd listener;
  std::thread([&] {
    if (network >= 0 && ::setns(network, CLONE_NEWNET) != 0) return;
    listener.reset(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    const bool bound = family == AF_INET
                           ? ::bind(listener.get(), reinterpret_cast<sockaddr*>(&in), sizeof in) == 0
                           : ::bind(listener.get(), reinterpret_cast<sockaddr*>(&in6), sizeof in6) == 0;
    if (!bound || ::listen(listener.get(), 1) != 0) listener.reset();
  }).join();
  return listener;
}

// A connection to `host`:`port`, reached through whatever the network's rules make of that address, and
// the end `listener` accepted of it.
std::pair<platform::UniqueFd, platform::UniqueFd> connection_through(const char* host, uint16_t port,
                                                                     int listener) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host, std::to_string(port).c_str(), &hints, &found) != 0) return {};
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
  platform::UniqueFd writer(::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!writer || ::connect(writer.get(), found->ai_addr, found->ai_addrlen) != 0) return {};
  platform::UniqueFd reader(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  return {std::move(writer), std::move(reader)};
}

// `live_changes` to standard error on a TCP connection whose reader shut its sending side at once and
// reads on (as `nc -N` does), reached through a port redirect or a DNAT in a network the test makes:
// redirected to another port on loopback (IPv4 and IPv6), and from this machine's own address to a
// reader in a second network joined to it by a veth pair (as a container's published port is
// reached). The reader's socket has other addresses than the runner's connection names, or is in a
// network the runner's look-up does not see: it is not known to be gone, and gets every line.
TEST(InvokeOutput, AHalfClosedTcpReaderBehindARedirectGetsEveryLine) {
  const OwnNetwork network;
  if (!network.made()) GTEST_SKIP() << "no network namespace can be made here: a redirect is not tried";
  if (std::system("nft --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "nft is not installed (scripts/setup installs it): a redirect is not tried";
  // The reader's network for the DNAT, kept while its descriptor is open.
  platform::UniqueFd reader_network;
  std::thread([&] {
    if (::unshare(CLONE_NEWNET) == 0)
      reader_network.reset(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
  }).join();
  ASSERT_TRUE(reader_network);
  const std::string reader_network_path = fmt::format("/proc/{}/fd/{}", ::getpid(), reader_network.get());
  const bool joined =
      std::system(fmt::format("ip link add vt-runner type veth peer name vt-reader netns {0} && "
                              "ip addr add 10.211.0.1/24 dev vt-runner && ip link set vt-runner up && "
                              "nsenter --net={0} sh -c 'ip addr add 10.211.0.2/24 dev vt-reader && "
                              "ip link set vt-reader up'",
                              reader_network_path)
                      .c_str()) == 0;
  const std::string rules =
      "table ip vantrel_test {\n"
      "  chain output {\n"
      "    type nat hook output priority -100\n"
      "    tcp dport 9000 redirect to :9001\n"
      "    ip daddr 10.211.0.1 tcp dport 9002 dnat to 10.211.0.2:9003\n"
      "  }\n"
      "}\n"
      "table ip6 vantrel_test {\n"
      "  chain output {\n"
      "    type nat hook output priority -100\n"
      "    tcp dport 9004 redirect to :9005\n"
      "  }\n"
      "}\n";
  const platform::testing::ScratchFolder scratch;
  std::ofstream(scratch / "rules.nft") << rules;
  if (std::system(fmt::format("nft -f '{}'", (scratch / "rules.nft").string()).c_str()) != 0)
    GTEST_SKIP()
        << "the network's rules could not be set (a kernel without nf_tables?): a redirect is not tried";

  struct Case {
    const char* what;
    int family;
    const char* host;
    uint16_t port;       // what the runner's connection names
    uint16_t listening;  // where the reader is
    bool elsewhere;      // in the reader's network
  };
  const Case cases[] = {
      {"IPv4, redirected on loopback", AF_INET, "127.0.0.1", 9000, 9001, false},
      {"IPv6, redirected on loopback", AF_INET6, "::1", 9004, 9005, false},
      // Last: where no veth pair can be made, the test ends here as skipped.
      {"from this machine's own address to a reader in another network", AF_INET, "10.211.0.1", 9002, 9003,
       true},
  };
  constexpr int kChanges = 3;
  SignedInLive session;
  ASSERT_FALSE(::testing::Test::HasFailure());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.elsewhere && !joined)
      GTEST_SKIP() << "no veth pair can be made here: a reader in another network is not tried";
    const platform::UniqueFd listener =
        listening_on(c.family, c.listening, c.elsewhere ? reader_network.get() : -1);
    ASSERT_TRUE(listener);
    auto [written, reading] = connection_through(c.host, c.port, listener.get());
    ASSERT_TRUE(written && reading);
    // The reader shuts its sending side before the first line, and the runner's end has taken that.
    ::shutdown(reading.get(), SHUT_WR);
    ASSERT_TRUE(testing::wait_until([&] { return tcp_state(reading.get()) == TCP_FIN_WAIT2; }));

    auto live = std::make_shared<testing::FakeStream>();
    for (int i = 0; i < kChanges; ++i) live->push("data: {\"tables\":[\"t" + std::to_string(i) + "\"]}\n\n");
    live->finish();
    const pid_t pid = session.start(live, -1, written.get());
    written.reset();
    ASSERT_GT(pid, 0);
    const std::string read = read_slowly(reading.get(), 4096, std::chrono::microseconds(0));
    int next = 0;
    for (const std::string& line : lines_of(read)) {
      if (!line.starts_with("channel ")) continue;
      EXPECT_EQ(line, "channel 7 {\"kind\":\"tables\",\"tables\":[\"t" + std::to_string(next) + "\"]}");
      ++next;
    }
    EXPECT_EQ(next, kChanges) << "the reader was taken for gone: " << read;
    EXPECT_EQ(wait_for_exit(pid), 0) << read;
  }
}

// A page's lines long enough (6,000 bytes and more, characters of three bytes) that a pipe with some
// room but not enough would take only their start; as many as one argument may hold.
std::string long_lines_payload() {
  std::string lines;
  for (int i = 0; i < 20; ++i) {
    std::string message = "long line " + std::to_string(i) + " ";
    for (int c = 0; c < 1980; ++c) message += "\u20ac";
    lines += std::string(i == 0 ? "" : ",") + R"({"level":"info","message":")" + message + "\"}";
  }
  return R"({"lines":[)" + lines + "]}";
}

// `2>&1 | reader`, the reader away for a moment when the runner starts: every line read is whole (the
// log's copies of lines may be missing, never cut), and the answer stands alone on its line.
TEST(InvokeOutput, OnePipeForBothOutputsGivesWholeLinesAndTheAnswerAlone) {
  const std::regex log_line(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (INFO|WARN|ERROR) (shell|renderer|api) .*)");
  std::string expected_message_end;
  for (int c = 0; c < 1980; ++c) expected_message_end += "\u20ac";
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    platform::testing::ScratchFolder home;
    int both[2];
    ASSERT_EQ(::pipe2(both, O_CLOEXEC), 0);
    ASSERT_TRUE(testing::fill_pipe(both[1]));
    const pid_t pid =
        testing::spawn_invoke({"--data-dir", (home / "data").string(), "log_lines", long_lines_payload()},
                              home_words(home.path()), both[1], both[1]);
    ::close(both[1]);
    ASSERT_GT(pid, 0);
    std::string text = read_slowly(both[0], 4096, std::chrono::milliseconds(2));
    ::close(both[0]);
    EXPECT_EQ(wait_for_exit(pid), 0);
    // What filled the pipe before the runner started.
    text.erase(0, text.find_first_not_of('f'));
    EXPECT_TRUE(text.ends_with('\n')) << text.substr(text.size() > 300 ? text.size() - 300 : 0);
    int answers = 0;
    for (const std::string& line : lines_of(text)) {
      if (line == "null") {
        ++answers;
      } else if (line.starts_with("event ")) {
      } else {
        ASSERT_TRUE(std::regex_match(line, log_line))
            << "a line cut or run together: " << line.substr(0, 300);
        const size_t renderer = line.find(" INFO renderer long line ");
        if (renderer != std::string::npos) {
          EXPECT_TRUE(line.ends_with(" " + expected_message_end))
              << "a line cut short: " << line.size() << " bytes";
        }
      }
    }
    EXPECT_EQ(answers, 1) << "the answer alone on its line";
  }
}

// A standard error that is the master end of a pseudo-terminal (a terminal emulator's, a `script`
// recording) gets the runner's lines: opened again by its name, it would be another terminal.
TEST(InvokeOutput, TheMasterEndOfAPseudoTerminalGetsTheLines) {
  const auto pty = testing::open_pseudo_terminal();
  ASSERT_TRUE(pty);
  termios raw{};
  ASSERT_EQ(::tcgetattr(pty.terminal.get(), &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(pty.terminal.get(), TCSANOW, &raw), 0);
  platform::testing::ScratchFolder home;
  const auto run = testing::run_invoke_limited({.seconds = 60}, home.path(),
                                               {"--data-dir", (home / "data").string(), "get_state"}, {},
                                               {.fd = pty.master.get()});
  if (!run) GTEST_SKIP() << "the runner cannot be run as another user here";
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_TRUE(run->out.starts_with("{\"signedIn\":false,")) << run->out;
  std::string shown;
  ::fcntl(pty.terminal.get(), F_SETFL, O_NONBLOCK);
  char buffer[4096];
  for (ssize_t n; (n = ::read(pty.terminal.get(), buffer, sizeof buffer)) > 0;)
    shown.append(buffer, size_t(n));
  EXPECT_NE(shown.find("event tw:state {\"signedIn\":false,"), std::string::npos) << shown;
}

// A sign-in the platform refused says why in the log, not only on a standard error that nobody reads
// when it fails.
TEST(InvokeOutput, AFailedSignInLeavesItsReasonInTheLogBehindAFullStandardError) {
  testing::FakePlatform fake;
  fake.on("POST", "/v1/auth/signin")
      .reply(401, R"({"error":{"message":"That email and password do not match."}})");
  platform::testing::ScratchFolder home;
  int err[2];
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  const platform::UniqueFd reading(err[0]), writing(err[1]);
  ASSERT_TRUE(testing::fill_pipe(writing.get()));
  // Once the runner waits for it, the reader comes back: the runner's own lines wait for it, not for ever.
  std::string errors;
  const testing::WhenChildWaits reader_back("vantrel-invoke", [&](const std::atomic<bool>& stop) {
    testing::read_until(reading.get(), stop, errors);
  });
  const auto run =
      testing::run_invoke_limited({.seconds = 60}, home.path(),
                                  {"--data-dir", (home / "data").string(), "sign_in",
                                   R"({"email":"ann@x.test","password":"Plum-77-tree"})"},
                                  {"TARNWICK_APP_API_URL=" + fake.base_url()}, {.fd = writing.get()});
  if (!run) GTEST_SKIP() << "the runner cannot be run as another user here";
  EXPECT_EQ(run->exit_code, 1);
  EXPECT_EQ(run->out, "null\n");
  const std::string logged = testing::read_text(log_file_of(home.path()));
  EXPECT_NE(logged.find("That email and password do not match."), std::string::npos) << logged;
  EXPECT_EQ(logged.find("Plum-77-tree"), std::string::npos) << logged;
}

}  // namespace
}  // namespace vantrel

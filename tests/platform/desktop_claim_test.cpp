// One desktop program per data folder, as the real program keeps it under Xvfb: the lock is the claim
// whatever becomes of the socket beside it, and a start that asks a running program ends within its
// bound even when that program cannot take the call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/claimed_folder.hpp"
#include "platform/credential_store.hpp"
#include "platform/desktop_claim.hpp"
#include "platform/desktop_programs.hpp"
#include "platform/files.hpp"
#include "platform/scratch_folder.hpp"
#include "platform/unique_fd.hpp"
#include "support/full_disk.hpp"
#include "support/scoped_env.hpp"
#include "support/text_files.hpp"
#include "support/wait.hpp"

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;
using testing::address_of;
using testing::call;
using testing::expect_the_second_start_raises;
using testing::kIdentifier;
using testing::OneDesktopPerDataFolder;
using testing::Permissions;
using testing::ScratchFolder;
using testing::StartedProgram;

// Whether the process `pid` has a handler of its own for SIGTERM.
bool catches_sigterm(pid_t pid) {
  const std::string status = vantrel::testing::read_text("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("SigCgt:");
  if (at == std::string::npos) return false;
  const uint64_t caught = std::stoull(status.substr(at + 7, 17), nullptr, 16);
  return (caught & (uint64_t(1) << (SIGTERM - 1))) != 0;
}

// The names in the folder `folder`, sorted, for a message or a comparison; empty when it is gone.
std::string names_listed_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code gone;
  for (const auto& entry : fs::directory_iterator(folder, gone)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  std::string all;
  for (const auto& name : names) all += name + " ";
  return all;
}

// Holds the claim of a window that would listen at `at`, as a window of this build holds it: the lock
// file beside that socket in the user's own folder, locked.
UniqueFd hold_claim(const DesktopAddress& at) {
  std::string path(at.address.sun_path);
  path.replace(path.rfind(".socket"), std::string_view(".socket").size(), ".lock");
  UniqueFd lock(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  EXPECT_EQ(::fcntl(lock.get(), F_OFD_SETLK, &whole), 0) << path;
  // A socket at its name is a window's that ended without removing it, on a folder since removed whose
  // identity the test's has taken again: with the claim held it is no one's, and goes, as a window's
  // claim removes it.
  (void)::unlink(at.address.sun_path);
  return lock;
}

// In this process, as in the desktop program: the folder claimed is written through the claim wherever
// it goes, shown by the path it was claimed at, and held against every other claim and ask at that
// path, its lock file there or not. A start at the path it left claims what is there now. Once it is
// removed, every write in it fails saying so, the program is told once, and nothing is made at the path.
TEST(ClaimedFolder, IsWrittenWhereverItGoesAndARemovedOneSaysSo) {
  ScratchFolder scratch;
  const fs::path path = scratch.path() / "data" / kIdentifier;
  const fs::path moved = scratch.path() / "moved";
  std::atomic<int> asked{0};
  std::vector<fs::path> told;
  auto claim = DesktopClaim::take(
      path, [&](DesktopRequest) { ++asked; }, [&](const fs::path& folder) { told.push_back(folder); });
  ASSERT_TRUE(claim && *claim);
  const fs::path settings = (*claim)->folder() / "settings.json";
  EXPECT_EQ(known_path(settings), path / "settings.json");
  EXPECT_EQ(known_path(moved / "settings.json"), moved / "settings.json");

  fs::rename(path, moved);
  ASSERT_TRUE(write_file_atomically(settings, "moved", kSharedFile));
  EXPECT_EQ(vantrel::testing::read_text(moved / "settings.json"), "moved");
  EXPECT_FALSE(fs::exists(path));
  fs::remove(moved / "desktop.lock");
  auto second = DesktopClaim::take(moved, [](DesktopRequest) {}, [](const fs::path&) {});
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second) << "two claims on one folder";
  const auto answered = ask_running_desktop(moved, DesktopRequest::show);
  EXPECT_TRUE(answered && *answered) << (answered ? "none holds it" : answered.error().message);
  // The claim answers the caller before it hands the request on: wait for the request to arrive.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (asked.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(asked.load(), 1);
  {
    auto at_the_path = DesktopClaim::take(path, [](DesktopRequest) {}, [](const fs::path&) {});
    ASSERT_TRUE(at_the_path);
    EXPECT_TRUE(*at_the_path) << "the path the folder left is not claimed";
  }
  fs::remove_all(path);

  fs::remove_all(moved);
  const std::string removed = "the data folder " + path.string() + " was removed";
  for (int round = 0; round < 2; ++round) {
    const auto written = write_file_atomically(settings, "removed", kSharedFile);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, removed);
  }
  FileCredentialStore store((*claim)->folder(), "service");
  const auto stored = store.set("entry", "secret");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message, removed);
  EXPECT_EQ(told, std::vector<fs::path>{path});
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(moved));
}

// What the claim gives the program's log, kept for a test to look at.
class ClaimNotes {
 public:
  DesktopClaim::OnClaimNote recorder() {
    return [this](const ClaimNote& note) {
      std::lock_guard lock(mutex_);
      lines_ += note.line + "\n";
    };
  }
  std::string lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;  // guards lines_, written on the claim's thread
  std::string lines_;
};

// The window's socket taken off its name, a folder of the user's put in its place, or the user's own
// folder that holds it and the claim removed (as a cleaner of the runtime or cache folder does): the
// window listens anew without a restart, setting aside what stood at its socket's name, a start
// reaches it, and its claim holds against a second one.
TEST(DesktopClaimListensAgain, WhenItsSocketOrItsFolderIsRemoved) {
  ScratchFolder scratch;
  const fs::path runtime = scratch.path() / "runtime";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const vantrel::testing::ScopedEnv runtime_folder("XDG_RUNTIME_DIR", runtime.string());
  const fs::path path = scratch.path() / kIdentifier;
  std::atomic<int> asked{0};
  ClaimNotes notes;
  auto claim = DesktopClaim::take(
      path, [&](DesktopRequest) { ++asked; }, [](const fs::path&) {}, notes.recorder());
  ASSERT_TRUE(claim && *claim);
  const fs::path own = runtime / "vantrel";
  struct Case {
    const char* name;
    std::function<void()> remove;
    std::function<void()> then;
  };
  const auto nothing = [] {};
  const Case cases[] = {
      {"its socket removed", [&] { EXPECT_EQ(::unlink(address_of(path).address.sun_path), 0); }, nothing},
      {"a folder with a file in it at its socket's name",
       [&] {
         // Swapped with the socket in one step, so that the window never finds the name free.
         const fs::path socket = own / fs::path(address_of(path).address.sun_path).filename();
         fs::create_directory(own / "notes");
         std::ofstream(own / "notes" / "notes.txt") << "the user's\n";
         EXPECT_EQ(::renameat2(AT_FDCWD, (own / "notes").c_str(), AT_FDCWD, socket.c_str(), RENAME_EXCHANGE),
                   0)
             << std::strerror(errno);
       },
       [&] {
         fs::path kept;
         for (const auto& entry : fs::directory_iterator(own))
           if (entry.path().filename().string().find(".socket.set-aside-") != std::string::npos)
             kept = entry.path();
         ASSERT_FALSE(kept.empty()) << names_listed_in(own);
         EXPECT_EQ(vantrel::testing::read_text(kept / "notes.txt"), "the user's\n");
         EXPECT_NE(notes.lines().find("was a folder, not this window's socket: it was set aside as " +
                                      kept.string()),
                   std::string::npos)
             << notes.lines();
       }},
      {"the folder of its sockets and claim removed", [&] { fs::remove_all(own); }, nothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = asked.load();
    c.remove();
    EXPECT_TRUE(vantrel::testing::wait_until([&] {
      const auto answered = ask_running_desktop(path, DesktopRequest::show);
      return answered && *answered;
    }));
    EXPECT_TRUE(vantrel::testing::wait_until([&] { return asked.load() > before; }));
    c.then();
    const auto second = DesktopClaim::take(path, [](DesktopRequest) {}, [](const fs::path&) {});
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_FALSE(*second) << "two claims on one folder";
  }
}

// A full disk, and no runtime folder: the folder of the user's alone that would hold the window's
// socket cannot be made in the cache folder. The data folder is claimed all the same, the window knows
// no start can reach it, and a second start finds the folder held and says so at once.
TEST(DesktopClaimWithoutItsOwnFolder, HoldsTheFolderAndASecondStartSaysSo) {
  ScratchFolder scratch;
  std::ofstream(scratch.path() / "full").close();
  const vantrel::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  const vantrel::testing::ScopedEnv cache("XDG_CACHE_HOME", (scratch.path() / "full" / "cache").string());
  const fs::path path = scratch.path() / kIdentifier;
  std::optional<Result<std::unique_ptr<DesktopClaim>>> claim;
  {
    vantrel::testing::FullDisk full;
    ASSERT_TRUE(full.active());
    claim = DesktopClaim::take(
        path, [](DesktopRequest) {}, [](const fs::path&) {});
  }
  ASSERT_TRUE(*claim) << claim->error().message;
  ASSERT_TRUE(**claim);
  EXPECT_NE((**claim)->unreachable_because(), "");

  const auto second = DesktopClaim::take(
      path, [](DesktopRequest) {}, [](const fs::path&) {});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_FALSE(*second) << "two claims on one folder";
  const auto asked = ask_running_desktop(path, DesktopRequest::show);
  ASSERT_FALSE(asked) << (*asked ? "a window out of reach answered" : "none holds the folder");
  EXPECT_NE(asked.error().message.find("already running"), std::string::npos) << asked.error().message;
}

// The runtime folder removed under a running window and made again, as a logout's clean-up and then a
// new login do: the window, gone to the cache folder meanwhile, is reached at once by a start from the
// new session, and goes back to the runtime folder, saying so.
TEST(DesktopClaimListensAgain, BackInTheRuntimeFolderOnceALoginMadeItAgain) {
  ScratchFolder scratch;
  const fs::path runtime = scratch.path() / "runtime";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const vantrel::testing::ScopedEnv runtime_folder("XDG_RUNTIME_DIR", runtime.string());
  const vantrel::testing::ScopedEnv cache_folder("XDG_CACHE_HOME", (scratch.path() / "cache").string());
  const fs::path path = scratch.path() / kIdentifier;
  std::atomic<int> asked{0};
  ClaimNotes notes;
  auto claim = DesktopClaim::take(
      path, [&](DesktopRequest) { ++asked; }, [](const fs::path&) {}, notes.recorder());
  ASSERT_TRUE(claim && *claim);

  fs::remove_all(runtime);
  const fs::path cache = scratch.path() / "cache" / "vantrel-desktop";
  ASSERT_TRUE(vantrel::testing::wait_until([&] {
    return names_listed_in(cache).find(".socket ") != std::string::npos;
  })) << "the window did not listen in the cache folder: "
      << notes.lines();
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all);

  const auto answered = ask_running_desktop(path, DesktopRequest::show);
  EXPECT_TRUE(answered && *answered) << (answered ? "none holds it" : answered.error().message);
  EXPECT_TRUE(vantrel::testing::wait_until([&] { return asked.load() == 1; }));
  EXPECT_TRUE(vantrel::testing::wait_until([&] {
    return notes.lines().find("reach this window in " + (runtime / "vantrel").string() + " now") !=
           std::string::npos;
  })) << notes.lines();
  EXPECT_TRUE(call(address_of(path)))
      << "the window does not listen in the runtime folder: " << names_listed_in(runtime / "vantrel");
  EXPECT_EQ(names_listed_in(cache).find(".socket "), std::string::npos)
      << "a socket left where none answers: " << names_listed_in(cache);
  const auto second = DesktopClaim::take(
      path, [](DesktopRequest) {}, [](const fs::path&) {});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_FALSE(*second) << "two claims on one folder";
}

// Once the program begins to close, its claim hands on no request, not even one already on its way,
// and refuses callers from then on.
TEST(DesktopClaimClosing, AnswersNoRequestOnceTheProgramCloses) {
  ScratchFolder scratch;
  const fs::path path = scratch.path() / kIdentifier;
  std::atomic<int> asked{0};
  auto claim = DesktopClaim::take(
      path, [&](DesktopRequest) { ++asked; }, [](const fs::path&) {});
  ASSERT_TRUE(claim && *claim);
  const DesktopAddress address = address_of(path);
  const UniqueFd on_its_way = call(address);
  ASSERT_TRUE(on_its_way);
  const timeval bound{60, 0};
  ASSERT_EQ(::setsockopt(on_its_way.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound), 0);

  (*claim)->stop_answering();
  (void)::send(on_its_way.get(), "show\n", 5, MSG_NOSIGNAL);
  char answer[3] = {};
  EXPECT_LE(::recv(on_its_way.get(), answer, sizeof answer, 0), 0) << "a closing program took a request";
  EXPECT_TRUE(vantrel::testing::wait_until([&] { return !call(address); })) << "a closing program takes callers";
  EXPECT_EQ(asked.load(), 0);
}

// A window of an earlier build holds desktop.lock locked, and some did not lock the folder itself: a
// start of this build leaves such a folder to it, and holds nothing of it afterwards.
TEST(DesktopClaimBesideAnEarlierBuild, LeavesTheFolderToTheWindowThatHoldsItsLockFile) {
  ScratchFolder scratch;
  const fs::path path = scratch.path() / kIdentifier;
  fs::create_directory(path);
  UniqueFd earlier(::open((path / "desktop.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(earlier.get(), F_OFD_SETLK, &lock), 0);

  const auto beside = DesktopClaim::take(path, [](DesktopRequest) {}, [](const fs::path&) {});
  ASSERT_TRUE(beside) << beside.error().message;
  EXPECT_FALSE(*beside) << "two programs on one folder";
  earlier.reset();
  const auto after = DesktopClaim::take(path, [](DesktopRequest) {}, [](const fs::path&) {});
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_TRUE(*after) << "the refused start kept something of the folder";
}

// A claim handed over that this process does not hold (its folder locked through another opening,
// as another program would hold it) is refused, and every descriptor it named is closed: nothing of it
// stays held beside the claim the program then takes.
TEST(DesktopClaimHandover, ARefusedHandoverIsLetGoWhole) {
  ScratchFolder scratch;
  const fs::path folder = scratch / "data";
  fs::create_directories(folder);
  const UniqueFd holder(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
  const int handed[] = {::open(folder.c_str(), O_RDONLY | O_DIRECTORY),
                        ::open((folder / "desktop.lock").c_str(), O_RDWR | O_CREAT, 0600),
                        ::socket(AF_UNIX, SOCK_STREAM, 0), ::socket(AF_UNIX, SOCK_STREAM, 0)};
  std::string named;
  for (int fd : handed) {
    ASSERT_GT(fd, STDERR_FILENO);
    named += std::to_string(fd) + " ";
  }
  const auto claim = DesktopClaim::take_handed_over(named, folder, [](DesktopRequest) {}, {});
  EXPECT_EQ(claim, nullptr);
  for (int fd : handed) {
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "descriptor " << fd << " is still open";
  }
}

// The claim as a program of an earlier build hands it over at an update's restart: the folder locked,
// its lock file locked, and a socket listening in the folder, three descriptors named. The new program
// keeps the claim, lets the old socket go (its file taken off) and is reached at its own address.
TEST(DesktopClaimHandover, AClaimFromAnEarlierBuildIsKeptAndReachedAnew) {
  ScratchFolder scratch;
  const fs::path path = scratch.path() / kIdentifier;
  fs::create_directory(path);
  const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(folder, LOCK_EX | LOCK_NB), 0);
  const int lock = ::open((path / "desktop.lock").c_str(), O_RDWR | O_CREAT, 0600);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(lock, F_OFD_SETLK, &whole), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un in_the_folder{};
  in_the_folder.sun_family = AF_UNIX;
  const std::string socket = (path / "desktop.socket").string();
  ASSERT_LT(socket.size(), sizeof in_the_folder.sun_path);
  socket.copy(in_the_folder.sun_path, sizeof in_the_folder.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&in_the_folder), sizeof in_the_folder), 0);
  ASSERT_EQ(::listen(listener, 4), 0);

  std::atomic<int> asked{0};
  const auto claim = DesktopClaim::take_handed_over(
      std::to_string(folder) + " " + std::to_string(lock) + " " + std::to_string(listener), path,
      [&](DesktopRequest) { ++asked; }, {});
  ASSERT_NE(claim, nullptr);
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
  const auto again = DesktopClaim::take(path, [](DesktopRequest) {}, [](const fs::path&) {});
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_FALSE(*again) << "two claims on one folder";
  const auto answered = ask_running_desktop(path, DesktopRequest::show);
  EXPECT_TRUE(answered && *answered) << (answered ? "none holds it" : answered.error().message);
  EXPECT_TRUE(vantrel::testing::wait_until([&] { return asked.load() == 1; }));
}

// A program that closes drops the callers it had queued and refuses later ones until its end lets the
// folder go: an ask waits for that and finds the folder free, rather than telling of a program that
// runs and did not answer.
TEST(AskRunningDesktop, FindsTheFolderFreeOnceAClosingProgramLetsItGo) {
  ScratchFolder scratch;
  const fs::path path = scratch.path() / kIdentifier;
  fs::create_directory(path);
  const DesktopAddress address = address_of(path);
  UniqueFd held = hold_claim(address);
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listener);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address.address), address.length), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);

  std::thread closing([&] {
    UniqueFd caller(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    caller.reset();
    listener.reset();
    held.reset();
  });
  const auto asked = ask_running_desktop(path, DesktopRequest::show);
  closing.join();
  ASSERT_TRUE(asked) << asked.error().message;
  EXPECT_FALSE(*asked) << "a program that let the folder go is taken for a running one";
}

// A window that knows no sign-out request reads the call and drops it unanswered, and goes on holding
// the folder. The sign-out is told once, and that window is no failure of the caller's.
TEST(AskRunningDesktop, ASignOutDroppedByAWindowIsToldOnce) {
  ScratchFolder scratch;
  const fs::path path = scratch.path() / kIdentifier;
  fs::create_directory(path);
  const DesktopAddress address = address_of(path);
  const UniqueFd held = hold_claim(address);
  const UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  ASSERT_TRUE(listener);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address.address), address.length), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);

  std::atomic<bool> done{false};
  std::vector<std::string> lines;
  std::thread earlier([&] {
    while (!done) {
      UniqueFd caller(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!caller) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      std::string line;
      char c = 0;
      while (line.size() < 16 && ::recv(caller.get(), &c, 1, 0) == 1 && (line += c, c != '\n')) {
      }
      lines.push_back(line);
    }
  });
  const auto asked = ask_running_desktop(path, DesktopRequest::signed_out);
  done = true;
  earlier.join();
  ASSERT_TRUE(asked) << asked.error().message;
  EXPECT_FALSE(*asked);
  EXPECT_EQ(lines, std::vector<std::string>{"signed-out\n"});
}

// Whatever the user removed from the data folder or put in it, while the window runs or before it
// started, a second start reaches the window at once and leaves it alone, and nothing of the
// program's is made again in the folder: the window is reached through nothing in it. A data folder
// so deep that no socket's path in it would fit an address is reached the same.
TEST_F(OneDesktopPerDataFolder, AStartReachesTheWindowWhateverIsRemovedFromItsFolder) {
  struct Case {
    const char* name;
    bool deep;  // XDG_DATA_HOME so deep that a path in the data folder passes 108 bytes
    std::function<void(const fs::path& folder)> before_start, while_it_runs;
  };
  const auto nothing = [](const fs::path&) {};
  const Case cases[] = {
      {"a data folder past 108 bytes deep", true, nothing, nothing},
      {"desktop.lock and desktop.socket removed", false, nothing,
       [](const fs::path& folder) {
         fs::remove(folder / "desktop.lock");
         fs::remove(folder / "desktop.socket");
       }},
      {"a folder of the user's named desktop.socket", false,
       [](const fs::path& folder) {
         fs::create_directories(folder / "desktop.socket");
         std::ofstream(folder / "desktop.socket" / "notes.txt") << "the user's\n";
       },
       nothing},
  };
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path data_home = home_.path() / ("data-" + std::to_string(++made));
    if (c.deep) {
      for (int i = 0; i < 3; ++i) data_home /= std::string(40, char('a' + i));
      ASSERT_GE((data_home / kIdentifier / "desktop.socket").string().size(), sizeof(sockaddr_un{}.sun_path));
    }
    use_data_home(data_home);
    fs::create_directories(data_folder_);
    c.before_start(data_folder_);
    auto window = open_window();
    c.while_it_runs(data_folder_);
    const auto kinds = [&] {
      return std::pair(fs::symlink_status(data_folder_ / "desktop.lock").type(),
                       fs::symlink_status(data_folder_ / "desktop.socket").type());
    };
    const auto before = kinds();

    expect_the_second_start_raises(*window, Permissions::as_the_test);
    EXPECT_TRUE(kinds() == before) << "made again: " << names_listed_in(data_folder_);
  }
}

// The data folder removed under a running window as a user removes it, stopped midway (as by Ctrl-Z)
// while a start reaches the window, then let go on: `rm -rf` of a folder whose cache/ holds 30,000
// files, stopped once it is in there, where it spends its time while the data folder itself looks
// quiet; and a removal that reads the folder once, as `rm -r` does, and stops right after it took the
// first of its entries (the socket, where one is). Nothing of the program's is made again in the
// folder, so each removal ends with the folder gone; the window runs on.
TEST_F(OneDesktopPerDataFolder, AFolderRemovedUnderTheWindowEndsGone) {
  struct Case {
    const char* name;
    int in_cache;  // files in the data folder's cache/
    bool by_rm;    // `rm -rf`, stopped once it removes in cache/; else entry by entry, stopped after the first
  };
  const Case cases[] = {
      {"rm -rf with 30,000 files in cache/", 30000, true},
      {"a removal stopped after it took the socket", 0, false},
  };
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_data_home(home_.path() / ("data-" + std::to_string(++made)));
    const fs::path cache = data_folder_ / "cache";
    fs::create_directories(cache);
    for (int i = 0; i < c.in_cache; ++i) {
      const std::string name = (cache / std::to_string(i)).string();
      ASSERT_TRUE(UniqueFd(::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600))) << name;
    }
    // The one-time move of a token out of the credential store was made by an earlier run: this one's
    // start writes nothing after its claim that the removal could meet.
    std::ofstream(data_folder_ / "keychain-reclaimed");
    auto window = open_window();

    if (c.by_rm) {
      const UniqueFd watch(::inotify_init1(IN_CLOEXEC));
      ASSERT_GE(::inotify_add_watch(watch.get(), cache.c_str(), IN_DELETE), 0);
      StartedProgram removal("/bin/rm", {"-rf", data_folder_.string()});
      alignas(inotify_event) char event[sizeof(inotify_event) + NAME_MAX + 1];
      ASSERT_GT(::read(watch.get(), event, sizeof event), 0);
      ASSERT_EQ(::kill(removal.pid(), SIGSTOP), 0);
      expect_the_second_start_raises(*window, Permissions::as_the_test);
      ASSERT_EQ(::kill(removal.pid(), SIGCONT), 0);
      const auto code = removal.end();
      ASSERT_TRUE(code.has_value()) << removal.output();
      EXPECT_EQ(*code, 0) << removal.output() << names_listed_in(data_folder_);
    } else {
      std::vector<fs::path> entries;
      for (const auto& entry : fs::directory_iterator(data_folder_)) entries.push_back(entry.path());
      const auto socket = std::ranges::find(entries, data_folder_ / "desktop.socket");
      if (socket != entries.end()) std::iter_swap(entries.begin(), socket);
      for (size_t i = 0; i < entries.size(); ++i) {
        fs::remove_all(entries[i]);
        if (i == 0) expect_the_second_start_raises(*window, Permissions::as_the_test);
      }
      std::error_code error;
      fs::remove(data_folder_, error);
      EXPECT_FALSE(error) << error.message() << ": " << names_listed_in(data_folder_);
    }
    EXPECT_FALSE(fs::exists(data_folder_)) << names_listed_in(data_folder_);
    EXPECT_TRUE(window->running()) << window->output();
  }
}

// The window is told to end (SIGTERM, as at a logout) while starts come: some just before, some
// while it closes, one a while after; in one round the window's thread is kept busy by callers that
// say nothing, as a busy machine holds it up, so that a start made before the signal is read only once
// the close has begun. A start that reaches the window before its close raises it; one that meets it
// closing waits for it to let the folder go and claims it. Every round ends with one window, which the
// next round ends.
TEST_F(OneDesktopPerDataFolder, AStartDuringACloseGetsAWindow) {
  using namespace std::chrono_literals;
  use_data_home(home_.path() / "data");
  struct Round {
    const char* name;
    int holders;                            // callers that keep the window's thread busy, 2 s each
    int before;                             // starts before the signal, 80 ms apart
    std::chrono::milliseconds pause;        // from the last of them to the signal
    std::chrono::milliseconds first_after;  // from the close's start to the first start after it
    int after;                              // starts from then on, 80 ms apart
  };
  const Round rounds[] = {
      {"starts 80 ms apart around the signal", 0, 4, 80ms, 0ms, 3},
      {"a start read only once the close has begun", 4, 1, 2000ms, 0ms, 0},
      {"one start 0.3 s after the signal", 0, 0, 0ms, 300ms, 1},
      {"one start 1.5 s after the signal", 0, 0, 0ms, 1500ms, 1},
  };
  auto window = open_window();
  for (const auto& r : rounds) {
    SCOPED_TRACE(r.name);
    std::vector<std::unique_ptr<StartedProgram>> starts;
    const auto start = [&] {
      starts.push_back(std::make_unique<StartedProgram>("vantrel", std::vector<std::string>{}));
    };
    const DesktopAddress address = address_of(data_folder_);
    std::vector<UniqueFd> holders;
    for (int i = 0; i < r.holders; ++i) {
      holders.push_back(call(address));
      ASSERT_TRUE(holders.back()) << std::strerror(errno);
    }
    // The pauses spread the starts over the close on purpose: each meets the window at another moment
    // of it. Nothing waits on them.
    for (int i = 0; i < r.before; ++i) {
      if (i > 0) std::this_thread::sleep_for(80ms);
      start();
    }
    std::this_thread::sleep_for(r.pause);
    // Signalled before it has its own way with SIGTERM, a window that has just started would simply be
    // killed, with no close to meet.
    ASSERT_TRUE(vantrel::testing::wait_until([&] { return catches_sigterm(window->pid()); }));
    const size_t logged = vantrel::testing::read_text(log_file()).size();
    ASSERT_EQ(::kill(window->pid(), SIGTERM), 0);
    ASSERT_NE(vantrel::testing::wait_for_text(log_file(), "SIGTERM received", logged), std::string::npos)
        << window->output();
    std::this_thread::sleep_for(r.first_after);
    for (int i = 0; i < r.after; ++i) {
      if (i > 0) std::this_thread::sleep_for(80ms);
      start();
    }
    ASSERT_TRUE(window->end().has_value()) << "the window did not end: " << window->output();

    // Every start but the one that became the window ends; it is either that one or told of it.
    const auto ended = [&] {
      return std::ranges::count_if(starts, [](const auto& s) { return !s->running(); });
    };
    ASSERT_TRUE(vantrel::testing::wait_until([&] { return ended() + 1 >= std::ssize(starts); }));
    std::unique_ptr<StartedProgram> next;
    for (auto& s : starts) {
      if (s->running()) {
        EXPECT_FALSE(next) << "two starts run: " << s->output();
        next = std::move(s);
        continue;
      }
      const auto code = s->end();
      EXPECT_EQ(code, 0) << s->output();
      EXPECT_TRUE(s->output().ends_with("Vantrel is already running.\n")) << s->output();
    }
    ASSERT_TRUE(next) << "no window is left";
    const std::string started = ", process " + std::to_string(next->pid()) + ",";
    ASSERT_NE(vantrel::testing::wait_for_text(log_file(), started), std::string::npos)
        << vantrel::testing::read_text(log_file()) << next->output();
    window = std::move(next);
  }
  expect_the_second_start_raises(*window, Permissions::as_the_test);
}

// With the first window stopped (SIGSTOP, Ctrl-Z) and callers already queued on its socket up to the
// listener's limit, a second start, a restart and a sign-out asked from the runner each end, connecting
// included, naming the stopped window and what to do.
TEST_F(OneDesktopPerDataFolder, AStoppedWindowMakesEveryAskEndWithinItsBound) {
  use_data_home(home_.path() / "data");
  auto window = open_window();
  ASSERT_EQ(::kill(window->pid(), SIGSTOP), 0);
  const DesktopAddress address = address_of(data_folder_);
  std::vector<UniqueFd> queued;
  while (true) {
    UniqueFd caller = call(address, SOCK_NONBLOCK);
    if (!caller) {
      ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
      break;
    }
    queued.push_back(std::move(caller));
    ASSERT_LT(queued.size(), 1000u) << "the listener takes callers without end";
  }

  const std::string pid = std::to_string(window->pid());
  const std::string named = "Vantrel is already running and did not answer: process " + pid +
                            " (vantrel, stopped) of this user holds its data folder. It is stopped: let it go "
                            "on (kill -CONT " + pid + ") or end it (kill " + pid + "), then start Vantrel again.";
  struct Case {
    const char* program;
    std::vector<std::string> arguments;
    int exit_code;
    std::string says;  // its last line
  };
  const Case cases[] = {
      {"vantrel", {}, 1, named + "\n"},
      {"vantrel-invoke", {"plugin:process|restart"}, 1, "\"Could not restart Vantrel: " + named + "\"\n"},
      {"vantrel-invoke", {"sign_out"}, 0, "shows the session until it closes: " + named + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? c.program : c.arguments[0]);
    StartedProgram asking(c.program, c.arguments);
    const auto code = asking.end();
    ASSERT_TRUE(code.has_value()) << "it still waits: " << asking.output();
    EXPECT_EQ(*code, c.exit_code) << asking.output();
    EXPECT_NE(asking.output().find(c.says), std::string::npos) << asking.output();
  }
  ::kill(window->pid(), SIGCONT);
}

// The window's socket taken away while a runner signs out or a start comes: its file removed, or a
// folder of the user's put at its name. The window, held stopped until the caller met the socket gone,
// listens again; the sign-out reaches it, or says it was not told, and the start reaches it.
TEST_F(OneDesktopPerDataFolder, ASignOutOrAStartMeetingTheSocketGoneReachesTheWindowOrSaysSo) {
  using namespace std::chrono_literals;
  use_data_home(home_.path() / "data");
  auto window = open_window();
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> arguments;
    bool folder;  // a folder put at the socket's name, else the socket's file removed
  };
  const Case cases[] = {
      {"a sign-out while the socket's file is missing", "vantrel-invoke", {"sign_out"}, false},
      {"a sign-out while a folder stands at the socket's name", "vantrel-invoke", {"sign_out"}, true},
      {"a start while a folder stands at the socket's name", "vantrel", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t logged = vantrel::testing::read_text(log_file()).size();
    const DesktopAddress at = address_of(data_folder_);
    ASSERT_EQ(::kill(window->pid(), SIGSTOP), 0);
    ASSERT_EQ(::unlink(at.address.sun_path), 0) << std::strerror(errno);
    if (c.folder) {
      fs::create_directory(at.address.sun_path);
      std::ofstream(fs::path(at.address.sun_path) / "notes.txt") << "the user's\n";
    }
    StartedProgram asking(c.program, c.arguments);
    // Let go on once the caller has met the socket gone: when it ended, or a moment after it started
    // (neither writes a line before it asks).
    const auto moment = std::chrono::steady_clock::now() + 1500ms;
    while (asking.running() && std::chrono::steady_clock::now() < moment) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(::kill(window->pid(), SIGCONT), 0);
    const auto code = asking.end();
    ASSERT_TRUE(code.has_value()) << asking.output();
    if (std::string_view(c.program) == "vantrel") {
      EXPECT_EQ(*code, 0) << asking.output();
      EXPECT_TRUE(asking.output().ends_with("Vantrel is already running.\n")) << asking.output();
    } else if (asking.output().find("sign-out: the window on this data folder could not be told") ==
               std::string::npos) {
      EXPECT_NE(vantrel::testing::wait_for_text(
                    log_file(), "the session was ended by another program on this data folder", logged),
                std::string::npos)
          << "neither told nor said so: " << asking.output();
    }
    if (c.folder) {
      EXPECT_NE(vantrel::testing::wait_for_text(
                    log_file(), "was a folder, not this window's socket: it was set aside", logged),
                std::string::npos);
    }
    EXPECT_TRUE(window->running()) << window->output();
  }
}

}  // namespace
}  // namespace vantrel::platform

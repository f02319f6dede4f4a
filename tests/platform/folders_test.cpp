#include "platform/folders.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>

#include "platform/files.hpp"
#include "scratch_folder.hpp"

namespace vantrel::platform {
namespace {

Environment environment_of(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    const auto found = variables.find(std::string(name));
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

constexpr const char* kAppId = "com.example.vantrel";

TEST(Folders, FollowTheXdgRules) {
  struct Case {
    std::map<std::string, std::string> variables;
    const char* data;
    const char* logs;
    const char* autostart;
  };
  const Case cases[] = {
      {{{"HOME", "/home/ann"}},
       "/home/ann/.local/share/com.example.vantrel",
       "/home/ann/.local/state/com.example.vantrel/logs",
       "/home/ann/.config/autostart"},
      {{{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "/d"}, {"XDG_STATE_HOME", "/s"}, {"XDG_CONFIG_HOME", "/c"}},
       "/d/com.example.vantrel",
       "/s/com.example.vantrel/logs",
       "/c/autostart"},
      // Relative and empty values are invalid and ignored.
      {{{"HOME", "/home/ann"},
        {"XDG_DATA_HOME", "data"},
        {"XDG_STATE_HOME", "./s"},
        {"XDG_CONFIG_HOME", "c/"}},
       "/home/ann/.local/share/com.example.vantrel",
       "/home/ann/.local/state/com.example.vantrel/logs",
       "/home/ann/.config/autostart"},
      {{{"HOME", "/home/ann"}, {"XDG_DATA_HOME", ""}, {"XDG_STATE_HOME", ""}, {"XDG_CONFIG_HOME", ""}},
       "/home/ann/.local/share/com.example.vantrel",
       "/home/ann/.local/state/com.example.vantrel/logs",
       "/home/ann/.config/autostart"},
      // Set variables do not need HOME at all.
      {{{"XDG_DATA_HOME", "/d"}, {"XDG_STATE_HOME", "/s"}, {"XDG_CONFIG_HOME", "/c"}},
       "/d/com.example.vantrel",
       "/s/com.example.vantrel/logs",
       "/c/autostart"},
  };
  for (const auto& c : cases) {
    const auto env = environment_of(c.variables);
    const auto data = data_folder(env, kAppId);
    const auto logs = log_folder(env, kAppId);
    const auto autostart = autostart_folder(env);
    ASSERT_TRUE(data && logs && autostart) << c.data;
    EXPECT_EQ(data->string(), c.data);
    EXPECT_EQ(logs->string(), c.logs);
    EXPECT_EQ(autostart->string(), c.autostart);
  }
}

TEST(Folders, WithoutAnAbsoluteHomeTheDefaultsAreUnknown) {
  const char* const homes[] = {nullptr, "", "home/ann"};
  for (const char* home : homes) {
    std::map<std::string, std::string> variables{{"XDG_DATA_HOME", "relative"}};
    if (home != nullptr) variables["HOME"] = home;
    const auto env = environment_of(variables);
    const auto data = data_folder(env, kAppId);
    ASSERT_FALSE(data) << (home ? home : "(unset)");
    EXPECT_EQ(data.error().message, "The home folder is not known: HOME is not set to an absolute path.");
    EXPECT_FALSE(log_folder(env, kAppId));
    EXPECT_FALSE(autostart_folder(env));
  }
}

TEST(Folders, RefuseAnIdentifierThatIsNotOneFolderName) {
  const auto env = environment_of({{"HOME", "/home/ann"}});
  for (const char* id : {"", ".", "..", "a/b"}) {
    const auto data = data_folder(env, id);
    ASSERT_FALSE(data) << id;
    EXPECT_EQ(data.error().message,
              std::string("The application identifier \"") + id + "\" cannot name a folder.");
  }
}

TEST(Folders, CreatedOwnerOnlyWithTheirParents) {
  testing::ScratchFolder scratch;
  const auto env = environment_of(
      {{"XDG_DATA_HOME", (scratch / "share").string()}, {"XDG_STATE_HOME", (scratch / "state").string()}});
  const auto data = data_folder(env, kAppId);
  const auto logs = log_folder(env, kAppId);
  ASSERT_TRUE(data && logs);
  ASSERT_TRUE(create_private_folder(*data));
  ASSERT_TRUE(create_private_folder(*logs));
  for (const auto& folder : {scratch / "share", *data, scratch / "state", logs->parent_path(), *logs}) {
    EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
    EXPECT_EQ(testing::permissions_of(folder), 0700u) << folder;
  }
  // Creating again is no error.
  EXPECT_TRUE(create_private_folder(*data));
}

TEST(Folders, CreatingThroughAFileFails) {
  testing::ScratchFolder scratch;
  ASSERT_TRUE(write_file_atomically(scratch / "plain", "x", kOwnerOnlyFile));
  const auto created = create_private_folder(scratch / "plain" / "sub");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message, "Not a directory");
}

// Who decides what may be made at a folder's path: the folder itself, else the nearest folder above it
// that exists (where it would be made), whatever the path's form; nobody for a folder every user
// shares, as /tmp is, where what each makes stays their own.
TEST(Folders, TheOwnerOfAFolderIsThatOfTheNearestFolderOnItsPathThatExists) {
  testing::ScratchFolder scratch;
  std::filesystem::create_directories(scratch / "home/.local");
  std::filesystem::create_directories(scratch / "shared");
  std::filesystem::permissions(scratch / "shared", std::filesystem::perms(01777));
  const std::filesystem::path made = scratch / "home/.local";
  std::ofstream(scratch / "home/a-file").close();
  struct Case {
    std::filesystem::path path;
    std::optional<std::filesystem::path> decides;
  };
  const Case cases[] = {
      {made, made},
      {made / "share/com.example.vantrel", made},
      {scratch / "home/a-file/under-a-file", scratch / "home/a-file"},
      {scratch / "shared/data/com.example.vantrel", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto owner = owner_of(c.path);
    ASSERT_EQ(owner.has_value(), c.decides.has_value());
    if (!owner) continue;
    EXPECT_EQ(owner->folder, *c.decides);
    EXPECT_EQ(owner->uid, ::geteuid());
  }
  // A relative name is walked up through the working folder.
  const auto here = owner_of("not-made-yet/com.example.vantrel");
  ASSERT_TRUE(here);
  EXPECT_EQ(here->folder, std::filesystem::current_path());
  EXPECT_EQ(user_name(::geteuid()), std::optional<std::string>(::getpwuid(::geteuid())->pw_name));
}

TEST(Folders, TheProcessEnvironmentAnswersHome) {
  const auto home = process_environment()("HOME");
  ASSERT_TRUE(home.has_value());
  EXPECT_FALSE(home->empty());
}

TEST(Folders, CurrentExecutableIsThisTestProgram) {
  const auto executable = current_executable();
  ASSERT_TRUE(executable);
  EXPECT_TRUE(std::filesystem::equivalent(*executable, "/proc/self/exe"));
}

}  // namespace
}  // namespace vantrel::platform

/*
 * Checks which page may call which command. The first tests pin the catalogue of known permissions
 * and the table of those actually granted; check_command() is then run against that table for
 * callers of different page kinds and windows. The test for remote grants builds a table of its
 * own, because the built-in one grants to local pages only. The last tests cover the step before a
 * check, turning a page's address into a page kind, and the star patterns.
 */
#include "context/permissions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "context/config.hpp"

namespace vantrel::context {
namespace {

constexpr const char* kAllowed = "";

// One call and its outcome: who asks, for which command, and the exact refusal text expected.
struct CallCase {
  PageKind page;
  const char* window;
  const char* name;
  const char* error;  // kAllowed when the call goes ahead
};

TEST(PermissionCatalogue, HoldsFourteenManifestsAndTheirPermissions) {
  const auto& catalogue = permission_catalogue();
  ASSERT_EQ(catalogue.size(), 14u);
  std::size_t commands = 0, permissions = 0;
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    if (i > 0) {
      // Strictly rising keys rule out duplicates and fix the order that the positions 10 and 11
      // below depend on.
      EXPECT_LT(catalogue[i - 1].key, catalogue[i].key);
    }
    EXPECT_TRUE(std::is_sorted(catalogue[i].commands.begin(), catalogue[i].commands.end()))
        << catalogue[i].key;
    EXPECT_FALSE(catalogue[i].default_set.empty()) << catalogue[i].key;
    commands += catalogue[i].commands.size();
    permissions += catalogue[i].permissions.size();
  }
  // The totals catch a manifest that gained or lost an entry. 351 is twice 175 plus one, which
  // fits an allow and a deny entry for each command, as with set_focus below, plus the opener's
  // allow-default-urls.
  EXPECT_EQ(commands, 175u);
  EXPECT_EQ(permissions, 351u);

  // Found by position, so a new manifest that sorts earlier shifts it; the check of the key then
  // stops the test before the wrong entry is examined.
  const auto& window = catalogue[10];
  ASSERT_EQ(window.key, "core:window");
  EXPECT_EQ(window.commands.size(), 78u);
  EXPECT_EQ(window.default_set.size(), 28u);
  EXPECT_EQ(window.permissions.at("allow-set-focus").allowed_commands, std::vector<std::string>{"set_focus"});
  EXPECT_EQ(window.permissions.at("deny-set-focus").denied_commands, std::vector<std::string>{"set_focus"});

  const auto& opener = catalogue[11];
  ASSERT_EQ(opener.key, "opener");
  // This permission names no command at all. It carries only address patterns, so it can limit
  // what an opener command reaches but does not allow the command itself.
  const auto& urls = opener.permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.allowed_commands.empty() && urls.denied_commands.empty());
  ASSERT_TRUE(urls.scope_allow.has_value());
  EXPECT_EQ(*urls.scope_allow,
            (std::vector<ScopeEntry>{{"mailto:*"}, {"tel:*"}, {"http://*"}, {"https://*"}}));
  // An absent scope is told apart from an empty one, hence the check on the optional.
  EXPECT_FALSE(urls.scope_deny.has_value());
}

TEST(AllowedCommandTable, GrantsTheCapabilitysHundredAndFourCommandsToLocalPagesOfEveryWindow) {
  const auto& table = allowed_command_table();
  EXPECT_FALSE(table.app_manifest);
  EXPECT_TRUE(table.denied.empty());
  // Counts command names, not grants; the per-group numbers below add up to the same 104.
  ASSERT_EQ(table.allowed.size(), 104u);
  std::map<std::string, int> per_group;
  for (const auto& [name, grants] : table.allowed) {
    ASSERT_TRUE(name.starts_with("plugin:")) << name;
    // Cuts out the group between the prefix and the bar. In "plugin:window|close" the bar is at
    // 13, so six characters from position 7 give "window". A group seen for the first time starts
    // at zero.
    per_group[name.substr(7, name.find('|') - 7)]++;
    ASSERT_EQ(grants.size(), 1u) << name;
    // Each command has a single grant: for local pages, with no remote address pattern, and for
    // windows of any label through the star.
    EXPECT_EQ(grants[0], (Grant{true, std::nullopt, {"*"}, {}})) << name;
  }
  // Groups appear without the "core:" that the catalogue key "core:window" has. Opener is in the
  // catalogue but not here, so its commands are known yet not granted.
  const std::map<std::string, int> expected{{"app", 8},     {"event", 4},     {"image", 5},  {"menu", 22},
                                            {"path", 8},    {"resources", 1}, {"tray", 12},  {"webview", 4},
                                            {"window", 35}, {"process", 1},   {"updater", 4}};
  EXPECT_EQ(per_group, expected);
  for (const char* name :
       {"plugin:app|shell_version", "plugin:app|version", "plugin:webview|internal_toggle_devtools",
        "plugin:window|internal_toggle_maximize", "plugin:updater|download_and_install"})
    EXPECT_TRUE(table.allowed.contains(name)) << name;
}

TEST(PermissionCheck, AnswersEachCallAsTheGrantsSay) {
  // The first rows vary the window label to show that it makes no difference under the star grant.
  // The refused rows show that names are matched exactly: a capital letter, a trailing blank or an
  // added "core:" is enough to fail, and so is a missing bar. The message repeats the name as it
  // was sent, so the one with a trailing blank has two blanks before "not".
  const CallCase cases[] = {
      {PageKind::local, "main", "plugin:window|close", kAllowed},
      {PageKind::local, "main", "plugin:window|minimize", kAllowed},
      {PageKind::local, "page-deals", "plugin:window|start_dragging", kAllowed},
      {PageKind::local, "record-deals-42", "plugin:window|toggle_maximize", kAllowed},
      {PageKind::local, "ulo-popup", "plugin:window|destroy", kAllowed},
      {PageKind::local, "a-label-nobody-uses", "plugin:event|listen", kAllowed},
      {PageKind::local, "main", "plugin:app|version", kAllowed},
      {PageKind::local, "main", "plugin:process|restart", kAllowed},
      {PageKind::local, "main", "plugin:updater|check", kAllowed},
      {PageKind::local, "main", "plugin:window|set_size",
       "Command plugin:window|set_size not allowed by ACL"},
      {PageKind::local, "main", "plugin:process|exit", "Command plugin:process|exit not allowed by ACL"},
      {PageKind::local, "main", "plugin:opener|open_url",
       "Command plugin:opener|open_url not allowed by ACL"},
      {PageKind::local, "main", "plugin:opener|open_path",
       "Command plugin:opener|open_path not allowed by ACL"},
      {PageKind::local, "main", "plugin:opener|reveal_item_in_dir",
       "Command plugin:opener|reveal_item_in_dir not allowed by ACL"},
      {PageKind::local, "main", "plugin:autostart|enable",
       "Command plugin:autostart|enable not allowed by ACL"},
      {PageKind::local, "main", "plugin:autostart|disable",
       "Command plugin:autostart|disable not allowed by ACL"},
      {PageKind::local, "main", "plugin:autostart|is_enabled",
       "Command plugin:autostart|is_enabled not allowed by ACL"},
      {PageKind::local, "main", "plugin:webview|print", "Command plugin:webview|print not allowed by ACL"},
      {PageKind::local, "main", "plugin:nosuch|thing", "Command plugin:nosuch|thing not allowed by ACL"},
      {PageKind::local, "main", "plugin:window", "Command plugin:window not allowed by ACL"},
      {PageKind::local, "main", "plugin:Window|close", "Command plugin:Window|close not allowed by ACL"},
      {PageKind::local, "main", "plugin:window|close ", "Command plugin:window|close  not allowed by ACL"},
      {PageKind::local, "main", "plugin:core:window|close",
       "Command plugin:core:window|close not allowed by ACL"},
      // The application's own commands are open to the application's own pages, known or not.
      {PageKind::local, "main", "get_state", kAllowed},
      {PageKind::local, "main", "no_such_command", kAllowed},
      {PageKind::local, "main", "plugin:__CHANNEL__|fetch", kAllowed},
      // A page from anywhere else reaches nothing but the channel data it was sent.
      {PageKind::remote, "main", "get_state", "Command get_state not allowed by ACL"},
      {PageKind::remote, "main", "plugin:window|close", "Command plugin:window|close not allowed by ACL"},
      {PageKind::remote, "main", "plugin:__CHANNEL__|fetch", kAllowed},
      // A stored e-mail preview reaches nothing at all.
      {PageKind::email_preview, "main", "get_state", "Command get_state not allowed by ACL"},
      {PageKind::email_preview, "main", "plugin:event|listen",
       "Command plugin:event|listen not allowed by ACL"},
      {PageKind::email_preview, "main", "plugin:__CHANNEL__|fetch",
       "Command plugin:__CHANNEL__|fetch not allowed by ACL"},
  };
  for (const auto& c : cases) {
    // The address stays the application's own even for remote and preview callers, so it is the
    // page kind that makes the results differ. The window label fills both of the last two fields.
    const Caller caller{c.page, "vantrel://localhost/", c.window, c.window};
    const auto result = check_command(allowed_command_table(), caller, c.name);
    if (std::string(c.error).empty()) {
      // The message is built only when the expectation fails, so error() is not read from a result
      // that holds a value.
      EXPECT_TRUE(result.has_value()) << c.name << " from " << c.window << ": " << result.error().message;
    } else {
      // Has to stop the test here, since the next line reads error(), which exists only on a
      // refused call.
      ASSERT_FALSE(result.has_value()) << c.name << " from " << c.window;
      EXPECT_EQ(result.error().message, c.error);
    }
  }
}

TEST(PermissionCheck, SplitsGroupCommandsAndWordsNotFound) {
  const Caller main_page{PageKind::local, "vantrel://localhost/", "main", "main"};
  const auto group = check_command(allowed_command_table(), main_page, "plugin:window|close");
  ASSERT_TRUE(group.has_value());
  // A group command comes back split at the bar, so a dispatcher can use the group and the command
  // without parsing the name again.
  EXPECT_TRUE(group->group);
  EXPECT_EQ(group->group_name, "window");
  EXPECT_EQ(group->command, "close");
  // The text names the bare command without its group, unlike the refusal text, which repeats the
  // full name.
  EXPECT_EQ(command_not_found(*group).message, "Command close not found");

  // Passing the check does not mean that a command exists: an unknown application command is let
  // through for a local page, and command_not_found() words the later answer.
  const auto app = check_command(allowed_command_table(), main_page, "no_such_command");
  ASSERT_TRUE(app.has_value());
  EXPECT_FALSE(app->group);
  EXPECT_EQ(command_not_found(*app).message, "Command no_such_command not found");
}

TEST(PermissionCheck, RemoteGrantsMatchTheirAddressPattern) {
  // A separate table with one grant, for remote pages under a single address pattern. Its first
  // field is false, so a local page gets nothing from it.
  AllowedCommandTable table;
  table.allowed["plugin:event|listen"] = {Grant{false, "https://trusted.example/*", {"*"}, {}}};
  const Caller trusted{PageKind::remote, "https://trusted.example/page", "main", "main"};
  const Caller other{PageKind::remote, "https://other.example/page", "main", "main"};
  const Caller local{PageKind::local, "vantrel://localhost/", "main", "main"};
  EXPECT_TRUE(check_command(table, trusted, "plugin:event|listen").has_value());
  // Same page kind, window and command as the trusted caller; the address alone makes the
  // difference.
  EXPECT_FALSE(check_command(table, other, "plugin:event|listen").has_value());
  EXPECT_FALSE(check_command(table, local, "plugin:event|listen").has_value());
  // A denied entry outweighs a matching grant, even with nothing in it: the trusted caller that
  // passed above is now refused.
  table.denied["plugin:event|listen"] = {};
  EXPECT_FALSE(check_command(table, trusted, "plugin:event|listen").has_value());
}

TEST(PageClassification, OnlyTheOwnOriginIsLocal) {
  const AppOrigin origin;
  struct Case {
    const char* url;
    PageKind kind;
  };
  // Scheme and host are compared without regard to case, and path, query and fragment play no
  // part. A port makes another origin, and a host that merely begins with "localhost" does not
  // count. A preview is recognised by its scheme or by its host, even under the application's own
  // scheme. Text that is no address counts as remote, never as local.
  const Case cases[] = {
      {"vantrel://localhost/", PageKind::local},
      {"vantrel://localhost/index.html#window=banner&label=b1", PageKind::local},
      {"vantrel://localhost/settings?build=1.3.65", PageKind::local},
      {"VANTREL://LocalHost/", PageKind::local},
      {"vantrel://localhost:8080/", PageKind::remote},
      {"vantrel://localhost.evil.example/", PageKind::remote},
      {"vantrel://evil.example/", PageKind::remote},
      {"http://localhost/", PageKind::remote},
      {"https://app.tarnwick.com/", PageKind::remote},
      {"email-preview://localhost/0123abcd", PageKind::email_preview},
      {"email-preview://0123abcd", PageKind::email_preview},
      {"http://email-preview.localhost/0123abcd", PageKind::email_preview},
      {"vantrel://email-preview.localhost/0123abcd", PageKind::email_preview},
      {"about:blank", PageKind::remote},
      {"", PageKind::remote},
      {"not a url", PageKind::remote},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_page(c.url, origin), c.kind) << c.url;
  // Preview pages are left without the bridge, in line with the check above that refuses them even
  // the channel fetch.
  EXPECT_FALSE(page_gets_bridge(PageKind::email_preview));
  EXPECT_TRUE(page_gets_bridge(PageKind::local));
}

TEST(PatternMatching, StarStandsForAnyRun) {
  // A star may stand for nothing at all, so it also matches an empty text.
  EXPECT_TRUE(pattern_matches("*", ""));
  EXPECT_TRUE(pattern_matches("*", "main"));
  EXPECT_TRUE(pattern_matches("page-*", "page-deals"));
  // The first star can take "XX" and the second "YYb", which leaves the final "c". The second must
  // run past a further "b", so stopping at the first likely character is not enough.
  EXPECT_TRUE(pattern_matches("a*b*c", "aXXbYYbc"));
  EXPECT_FALSE(pattern_matches("page-*", "main"));
  // The pattern has to cover the whole text; a matching beginning does not do.
  EXPECT_FALSE(pattern_matches("main", "main2"));
  EXPECT_FALSE(pattern_matches("", "main"));
}

}  // namespace
}  // namespace vantrel::context

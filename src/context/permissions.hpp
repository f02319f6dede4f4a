#pragma once

// What the web interface may call. The application's own commands are open to the application's
// own pages; the shell's command groups ("plugin:{group}|{command}") are open only where the one
// capability grants them. The check is a pure function of the caller and the command name.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/config.hpp"
#include "core/result.hpp"

namespace vantrel::context {

// The shell's version query of the `app` group, beside the application's `version`.
inline constexpr std::string_view kShellVersionCommand = "shell_version";

// Fetches the buffered data of a streaming channel; part of the channel mechanism itself, so
// every page that has the bridge may call it.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__CHANNEL__|fetch";

struct ScopeEntry {
  std::string url;  // wildcard pattern
  friend bool operator==(const ScopeEntry&, const ScopeEntry&) = default;
};

struct Permission {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<ScopeEntry>> scope_allow;
  std::optional<std::vector<ScopeEntry>> scope_deny;
};

struct PermissionManifest {
  std::string key;                       // "core:window", "updater", ...
  std::vector<std::string> commands;     // in alphabetical order
  std::vector<std::string> default_set;  // identifiers, or "{manifest}:{identifier}" references
  std::map<std::string, Permission> permissions;
};

// The 14 manifests, ordered by key.
using PermissionCatalogue = std::vector<PermissionManifest>;

struct Capability {
  std::vector<std::string> windows;   // label patterns
  std::vector<std::string> webviews;  // label patterns
  bool local = true;
  std::vector<std::string> remote_urls;
  std::vector<std::string> permissions;  // "{manifest}:{identifier}" references
};

struct Grant {
  bool local = true;                      // local pages; otherwise the remote pattern below
  std::optional<std::string> remote_url;  // wildcard pattern of the page address
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  friend bool operator==(const Grant&, const Grant&) = default;
};

struct AllowedCommandTable {
  bool app_manifest = false;
  std::map<std::string, std::vector<Grant>> allowed;  // full command name -> grants
  std::map<std::string, std::vector<Grant>> denied;
};

const PermissionCatalogue& permission_catalogue();
const Capability& app_capability();

// Resolves a capability's permission references through the catalogue into full command names.
AllowedCommandTable resolve_capability(const PermissionCatalogue& catalogue, const Capability& capability);

// The table resolved from the catalogue and the capability, built on first use.
const AllowedCommandTable& allowed_command_table();

enum class PageKind {
  local,          // the application's own origin
  email_preview,  // a stored e-mail preview: no bridge, no command
  remote,         // anything else
};

PageKind classify_page(std::string_view page_url, const AppOrigin& origin);

// Pages of the e-mail preview scheme are shown HTML from outside and get no command bridge.
inline bool page_gets_bridge(PageKind page) {
  return page != PageKind::email_preview;
}

struct Caller {
  PageKind page = PageKind::remote;
  std::string_view page_url;  // matched against remote grants
  std::string_view window_label;
  std::string_view webview_label;
};

struct CommandCall {
  std::string_view name;  // as sent
  bool group = false;     // "plugin:{group}|{command}"
  std::string_view group_name;
  std::string_view command;  // the part after "|" for a group command, else the whole name
};

// The call goes ahead (to its group's handler, or to the command dispatcher), or fails with
// "Command {} not allowed by ACL".
Result<CommandCall> check_command(const AllowedCommandTable& table, const Caller& caller,
                                  std::string_view name);

// "Command {} not found": the command part of a group command, the whole name otherwise.
Failure command_not_found(const CommandCall& call);

// Wildcard match where "*" stands for any run of characters.
bool pattern_matches(std::string_view pattern, std::string_view text);

}  // namespace vantrel::context

/*
 * Decides which commands a page may call. A catalogue of manifests turns command names into allow
 * and deny permissions, and the capability picks some of them by reference. Resolving those
 * references gives a table from full command name to grants, which the command check then looks up
 * for a caller. The catalogue, the capability and the table are each built once, on first use, and
 * the table's first use pulls in the other two. Page URLs are sorted into local, remote and
 * preview pages separately, and the grants depend on that kind.
 */
#include "context/permissions.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <memory>

namespace vantrel::context {

namespace {

using Names = std::initializer_list<std::string_view>;

// "allow-" / "deny-" followed by the command with every "_" turned into "-".
std::string permission_id(std::string_view verb, std::string_view command) {
  // "set_focus" with the verb "allow" gives "allow-set-focus". References in a capability must use
  // this dashed form, while the table's command names keep their underscores.
  std::string id(verb);
  id += '-';
  for (const char c : command) id += c == '_' ? '-' : c;
  return id;
}

// Gives every command two permissions, one that allows it and one that denies it. Only the allow
// forms of `default_commands` enter the default set, so a deny takes effect only when a reference
// names it.
PermissionManifest manifest(std::string_view key, Names commands, Names default_commands) {
  PermissionManifest m;
  m.key = std::string(key);
  for (const auto c : commands) {
    m.commands.emplace_back(c);
    Permission allow{permission_id("allow", c), {std::string(c)}, {}, std::nullopt, std::nullopt};
    Permission deny{permission_id("deny", c), {}, {std::string(c)}, std::nullopt, std::nullopt};
    // std::move is only a cast here: the key is copied from the identifier before the permission
    // itself is moved into the entry.
    m.permissions.emplace(allow.identifier, std::move(allow));
    m.permissions.emplace(deny.identifier, std::move(deny));
  }
  // The command list ends up sorted whatever order the caller wrote, while the default set below
  // keeps the caller's order.
  std::sort(m.commands.begin(), m.commands.end());
  // Each default must also appear in `commands`. Otherwise its identifier has no permission behind
  // it, and resolving the default set skips it without an error.
  for (const auto c : default_commands) m.default_set.push_back(permission_id("allow", c));
  return m;
}

PermissionCatalogue build_catalogue() {
  // An initializer_list only refers to its elements. These named lists keep theirs until the
  // function returns, and `manifest` copies the names into strings, so nothing in the catalogue
  // points back here.
  const Names window_commands{"activity_name",
                              "available_monitors",
                              "center",
                              "close",
                              "create",
                              "current_monitor",
                              "cursor_position",
                              "destroy",
                              "get_all_windows",
                              "hide",
                              "inner_position",
                              "inner_size",
                              "internal_toggle_maximize",
                              "is_always_on_top",
                              "is_closable",
                              "is_decorated",
                              "is_enabled",
                              "is_focused",
                              "is_fullscreen",
                              "is_maximizable",
                              "is_maximized",
                              "is_minimizable",
                              "is_minimized",
                              "is_resizable",
                              "is_visible",
                              "maximize",
                              "minimize",
                              "monitor_from_point",
                              "outer_position",
                              "outer_size",
                              "primary_monitor",
                              "request_user_attention",
                              "scale_factor",
                              "scene_identifier",
                              "set_always_on_bottom",
                              "set_always_on_top",
                              "set_background_color",
                              "set_badge_count",
                              "set_badge_label",
                              "set_closable",
                              "set_content_protected",
                              "set_cursor_grab",
                              "set_cursor_icon",
                              "set_cursor_position",
                              "set_cursor_visible",
                              "set_decorations",
                              "set_effects",
                              "set_enabled",
                              "set_focus",
                              "set_focusable",
                              "set_fullscreen",
                              "set_icon",
                              "set_ignore_cursor_events",
                              "set_max_size",
                              "set_maximizable",
                              "set_min_size",
                              "set_minimizable",
                              "set_overlay_icon",
                              "set_position",
                              "set_progress_bar",
                              "set_resizable",
                              "set_shadow",
                              "set_simple_fullscreen",
                              "set_size",
                              "set_size_constraints",
                              "set_skip_taskbar",
                              "set_theme",
                              "set_title",
                              "set_title_bar_style",
                              "set_visible_on_all_workspaces",
                              "show",
                              "start_dragging",
                              "start_resize_dragging",
                              "theme",
                              "title",
                              "toggle_maximize",
                              "unmaximize",
                              "unminimize"};
  // Apart from "internal_toggle_maximize" these only ask for state. Commands that change a window,
  // such as "close" or "set_focus", need a reference of their own in the capability.
  const Names window_defaults{"get_all_windows",    "scale_factor",
                              "inner_position",     "outer_position",
                              "inner_size",         "outer_size",
                              "is_fullscreen",      "is_minimized",
                              "is_maximized",       "is_focused",
                              "is_decorated",       "is_resizable",
                              "is_maximizable",     "is_minimizable",
                              "is_closable",        "is_visible",
                              "is_enabled",         "title",
                              "current_monitor",    "primary_monitor",
                              "monitor_from_point", "available_monitors",
                              "cursor_position",    "theme",
                              "is_always_on_top",   "activity_name",
                              "scene_identifier",   "internal_toggle_maximize"};
  const Names menu_commands{"append",
                            "create_default",
                            "get",
                            "insert",
                            "is_checked",
                            "is_enabled",
                            "items",
                            "new",
                            "popup",
                            "prepend",
                            "remove",
                            "remove_at",
                            "set_accelerator",
                            "set_as_app_menu",
                            "set_as_help_menu_for_nsapp",
                            "set_as_window_menu",
                            "set_as_windows_menu_for_nsapp",
                            "set_checked",
                            "set_enabled",
                            "set_icon",
                            "set_text",
                            "text"};
  const Names tray_commands{"get_by_id",
                            "new",
                            "remove_by_id",
                            "set_icon",
                            "set_icon_as_template",
                            "set_icon_with_as_template",
                            "set_menu",
                            "set_show_menu_on_left_click",
                            "set_temp_dir_path",
                            "set_title",
                            "set_tooltip",
                            "set_visible"};
  const Names webview_commands{"clear_all_browsing_data",
                               "create_webview",
                               "create_webview_window",
                               "get_all_webviews",
                               "internal_toggle_devtools",
                               "print",
                               "reparent",
                               "set_webview_auto_resize",
                               "set_webview_background_color",
                               "set_webview_focus",
                               "set_webview_position",
                               "set_webview_size",
                               "set_webview_zoom",
                               "webview_close",
                               "webview_hide",
                               "webview_position",
                               "webview_show",
                               "webview_size"};

  PermissionCatalogue catalogue;
  catalogue.push_back(
      manifest("autostart", {"disable", "enable", "is_enabled"}, {"enable", "disable", "is_enabled"}));

  // This manifest has no commands or permissions of its own, so it isn't made with `manifest`. Its
  // default set holds nine references such as "core:window:default", and each needs a manifest
  // with that key below, or it resolves to nothing.
  PermissionManifest core;
  core.key = "core";
  for (const auto group : {"path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"})
    core.default_set.push_back(std::string("core:") + group + ":default");
  catalogue.push_back(std::move(core));

  // Seven of the fifteen commands stay out of the default set, among them "app_hide",
  // "set_app_theme" and "remove_data_store"; "core:default" therefore doesn't grant them.
  catalogue.push_back(manifest(
      "core:app",
      {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers",
       "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
       "set_dock_visibility", "supports_multiple_windows", kShellVersionCommand, "version"},
      {"version", "name", kShellVersionCommand, "identifier", "bundle_type", "register_listener",
       "remove_listener", "supports_multiple_windows"}));
  catalogue.push_back(manifest("core:event", {"emit", "emit_to", "listen", "unlisten"},
                               {"listen", "unlisten", "emit", "emit_to"}));
  catalogue.push_back(manifest("core:image", {"from_bytes", "from_path", "new", "rgba", "size"},
                               {"new", "from_bytes", "from_path", "rgba", "size"}));
  // The same list serves twice, so a command added to it is granted by default as well. The tray
  // manifest works the same way.
  catalogue.push_back(manifest("core:menu", menu_commands, menu_commands));
  catalogue.push_back(manifest(
      "core:path",
      {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
      {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
       "is_absolute"}));
  catalogue.push_back(manifest("core:resources", {"close"}, {"close"}));
  catalogue.push_back(manifest("core:tray", tray_commands, tray_commands));
  catalogue.push_back(
      manifest("core:webview", webview_commands,
               {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}));
  catalogue.push_back(manifest("core:window", window_commands, window_defaults));

  // "open_path" can be granted by name but isn't part of the default set.
  auto opener =
      manifest("opener", {"open_path", "open_url", "reveal_item_in_dir"}, {"open_url", "reveal_item_in_dir"});
  // Holds scope entries and no commands. Resolving it therefore adds nothing to the allowed or
  // denied table.
  Permission default_urls{"allow-default-urls",
                          {},
                          {},
                          std::vector<ScopeEntry>{{"mailto:*"}, {"tel:*"}, {"http://*"}, {"https://*"}},
                          std::nullopt};
  opener.permissions.emplace(default_urls.identifier, std::move(default_urls));
  opener.default_set.emplace_back("allow-default-urls");
  catalogue.push_back(std::move(opener));

  catalogue.push_back(manifest("process", {"exit", "restart"}, {"exit", "restart"}));
  catalogue.push_back(manifest("updater", {"check", "download", "download_and_install", "install"},
                               {"check", "download", "install", "download_and_install"}));
  return catalogue;
}

// Returns the first manifest with this exact key, or null. The pointer leads into the catalogue,
// so it holds only while the catalogue lives and isn't changed.
const PermissionManifest* find_manifest(const PermissionCatalogue& catalogue, std::string_view key) {
  for (const auto& m : catalogue)
    if (m.key == key) return &m;
  return nullptr;
}

// "plugin:" followed by the manifest key without "core:", "|" and the command.
std::string full_command_name(std::string_view manifest_key, std::string_view command) {
  // The 5 is the length of "core:". "core:window" with "close" gives "plugin:window|close", and
  // "process" with "restart" gives "plugin:process|restart". Two keys that differ only by the
  // prefix would share their command names.
  if (manifest_key.starts_with("core:")) manifest_key.remove_prefix(5);
  std::string name = "plugin:";
  name += manifest_key;
  name += '|';
  name += command;
  return name;
}

// Follows one reference ("{manifest}:{identifier}"; a default set may list further references)
// and adds what its permissions allow and deny.
void resolve_reference(const PermissionCatalogue& catalogue, std::string_view reference, const Grant& grant,
                       AllowedCommandTable& table) {
  // The last colon separates the two halves, since manifest keys can contain one:
  // "core:window:allow-close" splits into "core:window" and "allow-close".
  const auto colon = reference.rfind(':');
  // A reference without a colon, with an unknown manifest or with an unknown identifier is dropped
  // silently. A misspelt reference shows up only as commands that are refused later.
  if (colon == std::string_view::npos) return;
  const PermissionManifest* m = find_manifest(catalogue, reference.substr(0, colon));
  if (!m) return;
  const std::string_view id = reference.substr(colon + 1);
  if (id == "default") {
    // An entry without a colon belongs to this manifest, so "allow-exit" under "process" becomes
    // "process:allow-exit"; one with a colon is followed as it stands. The joined string lives
    // until the nested call returns, which is long enough for the view it is passed as. Default
    // sets must not lead back to themselves, as nothing else ends the recursion.
    for (const auto& entry : m->default_set)
      resolve_reference(catalogue, entry.find(':') == std::string::npos ? m->key + ":" + entry : entry, grant,
                        table);
    return;
  }
  const auto it = m->permissions.find(std::string(id));
  if (it == m->permissions.end()) return;
  for (const auto& c : it->second.allowed_commands) {
    // The lookup creates the entry on first use. The search keeps one copy of a grant when several
    // references lead to the same command.
    auto& grants = table.allowed[full_command_name(m->key, c)];
    if (std::find(grants.begin(), grants.end(), grant) == grants.end()) grants.push_back(grant);
  }
  for (const auto& c : it->second.denied_commands) {
    auto& grants = table.denied[full_command_name(m->key, c)];
    if (std::find(grants.begin(), grants.end(), grant) == grants.end()) grants.push_back(grant);
  }
}

// A local grant counts only on local pages, and a remote grant only on remote pages whose URL
// matches its pattern; preview pages satisfy neither. After that, one matching window or webview
// label is enough. A grant with both lists empty never counts.
bool grant_counts(const Grant& grant, const Caller& caller) {
  const bool context_matches = grant.local ? caller.page == PageKind::local
                                           : caller.page == PageKind::remote && grant.remote_url &&
                                                 pattern_matches(*grant.remote_url, caller.page_url);
  if (!context_matches) return false;
  for (const auto& w : grant.windows)
    if (pattern_matches(w, caller.window_label)) return true;
  for (const auto& w : grant.webviews)
    if (pattern_matches(w, caller.webview_label)) return true;
  return false;
}

bool equals_nocase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from `b` as `a` has.
  // The casts matter too: std::tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
// Strings handed out by curl_url_get belong to the caller and must be released with curl_free.
struct CurlTextDeleter {
  void operator()(char* p) const { curl_free(p); }
};

// An absent part and a failed read both give nullopt. With flags of 0, libcurl doesn't fill in a
// scheme's default port, so a port is reported only when the URL spells it out.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || !raw) return std::nullopt;
  // Takes ownership before the copy, so the text is freed even if building the string throws.
  const std::unique_ptr<char, CurlTextDeleter> owned(raw);
  return std::string(raw);
}

}  // namespace

const PermissionCatalogue& permission_catalogue() {
  // A function-local static is initialised once, even when several threads arrive together, and
  // the reference stays good for the rest of the run.
  static const PermissionCatalogue catalogue = build_catalogue();
  return catalogue;
}

// The window permissions stand beside "core:default" because the window default set leaves those
// commands out. "process:allow-restart" grants restarting without "exit", while "updater:default"
// brings in all four updater commands. Nothing refers to "autostart" or "opener", so their
// manifests add nothing to the table.
const Capability& app_capability() {
  static const Capability capability{
      {"*"},
      {},
      true,
      {},
      {"core:default", "core:window:allow-close", "core:window:allow-destroy", "core:window:allow-minimize",
       "core:window:allow-set-focus", "core:window:allow-show", "core:window:allow-start-dragging",
       "core:window:allow-toggle-maximize", "process:allow-restart", "updater:default"}};
  return capability;
}

// Makes one grant for local pages, if enabled, and one for each remote URL, all with the same
// window and webview patterns. Every grant is then resolved against every reference: local plus
// two URLs and ten references means 30 resolutions. With neither local nor URLs the table gets no
// commands.
AllowedCommandTable resolve_capability(const PermissionCatalogue& catalogue, const Capability& capability) {
  AllowedCommandTable table;
  std::vector<Grant> grants;
  if (capability.local) grants.push_back(Grant{true, std::nullopt, capability.windows, capability.webviews});
  for (const auto& url : capability.remote_urls)
    grants.push_back(Grant{false, url, capability.windows, capability.webviews});
  for (const auto& grant : grants)
    for (const auto& reference : capability.permissions)
      resolve_reference(catalogue, reference, grant, table);
  return table;
}

const AllowedCommandTable& allowed_command_table() {
  static const AllowedCommandTable table = resolve_capability(permission_catalogue(), app_capability());
  return table;
}

// Matches the whole text, with case. "*" stands for any run of characters, including none and
// including "/" or ":"; every other character stands for itself.
bool pattern_matches(std::string_view pattern, std::string_view text) {
  // Iterative glob with backtracking to the last "*".
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    // The star is tested before plain equality, so a "*" in the text can't use up the pattern's
    // star as an ordinary character. `star` and `resume` remember where to return to after a
    // mismatch.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Lets the last star swallow one more character and tries again. With "*ab" on "aab", the
      // second "a" fails against "b", so matching restarts at index 1 and succeeds. Earlier stars
      // need no retry, because the last one can absorb whatever they would have.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Once the text is used up, only stars may be left in the pattern: "ab*" matches "ab", but "abc"
  // doesn't. An empty pattern matches only empty text.
  return p == pattern.size();
}

// Every failure, from a missing handle to a URL that doesn't parse, ends as remote, so a page
// counts as local only after scheme, host and port have all been checked. The preview test runs
// before the local one and wins if both would match.
PageKind classify_page(std::string_view page_url, const AppOrigin& origin) {
  const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return PageKind::remote;
  const std::string text(page_url);
  // The flag lets libcurl parse schemes it has no handler for; without it a custom application
  // scheme would be rejected here and its pages would count as remote.
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return PageKind::remote;
  const auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  const auto host = url_part(url.get(), CURLUPART_HOST);
  if (!scheme) return PageKind::remote;
  // Both forms of the preview scheme: "email-preview:" and "{scheme}://email-preview.localhost".
  if (equals_nocase(*scheme, "email-preview") || (host && equals_nocase(*host, "email-preview.localhost")))
    return PageKind::email_preview;
  // Any explicit port rules out a local page: the origin's own scheme and host followed by ":8080"
  // are classed as remote. The path plays no part.
  const bool has_port = url_part(url.get(), CURLUPART_PORT).has_value();
  if (equals_nocase(*scheme, origin.scheme) && host && equals_nocase(*host, origin.host) && !has_port)
    return PageKind::local;
  return PageKind::remote;
}

// The order of the checks decides the outcome: preview pages first, then the two shortcuts, then
// denials, then grants. For a local page "plugin:window|center" is refused, since no reference in
// the app capability grants it.
Result<CommandCall> check_command(const AllowedCommandTable& table, const Caller& caller,
                                  std::string_view name) {
  CommandCall call{name, false, {}, name};
  constexpr std::string_view kGroupPrefix = "plugin:";
  if (name.starts_with(kGroupPrefix)) {
    const std::string_view rest = name.substr(kGroupPrefix.size());
    // "plugin:window|close" gives the group "window" and the command "close". Without a bar the
    // whole rest becomes the group name and the command is empty.
    const auto bar = rest.find('|');
    call.group = true;
    call.group_name = rest.substr(0, bar);
    call.command = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
  }
  const auto refuse = [&] { return fail("Command " + std::string(name) + " not allowed by ACL"); };

  // Comes before the shortcuts, so a preview page can't even use the channel fetch command.
  if (caller.page == PageKind::email_preview) return refuse();
  // Commands outside a group skip the table on local pages unless the table has an app manifest.
  // From a remote page they go on to the lookup, where a table from `resolve_capability` has only
  // "plugin:" names, so they are refused.
  if (!call.group && caller.page == PageKind::local && !table.app_manifest) return call;
  if (name == kChannelFetchCommand) return call;

  const std::string key(name);
  // A denial applies to every caller that gets this far: the grants stored with it aren't compared
  // with the caller, and an allowing grant can't override it.
  if (table.denied.contains(key)) return refuse();
  const auto it = table.allowed.find(key);
  if (it == table.allowed.end()) return refuse();
  // One matching grant is enough, so the order in which grants were added doesn't matter.
  for (const auto& grant : it->second)
    if (grant_counts(grant, caller)) return call;
  return refuse();
}

Failure command_not_found(const CommandCall& call) {
  // A grouped call is reported by its bare command, so "plugin:window|foo" reads "Command foo not
  // found", whereas the refusal message above quotes the full name.
  return Failure{"Command " + std::string(call.group ? call.command : call.name) + " not found"};
}

}  // namespace vantrel::context

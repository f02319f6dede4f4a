// Argument reading over the whole command table: whatever payload text arrives for whatever row, the
// call ends in exactly one answer, read on this thread: the row's arguments all read (answered null,
// the body is not run, so nothing is sent and no file outside the scratch folder changes), or one
// sentence as a JSON string.
//
// Input: the payload, tried against every row. The library is linked uninstrumented (see the build),
// so coverage cannot steer the choice of a row; trying them all keeps every row under every payload.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/config.hpp"
#include "core/json/reader.hpp"
#include "core/text.hpp"
#include "features/email_preview/preview_store.hpp"
#include "features/registry.hpp"
#include "platform/folders.hpp"
#include "platform/window_host.hpp"
#include "shell/app.hpp"
#include "shell/app_state.hpp"
#include "shell/command_table.hpp"
#include "shell/startup.hpp"

namespace {

using namespace vantrel;

struct Harness {
  shell::CommandTable table;
  std::vector<std::string> names;
  shell::App app;
  std::unique_ptr<shell::AppState> state;
  features::email_preview::PreviewStore previews;

  Harness() {
    // Every folder the program might touch is a scratch one; no base address leaves this machine.
    std::string scratch = (std::filesystem::temp_directory_path() / "vantrel-command-fuzz-XXXXXX").string();
    if (::mkdtemp(scratch.data()) == nullptr) __builtin_trap();
    const std::filesystem::path root = scratch;
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ::setenv("TARNWICK_APP_API_URL", "http://127.0.0.1:9", 1);
    ::setenv("TARNWICK_CRM_URL", "http://127.0.0.1:9", 1);

    features::register_all_commands(table);
    for (const auto& row : table.rows()) names.push_back(row.name);
    std::sort(names.begin(), names.end());
    const platform::Environment environment = platform::process_environment();
    state = shell::start_shell(app, root / "data" / "vantrel-fuzz", environment);
    previews.set_page_lookup([](std::string_view label) -> std::optional<std::string> {
      if (label != context::built_in_config().main_window.label) return std::nullopt;
      return platform::app_page_uri(context::built_in_config().main_window.page);
    });
    app.manage(previews);
  }
};

Harness& harness() {
  static Harness h;
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)harness();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Harness& h = harness();
  const std::string payload(reinterpret_cast<const char*>(data), size);
  for (const std::string& name : h.names) {
    int answers = 0;
    bool ok = false;
    std::string text;
    shell::Invocation inv;
    inv.name = name;
    inv.payload = payload;
    inv.caller.label = "main";
    inv.reply = shell::Reply(
        [&](bool resolved, std::string json) {
          ++answers;
          ok = resolved;
          text = std::move(json);
        },
        [&](std::string) { ++answers; });
    inv.channel_sender = [](uint32_t, std::string) { return true; };
    if (!h.table.read_arguments(h.app, std::move(inv))) __builtin_trap();

    if (answers != 1) __builtin_trap();
    if (ok) {
      if (text != "null") __builtin_trap();
      continue;
    }
    // One sentence: a JSON string of valid UTF-8, not blank.
    auto sentence = json::parse(text);
    if (!sentence || !sentence->is_string()) __builtin_trap();
    const std::string& message = sentence->get_ref<const std::string&>();
    if (text::trim_white_space(message).empty()) __builtin_trap();
    if (text::first_invalid_utf8(message) != std::string::npos) __builtin_trap();
  }
  return 0;
}

/*
 * Compares the registry of all commands with a checked-in table, so that a changed mode or
 * parameter list shows up as a test failure. `load_fixture` turns the tab-separated file into a
 * map keyed by name; the first test walks the registered rows and looks each one up there, and the
 * second checks that a repeated name aborts the process.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "features/registry.hpp"
#include "test_paths.hpp"

namespace vantrel::features {
namespace {

using shell::CommandTable;
using shell::Mode;

struct FixtureRow {
  std::string mode;
  std::string parameters;
};

// A file that does not open yields an empty map, and a repeated name keeps only its last row;
// either way the count asserted by the test no longer holds. The third field runs to the end of
// the line, tabs included.
std::map<std::string, FixtureRow> load_fixture() {
  std::ifstream in(VANTREL_SOURCE_DIR "/tests/fixtures/command_table.tsv");
  std::map<std::string, FixtureRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, mode, parameters;
    std::getline(fields, name, '\t');
    std::getline(fields, mode, '\t');
    std::getline(fields, parameters);
    rows[name] = FixtureRow{mode, parameters};
  }
  return rows;
}

// Every registered command must match its row exactly; rows not built yet are only counted.
TEST(CommandTableFixture, RegisteredCommandsMatchTheirRows) {
  const auto fixture = load_fixture();
  ASSERT_EQ(fixture.size(), 754u);
  CommandTable table;
  register_all_commands(table);
  size_t matched = 0;
  for (const auto& row : table.rows()) {
    auto it = fixture.find(row.name);
    if (it == fixture.end()) {
      ADD_FAILURE() << "registered command " << row.name << " is not in the table";
      continue;
    }
    EXPECT_EQ(row.mode == Mode::Sync ? "sync" : "async", it->second.mode) << row.name;
    EXPECT_EQ(row.parameters(), it->second.parameters) << row.name;
    ++matched;
  }
  std::printf("command table: %zu of %zu rows registered, %zu not built yet\n", matched, fixture.size(),
              fixture.size() - matched);
}

Result<Json> answers_null(shell::App&) {
  return Json(nullptr);
}

// A second registration of a name would silently replace the first; the start-up stops instead.
TEST(CommandTableFixtureDeathTest, ANameRegisteredTwiceAbortsNamingIt) {
  // The threadsafe style starts the test binary afresh for the dying child, so threads already
  // running in this process cannot disturb it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        CommandTable table;
        register_all_commands(table);
        table.async("app_me", answers_null, {"app"});
      },
      "command app_me is registered twice");
}

}  // namespace
}  // namespace vantrel::features

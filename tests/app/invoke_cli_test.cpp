#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

struct ProcessRun {
  int exit_code = -1;
  std::string out;
};

ProcessRun run(const std::string& args) {
  const std::string command = std::string(VANTREL_BINARY_DIR "/vantrel-invoke ") + args + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ProcessRun r;
  if (pipe == nullptr) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) r.out.append(buf.data(), n);
  const int status = pclose(pipe);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(InvokeCli, ListAgreesWithTheCommandTable) {
  std::ifstream in(VANTREL_SOURCE_DIR "/tests/fixtures/command_table.tsv");
  std::map<std::string, std::string> fixture;
  std::string line;
  while (std::getline(in, line)) fixture[line.substr(0, line.find('\t'))] = line;
  const ProcessRun list = run("--list");
  ASSERT_EQ(list.exit_code, 0);
  std::istringstream rows(list.out);
  size_t count = 0;
  while (std::getline(rows, line)) {
    const std::string name = line.substr(0, line.find('\t'));
    ASSERT_TRUE(fixture.count(name)) << line;
    EXPECT_EQ(line, fixture[name]);
    ++count;
  }
  EXPECT_GT(count, 0u);
}

TEST(InvokeCli, AnswersAndExitCodes) {
  struct Case { const char* args; int exit_code; const char* out; };
  const Case cases[] = {
      {"live_stop", 0, "null\n"},
      {"get_stat", 1, "\"Command get_stat not found\"\n"},
      {"'get_state '", 1, "\"Command get_state  not found\"\n"},
      {"", 2, ""},
      {"--bogus", 2, ""},
      {"live_stop '{}' extra", 2, ""},
  };
  for (const auto& c : cases) {
    const ProcessRun r = run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args;
    EXPECT_EQ(r.out, c.out) << c.args;
  }
}

}  // namespace

// Serving the web interface: one page load is index.html (with its policy, nonces and hashes)
// plus the main script. The table here is built like the shipped one but holds a 2 MB main
// module and 173 small modules, so the page's policy lists as many hashes as the real interface.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "context/asset_fixture.hpp"
#include "context/assets.hpp"
#include "context/config.hpp"

namespace {

using namespace vantrel::context;
using vantrel::testing::AssetFile;
using vantrel::testing::OwnedAssetTable;

// Script-like text: identifiers, calls and literals, compressing roughly as a minified bundle does.
std::string synthetic_script(std::size_t bytes, unsigned seed) {
  std::mt19937 random(seed);
  const char* words[] = {"const ", "let ",  "function ", "return ", "if(",  "){",          "}",     "=>",
                         "this.",  ".map(", "await ",    "new ",    "null", "true",        "false", ";",
                         ",",      "(",     ")",         "[",       "]",    "\"tw:state\""};
  std::string out;
  out.reserve(bytes + 64);
  while (out.size() < bytes) {
    out += words[random() % std::size(words)];
    if (random() % 3 == 0) {
      out += static_cast<char>('a' + random() % 26);
      out += static_cast<char>('A' + random() % 26);
      out += std::to_string(random() % 1000);
    }
  }
  out.resize(bytes);
  return out;
}

std::vector<AssetFile> bench_files() {
  std::vector<AssetFile> files;
  const std::string page = read_asset(embedded_assets(), "/index.html").value();
  const auto open = page.find("<script>") + 8;
  files.push_back({"/index.html", page, {page.substr(open, page.find("</script>") - open)}});
  files.push_back({"/assets/main.js", synthetic_script(2 * 1024 * 1024, 1), {}});
  for (unsigned i = 0; i < 173; ++i)
    files.push_back({"/assets/m" + std::to_string(i) + ".js", synthetic_script(8 * 1024, 100 + i), {}});
  return files;
}

// Compressed at the packer's quality, so decompression costs what it costs in the program.
const OwnedAssetTable& bench_table() {
  static const OwnedAssetTable table(bench_files(), 11);
  return table;
}

void BM_ServeIndexPage(benchmark::State& state) {
  const auto& table = bench_table().table();
  const auto& policy = built_in_config().security.csp;
  for (auto _ : state) {
    auto page = serve_asset(table, policy, "/");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_ServeIndexPage)->Unit(benchmark::kMicrosecond);

void BM_ServeMainScript(benchmark::State& state) {
  const auto& table = bench_table().table();
  const auto& policy = built_in_config().security.csp;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto script = serve_asset(table, policy, "/assets/main.js");
    bytes += script->body.size();
    benchmark::DoNotOptimize(script);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["compressed_bytes"] = static_cast<double>(table.find("/assets/main.js")->brotli.size());
}
BENCHMARK(BM_ServeMainScript)->Unit(benchmark::kMillisecond);

void BM_PageLoad(benchmark::State& state) {
  const auto& table = bench_table().table();
  const auto& policy = built_in_config().security.csp;
  for (auto _ : state) {
    auto page = serve_asset(table, policy, "/");
    auto script = serve_asset(table, policy, "/assets/main.js");
    benchmark::DoNotOptimize(page);
    benchmark::DoNotOptimize(script);
  }
}
BENCHMARK(BM_PageLoad)->Unit(benchmark::kMillisecond);

void BM_Lookup(benchmark::State& state) {
  const auto& table = bench_table().table();
  const std::string keys[] = {"/assets/m17.js", "/index.html", "/assets/missing.js"};
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(table.find(keys[i++ % 3]));
}
BENCHMARK(BM_Lookup);

}  // namespace

BENCHMARK_MAIN();

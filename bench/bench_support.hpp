#pragma once

// What the benchmarks share: one signed-in application against the fake platform, a command table
// with the areas a benchmark drives, row-list answers built to a size, and a console reporter that
// prints a benchmark's own ratios (and the machine's load) after the table.
//
//   support::SignedInApp& env() {
//     return bench::signed_in_app([](support::FakePlatform& fake) { fake.on("GET", "/v1/me").reply(200,
//     "{}"); });
//   }

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/command_table.hpp"
#include "support/fake_platform.hpp"
#include "support/invoke.hpp"
#include "support/signed_in_app.hpp"

namespace vantrel::bench {

namespace support = vantrel::testing;

// The benchmark's one application, signed in to the app service; `routes` gives the fake platform
// its answers once, on first use. One per benchmark program (a static per `routes` type).
template <typename Routes>
support::SignedInApp& signed_in_app(
    Routes routes, support::FakePlatform::Scheme scheme = support::FakePlatform::Scheme::http,
    std::size_t workers = 64) {
  static support::SignedInApp app(scheme, workers);
  static const bool ready = [&] {
    app.sign_in("bench-access", "bench-refresh");
    routes(app.fake);
    return true;
  }();
  (void)ready;
  return app;
}

// One command table with the given areas' commands, made on first use.
template <void (*... Register)(shell::CommandTable&)>
shell::CommandTable& commands() {
  static shell::CommandTable table = [] {
    shell::CommandTable made;
    (Register(made), ...);
    return made;
  }();
  return table;
}

// A rows answer, {"data":[row(0),row(1),…]<after>}: `row(i)` writes row i's object, `after` what
// follows the list in the answer (",\"page\":{…}").
inline std::string rows_answer(int count, const std::function<std::string(int)>& row,
                               std::string_view after = "") {
  std::string body = R"({"data":[)";
  for (int i = 0; i < count; ++i) {
    if (i) body.push_back(',');
    body += row(i);
  }
  body += ']';
  body += after;
  body += '}';
  return body;
}

// `count` rows of one name cell each, {"id":"7","cells":{"name":"xxx…"}}, padded so that the answer
// comes to about `bytes`.
inline std::string padded_rows_answer(int count, std::size_t bytes, std::string_view after = "") {
  const std::size_t per_row = bytes / static_cast<std::size_t>(count);
  return rows_answer(
      count,
      [per_row](int i) {
        std::string row = R"({"id":")" + std::to_string(i) + R"(","cells":{"name":")";
        row.append(per_row - row.size() - 6, 'x');
        row.append(R"("}})");
        return row;
      },
      after);
}

// A rows answer of about `bytes` whose cells vary as real ones do (ids, names, amounts, phones,
// e-mail addresses, notes), so that it compresses about as well as a real one and is read with as
// many values per byte: a few times, not a thousand times like a run of one letter.
inline std::string varied_rows_answer(std::size_t bytes) {
  static const char* const words[] = {"Funded", "Merchant", "Renewal", "Pending", "Declined", "Bakery",
                                      "Garage", "Clinic",   "Daily",   "Weekly",  "ACH",      "Wire",
                                      "NY",     "TX",       "FL",      "CA"};
  std::string body = R"({"data":[)";
  body.reserve(bytes + 4096);
  std::uint64_t seed = 88172645463325252ull;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int i = 0; body.size() < bytes; ++i) {
    if (i) body.push_back(',');
    body += R"({"id":")" + std::to_string(next() % 10'000'000) + R"(","cells":{"name":")";
    for (int w = 0; w < 6; ++w) {
      body += words[next() % 16];
      body.push_back(' ');
    }
    body += R"(","amount":)" + std::to_string(next() % 100'000'000) + R"(,"phone":")" +
            std::to_string(next() % 10'000'000'000ull) + R"(","email":"m)" +
            std::to_string(next() % 1'000'000) + R"(@example.com","notes":")";
    for (int w = 0; w < 30; ++w) {
      body += words[next() % 16];
      body.push_back(w % 7 == 6 ? '.' : ' ');
    }
    body += R"("}})";
  }
  return body + "]}";
}

// The sources of the merchants page's 60 columns (after "crm:counterparty."), in the field table's
// order: the merchants benchmarks' layout.
inline const char* const kMerchantSources[] = {
    "name", "legal_name", "type", "classification", "industry", "contact", "email", "phone", "website", "address",
    "zip", "business_type", "employees", "ein", "started", "incorporated", "inc_state", "owner_name", "owner_email",
    "owner_phone", "prior_financing", "funding_use", "lender", "application_url", "source", "kyc", "notes",
    "created", "updated", "city", "state", "country", "industry_code", "primary_language", "date_of_birth",
    "owner_dob", "owner_address", "owner_2_name", "owner_2_email", "owner_2_phone", "owner_2_mobile",
    "owner_2_dob", "owner_2_address", "amount_of_fundings", "loan_use", "submission_url", "kyc_verified",
    "kyc_expires", "kyc_notes", "source_campaign", "source_referrer", "credit_score", "requested",
    "owner_ownership_pct", "owner_credit_score", "owner_2_ownership_pct", "owner_2_credit_score",
    "num_prior_fundings", "risk_score", "commission_rate"};

// A "Key:" line of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); 0 when it is not there.
inline std::size_t status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stoul(line.substr(std::string(key).size()));
  }
  return 0;
}

// Seconds per iteration of each benchmark run so far, by the benchmark's function name (wall time), and
// by "cpu:" and the name (the running thread's CPU time: on a loaded machine, the time the benchmark
// itself took, without the time it waited for a processor).
using RunSeconds = std::map<std::string, double>;

// The console table, then the benchmark's own summary lines (ratios against its baselines) and the
// load average the run saw.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  using Summary = std::function<void(std::ostream&, RunSeconds&)>;
  explicit RatioReporter(Summary summary) : summary_(std::move(summary)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      seconds_[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations);
      seconds_["cpu:" + run.run_name.function_name] =
          run.cpu_accumulated_time / static_cast<double>(run.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto& out = GetOutputStream();
    summary_(out, seconds_);
    std::ifstream load("/proc/loadavg");
    std::string one, five, fifteen;
    load >> one >> five >> fifteen;
    out << "load average: " << one << " " << five << " " << fifteen << "\n";
  }

 private:
  Summary summary_;
  RunSeconds seconds_;
};

// The ratio of two runs' seconds, a to b; 0 when b did not run.
inline double ratio(RunSeconds& seconds, const char* a, const char* b) {
  return seconds[b] > 0 ? seconds[a] / seconds[b] : 0.0;
}

// A folder of the benchmark's own under the temporary folder, removed with it.
class ScratchFolder {
 public:
  explicit ScratchFolder(std::string_view name) {
    std::string pattern = (std::filesystem::temp_directory_path() / name).string() + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace vantrel::bench

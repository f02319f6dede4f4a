// The SIP engine against a SIP service on loopback (kamailio, SIPp answering at once; the SIP lab
// the engine's tests use): the time from the engine's start to its first reply, from `provision`
// to `registered`, from `call` to `connected`, and its memory idle and in a call. The stand-in
// engine, which loads no SIP library, is started the same way as the baseline for the first reply
// and the memory. Each run is a fresh engine; the figures are printed as lines "name value unit",
// the median over the runs, with the machine's load.
//
//   build/sip_engine_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json/write.hpp"
#include "support/sip_lab.hpp"

namespace {

using namespace vantrel;
using namespace vantrel::sip::testing;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

struct Figures {
  std::vector<double> first_reply_ms, registered_ms, connected_ms, idle_rss_kib, call_rss_kib, call_peak_kib;
};

std::string provision_line(const SipLab& lab) {
  Json provision = lab.provision();
  provision["id"] = 1;
  return json::write(provision);
}

// One engine from its start: provision, registration, idle, a call answered at once, hang-up.
bool run_once(SipLab& lab, const std::string& program, bool full, Figures& figures, int run) {
  const auto scratch = lab.folder / ("bench-" + program + "-" + std::to_string(run));
  std::filesystem::create_directories(scratch);
  const auto started = Clock::now();
  auto engine = EngineProcess::start(lab.ca, scratch, program);
  if (!engine || !engine->write_line(provision_line(lab))) return false;
  const auto provisioned = Clock::now();
  if (!engine->read_until(R"("response":true)", kLabWait)) return false;
  figures.first_reply_ms.push_back(ms_since(started));
  if (!full) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    figures.idle_rss_kib.push_back(static_cast<double>(memory_of(engine->pid()).resident_kib));
    return true;
  }
  if (!engine->read_until(R"("registered":true)", kLabWait)) return false;
  figures.registered_ms.push_back(ms_since(provisioned));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  figures.idle_rss_kib.push_back(static_cast<double>(memory_of(engine->pid()).resident_kib));

  MediaSink media;
  auto far_end = lab.start_sipp("far_end_answers.xml", {{"sink_port", std::to_string(media.port())}}, true);
  if (!far_end) return false;
  const auto calling = Clock::now();
  engine->write_line(R"({"id":2,"op":"call","value":"+15550001111"})");
  if (!engine->read_until(R"("phase":"connected")", kLabWait)) return false;
  figures.connected_ms.push_back(ms_since(calling));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const auto in_call = memory_of(engine->pid());
  figures.call_rss_kib.push_back(static_cast<double>(in_call.resident_kib));
  figures.call_peak_kib.push_back(static_cast<double>(in_call.peak_kib));
  engine->write_line(R"({"id":3,"op":"hangup","value":""})");
  engine->read_until(R"("phase":"ended")", kLabWait);
  engine->close_input();
  engine->wait_exit(kLabWait);
  far_end->wait_exit(kLabWait);
  return true;
}

void print(const char* name, const std::vector<double>& values, const char* unit) {
  std::printf("%-36s %10.1f %s   (runs %zu)\n", name, median(values), unit, values.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (const auto missing = missing_tools(); !missing.empty()) {
    std::fprintf(stderr, "sip_engine_bench needs %s\n", missing.c_str());
    return 1;
  }
  std::printf("load before: %s\n", load().c_str());
  SipLab lab;
  if (!lab.start_service()) {
    std::fputs("kamailio did not start\n", stderr);
    return 1;
  }
  Figures engine, stand_in;
  for (int run = 0; run < runs; ++run) {
    if (!run_once(lab, "fake-sip-engine", false, stand_in, run))
      std::fprintf(stderr, "stand-in run %d failed\n", run);
    if (!run_once(lab, "vantrel-sip", true, engine, run)) std::fprintf(stderr, "engine run %d failed\n", run);
  }
  print("stand-in start to first reply", stand_in.first_reply_ms, "ms");
  print("engine start to first reply", engine.first_reply_ms, "ms");
  print("engine provision to registered", engine.registered_ms, "ms");
  print("engine call to connected", engine.connected_ms, "ms");
  print("stand-in resident idle", stand_in.idle_rss_kib, "KiB");
  print("engine resident idle (VmRSS)", engine.idle_rss_kib, "KiB");
  print("engine resident in a call (VmRSS)", engine.call_rss_kib, "KiB");
  print("engine peak in a call (VmHWM)", engine.call_peak_kib, "KiB");
  std::printf("load after: %s\n", load().c_str());
  return 0;
}

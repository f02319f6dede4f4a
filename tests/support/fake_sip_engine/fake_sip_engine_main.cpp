// A stand-in for the SIP engine, for tests of the program's side of the engine protocol and its
// faults: it speaks the protocol over standard input and output and places no real calls. One
// argument, the CA file. VANTREL_SIP_SCENARIO may name a file of lines "{op} {action}" that change
// how the first command of that op is answered:
//   twice    reply two times        silent   never reply        exit     end without replying
//   garbage  write a bad line       long     write a 9,000-byte line
//   refuse   reply ok false         ring     after replying, take an incoming call
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "core/json/reader.hpp"
#include "core/json/write.hpp"
#include "features/phone/protocol.hpp"
#include "records/engine.hpp"

namespace {

using vantrel::Json;
using vantrel::features::phone::PhoneState;

std::mutex out_mutex;  // guards stdout and the state below
PhoneState state;
bool provisioned = false;

void write_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// One state event per change, written before the reply.
void publish() {
  ++state.sequence;
  Json event = vantrel::records::to_value(state);
  event["event"] = "state";
  write_line(vantrel::json::write(event));
}

void set_phase(const std::string& phase, const std::string& number = {}) {
  state.phase = phase;
  if (phase == "ready") {
    state.number.clear();
    state.muted = false;
    state.elapsed_seconds = 0;
  } else if (!number.empty()) {
    state.number = number;
  }
  publish();
}

void reply(uint64_t id, bool ok) {
  write_line(vantrel::json::write(Json{{"response", true}, {"id", id}, {"ok", ok}}));
}

std::map<std::string, std::string> read_scenario() {
  std::map<std::string, std::string> actions;
  const char* path = std::getenv("VANTREL_SIP_SCENARIO");
  if (path == nullptr) return actions;
  std::ifstream in(path);
  std::string op, action;
  while (in >> op >> action) actions.emplace(op, action);
  return actions;
}

bool carry_out(const std::string& op, const std::string& value) {
  const bool in_call = state.phase == "dialing" || state.phase == "ringing" || state.phase == "connected" ||
                       state.phase == "held" || state.phase == "incoming";
  if (op == "snapshot") return true;
  if (!provisioned && op != "provision") return false;
  if (op == "call") {
    if (state.phase != "ready") return false;
    set_phase("dialing", value);
    set_phase("ringing");
    set_phase("connected");
  } else if (op == "digit") {
    return state.phase == "connected" || state.phase == "held";
  } else if (op == "mute") {
    state.muted = !state.muted;
    publish();
  } else if (op == "hold") {
    if (state.phase != "connected" && state.phase != "held") return false;
    set_phase(state.phase == "held" ? "connected" : "held");
  } else if (op == "hangup" || op == "decline") {
    if (!in_call) return false;
    set_phase("ready");
  } else if (op == "answer") {
    if (state.phase != "incoming") return false;
    set_phase("connected");
  } else if (op == "reset") {
    set_phase("ready");
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char**) {
  if (argc != 2) return 2;
  auto scenario = read_scenario();
  state = vantrel::features::phone::idle_phone_state();
  state.notice = "This build's phone engine is a stand-in: it places no real calls.";

  std::thread ticker([] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      std::lock_guard lock(out_mutex);
      if (state.phase == "connected") {
        ++state.elapsed_seconds;
        publish();
      }
    }
  });
  ticker.detach();

  std::string line;
  while (std::getline(std::cin, line)) {
    auto command = vantrel::json::parse(line);
    if (!command || !command->is_object() || !(*command)["id"].is_number_unsigned()) return 1;
    const uint64_t id = (*command)["id"].get<uint64_t>();
    const std::string op = (*command)["op"].is_string() ? (*command)["op"].get<std::string>() : "";
    const std::string value = (*command)["value"].is_string() ? (*command)["value"].get<std::string>() : "";
    std::string action;
    if (auto it = scenario.find(op); it != scenario.end()) {
      action = it->second;
      scenario.erase(it);
    }
    std::lock_guard lock(out_mutex);
    if (action == "silent") continue;
    if (action == "exit") return 0;
    if (action == "garbage") {
      write_line("not json");
      continue;
    }
    if (action == "long") {
      write_line(std::string(9000, ' '));
      continue;
    }
    bool ok = false;
    if (op == "provision") {
      auto profile = vantrel::records::from_value<vantrel::features::phone::Provision>(*command);
      ok = !provisioned && profile && vantrel::features::phone::check_sip_fields(*profile).has_value();
      if (ok) {
        provisioned = true;
        state.registered = true;
        set_phase("ready");
      }
    } else {
      ok = carry_out(op, value);
    }
    if (action == "refuse") ok = false;
    reply(id, ok);
    if (action == "twice") reply(id, ok);
    if (action == "ring" && ok) set_phase("incoming", "+15550009999");
  }
  return 0;
}

// The SIP engine end to end: the real `vantrel-sip` behind the program's engine link, against kamailio
// and SIPp on loopback, each test with servers of its own on ports the system handed out.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "core/json/write.hpp"
#include "features/phone/engine.hpp"
#include "support/child_processes.hpp"
#include "support/sip_lab.hpp"

namespace vantrel::sip::testing {
namespace {

using features::phone::PhoneEngine;
using features::phone::PhoneState;
using vantrel::testing::children_named;
using namespace std::chrono_literals;

constexpr const char* kConnecting = "Connecting to your phone service.";
constexpr const char* kWrongPassword = "Your phone service refused the SIP password.";
constexpr const char* kUnreachable = "Your phone service could not be reached.";
constexpr const char* kNoTls = "Your phone service does not offer a secure (TLS) connection.";
constexpr const char* kCertificateRefused =
    "Your phone service's certificate was refused, so the phone did not connect.";

Json op(const std::string& name, const std::string& value = "") {
  return Json{{"op", name}, {"value", value}};
}

bool registered(const PhoneState& s) {
  return s.registered && s.phase == "ready" && s.notice.empty();
}

class SipEngineLab : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto missing = missing_tools(); !missing.empty())
      GTEST_SKIP() << "the SIP lab needs " << missing << " (scripts/setup installs them)";
  }

  void register_engine() {
    ASSERT_TRUE(lab.start_service()) << "kamailio did not start";
    engine = lab.start_engine(lab.ca);
    ASSERT_TRUE(engine);
    auto provisioned = engine->send(lab.provision());
    ASSERT_TRUE(provisioned) << provisioned.error().message;
    EXPECT_EQ(provisioned->phase, "ready");
    ASSERT_TRUE(wait_for_state(*engine, registered)) << engine->state().notice;
  }

  SipLab lab;
  std::unique_ptr<PhoneEngine> engine;
};

TEST_F(SipEngineLab, RegistersOverTlsWithDigestAuthentication) {
  ASSERT_TRUE(lab.start_service());
  engine = lab.start_engine(lab.ca);
  ASSERT_TRUE(engine);
  auto provisioned = engine->send(lab.provision());
  ASSERT_TRUE(provisioned) << provisioned.error().message;
  // The reply comes once the profile is taken; the registration reports through state events.
  EXPECT_EQ(provisioned->phase, "ready");
  EXPECT_EQ(provisioned->notice, kConnecting);
  EXPECT_FALSE(provisioned->registered);
  ASSERT_TRUE(wait_for_state(*engine, registered)) << engine->state().notice;
  const auto requests = lab.service_requests();
  ASSERT_FALSE(requests.empty());
  for (const auto& line : requests) EXPECT_NE(line.find("over tls"), std::string::npos) << line;
}

TEST_F(SipEngineLab, RegistrationFailuresEndWithTheirSentence) {
  struct Case {
    const char* name;
    bool service;
    SipLab::Certificate certificate;
    bool other_ca;
    const char* password;
    const char* notice;
    bool requests_reach_the_service;
  };
  const Case cases[] = {
      {"wrong password", true, SipLab::Certificate::good, false, "not-the-password", kWrongPassword, true},
      {"CA that does not match", true, SipLab::Certificate::good, true, kPassword, kCertificateRefused,
       false},
      {"wrong host name", true, SipLab::Certificate::wrong_name, false, kPassword, kCertificateRefused,
       false},
      {"nothing listening", false, SipLab::Certificate::good, false, kPassword, kUnreachable, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SipLab each;
    if (c.service) {
      ASSERT_TRUE(each.start_service(c.certificate));
    } else {
      each.tls_port = free_port(false);
    }
    auto link = each.start_engine(c.other_ca ? each.other_ca : each.ca);
    ASSERT_TRUE(link);
    ASSERT_TRUE(link->send(each.provision(c.password)));
    EXPECT_TRUE(wait_for_state(
        *link, [](const PhoneState& s) { return s.phase == "failed"; }, kLabWait));
    const auto state = link->state();
    EXPECT_EQ(state.notice, c.notice);
    EXPECT_FALSE(state.registered);
    // A refused certificate ends the connection at the handshake: no SIP request follows it.
    if (c.service) {
      EXPECT_EQ(!each.service_requests().empty(), c.requests_reach_the_service);
    }
  }
}

TEST_F(SipEngineLab, AServiceWithoutTlsIsToldFromOneThatCannotBeReached) {
  struct Case {
    const char* name;
    bool tcp;
  };
  // Over UDP the TLS connection is refused and the service answers a question in the clear; over
  // TCP it takes the connection and cannot make sense of the handshake.
  const Case cases[] = {{"UDP only", false}, {"plain TCP", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SipLab each;
    auto service = each.start_clear_service(c.tcp);
    ASSERT_TRUE(service);
    each.tls_port = each.clear_port;
    auto link = each.start_engine(each.ca);
    ASSERT_TRUE(link);
    ASSERT_TRUE(link->send(each.provision()));
    ASSERT_TRUE(wait_for_phase(*link, "failed")) << link->state().notice;
    const auto state = link->state();
    EXPECT_EQ(state.notice, kNoTls);
    EXPECT_FALSE(state.registered);
  }
}

TEST_F(SipEngineLab, TheCertificateNamesTheProxyByTheEntryOfItsKind) {
  struct Case {
    const char* name;
    SipLab::Certificate certificate;
    const char* proxy_host;
    bool accepted;
  };
  const Case cases[] = {
      {"IP address as an IP entry", SipLab::Certificate::ip_address, "127.0.0.1", true},
      {"IP address only as the common name", SipLab::Certificate::ip_as_common_name, "127.0.0.1", false},
      {"IP address as a DNS entry", SipLab::Certificate::ip_as_dns_name, "127.0.0.1", false},
      {"IP address against a DNS entry of a name", SipLab::Certificate::good, "127.0.0.1", false},
      // The common name names localhost, but the alternative names are the ones that count.
      {"host name against an IP entry", SipLab::Certificate::ip_address, "localhost", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SipLab each;
    ASSERT_TRUE(each.start_service(c.certificate));
    auto link = each.start_engine(each.ca);
    ASSERT_TRUE(link);
    ASSERT_TRUE(link->send(each.provision(kPassword, c.proxy_host)));
    ASSERT_TRUE(wait_for_state(*link, [](const PhoneState& s) { return s.registered || s.phase == "failed"; }))
        << link->state().notice;
    const auto state = link->state();
    EXPECT_EQ(state.registered, c.accepted);
    EXPECT_EQ(state.notice, c.accepted ? "" : kCertificateRefused);
  }
}

TEST_F(SipEngineLab, OutgoingCallWithDigitHoldMuteAndHangup) {
  ASSERT_NO_FATAL_FAILURE(register_engine());
  MediaSink media;
  auto far_end = lab.start_sipp("far_end_answers.xml", {{"sink_port", std::to_string(media.port())}}, true);
  ASSERT_TRUE(far_end);

  auto dialing = engine->send(op("call", "+15550001111"));
  ASSERT_TRUE(dialing) << dialing.error().message;
  EXPECT_EQ(dialing->phase, "dialing");
  EXPECT_EQ(dialing->number, "+15550001111");
  ASSERT_TRUE(wait_for_phase(*engine, "connected")) << engine->state().phase << " " << engine->state().notice;

  // The digit goes out as an RFC 2833 event (payload type 101, event 5) in the media stream.
  ASSERT_TRUE(engine->send(op("digit", "5")));
  EXPECT_TRUE(media.saw(101, 5, kLabWait));

  // Hold and resume, twice in a row: each toggle waits for the state the one before it led to.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    auto held = engine->send(op("hold"));
    ASSERT_TRUE(held) << held.error().message;
    ASSERT_TRUE(wait_for_phase(*engine, "held")) << engine->state().phase;
    auto resumed = engine->send(op("hold"));
    ASSERT_TRUE(resumed) << resumed.error().message;
    ASSERT_TRUE(wait_for_phase(*engine, "connected")) << engine->state().phase;
  }
  // A toggle that comes while the one before is still under way is refused with the state as it
  // was, or carried out; never taken and dropped.
  ASSERT_TRUE(engine->send(op("hold")));
  const auto hurried = engine->send(op("hold"));
  if (!hurried) {
    ASSERT_TRUE(wait_for_phase(*engine, "held"));
    ASSERT_TRUE(engine->send(op("hold")));
  }
  ASSERT_TRUE(wait_for_phase(*engine, "connected")) << engine->state().phase;

  auto muted = engine->send(op("mute"));
  ASSERT_TRUE(muted);
  EXPECT_TRUE(muted->muted);
  auto unmuted = engine->send(op("mute"));
  ASSERT_TRUE(unmuted);
  EXPECT_FALSE(unmuted->muted);

  EXPECT_TRUE(wait_for_state(
      *engine, [](const PhoneState& s) { return s.elapsed_seconds >= 1; }, kLabWait));
  ASSERT_TRUE(engine->send(op("hangup")));
  EXPECT_TRUE(wait_for_phase(*engine, "ended", kLabWait));
  EXPECT_TRUE(wait_for_phase(*engine, "ready", kLabWait));
  EXPECT_EQ(far_end->wait_exit(kLabWait), 0) << lab.sipp_log("far_end_answers.xml");
  // Hold is a re-INVITE whose offer only sends; every toggle carried out reached the far end.
  const auto log = lab.sipp_log("far_end_answers.xml");
  auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("offer a=sendonly"), 3u) << log;
  EXPECT_EQ(count("offer "), 6u) << log;
}

TEST_F(SipEngineLab, IncomingCallAnsweredThenEndedByTheFarEnd) {
  ASSERT_NO_FATAL_FAILURE(register_engine());
  MediaSink media;
  auto caller = lab.start_sipp(
      "caller_talks.xml",
      {{"callee", "alice@localhost"}, {"sink_port", std::to_string(media.port())}, {"talk_ms", "3000"}},
      false);
  ASSERT_TRUE(caller);
  ASSERT_TRUE(wait_for_phase(*engine, "incoming"));
  EXPECT_EQ(engine->state().number, "+15557654321");
  // Nothing to hold yet: refused, and the call still rings.
  EXPECT_FALSE(engine->send(op("hold")));
  EXPECT_EQ(engine->state().phase, "incoming");
  ASSERT_TRUE(engine->send(op("answer")));
  ASSERT_TRUE(wait_for_phase(*engine, "connected"));

  // One call at a time: a second caller meanwhile is turned away as busy.
  auto second =
      lab.start_sipp("caller_refused.xml",
                     {{"callee", "alice@localhost"}, {"sink_port", std::to_string(free_port(true))}}, false);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->wait_exit(kLabWait), 0);
  EXPECT_NE(lab.sipp_log("caller_refused.xml").find("refused 486"), std::string::npos);
  EXPECT_EQ(engine->state().phase, "connected");

  EXPECT_TRUE(wait_for_phase(*engine, "ended", kLabWait));
  EXPECT_TRUE(wait_for_phase(*engine, "ready", kLabWait));
  EXPECT_EQ(caller->wait_exit(kLabWait), 0);
}

TEST_F(SipEngineLab, AnswersGoBackOverTheConnectionTheServiceUsed) {
  // The service names a port in its Via header where nothing listens: what the phone sees of a
  // service behind a TCP load balancer or a port forward.
  lab.advertised_tls_port = free_port(false);
  ASSERT_NO_FATAL_FAILURE(register_engine());
  MediaSink media;
  auto caller = lab.start_sipp(
      "caller_talks.xml",
      {{"callee", "alice@localhost"}, {"sink_port", std::to_string(media.port())}, {"talk_ms", "2000"}}, false);
  ASSERT_TRUE(caller);
  ASSERT_TRUE(wait_for_phase(*engine, "incoming"));
  ASSERT_TRUE(engine->send(op("answer")));
  ASSERT_TRUE(wait_for_phase(*engine, "connected")) << engine->state().phase << " " << engine->state().notice;
  EXPECT_TRUE(wait_for_phase(*engine, "ended", kLabWait));
  EXPECT_EQ(caller->wait_exit(kLabWait), 0) << lab.sipp_log("caller_talks.xml");
}

TEST_F(SipEngineLab, AnAnsweredCallTheCallerNeverConfirmsIsNeverShownConnected) {
  ASSERT_NO_FATAL_FAILURE(register_engine());
  auto caller = lab.start_sipp(
      "caller_never_confirms.xml",
      {{"callee", "alice@localhost"}, {"sink_port", std::to_string(free_port(true))}}, false,
      {"-default_behaviors", "none"});
  ASSERT_TRUE(caller);
  ASSERT_TRUE(wait_for_phase(*engine, "incoming"));
  ASSERT_TRUE(engine->send(op("answer")));
  // The caller's confirmation is awaited for as long as the SIP transaction would (32 s).
  bool shown_connected = false;
  EXPECT_TRUE(wait_for_state(
      *engine,
      [&](const PhoneState& s) {
        shown_connected = shown_connected || s.phase == "connected";
        return s.phase == "failed";
      },
      std::chrono::seconds(32) + kLabWait));
  EXPECT_FALSE(shown_connected);
  EXPECT_EQ(engine->state().notice, "The call could not be completed.");
  EXPECT_NE(lab.sipp_log("caller_never_confirms.xml").find("answered"), std::string::npos);
  EXPECT_TRUE(wait_for_phase(*engine, "ready", kLabWait));
}

TEST_F(SipEngineLab, IncomingCallDeclined) {
  ASSERT_NO_FATAL_FAILURE(register_engine());
  auto caller =
      lab.start_sipp("caller_refused.xml",
                     {{"callee", "alice@localhost"}, {"sink_port", std::to_string(free_port(true))}}, false);
  ASSERT_TRUE(caller);
  ASSERT_TRUE(wait_for_phase(*engine, "incoming"));
  ASSERT_TRUE(engine->send(op("decline")));
  EXPECT_EQ(caller->wait_exit(kLabWait), 0);
  EXPECT_NE(lab.sipp_log("caller_refused.xml").find("refused 603"), std::string::npos);
  EXPECT_TRUE(wait_for_phase(*engine, "ready", kLabWait));
}

TEST_F(SipEngineLab, AnEngineKilledMidCallIsReportedAndTheNextOneConnects) {
  ASSERT_NO_FATAL_FAILURE(register_engine());
  MediaSink media;
  auto far_end = lab.start_sipp("far_end_answers.xml", {{"sink_port", std::to_string(media.port())}}, true);
  ASSERT_TRUE(far_end);
  ASSERT_TRUE(engine->send(op("call", "+15550001111")));
  ASSERT_TRUE(wait_for_phase(*engine, "connected"));

  const auto pids = children_named("vantrel-sip");
  ASSERT_EQ(pids.size(), 1u);
  ::kill(pids.front(), SIGKILL);
  ASSERT_TRUE(wait_for_phase(*engine, "unavailable", kLabWait));
  EXPECT_EQ(engine->state(), features::phone::disconnected_phone_state());
  auto after = engine->send(op("snapshot"));
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().message == "The native phone stopped. Reconnect the device." ||
              after.error().message ==
                  "The native phone stopped responding and was disconnected. Reconnect the device.")
      << after.error().message;
  // Its output closes a moment before the killed process can be reaped; on a busy machine, longer.
  const auto reaped_by = std::chrono::steady_clock::now() + kLabWait;
  while (!engine->exited() && std::chrono::steady_clock::now() < reaped_by) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(engine->exited());
  engine.reset();
  // Not even a killed engine leaves its private folder behind.
  const auto scratch = lab.folder / "engine-tmp";
  const auto deadline = std::chrono::steady_clock::now() + kLabWait;
  while (!std::filesystem::is_empty(scratch) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(std::filesystem::is_empty(scratch));

  engine = lab.start_engine(lab.ca);
  ASSERT_TRUE(engine);
  ASSERT_TRUE(engine->send(lab.provision()));
  EXPECT_TRUE(wait_for_state(*engine, registered));
}

TEST_F(SipEngineLab, GarbageFromTheFarEndLeavesTheEngineWorking) {
  ASSERT_NO_FATAL_FAILURE(register_engine());
  auto garbage = lab.start_sipp("garbage_caller.xml", {{"callee", "alice@localhost"}}, false,
                                {"-default_behaviors", "none"});
  ASSERT_TRUE(garbage);
  garbage->wait_exit(kLabWait);  // what it was answered does not matter; that the engine lives does

  EXPECT_EQ(children_named("vantrel-sip").size(), 1u);
  auto after = engine->send(op("snapshot"));
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_TRUE(after->registered);
  EXPECT_EQ(after->phase, "ready");
  // And it still takes a real call.
  auto caller =
      lab.start_sipp("caller_refused.xml",
                     {{"callee", "alice@localhost"}, {"sink_port", std::to_string(free_port(true))}}, false);
  ASSERT_TRUE(caller);
  ASSERT_TRUE(wait_for_phase(*engine, "incoming"));
  ASSERT_TRUE(engine->send(op("decline")));
  EXPECT_EQ(caller->wait_exit(kLabWait), 0);
}

TEST_F(SipEngineLab, ClosingItsInputUnregistersAndLeavesNoFiles) {
  ASSERT_TRUE(lab.start_service());
  const auto scratch = lab.folder / "closing";
  std::filesystem::create_directories(scratch);
  auto engine_process = EngineProcess::start(lab.ca, scratch);
  ASSERT_TRUE(engine_process);
  Json provision = lab.provision();
  provision["id"] = 1;
  ASSERT_TRUE(engine_process->write_line(json::write(provision)));
  ASSERT_TRUE(engine_process->read_until(R"("registered":true)", kLabWait));

  engine_process->close_input();
  EXPECT_EQ(engine_process->wait_exit(kLabWait), 0);
  // The last REGISTER removes the binding; the one before it made it.
  std::vector<std::string> registers;
  for (const auto& line : lab.service_requests()) {
    if (line.starts_with("REQ REGISTER")) registers.push_back(line);
  }
  ASSERT_FALSE(registers.empty());
  const auto& last = registers.back();
  EXPECT_TRUE(last.find("expires [0]") != std::string::npos || last.find("expires=0") != std::string::npos)
      << last;
  EXPECT_TRUE(std::filesystem::is_empty(scratch));
}

// A CA file the engine cannot read (a pipe no one writes, a device that never ends, a folder, one far
// larger than any bundle of certificates) is its error, as a missing one is: the profile is refused
// with the sentence that says so, and the engine goes on to end as usual when its input closes.
TEST_F(SipEngineLab, ACertificateFileThatCannotBeReadIsTheEnginesErrorAsAMissingOneIs) {
  const std::filesystem::path cases = lab.folder / "unreadable";
  std::filesystem::create_directories(cases / "folder");
  ASSERT_EQ(::mkfifo((cases / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", cases / "zero");
  // The lab's own CA, its certificate followed by 2 GiB of nothing.
  std::filesystem::resize_file(lab.ca, std::uintmax_t{2} << 30);
  const std::filesystem::path ca_files[] = {cases / "missing", cases / "fifo", cases / "zero",
                                            cases / "folder", lab.ca};
  lab.tls_port = 5061;  // no service: the profile never gets that far
  Json provision = lab.provision();
  provision["id"] = 1;
  for (const auto& ca_file : ca_files) {
    const auto scratch = cases / ("scratch-" + ca_file.filename().string());
    std::filesystem::create_directories(scratch);
    auto engine_process = EngineProcess::start(ca_file, scratch);
    ASSERT_TRUE(engine_process);
    ASSERT_TRUE(engine_process->write_line(json::write(provision)));
    EXPECT_TRUE(engine_process->read_until("The phone's certificate file could not be read.", kLabWait))
        << ca_file;
    engine_process->close_input();
    EXPECT_EQ(engine_process->wait_exit(kLabWait), 0) << ca_file;
  }
}

}  // namespace
}  // namespace vantrel::sip::testing

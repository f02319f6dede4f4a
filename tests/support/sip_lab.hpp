#pragma once

// A SIP service on loopback for the engine's tests, started and stopped by the test itself: kamailio
// as registrar and proxy (TLS with a CA and certificates made with openssl at test time, digest
// authentication), SIPp as the far end or as a caller, a UDP socket standing in for the far end's
// media, and the real `vantrel-sip`, behind the program's own engine link or on pipes of the lab's
// own. Every port is one the system handed out; every wait is bounded. The engine's tests and its
// benchmark share it.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "features/phone/engine.hpp"
#include "support/child_processes.hpp"

namespace vantrel::sip::testing {

inline constexpr const char* kUser = "alice";
inline constexpr const char* kPassword = "s3cret-Pa55";

// What a lab test cannot run without; empty when everything is there.
std::string missing_tools();

// A child process with its output in a log file; killed and reaped when dropped.
class Process {
 public:
  static std::unique_ptr<Process> spawn(const std::vector<std::string>& argv,
                                        const std::filesystem::path& log,
                                        const std::filesystem::path& folder);
  ~Process();
  // The exit status once it ended within `wait`; nothing while it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds wait);
  pid_t pid() const { return pid_; }

 private:
  explicit Process(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  std::optional<int> status_;
};

// `vantrel-sip` on pipes of its own, for what the program's link cannot do: close the engine's
// input, time its lines. It runs with no sound devices, and with TMPDIR set to `scratch`, where
// the engine's private folder goes. `program` is an engine built beside the tests: the real one, or
// the stand-in as a baseline. Killed when dropped.
class EngineProcess {
 public:
  static std::unique_ptr<EngineProcess> start(const std::filesystem::path& ca_file,
                                              const std::filesystem::path& scratch,
                                              const std::string& program = "vantrel-sip");
  ~EngineProcess();
  bool write_line(const std::string& line);
  // The next line the engine writes, without its line feed; nothing when none came within `wait`
  // or the engine's output ended.
  std::optional<std::string> read_line(std::chrono::milliseconds wait);
  // Reads lines until one contains `text`, at most `wait` in all.
  bool read_until(const std::string& text, std::chrono::milliseconds wait);
  void close_input();
  std::optional<int> wait_exit(std::chrono::milliseconds wait);
  pid_t pid() const { return pid_; }

 private:
  EngineProcess(pid_t pid, int in, int out) : pid_(pid), in_(in), out_(out) {}
  pid_t pid_;
  int in_;
  int out_;
  std::string buffer_;
  std::optional<int> status_;
};

using vantrel::testing::Memory;
using vantrel::testing::memory_of;

// A UDP socket on 127.0.0.1 where the far end's media goes: it records the RTP packets that arrive.
class MediaSink {
 public:
  MediaSink();
  ~MediaSink();
  int port() const { return port_; }
  // Waits until an RTP packet of payload type `type` arrives whose first payload byte is `first`;
  // with `first` negative, any packet of that type.
  bool saw(int type, int first, std::chrono::milliseconds wait);

 private:
  bool receive(const std::function<bool(const unsigned char*, size_t)>& match,
               std::chrono::milliseconds wait);
  int fd_ = -1;
  int port_ = 0;
};

int free_port(bool udp);

class SipLab {
 public:
  // Makes the certificates in a scratch folder of its own.
  SipLab();
  ~SipLab();

  std::filesystem::path folder;
  std::filesystem::path ca;        // the CA the service's certificates chain to
  std::filesystem::path other_ca;  // a CA nothing chains to
  // The service's certificate: `good` names localhost (alternative name and common name),
  // `wrong_name` another host; `ip_address` names 127.0.0.1 as an IP entry, with localhost as its
  // common name; `ip_as_common_name` names 127.0.0.1 only as its common name, `ip_as_dns_name` as a
  // DNS entry.
  enum class Certificate { good, wrong_name, ip_address, ip_as_common_name, ip_as_dns_name };

  // kamailio on free UDP and TLS ports, with the server certificate chosen; false when it did not
  // come up in time. A port taken by someone else between its choice and kamailio's start is
  // retried with new ones.
  bool start_service(Certificate certificate = Certificate::good);
  int tls_port = 0;
  int udp_port = 0;
  int far_end_port = 0;  // where the proxy sends the engine's calls: SIPp's port
  // Set before the service starts: the TLS port its Via and Record-Route headers name, where
  // nothing listens (a service behind a port forward or a TCP load balancer); 0 for its own.
  int advertised_tls_port = 0;
  // The requests kamailio logged, one line each ("REQ REGISTER ...").
  std::vector<std::string> service_requests() const;

  // SIPp with a scenario of lab/, the given keys and further options, on the far end's port or a
  // free one.
  std::unique_ptr<Process> start_sipp(const std::string& scenario,
                                      const std::map<std::string, std::string>& keys, bool on_far_end_port,
                                      const std::vector<std::string>& options = {});
  std::string sipp_log(const std::string& scenario) const;
  // SIPp as a SIP service without TLS on a free port (`clear_port`), over UDP or TCP: it answers
  // an OPTIONS request in the clear.
  std::unique_ptr<Process> start_clear_service(bool tcp);
  int clear_port = 0;

  // The engine behind the program's link, with no sound devices and the CA given; its private
  // folder goes under the lab's, so that not even a killed engine leaves one behind.
  std::unique_ptr<features::phone::PhoneEngine> start_engine(const std::filesystem::path& ca_file);
  // The profile of the lab's user, to be sent through the link.
  Json provision(const std::string& password = kPassword, const std::string& proxy_host = "localhost") const;

 private:
  enum class Transport { udp, tcp };
  // SIPp on `port` (moved to another free one if it was taken meanwhile, unless `fixed_port`),
  // waited for until it holds the port.
  std::unique_ptr<Process> spawn_sipp(const std::string& scenario, const std::map<std::string, std::string>& keys,
                                      int& port, bool fixed_port, const std::vector<std::string>& options,
                                      Transport transport);
  std::unique_ptr<Process> spawn_sipp_once(const std::string& scenario,
                                           const std::map<std::string, std::string>& keys, int port,
                                           const std::vector<std::string>& options, Transport transport);
  bool make_server_certificate(Certificate certificate) const;
  bool start_kamailio(const std::string& certificate_name);
  void release_far_end_port();
  std::unique_ptr<Process> kamailio_;
  int far_end_hold_ = -1;  // a socket on the far end's port until SIPp is started on it
  int sipp_runs_ = 0;
};

// Waits long enough for a busy machine running many tests at once, yet finite.
inline constexpr std::chrono::seconds kLabWait{30};

// Polls the engine's state until `done` holds, at most `wait`.
bool wait_for_state(const features::phone::PhoneEngine& engine,
                    const std::function<bool(const features::phone::PhoneState&)>& done,
                    std::chrono::milliseconds wait = kLabWait);
bool wait_for_phase(const features::phone::PhoneEngine& engine, const std::string& phase,
                    std::chrono::milliseconds wait = kLabWait);

}  // namespace vantrel::sip::testing

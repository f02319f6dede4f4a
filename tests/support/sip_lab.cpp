#include "support/sip_lab.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/child_processes.hpp"
#include "test_paths.hpp"

// POSIX leaves it to the program to declare this; both spawning methods read it.
extern char** environ;

namespace vantrel::sip::testing {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// An unset PATH counts as an empty one, and empty entries in it are skipped. /usr/sbin is tried
// last, even when PATH does not name it.
bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (!folder.empty() && ::access((fs::path(folder) / program).c_str(), X_OK) == 0) return true;
  }
  return ::access(("/usr/sbin/" + program).c_str(), X_OK) == 0;
}

// A file that cannot be opened reads as empty text, so a log not yet written looks like one with
// no lines.
std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string replace_all(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values) {
    // The search resumes behind the inserted value, so a value that contains its own key cannot
    // make the loop endless. Keys are taken in map order, so a key that sorts later is also
    // replaced inside values put in before it.
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  }
  return text;
}

// The command goes through a shell, so callers quote whatever needs it. Only exit status 0 counts
// as success, and the output is dropped.
bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The inodes of the sockets bound to 127.0.0.1:`port` (listening ones, for TCP), from the kernel's
// table of them.
std::vector<std::string> socket_inodes(int port, bool udp) {
  std::vector<std::string> inodes;
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(port));
  std::stringstream table(read_text(udp ? "/proc/net/udp" : "/proc/net/tcp"));
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::stringstream fields(line);
    std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout, inode;
    // The inode is the tenth column when split at blanks: the two queue sizes are joined by a
    // colon and count as one, as do the timer and its expiry.
    fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    // 0A is the listening state of TCP; connections on the same local port have other states and
    // are passed over. UDP has no such state, so there the address alone decides. The text built
    // is what a /proc/<pid>/fd link to that socket reads, ready to be compared.
    if (address == local && (udp || state == "0A")) inodes.push_back("socket:[" + inode + "]");
  }
  return inodes;
}

// Whether `pid`, or a process it started, holds 127.0.0.1:`port`: a server the lab started is up
// only once the port is its own. Another test may have taken a port between its choice and the
// server's start, and then the server ends while the port still answers.
bool holds_port(pid_t pid, int port, bool udp) {
  const auto inodes = socket_inodes(port, udp);
  if (inodes.empty()) return false;
  auto holds = [&](const std::string& process) {
    std::error_code error;
    // A process that is gone, or whose folder may not be read, sets the error at once and counts
    // as holding nothing. A descriptor closed between the listing and the reading of its link
    // costs only itself: increment clears the error when it succeeds.
    for (fs::directory_iterator fd(fs::path("/proc") / process / "fd", error), end; !error && fd != end;
         fd.increment(error)) {
      const auto target = fs::read_symlink(fd->path(), error);
      if (!error && std::find(inodes.begin(), inodes.end(), target.string()) != inodes.end()) return true;
    }
    return false;
  };
  if (holds(std::to_string(pid))) return true;
  // A server that forks may have the socket open in a worker, so the children are looked at as
  // well.
  for (const auto& [child, name, state] : vantrel::testing::children_of(pid)) {
    if (holds(std::to_string(child))) return true;
  }
  return false;
}

fs::path lab_file(const std::string& name) {
  return fs::path(VANTREL_SOURCE_DIR) / "tests/sip_engine/lab" / name;
}

// Waits up to `wait` for the child to end and keeps its exit status (128 + signal when killed); the
// status once known, none while it still runs. A child that leads a group of its own has the workers
// it left behind killed before it is reaped: until then its id cannot be handed to a new process, so
// the signal to its group reaches no one else's.
std::optional<int> wait_for_exit(pid_t pid, std::optional<int>& status_out, std::chrono::milliseconds wait,
                                 bool leads_group = false) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // A status kept from an earlier call is returned at once; the child was reaped then and cannot
  // be waited for again.
  while (!status_out) {
    // Zeroed because waitid with WNOHANG also returns 0 when the child still runs; si_pid then
    // stays 0 and does not match. WNOWAIT only looks, leaving the ended child to be reaped by
    // waitpid below.
    siginfo_t ended{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == pid) {
      if (leads_group) ::kill(-pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
      // An exit with 254 gives 254; an end by SIGKILL, signal 9, gives 128 + 9 = 137.
      status_out = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    // Tested after the look at the child, so a wait of 0 ms still checks once. The start loops
    // rely on that to poll without blocking.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(20ms);
  }
  return status_out;
}

// One way of naming the server. `names` is the subjectAltName value in openssl's notation; an
// empty one leaves that extension out of the certificate.
struct ServerCertificate {
  SipLab::Certificate certificate;
  const char* common_name;
  const char* names;
};
// Each kind of certificate needs a row here: make_server_certificate returns false for one it does
// not find.
const ServerCertificate kServerCertificates[] = {
    {SipLab::Certificate::good, "localhost", "DNS:localhost"},
    {SipLab::Certificate::wrong_name, "sip.wrong-name.test", "DNS:sip.wrong-name.test"},
    {SipLab::Certificate::ip_address, "localhost", "IP:127.0.0.1"},
    {SipLab::Certificate::ip_as_common_name, "127.0.0.1", ""},
    {SipLab::Certificate::ip_as_dns_name, "127.0.0.1", "DNS:127.0.0.1"},
};

// The stem of the certificate's file names, from the enumerator's number: `good` gives "server-0",
// `ip_as_dns_name` "server-4". Reordering the enumerators only renames files within a lab's own
// folder.
std::string certificate_name(SipLab::Certificate certificate) {
  return "server-" + std::to_string(static_cast<int>(certificate));
}

}  // namespace

// The names are joined for a message, as in "sipp, openssl". The engine is looked for in the build
// folder, not on PATH, because the lab starts it from there.
std::string missing_tools() {
  std::string missing;
  for (const char* tool : {"kamailio", "sipp", "openssl"}) {
    if (!on_path(tool)) missing += std::string(missing.empty() ? "" : ", ") + tool;
  }
  if (!fs::exists(fs::path(VANTREL_BINARY_DIR) / "vantrel-sip"))
    missing += std::string(missing.empty() ? "" : ", ") + "vantrel-sip";
  return missing;
}

std::unique_ptr<Process> Process::spawn(const std::vector<std::string>& argv, const fs::path& log,
                                        const fs::path& folder) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The file actions run in the order they are added. The log is opened before the change of
  // folder, so a relative log path is resolved from the caller's folder, and standard error is
  // then duplicated from the opened log. Appending keeps the output of an earlier attempt when a
  // server is started again with the same log.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own, so that stopping it also stops the workers it forked.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a group numbered by the child's own pid, which is why the signals elsewhere go
  // to -pid.
  posix_spawnattr_setpgroup(&attributes, 0);
  // The pointers refer to the strings in `argv`, which outlive the call; the list has to end with
  // a null pointer.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // The result is the error number itself, 0 for success. The program is looked up on PATH.
  const int failed = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return nullptr;
  return std::unique_ptr<Process>(new Process(pid));
}

// With a status known the child is already reaped and its id may belong to another process, so
// nothing is signalled. Otherwise the whole group gets SIGTERM and two seconds to end in order,
// then SIGKILL.
Process::~Process() {
  if (status_) return;
  ::kill(-pid_, SIGTERM);
  if (!wait_exit(2s)) {
    ::kill(-pid_, SIGKILL);
    // Returns as soon as the killed child can be reaped; the hour is only an upper bound.
    wait_exit(std::chrono::hours(1));
  }
}

// The group flag is set because spawn makes every such child the leader of its own group.
std::optional<int> Process::wait_exit(std::chrono::milliseconds wait) {
  return wait_for_exit(pid_, status_, wait, true);
}

namespace {

// A socket bound to a port of 127.0.0.1 that the system hands out; -1 when there is none.
int bound_socket(bool udp, int& port) {
  const int fd = ::socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port in the zeroed address is 0, which asks the system to choose one; getsockname then
  // tells which. `port` is left as it was when any of the three calls fails.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

// The socket is closed before the number is returned, so the port is free at that moment but not
// reserved: callers must expect to lose it. 0 means that no port could be had.
int free_port(bool udp) {
  int port = 0;
  if (const int fd = bound_socket(udp, port); fd >= 0) ::close(fd);
  return port;
}

// Bound from construction on, so packets that arrive before the first call of saw wait in the
// socket's queue.
MediaSink::MediaSink() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
}

MediaSink::~MediaSink() {
  ::close(fd_);
}

// Takes packets off the socket until one matches or the time is up. Those that do not match are
// dropped, so a later call cannot find them: waits for several packets have to follow their order
// of arrival.
bool MediaSink::receive(const std::function<bool(const unsigned char*, size_t)>& match,
                        std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  unsigned char packet[2048];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the time left decides.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::recv(fd_, packet, sizeof packet, 0);
    if (n < 12) continue;
    // The RTP header: 12 bytes and the contributing sources; the payload type in byte 1.
    const size_t header = 12 + 4 * static_cast<size_t>(packet[0] & 0x0f);
    // Packets without a payload are skipped, so `match` may read the byte at `header`. With a
    // first byte of 0x82 there are two contributing sources, the header is 12 + 4 * 2 = 20 bytes,
    // and the packet needs at least 21.
    if (static_cast<size_t>(n) <= header) continue;
    if (match(packet, static_cast<size_t>(n))) return true;
  }
}

bool MediaSink::saw(int type, int first, std::chrono::milliseconds wait) {
  return receive(
      [&](const unsigned char* p, size_t) {
        const size_t header = 12 + 4 * static_cast<size_t>(p[0] & 0x0f);
        // The top bit of byte 1 is the marker and not part of the type: 0xE5 is type 101 with the
        // marker set.
        return (p[1] & 0x7f) == type && (first < 0 || p[header] == first);
      },
      wait);
}

// The engine reads its input from one pipe and writes its output to the other; the object keeps
// the opposite ends. Null when a pipe or the process could not be made, with the descriptors
// opened so far closed again.
std::unique_ptr<EngineProcess> EngineProcess::start(const fs::path& ca_file, const fs::path& scratch,
                                                    const std::string& program) {
  int in[2], out[2];
  // Close-on-exec keeps these ends out of other children. A copy of the writing end in one of them
  // would stop the engine from seeing the end of its input after close_input. The duplicates made
  // for the engine's standard streams do not carry the flag.
  if (::pipe2(in, O_CLOEXEC) != 0) return nullptr;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The lab's two settings replace inherited ones: the loop below leaves those names out, so each
  // appears once in the new environment.
  std::vector<std::string> variables = {"TMPDIR=" + scratch.string(), "VANTREL_SIP_SOUND=none"};
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view v(*e);
    if (!v.starts_with("TMPDIR=") && !v.starts_with("VANTREL_SIP_SOUND=")) variables.emplace_back(v);
  }
  // Collected only after the last string was added, since growth of `variables` could move the
  // strings and leave the pointers dangling.
  std::vector<char*> env;
  for (auto& v : variables) env.push_back(v.data());
  env.push_back(nullptr);
  const std::string engine = (fs::path(VANTREL_BINARY_DIR) / program).string();
  std::vector<char*> args = {const_cast<char*>(engine.c_str()), const_cast<char*>(ca_file.c_str()), nullptr};
  pid_t pid = 0;
  const int failed = ::posix_spawn(&pid, engine.c_str(), &actions, nullptr, args.data(), env.data());
  // The engine's ends are closed here whether or not it started. With out[1] still open in this
  // process, reading would not report the end of the output once the engine had gone.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (failed != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return nullptr;
  }
  return std::unique_ptr<EngineProcess>(new EngineProcess(pid, in[1], out[0]));
}

// There is no grace period: the input is closed and a child not yet reaped is killed at once. Only
// the engine itself is signalled, since start gives it no group of its own.
EngineProcess::~EngineProcess() {
  close_input();
  if (!status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::close(out_);
}

// False after close_input, and when the pipe took less than the whole line with its line feed.
bool EngineProcess::write_line(const std::string& line) {
  const std::string framed = line + "\n";
  return in_ >= 0 && ::write(in_, framed.data(), framed.size()) == static_cast<ssize_t>(framed.size());
}

std::optional<std::string> EngineProcess::read_line(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // The buffer is looked at before the clock, so a line already received is returned even with
    // no time left. One read may bring several lines or part of one; the rest stays in the buffer
    // for later calls.
    if (const auto end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    // The end of the output or a read error; an unfinished last line is not returned.
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

// Every line read on the way is used up, the matching one included. It also returns false before
// the time is up when the engine's output ends.
bool EngineProcess::read_until(const std::string& text, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto line = read_line(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    if (!line) return false;
    if (line->find(text) != std::string::npos) return true;
  }
  return false;
}

// Gives the engine the end of its input. The -1 makes a second call do nothing and write_line
// fail.
void EngineProcess::close_input() {
  if (in_ < 0) return;
  ::close(in_);
  in_ = -1;
}

// No group flag here: the engine stays in the group of the test process.
std::optional<int> EngineProcess::wait_exit(std::chrono::milliseconds wait) {
  return wait_for_exit(pid_, status_, wait);
}

// Keys on the P-256 curve: quick to make, many times over, on a busy machine.
constexpr const char* kNewKey = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

SipLab::SipLab() {
  std::string pattern = (fs::temp_directory_path() / "vantrel-sip-lab-XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) folder = pattern;
  ca = folder / "ca.pem";
  other_ca = folder / "other-ca.pem";
  const std::string f = folder.string();
  // Makes a self-signed certificate that may sign others, valid for two days, with its key beside
  // it. The name serves both as file name and as common name.
  auto make_ca = [&](const std::string& name) {
    return run(std::string("openssl req -x509") + kNewKey + " -keyout " + f + "/" + name + ".key -out " + f +
               "/" + name + ".pem -days 2 -subj '/CN=" + name +
               "' -addext basicConstraints=critical,CA:TRUE"
               " -addext keyUsage=critical,keyCertSign,cRLSign");
  };
  make_ca("ca");
  make_ca("other-ca");
}

// Made when a service first needs it, signed by the lab's CA.
bool SipLab::make_server_certificate(Certificate certificate) const {
  const std::string name = certificate_name(certificate);
  // The .pem is written by the last step, after the key, so a certificate made for an earlier
  // start is used again.
  if (fs::exists(folder / (name + ".pem"))) return true;
  const std::string f = folder.string();
  for (const auto& [which, common_name, names] : kServerCertificates) {
    if (which != certificate) continue;
    std::ofstream(folder / (name + ".ext"))
        << (*names == '\0' ? "" : std::string("subjectAltName=") + names + "\n")
        << "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    // The first command makes the key and the signing request, the second has the lab's CA sign
    // it; a failed first one skips the second.
    return run(std::string("openssl req") + kNewKey + " -keyout " + f + "/" + name + ".key -out " + f + "/" +
               name + ".csr -subj '/CN=" + common_name + "'") &&
           run("openssl x509 -req -in " + f + "/" + name + ".csr -CA " + f + "/ca.pem -CAkey " + f +
               "/ca.key -CAcreateserial -days 2 -out " + f + "/" + name + ".pem -extfile " + f + "/" + name +
               ".ext");
  }
  return false;
}

// Calling it again does nothing, which lets the destructor and each start call it without asking.
void SipLab::release_far_end_port() {
  if (far_end_hold_ >= 0) ::close(far_end_hold_);
  far_end_hold_ = -1;
}

// kamailio is stopped before the folder is removed, because its log and run folder lie there.
SipLab::~SipLab() {
  release_far_end_port();
  kamailio_.reset();
  ::unsetenv("VANTREL_SIP_SOUND");
  std::error_code ignored;
  if (!folder.empty()) fs::remove_all(folder, ignored);
}

bool SipLab::start_service(Certificate certificate) {
  if (!make_server_certificate(certificate)) return false;
  const std::string name = certificate_name(certificate);
  // Each attempt picks new ports and rewrites the configuration. The reset stops what is left of
  // the failed attempt before the next one uses the same files.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (start_kamailio(name)) return true;
    kamailio_.reset();
  }
  return false;
}

bool SipLab::start_kamailio(const std::string& name) {
  udp_port = free_port(true);
  tls_port = free_port(false);
  // The far end's port is written into the service's settings long before SIPp takes it: the lab
  // holds it meanwhile, so that no other test's server or socket is handed it.
  release_far_end_port();
  // From here the port stays bound by the lab until start_sipp is called for the far end.
  far_end_hold_ = bound_socket(true, far_end_port);
  std::ofstream(folder / "tls.cfg") << replace_all(
      read_text(lab_file("tls.cfg")),
      {{"@KEY@", (folder / (name + ".key")).string()}, {"@CERT@", (folder / (name + ".pem")).string()}});
  std::ofstream(folder / "kamailio.cfg")
      << replace_all(read_text(lab_file("kamailio.cfg")), {{"@UDP_PORT@", std::to_string(udp_port)},
                                                           {"@TLS_PORT@", std::to_string(tls_port)},
                                                           {"@TLS_ADVERTISE@",
                                                            advertised_tls_port == 0
                                                                ? std::string()
                                                                : " advertise 127.0.0.1:" +
                                                                      std::to_string(advertised_tls_port)},
                                                           {"@FAR_END_PORT@", std::to_string(far_end_port)},
                                                           {"@PASSWORD@", kPassword},
                                                           {"@TLS_CONFIG@", (folder / "tls.cfg").string()}});
  fs::create_directories(folder / "run");
  // -DD keeps kamailio from detaching, so the pid and group held by Process remain its own. -E
  // sends its log to standard error and so into kamailio.log, which service_requests reads.
  kamailio_ = Process::spawn(
      {"kamailio", "-f", (folder / "kamailio.cfg").string(), "-DD", "-E", "-m", "32", "-M", "8", "-w",
       folder.string(), "-Y", (folder / "run").string(), "-P", (folder / "kamailio.pid").string()},
      folder / "kamailio.log", folder);
  if (!kamailio_) return false;
  const auto deadline = std::chrono::steady_clock::now() + kLabWait;
  while (std::chrono::steady_clock::now() < deadline) {
    // Only the TLS port is watched. A kamailio that ended, for instance because a port was taken,
    // is noticed at once and does not use up the whole wait.
    if (holds_port(kamailio_->pid(), tls_port, false)) return true;
    if (kamailio_->wait_exit(0ms)) return false;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::vector<std::string> SipLab::service_requests() const {
  std::vector<std::string> lines;
  std::stringstream log(read_text(folder / "kamailio.log"));
  std::string line;
  while (std::getline(log, line)) {
    // Cuts off whatever the logger wrote before "REQ ". The log is appended to, so requests from
    // an earlier start in the same lab are listed too.
    if (const auto at = line.find("REQ "); at != std::string::npos) lines.push_back(line.substr(at));
  }
  return lines;
}

std::unique_ptr<Process> SipLab::start_sipp(const std::string& scenario,
                                            const std::map<std::string, std::string>& keys,
                                            bool on_far_end_port, const std::vector<std::string>& options) {
  std::vector<std::string> all = options;
  // Only a caller is given the proxy's address to send to; SIPp on the far end's port waits for
  // calls.
  if (!on_far_end_port) all.push_back("127.0.0.1:" + std::to_string(udp_port));
  int port = on_far_end_port ? far_end_port : free_port(true);
  // Let go just before the start, since SIPp could not bind the port while the lab holds it.
  if (on_far_end_port) release_far_end_port();
  return spawn_sipp(scenario, keys, port, on_far_end_port, all, Transport::udp);
}

std::unique_ptr<Process> SipLab::start_clear_service(bool tcp) {
  // Passed on by reference, so after a retry `clear_port` names the port SIPp really uses. "-t t1"
  // makes SIPp use TCP.
  clear_port = free_port(!tcp);
  return spawn_sipp("clear_service.xml", {}, clear_port, false,
                    tcp ? std::vector<std::string>{"-t", "t1"} : std::vector<std::string>{},
                    tcp ? Transport::tcp : Transport::udp);
}

std::unique_ptr<Process> SipLab::spawn_sipp(const std::string& scenario,
                                            const std::map<std::string, std::string>& keys, int& port,
                                            bool fixed_port, const std::vector<std::string>& options,
                                            Transport transport) {
  // SIPp ends at once, with 254, when a port it was given is no longer free: another test took it
  // between its choice and SIPp's start. It starts again on new ones (its own unless that is fixed).
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0 && !fixed_port) port = free_port(transport != Transport::tcp);
    auto sipp = spawn_sipp_once(scenario, keys, port, options, transport);
    // Only 254 leads to another attempt. A SIPp that ended with another status is returned for the
    // caller to judge, and so is a null from a failed spawn. After three ends with 254 the result
    // is null.
    if (sipp && sipp->wait_exit(0ms) == 254) continue;
    return sipp;
  }
  return nullptr;
}

std::unique_ptr<Process> SipLab::spawn_sipp_once(const std::string& scenario,
                                                 const std::map<std::string, std::string>& keys, int port,
                                                 const std::vector<std::string>& options, Transport transport) {
  // With "-m 1" SIPp ends after one call. The media port is a second free one, apart from the SIP
  // port. The wait for each message is 2 * 30 s, passed as 60000 ms.
  std::vector<std::string> argv = {"sipp",
                                   "-sf",
                                   lab_file(scenario).string(),
                                   "-i",
                                   "127.0.0.1",
                                   "-p",
                                   std::to_string(port),
                                   "-mp",
                                   std::to_string(free_port(true)),
                                   "-m",
                                   "1",
                                   "-nostdin",
                                   // Bounded by the wait for each message, not by the whole run's
                                   // length: on a loaded machine one call of the lab, with a
                                   // wait of up to kLabWait between steps, outlasts any fixed
                                   // total. The total only stops a SIPp its test left behind.
                                   "-recv_timeout",
                                   std::to_string(2 * std::chrono::milliseconds(kLabWait).count()),
                                   "-timeout",
                                   "240",
                                   "-timeout_error",
                                   "-trace_logs",
                                   "-log_file",
                                   (folder / (scenario + ".log")).string(),
                                   "-trace_err",
                                   "-error_file",
                                   (folder / (scenario + ".errors")).string()};
  // Each pair becomes a keyword that the scenario can use in brackets, as in [name].
  for (const auto& [key, value] : keys) {
    argv.insert(argv.end(), {"-key", key, value});
  }
  argv.insert(argv.end(), options.begin(), options.end());
  ++sipp_runs_;
  auto sipp = Process::spawn(argv, folder / (scenario + ".out"), folder);
  // A service must be there before anything is sent its way; a caller, before its call is awaited.
  const auto deadline = std::chrono::steady_clock::now() + kLabWait;
  auto up = [&] { return sipp && holds_port(sipp->pid(), port, transport == Transport::udp); };
  // Ends when SIPp holds its port, when it has ended or after kLabWait. The process is returned in
  // each case, so a caller that must know it is up has to check.
  while (sipp && !up() && std::chrono::steady_clock::now() < deadline) {
    if (sipp->wait_exit(0ms)) break;
    std::this_thread::sleep_for(20ms);
  }
  return sipp;
}

std::string SipLab::sipp_log(const std::string& scenario) const {
  return read_text(folder / (scenario + ".log"));
}

std::unique_ptr<features::phone::PhoneEngine> SipLab::start_engine(const fs::path& ca_file) {
  // The program's link starts the engine with the program's own environment.
  const char* before = std::getenv("TMPDIR");
  // Copied because the setenv below may invalidate the text that getenv pointed to.
  const std::string kept = before != nullptr ? before : "";
  const auto scratch = folder / "engine-tmp";
  fs::create_directories(scratch);
  ::setenv("TMPDIR", scratch.c_str(), 1);
  ::setenv("VANTREL_SIP_SOUND", "none", 1);
  // The child inherits the environment as it is during this call, so TMPDIR can be put back right
  // after it. VANTREL_SIP_SOUND stays set until the lab is destroyed.
  auto engine = features::phone::PhoneEngine::start(fs::path(VANTREL_BINARY_DIR) / "vantrel-sip", ca_file);
  if (before != nullptr) {
    ::setenv("TMPDIR", kept.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  return engine ? std::move(*engine) : nullptr;
}

// Takes `tls_port` as it is now, so the service has to be started first; with port 40123 the proxy
// is "localhost:40123".
Json SipLab::provision(const std::string& password, const std::string& proxy_host) const {
  features::phone::Provision profile{kUser, "localhost", kUser, password,
                                     proxy_host + ":" + std::to_string(tls_port)};
  return features::phone::provision_message(profile);
}

bool wait_for_state(const features::phone::PhoneEngine& engine,
                    const std::function<bool(const features::phone::PhoneState&)>& done,
                    std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Asked before the clock is read, so the state is checked at least once, even with a wait of
    // zero, and once more after the last sleep.
    if (done(engine.state())) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// The phase must match exactly at the moment of a poll; one that comes and goes between two polls,
// 20 ms apart, can be missed.
bool wait_for_phase(const features::phone::PhoneEngine& engine, const std::string& phase,
                    std::chrono::milliseconds wait) {
  return wait_for_state(
      engine, [&](const auto& s) { return s.phase == phase; }, wait);
}

}  // namespace vantrel::sip::testing

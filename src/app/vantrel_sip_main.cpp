// vantrel-sip: the phone's SIP engine, a program of its own beside Vantrel. One argument, the CA file
// the SIP service's certificate must chain to. It speaks the engine protocol: commands on standard
// input, replies and state events on standard output, one JSON object per line; it ends, after
// unregistering, when standard input closes.
//
// Started for its start check (platform/start_check.hpp), it only reads its CA file and loads its SIP
// core, answers and ends.
//
// VANTREL_SIP_SOUND=none (or the path of a WAV file to send) makes it use no sound device: for
// machines without sound, such as the ones tests and benchmarks run on.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/sip/core_loader.hpp"
#include "app/sip/notices.hpp"
#include "app/sip/protocol_stream.hpp"
#include "app/sip/sip_phone.hpp"
#include "platform/start_check.hpp"

namespace {

// The engine writes no file that outlives it: the library's databases, and whatever its sound
// plug-ins put into the temporary folder, go into a private folder removed at exit. The program
// ends an engine it drops by killing it, which leaves no chance to clean up; so a small process
// forked here, before any thread exists, waits for the engine's end (its pipe closing) and removes
// the folder then.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::error_code error;
    auto base = std::filesystem::temp_directory_path(error);
    if (error) base = "/tmp";
    std::string pattern = (base / "vantrel-sip-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    ::setenv("TMPDIR", path_.c_str(), 1);
    remove_when_engine_ends();
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  void remove_when_engine_ends() const {
    int ends[2];
    if (::pipe(ends) != 0) return;
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Holds nothing of the engine's: not the protocol's pipes, which must close when it ends.
      ::dup2(ends[0], STDIN_FILENO);
      ::close_range(STDOUT_FILENO, ~0U, 0);
      // A signal to the whole group ends the engine too; the folder goes once it has.
      for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_IGN);
      char byte = 0;
      for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
      }
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
      ::_exit(0);
    }
    // The write end stays open, unused, for the engine's life; nothing else may inherit it.
    ::close(ends[0]);
    if (pid < 0) {
      ::close(ends[1]);
    } else {
      ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    }
  }

  std::filesystem::path path_;
};

// The engine's start check: its CA file read as the phone reads it and its SIP core loaded, then the
// answer. No scratch folder, no core made, no sound device, nothing registered.
int answer_engine_start_check(const char* ca_file, const vantrel::sip::ProtocolOut& out,
                              std::string_view value) {
  using namespace vantrel::sip;
  SipPhone phone(ca_file, out);
  if (!phone.ca_read()) {
    std::fprintf(stderr, "vantrel-sip: %.*s\n", int(notice::kNoCertificateFile.size()),
                 notice::kNoCertificateFile.data());
    return 1;
  }
  // A core that does not load has been named on standard error by the loader.
  if (CoreLoader(CoreLoader::module_beside_executable()).wait() != CoreLoader::Status::loaded) return 1;
  out.write_line(vantrel::platform::start_check_answer(value));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vantrel::sip;
  if (argc != 2) {
    std::fputs("usage: vantrel-sip CA-FILE\n", stderr);
    return 2;
  }
  // A program that stopped reading must not kill the engine before it has unregistered.
  ::signal(SIGPIPE, SIG_IGN);
  auto out = ProtocolOut::take_stdout();
  if (!out) return 1;
  if (const auto check = vantrel::platform::take_start_check())
    return answer_engine_start_check(argv[1], *out, *check);

  // The scratch folder's TMPDIR is set before any other thread runs.
  ScratchFolder scratch;
  SipPhone phone(argv[1], *out);
  CoreSetup setup;
  setup.ca_file = phone.own_ca() ? argv[1] : "";
  setup.scratch = scratch.path().string();
  setup.version = VANTREL_VERSION;
  if (const char* sound = std::getenv("VANTREL_SIP_SOUND"); sound != nullptr && *sound != '\0') {
    if (std::string_view(sound) == "none") {
      setup.no_sound = true;
    } else {
      setup.sound_file = sound;
    }
  }
  // The SIP core (the library and the hundred and more shared objects it needs) loads meanwhile:
  // the program waits 3 seconds for the reply to its first command, and on a busy machine the
  // load alone can take longer. The phone answers from the start and registers once the core is
  // there, reporting through state events.
  // The reader starts first: while the loader holds the dynamic linker's lock (for the whole load),
  // starting a thread can wait for it.
  CommandQueue commands;
  std::thread reader([&commands] { commands.read_stdin(); });
  CoreLoader loader(CoreLoader::module_beside_executable());
  bool waiting_for_core = true;
  for (;;) {
    // A command that is waiting goes first: making the core holds this thread for a moment.
    if (auto line = commands.next(std::chrono::milliseconds(20))) {
      phone.handle(*line);
    } else if (commands.closed()) {
      break;
    }
    if (waiting_for_core) {
      if (const auto status = loader.poll(); status != CoreLoader::Status::loading) {
        waiting_for_core = false;
        auto core = status == CoreLoader::Status::loaded ? loader.make(setup) : nullptr;
        if (core) {
          phone.core_ready(std::move(core));
        } else {
          phone.core_failed();
        }
      }
    }
    phone.iterate();
  }
  phone.shut_down();
  reader.join();
  return 0;
}

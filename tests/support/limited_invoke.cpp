/*
 * Starts a program in a forked child with resource limits set, waits for it, hands back its output
 * and exit code, and judges whether such an ending is acceptable. What needs memory (the argument
 * and environment arrays, the names of the output files) is made before the fork; the child then
 * makes plain system calls until it becomes the runner. Output goes to temporary files, read by
 * the parent once the child has ended. A failed step of the preparation gives nothing, which keeps
 * it apart from a runner that ran and failed.
 */
#include "support/limited_invoke.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/unique_fd.hpp"
#include "support/owner.hpp"
#include "test_paths.hpp"

namespace vantrel::testing {

std::optional<ProcessRun> run_invoke_limited(const ProcessLimits& limits, const std::filesystem::path& home,
                                             const std::vector<std::string>& arguments,
                                             const std::vector<std::string>& environment,
                                             const StandardError& error,
                                             const std::vector<std::filesystem::path>& not_given) {
  const bool root = ::geteuid() == 0;
  if (!root && limits.threads && *limits.threads != 1) return std::nullopt;
  // A copy in `home`, so that the account need not reach the build folder.
  const std::string program = (home / "vantrel-invoke").string();
  // Runs may be made from several threads at once. A copy being written must not be open in a child
  // forked meanwhile: its exec would find the file busy (ETXTBSY). So no fork while a copy is made.
  static std::mutex copying_or_forking;
  // Held from the copy until fork has returned in the parent; an early return gives it up through
  // the destructor.
  std::unique_lock one_at_a_time(copying_or_forking);
  std::error_code copied;
  // A second run in the same `home` uses the copy already there: skipping is no error, while
  // writing over a program that is running would be refused.
  std::filesystem::copy_file(VANTREL_BINARY_DIR "/vantrel-invoke", program,
                             std::filesystem::copy_options::skip_existing, copied);
  if (copied) return std::nullopt;
  // An account no other process runs as: only the runner's threads count against its limit.
  const uid_t account = static_cast<uid_t>(3'000'000'000u + static_cast<unsigned>(::getpid()));
  // Owners are noted before give_to, which changes every entry under `home`, and put back after
  // it.
  std::vector<struct stat> owners(not_given.size());
  for (std::size_t i = 0; i < not_given.size(); ++i)
    if (::lstat(not_given[i].c_str(), &owners[i]) != 0) return std::nullopt;
  if (root && !give_to(home, account)) return std::nullopt;
  for (std::size_t i = 0; i < not_given.size(); ++i)
    if (::lchown(not_given[i].c_str(), owners[i].st_uid, owners[i].st_gid) != 0) return std::nullopt;
  std::vector<std::string> words = {program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<std::string> variables = {
      "HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
      "XDG_STATE_HOME=" + (home / "state").string(), "XDG_CONFIG_HOME=" + (home / "config").string()};
  // These are added, not merged: a name already set above is then in the list twice. Nothing of
  // the test's own environment goes along, since execve gets this list alone.
  variables.insert(variables.end(), environment.begin(), environment.end());
  // The pointers lead into `words` and `variables`, so neither may change from here on. Both
  // arrays are built before the fork because a child of a process with several threads must not
  // allocate: another thread may have held the allocator's lock.
  std::vector<char*> argv, envp;
  for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  for (const auto& variable : variables) envp.push_back(const_cast<char*>(variable.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  // Files rather than pipes: the parent can wait first and read afterwards, and a runner that
  // prints much never blocks on a full pipe.
  char out_path[] = "/tmp/vantrel-limited-out-XXXXXX";
  char err_path[] = "/tmp/vantrel-limited-err-XXXXXX";
  const platform::UniqueFd out(::mkostemp(out_path, O_CLOEXEC));
  const platform::UniqueFd err(::mkostemp(err_path, O_CLOEXEC));
  if (!out || !err) return std::nullopt;
  // Exit codes by which the child reports its own failure; a runner that ended with 120 or 121
  // itself would be taken for one that never ran.
  constexpr int kCouldNotSwitch = 120, kCouldNotStart = 121;
  // No value keeps the inherited limit and counts as success. Soft and hard limit are set alike,
  // so an unprivileged runner cannot raise its own again.
  const auto limit = [](int resource, const std::optional<rlim_t>& value) {
    if (!value) return true;
    const rlimit both{*value, *value};
    return ::setrlimit(resource, &both) == 0;
  };
  const pid_t child = ::fork();
  if (child == 0) {
    // Before close_range, which closes the originals. The copies made by dup2 do not carry
    // close-on-exec, so they stay open in the runner.
    if (::dup2(out.get(), STDOUT_FILENO) < 0 ||
        ::dup2(error.fd >= 0 ? error.fd : err.get(), STDERR_FILENO) < 0)
      ::_exit(kCouldNotSwitch);
    // TIOCSCTTY works for a session leader without a terminal, hence setsid first, and acts on
    // standard error, which must be the terminal by now.
    if (error.controlling_terminal && (::setsid() < 0 || ::ioctl(STDERR_FILENO, TIOCSCTTY, 0) != 0))
      ::_exit(kCouldNotSwitch);
    // Only the standard descriptors go along, so a limit of open files counts the runner's own.
    if (::close_range(3, ~0u, 0) != 0) ::_exit(kCouldNotSwitch);
    // Groups go while the process is still root; after setuid it may no longer change them. The
    // thread limit is set before setuid too, so that it may lie above the inherited hard limit.
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(account) != 0)) ::_exit(kCouldNotSwitch);
    if (!limit(RLIMIT_NPROC, limits.threads)) ::_exit(kCouldNotSwitch);
    if (root && ::setuid(account) != 0) ::_exit(kCouldNotSwitch);
    // The other limits last: the descriptors of this process and its address space stay as they
    // were until the runner replaces it.
    if (!limit(RLIMIT_AS, limits.memory) || !limit(RLIMIT_NOFILE, limits.open_files)) ::_exit(kCouldNotSwitch);
    // An alarm outlives the exec.
    if (limits.seconds) ::alarm(*limits.seconds);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(kCouldNotStart);
  }
  one_at_a_time.unlock();
  int status = 0;
  // A signal that interrupts the wait starts it again. After a failed fork `child` is -1, which
  // waitpid would take to mean any child of the test.
  while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const auto read_back = [](const char* path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    ::unlink(path);
    return text.str();
  };
  // Both files are read, and so removed, before the checks below can return. With a descriptor of
  // the test's as standard error, `err` is empty.
  ProcessRun run;
  run.out = read_back(out_path);
  run.err = read_back(err_path);
  if (child < 0 || (WIFEXITED(status) &&
                    (WEXITSTATUS(status) == kCouldNotSwitch || WEXITSTATUS(status) == kCouldNotStart)))
    return std::nullopt;
  // A signal becomes 128 plus its number, as in a shell: a runner ended by SIGALRM (14) gives 142.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// One line break at the end is dropped: "a\nb\n" gives "b", "a\n\n" gives an empty text.
std::string last_line(const std::string& text) {
  std::string_view rest = text;
  if (rest.ends_with('\n')) rest.remove_suffix(1);
  const size_t start = rest.rfind('\n');
  return std::string(start == std::string_view::npos ? rest : rest.substr(start + 1));
}

namespace {

size_t count_of(std::string_view text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace

::testing::AssertionResult ended_as_promised(const ProcessRun& run) {
  const auto shown = [&run] {
    return "exit " + std::to_string(run.exit_code) + "\nout: " + run.out.substr(0, 300) +
           "\nerr: " + run.err.substr(run.err.size() > 3000 ? run.err.size() - 3000 : 0);
  };
  if (run.exit_code == 0) return ::testing::AssertionSuccess();
  if (run.exit_code != 1) return ::testing::AssertionFailure() << shown();
  // A refusal is a JSON string; a line break inside one is written as an escape, so the single
  // real break is the one at the end.
  const bool refused = run.out.starts_with("\"") && run.out.ends_with("\"\n") && count_of(run.out, "\n") == 1;
  // The prefix must open the last line and occur nowhere else, so two messages of the runner fail
  // the check.
  const bool said = last_line(run.err).starts_with("vantrel-invoke: ") && count_of(run.err, "vantrel-invoke: ") == 1;
  if (refused || said) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "neither the command's refusal nor the runner's one line\n" << shown();
}

}  // namespace vantrel::testing

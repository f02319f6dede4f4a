// The desktop program: one window on the embedded interface, and the rest of the shell around it.
#include "features/program.hpp"
#include "features/registry.hpp"
#include "platform/start_check.hpp"
#include "shell/run.hpp"

int main() {
  using namespace vantrel;
  if (const auto check = platform::take_start_check()) return platform::answer_start_check(*check);
  return shell::run(shell::Program{
      .register_commands = features::register_all_commands,
      .attach_services = features::attach_services,
  });
}

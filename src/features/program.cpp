#include "features/program.hpp"

#include <future>

#include "api/app_request.hpp"
#include "api/app_session.hpp"
#include "api/client_errors.hpp"
#include "context/config.hpp"

namespace vantrel::features {

void start_backend(shell::App& app, bool wait_for_restore) {
  api::set_app_version(context::built_in_config().identity.version);
  api::install_panic_hook(app);
  auto restored = std::make_shared<std::promise<void>>();
  auto done = restored->get_future();
  app.pool().submit([&app, restored] {
    api::restore_session(app);
    restored->set_value();
  });
  if (wait_for_restore) done.wait();
}

}  // namespace vantrel::features

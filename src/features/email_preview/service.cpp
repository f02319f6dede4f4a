/*
 * Connects one preview store to the desktop's scheme handler, window events and set-up step. The
 * callbacks share ownership of the service, so the store lives as long as any of them is kept.
 */
#include "features/email_preview/service.hpp"

#include <memory>
#include <thread>

namespace vantrel::features::email_preview {

namespace {

struct PreviewService {
  PreviewStore store;
  std::jthread sweeper;  // declared last: stops before the store goes
};

}  // namespace

void attach(shell::Desktop& desktop, std::chrono::milliseconds sweep_period) {
  auto service = std::make_shared<PreviewService>();
  desktop.app().manage(service->store);
  desktop.host().register_scheme(
      std::string(kPreviewScheme),
      [service](const platform::SchemeRequest& request) { return service->store.serve(request); });
  // Holds the desktop by reference, so the desktop must outlive every use of this lookup.
  service->store.set_page_lookup([&desktop](std::string_view label) { return desktop.page_of(label); });
  desktop.on_window_gone([service](std::string_view label) { service->store.purge(label); });
  desktop.add_setup_task([service, sweep_period](shell::App&) {
    service->sweeper = start_preview_sweeper(service->store, sweep_period);
  });
}

}  // namespace vantrel::features::email_preview

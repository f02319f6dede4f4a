#include "features/email_preview/commands.hpp"

#include "features/email_preview/preview_store.hpp"

namespace vantrel::features::email_preview {

namespace {

// Every web view here is its window's own, so the caller's web view and window share a label.
Result<PreviewHandle> create_email_preview(const shell::CallingWebView& view, PreviewStore& store,
                                           std::string html, bool remote_images) {
  return store.create(view.label, std::move(html), remote_images);
}

Result<void> revoke_email_preview(const shell::CallingWebView& view, PreviewStore& store, std::string id) {
  return store.revoke(view.label, id);
}

}  // namespace

void register_commands(shell::CommandTable& t) {
  t.sync("create_email_preview", create_email_preview, {"", "store", "html", "remoteImages"});
  t.sync("revoke_email_preview", revoke_email_preview, {"", "store", "id"});
}

}  // namespace vantrel::features::email_preview

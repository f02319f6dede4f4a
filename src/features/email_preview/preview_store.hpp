#pragma once

// A short-lived, in-memory store of HTML e-mail bodies, each served under the `email-preview`
// scheme with a policy that lets nothing run, submit, embed or reach out. A preview belongs to the
// window that made it: only that window can read or revoke it. Previews expire 300 seconds after
// creation; a sweeper drops expired ones every 30 seconds, and all previews of a window go when the
// window is destroyed.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "core/result.hpp"
#include "platform/window_host.hpp"
#include "records/engine.hpp"
#include "shell/command_table.hpp"

namespace vantrel::features::email_preview {

inline constexpr std::string_view kPreviewScheme = "email-preview";
inline constexpr std::size_t kMaxHtmlBytes = 1'048'576;
inline constexpr std::size_t kMaxPreviews = 32;
inline constexpr std::size_t kMaxPreviewsPerCaller = 8;
inline constexpr std::chrono::seconds kPreviewLifetime{300};
inline constexpr std::chrono::seconds kSweepPeriod{30};

using Instant = std::chrono::steady_clock::time_point;
using Clock = std::function<Instant()>;
// Fills the bytes from the system's cryptographic random source; false when it cannot.
using RandomSource = std::function<bool(std::span<uint8_t>)>;
// The top-level address of the page a window shows now; nothing when it cannot be had (no such
// window, or no page yet).
using PageLookup = std::function<std::optional<std::string>(std::string_view window_label)>;

bool system_random(std::span<uint8_t> bytes);

// Who asks: the calling web view's label and the label of its window.
struct PreviewCaller {
  std::string webview;
  std::string window;
  friend bool operator==(const PreviewCaller&, const PreviewCaller&) = default;
};

struct PreviewHandle {
  std::string id;
  std::string url;
};
VANTREL_RECORD(PreviewHandle, "PreviewHandle", field("id", &R::id), field("url", &R::url))

// The address a preview is served under. WebKitGTK hands only custom schemes to the program, so
// the preview lives at "email-preview://localhost/{id}" (the policy's "email-preview:" source).
std::string preview_url(std::string_view id);

// Accepts the application's own pages that may show previews: `main`, the page windows and
// board windows, each in its own window and on the application's own origin.
Result<PreviewCaller> preview_caller(std::string_view webview_label, std::string_view window_label,
                                     const std::optional<std::string>& page_url);

// An answer of the scheme: the given status and body with the locked-down policy.
platform::SchemeResponse preview_response(int status, std::string body, bool remote_images);

class PreviewStore {
 public:
  explicit PreviewStore(Clock clock = std::chrono::steady_clock::now, RandomSource random = system_random);
  PreviewStore(const PreviewStore&) = delete;
  PreviewStore& operator=(const PreviewStore&) = delete;

  // Set once at start-up, before any window exists.
  void set_page_lookup(PageLookup lookup);

  // The caller identity of a window's own web view, from the page it shows now.
  Result<PreviewCaller> caller_of(std::string_view label) const;

  Result<PreviewHandle> create(std::string_view label, std::string html, bool remote_images);
  Result<void> revoke(std::string_view label, std::string_view id);
  platform::SchemeResponse serve(const platform::SchemeRequest& request);
  // Drops every expired preview and, with a label, every preview that window made.
  void purge(std::optional<std::string_view> window_label = std::nullopt);

  std::size_t size() const;

 private:
  struct EmailPreview {
    PreviewCaller owner;
    std::string html;
    Instant expires_at;
    bool remote_images = false;
  };
  void drop_expired(Instant now);

  Clock clock_;
  RandomSource random_;
  mutable std::mutex lookup_mutex_;  // guards page_lookup_
  PageLookup page_lookup_;
  mutable std::mutex mutex_;  // guards previews_; held for map work only
  std::unordered_map<std::string, EmailPreview> previews_;
};

// Purges expired previews every `period` until stopped (the first pass one period after start).
std::jthread start_preview_sweeper(PreviewStore& store, std::chrono::milliseconds period = kSweepPeriod);

}  // namespace vantrel::features::email_preview

namespace vantrel::shell::binding {
template <>
struct StateWord<features::email_preview::PreviewStore> {
  static std::string get() { return "preview store `PreviewStore`"; }
};
}  // namespace vantrel::shell::binding

#pragma once

// Small records of the shell, the client error report, the e-mail preview store and the phone.

#include <cstdint>
#include <optional>
#include <string>

#include "core/log_line.hpp"
#include "records/engine.hpp"

namespace vantrel::records {

// The local preferences: the `settings` argument of update_settings, the `settings` member of the
// session snapshot and the content of settings.json. Every key may be absent and takes its default.
struct Settings {
  std::string apple_id;
  uint32_t poll_seconds = 60;
  uint32_t send_gap_seconds = 30;
  bool launch_at_login = false;
  bool encrypt_local_data = false;
  friend bool operator==(const Settings&, const Settings&) = default;
};
VANTREL_RECORD(Settings, "Settings", field("appleID", &R::apple_id).or_default(),
               field("pollSeconds", &R::poll_seconds).or_default(60u),
               field("sendGapSeconds", &R::send_gap_seconds).or_default(30u),
               field("launchAtLogin", &R::launch_at_login).or_default(),
               field("encryptLocalData", &R::encrypt_local_data).or_default())

// One entry of `receiptWatermarks` in state.json.
struct ReceiptWatermark {
  std::string guid;
  std::string posted;
  friend bool operator==(const ReceiptWatermark&, const ReceiptWatermark&) = default;
};
VANTREL_RECORD(ReceiptWatermark, "ReceiptWatermark", field("guid", &R::guid), field("posted", &R::posted))

// The answer of screen_capture_shell_state.
struct ScreenCaptureShellState {
  bool enforceable = false;
  bool is_protected = true;
  std::optional<std::string> recorder;
};
VANTREL_RECORD(ScreenCaptureShellState, "ScreenCaptureShellState", field("enforceable", &R::enforceable),
               field("protected", &R::is_protected), field("recorder", &R::recorder))

// What the interface reports as a client error; also the body sent on to the platform.
struct ClientErrorReport {
  std::string kind;
  std::string message;
  std::optional<std::string> stack;
  std::string route;
  std::string version;
  std::string platform;
  std::optional<std::string> request_id;
};
VANTREL_RECORD(ClientErrorReport, "ClientErrorReport", field("kind", &R::kind), field("message", &R::message),
               field("stack", &R::stack).omit_none(), field("route", &R::route),
               field("version", &R::version), field("platform", &R::platform),
               // In the array form too, the report may end before its request id.
               field("requestId", &R::request_id).omit_none().or_default())

// The answer of create_email_preview.
struct EmailPreviewLink {
  std::string id;
  std::string url;
};
VANTREL_RECORD(EmailPreviewLink, "EmailPreviewLink", field("id", &R::id), field("url", &R::url))

// The phone enrollment kept in the credential store.
struct Enrollment {
  std::string owner;
  std::string installation;
  std::string proof;
  std::string line_id;
  std::string source;
  bool enabled = false;
};
VANTREL_RECORD(Enrollment, "Enrollment", field("owner", &R::owner), field("installation", &R::installation),
               field("proof", &R::proof), field("line_id", &R::line_id), field("source", &R::source),
               field("enabled", &R::enabled))

// One phone line this computer may be activated on.
struct CallingLine {
  std::string id;
  std::string source;
  std::string number;
};
VANTREL_RECORD(CallingLine, "CallingLine", field("id", &R::id), field("source", &R::source),
               field("number", &R::number))

// The answer of open_zoom_phone_window.
struct ZoomPhoneWindowResult {
  bool reused = false;
};
VANTREL_RECORD(ZoomPhoneWindowResult, "ZoomPhoneWindowResult", field("reused", &R::reused))

}  // namespace vantrel::records

namespace vantrel::log {

// A line the interface sends to log_lines: both keys required, others skipped.
VANTREL_RECORD(RendererLine, "RendererLine", field("level", &R::level), field("message", &R::message))

}  // namespace vantrel::log

namespace vantrel::records {
using log::RendererLine;
}  // namespace vantrel::records

VANTREL_RECORD_EXTERN(vantrel::records::Settings)
VANTREL_RECORD_EXTERN(vantrel::records::ReceiptWatermark)
VANTREL_RECORD_EXTERN(vantrel::records::ScreenCaptureShellState)
VANTREL_RECORD_EXTERN(vantrel::records::ClientErrorReport)
VANTREL_RECORD_EXTERN(vantrel::records::EmailPreviewLink)
VANTREL_RECORD_EXTERN(vantrel::records::Enrollment)
VANTREL_RECORD_EXTERN(vantrel::records::CallingLine)
VANTREL_RECORD_EXTERN(vantrel::records::ZoomPhoneWindowResult)

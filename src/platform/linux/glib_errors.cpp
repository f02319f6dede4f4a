#include "platform/glib_errors.hpp"

#include <glib.h>

#include <atomic>
#include <cstring>

namespace vantrel::platform {
namespace {

// Set once, before GLib is used, and read on whichever thread GLib writes from.
std::atomic<GlibErrorEnd> the_end{nullptr};

GLogWriterOutput write_or_end(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  if ((level & G_LOG_LEVEL_ERROR) != 0) {
    const char* message = "an error GLib did not describe";
    for (gsize i = 0; i < count; ++i) {
      // GLib's own messages are text ending in a NUL (length -1).
      if (std::strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0 && fields[i].value != nullptr)
        message = static_cast<const char*>(fields[i].value);
    }
    if (const GlibErrorEnd end = the_end.load()) end(message);
  }
  return g_log_writer_default(level, fields, count, nullptr);
}

}  // namespace

void end_on_glib_error(GlibErrorEnd end) {
  // Every message, old-style or structured, reaches the writer: GLib's default handler hands it on.
  the_end = end;
  g_log_set_writer_func(write_or_end, nullptr, nullptr);
}

}  // namespace vantrel::platform

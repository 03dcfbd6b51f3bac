/*
 * Starts GStreamer once for the process and takes the error out of a bus message.
 */
#include "capture/gst_support.h"

namespace qv::vision {

bool ensureGstreamer() {
  // The static local runs the init once even when several threads call; a failure is remembered
  // too and not retried.
  static const bool ok = [] {
    GError* error = nullptr;
    const bool started = gst_init_check(nullptr, nullptr, &error);
    if (error != nullptr) g_error_free(error);
    return started;
  }();
  return ok;
}

ErrorPtr messageError(GstMessage* message) {
  if (message == nullptr || GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) return {};
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(message, &error, &debug);
  g_free(debug);
  return ErrorPtr(error);
}

}  // namespace qv::vision

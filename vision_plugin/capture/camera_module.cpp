// libquorvanta_vision_capture.so: the GStreamer capture behind a C table.

#include "capture/camera_module.h"

#include <mutex>
#include <new>

#include "capture/camera_capture.h"

namespace qv::vision {
namespace {

// Both pointers stay null until a create call passes its checks; after that they keep their values
// for the life of the library.
TrackerLink hostLink;
std::once_flag hostLinkSet;

}  // namespace

// The host's tracker interface, given with the first capture made.
const TrackerLink& trackerLink() {
  return hostLink;
}

}  // namespace qv::vision

struct qv_camera_capture {
  explicit qv_camera_capture(qv::vision::CaptureOptions options)
      : capture(qv::vision::makeV4l2CameraDevices(), options) {}
  qv::vision::CameraCapture capture;
};

namespace {

using qv::vision::CaptureOptions;
using qv::vision::CaptureRequest;
using qv::vision::CaptureStart;

qv_camera_capture* create(const qv_camera_host* host, int32_t openTimeoutMs, int32_t pullSliceMs) {
  if (host == nullptr || host->push_frame == nullptr || host->now_ms == nullptr) return nullptr;
  // Copies the two pointers, so the host struct need not outlive the call. The first valid host
  // wins: a later create that passes other functions still feeds the first ones.
  std::call_once(qv::vision::hostLinkSet, [host] {
    qv::vision::hostLink.pushFrame = host->push_frame;
    qv::vision::hostLink.nowMs = host->now_ms;
  });
  CaptureOptions options;
  options.openTimeoutMs = openTimeoutMs;
  options.pullSliceMs = pullSliceMs;
  // No exception may leave through the C table, so a throw while the capture is built turns into
  // null.
  try {
    return new qv_camera_capture(options);
  } catch (...) {
    return nullptr;
  }
}

void destroy(qv_camera_capture* c) {
  delete c;
}

int32_t start(qv_camera_capture* c, const qv_camera_request* r, qv_camera_started* info,
              qv_camera_text_fn text, void* textContext) {
  CaptureStart outcome;
  try {
    CaptureRequest request;
    request.cameraId = r->camera_id != nullptr ? r->camera_id : "";
    request.width = r->width;
    request.height = r->height;
    request.fps = r->fps;
    qv::vision::FrameSink sink;
    // A null frame callback leaves the sink empty. Otherwise the function and its context are
    // copied out of the request, so the request may go once start returns, but the context must
    // live as long as frames can arrive.
    if (r->frame != nullptr)
      sink = [fn = r->frame, context = r->frame_context](const uint8_t* p, int32_t w, int32_t h) {
        fn(context, p, w, h);
      };
    outcome = c->capture.start(request, r->tracker, std::move(sink));
  } catch (...) {
    outcome = {false, {}, qv::vision::withCode("source reader failed", 0)};
  }
  // On failure info is left untouched.
  if (outcome.ok) {
    info->width = outcome.info.width;
    info->height = outcome.info.height;
    info->fps = outcome.info.fps;
  }
  // The text points into the local outcome, so the receiver must copy it before the callback
  // returns.
  text(textContext, outcome.ok ? outcome.info.format.c_str() : outcome.error.c_str());
  return outcome.ok ? 1 : 0;
}

void stop(qv_camera_capture* c) {
  c->capture.stop();
}

void requestAutoLock(qv_camera_capture* c, int32_t locked) {
  c->capture.requestAutoLock(locked != 0);
}

void faultText(const qv_camera_capture* c, qv_camera_text_fn text, void* context) {
  const std::string fault = c->capture.faultText();
  text(context, fault.c_str());
}

void listDevices(qv_camera_capture* c, qv_camera_device_fn device, void* context) {
  // An exception ends the listing early; devices already handed over stay valid.
  try {
    for (const qv::vision::CameraDevice& d : c->capture.listDevices())
      device(context, d.id.c_str(), d.name.c_str());
  } catch (...) {
  }
}

// Filled by position, so the order must follow the fields of qv_camera_module.
constexpr qv_camera_module kTable = {
    QV_CAMERA_MODULE_VERSION, create, destroy, start, stop, requestAutoLock, faultText, listDevices,
};

}  // namespace

// The name must stay equal to QV_CAMERA_MODULE_ENTRY, which is looked up as a plain unmangled
// symbol.
extern "C" __attribute__((visibility("default"))) const qv_camera_module* qv_camera_module_table() {
  return &kTable;
}

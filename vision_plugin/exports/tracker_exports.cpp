// The tracker's C interface. Nothing thrown inside crosses it; null,
// unknown and destroyed handles are ignored.

#include <cstdint>
#include <memory>

#include "exports/tracker_registry.h"
#include "quorvanta_vision.h"
#include "tracker/image_math.h"
#include "tracker/tracker.h"
#include "tracker/tracker_clock.h"

using qv::vision::Tracker;
using qv::vision::TrackerRegistry;

namespace {

// The pointer serves as a number to look up and is not dereferenced here, which is why a destroyed
// handle can still be passed in.
uint64_t handleValue(qvvis_tracker* t) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(t));
}

// The returned reference keeps the tracker alive until the calling export is done, even if another
// thread destroys the handle in the meantime.
std::shared_ptr<Tracker> lookup(qvvis_tracker* t) {
  if (t == nullptr) return nullptr;
  return TrackerRegistry::instance().find(handleValue(t));
}

}  // namespace

extern "C" {

QVVIS_EXPORT int32_t qvvis_abi_version(void) {
  return QVVIS_ABI_VERSION;
}

// Either pointer may be null when the caller wants just the other size.
QVVIS_EXPORT void qvvis_struct_sizes(int32_t* paramsSize, int32_t* resultSize) {
  if (paramsSize != nullptr) *paramsSize = QVVIS_PARAMS_SIZE;
  if (resultSize != nullptr) *resultSize = QVVIS_RESULT_SIZE;
}

QVVIS_EXPORT void qvvis_default_params(QvvisParams* out) {
  if (out != nullptr) *out = qv::vision::defaultParams();
}

// Null covers both a tracker that could not be created and an exception on the way.
QVVIS_EXPORT qvvis_tracker* qvvis_create(int32_t mode) {
  try {
    qv::vision::TrackerOptions options;
    options.mode = mode;
    std::shared_ptr<Tracker> tracker = Tracker::create(options);
    if (tracker == nullptr) return nullptr;
    // The registry now holds the reference that keeps the tracker alive between calls. Its number
    // goes out dressed as a pointer.
    const uint64_t handle = TrackerRegistry::instance().add(std::move(tracker));
    return reinterpret_cast<qvvis_tracker*>(static_cast<uintptr_t>(handle));
  } catch (...) {
    return nullptr;
  }
}

QVVIS_EXPORT void qvvis_destroy(qvvis_tracker* t) {
  try {
    if (t == nullptr) return;
    TrackerRegistry& registry = TrackerRegistry::instance();
    // Only looked up at first, not removed: a refused destroy has to leave the tracker registered
    // and working.
    std::shared_ptr<Tracker> tracker = registry.find(handleValue(t));
    // From its own callback the worker cannot be joined: refused.
    if (tracker == nullptr || tracker->onWorkerThread()) return;
    // Removed before the shutdown, so new calls no longer find the tracker while its worker is
    // being ended.
    tracker = registry.take(handleValue(t));
    if (tracker == nullptr) return;  // destroyed meanwhile by another caller
    tracker->shutdown();
    // Freed here, or by the last export still holding a reference.
  } catch (...) {
  }
}

QVVIS_EXPORT void qvvis_push_frame(qvvis_tracker* t, const uint8_t* pixels, int32_t width,
                                   int32_t height, int32_t stride, int32_t format,
                                   double timestampMs) {
  try {
    // Frames for a dead handle are dropped silently, as the function has no way to report it. A
    // capture may therefore go on pushing for a moment after a destroy.
    if (auto tracker = lookup(t))
      tracker->pushFrame(pixels, width, height, stride, format, timestampMs);
  } catch (...) {
  }
}

QVVIS_EXPORT double qvvis_now_ms(void) {
  return qv::vision::monotonicNowMs();
}

QVVIS_EXPORT void qvvis_set_params(qvvis_tracker* t, const QvvisParams* params) {
  try {
    // A null params is not filtered here but passed on to the tracker.
    if (auto tracker = lookup(t)) tracker->setParams(params);
  } catch (...) {
  }
}

QVVIS_EXPORT void qvvis_set_callback(qvvis_tracker* t, qvvis_result_callback fn) {
  try {
    if (auto tracker = lookup(t)) tracker->setCallback(fn);
  } catch (...) {
  }
}

QVVIS_EXPORT int32_t qvvis_read_result(qvvis_tracker* t, QvvisResult* out) {
  try {
    if (out == nullptr) return 0;
    auto tracker = lookup(t);
    // Reads as (tracker and result) ? 1 : 0. Thus 0 stands for a dead handle as well as for a
    // tracker that returned no result, and out is not touched here.
    return tracker != nullptr && tracker->readResult(*out) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

QVVIS_EXPORT int32_t qvvis_read_small(qvvis_tracker* t, uint8_t* buf, int32_t capacity,
                                      int32_t* width, int32_t* height) {
  try {
    auto tracker = lookup(t);
    // For a dead handle width and height keep the caller's values, so they mean something only
    // after a nonzero return.
    return tracker != nullptr ? tracker->readSmall(buf, capacity, width, height) : 0;
  } catch (...) {
    return 0;
  }
}

QVVIS_EXPORT void qvvis_autotune_start(qvvis_tracker* t, int32_t durationMs) {
  try {
    if (auto tracker = lookup(t)) tracker->autotuneStart(durationMs);
  } catch (...) {
  }
}

QVVIS_EXPORT void qvvis_autotune_cancel(qvvis_tracker* t) {
  try {
    if (auto tracker = lookup(t)) tracker->autotuneCancel();
  } catch (...) {
  }
}

QVVIS_EXPORT int32_t qvvis_autotune_state(qvvis_tracker* t, float* progress) {
  try {
    auto tracker = lookup(t);
    if (tracker != nullptr) return tracker->autotuneState(progress);
    // Gives the caller a defined progress along with the idle state when there is no tracker to
    // ask.
    if (progress != nullptr) *progress = 0;
    return QVVIS_AUTOTUNE_IDLE;
  } catch (...) {
    return QVVIS_AUTOTUNE_IDLE;
  }
}

QVVIS_EXPORT int32_t qvvis_autotune_report(qvvis_tracker* t, uint8_t* buf, int32_t capacity) {
  try {
    auto tracker = lookup(t);
    // A dead handle gives -1 here, unlike the 0 of qvvis_read_small; an exception gives the same.
    return tracker != nullptr ? tracker->autotuneReport(buf, capacity) : -1;
  } catch (...) {
    return -1;
  }
}

}  // extern "C"

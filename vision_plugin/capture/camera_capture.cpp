/*
 * Runs one camera on a thread of its own and passes its frames on as BGRA. start() launches
 * threadMain() and waits on a StartSignal while open() picks a device and mode, builds the
 * GStreamer pipeline and waits for its caps; run() then pulls samples until running_ goes false or
 * the stream fails. control_ serializes start and stop, while mutex_ covers pipeline_ and fault_.
 * sink_ and tracker_ have no lock: they change only while no capture thread exists, before it is
 * created or after it is joined.
 */
#include "capture/camera_capture.h"

#include <gst/app/gstappsink.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>

#include "capture/capture_frame.h"
#include "capture/gst_support.h"

namespace qv::vision {

namespace {

constexpr const char* kNoCamera = "no camera found";
constexpr const char* kOpenFailed =
    "camera could not be opened (in use or blocked by privacy settings)";
constexpr const char* kNoPipeline = "source reader failed";
constexpr const char* kNoRgb = "camera has no RGB conversion";

std::string stoppedDelivering(uint32_t code) {
  char text[80];
  std::snprintf(text, sizeof text, "The camera stopped delivering frames (0x%08lx).",
                static_cast<unsigned long>(code));
  return text;
}

// Above normal, as far as the system lets this thread go; a refusal is
// fine.
void raiseThreadPriority() {
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  // getpriority() may return -1 as a real nice value, so only errno tells a failure. A lower value
  // means more priority: from 0 this asks for -5.
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, tid);
  if (errno == 0) (void)setpriority(PRIO_PROCESS, tid, current - 5);
}

// Drains the bus and keeps its first error.
ErrorPtr firstError(GstBus* bus) {
  ErrorPtr first;
  while (GstMessage* m = gst_bus_pop(bus)) {
    MessagePtr message(m);
    if (!first) first = messageError(m);
  }
  return first;
}

}  // namespace

std::string withCode(const char* text, uint32_t code) {
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, " (0x%08lx)", static_cast<unsigned long>(code));
  return std::string(text) + suffix;
}

// One-time handover of the result of open() to the waiting start(). Both threads hold it through a
// shared_ptr, because start() may wake and return before finish() has reached notify_all().
struct CameraCapture::StartSignal {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool ok = false;
  CaptureInfo info;
  std::string error;

  void finish(bool success, CaptureInfo i, std::string e) {
    {
      std::lock_guard lock(mutex);
      done = true;
      ok = success;
      info = std::move(i);
      error = std::move(e);
    }
    cv.notify_all();
  }
};

struct CameraCapture::Opened {
  ElementPtr pipeline;
  GstElement* source = nullptr;   // owned by the pipeline
  GstElement* appsink = nullptr;  // owned by the pipeline
  GstBus* bus = nullptr;
  GstVideoInfo video{};
  CaptureInfo info;
  std::unique_ptr<CameraControls> controls;

  // Also cleans up after an open() that failed halfway. The pipeline must be in the NULL state
  // before its last reference goes, which happens when the members are destroyed after this body.
  ~Opened() {
    controls.reset();  // its device goes with the source
    if (pipeline) gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    if (bus != nullptr) gst_object_unref(bus);
  }
};

CameraCapture::CameraCapture(std::shared_ptr<CameraDevices> devices, CaptureOptions options)
    : devices_(std::move(devices)), options_(options) {}

CameraCapture::~CameraCapture() {
  stop();
}

std::vector<CameraDevice> CameraCapture::listDevices() {
  if (!ensureGstreamer()) return {};
  CameraDeviceList list = devices_->list();
  if (list.failed) return {};
  return std::move(list.devices);
}

CaptureStart CameraCapture::start(const CaptureRequest& request, uint64_t tracker, FrameSink sink) {
  std::lock_guard control(control_);
  stopLocked();
  {
    std::lock_guard lock(mutex_);
    fault_.clear();
  }
  tracker_ = tracker;
  sink_ = std::move(sink);
  // Set before the thread exists, since run() ends as soon as it reads false.
  running_.store(true);
  auto signal = std::make_shared<StartSignal>();
  try {
    thread_ = std::thread(&CameraCapture::threadMain, this, request, signal);
  } catch (...) {
    running_.store(false);
    sink_ = {};
    tracker_ = 0;
    return {false, {}, withCode(kNoPipeline, GST_CORE_ERROR_THREAD)};
  }
  std::unique_lock wait(signal->mutex);
  // The predicate covers a finish() that came before this wait. control_ stays held meanwhile, so
  // a stop() from elsewhere waits until opening has succeeded or failed.
  signal->cv.wait(wait, [&] { return signal->done; });
  if (signal->ok) return {true, signal->info, {}};
  std::string error = signal->error;
  wait.unlock();
  stopLocked();
  return {false, {}, std::move(error)};
}

void CameraCapture::stop() {
  std::lock_guard control(control_);
  stopLocked();
}

void CameraCapture::stopLocked() {
  // The caller holds control_. The flag goes down before the pipeline does, so that run() takes
  // the empty pull for a stop and not for a fault.
  running_.store(false);
  {
    // Unblocks a pull the capture thread waits in.
    std::lock_guard lock(mutex_);
    if (pipeline_ != nullptr) gst_element_set_state(pipeline_, GST_STATE_NULL);
  }
  // Joined without mutex_, which threadMain() takes once more before it ends; holding it here
  // would deadlock.
  if (thread_.joinable()) thread_.join();
  sink_ = {};
  tracker_ = 0;
}

void CameraCapture::requestAutoLock(bool locked) {
  autoLock_.store(locked ? 1 : 0);
}

std::string CameraCapture::faultText() const {
  std::lock_guard lock(mutex_);
  return fault_;
}

void CameraCapture::takeAutoLock(CameraControls* controls) {
  // The exchange takes the request and clears it in one step, so it is applied once; a newer
  // request replaces one not yet taken. Without controls it is used up with no effect.
  const int32_t request = autoLock_.exchange(-1);
  if ((request == 0 || request == 1) && controls != nullptr) applyAutoLock(*controls, request == 1);
}

void CameraCapture::threadMain(CaptureRequest request, std::shared_ptr<StartSignal> signal) {
  raiseThreadPriority();
  Opened opened;
  std::string error;
  if (!open(request, opened, error)) {
    signal->finish(false, {}, std::move(error));
    return;
  }
  {
    // Published before start() is released, so that a later stop() finds the pipeline and can
    // interrupt the pull.
    std::lock_guard lock(mutex_);
    pipeline_ = opened.pipeline.get();
  }
  signal->finish(true, opened.info, {});
  run(opened);
  // Cleared under the lock so that stopLocked() cannot touch a pipeline that is going away. The
  // lock is declared after opened and is therefore released before opened shuts the pipeline down.
  std::lock_guard lock(mutex_);
  pipeline_ = nullptr;
}

bool CameraCapture::open(const CaptureRequest& request, Opened& opened, std::string& error) {
  if (!ensureGstreamer()) {
    error = withCode(kNoCamera, GST_CORE_ERROR_FAILED);
    return false;
  }
  const CameraDeviceList list = devices_->list();
  if (list.failed || list.devices.empty()) {
    error = withCode(kNoCamera, list.failed ? list.errorCode : 0);
    return false;
  }
  // An id that is not in the list falls back to the first device; among equal ids the last one is
  // taken.
  const CameraDevice* device = &list.devices.front();
  if (!request.cameraId.empty()) {
    for (const CameraDevice& d : list.devices)
      if (d.id == request.cameraId) device = &d;
  }
  const int modeIndex = chooseMode(device->modes, request);
  // Null when no mode is usable: the filter then gets no caps and no JPEG decoder is made. The
  // pointer leads into list, which must outlive it.
  const CameraMode* mode = modeIndex >= 0 ? &device->modes[modeIndex] : nullptr;
  opened.info.format = mode != nullptr ? mode->code : std::string();

  uint32_t code = 0;
  GstElement* source = devices_->makeSource(*device, mode, &code);
  if (source == nullptr) {
    error = withCode(kOpenFailed, code);
    return false;
  }
  opened.pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("camera"))));
  GstBin* bin = GST_BIN(opened.pipeline.get());
  gst_bin_add(bin, source);
  opened.source = source;
  opened.bus = gst_element_get_bus(opened.pipeline.get());

  GstElement* modeFilter = gst_element_factory_make("capsfilter", nullptr);
  GstElement* decoder =
      mode != nullptr && mode->isMjpg() ? gst_element_factory_make("jpegdec", nullptr) : nullptr;
  GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  // Added before the check below, so that on failure the pipeline releases whichever elements were
  // made.
  for (GstElement* e : {modeFilter, decoder, convert, sink})
    if (e != nullptr) gst_bin_add(bin, e);
  if (modeFilter == nullptr || convert == nullptr || sink == nullptr ||
      (mode != nullptr && mode->isMjpg() && decoder == nullptr)) {
    error = withCode(kNoPipeline, GST_CORE_ERROR_MISSING_PLUGIN);
    return false;
  }
  opened.appsink = sink;
  if (mode != nullptr) {
    CapsPtr caps(gst_caps_from_string(mode->caps.c_str()));
    if (!caps) {
      error = withCode(kNoPipeline, GST_CORE_ERROR_CAPS);
      return false;
    }
    g_object_set(modeFilter, "caps", caps.get(), nullptr);
  }
  {
    CapsPtr bgra(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRA", nullptr));
    // The newest frame only: a slow reader drops, it never queues.
    g_object_set(sink, "caps", bgra.get(), "max-buffers", 1u, "drop", TRUE, "sync", FALSE,
                 "enable-last-sample", FALSE, nullptr);
  }
  if (!gst_element_link(source, modeFilter)) {
    error = withCode(kNoPipeline, GST_CORE_ERROR_PAD);
    return false;
  }
  // A null ends the argument list of gst_element_link_many(), so a missing decoder needs a call of
  // its own instead of being passed along.
  const bool converts = decoder != nullptr
                            ? gst_element_link_many(modeFilter, decoder, convert, sink, nullptr)
                            : gst_element_link_many(modeFilter, convert, sink, nullptr);
  if (!converts) {
    error = withCode(kNoRgb, GST_CORE_ERROR_NEGOTIATION);
    return false;
  }

  // Opening the device happens on the way to READY.
  if (gst_element_set_state(opened.pipeline.get(), GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
    ErrorPtr e = firstError(opened.bus);
    error = withCode(kOpenFailed, e ? static_cast<uint32_t>(e->code)
                                    : static_cast<uint32_t>(GST_CORE_ERROR_STATE_CHANGE));
    return false;
  }
  // A device error means it could not be opened; anything else that stops
  // the stream before it has a format is a failed conversion.
  auto failWith = [&](const ErrorPtr& e) {
    const bool device = e && e->domain == GST_RESOURCE_ERROR;
    error = withCode(
        device || !e ? kOpenFailed : kNoRgb,
        e ? static_cast<uint32_t>(e->code) : static_cast<uint32_t>(GST_CORE_ERROR_STATE_CHANGE));
    return false;
  };
  if (gst_element_set_state(opened.pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    return failWith(firstError(opened.bus));

  // This reference must be given back on each way out of the loop below.
  GstPad* pad = gst_element_get_static_pad(sink, "sink");
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.openTimeoutMs);
  // Each turn waits up to 10 ms for an error or end of stream, then looks for caps. With a timeout
  // of 1000 ms that makes about 100 turns; the deadline is tested only while caps are missing, so
  // caps found late still count.
  CapsPtr negotiated;
  while (!negotiated) {
    MessagePtr message(gst_bus_timed_pop_filtered(
        opened.bus, 10 * GST_MSECOND,
        static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS)));
    if (message) {
      gst_object_unref(pad);
      if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_EOS) {
        error = withCode(kOpenFailed, 0);
        return false;
      }
      return failWith(messageError(message.get()));
    }
    negotiated.reset(gst_pad_get_current_caps(pad));
    if (!negotiated && std::chrono::steady_clock::now() > deadline) {
      gst_object_unref(pad);
      error = withCode(kOpenFailed, 0);
      return false;
    }
  }
  gst_object_unref(pad);
  if (!gst_video_info_from_caps(&opened.video, negotiated.get()) ||
      GST_VIDEO_INFO_FORMAT(&opened.video) != GST_VIDEO_FORMAT_BGRA) {
    error = withCode(kNoRgb, GST_CORE_ERROR_NEGOTIATION);
    return false;
  }
  opened.info.width = GST_VIDEO_INFO_WIDTH(&opened.video);
  opened.info.height = GST_VIDEO_INFO_HEIGHT(&opened.video);
  const int fpsN = GST_VIDEO_INFO_FPS_N(&opened.video), fpsD = GST_VIDEO_INFO_FPS_D(&opened.video);
  opened.info.fps = fpsD != 0 ? static_cast<double>(fpsN) / fpsD : 0.0;
  opened.controls = devices_->controls(source);
  return true;
}

void CameraCapture::run(Opened& opened) {
  CaptureFrame frame(opened.video);
  GstAppSink* appsink = GST_APP_SINK(opened.appsink);
  const GstClockTime slice = static_cast<GstClockTime>(options_.pullSliceMs) * GST_MSECOND;
  while (running_.load()) {
    takeAutoLock(opened.controls.get());
    SamplePtr sample(gst_app_sink_try_pull_sample(appsink, slice));
    const double now = trackerLink().nowMs();
    if (!sample) {
      if (!running_.load()) break;
      ErrorPtr error = firstError(opened.bus);
      if (!error && !gst_app_sink_is_eos(appsink)) continue;  // a gap
      // A stop between the first check and here makes the appsink report end of stream too, so the
      // flag is read again before a fault is recorded.
      if (!running_.load()) break;
      std::lock_guard lock(mutex_);
      fault_ = stoppedDelivering(error ? static_cast<uint32_t>(error->code) : 0);
      break;
    }
    if (!frame.copy(sample.get())) continue;
    // Gives the buffer back to the pipeline before the tracker and the sink take their time.
    sample.reset();
    if (!running_.load()) break;
    // The sink runs on this thread, so it must not call start() or stop(), which would join the
    // thread from itself.
    frame.deliver(tracker_, sink_, now);
  }
}

// One tightly packed buffer, reused for each frame: 640x480 takes 640 * 4 * 480 = 1228800 bytes.
// Members are initialized in declaration order, so the class must declare width_ and height_
// before pixels_.
CaptureFrame::CaptureFrame(const GstVideoInfo& info)
    : info_(info),
      width_(GST_VIDEO_INFO_WIDTH(&info)),
      height_(GST_VIDEO_INFO_HEIGHT(&info)),
      pixels_(static_cast<size_t>(width_) * 4 * static_cast<size_t>(height_)) {}

bool CaptureFrame::copy(GstSample* sample) {
  GstBuffer* buffer = sample != nullptr ? gst_sample_get_buffer(sample) : nullptr;
  if (buffer == nullptr) return false;
  GstVideoFrame mapped;
  if (!gst_video_frame_map(&mapped, &info_, buffer, GST_MAP_READ)) return false;
  const auto* first = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, 0));
  const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, 0);
  const size_t row = static_cast<size_t>(width_) * 4;
  // Rows may be padded: at width 638 a row has 2552 bytes, and with a stride of 2560 the last 8
  // are left out. A negative stride means the rows run upwards in memory, which the signed offset
  // below follows. A stride shorter than a row is refused and leaves the previous pixels in place.
  const bool fits = static_cast<size_t>(stride < 0 ? -stride : stride) >= row;
  if (fits) {
    for (int32_t y = 0; y < height_; ++y)
      std::memcpy(pixels_.data() + static_cast<size_t>(y) * row,
                  first + static_cast<ptrdiff_t>(y) * stride, row);
  }
  gst_video_frame_unmap(&mapped);
  return fits;
}

// The sink gets a pointer to the reused buffer, which the next copy() overwrites, so it must copy
// what it wants to keep.
void CaptureFrame::deliver(uint64_t tracker, const FrameSink& sink, double nowMs) const {
  if (tracker != 0)
    trackerLink().pushFrame(tracker, pixels_.data(), width_, height_, width_ * 4, nowMs);
  if (sink) sink(pixels_.data(), width_, height_);
}

}  // namespace qv::vision

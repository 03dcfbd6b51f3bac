/*
 * Plays cameras without hardware by building GStreamer source elements from configured
 * descriptions. makeSource finds a camera by id; for the appsrc kind it gives the element a Feed,
 * and needData then draws one picture per request, a red ball sweeping over grey, until the
 * camera's limits end, fail or stall the stream. Recorded controls travel as data attached to the
 * element, where controls() picks them up again. syntheticBgra computes the same picture without
 * GStreamer, for comparison with what a capture delivers.
 */
#include "capture/testing/synthetic_camera.h"

#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "capture/camera_modes.h"
#include "capture/gst_support.h"

namespace qv::vision::testing {

namespace {

constexpr const char* kControlsKey = "qv-synthetic-controls";

// Blue comes first, as in BGRA memory, so the initialisers below read blue, green, red: kBall with
// 30, 20, 230 is red.
struct Bgr {
  uint8_t b, g, r;
};
constexpr Bgr kGrey{80, 80, 80};
constexpr Bgr kBall{30, 20, 230};

class ControlsView final : public CameraControls {
 public:
  // Shares the recorder, so writes made through this view can still be read after the view is
  // gone.
  explicit ControlsView(std::shared_ptr<RecordingControls> c) : c_(std::move(c)) {}
  std::optional<int32_t> value(uint32_t id) override { return c_->read(id); }
  std::optional<int32_t> defaultValue(uint32_t id) override { return c_->readDefault(id); }
  bool setValue(uint32_t id, int32_t value) override { return c_->write(id, value); }

 private:
  std::shared_ptr<RecordingControls> c_;
};

// Rounds before clamping, so 84.72 becomes 85 and anything below zero becomes 0.
uint8_t clampByte(double v) {
  return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}
// BT.601, limited range: what cameras deliver and videoconvert expects.
uint8_t lumaOf(Bgr p) {
  // Grey gives 16 + 0.859 * 80 = 84.72, so 85, and the ball gives 88. The two are almost equally
  // bright, so in YUV formats it is the chroma that tells them apart.
  return clampByte(16 + 0.257 * p.r + 0.504 * p.g + 0.098 * p.b);
}
uint8_t cbOf(Bgr p) {
  // Grey gives the neutral 128, as the three factors cancel out; the ball gives 101.
  return clampByte(128 - 0.148 * p.r - 0.291 * p.g + 0.439 * p.b);
}
uint8_t crOf(Bgr p) {
  // Grey gives 128 again, while the ball gives 219, the largest difference between the two
  // colours.
  return clampByte(128 + 0.439 * p.r - 0.368 * p.g - 0.071 * p.b);
}

Bgr pixelAt(const SyntheticBall& ball, int x, int y) {
  // Measures from the pixel's centre, hence the half. With the ball at x 224, y 240 and radius 60,
  // pixel 283 of row 240 lies inside (59.5 squared plus 0.25 is 3540.5, under 3600) and pixel 284
  // lies outside.
  const double dx = x + 0.5 - ball.x, dy = y + 0.5 - ball.y;
  return dx * dx + dy * dy <= ball.radius * ball.radius ? kBall : kGrey;
}

// One appsrc's state, alive as long as the element.
struct Feed {
  // A copy, so a later setCameras does not change a source that is already built.
  SyntheticCamera camera;
  GstVideoInfo info{};
  bool bayer = false;
  // Frames accepted so far. It also sets the ball's place, the timestamp and the moment the
  // camera's limits take effect.
  int index = 0;
  // An owned reference. A pad does not hold its element in return, so this makes no cycle that
  // would keep the appsrc alive.
  GstPad* pad = nullptr;  // the appsrc's source pad
  std::shared_ptr<std::atomic<int>> pushed;

  ~Feed() {
    if (pad != nullptr) gst_object_unref(pad);
  }

  bool flushing() const {
    // The state change that stops the element sets this flag from another thread, so it is read
    // under the pad's lock.
    GST_OBJECT_LOCK(pad);
    const bool f = GST_PAD_IS_FLUSHING(pad);
    GST_OBJECT_UNLOCK(pad);
    return f;
  }
  // Sleeps in short steps so that a stop never waits for a slow frame.
  bool waitInterval() const {
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(camera.frameIntervalMs);
    while (std::chrono::steady_clock::now() < end) {
      if (flushing()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Checked once more for a stop during the last sleep, and for an interval of 0, where the loop
    // body does not run at all.
    return !flushing();
  }

  // Rows are addressed by stride, not by width, because a plane's rows may be padded.
  void fill(GstVideoFrame& frame) const {
    const int w = GST_VIDEO_INFO_WIDTH(&info), h = GST_VIDEO_INFO_HEIGHT(&info);
    const SyntheticBall ball = syntheticBallAt(index, w, h);
    auto* p0 = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const int s0 = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    switch (GST_VIDEO_INFO_FORMAT(&info)) {
      case GST_VIDEO_FORMAT_BGRx:
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const Bgr p = pixelAt(ball, x, y);
            uint8_t* o = p0 + y * s0 + x * 4;
            o[0] = p.b, o[1] = p.g, o[2] = p.r, o[3] = 0xFF;
          }
        break;
      case GST_VIDEO_FORMAT_YUY2:
        // Two neighbouring pixels share four bytes and one chroma pair, taken from the left one.
        // Inside the ball they read 88, 101, 88, 219. The bound x + 1 < w keeps an odd width from
        // running past its row.
        for (int y = 0; y < h; ++y)
          for (int x = 0; x + 1 < w; x += 2) {
            const Bgr a = pixelAt(ball, x, y), b = pixelAt(ball, x + 1, y);
            uint8_t* o = p0 + y * s0 + x * 2;
            o[0] = lumaOf(a), o[1] = cbOf(a), o[2] = lumaOf(b), o[3] = crOf(a);
          }
        break;
      case GST_VIDEO_FORMAT_NV12:
      case GST_VIDEO_FORMAT_I420: {
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) p0[y * s0 + x] = lumaOf(pixelAt(ball, x, y));
        const bool nv12 = GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_NV12;
        auto* p1 = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 1));
        const int s1 = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 1);
        auto* p2 = nv12 ? nullptr : static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 2));
        const int s2 = nv12 ? 0 : GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 2);
        // One chroma pair covers a block of two by two pixels and is taken from its top left
        // pixel. NV12 interleaves Cb and Cr in the second plane; I420 keeps them in two planes, so
        // p2 is used for I420 alone.
        for (int y = 0; y < h / 2; ++y)
          for (int x = 0; x < w / 2; ++x) {
            const Bgr p = pixelAt(ball, 2 * x, 2 * y);
            if (nv12) {
              p1[y * s1 + 2 * x] = cbOf(p);
              p1[y * s1 + 2 * x + 1] = crOf(p);
            } else {
              p1[y * s1 + x] = cbOf(p);
              p2[y * s2 + x] = crOf(p);
            }
          }
        break;
      }
      default:
        break;
    }
  }

  GstBuffer* nextBuffer() const {
    // Bayer data has one byte a pixel, so 640 by 480 needs 307200 bytes.
    const gsize size =
        bayer ? static_cast<gsize>(GST_VIDEO_INFO_WIDTH(&info)) * GST_VIDEO_INFO_HEIGHT(&info)
              : GST_VIDEO_INFO_SIZE(&info);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
    if (!bayer) {
      GstVideoFrame frame;
      if (gst_video_frame_map(&frame, const_cast<GstVideoInfo*>(&info), buffer, GST_MAP_WRITE)) {
        fill(frame);
        gst_video_frame_unmap(&frame);
      }
    } else {
      // Bayer frames are one flat value without a ball, so they show that frames flow but not
      // where anything is.
      gst_buffer_memset(buffer, 0, 0x40, size);
    }
    const GstClockTime step = static_cast<GstClockTime>(camera.frameIntervalMs) * GST_MSECOND;
    // Computed from the index and not from the clock, so late sleeps do not shift it: with an
    // interval of 33 ms, frame 3 is stamped 99 ms.
    GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(index) * step;
    GST_BUFFER_DURATION(buffer) = step;
    return buffer;
  }
};

// Called by appsrc when it wants data; a call pushes one buffer at most.
void needData(GstAppSrc* src, guint, gpointer user) {
  auto* feed = static_cast<Feed*>(user);
  // The first frame goes out without a wait, so the format is negotiated at once. A false wait
  // means the pad is flushing, and a buffer would be refused.
  if (feed->index > 0 && !feed->waitInterval()) return;
  const int i = feed->index;
  const SyntheticCamera& c = feed->camera;
  // A negative limit is off. With errorAfter 3, frames 0, 1 and 2 are delivered and the error
  // takes the place of the fourth; with 0 no frame comes at all. When limits coincide, the error
  // goes before the end and the end before the hold.
  if (c.errorAfter >= 0 && i >= c.errorAfter) {
    // What v4l2src does when the device goes: a read error, then the end.
    GError* error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ,
                                        "Could not read from resource.");
    gst_element_post_message(GST_ELEMENT(src),
                             gst_message_new_error(GST_OBJECT(src), error, "device removed"));
    // The message holds its own copy of the error, so this one is still ours to free.
    g_error_free(error);
    gst_app_src_end_of_stream(src);
    return;
  }
  if (c.endAfter >= 0 && i >= c.endAfter) {
    gst_app_src_end_of_stream(src);
    return;
  }
  // Returning without a buffer leaves appsrc waiting until it is stopped.
  if (c.holdAfter >= 0 && i >= c.holdAfter) return;
  GstBuffer* buffer = feed->nextBuffer();
  // The push takes the buffer over whatever it returns, so it is not released here. A refused
  // frame does not count, and the index stays in step with what was accepted.
  if (gst_app_src_push_buffer(src, buffer) == GST_FLOW_OK) {
    ++feed->index;
    feed->pushed->fetch_add(1);
  }
}

void freeFeed(gpointer user) {
  delete static_cast<Feed*>(user);
}

void freeControls(gpointer data) {
  delete static_cast<std::shared_ptr<RecordingControls>*>(data);
}

GstElement* makeAppsrc(const SyntheticCamera& camera, const CameraMode& mode,
                       std::shared_ptr<std::atomic<int>> pushed) {
  CapsPtr modeCaps(gst_caps_from_string(mode.caps.c_str()));
  if (!modeCaps) return nullptr;
  const GstStructure* s = gst_caps_get_structure(modeCaps.get(), 0);
  const bool jpeg = gst_structure_has_name(s, "image/jpeg");
  const bool bayer = gst_structure_has_name(s, "video/x-bayer");
  // JPEG frames are made by jpegenc from our I420 picture.
  CapsPtr feedCaps(jpeg ? gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420",
                                              "width", G_TYPE_INT, mode.width, "height", G_TYPE_INT,
                                              mode.height, "framerate", GST_TYPE_FRACTION,
                                              std::max(mode.fpsNum, 1), std::max(mode.fpsDen, 1),
                                              nullptr)
                        : gst_caps_copy(modeCaps.get()));

  auto feed = std::make_unique<Feed>();
  feed->camera = camera;
  feed->bayer = bayer;
  feed->pushed = std::move(pushed);
  // Bayer caps are not raw video that this call can read, so for them the size is put in by hand
  // below, with GRAY8 standing for one byte a pixel.
  if (!bayer && !gst_video_info_from_caps(&feed->info, feedCaps.get())) return nullptr;
  if (bayer)
    gst_video_info_set_format(&feed->info, GST_VIDEO_FORMAT_GRAY8, mode.width, mode.height);

  GstElement* appsrc = gst_element_factory_make("appsrc", nullptr);
  if (appsrc == nullptr) return nullptr;
  // Time format is needed because the buffers carry timestamps in nanoseconds.
  g_object_set(appsrc, "caps", feedCaps.get(), "format", GST_FORMAT_TIME, "is-live", FALSE, "block",
               FALSE, nullptr);
  feed->pad = gst_element_get_static_pad(appsrc, "src");
  GstAppSrcCallbacks callbacks{};
  callbacks.need_data = needData;
  // Ownership of the feed passes to appsrc here, and freeFeed deletes it when the callbacks are
  // dropped. On the earlier returns the unique_ptr still frees it.
  gst_app_src_set_callbacks(GST_APP_SRC(appsrc), &callbacks, feed.release(), freeFeed);
  if (!jpeg) return appsrc;

  GstElement* bin = gst_bin_new(nullptr);
  GstElement* encoder = gst_element_factory_make("jpegenc", nullptr);
  if (encoder == nullptr) {
    // New elements have a floating reference. Sinking it first makes it a real one, and dropping
    // that destroys the element, the feed included.
    gst_object_unref(gst_object_ref_sink(appsrc));
    gst_object_unref(gst_object_ref_sink(bin));
    return nullptr;
  }
  gst_bin_add_many(GST_BIN(bin), appsrc, encoder, nullptr);
  gst_element_link(appsrc, encoder);
  GstPad* out = gst_element_get_static_pad(encoder, "src");
  // The ghost pad shows the encoder's output as the bin's own "src", so the caller can link the
  // bin like a plain source.
  gst_element_add_pad(bin, gst_ghost_pad_new("src", out));
  gst_object_unref(out);
  return bin;
}

}  // namespace

CameraMode syntheticMode(SyntheticFormat format, int32_t width, int32_t height, int32_t fps) {
  CameraMode m;
  m.width = width;
  m.height = height;
  m.fpsNum = fps;
  m.fpsDen = 1;
  // Typed caps text as GStreamer parses it: YUY2 at 640, 480 and 30 gives
  // video/x-raw,format=(string)YUY2,width=(int)640,height=(int)480,framerate=(fraction)30/1.
  const std::string size = ",width=(int)" + std::to_string(width) + ",height=(int)" +
                           std::to_string(height) + ",framerate=(fraction)" + std::to_string(fps) +
                           "/1";
  switch (format) {
    case SyntheticFormat::bgrx:
      m.code = "?";
      m.caps = "video/x-raw,format=(string)BGRx" + size;
      break;
    case SyntheticFormat::yuy2:
      m.code = "YUY2";
      m.caps = "video/x-raw,format=(string)YUY2" + size;
      break;
    case SyntheticFormat::nv12:
      m.code = "NV12";
      m.caps = "video/x-raw,format=(string)NV12" + size;
      break;
    case SyntheticFormat::mjpg:
      m.code = "MJPG";
      m.caps = "image/jpeg" + size;
      break;
    case SyntheticFormat::bayer:
      m.code = "BA81";
      m.caps = "video/x-bayer,format=(string)bggr" + size;
      break;
  }
  return m;
}

// Models a camera with both automatic modes on: exposure in aperture priority and white balance in
// auto.
std::shared_ptr<RecordingControls> RecordingControls::typical() {
  auto c = std::make_shared<RecordingControls>();
  c->add(V4L2_CID_EXPOSURE_AUTO,
         {V4L2_EXPOSURE_APERTURE_PRIORITY, V4L2_EXPOSURE_APERTURE_PRIORITY});
  c->add(V4L2_CID_EXPOSURE_ABSOLUTE, {157, 250});
  c->add(V4L2_CID_AUTO_WHITE_BALANCE, {1, 1});
  c->add(V4L2_CID_WHITE_BALANCE_TEMPERATURE, {4600, 4000});
  return c;
}

// Replaces an existing control of the same id and leaves no trace in writes().
void RecordingControls::add(uint32_t id, Control control) {
  std::lock_guard lock(mutex_);
  controls_[id] = control;
}

std::optional<int32_t> RecordingControls::value(uint32_t id) const {
  std::lock_guard lock(mutex_);
  auto it = controls_.find(id);
  if (it == controls_.end()) return std::nullopt;
  return it->second.value;
}

std::vector<std::string> RecordingControls::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::optional<int32_t> RecordingControls::read(uint32_t id) {
  // Takes no lock of its own, since value() locks the same mutex and a second lock by this thread
  // would hang.
  return value(id);
}

std::optional<int32_t> RecordingControls::readDefault(uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = controls_.find(id);
  if (it == controls_.end()) return std::nullopt;
  return it->second.defaultValue;
}

bool RecordingControls::write(uint32_t id, int32_t value) {
  std::lock_guard lock(mutex_);
  auto it = controls_.find(id);
  // A control that was not added refuses the write, and the attempt is not logged.
  if (it == controls_.end()) return false;
  it->second.value = value;
  // Logged in order as decimal text: id 5 set to 7 reads "5=7". Writing the value already held is
  // logged as well.
  writes_.push_back(std::to_string(id) + "=" + std::to_string(value));
  return true;
}

void SyntheticCameraDevices::setCameras(std::vector<SyntheticCamera> cameras) {
  std::lock_guard lock(mutex_);
  cameras_ = std::move(cameras);
}

void SyntheticCameraDevices::failEnumeration(uint32_t code) {
  std::lock_guard lock(mutex_);
  // Affects list() alone; makeSource still opens a configured camera.
  enumerationError_ = code;
}

void SyntheticCameraDevices::setOpenHook(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(mutex_);
  openHook_ = std::move(hook);
}

CameraDeviceList SyntheticCameraDevices::list() {
  std::lock_guard lock(mutex_);
  CameraDeviceList out;
  if (enumerationError_) {
    out.failed = true;
    out.errorCode = *enumerationError_;
    return out;
  }
  for (const SyntheticCamera& c : cameras_) out.devices.push_back({c.id, c.name, c.id, c.modes});
  return out;
}

GstElement* SyntheticCameraDevices::makeSource(const CameraDevice& device, const CameraMode* mode,
                                               uint32_t* errorCode) {
  SyntheticCamera camera;
  std::function<void(const std::string&)> hook;
  {
    // All that is needed is copied under the lock, which ends before the hook runs. The hook may
    // therefore block, or call setCameras on this object, without a deadlock.
    std::lock_guard lock(mutex_);
    auto it = std::find_if(cameras_.begin(), cameras_.end(),
                           [&](const SyntheticCamera& c) { return c.id == device.id; });
    if (it == cameras_.end()) {
      if (errorCode != nullptr) *errorCode = GST_RESOURCE_ERROR_NOT_FOUND;
      return nullptr;
    }
    camera = *it;
    // Recorded before the element is built, so the id and caps of a failed attempt show up too.
    lastId_ = device.id;
    lastCaps_ = mode != nullptr ? mode->caps : std::string();
    hook = openHook_;
  }
  if (hook) hook(device.id);
  // Without a mode the appsrc plays BGRx at 640 by 480 and 30 frames a second.
  const CameraMode fallback = syntheticMode(SyntheticFormat::bgrx, 640, 480, 30);
  const CameraMode& chosen = mode != nullptr ? *mode : fallback;
  GstElement* source = nullptr;
  switch (camera.source) {
    case SyntheticCamera::Source::appsrc:
      source = makeAppsrc(camera, chosen, pushed_);
      break;
    case SyntheticCamera::Source::videotestsrc:
      source = gst_element_factory_make("videotestsrc", nullptr);
      if (source != nullptr) {
        g_object_set(source, "is-live", TRUE, nullptr);
        gst_util_set_object_arg(G_OBJECT(source), "pattern", "ball");
        // Of the frame limits, only endAfter applies to this kind, as the element's own buffer
        // count.
        if (camera.endAfter >= 0) g_object_set(source, "num-buffers", camera.endAfter, nullptr);
      }
      break;
    case SyntheticCamera::Source::missing:
      // The element is made without trouble; it fails later, when it tries to open a device node
      // that does not exist.
      source = gst_element_factory_make("v4l2src", nullptr);
      if (source != nullptr) g_object_set(source, "device", "/dev/qv-no-such-camera", nullptr);
      break;
    case SyntheticCamera::Source::noOutput:
      // A sink has no source pad, so there is nothing to link downstream.
      source = gst_element_factory_make("fakesink", nullptr);
      break;
  }
  if (source == nullptr) {
    if (errorCode != nullptr) *errorCode = GST_CORE_ERROR_MISSING_PLUGIN;
    return nullptr;
  }
  // The element gets its own shared_ptr on the heap, so the recorder lives at least as long as the
  // element; freeControls deletes that pointer with it.
  if (camera.controls)
    g_object_set_data_full(G_OBJECT(source), kControlsKey,
                           new std::shared_ptr<RecordingControls>(camera.controls), freeControls);
  return source;
}

std::unique_ptr<CameraControls> SyntheticCameraDevices::controls(GstElement* source) {
  auto* c = static_cast<std::shared_ptr<RecordingControls>*>(
      g_object_get_data(G_OBJECT(source), kControlsKey));
  // A camera set up without controls yields null, not an empty set.
  if (c == nullptr) return nullptr;
  return std::make_unique<ControlsView>(*c);
}

std::string SyntheticCameraDevices::lastOpenedId() const {
  std::lock_guard lock(mutex_);
  return lastId_;
}

std::string SyntheticCameraDevices::lastModeCaps() const {
  std::lock_guard lock(mutex_);
  return lastCaps_;
}

SyntheticBall syntheticBallAt(int index, int32_t width, int32_t height) {
  // Sweeps across the middle third and back, one step a frame.
  const int phase = index % 40;
  const double t = (phase < 20 ? phase : 40 - phase) / 20.0;
  return {width * (0.35 + 0.3 * t), height * 0.5, height / 8.0};
}

std::vector<uint8_t> syntheticBgra(int index, int32_t width, int32_t height) {
  // Widened before multiplying, so a large picture does not overflow int.
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
  const SyntheticBall ball = syntheticBallAt(index, width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Uses the same pixelAt as Feed::fill, so a BGRx frame of the same index and size has the
      // same pixels, here in rows without padding.
      const Bgr p = pixelAt(ball, x, y);
      uint8_t* o = out.data() + (static_cast<size_t>(y) * width + x) * 4;
      o[0] = p.b, o[1] = p.g, o[2] = p.r, o[3] = 0xFF;
    }
  return out;
}

}  // namespace qv::vision::testing

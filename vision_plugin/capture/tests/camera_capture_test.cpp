/*
 * Runs CameraCapture against synthetic devices and checks start errors, mode choice, pixels,
 * faults, stopping, control locking and a live tracker. A test sets its cameras first and then
 * starts the capture, because the start reads the device list. Frames come back through
 * FrameCatcher's sink on the capture thread while the test thread waits, so the tests poll with a
 * generous limit instead of sleeping for a fixed time.
 */
#include "capture/camera_capture.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "capture/testing/synthetic_camera.h"
#include "quorvanta_vision.h"

namespace qv::vision {
namespace {

using testing::RecordingControls;
using testing::SyntheticCamera;
using testing::SyntheticCameraDevices;
using testing::SyntheticFormat;
using testing::syntheticMode;

// Polls every 5 ms and returns as soon as the predicate holds, so the limit costs time only when a
// test fails. The predicate runs on the test thread and has to lock whatever it shares with the
// capture thread.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Keeps the newest frame the capture thread delivered.
struct FrameCatcher {
  // Taken by the sink on the capture thread and by count and pixel on the test thread, so that the
  // bytes and the width used to index them belong to the same frame.
  std::mutex mutex;
  std::vector<uint8_t> last;
  int width = 0;
  int height = 0;
  int frames = 0;

  FrameSink sink() {
    // Captures this, so the catcher has to stay in place and alive for as long as a capture holds
    // the sink.
    return [this](const uint8_t* p, int32_t w, int32_t h) {
      std::lock_guard lock(mutex);
      // The bytes are copied, as the pointer is used only during the call. Rows are taken as
      // tightly packed, 4 bytes a pixel: 320x240 gives 307200 bytes. The cast comes first so that
      // the product is computed in size_t.
      last.assign(p, p + static_cast<size_t>(w) * h * 4);
      width = w;
      height = h;
      ++frames;
    };
  }
  int count() {
    std::lock_guard lock(mutex);
    return frames;
  }
  // BGRA at (x, y) of the newest frame.
  std::array<int, 4> pixel(int x, int y) {
    std::lock_guard lock(mutex);
    // For (4, 4) in a frame 320 wide the offset is (4 * 320 + 4) * 4 = 5136. A frame has to have
    // arrived and the point has to lie inside it, so callers wait for a count above 0 first.
    const uint8_t* p = last.data() + (static_cast<size_t>(y) * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
  }
};

SyntheticCamera camera(std::string id, std::vector<CameraMode> modes) {
  SyntheticCamera c;
  // Built before the id is moved from on the next line.
  c.name = "Camera " + id;
  c.id = std::move(id);
  c.modes = std::move(modes);
  return c;
}

class CaptureRig : public ::testing::Test {
 protected:
  std::shared_ptr<SyntheticCameraDevices> devices = std::make_shared<SyntheticCameraDevices>();
  // Before the capture, so it outlives the capture thread that feeds it.
  FrameCatcher frames;
  CameraCapture capture{devices};

  CaptureStart start(CaptureRequest request = {}, uint64_t tracker = 0) {
    return capture.start(request, tracker, frames.sink());
  }
};

TEST_F(CaptureRig, StartErrorsNameTheStepAndItsCode) {
  struct Case {
    const char* what;
    SyntheticCamera::Source source;
    SyntheticFormat format;
    const char* error;
  };
  const Case cases[] = {
      {"device node gone", SyntheticCamera::Source::missing, SyntheticFormat::yuy2,
       "camera could not be opened (in use or blocked by privacy settings) (0x00000003)"},
      {"source without output", SyntheticCamera::Source::noOutput, SyntheticFormat::yuy2,
       "source reader failed (0x00000005)"},
      {"format nothing converts", SyntheticCamera::Source::appsrc, SyntheticFormat::bayer,
       "camera has no RGB conversion (0x00000007)"},
  };
  for (const Case& c : cases) {
    SyntheticCamera cam = camera("cam", {syntheticMode(c.format, 320, 240, 30)});
    cam.source = c.source;
    devices->setCameras({cam});
    const CaptureStart s = start();
    EXPECT_FALSE(s.ok) << c.what;
    EXPECT_EQ(s.error, c.error) << c.what;
  }

  // An empty list is not an enumeration failure, so the text is the same as below but the code
  // stays 0.
  devices->setCameras({});
  EXPECT_EQ(start().error, "no camera found (0x00000000)");
  devices->failEnumeration(12);  // a missing plug-in
  // The code is printed in hex: 12 becomes 0000000c.
  EXPECT_EQ(start().error, "no camera found (0x0000000c)");
  // A failed start reports through its return value alone; it leaves no fault text and delivers no
  // frame.
  EXPECT_TRUE(capture.faultText().empty());
  EXPECT_EQ(frames.count(), 0);
}

TEST_F(CaptureRig, EveryNativeFormatArrivesAsBgraWithTheBallInPlace) {
  struct Case {
    SyntheticFormat format;
    const char* code;
    int tolerance;  // JPEG and chroma subsampling blur colours
  };
  const Case cases[] = {{SyntheticFormat::bgrx, "?", 0},
                        {SyntheticFormat::yuy2, "YUY2", 12},
                        {SyntheticFormat::nv12, "NV12", 12},
                        {SyntheticFormat::mjpg, "MJPG", 24}};
  for (const Case& c : cases) {
    SyntheticCamera cam = camera("cam", {syntheticMode(c.format, 320, 240, 30)});
    cam.holdAfter = 1;  // frame 0 stays the newest
    devices->setCameras({cam});
    // Otherwise the wait below would be satisfied by the frame of the previous format. The capture
    // is not running here: the last round ended with a stop.
    frames.frames = 0;
    const CaptureStart s = start({"", 320, 240, 30});
    ASSERT_TRUE(s.ok) << c.code << ": " << s.error;
    EXPECT_EQ(s.info.width, 320);
    EXPECT_EQ(s.info.height, 240);
    EXPECT_EQ(s.info.fps, 30.0);
    EXPECT_EQ(s.info.format, c.code);
    ASSERT_TRUE(eventually([&] { return frames.count() > 0; })) << c.code;
    const auto ball = testing::syntheticBallAt(0, 320, 240);
    const auto inside = frames.pixel(static_cast<int>(ball.x), static_cast<int>(ball.y));
    const auto corner = frames.pixel(4, 4);
    // The ball is 230/20/30 in red, green and blue, so in BGRA order it reads 30, 20, 230. Alpha
    // has to come out as 255 although none of the source formats carries a meaningful one.
    const std::array<int, 4> red{30, 20, 230, 255}, grey{80, 80, 80, 255};
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(inside[k], red[k], c.tolerance) << c.code << " channel " << k;
      EXPECT_NEAR(corner[k], grey[k], c.tolerance) << c.code << " channel " << k;
    }
    capture.stop();
  }
}

TEST_F(CaptureRig, TheCameraIdPicksTheLastMatchAndAVanishedIdTheFirst) {
  devices->setCameras({camera("front", {syntheticMode(SyntheticFormat::yuy2, 640, 480, 30)}),
                       camera("usb", {syntheticMode(SyntheticFormat::yuy2, 1280, 720, 30),
                                      syntheticMode(SyntheticFormat::mjpg, 1280, 720, 30)}),
                       camera("usb", {syntheticMode(SyntheticFormat::nv12, 320, 240, 30)})});
  struct Case {
    const char* id;
    const char* opened;
    int width;
  };
  // Two cameras share the id "usb", so the id alone can't tell which was opened; the width can.
  // 320 is the last of them, chosen even though the first offers exactly the requested 1280x720.
  const Case cases[] = {{"", "front", 640}, {"usb", "usb", 320}, {"unplugged", "front", 640}};
  for (const Case& c : cases) {
    // No stop between the rounds: a start on a running capture has to replace the old session by
    // itself.
    const CaptureStart s = start({c.id, 1280, 720, 30});
    ASSERT_TRUE(s.ok) << c.id << ": " << s.error;
    EXPECT_EQ(devices->lastOpenedId(), c.opened) << c.id;
    EXPECT_EQ(s.info.width, c.width) << c.id;
  }
  // The raw mode wins over the same size in MJPG.
  devices->setCameras({camera("usb", {syntheticMode(SyntheticFormat::mjpg, 1280, 720, 30),
                                      syntheticMode(SyntheticFormat::yuy2, 1280, 720, 30)})});
  // MJPG is listed first here, so taking the first mode of the right size would fail.
  EXPECT_EQ(start({"", 1280, 720, 30}).info.format, "YUY2");
}

TEST_F(CaptureRig, AnUnplugOrEndWhileRunningIsAFaultAndStopStillSucceeds) {
  struct Case {
    int errorAfter;
    int endAfter;
    const char* fault;
  };
  // The first camera posts a read error and then ends, and the fault has to keep the error's code.
  // The second just ends, which has no error behind it and gives 0.
  const Case cases[] = {{3, -1, "The camera stopped delivering frames (0x00000009)."},
                        {-1, 2, "The camera stopped delivering frames (0x00000000)."}};
  for (const Case& c : cases) {
    SyntheticCamera cam = camera("cam", {syntheticMode(SyntheticFormat::yuy2, 320, 240, 30)});
    cam.errorAfter = c.errorAfter;
    cam.endAfter = c.endAfter;
    devices->setCameras({cam});
    ASSERT_TRUE(start().ok);
    ASSERT_TRUE(eventually([&] { return !capture.faultText().empty(); }));
    EXPECT_EQ(capture.faultText(), c.fault);
    capture.stop();
    EXPECT_EQ(capture.faultText(), c.fault);  // readable until the next start
  }
  devices->setCameras({camera("cam", {syntheticMode(SyntheticFormat::yuy2, 320, 240, 30)})});
  // Read directly after the start, without polling: the old fault has to be gone by the time start
  // returns.
  ASSERT_TRUE(start().ok);
  EXPECT_EQ(capture.faultText(), "");
}

TEST_F(CaptureRig, StopDuringABlockedPullNeedsNoFurtherFrameAndLeavesNoFault) {
  SyntheticCamera cam = camera("cam", {syntheticMode(SyntheticFormat::yuy2, 320, 240, 30)});
  cam.frameIntervalMs = 10 * 60 * 1000;  // the second frame would come in ten minutes
  devices->setCameras({cam});
  ASSERT_TRUE(start().ok);
  // Frame 0 comes at once. After it the capture thread can only wait for a frame that is ten
  // minutes away, so stop has to wake it or the test would hang.
  ASSERT_TRUE(eventually([&] { return frames.count() == 1; }));
  capture.stop();
  // The interrupted wait must not be taken for a camera that stopped delivering.
  EXPECT_EQ(capture.faultText(), "");
  EXPECT_EQ(frames.count(), 1);
  capture.stop();  // stopped twice is fine
}

TEST_F(CaptureRig, AutoLockRequestsReachTheControlsBeforeTheNextFrame) {
  SyntheticCamera cam = camera("cam", {syntheticMode(SyntheticFormat::yuy2, 320, 240, 30)});
  // The device list gets a copy of cam, but the copy shares this pointer, so the test sees the
  // writes made through the capture.
  cam.controls = RecordingControls::typical();
  devices->setCameras({cam});
  capture.requestAutoLock(true);  // no camera yet: kept for the next start
  ASSERT_TRUE(start().ok);
  // Four writes: both automatics off and both values frozen.
  ASSERT_TRUE(eventually([&] { return cam.controls->writes().size() == 4; }));
  EXPECT_EQ(cam.controls->value(V4L2_CID_EXPOSURE_AUTO), V4L2_EXPOSURE_MANUAL);
  EXPECT_EQ(cam.controls->value(V4L2_CID_AUTO_WHITE_BALANCE), 0);
  capture.requestAutoLock(false);
  ASSERT_TRUE(eventually([&] { return cam.controls->writes().size() == 6; }));
  EXPECT_EQ(cam.controls->value(V4L2_CID_EXPOSURE_AUTO), V4L2_EXPOSURE_APERTURE_PRIORITY);
  EXPECT_EQ(cam.controls->value(V4L2_CID_AUTO_WHITE_BALANCE), 1);
  // Taken once: further frames write nothing.
  const int seen = frames.count();
  // Three more frames give a request that was not cleared the chance to be applied again and show
  // up in the log.
  ASSERT_TRUE(eventually([&] { return frames.count() > seen + 2; }));
  EXPECT_EQ(cam.controls->writes().size(), 6u);
}

TEST_F(CaptureRig, ALiveTrackerFollowsTheSyntheticBall) {
  devices->setCameras({camera("cam", {syntheticMode(SyntheticFormat::yuy2, 320, 240, 30)})});
  qvvis_tracker* tracker = qvvis_create(0);
  ASSERT_NE(tracker, nullptr);
  // The capture takes the tracker as a number, converted the same way as the C interface does for
  // its registry.
  const auto handle = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(tracker));
  ASSERT_TRUE(start({}, handle).ok);
  QvvisResult result{};
  // Waits for a later result with the object found, not just the first hit, so the tracker has to
  // keep up with a moving ball.
  ASSERT_TRUE(eventually([&] {
    return qvvis_read_result(tracker, &result) == 1 && result.objects[0].found != 0 &&
           result.seq > 10;
  }));
  EXPECT_EQ(result.frameWidth, 320);
  EXPECT_EQ(result.frameHeight, 240);
  // The ball sweeps the middle third of the frame at half height.
  EXPECT_GT(result.objects[0].x, 320 * 0.3);
  // The limits are 96 and 224, while the middle third runs from about 107 to 213, which leaves
  // some 10 pixels for tracking error on either side.
  EXPECT_LT(result.objects[0].x, 320 * 0.7);
  EXPECT_NEAR(result.objects[0].y, 120, 12);
  // Stopped first, so that the capture is no longer feeding the tracker when its handle goes away.
  capture.stop();
  qvvis_destroy(tracker);
}

}  // namespace
}  // namespace qv::vision

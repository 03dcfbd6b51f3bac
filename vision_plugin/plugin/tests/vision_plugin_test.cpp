// The camera plug-in through its channel as the application uses it: a real
// plug-in host (messenger and textures), synthetic cameras, and a private
// bus with a fake notification-area watcher.
// Before Qt, whose "slots" keyword would rewrite a field of the records.
#include "quorvanta_vision.h"

#include <gtest/gtest.h>

#include <linux/videodev2.h>
#include <QGuiApplication>
#include <QStyleHints>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>
#include <cmath>
#include <mutex>
#include <optional>

#include "capture/in_process_capture.h"
#include "capture/module_capture.h"
#include "capture/testing/synthetic_camera.h"
#include "desktop_tray/status_notifier.h"
#include "engine/method_channel.h"
#include "engine/plugin_host.h"
#include "fake_desktop_bus/fake_desktop_bus.h"
#include "plugin/quorvanta_vision_plugin.h"
#include "plugin/taskbar_indicator.h"

namespace quorvanta_vision {
namespace {

using qv::engine::EncodableList;
using qv::engine::EncodableMap;
using qv::engine::EncodableValue;
using qv::engine::MethodResponse;
using qv::testing::FakeDesktopBus;
using qv::vision::testing::RecordingControls;
using qv::vision::testing::SyntheticCamera;
using qv::vision::testing::SyntheticCameraDevices;
using qv::vision::testing::SyntheticFormat;
using qv::vision::testing::syntheticMode;

// Turns the Qt event loop until `pred` holds or the time is up. The plug-in answers on the main
// thread, which is the test's own, so a plain sleep would hold back the very answer awaited.
// `pred` is tried before the first turn, so a condition that already holds returns at once.
template <typename Pred>
bool waitFor(Pred pred, int timeoutMs = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Builds a method's argument map. Each value keeps the type of its C++ expression (15.0 a double,
// int32_t{15} an int32), which the cases on argument types depend on. A key given twice keeps the
// last value.
EncodableValue args(std::initializer_list<std::pair<const char*, EncodableValue>> entries) {
  EncodableMap m;
  for (const auto& [k, v] : entries) m[EncodableValue(k)] = v;
  return EncodableValue(std::move(m));
}

// Gives a null value when the response holds no map or lacks the key, so an expectation fails
// instead of following a null pointer. Otherwise the reference points into `r`, which must outlive
// it.
const EncodableValue& member(const MethodResponse& r, const char* key) {
  static const EncodableValue kNone;
  const auto* map = r.value.get<EncodableMap>();
  const EncodableValue* v = map != nullptr ? qv::engine::findKey(*map, key) : nullptr;
  return v != nullptr ? *v : kNone;
}

SyntheticCamera camera(std::string id, std::vector<qv::vision::CameraMode> modes) {
  SyntheticCamera c;
  // Has to come before the move of `id` on the next line.
  c.name = "Camera " + id;
  c.id = std::move(id);
  c.modes = std::move(modes);
  return c;
}

// Runs the plug-in in a host with a window, synthetic cameras and a private bus. Tests drive it
// through channel calls and look for the effects in the window title, the bus, the textures and
// the devices.
class VisionRig : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.ok()) << bus.reason();
    window.setWindowTitle("Hushlantern");
    host.setTopLevelWindow(&window);
    VisionPluginConfig config;
    // Virtual, and called here instead of in a constructor, so that a derived rig's override is
    // the one used and its folder is already set.
    config.makeCapture = captureFactory();
    config.sessionBusAddress = bus.address();
    QuorvantaVisionPlugin::RegisterWithRegistrar(
        host.registrarForPlugin("QuorvantaVisionPluginCApi"), config);
    // Stands in for the application's side of the channel: records what the plug-in asks and
    // answers with success.
    app.setMethodCallHandler([this](const qv::engine::MethodCall& call,
                                    std::unique_ptr<qv::engine::MethodResult> result) {
      calls.push_back(call.method);
      result->success();
    });
  }
  void TearDown() override {
    // The handler goes first, so a message sent during the shutdown no longer reaches `calls`. The
    // shutdown test has shut the host down already, so there the call below is the second one.
    app.setMethodCallHandler({});
    host.shutdown();
  }

  virtual qv::vision::CaptureFactory captureFactory() {
    return qv::vision::inProcessCapture(devices);
  }

  // Sends one message and turns the event loop until its answer is in, so calls made one after
  // another do not overlap. Without an answer in 20 s the expectation fails and a default response
  // is returned.
  MethodResponse call(const char* method, EncodableValue arguments = {}) {
    std::optional<MethodResponse> response;
    app.invokeMethod(method, std::move(arguments),
                     [&](MethodResponse r) { response = std::move(r); });
    EXPECT_TRUE(waitFor([&] { return response.has_value(); })) << method;
    return response.value_or(MethodResponse{});
  }
  // -1 stands for a missing id, so the checks for an id above 0 also catch a response without one.
  int64_t textureOf(const MethodResponse& r) {
    const EncodableValue& id = member(r, "textureId");
    return id.isNull() ? -1 : id.longValue();
  }
  // RGBA of the texture's current frame, empty when it has none.
  QImage copy(int64_t id) {
    QImage out;
    host.textureRegistrar().copyFrame(id, 0, 0, [&](const qv::engine::PixelBuffer& f) {
      // A QImage built over foreign memory does not own it; copy() gives the result pixels of its
      // own, which stay valid after the callback.
      out = QImage(f.buffer, static_cast<int>(f.width), static_cast<int>(f.height),
                   QImage::Format_RGBA8888)
                .copy();
    });
    return out;
  }

  // Members are destroyed in reverse order, so the channel and the host go before the window, the
  // devices and the bus they work with.
  FakeDesktopBus bus;
  std::shared_ptr<SyntheticCameraDevices> devices = std::make_shared<SyntheticCameraDevices>();
  QWidget window;
  qv::engine::PluginHost host;
  qv::engine::MethodChannel app{host.appMessenger(), kCameraChannel};
  std::vector<std::string> calls;  // what the plug-in asked of the application
};

// Start is judged by what it opened: the camera's id and the size and rate of the mode in the
// answer show which arguments were taken and which fell back to a default.
TEST_F(VisionRig, ListsCamerasAndStartTakesItsArgumentsByType) {
  const std::vector<qv::vision::CameraMode> modes = {
      syntheticMode(SyntheticFormat::yuy2, 1280, 720, 30),
      syntheticMode(SyntheticFormat::yuy2, 640, 480, 30)};
  // At 15 fps the exact size wins; at 30 the larger one with the rate.
  const std::vector<qv::vision::CameraMode> slowModes = {
      syntheticMode(SyntheticFormat::yuy2, 640, 480, 15),
      syntheticMode(SyntheticFormat::yuy2, 800, 600, 30)};
  devices->setCameras({camera("front", modes), camera("usb", modes), camera("slow", slowModes)});
  const MethodResponse list = call("listCameras");
  ASSERT_TRUE(list.ok());
  const auto* cams = list.value.get<EncodableList>();
  ASSERT_NE(cams, nullptr);
  ASSERT_EQ(cams->size(), 3u);
  const auto& second = *(*cams)[1].get<EncodableMap>();
  EXPECT_EQ(*qv::engine::findKey(second, "id"), EncodableValue("usb"));
  EXPECT_EQ(*qv::engine::findKey(second, "name"), EncodableValue("Camera usb"));
  EXPECT_EQ(*qv::engine::findKey(second, "facing"), EncodableValue("external"));

  struct Case {
    const char* what;
    EncodableValue arguments;
    const char* opened;
    int width;
    double fps;
  };
  // For "slow" the width tells whether fps was read: 15 as an int32 or int64 gives the 640 mode at
  // 15, while 15.0 as a double counts as not given and leads to the 800 mode at 30. In the same
  // way a width sent as text must not lead to the 1280 mode.
  const Case cases[] = {
      {"no arguments", EncodableValue(), "front", 640, 30},
      {"not a map", EncodableValue("front"), "front", 640, 30},
      {"fps as a double takes the default", args({{"cameraId", "slow"}, {"fps", 15.0}}), "slow",
       800, 30},
      {"fps as int32", args({{"cameraId", "slow"}, {"fps", int32_t{15}}}), "slow", 640, 15},
      {"fps as int64", args({{"cameraId", "slow"}, {"fps", int64_t{15}}}), "slow", 640, 15},
      {"width as text takes the default", args({{"width", "1280"}, {"height", 720}}), "front", 640,
       30},
      {"camera by id", args({{"cameraId", "usb"}, {"width", 1280}, {"height", 720}}), "usb", 1280,
       30},
      {"a vanished id opens the first", args({{"cameraId", "gone"}}), "front", 640, 30},
  };
  // There is no stop between the cases, so each start after the first also replaces a running
  // camera.
  for (const Case& c : cases) {
    const MethodResponse r = call("start", c.arguments);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error.message;
    EXPECT_EQ(devices->lastOpenedId(), c.opened) << c.what;
    EXPECT_EQ(member(r, "width"), EncodableValue(int32_t(c.width))) << c.what;
    EXPECT_EQ(member(r, "fps"), EncodableValue(c.fps)) << c.what;
    EXPECT_EQ(member(r, "format"), EncodableValue("YUY2")) << c.what;
    EXPECT_EQ(member(r, "previewRotation"), EncodableValue(int32_t{0})) << c.what;
    EXPECT_EQ(member(r, "mirrored"), EncodableValue(false)) << c.what;
    EXPECT_GT(textureOf(r), 0) << c.what;
  }
  EXPECT_TRUE(call("stop").ok());
  // An unknown method has to be answered too; with no answer call() would wait out its 20 s.
  EXPECT_EQ(call("nope").kind, MethodResponse::Kind::notImplemented);
  EXPECT_EQ(call("permission").value, EncodableValue(true));
}

TEST_F(VisionRig, ASecondStartUnregistersTheFirstTextureBeforeTheNextCameraOpens) {
  devices->setCameras({camera("cam", {syntheticMode(SyntheticFormat::bgrx, 320, 240, 30)})});
  // The open hook may run on another thread than the listener, so both take this lock before
  // touching `events`.
  std::mutex mutex;
  std::vector<std::string> events;
  devices->setOpenHook([&](const std::string&) {
    std::lock_guard lock(mutex);
    events.push_back("open");
  });
  const int64_t first = textureOf(call("start"));
  ASSERT_GT(first, 0);
  // Once a frame has been seen, an empty copy in the listener can only mean that the texture is
  // gone, not that its first frame is still to come.
  ASSERT_TRUE(waitFor([&] { return !copy(first).isNull(); }));
  host.textureRegistrar().addFrameListener(first, [&] {
    // Listeners also run when the texture is unregistered.
    if (copy(first).isNull()) {
      std::lock_guard lock(mutex);
      // The listener may run more than once after the texture has gone, and this records it once.
      // back() is valid because the first start has already added "open".
      if (events.back() != "gone") events.push_back("gone");
    }
  });
  const int64_t second = textureOf(call("start"));
  // A new texture gets a higher id, so the old id cannot show the second camera's picture.
  EXPECT_GT(second, first);
  std::lock_guard lock(mutex);
  // "gone" between the two "open" entries is the point: the first texture has been unregistered by
  // the time the second camera opens.
  EXPECT_EQ(events, (std::vector<std::string>{"open", "gone", "open"}));
}

TEST_F(VisionRig, StartErrorsAreCameraErrorsWithTheCaptureText) {
  SyntheticCamera missing = camera("cam", {syntheticMode(SyntheticFormat::yuy2, 640, 480, 30)});
  missing.source = SyntheticCamera::Source::missing;
  struct Case {
    std::vector<SyntheticCamera> cameras;
    EncodableValue arguments;
    const char* message;
  };
  // The first two cases fail on the camera, with the code in the text. The third has a working
  // camera, so only the tracker handle, which belongs to no tracker, can make it fail.
  const Case cases[] = {
      {{}, EncodableValue(), "no camera found (0x00000000)"},
      {{missing},
       EncodableValue(),
       "camera could not be opened (in use or blocked by privacy settings) (0x00000003)"},
      {{camera("cam", {syntheticMode(SyntheticFormat::yuy2, 640, 480, 30)})},
       args({{"tracker", int64_t{987654321}}}),
       "unknown tracker"},
  };
  for (const Case& c : cases) {
    devices->setCameras(c.cameras);
    const MethodResponse r = call("start", c.arguments);
    ASSERT_EQ(r.kind, MethodResponse::Kind::error) << c.message;
    EXPECT_EQ(r.error.code, "camera");
    EXPECT_EQ(r.error.message, c.message);
  }
  // A start that failed is reported by its own answer and leaves no fault for status to give.
  EXPECT_TRUE(call("status").value.isNull());
}

// The plug-in over the capture module in a folder of the case's own.
class VisionModuleRig : public VisionRig {
 protected:
  qv::vision::CaptureFactory captureFactory() override {
    // The closure takes a copy of the folder, so the factory does not refer back to the rig.
    return [folder = folder_] {
      return std::make_unique<qv::vision::ModuleCapture>(qv::vision::CaptureOptions{}, folder);
    };
  }
  // Set in the constructors of the derived rigs, which run before SetUp() asks for the factory.
  std::string folder_;
};

// Points the rig at an empty temporary folder, where no module can be found. The constructor's
// body runs after `empty_` has been made, so its path is ready, and the folder lasts as long as
// the rig.
class VisionWithoutModule : public VisionModuleRig {
 protected:
  VisionWithoutModule() { folder_ = empty_.path().toStdString(); }
  QTemporaryDir empty_;
};

// Only start turns the load failure into an error. A listing is empty, the auto lock is still
// accepted, status has no fault and stop succeeds.
TEST_F(VisionWithoutModule, StartFailsWithTheLoadersReasonAndTheRestStillAnswers) {
  const std::string expected = std::string("The camera module could not be loaded: ") + folder_ +
                               "/libquorvanta_vision_capture.so: cannot open shared object file";
  EXPECT_EQ(call("listCameras").value, EncodableValue(EncodableList{}));
  EXPECT_EQ(call("lockAuto", args({{"locked", true}})).value, EncodableValue(true));
  const MethodResponse r = call("start");
  ASSERT_EQ(r.kind, MethodResponse::Kind::error);
  EXPECT_EQ(r.error.code, "camera");
  // Only the beginning is compared, since the system's loader adds its own reason after these
  // words.
  EXPECT_EQ(r.error.message.substr(0, expected.size()), expected) << r.error.message;
  EXPECT_TRUE(call("status").value.isNull());
  EXPECT_EQ(call("stop").kind, MethodResponse::Kind::success);
}

// The module as built opens; what it finds depends on the machine.
class VisionOverBuiltModule : public VisionModuleRig {
 protected:
  VisionOverBuiltModule() { folder_ = QV_CAMERA_MODULE_DIR; }
};

TEST_F(VisionOverBuiltModule, StartReachesTheCamerasOfTheMachine) {
  EXPECT_EQ(call("listCameras").kind, MethodResponse::Kind::success);
  const MethodResponse r = call("start");
  // Passes with or without a camera on the machine: start may fail, but not because the module did
  // not load.
  if (r.kind == MethodResponse::Kind::error) {
    EXPECT_EQ(r.error.code, "camera");
    EXPECT_EQ(r.error.message.find("could not be loaded"), std::string::npos) << r.error.message;
  }
  EXPECT_EQ(call("stop").kind, MethodResponse::Kind::success);
}

TEST_F(VisionRig, AfterAnUnplugStatusGivesTheFaultAndStopSucceeds) {
  SyntheticCamera cam = camera("cam", {syntheticMode(SyntheticFormat::yuy2, 640, 480, 30)});
  cam.errorAfter = 4;
  devices->setCameras({cam});
  ASSERT_TRUE(call("start").ok());
  // The start has already succeeded, so the fault comes later and is found by asking. Each check
  // is a full call() with an event loop wait of its own.
  ASSERT_TRUE(waitFor([&] { return !call("status").value.isNull(); }));
  EXPECT_EQ(call("status").value,
            EncodableValue("The camera stopped delivering frames (0x00000009)."));
  EXPECT_TRUE(call("stop").ok());
}

TEST_F(VisionRig, StopDuringABlockedPullAnswersWithoutAFault) {
  SyntheticCamera cam = camera("cam", {syntheticMode(SyntheticFormat::yuy2, 640, 480, 30)});
  cam.frameIntervalMs = 10 * 60 * 1000;  // the next frame would come in ten minutes
  devices->setCameras({cam});
  const int64_t id = textureOf(call("start"));
  // Once the first frame is shown, the next is ten minutes away, so the stop below falls into that
  // wait.
  ASSERT_TRUE(waitFor([&] { return !copy(id).isNull(); }));
  // call() gives up after 20 s, far short of the 600,000 ms to the next frame, so this passes only
  // if stop breaks off the wait.
  EXPECT_TRUE(call("stop").ok());
  // A wait broken off by stop must not be reported as a camera fault.
  EXPECT_TRUE(call("status").value.isNull());
  EXPECT_TRUE(copy(id).isNull());  // unregistered
}

TEST_F(VisionRig, LockAutoBeforeStartReachesTheControlsAtTheNextStart) {
  SyntheticCamera cam = camera("cam", {syntheticMode(SyntheticFormat::yuy2, 640, 480, 30)});
  cam.controls = RecordingControls::typical();
  devices->setCameras({cam});
  EXPECT_EQ(call("lockAuto", args({{"locked", true}})).value, EncodableValue(true));
  // The lock is accepted with no camera open but writes nothing yet; it is kept for the start that
  // follows.
  EXPECT_TRUE(cam.controls->writes().empty());
  ASSERT_TRUE(call("start").ok());
  // Polled, because the writes may come after start has answered.
  ASSERT_TRUE(waitFor([&] { return cam.controls->writes().size() == 4; }));
  EXPECT_EQ(cam.controls->value(V4L2_CID_EXPOSURE_AUTO), V4L2_EXPOSURE_MANUAL);
  // "locked" that is not a bool unlocks, as a missing one does.
  EXPECT_EQ(call("lockAuto", args({{"locked", 1}})).value, EncodableValue(true));
  // The count runs on from the lock: 4 writes for locking and 2 for unlocking make 6.
  ASSERT_TRUE(waitFor([&] { return cam.controls->writes().size() == 6; }));
  EXPECT_EQ(cam.controls->value(V4L2_CID_EXPOSURE_AUTO), V4L2_EXPOSURE_APERTURE_PRIORITY);
}

TEST_F(VisionRig, ThePreviewShowsTheNewestFrameAndATrackerGetsEveryFrame) {
  SyntheticCamera cam = camera("cam", {syntheticMode(SyntheticFormat::bgrx, 320, 240, 30)});
  cam.holdAfter = 6;  // frame 5 stays the newest
  devices->setCameras({cam});
  qvvis_tracker* tracker = qvvis_create(0);
  ASSERT_NE(tracker, nullptr);
  // The channel carries no pointers, so the tracker's address travels as a 64-bit integer.
  const auto handle = static_cast<int64_t>(reinterpret_cast<uintptr_t>(tracker));
  const int64_t id = textureOf(call("start", args({{"tracker", handle}})));
  ASSERT_GT(id, 0);
  const std::vector<uint8_t> bgra = qv::vision::testing::syntheticBgra(5, 320, 240);
  QImage expected(320, 240, QImage::Format_RGBA8888);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      // Four bytes a pixel in the order blue, green, red: pixel (0, 1) begins at byte 320 * 4 =
      // 1280. QColor takes red first, hence p[2], p[1], p[0].
      const uint8_t* p = bgra.data() + (y * 320 + x) * 4;
      expected.setPixelColor(x, y, QColor(p[2], p[1], p[0]));
    }
  // The whole picture has to match frame 5, so the wait goes on while an earlier frame is shown.
  ASSERT_TRUE(waitFor([&] { return copy(id) == expected; }));
  // Saved for a person to look at; the test does not read it back.
  const QString screens = QCoreApplication::applicationDirPath() + "/../screens";
  QDir().mkpath(screens);
  copy(id).save(screens + "/vision_preview.png");

  QvvisResult result{};
  const double ballX = qv::vision::testing::syntheticBallAt(5, 320, 240).x;
  // Results are polled until the tracker has found the ball within 4 pixels of its place in frame
  // 5; a result from an earlier frame only prolongs the wait.
  ASSERT_TRUE(waitFor([&] {
    return qvvis_read_result(tracker, &result) == 1 && result.objects[0].found == 1 &&
           std::abs(result.objects[0].x - ballX) < 4;
  })) << result.seq
      << " " << result.objects[0].found << " " << result.objects[0].x << " " << ballX;
  EXPECT_TRUE(call("stop").ok());
  // Destroyed only after stop has answered, since the capture was started with this tracker's
  // handle.
  qvvis_destroy(tracker);
}

TEST(CameraOnIcon, IsARedDiscOfRadiusSeven) {
  const QImage icon = cameraOnIcon();
  ASSERT_EQ(icon.size(), QSize(16, 16));
  int red = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const double dx = x - 7.5, dy = y - 7.5;
      const QRgb expected = dx * dx + dy * dy <= 49 ? 0xFFE02020u : 0u;
      EXPECT_EQ(icon.pixel(x, y), expected) << x << "," << y;
      red += expected != 0;
    }
  // A check that does not lean on the formula repeated above. One quarter has 7 + 7 + 7 + 6 + 5 +
  // 4 + 3 = 39 red pixels, counted row by row from the centre outwards, and four quarters make
  // 156.
  EXPECT_EQ(red, 156);
  const QString screens = QCoreApplication::applicationDirPath() + "/../screens";
  QDir().mkpath(screens);
  icon.scaled(128, 128).save(screens + "/camera_on_icon.png");
}

TEST_F(VisionRig, TheIndicatorTitleIsExtendedOnceAndRestoredFromTheSavedTitle) {
  struct Step {
    const char* method;  // "on", "off", or "title" to set `title` from the application
    const char* title;   // the window title after the step
  };
  // In order: a second "on" adds nothing; a title that already has the suffix is not extended and
  // comes back as it was; a title set while the indicator is on gives way to the saved one; "off"
  // without an "on" changes nothing.
  const std::vector<std::vector<Step>> cases = {
      {{"on", "Hushlantern - Camera on"},
       {"on", "Hushlantern - Camera on"},
       {"off", "Hushlantern"}},
      {{"title", "Room - Camera on"}, {"on", "Room - Camera on"}, {"off", "Room - Camera on"}},
      {{"title", "Lobby"}, {"on", "Lobby - Camera on"}, {"title", "Renamed"}, {"off", "Lobby"}},
      {{"off", "Hushlantern"}},
  };
  for (const auto& steps : cases) {
    // Each case ends with the indicator off, so resetting the title is enough to start the next
    // one afresh.
    window.setWindowTitle("Hushlantern");
    for (const Step& s : steps) {
      const std::string m = s.method;
      if (m == "title")
        window.setWindowTitle(s.title);
      else
        ASSERT_TRUE(call("indicator", args({{"on", m == "on"}})).ok());
      EXPECT_EQ(window.windowTitle().toStdString(), s.title) << m;
    }
  }
  // A long title is saved up to 512 characters.
  const QString longTitle(600, QChar('x'));
  window.setWindowTitle(longTitle);
  call("indicator", args({{"on", true}}));
  // 512 characters and the 12 of the suffix make 524. Switching off then gives back the 512 saved,
  // not the 600 set at first.
  EXPECT_EQ(window.windowTitle(), longTitle.left(512) + " - Camera on");
  call("indicator", args({{"on", false}}));
  EXPECT_EQ(window.windowTitle(), longTitle.left(512));
}

// The alert on switching on flashes three times and ends: an alert of 0 ms
// would last until the window is focused.
TEST_F(VisionRig, SwitchingOnAlertsTheWindowForThreeFlashesOnly) {
  std::vector<std::pair<QWidget*, int>> alerts;
  setWindowAlertForTests([&](QWidget* w, int ms) { alerts.emplace_back(w, ms); });
  call("indicator", args({{"on", true}}));
  // Already on, so this must not alert a second time.
  call("indicator", args({{"on", true}}));
  call("indicator", args({{"on", false}}));
  // The hook belongs to the whole process and refers to the local `alerts`, so it is cleared
  // before the first ASSERT, which could leave the test early.
  setWindowAlertForTests({});
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].first, &window);
  const int cycle = QGuiApplication::styleHints()->cursorFlashTime();
  EXPECT_EQ(alerts[0].second, 3 * (cycle > 0 ? cycle : 1000));
}

TEST_F(VisionRig, WithoutAWindowTheIndicatorIsIgnored) {
  host.setTopLevelWindow(nullptr);
  call("indicator", args({{"on", true}}));
  // With no window the request is dropped as a whole: no item is published either.
  EXPECT_TRUE(bus.trayItems().isEmpty());
  host.setTopLevelWindow(&window);
  call("indicator", args({{"on", true}}));  // not remembered as on before
  EXPECT_EQ(window.windowTitle(), "Hushlantern - Camera on");
}

TEST_F(VisionRig, TheItemOnTheWatcherShowsTheDiscAndItsEntryAsksToStopOnlyWhileOn) {
  ASSERT_TRUE(call("indicator", args({{"on", true}})).ok());
  ASSERT_EQ(bus.trayItemPaths(), QStringList{kIndicatorItemPath});
  const QString item = bus.trayItems().first();
  // A second connection of the test's own, which talks to the item over the bus as a desktop panel
  // would.
  QDBusConnection peer =
      QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "qv-vision-peer");
  auto peerCall = [&](const QDBusMessage& message) {
    // The item is served by this same thread, so a blocking call would keep it from answering. The
    // call is sent asynchronously and the event loop turned until the reply is in.
    QDBusPendingCall pending = peer.asyncCall(message, 2000);
    waitFor([&] { return pending.isFinished(); });
    return pending.reply();
  };
  auto property = [&](const char* name) {
    QDBusMessage get = QDBusMessage::createMethodCall(item, kIndicatorItemPath,
                                                      "org.freedesktop.DBus.Properties", "Get");
    get << QString("org.kde.StatusNotifierItem") << QString(name);
    // An error reply has no such argument; value(0) then gives an empty variant and the
    // expectation fails without a crash.
    return peerCall(get).arguments().value(0).value<QDBusVariant>().variant();
  };
  EXPECT_EQ(property("Title").toString(), "Camera on");
  qv::desktop_tray::SniPixmapList pixmaps;
  property("IconPixmap").value<QDBusArgument>() >> pixmaps;
  ASSERT_EQ(pixmaps.size(), 1);
  EXPECT_EQ(pixmaps[0].width, 16);
  EXPECT_EQ(pixmaps[0].argb, qv::desktop_tray::toSniPixmap(cameraOnIcon()).argb);
  // Pixel (8, 8) is inside the disc and begins at byte (8 * 16 + 8) * 4 = 544.
  const QByteArray centre = pixmaps[0].argb.mid((8 * 16 + 8) * 4, 4);
  EXPECT_EQ(centre, QByteArray("\xFF\xE0\x20\x20", 4));  // ARGB, network order

  QDBusMessage layout = QDBusMessage::createMethodCall(item, kIndicatorMenuPath,
                                                       "com.canonical.dbusmenu", "GetLayout");
  // From the root entry (0), to any depth (-1), with all properties (the empty list).
  layout << 0 << -1 << QStringList();
  const QDBusMessage reply = peerCall(layout);
  ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  qv::desktop_tray::DBusMenuLayout root;
  // Argument 0 is the layout's revision; the tree itself is argument 1.
  reply.arguments().value(1).value<QDBusArgument>() >> root;
  ASSERT_EQ(root.children.size(), 1);
  EXPECT_EQ(root.children[0].id, kStopCameraEntry);
  EXPECT_EQ(root.children[0].properties.value("label").toString(), "Stop camera");

  auto click = [&](const QString& service) {
    QDBusMessage event = QDBusMessage::createMethodCall(service, kIndicatorMenuPath,
                                                        "com.canonical.dbusmenu", "Event");
    event << kStopCameraEntry << QString("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
    return peerCall(event);
  };
  click(item);
  // The click reaches the application as a request. The plug-in does not switch the indicator off
  // by itself, which is why the test does so below.
  ASSERT_TRUE(waitFor([&] { return calls.size() == 1; }));
  EXPECT_EQ(calls, std::vector<std::string>{"stopRequested"});

  // Off takes the item away; a click that still arrives reaches nothing.
  ASSERT_TRUE(call("indicator", args({{"on", false}})).ok());
  ASSERT_TRUE(waitFor([&] { return bus.trayItems().isEmpty(); }));
  // `item` still names the closed connection, so the bus itself answers with an error.
  EXPECT_EQ(click(item).type(), QDBusMessage::ErrorMessage);
  // Gives a stray request one turn of the event loop to arrive before the count is checked again.
  QCoreApplication::processEvents();
  EXPECT_EQ(calls.size(), 1u);
  // Qt keeps a named connection open until it is closed by that name, even when the local object
  // is gone.
  QDBusConnection::disconnectFromBus("qv-vision-peer");
}

TEST_F(VisionRig, WithoutAWatcherTheTitleStillChanges) {
  // Stands for a desktop without a notification area: the item finds nowhere to register, and that
  // must not hold up the title.
  bus.setWatcherPresent(false);
  ASSERT_TRUE(call("indicator", args({{"on", true}})).ok());
  EXPECT_EQ(window.windowTitle(), "Hushlantern - Camera on");
  EXPECT_TRUE(bus.trayItems().isEmpty());
}

TEST_F(VisionRig, ShutdownSwitchesTheIndicatorOffAndStopsTheCamera) {
  devices->setCameras({camera("cam", {syntheticMode(SyntheticFormat::yuy2, 640, 480, 30)})});
  const int64_t id = textureOf(call("start"));
  ASSERT_TRUE(call("indicator", args({{"on", true}})).ok());
  ASSERT_EQ(bus.trayItems().size(), 1);
  host.shutdown();
  // Checked without waiting, since the title has to be back by the time shutdown returns. The
  // watcher hears of the item's end over the bus, so the next check polls.
  EXPECT_EQ(window.windowTitle(), "Hushlantern");
  ASSERT_TRUE(waitFor([&] { return bus.trayItems().isEmpty(); }));
  // Read after shutdown has returned, so growth by the last check would mean that frames are still
  // being captured.
  const int pushed = devices->framesPushed();
  EXPECT_FALSE(host.textureRegistrar().copyFrame(id, 0, 0, [](const auto&) {}));
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(devices->framesPushed(), pushed);  // the capture thread has ended
}

}  // namespace
}  // namespace quorvanta_vision

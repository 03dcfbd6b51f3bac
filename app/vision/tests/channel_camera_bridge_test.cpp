// The camera channel client against a scripted plug-in on the in-process
// messenger.

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "base/platform_channel_error.h"
#include "base/testing/await_task.h"
#include "base/testing/eventually.h"
#include "engine/encodable_value.h"
#include "engine/in_process_messenger.h"
#include "engine/method_channel.h"
#include "vision/channel_camera_bridge.h"

namespace qv::tracking {
namespace {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodResult;

using Answer = std::function<void(const EncodableValue& args, MethodResult& result)>;

// Plays the platform side of the camera channel, so that the bridge can be tested without a
// camera. A fixture test scripts an answer by method name, runs a bridge call to its end, then
// checks the returned value or the exception, and often the arguments recorded here. Plug-in and
// bridge are the two ends of one messenger. A call without a scripted answer comes back as not
// implemented, which some tests use on purpose. The functions that read replies are tested apart
// from the channel, on values built by hand.
class ScriptedCameraPlugin {
 public:
  explicit ScriptedCameraPlugin(engine::BinaryMessenger& side) : channel_(side, kCameraChannel) {
    channel_.setMethodCallHandler(
        [this](const engine::MethodCall& call, std::unique_ptr<MethodResult> result) {
          calls.push_back(call.method);
          // Stored before the answer is looked up, so a refused or unscripted call still leaves
          // its arguments for the test to read.
          lastArgs[call.method] = call.arguments;
          const auto it = answers.find(call.method);
          if (it == answers.end()) {
            result->notImplemented();
          } else {
            it->second(call.arguments, *result);
          }
        });
  }
  // The handler captures this, so it is taken off before the maps it uses are destroyed.
  ~ScriptedCameraPlugin() { channel_.setMethodCallHandler({}); }
  void succeed(const std::string& method, EncodableValue value) {
    // The value is captured by copy because the answer is given later, and again on each further
    // call. Scripting the same method once more replaces it.
    answers[method] = [value](const EncodableValue&, MethodResult& r) { r.success(value); };
  }
  void refuse(const std::string& method, std::string code, std::string message) {
    answers[method] = [code, message](const EncodableValue&, MethodResult& r) {
      r.error(code, message);
    };
  }
  // A call from the plug-in into the application; the flag turns true
  // with its answer, which comes after the application's handler ran.
  std::shared_ptr<bool> callApp(const std::string& method) {
    // Shared with the reply callback, so the flag stays valid even when the caller drops its copy
    // before the answer comes.
    auto answered = std::make_shared<bool>(false);
    channel_.invokeMethod(method, {}, [answered](engine::MethodResponse r) {
      EXPECT_TRUE(r.ok());
      *answered = true;
    });
    return answered;
  }

  std::map<std::string, Answer> answers;
  std::vector<std::string> calls;
  std::map<std::string, EncodableValue> lastArgs;

 private:
  engine::MethodChannel channel_;
};

// Turns a task without a result into one that yields true, so the void overload of run can use
// awaitTask as well. An exception from the inner task passes through the co_await and reaches the
// test.
QCoro::Task<bool> done(QCoro::Task<> task) {
  co_await std::move(task);
  co_return true;
}

class CameraBridgeTest : public ::testing::Test {
 protected:
  engine::InProcessMessenger messenger;
  // Declared after messenger, as is bridge, so both ends are destroyed before the messenger they
  // were built on.
  ScriptedCameraPlugin plugin{messenger.platformSide()};
  ChannelCameraBridge bridge{messenger.appSide()};

  template <class T>
  T run(QCoro::Task<T> task) {
    return app::testing::awaitTask(std::move(task));
  }
  void run(QCoro::Task<> task) { app::testing::awaitTask(done(std::move(task))); }
};

EncodableValue map(std::initializer_list<std::pair<const char*, EncodableValue>> entries) {
  EncodableMap m;
  for (const auto& [k, v] : entries) m.emplace(EncodableValue(k), v);
  return m;
}

TEST(CameraStartReply, TakesSizesAndRotationOrKeepsTheRequest) {
  // Each row is read with a request of 640 x 480. The second row shows that fractions are cut off,
  // not rounded: 1279.6 gives 1279 and 90.9 gives 90. Its texture id of 1 << 40 survives only if
  // it stays 64 bits wide. In the third row a width given as text falls back to the requested 640.
  const struct {
    EncodableValue reply;
    CameraStarted expected;
  } cases[] = {
      {map({{"textureId", 5}}), {5, 640, 480, 0}},
      {map({{"textureId", std::int64_t{1} << 40},
            {"width", 1279.6},
            {"height", 719},
            {"previewRotation", 90.9}}),
       {std::int64_t{1} << 40, 1279, 719, 90}},
      {map({{"textureId", 2},
            {"width", "wide"},
            {"fps", 30.0},
            {"format", "NV12"},
            {"mirrored", true}}),
       {2, 640, 480, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(readCameraStarted(c.reply, 640, 480), c.expected);
}

TEST(CameraStartReply, WithoutAnIntegerTextureTheCameraDidNotStart) {
  // The id must be an integer: the text "7" fails, and so does the double 7.0 although it is
  // whole. The two rows with a good id fail for an extra of the wrong type, so fps and mirrored
  // are stricter than width, which falls back to the request.
  const EncodableValue replies[] = {
      EncodableValue(),
      map({{"width", 640}}),
      map({{"textureId", "7"}}),
      map({{"textureId", 7.0}}),
      map({{"textureId", 7}, {"fps", "30"}}),
      map({{"textureId", 7}, {"mirrored", 1}}),
      EncodableValue(EncodableList{7}),
  };
  for (const auto& reply : replies) {
    try {
      readCameraStarted(reply, 640, 480);
      // Reached only when nothing was thrown; without it a wrongly accepted reply would pass
      // unnoticed.
      ADD_FAILURE() << "no failure";
    } catch (const base::PlatformChannelError& e) {
      EXPECT_EQ(e.code(), "camera");
      EXPECT_EQ(e.message(), "camera did not start");
    }
  }
}

TEST(CameraList, SkipsEntriesWithoutATextId) {
  // Two of the five entries have an id that is text. The number 3 is not converted, so that entry
  // is skipped like the one without an id.
  const EncodableValue reply = EncodableList{
      map({{"id", "cam-a"}}), map({{"name", "no id"}}), EncodableValue("not a map"),
      map({{"id", 3}}), map({{"id", "cam-b"}, {"name", "Front"}, {"facing", "front"}})};
  const auto cameras = readCameraList(reply);
  ASSERT_EQ(cameras.size(), 2u);
  // A missing name becomes "Camera", while a missing facing stays unset.
  EXPECT_EQ(cameras[0], (CameraDevice{"cam-a", "Camera", std::nullopt}));
  EXPECT_EQ(cameras[1], (CameraDevice{"cam-b", "Front", "front"}));
  // A null reply counts as an empty list, not as a failure.
  EXPECT_TRUE(readCameraList(EncodableValue()).empty());
}

TEST_F(CameraBridgeTest, StartSendsTheTrackerAndAChosenCamera) {
  plugin.succeed("start", map({{"textureId", 9}}));
  CameraStartRequest request;
  request.width = 1280;
  request.height = 720;
  request.fps = 60;
  // Too large for 32 bits, so a handle narrowed on its way through the channel would show.
  request.tracker = std::int64_t{1} << 33;
  // The scripted reply holds only a texture id, so 1280 x 720 here comes from the request.
  EXPECT_EQ(run(bridge.start(request)), (CameraStarted{9, 1280, 720, 0}));
  const auto* args = plugin.lastArgs["start"].get<EncodableMap>();
  ASSERT_TRUE(args);
  EXPECT_EQ(engine::findKey(*args, "tracker")->longValue(), std::int64_t{1} << 33);
  EXPECT_EQ(engine::findKey(*args, "fps")->longValue(), 60);
  EXPECT_FALSE(engine::findKey(*args, "cameraId"));

  request.cameraId = "cam-a";
  run(bridge.start(request));
  // Fetched again because the second start replaced the stored value that the earlier pointer led
  // into.
  args = plugin.lastArgs["start"].get<EncodableMap>();
  EXPECT_EQ(*engine::findKey(*args, "cameraId"), EncodableValue("cam-a"));
}

TEST_F(CameraBridgeTest, AnswersAndTheirFailures) {
  plugin.succeed("permission", EncodableValue());
  EXPECT_FALSE(run(bridge.requestPermission()));  // a missing answer is a no
  plugin.succeed("permission", EncodableValue(true));
  EXPECT_TRUE(run(bridge.requestPermission()));
  plugin.succeed("lockAuto", EncodableValue());
  EXPECT_FALSE(run(bridge.lockAuto(true)));
  EXPECT_EQ(*engine::findKey(*plugin.lastArgs["lockAuto"].get<EncodableMap>(), "locked"),
            EncodableValue(true));

  plugin.refuse("start", "camera", "no camera found");
  try {
    run(bridge.start({}));
    ADD_FAILURE();
  } catch (const base::PlatformChannelError& e) {
    EXPECT_EQ(e.message(), "no camera found");
  }
  EXPECT_THROW(run(bridge.stop()), base::PlatformChannelError);  // not implemented
  plugin.refuse("listCameras", "camera", "enumeration failed");
  EXPECT_THROW(run(bridge.list()), base::PlatformChannelError);
}

TEST_F(CameraBridgeTest, IndicatorAndStatusStayQuiet) {
  run(bridge.setIndicator(true));  // not implemented: swallowed
  plugin.refuse("indicator", "indicator", "no window");
  run(bridge.setIndicator(false));  // refused: swallowed
  // The refused call did reach the plug-in: the failure is hidden, not the request.
  EXPECT_EQ(*engine::findKey(*plugin.lastArgs["indicator"].get<EncodableMap>(), "on"),
            EncodableValue(false));

  EXPECT_EQ(run(bridge.fault()), std::nullopt);  // not implemented
  // An empty text means no fault and reads the same as a status that is not implemented.
  plugin.succeed("status", EncodableValue(""));
  EXPECT_EQ(run(bridge.fault()), std::nullopt);
  plugin.succeed("status", EncodableValue("The camera stopped delivering frames (0x5)."));
  EXPECT_EQ(run(bridge.fault()), "The camera stopped delivering frames (0x5).");
  // A refusal is passed on here, so fault hides less than setIndicator does.
  plugin.refuse("status", "camera", "busy");
  EXPECT_THROW(run(bridge.fault()), base::PlatformChannelError);
}

TEST_F(CameraBridgeTest, StopRequestsBecomeEventsThroughOneHandler) {
  int events = 0;
  auto first = bridge.stopRequests().subscribe([&] { ++events; });
  // Later accesses keep the same stream and handler.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(&bridge.stopRequests(), &bridge.stopRequests());
  plugin.callApp("stopRequested");
  plugin.callApp("stopRequested");
  // Sent last and waited for, so that the count is checked after the earlier calls. An unknown
  // method raises no event, yet callApp still expects a good answer to it.
  const auto last = plugin.callApp("somethingElse");
  ASSERT_TRUE(base::testing::eventually([&] { return *last; }));
  EXPECT_EQ(events, 2);
}

}  // namespace
}  // namespace qv::tracking

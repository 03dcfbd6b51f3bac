/*
 * Serves the camera method channel. Calls arrive on the main thread, blocking capture work goes to
 * one worker thread, and the answer is posted back to the main thread. Listing, starting and
 * stopping are steps in a queue: runNext begins one, and its done callback begins the next, so a
 * stop cannot overtake a start that is half way. The other calls are answered at once. The queue,
 * busy_ and texture_ stay on the main thread and therefore have no lock.
 */
#include "plugin/quorvanta_vision_plugin.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "capture/module_capture.h"
#include "engine/method_channel.h"
#include "exports/tracker_registry.h"
#include "plugin/preview_texture.h"
#include "plugin/taskbar_indicator.h"

namespace quorvanta_vision {

using qv::engine::EncodableList;
using qv::engine::EncodableMap;
using qv::engine::EncodableValue;
using qv::engine::MethodCall;
using qv::engine::MethodResult;

// One thread that runs the blocking camera steps in order.
class CameraWorker {
 public:
  CameraWorker() : thread_([this] { loop(); }) {}
  ~CameraWorker() { shutdown(); }

  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      // A job posted after shutdown is dropped without a word, so its completion never runs
      // either.
      if (stopping_) return;
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
  }
  // Lets the job in progress finish, drops the rest, joins.
  void shutdown() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      jobs_.clear();
    }
    cv_.notify_one();
    // The test makes a second shutdown harmless, as when the destructor follows an explicit call.
    // It must not run on the worker itself, because a thread cannot join itself.
    if (thread_.joinable()) thread_.join();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        // Checked before the queue, so stopping wins over waiting jobs.
        if (stopping_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Runs outside the lock, so post does not wait for a slow camera step. A job must not throw:
      // an exception that leaves a thread's function ends the process.
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  // Declared last because members are built in order: the loop starts at once and uses the mutex,
  // condition variable and queue above.
  std::thread thread_;
};

namespace {

// Returns a reference into the call, or to a lasting empty map when the arguments are no map, so
// the helpers below need no null check. It is valid as long as the call is.
const EncodableMap& argumentsOf(const MethodCall& call) {
  static const EncodableMap kEmpty;
  const auto* map = call.arguments.get<EncodableMap>();
  return map != nullptr ? *map : kEmpty;
}

// Only int32 and int64 count as integers: a double takes the default.
int64_t integerArg(const EncodableMap& args, const char* key, int64_t fallback) {
  const EncodableValue* v = qv::engine::findKey(args, key);
  if (v == nullptr) return fallback;
  if (const auto* i = v->get<int32_t>()) return *i;
  if (const auto* l = v->get<int64_t>()) return *l;
  return fallback;
}

int32_t int32Arg(const EncodableMap& args, const char* key, int32_t fallback) {
  // Values out of range stop at the limit and do not wrap: 5000000000 becomes 2147483647.
  const int64_t v = integerArg(args, key, fallback);
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

bool boolArg(const EncodableMap& args, const char* key, bool fallback) {
  const EncodableValue* v = qv::engine::findKey(args, key);
  const auto* b = v != nullptr ? v->get<bool>() : nullptr;
  return b != nullptr ? *b : fallback;
}

std::string stringArg(const EncodableMap& args, const char* key) {
  const EncodableValue* v = qv::engine::findKey(args, key);
  const auto* s = v != nullptr ? v->get<std::string>() : nullptr;
  return s != nullptr ? *s : std::string();
}

}  // namespace

void QuorvantaVisionPlugin::RegisterWithRegistrar(qv::engine::PluginRegistrar* registrar,
                                                  VisionPluginConfig config) {
  if (registrar == nullptr) return;
  registrar->addPlugin(std::make_unique<QuorvantaVisionPlugin>(registrar, std::move(config)));
}

QuorvantaVisionPlugin::QuorvantaVisionPlugin(qv::engine::PluginRegistrar* registrar,
                                             VisionPluginConfig config)
    : registrar_(registrar), poster_(registrar->messenger().poster()) {
  capture_ =
      config.makeCapture ? config.makeCapture() : std::make_unique<qv::vision::ModuleCapture>();
  channel_ = std::make_unique<qv::engine::MethodChannel>(registrar->messenger(), kCameraChannel);
  indicator_ = std::make_unique<TaskbarIndicator>(
      registrar,
      [this] {
        // The application decides; no answer is expected.
        channel_->invokeMethod("stopRequested", EncodableValue());
      },
      QString::fromStdString(config.sessionBusAddress));
  worker_ = std::make_unique<CameraWorker>();
  // Set last, so that no call can meet an object whose capture, indicator or worker is not there
  // yet.
  channel_->setMethodCallHandler(
      [this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        handle(call, std::move(result));
      });
}

QuorvantaVisionPlugin::~QuorvantaVisionPlugin() {
  // Must come first: completions already posted to the main thread find it expired and do not
  // touch this object.
  alive_.reset();
  indicator_.reset();  // switches off, while the window is still there
  // Joined before capture_ is stopped here, since a running job may still be inside capture_ and
  // holds a plain pointer to this object.
  worker_->shutdown();
  capture_->stop();
  releaseTexture();
  // Steps that had not begun are discarded, and their replies with them.
  pending_.clear();
  channel_->setMethodCallHandler({});
  channel_.reset();
}

void QuorvantaVisionPlugin::handle(const MethodCall& call, std::unique_ptr<MethodResult> result) {
  const EncodableMap& args = argumentsOf(call);
  const std::string& method = call.method;
  if (method == "listCameras") {
    // A std::function must be copyable and a unique_ptr is not, so the reply is shared by the
    // lambdas. The other queued calls do the same.
    std::shared_ptr<MethodResult> reply = std::move(result);
    enqueue([this, reply](std::function<void()> done) {
      // Filled on the worker and read on the main thread; the second lambda is posted only after
      // the first has ended, so no lock is needed.
      auto devices = std::make_shared<std::vector<qv::vision::CameraDevice>>();
      onWorker(
          [this, devices] { *devices = capture_->listDevices(); },
          [reply, devices, done] {
            EncodableList list;
            for (const auto& d : *devices)
              list.push_back(EncodableMap{{"id", d.id}, {"name", d.name}, {"facing", "external"}});
            reply->success(std::move(list));
            done();
          });
    });
  } else if (method == "start") {
    qv::vision::CaptureRequest request;
    request.cameraId = stringArg(args, "cameraId");
    request.width = int32Arg(args, "width", 640);
    request.height = int32Arg(args, "height", 480);
    request.fps = int32Arg(args, "fps", 30);
    // Zero, also the value of a missing argument, skips the lookup. Negative handles are refused
    // before the cast, which would turn -1 into a huge unsigned number.
    const int64_t tracker = integerArg(args, "tracker", 0);
    // The handle becomes a push target on the capture thread: only a live
    // tracker is taken.
    if (tracker != 0 && (tracker < 0 || !qv::vision::TrackerRegistry::instance().find(
                                            static_cast<uint64_t>(tracker)))) {
      result->error("camera", "unknown tracker");
      return;
    }
    std::shared_ptr<MethodResult> reply = std::move(result);
    enqueue([this, request, tracker, reply](std::function<void()> done) {
      start(request, static_cast<uint64_t>(tracker), reply, std::move(done));
    });
  } else if (method == "stop") {
    std::shared_ptr<MethodResult> reply = std::move(result);
    enqueue([this, reply](std::function<void()> done) {
      onWorker([this] { capture_->stop(); },
               [this, reply, done] {
                 releaseTexture();
                 indicator_->set(false);
                 reply->success();
                 done();
               });
    });
  } else if (method == "status") {
    // Not queued, so it answers even during a long start. capture_ must therefore allow this call
    // while the worker is using it; the same goes for requestAutoLock below.
    const std::string fault = capture_->faultText();
    result->success(fault.empty() ? EncodableValue() : EncodableValue(fault));
  } else if (method == "indicator") {
    indicator_->set(boolArg(args, "on", false));
    result->success();
  } else if (method == "lockAuto") {
    capture_->requestAutoLock(boolArg(args, "locked", false));
    result->success(true);
  } else if (method == "permission") {
    // Linux has no per-application camera consent to ask for.
    result->success(true);
  } else {
    result->notImplemented();
  }
}

// Alternates between threads: stop on the worker, texture on the main thread, start on the worker,
// reply on the main thread. The capture calls may block, and textures are registered and released
// on the main thread. done is passed along and called on both the failed and the successful path.
void QuorvantaVisionPlugin::start(qv::vision::CaptureRequest request, uint64_t tracker,
                                  std::shared_ptr<MethodResult> reply, std::function<void()> done) {
  // The previous camera ends and its texture goes before the next opens.
  onWorker([this] { capture_->stop(); },
           [this, request, tracker, reply, done] {
             releaseTexture();
             auto texture = std::make_shared<PreviewTexture>(registrar_->textureRegistrar());
             texture_ = texture;
             auto outcome = std::make_shared<qv::vision::CaptureStart>();
             onWorker(
                 [this, request, tracker, texture, outcome] {
                   *outcome = capture_->start(request, tracker,
                                              [texture](const uint8_t* p, int32_t w, int32_t h) {
                                                texture->onFrame(p, w, h);
                                              });
                 },
                 [this, texture, outcome, reply, done] {
                   if (!outcome->ok) {
                     // The texture was registered before the outcome was known, so a failed start
                     // has to take it back.
                     if (texture_ == texture) releaseTexture();
                     reply->error("camera", outcome->error);
                     done();
                     return;
                   }
                   const qv::vision::CaptureInfo& info = outcome->info;
                   reply->success(EncodableMap{
                       {"textureId", EncodableValue(texture->id())},
                       {"width", EncodableValue(info.width)},
                       {"height", EncodableValue(info.height)},
                       {"fps", EncodableValue(info.fps)},
                       {"format", EncodableValue(info.format)},
                       {"previewRotation", EncodableValue(int32_t{0})},
                       {"mirrored", EncodableValue(false)},
                   });
                   done();
                 });
           });
}

void QuorvantaVisionPlugin::releaseTexture() {
  // With no texture this does nothing, so it may be called at any time.
  PreviewTexture::release(std::move(texture_));
  texture_.reset();
}

// When the queue is idle the step begins inside this call. Each step must call done exactly once:
// without it the queue stands still, and a second call would let two steps overlap.
void QuorvantaVisionPlugin::enqueue(Step step) {
  pending_.push_back(std::move(step));
  if (!busy_) runNext();
}

void QuorvantaVisionPlugin::runNext() {
  if (pending_.empty()) {
    busy_ = false;
    return;
  }
  busy_ = true;
  Step step = std::move(pending_.front());
  pending_.pop_front();
  // A weak reference, so that a late done after destruction is ignored and does not keep the flag
  // alive.
  std::weak_ptr<bool> alive = alive_;
  step([this, alive] {
    if (alive.lock()) runNext();
  });
}

void QuorvantaVisionPlugin::onWorker(std::function<void()> work, std::function<void()> then) {
  std::weak_ptr<bool> alive = alive_;
  // Copied so that the job can post back without going through this object. The check of alive
  // happens on the main thread, when then is about to run and not when it is posted.
  qv::engine::MainThreadPoster poster = poster_;
  worker_->post([work = std::move(work), then = std::move(then), alive, poster] {
    work();
    poster.post([then, alive] {
      if (alive.lock()) then();
    });
  });
}

}  // namespace quorvanta_vision

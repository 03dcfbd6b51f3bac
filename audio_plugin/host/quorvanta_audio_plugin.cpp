/*
 * Connects a control method channel and a status event channel to one audio host. A control call
 * passes through the self_ cell to the plug-in, and afterControlCall() then adjusts the timers and
 * queues a tick. Each tick lets the host maintain its stream, then turns route, device and link
 * changes into maps that leave through the StatusStreamHandler's sink. The two static slots admit
 * one plug-in per timer, so a further instance works without that timer. Teardown clears the cell
 * and the slots before the host goes, because queued ticks and channel handlers may still arrive.
 */
#include "host/quorvanta_audio_plugin.h"

#include <opus/opus.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>

#include "base/clock.h"
#include "engine/event_channel.h"
#include "engine/method_channel.h"
#include "exports/quorvanta_audio_exports.h"
#include "hls/hls_decoder.h"
#include "host/audio_host.h"
#include "host/display_awake.h"
#include "host/media_library_binding.h"
#include "host/pulse_backend.h"
#include "host/ringtone_player.h"
#include "voice_core/voice_core.h"
#include "watchers/pulse_environment.h"

namespace quorvanta_audio {

using qv::engine::EncodableMap;
using qv::engine::EncodableValue;
using qv::engine::EventSink;
using qv::engine::MethodError;

// Claimed and released by compare-exchange: an instance takes a slot only when it is null and
// gives it up only when the slot still names that instance.
std::atomic<QuorvantaAudioPlugin*> QuorvantaAudioPlugin::maintenanceTimerOwner{nullptr};
std::atomic<QuorvantaAudioPlugin*> QuorvantaAudioPlugin::statusTimerOwner{nullptr};

namespace {

void put(EncodableMap& m, const char* key, EncodableValue value) {
  m[EncodableValue(key)] = std::move(value);
}

// When the link cannot be read the result is ".", which makes the default assets folder relative
// to the working directory.
std::string executableFolder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

// mkdir -p with private folders; true when the folder exists afterwards.
bool makePrivateFolders(const std::filesystem::path& dir) {
  std::filesystem::path walked;
  // An absolute path starts with the part "/", whose mkdir fails with EEXIST and is passed over
  // like every other existing step. Folders that already exist keep their mode; 0700 applies to
  // new ones.
  for (const auto& part : dir) {
    walked /= part;
    if (::mkdir(walked.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // EEXIST is also what mkdir reports for a plain file of that name, so the end of the path still
  // has to prove it is a directory.
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Factories rather than finished objects: the plug-in calls makeBackend for its host and hands the
// same factory to the ringtone player, so each gets a backend of its own.
AudioPluginConfig defaultAudioPluginConfig() {
  AudioPluginConfig c;
  c.makeBackend = [] { return std::make_unique<qv::audio::PulseBackend>(); };
  c.makeEnvironment = [](const qv::base::Clock& clock) {
    return std::make_unique<qv::audio::PulseAudioEnvironment>(clock);
  };
  c.makeHlsDecoder = [] { return std::make_unique<qv::hls::HlsDecoder>(); };
  return c;
}

std::string audioStorageDirectory() {
  std::filesystem::path base;
  const char* data = std::getenv("XDG_DATA_HOME");
  // Only an absolute path counts. A relative value would move with the working directory, so it is
  // treated like an unset variable and HOME is tried next.
  if (data != nullptr && data[0] == '/') {
    base = data;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return {};
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return (base / "Quorvanta" / "Audio").string();
}

// ---- Status stream handler ----

class QuorvantaAudioPlugin::StatusStreamHandler {
 public:
  explicit StatusStreamHandler(QuorvantaAudioPlugin* plugin) : plugin_(plugin) {}

  // With no listener the value is dropped, not queued; a later listener starts from the status
  // that onListen() sends.
  void send(EncodableValue value) {
    if (sink_) sink_->success(std::move(value));
  }

  // The sink has to be stored first, because sendStatus() comes back through send() and would
  // otherwise lose the first status. That status goes out at once since the timer may stay idle:
  // startStatusTimer() lets it tick only while capture is wanted.
  std::optional<MethodError> onListen(const EncodableValue&, std::unique_ptr<EventSink> sink) {
    sink_ = std::move(sink);
    if (plugin_ == nullptr) return std::nullopt;
    if (plugin_->linkWatcher_->started()) plugin_->linkWatcher_->markForced();
    plugin_->sendStatus(nullptr);
    plugin_->startStatusTimer();
    return std::nullopt;
  }

  std::optional<MethodError> onCancel(const EncodableValue&) {
    if (plugin_ != nullptr) plugin_->stopStatusTimer();
    sink_.reset();
    return std::nullopt;
  }

  // The stream closures share ownership of this handler and can outlive the plug-in. Once plugin_
  // is null, a late listen or cancel touches nothing but the sink.
  void detach() {
    plugin_ = nullptr;
    sink_.reset();
  }

 private:
  QuorvantaAudioPlugin* plugin_;
  std::unique_ptr<EventSink> sink_;
};

// ---- Registration and lifetime ----

QuorvantaAudioPlugin* QuorvantaAudioPlugin::registerWithRegistrar(
    qv::engine::PluginRegistrar* registrar, AudioPluginConfig config) {
  // Done before the plug-in is constructed, and so before its host exists. With no usable folder
  // the voice DSP is simply not given one.
  const std::string storage = audioStorageDirectory();
  if (!storage.empty() && makePrivateFolders(storage))
    quorvanta_audio_voice_dsp_set_storage_directory(storage.c_str());

  auto control =
      std::make_unique<qv::engine::MethodChannel>(registrar->messenger(), kControlChannel);
  auto status = std::make_unique<qv::engine::EventChannel>(registrar->messenger(), kStatusChannel);
  // The unique_ptrs move into the plug-in just below, while the handlers can be installed only
  // once the plug-in exists. These raw pointers bridge the gap and stay valid as long as the
  // plug-in owns the channels.
  qv::engine::MethodChannel* controlChannel = control.get();
  qv::engine::EventChannel* statusChannel = status.get();
  auto plugin = std::make_unique<QuorvantaAudioPlugin>(
      registrar->messenger().poster(), std::move(control), std::move(status), std::move(config));
  QuorvantaAudioPlugin* raw = plugin.get();

  std::weak_ptr<QuorvantaAudioPlugin*> cell = raw->self_;
  controlChannel->setMethodCallHandler(
      [cell](const qv::engine::MethodCall& call, std::unique_ptr<qv::engine::MethodResult> result) {
        // The locked copy keeps the cell itself alive for the whole call, even if the call
        // destroys the plug-in that owns it.
        const auto self = cell.lock();
        if (!self || *self == nullptr) {
          result->notImplemented();
          return;
        }
        (*self)->handleControlCall(call, std::move(result));
        // Read again on purpose: the call may have destroyed the plug-in, whose destructor nulls
        // the cell.
        if (*self != nullptr) (*self)->afterControlCall();
      });
  auto handler = std::make_shared<StatusStreamHandler>(raw);
  raw->statusHandler_ = handler;
  qv::engine::StreamHandler streams;
  streams.onListen = [handler](const EncodableValue& args, std::unique_ptr<EventSink> sink) {
    return handler->onListen(args, std::move(sink));
  };
  streams.onCancel = [handler](const EncodableValue& args) { return handler->onCancel(args); };
  statusChannel->setStreamHandler(std::move(streams));

  registrar->addPlugin(std::move(plugin));
  return raw;
}

QuorvantaAudioPlugin::QuorvantaAudioPlugin(qv::engine::MainThreadPoster poster,
                                           std::unique_ptr<qv::engine::MethodChannel> control,
                                           std::unique_ptr<qv::engine::EventChannel> status,
                                           AudioPluginConfig config)
    : config_(std::move(config)),
      poster_(std::move(poster)),
      control_(std::move(control)),
      status_(std::move(status)),
      self_(std::make_shared<QuorvantaAudioPlugin*>(this)) {
  // Only what the caller left empty is filled in, so a test can replace one factory and keep the
  // other defaults.
  const AudioPluginConfig defaults = defaultAudioPluginConfig();
  if (!config_.makeBackend) config_.makeBackend = defaults.makeBackend;
  if (!config_.makeEnvironment) config_.makeEnvironment = defaults.makeEnvironment;
  if (!config_.makeHlsDecoder) config_.makeHlsDecoder = defaults.makeHlsDecoder;
  // Must be settled before the environment is made, which receives a reference to it. The host
  // gets a raw pointer; config_ keeps the clock alive, and being declared before host_ it is also
  // destroyed after it.
  if (!config_.clock) config_.clock = std::make_shared<qv::base::RealClock>();
  if (config_.assetsFolder.empty()) config_.assetsFolder = executableFolder() + "/data/assets";

  qv::audio::AudioHost::Parts parts;
  parts.backend = config_.makeBackend();
  parts.environment = config_.makeEnvironment(*config_.clock);
  parts.clock = config_.clock.get();
  parts.mediaLibraryPath = config_.mediaLibraryPath;
  parts.hls = config_.makeHlsDecoder();
  host_ = std::make_unique<qv::audio::AudioHost>(std::move(parts));
  linkWatcher_ = std::make_unique<qv::audio::NetworkLinkWatcher>(config_.link);
  displayAwake_ = std::make_unique<qv::audio::DisplayAwake>(config_.sessionBusAddress);
  ringtone_ =
      std::make_unique<qv::audio::RingtonePlayer>(config_.assetsFolder, config_.makeBackend);

  // The slot is tried only here. A second plug-in made while the first lives finds it taken, keeps
  // maintenanceTimer_ null and installs no change listeners; it does not try again after the slot
  // is freed.
  QuorvantaAudioPlugin* expected = nullptr;
  if (maintenanceTimerOwner.compare_exchange_strong(expected, this)) {
    maintenanceTimer_ = std::make_unique<QTimer>();
    maintenanceTimer_->setInterval(config_.maintenanceIntervalMs);
    QObject::connect(maintenanceTimer_.get(), &QTimer::timeout, &maintenanceTimerProc);
    // Idle, the watchers' changes bring the tick that reports them.
    host_->environment().setChangeListener([this] { postTick(); });
    linkWatcher_->setDirtyListener([this] { postTick(); });
    // The timer has been created but not started; this starts it only if the host's lifecycle is
    // other than "stopped".
    updateTimerActivity();
  }
}

// The order matters. Nulling the cell first turns late channel calls and queued ticks into no-ops.
// The timers stop while host_ and linkWatcher_ still exist, since stopMaintenanceTimer() uses
// both, and the handler is detached before the stops below so that nothing they cause can reach
// the listener.
QuorvantaAudioPlugin::~QuorvantaAudioPlugin() {
  *self_ = nullptr;
  stopMaintenanceTimer();
  stopStatusTimer();
  if (statusHandler_) statusHandler_->detach();
  linkWatcher_->stop();
  ringtone_->stop();
  host_->stopAll(nullptr);
  displayAwake_->set(false);
  linkWatcher_.reset();
  ringtone_.reset();
  host_.reset();
  status_.reset();
  control_.reset();
}

// An instance that never won the slot returns at once. For the owner the listeners go first, so
// that no new tick is posted for a timer that is being taken down.
void QuorvantaAudioPlugin::stopMaintenanceTimer() {
  if (!maintenanceTimer_) return;
  host_->environment().setChangeListener({});
  linkWatcher_->setDirtyListener({});
  maintenanceTimer_->stop();
  maintenanceTimer_.reset();
  QuorvantaAudioPlugin* expected = this;
  maintenanceTimerOwner.compare_exchange_strong(expected, nullptr);
}

// Unlike the maintenance slot, this one is tried at every listen, so a plug-in that found it taken
// can get it with a later listen. A repeated listen keeps the existing timer.
void QuorvantaAudioPlugin::startStatusTimer() {
  if (statusTimer_) return;
  QuorvantaAudioPlugin* expected = nullptr;
  if (!statusTimerOwner.compare_exchange_strong(expected, this)) return;
  statusTimer_ = std::make_unique<QTimer>();
  statusTimer_->setInterval(config_.statusIntervalMs);
  QObject::connect(statusTimer_.get(), &QTimer::timeout, &statusTimerProc);
  updateTimerActivity();
}

// Starts or stops a timer only when its state has to change. QTimer::start() on an active timer
// restarts its interval, so with control calls every 100 ms a 250 ms timer would never fire if
// each call started it afresh.
void QuorvantaAudioPlugin::updateTimerActivity() {
  const bool streaming = host_->lifecycleName() != "stopped";
  if (maintenanceTimer_ && streaming != maintenanceTimer_->isActive()) {
    if (streaming)
      maintenanceTimer_->start();
    else
      maintenanceTimer_->stop();
  }
  // The periodic status reports capture; without it nothing it sends moves.
  const bool capturing = host_->captureWanted();
  if (statusTimer_ && capturing != statusTimer_->isActive()) {
    if (capturing)
      statusTimer_->start();
    else
      statusTimer_->stop();
  }
}

// Stricter than maintenanceTimerRunning(), which is also true for a timer that exists but idles.
bool QuorvantaAudioPlugin::maintenanceTicking() const {
  return maintenanceTimer_ && maintenanceTimer_->isActive();
}

bool QuorvantaAudioPlugin::statusTicking() const {
  return statusTimer_ && statusTimer_->isActive();
}

// The closure holds the cell weakly instead of capturing this, because it may run after the
// destructor.
void QuorvantaAudioPlugin::postTick() {
  // Any thread: the tick runs on the platform thread, while the plug-in
  // still owns the maintenance slot.
  poster_.post([cell = std::weak_ptr<QuorvantaAudioPlugin*>(self_)] {
    const auto self = cell.lock();
    if (self && *self != nullptr && maintenanceTimerOwner.load() == *self)
      (*self)->onMaintenanceTick();
  });
}

// Without the maintenance timer no tick is posted, as postTick() would discard it anyway for a
// plug-in that does not own the slot.
void QuorvantaAudioPlugin::afterControlCall() {
  updateTimerActivity();
  // What the call changed (a stream that ended, a link monitor switched on)
  // is reported by one tick even when no timer runs.
  if (maintenanceTimer_) postTick();
}

void QuorvantaAudioPlugin::stopStatusTimer() {
  if (!statusTimer_) return;
  statusTimer_->stop();
  statusTimer_.reset();
  QuorvantaAudioPlugin* expected = this;
  statusTimerOwner.compare_exchange_strong(expected, nullptr);
}

void QuorvantaAudioPlugin::maintenanceTimerProc() {
  if (QuorvantaAudioPlugin* plugin = maintenanceTimerOwner.load()) plugin->onMaintenanceTick();
}

// A changed monitorStops() count is reported even if capture has ended by the time the timer
// fires. sendStatus() stores the count it reports, so one change does not trigger again.
void QuorvantaAudioPlugin::statusTimerProc() {
  QuorvantaAudioPlugin* plugin = statusTimerOwner.load();
  if (plugin == nullptr) return;
  if (plugin->host_->captureWanted() ||
      plugin->host_->core().monitorStops() != plugin->lastFeedbackEvents_)
    plugin->sendStatus(nullptr);
}

// ---- Status ----

void QuorvantaAudioPlugin::send(EncodableValue value) {
  // The handler is attached only after construction, so anything sent from within the constructor
  // goes nowhere.
  if (statusHandler_) statusHandler_->send(std::move(value));
}

void QuorvantaAudioPlugin::sendStatus(const char* eventName) {
  qv::audio::AudioHost& h = *host_;
  qv::voice::VoiceCore& core = h.core();
  // Taken once and reused below, so the count in the map is exactly the one statusTimerProc()
  // compares with later.
  lastFeedbackEvents_ = core.monitorStops();
  const std::string error = h.lastError();
  const bool healthy = h.running() && h.faultCode() <= 1;
  EncodableMap m;
  // An error outranks everything else. Without one, "running" needs both a running host and a
  // fault code of at most 1; a running host with fault code 2 is reported as "stopped".
  put(m, "state", !error.empty() ? "failed" : healthy ? "running" : "stopped");
  put(m, "backend", h.backendName());
  put(m, "route", h.routeDescription());
  put(m, "lifecycle", h.lifecycleName());
  put(m, "captureActive", h.captureWanted());
  put(m, "codec", std::string(opus_get_version_string()));
  // The error text takes the place of the event name, so "route_changed" is visible only while
  // there is no error.
  put(m, "message", !error.empty() ? error : std::string(eventName != nullptr ? eventName : ""));
  put(m, "feedbackGuard", core.monitorGuardHeld());
  put(m, "feedbackEvents", int64_t{lastFeedbackEvents_});
  put(m, "dropouts", static_cast<int64_t>(h.dropouts()));
  put(m, "encodedQueueDrops", int64_t{static_cast<int32_t>(core.sendDrops())});
  put(m, "playoutUnderruns", int64_t{static_cast<int32_t>(core.renderStarvations())});
  put(m, "backpressureCount", int64_t{static_cast<int32_t>(core.receiveDrops())});
  float peak = 0.0f;
  float rms = 0.0f;
  // Converts the peak from dBFS to a linear 0 to 1 value: -20 gives 10^-1 = 0.1, 0 gives 1.0, and
  // anything above 0 is clamped to 1.0. With no level available the two dBFS keys are left out and
  // inputLevel is 0.
  if (h.inputLevel(peak, rms)) {
    put(m, "inputLevel", std::clamp(std::pow(10.0, peak / 20.0), 0.0, 1.0));
    put(m, "inputPeakDbfs", static_cast<double>(peak));
    put(m, "inputRmsDbfs", static_cast<double>(rms));
  } else {
    put(m, "inputLevel", 0.0);
  }
  // The format keys are present only in a healthy status, so a listener has to treat them as
  // optional.
  if (healthy) {
    put(m, "sampleRate", int64_t{h.sampleRate()});
    put(m, "channels", int32_t{1});
    put(m, "callbackFrames", int64_t{h.bufferFrames()});
  }
  send(std::move(m));
}

void QuorvantaAudioPlugin::onMaintenanceTick() {
  std::string scratch;
  // Positive means the route changed, negative asks for a plain status that carries the host's
  // error if there is one, and zero sends nothing.
  const int r = host_->maintainStream(&scratch);
  if (r > 0) sendStatus("route_changed");
  if (r < 0) sendStatus(nullptr);

  if (statusHandler_) {
    const int e = host_->pollExternalCall();
    if (e == 1) {
      EncodableMap m;
      put(m, "state", "interrupted");
      put(m, "backend", host_->backendName());
      put(m, "message", "external_call");
      put(m, "externalCall", "session");
      put(m, "captureActive", host_->captureWanted());
      send(std::move(m));
    } else if (e == 2) {
      EncodableMap m;
      // Judged by what is wanted, not by the fault code or last error that sendStatus() looks at.
      put(m, "state", host_->captureWanted() || host_->playoutWanted() ? "running" : "stopped");
      put(m, "backend", host_->backendName());
      put(m, "message", "external_call_ignored");
      send(std::move(m));
    }
  }

  // Compared for inequality, so a wrapped counter still counts as a change, and several changes
  // between two ticks merge: going from 3 to 5 sends one event. The map carries no device list,
  // just the notice.
  const uint32_t generation = host_->environment().deviceGeneration();
  if (generation != lastDeviceGeneration_) {
    lastDeviceGeneration_ = generation;
    EncodableMap m;
    put(m, "event", "devices");
    send(std::move(m));
  }

  qv::audio::LinkSnapshot link;
  if (linkWatcher_ && linkWatcher_->poll(link)) sendLinkEvent(link);
  // The restart ladder may have given up.
  updateTimerActivity();
}

// Like the device notice, this map has an "event" key and no "state", which is how a listener
// tells it from a status.
void QuorvantaAudioPlugin::sendLinkEvent(const qv::audio::LinkSnapshot& link) {
  if (!statusHandler_) return;
  EncodableMap m;
  put(m, "event", "link");
  put(m, "linkClass", link.linkClass);
  put(m, "expensive", link.expensive);
  put(m, "constrained", link.constrained);
  send(std::move(m));
}

}  // namespace quorvanta_audio

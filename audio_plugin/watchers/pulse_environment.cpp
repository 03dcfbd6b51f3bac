/*
 * Watches the PulseAudio server from a libpulse thread of its own and keeps tables of sinks,
 * sources and phone streams. When the context becomes ready it subscribes, reads everything once,
 * and from then on follows events by index. Callbacks change the tables with the loop lock held;
 * callers either take that lock to search them or read atomic flags and counters without it. When
 * the server goes away the tables are emptied and a reconnect is scheduled, driven by a growing
 * wait and by an inotify watch on the socket's folder.
 */
#include "watchers/pulse_environment.h"

#include <pulse/pulseaudio.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "base/clock.h"

namespace qv::audio {

namespace {

// Endpoint form-factor numbers.
constexpr int32_t kSpeakers = 1;
constexpr int32_t kLineLevel = 2;
constexpr int32_t kHeadphones = 3;
constexpr int32_t kMicrophone = 4;
constexpr int32_t kHeadset = 5;
constexpr int32_t kHandset = 6;
constexpr int32_t kSpdif = 8;
constexpr int32_t kDigitalDisplay = 9;
constexpr int32_t kUnknownFormFactor = 10;

// The cast matters: std::tolower is undefined for negative values, which a plain char can hold for
// non-ASCII bytes.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool contains(const std::string& haystack, std::string_view needle) {
  return haystack.find(needle) != std::string::npos;
}

// A null list and a missing key both give an empty string.
std::string prop(const pa_proplist* list, const char* key) {
  const char* value = list ? pa_proplist_gets(list, key) : nullptr;
  return value ? std::string(value) : std::string();
}

// For threads other than the loop's own. Callbacks already run with the lock held, and libpulse
// forbids taking it on the loop thread.
class Lock {
 public:
  explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~Lock() { pa_threaded_mainloop_unlock(loop_); }

 private:
  pa_threaded_mainloop* loop_;
};

// Real time rather than clock_, because serverReachable really sleeps while it measures against
// it.
int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// How long after start a first open may wait for the first connection.
constexpr int64_t kFirstConnectMs = 1000;
// The longest wait between connects without a server.
constexpr int64_t kLongestRetryMs = 30000;
// After the socket appears: the server may not listen yet, so a few
// connects follow at short waits.
constexpr int64_t kQuickRetryMs = 100;
constexpr int kQuickRetries = 5;

// A sink or a source as the watcher keeps it.
template <typename Info>
PulseAudioEnvironment::Device describe(const Info* i) {
  // Everything is copied, since libpulse's info structure is only valid during the callback. Its
  // strings and the active port may be null.
  PulseAudioEnvironment::Device d;
  d.name = i->name ? i->name : "";
  d.description = i->description ? i->description : "";
  d.bus = prop(i->proplist, PA_PROP_DEVICE_BUS);
  d.formFactor = prop(i->proplist, PA_PROP_DEVICE_FORM_FACTOR);
  if (i->active_port) {
    d.activePort = i->active_port->name ? i->active_port->name : "";
    // A port of unknown availability counts as not available; only a definite yes is kept.
    d.activePortAvailable = i->active_port->available == PA_PORT_AVAILABLE_YES;
  }
  d.channels = i->channel_map.channels;
  return d;
}

PulseAudioEnvironment* self(void* user) {
  return static_cast<PulseAudioEnvironment*>(user);
}

// The waits on the watcher's own libpulse loop.
class LoopRetryTimer final : public RetryTimer {
 public:
  LoopRetryTimer(pa_mainloop_api* api, std::function<void()> due)
      : api_(api), due_(std::move(due)) {}
  ~LoopRetryTimer() override { disarm(); }
  // Arming again moves the pending wait instead of adding a second one. libpulse counts in
  // microseconds, so 100 ms becomes 100000.
  void arm(int64_t delayMs) override {
    timeval when;
    pa_timeval_add(pa_gettimeofday(&when), static_cast<pa_usec_t>(delayMs) * 1000);
    if (event_ != nullptr) {
      api_->time_restart(event_, &when);
      return;
    }
    event_ = api_->time_new(
        api_, &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* user) {
          auto* timer = static_cast<LoopRetryTimer*>(user);
          // Freed before due_ runs, because due_ may arm the timer again when the new connect
          // fails at once. Disarming afterwards would cancel that new wait.
          timer->disarm();
          timer->due_();
        },
        this);
  }
  void disarm() override {
    if (event_ != nullptr) api_->time_free(event_);
    event_ = nullptr;
  }

 private:
  pa_mainloop_api* api_;
  std::function<void()> due_;
  pa_time_event* event_ = nullptr;
};

}  // namespace

// The parts whose change counts as a change of the device. If the active port turns from
// unavailable to available, the '0' becomes '1' and storeDevice reports it; volume is not
// included.
std::string PulseAudioEnvironment::Device::signature() const {
  return description + '\n' + bus + '\n' + formFactor + '\n' + activePort + '\n' +
         (activePortAvailable ? '1' : '0') + '\n' + std::to_string(channels);
}

// The device's own form factor is tried first, then the port name. For form "internal", port
// "analog-output-speaker" and bus "pci" the result is 1 and true; with port
// "analog-output-headphones" it is 3 and false. A USB speaker also gives 1, but returns false
// because it is not built in.
bool isLoudspeakerDevice(const PulseAudioEnvironment::Device& sink, int32_t& formFactor) {
  const std::string form = lower(sink.formFactor);
  const std::string port = lower(sink.activePort);
  if (form == "speaker") {
    formFactor = kSpeakers;
  } else if (form == "headphone") {
    formFactor = kHeadphones;
  } else if (form == "headset") {
    formFactor = kHeadset;
  } else if (form == "handset") {
    formFactor = kHandset;
  } else if (form == "microphone" || form == "webcam") {
    formFactor = kMicrophone;
  } else if (form == "tv" || contains(port, "hdmi")) {
    formFactor = kDigitalDisplay;
  } else if (contains(port, "speaker")) {
    // Built-in cards say "internal"; their port tells what plays.
    formFactor = kSpeakers;
  } else if (contains(port, "headphone")) {
    formFactor = kHeadphones;
  } else if (contains(port, "headset")) {
    formFactor = kHeadset;
  } else if (contains(port, "spdif") || contains(port, "iec958")) {
    formFactor = kSpdif;
  } else if (contains(port, "lineout") || contains(port, "line-out")) {
    formFactor = kLineLevel;
  } else {
    formFactor = kUnknownFormFactor;
  }
  const std::string bus = lower(sink.bus);
  const bool external = bus == "usb" || bus == "bluetooth";
  // Looks at the port even when the form factor said "speaker", so an active and available
  // headphone or line-out port still rules out the loudspeaker while formFactor stays 1.
  const bool jack =
      sink.activePortAvailable && (contains(port, "headphone") || contains(port, "headset") ||
                                   contains(port, "lineout") || contains(port, "line-out"));
  return formFactor == kSpeakers && !external && !jack;
}

// Doubles the first wait once per earlier failure, up to 30 s. With a first wait of 1000, failures
// 0, 1 and 2 give 1000, 2000 and 4000; failure 5 reaches 32000 and is cut to 30000. A first wait
// above 30 s is its own limit, and zero or less starts from 1 ms. Stopping the loop at the limit
// also keeps large failure counts from overflowing.
int64_t reconnectDelayMs(int failures, int64_t firstRetryMs) {
  const int64_t longest = std::max(firstRetryMs, kLongestRetryMs);
  int64_t delay = std::max<int64_t>(firstRetryMs, 1);
  for (int i = 0; i < failures && delay < longest; ++i) delay *= 2;
  return std::min(delay, longest);
}

// The explicit server wins over the runtime folder, which wins over the XDG one.
// "unix:/run/p/native" gives "/run/p/native", and an XDG folder "/run/user/1000" gives
// "/run/user/1000/pulse/native". An empty result means no folder watch, so reconnects then rely on
// the timer alone.
std::string pulseSocketPath(const char* server, const char* runtimePath, const char* xdgRuntime) {
  if (server != nullptr && *server != '\0') {
    const std::string_view s(server);
    // One server only; a list or a network address is not watched.
    if (s.find(' ') != std::string_view::npos) return {};
    if (s.substr(0, 5) == "unix:") return std::string(s.substr(5));
    if (s.front() == '/') return std::string(s);
    return {};
  }
  if (runtimePath != nullptr && *runtimePath != '\0') return std::string(runtimePath) + "/native";
  if (xdgRuntime != nullptr && *xdgRuntime != '\0')
    return std::string(xdgRuntime) + "/pulse/native";
  return {};
}

PulseAudioEnvironment::PulseAudioEnvironment(const base::Clock& clock, int64_t firstRetryMs,
                                             std::unique_ptr<RetryTimer> timer)
    : clock_(clock), createdMs_(steadyMs()), timer_(std::move(timer)), firstRetryMs_(firstRetryMs) {
  socketPath_ = pulseSocketPath(std::getenv("PULSE_SERVER"), std::getenv("PULSE_RUNTIME_PATH"),
                                std::getenv("XDG_RUNTIME_DIR"));
  // Without a loop the object stays usable: the methods that need the loop test for null and
  // answer false or do nothing.
  loop_ = pa_threaded_mainloop_new();
  if (loop_ == nullptr) return;
  pa_threaded_mainloop_set_name(loop_, "qv-pulse-watch");
  // This timer fires on the loop thread, where the lock is already held, so it calls reconnectNow
  // directly. A timer passed in is kept instead.
  if (!timer_)
    timer_ = std::make_unique<LoopRetryTimer>(pa_threaded_mainloop_get_api(loop_),
                                              [this] { reconnectNow(); });
  {
    Lock lk(loop_);
    connect();
  }
  // The thread did not start, so context and loop are dropped and loop_ becomes null, the same
  // state as when no loop could be made.
  if (pa_threaded_mainloop_start(loop_) < 0) {
    if (context_) pa_context_unref(context_);
    context_ = nullptr;
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }
}

PulseAudioEnvironment::~PulseAudioEnvironment() {
  if (loop_ == nullptr) return;
  {
    Lock lk(loop_);
    // The timer frees its event through the loop's API, so it must go while the loop exists and is
    // locked.
    timer_.reset();
    waiting_ = false;
    unwatchSocket();
    if (context_) {
      // Callbacks are removed before the disconnect. Otherwise the change to the terminated state
      // would reach onContextState, which would schedule a new connect during destruction.
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_set_subscribe_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
  }
  // The lock must be released by now: stopping waits for the loop thread, which needs the lock to
  // finish.
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
  if (inotify_ >= 0) close(inotify_);
}

// Call with the loop lock held and no context in place. The connect is asynchronous; its outcome
// arrives in onContextState. NOAUTOSPAWN keeps the watcher from starting a server itself.
void PulseAudioEnvironment::connect() {
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Hushlantern");
  context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_),
                                          "Hushlantern device watcher", props);
  pa_proplist_free(props);
  if (context_ == nullptr) return;
  pa_context_set_state_callback(
      context_, [](pa_context*, void* user) { self(user)->onContextState(); }, this);
  // A missing server fails the connect; the waits and the socket watch
  // below decide when to try again.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    scheduleReconnect();
}

// Only arranges the next try and never connects here, because it can run inside the failing
// context's own state callback.
void PulseAudioEnvironment::scheduleReconnect() {
  int64_t delayMs = 0;
  if (quickRetries_ > 0) {
    --quickRetries_;
    delayMs = kQuickRetryMs;
  } else {
    // The count is raised after use, so the first wait is firstRetryMs_ itself. Quick retries
    // leave the count alone, and the longer waits resume where they stopped.
    delayMs = reconnectDelayMs(failures_++, firstRetryMs_);
  }
  watchSocket();
  waiting_ = true;
  if (timer_) timer_->arm(delayMs);
}

// The entry for a timer that fires outside the loop thread, hence the lock. A try that has already
// been made has cleared waiting_, and a late timer then does nothing.
void PulseAudioEnvironment::retryDue() {
  if (loop_ == nullptr) return;
  Lock lk(loop_);
  // Gone meanwhile (a connect brought on by the socket's folder).
  if (waiting_) reconnectNow();
}

void PulseAudioEnvironment::reconnectNow() {
  waiting_ = false;
  if (timer_) timer_->disarm();
  // The failed context is let go here, never inside its own callback.
  if (context_ != nullptr) {
    // As in the destructor, detaching the callbacks first keeps this disconnect from scheduling
    // another reconnect.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  connect();
}

// Does nothing while a watch is active, so repeated failures do not stack watches. The inotify
// descriptor is opened once and reused.
void PulseAudioEnvironment::watchSocket() {
  if (socketPath_.empty() || watchEvent_ != nullptr) return;
  if (inotify_ < 0) inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_ < 0) return;
  // The socket's folder when it exists, else the folder above it, which
  // tells when the socket's folder is made.
  const auto slash = socketPath_.rfind('/');
  if (slash == std::string::npos) return;
  const std::string folder = slash == 0 ? "/" : socketPath_.substr(0, slash);
  constexpr uint32_t kMask = IN_CREATE | IN_MOVED_TO | IN_ATTRIB;
  watch_ = inotify_add_watch(inotify_, folder.c_str(), kMask);
  // Events name the entry inside the watched folder. For "/run/user/1000/pulse/native" that is
  // "native"; if the "pulse" folder is missing, "/run/user/1000" is watched for "pulse" instead.
  watchedName_ = socketPath_.substr(slash + 1);
  if (watch_ < 0) {
    const auto up = folder.rfind('/');
    if (up == std::string::npos) return;
    watch_ = inotify_add_watch(inotify_, up == 0 ? "/" : folder.substr(0, up).c_str(), kMask);
    watchedName_ = folder.substr(up + 1);
    if (watch_ < 0) return;
  }
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  watchEvent_ = api->io_new(
      api, inotify_, PA_IO_EVENT_INPUT,
      [](pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* user) {
        self(user)->onSocketFolderEvent();
      },
      this);
}

// Keeps the inotify descriptor open for the next watch. It is safe to repeat, since both handles
// are reset.
void PulseAudioEnvironment::unwatchSocket() {
  if (watchEvent_ != nullptr) {
    pa_threaded_mainloop_get_api(loop_)->io_free(watchEvent_);
    watchEvent_ = nullptr;
  }
  if (watch_ >= 0) inotify_rm_watch(inotify_, watch_);
  watch_ = -1;
}

void PulseAudioEnvironment::onSocketFolderEvent() {
  alignas(inotify_event) char buffer[4096];
  bool relevant = false;
  // Reads until the non-blocking descriptor is empty, even when no try is waiting; leftover events
  // would wake the loop again and again.
  for (ssize_t n; (n = read(inotify_, buffer, sizeof(buffer))) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      if (e->len > 0 && watchedName_ == e->name) relevant = true;
      // Records vary in length: a fixed header, then len bytes holding the padded name.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  // Dropping the watch lets the next failure choose the folder anew: if the parent was watched and
  // the socket's folder now exists, the watch moves down into it.
  if (!relevant || !waiting_) return;
  // Only a context waiting for its next try is replaced; one connecting
  // now goes on.
  unwatchSocket();
  quickRetries_ = kQuickRetries;
  reconnectNow();
}

void PulseAudioEnvironment::onContextState() {
  const pa_context_state_t state = pa_context_get_state(context_);
  if (state == PA_CONTEXT_READY) {
    failures_ = 0;
    quickRetries_ = 0;
    // A connected context reports its own loss, so the folder need not be watched until then.
    unwatchSocket();
    // Indexes belong to one run of the server, so entries from an earlier connection must not mix
    // with the new ones.
    sinks_.clear();
    sources_.clear();
    playbackPhones_.clear();
    capturePhones_.clear();
    pa_context_set_subscribe_callback(
        context_,
        [](pa_context*, pa_subscription_event_type_t t, uint32_t index, void* user) {
          self(user)->onSubscription(t, index);
        },
        this);
    // Subscribing before reading the lists closes the gap between them: a device that appears in
    // between comes as an event. One seen both ways is harmless, because storeDevice finds its
    // index already in the table.
    pa_operation_unref(pa_context_subscribe(
        context_,
        static_cast<pa_subscription_mask_t>(
            PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER |
            PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT),
        nullptr, nullptr));
    pa_operation_unref(pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* i, void* user) { self(user)->onServerInfo(i, true); },
        this));
    pa_operation_unref(pa_context_get_sink_info_list(
        context_,
        [](pa_context*, const pa_sink_info* i, int eol, void* user) {
          if (eol == 0) self(user)->onSinkInfo(i, true);
        },
        this));
    pa_operation_unref(pa_context_get_source_info_list(
        context_,
        [](pa_context*, const pa_source_info* i, int eol, void* user) {
          if (eol == 0) self(user)->onSourceInfo(i, true);
        },
        this));
    pa_operation_unref(pa_context_get_sink_input_info_list(
        context_,
        [](pa_context*, const pa_sink_input_info* i, int eol, void* user) {
          if (eol == 0) self(user)->notePhoneStream(true, i->index, i->proplist);
        },
        this));
    pa_operation_unref(pa_context_get_source_output_info_list(
        context_,
        [](pa_context*, const pa_source_output_info* i, int eol, void* user) {
          PulseAudioEnvironment* env = self(user);
          if (eol == 0) {
            env->notePhoneStream(false, i->index, i->proplist);
          } else if (eol > 0) {
            // The last list of the first read: the tables are complete.
            env->ready_.store(true);
          }
        },
        this));
  } else if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
    ready_.store(false);
    sinks_.clear();
    sources_.clear();
    playbackPhones_.clear();
    capturePhones_.clear();
    // With the tables empty this passes on a count of zero, so a call seen before the loss does
    // not go on counting.
    countPhoneStreams();
    scheduleReconnect();
  }
}

// Events carry only a kind and an index. New and changed objects are therefore asked for again,
// while a removed one can no longer be queried and is taken from the tables by index. If an object
// vanishes before its answer, eol is negative and nothing is stored.
void PulseAudioEnvironment::onSubscription(unsigned type, uint32_t index) {
  const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const unsigned kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  const bool removed = kind == PA_SUBSCRIPTION_EVENT_REMOVE;
  switch (facility) {
    case PA_SUBSCRIPTION_EVENT_SERVER:
      pa_operation_unref(pa_context_get_server_info(
          context_,
          [](pa_context*, const pa_server_info* i, void* user) {
            self(user)->onServerInfo(i, false);
          },
          this));
      break;
    case PA_SUBSCRIPTION_EVENT_SINK:
      if (removed) {
        removeDevice(sinks_, index, streamSinkIndex_);
      } else {
        pa_operation_unref(pa_context_get_sink_info_by_index(
            context_, index,
            [](pa_context*, const pa_sink_info* i, int eol, void* user) {
              if (eol == 0) self(user)->onSinkInfo(i, false);
            },
            this));
      }
      break;
    case PA_SUBSCRIPTION_EVENT_SOURCE:
      if (removed) {
        removeDevice(sources_, index, streamSourceIndex_);
      } else {
        pa_operation_unref(pa_context_get_source_info_by_index(
            context_, index,
            [](pa_context*, const pa_source_info* i, int eol, void* user) {
              if (eol == 0) self(user)->onSourceInfo(i, false);
            },
            this));
      }
      break;
    case PA_SUBSCRIPTION_EVENT_SINK_INPUT:
      if (removed) {
        playbackPhones_.erase(index);
        countPhoneStreams();
      } else {
        pa_operation_unref(pa_context_get_sink_input_info(
            context_, index,
            [](pa_context*, const pa_sink_input_info* i, int eol, void* user) {
              if (eol == 0) self(user)->notePhoneStream(true, i->index, i->proplist);
            },
            this));
      }
      break;
    case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT:
      if (removed) {
        capturePhones_.erase(index);
        countPhoneStreams();
      } else {
        pa_operation_unref(pa_context_get_source_output_info(
            context_, index,
            [](pa_context*, const pa_source_output_info* i, int eol, void* user) {
              if (eol == 0) self(user)->notePhoneStream(false, i->index, i->proplist);
            },
            this));
      }
      break;
    default:
      break;
  }
}

// The initial read only fills in the names, as there is nothing to compare them with. Later a new
// default source raises just its flag, while a new default sink also raises the generation.
void PulseAudioEnvironment::onServerInfo(const pa_server_info* info, bool initial) {
  if (info == nullptr) return;
  const std::string sink = info->default_sink_name ? info->default_sink_name : "";
  const std::string source = info->default_source_name ? info->default_source_name : "";
  const bool changed = !initial && (source != defaultSource_ || sink != defaultSink_);
  if (!initial && source != defaultSource_) defaultCaptureChanged_.store(true);
  if (!initial && sink != defaultSink_) {
    defaultRenderChanged_.store(true);
    generation_.fetch_add(1);
  }
  defaultSink_ = sink;
  defaultSource_ = source;
  if (changed) announceChange();
}

// Waits for an announcement in progress on another thread, so once this returns the old listener
// is no longer running there.
void PulseAudioEnvironment::setChangeListener(std::function<void()> listener) {
  std::lock_guard lk(listenerLock_);
  listener_ = std::move(listener);
}

// Runs on the loop thread with the loop lock held. A listener must therefore be brief and must not
// call back into methods that take Lock; handing the work to another thread avoids both.
void PulseAudioEnvironment::announceChange() {
  std::lock_guard lk(listenerLock_);
  if (listener_) listener_();
}

void PulseAudioEnvironment::onSinkInfo(const pa_sink_info* i, bool initial) {
  storeDevice(sinks_, i->index, describe(i), initial);
}

void PulseAudioEnvironment::onSourceInfo(const pa_source_info* i, bool initial) {
  storeDevice(sources_, i->index, describe(i), initial);
}

void PulseAudioEnvironment::storeDevice(std::map<uint32_t, Device>& table, uint32_t index,
                                        Device device, bool initial) {
  auto it = table.find(index);
  if (it == table.end()) {
    // One function serves both tables, so the table's address tells which stream name and index
    // apply.
    const bool isSink = &table == &sinks_;
    const std::string& streamName = isSink ? streamOutput_ : streamInput_;
    // Picks up a stream device that was not yet known when setStreamDevices ran, for example one
    // that arrived after it. The comparison has to come before the device is moved into the table.
    if (!streamName.empty() && device.description == streamName)
      (isSink ? streamSinkIndex_ : streamSourceIndex_) = index;
    table.emplace(index, std::move(device));
    if (!initial) {
      deviceSetChanged_.store(true);
      generation_.fetch_add(1);
      announceChange();
    }
    return;
  }
  // Changes of state (a stream starting, a volume step) say nothing new
  // about the device; only a different description of it counts.
  if (it->second.signature() != device.signature()) {
    it->second = std::move(device);
    if (!initial) {
      generation_.fetch_add(1);
      announceChange();
    }
  }
}

void PulseAudioEnvironment::removeDevice(std::map<uint32_t, Device>& table, uint32_t index,
                                         uint32_t streamIndex) {
  // An index that is not in the table is ignored, so its removal raises no flag.
  if (table.erase(index) == 0) return;
  deviceSetChanged_.store(true);
  generation_.fetch_add(1);
  // UINT32_MAX stands for no stream device and matches no real index. The flags are set before the
  // announcement, so a listener that leads to a read finds them.
  if (index == streamIndex) streamDeviceLost_.store(true);
  announceChange();
}

void PulseAudioEnvironment::notePhoneStream(bool playback, uint32_t index,
                                            const pa_proplist* props) {
  // Our own streams are known by process id and stored as not phone, so they can never look like
  // another application's call. Writing the entry anew also covers a stream whose role changes.
  const bool ours = prop(props, PA_PROP_APPLICATION_PROCESS_ID) == std::to_string(getpid());
  (playback ? playbackPhones_ : capturePhones_)[index] =
      !ours && prop(props, PA_PROP_MEDIA_ROLE) == "phone";
  countPhoneStreams();
}

// Playback and capture count separately: a call with one phone stream in each direction gives 2,
// and it ends only when both are gone. The call watcher restarts its time only when the count
// leaves zero, so repeating a count is harmless.
void PulseAudioEnvironment::countPhoneStreams() {
  int count = 0;
  for (const auto* table : {&playbackPhones_, &capturePhones_})
    for (const auto& [index, phone] : *table) count += phone ? 1 : 0;
  phoneCount_.store(count);
  calls_.onPhoneStreams(count, clock_.monotonicMs());
}

int PulseAudioEnvironment::phoneStreams() const {
  return phoneCount_.load();
}

// May block the caller until 1 s after construction, in steps of 5 ms; later calls answer at once.
// It sleeps without the loop lock, which the loop thread needs to complete the first read.
bool PulseAudioEnvironment::serverReachable() {
  if (loop_ == nullptr) return false;
  while (!ready_.load() && steadyMs() - createdMs_ < kFirstConnectMs)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return ready_.load();
}

// Each exchange reads and clears in one step, so a change between the flags is kept for this call
// or the next.
DeviceChanges PulseAudioEnvironment::takeChanges() {
  DeviceChanges c;
  c.defaultCapture = defaultCaptureChanged_.exchange(false);
  c.defaultRender = defaultRenderChanged_.exchange(false);
  c.deviceSet = deviceSetChanged_.exchange(false);
  return c;
}

void PulseAudioEnvironment::setStreamDevices(const std::string& input, const std::string& output) {
  if (loop_ == nullptr) return;
  Lock lk(loop_);
  streamInput_ = input;
  streamOutput_ = output;
  // Both indexes are reset first, so a name that is empty or not found leaves no index from the
  // previous stream. Names are matched against descriptions, and if several devices share one, the
  // highest index wins.
  streamSinkIndex_ = streamSourceIndex_ = UINT32_MAX;
  for (const auto& [index, d] : sinks_)
    if (!output.empty() && d.description == output) streamSinkIndex_ = index;
  for (const auto& [index, d] : sources_)
    if (!input.empty() && d.description == input) streamSourceIndex_ = index;
}

// Uses the same clock as countPhoneStreams, since the two times are subtracted. A call that starts
// at 5000 during an active period is reported by the first poll at 7000 or later.
bool PulseAudioEnvironment::pollExternalCall(bool active) {
  return calls_.poll(active, clock_.monotonicMs());
}

bool PulseAudioEnvironment::isBluetoothCaptureDevice(const std::string& name) {
  if (loop_ == nullptr || name.empty()) return false;
  Lock lk(loop_);
  // The search goes on past a device with the same description on another bus, so any Bluetooth
  // source of that name is enough.
  for (const auto& [index, d] : sources_)
    if (d.description == name && lower(d.bus) == "bluetooth") return true;
  return false;
}

bool PulseAudioEnvironment::isBuiltInLoudspeakerRoute(int32_t& formFactor) {
  // Stays -1 when the default sink is not in the table, as before the first read or after the
  // server is lost.
  formFactor = -1;
  if (loop_ == nullptr) return false;
  Lock lk(loop_);
  for (const auto& [index, d] : sinks_)
    if (d.name == defaultSink_) return isLoudspeakerDevice(d, formFactor);
  return false;
}

void PulseAudioEnvironment::optOutOfSystemDucking() {
  // The server lowers streams by their media role when a phone stream
  // starts; ours carry no role, so there is nothing to opt out of.
}

}  // namespace qv::audio

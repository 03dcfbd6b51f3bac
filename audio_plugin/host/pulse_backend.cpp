/*
 * Plays and records through a PulseAudio server by cutting its byte streams into fixed blocks and
 * running one callback per block. Control calls take the main loop lock, connect the context if
 * needed, read the device list and open the streams corked; starting uncorks them. From then on
 * the server's read and write requests arrive on the loop thread and go to the pacer, which calls
 * back into queuedFrames() and runBlock(). The order is open, start, stop, close, and opening
 * closes what was open before. Stream state is guarded by the loop lock, which libpulse holds
 * while it dispatches callbacks; atomics carry what is read without it.
 */
#include "host/pulse_backend.h"

#include <pulse/pulseaudio.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace qv::audio {

namespace {

// A device list read this recently is reused: a read is a round trip to
// the server.
constexpr int64_t kPulseListReuseMs = 250;
// How long a call waits for the server before it gives up.
constexpr int kServerWaitMs = 2000;
// The playback buffer the server keeps for us, in blocks: room above the
// pacer's highest mark, so that the pacer and not the server decides how
// much is queued.
constexpr uint32_t kPlaybackBufferBlocks = 16;
// Capture fragments while nothing captured is heard or sent: ten blocks,
// the span of one input level reading, and a tenth of the wake-ups.
constexpr uint32_t kQuietCaptureBlocks = 10;
// The fault code for a stream or server that failed (a driver error).
constexpr uint32_t kDriverError = 8;
// The rates listed for every device: the server converts to its own.
constexpr uint32_t kListedRates[] = {8000, 16000, 22050, 32000, 44100, 48000, 96000};

// Monotonic, so a change of the wall clock neither ages the device list nor looks like a stall to
// the pacer.
int64_t pulseSteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

PulseBackend* backendOf(void* user) {
  return static_cast<PulseBackend*>(user);
}

// Accepts a null loop, the state left by a failed construction, so that the device queries can
// lock first and then simply find an empty list.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
    if (loop_) pa_threaded_mainloop_lock(loop_);
  }
  ~LoopLock() {
    if (loop_) pa_threaded_mainloop_unlock(loop_);
  }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// What one listing of the server brings back, filled on the loop thread.
struct Listing {
  struct Device {
    std::string name;
    std::string description;
    uint32_t channels = 0;
    uint32_t rate = 0;
    bool input = false;
  };
  PulseBackend* backend = nullptr;
  std::string defaultSink;
  std::string defaultSource;
  std::vector<Device> devices;
  // Replies still outstanding; the listing is whole at zero.
  int pending = 0;
};

// A template because sinks and sources come as different structs with the same field names. The
// strings are copied, as the server's struct is gone once the callback returns.
template <typename Info>
void noteDevice(Listing& l, const Info* i, bool input) {
  Listing::Device d;
  d.name = i->name ? i->name : "";
  d.description = i->description ? i->description : d.name;
  d.channels = i->sample_spec.channels;
  d.rate = i->sample_spec.rate;
  d.input = input;
  l.devices.push_back(std::move(d));
}

Listing* listingOf(void* user) {
  return static_cast<Listing*>(user);
}

// Runs on the loop thread with the lock held; the signal makes waitUntil() test the count again.
void listingDone(Listing* l) {
  --l->pending;
  l->backend->signal();
}

// A missing stream counts as settled, so a one-sided open waits for its one stream. Failure counts
// too, which ends the wait early; streamReady() then tells success from failure.
bool streamSettled(pa_stream* s) {
  if (s == nullptr) return true;
  const pa_stream_state_t st = pa_stream_get_state(s);
  return st == PA_STREAM_READY || st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED;
}

bool streamReady(pa_stream* s) {
  return s == nullptr || pa_stream_get_state(s) == PA_STREAM_READY;
}

// Releasing the operation does not cancel it: the request goes out and its result is not awaited.
void corkStream(pa_stream* s, bool cork) {
  if (s == nullptr) return;
  if (pa_operation* op = pa_stream_cork(s, cork ? 1 : 0, nullptr, nullptr)) pa_operation_unref(op);
}

}  // namespace

// The wake event is registered before the loop thread starts, so no lock is needed here. If the
// thread cannot start, loop_ goes back to null, which the other methods take as having no server.
// Without a wake event playback still works but is not allowed to rest, since nothing could end
// the rest.
PulseBackend::PulseBackend() {
  loop_ = pa_threaded_mainloop_new();
  if (loop_ == nullptr) return;
  pa_threaded_mainloop_set_name(loop_, "qv-pulse-audio");
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ >= 0) {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    wakeEvent_ = api->io_new(
        api, wakeFd_, PA_IO_EVENT_INPUT,
        [](pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* user) {
          backendOf(user)->onWake();
        },
        this);
  }
  if (pa_threaded_mainloop_start(loop_) < 0) {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    if (wakeEvent_ != nullptr) api->io_free(wakeEvent_);
    wakeEvent_ = nullptr;
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }
}

// Everything attached to the loop is released under the lock while the thread still runs. The stop
// comes after the lock is given up, because it joins a thread that needs that lock to finish. The
// descriptor is closed last, once no event watches it.
PulseBackend::~PulseBackend() {
  closeStream();
  if (loop_ != nullptr) {
    {
      LoopLock lk(loop_);
      dropContext();
      if (wakeEvent_ != nullptr) pa_threaded_mainloop_get_api(loop_)->io_free(wakeEvent_);
      wakeEvent_ = nullptr;
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }
  if (wakeFd_ >= 0) close(wakeFd_);
}

void PulseBackend::signal() {
  pa_threaded_mainloop_signal(loop_, 0);
}

// The wait gives up the lock while it sleeps, which lets the loop thread run the callbacks that
// make done() true, so this must not be called on that thread. The wait has no time limit of its
// own; a timer supplies one by signalling. A wake-up proves nothing by itself, hence the loop
// around it.
template <typename Done>
bool PulseBackend::waitUntil(Done done, int timeoutMs) {
  struct Deadline {
    PulseBackend* backend;
    bool passed = false;
  } deadline{this};
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  timeval when;
  pa_timeval_add(pa_gettimeofday(&when), static_cast<pa_usec_t>(timeoutMs) * 1000);
  pa_time_event* timer = api->time_new(
      api, &when,
      [](pa_mainloop_api*, pa_time_event*, const timeval*, void* user) {
        auto* d = static_cast<Deadline*>(user);
        d->passed = true;
        d->backend->signal();
      },
      &deadline);
  while (!done() && !deadline.passed) pa_threaded_mainloop_wait(loop_);
  // The timer points at a local, so it is freed before returning. Testing once more lets an answer
  // that came together with the deadline count.
  api->time_free(timer);
  return done();
}

// The callback is cleared first, so that the disconnect's own state change does not come back
// through onContextState().
void PulseBackend::dropContext() {
  if (context_ == nullptr) return;
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
}

// A ready context is reused and one still connecting is given time to finish. One that is still
// not ready after that is dropped, unless streams still hang on it, in which case closeStream()
// has to release those first.
bool PulseBackend::ensureContext() {
  if (loop_ == nullptr) return false;
  if (context_ != nullptr) {
    const pa_context_state_t st = pa_context_get_state(context_);
    if (st == PA_CONTEXT_READY) return true;
    if (PA_CONTEXT_IS_GOOD(st)) {
      waitUntil(
          [&] {
            return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) ||
                   pa_context_get_state(context_) == PA_CONTEXT_READY;
          },
          kServerWaitMs);
      if (pa_context_get_state(context_) == PA_CONTEXT_READY) return true;
    }
    // A context that failed (the server went away) is not reused.
    if (record_ == nullptr && playback_ == nullptr) dropContext();
    // No second attempt within this call: the next one finds context_ null and connects afresh.
    return false;
  }
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Hushlantern");
  context_ =
      pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Hushlantern", props);
  pa_proplist_free(props);
  if (context_ == nullptr) return false;
  pa_context_set_state_callback(
      context_, [](pa_context*, void* user) { backendOf(user)->onContextState(); }, this);
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    dropContext();
    return false;
  }
  const bool ready = waitUntil(
      [&] {
        const pa_context_state_t st = pa_context_get_state(context_);
        return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
      },
      kServerWaitMs);
  // The wait also ends when the connection fails, so the state has to be looked at as well as the
  // result.
  if (!ready || pa_context_get_state(context_) != PA_CONTEXT_READY) {
    dropContext();
    return false;
  }
  return true;
}

// The signal serves a caller waiting in ensureContext() or openStream(). Without streams a lost
// context is no stream error; the waiting caller returns false instead.
void PulseBackend::onContextState() {
  signal();
  const pa_context_state_t st = pa_context_get_state(context_);
  if (!PA_CONTEXT_IS_GOOD(st) && (record_ != nullptr || playback_ != nullptr)) fail(kDriverError);
}

void PulseBackend::onStreamState(pa_stream* s) {
  signal();
  if (pa_stream_get_state(s) == PA_STREAM_FAILED) fail(kDriverError);
}

// The exchange makes one outage one report: when the server goes away, the context and both
// streams may fail in turn, and the first call alone finds running_ set. A failure during an open
// is not reported here, since running_ is still false and openStream() returns the error.
void PulseBackend::fail(uint32_t code) {
  const bool wasRunning = running_.exchange(false);
  if (wasRunning && errorFn_) errorFn_(errorUser_, code);
}

// Entries are not removed, so a device that is unplugged and comes back gets its former id.
// Counting starts at 1, which leaves 0 for no device.
uint32_t PulseBackend::idFor(const std::string& name, bool input) {
  auto [it, inserted] = ids_.try_emplace({name, input}, nextId_);
  if (inserted) ++nextId_;
  return it->second;
}

// With a read begun at 1000 ms, an unforced call at 1200 ms reuses it and one at 1250 ms reads
// again. The list is emptied before the server is asked, so a failed read leaves no devices rather
// than old ones.
void PulseBackend::refresh(bool force) {
  const int64_t now = pulseSteadyMs();
  if (!force && refreshedAtMs_ >= 0 && now - refreshedAtMs_ < kPulseListReuseMs) return;
  refreshedAtMs_ = now;
  entries_.clear();
  if (!ensureContext()) return;
  Listing l;
  l.backend = this;
  // Set before the requests are made; their callbacks cannot run until waitUntil() gives up the
  // lock.
  l.pending = 3;
  pa_operation* ops[3] = {
      pa_context_get_server_info(
          context_,
          [](pa_context*, const pa_server_info* i, void* user) {
            Listing* l = listingOf(user);
            if (i != nullptr) {
              l->defaultSink = i->default_sink_name ? i->default_sink_name : "";
              l->defaultSource = i->default_source_name ? i->default_source_name : "";
            }
            listingDone(l);
          },
          &l),
      pa_context_get_sink_info_list(
          context_,
          [](pa_context*, const pa_sink_info* i, int eol, void* user) {
            Listing* l = listingOf(user);
            // Zero marks one device; any other value ends the list, by its end or by an error, and
            // then carries no device.
            if (eol == 0)
              noteDevice(*l, i, false);
            else
              listingDone(l);
          },
          &l),
      pa_context_get_source_info_list(
          context_,
          [](pa_context*, const pa_source_info* i, int eol, void* user) {
            Listing* l = listingOf(user);
            if (eol == 0)
              noteDevice(*l, i, true);
            else
              listingDone(l);
          },
          &l),
  };
  // A request that could not be made gets no callback. Taking it off the count here keeps the wait
  // from running its full two seconds.
  for (pa_operation*& op : ops)
    if (op == nullptr) --l.pending;
  const bool complete = waitUntil([&] { return l.pending == 0; }, kServerWaitMs);
  for (pa_operation* op : ops) {
    if (op == nullptr) continue;
    // An answer that never came must not land in the listing after it is
    // gone.
    if (!complete) pa_operation_cancel(op);
    pa_operation_unref(op);
  }
  if (!complete) return;
  for (const Listing::Device& d : l.devices) {
    if (d.channels == 0) continue;
    Entry e;
    e.serverName = d.name;
    // The id follows the description, while the stream is opened by serverName.
    e.info.id = idFor(d.description, d.input);
    e.info.name = d.description;
    (d.input ? e.info.inputChannels : e.info.outputChannels) = d.channels;
    e.info.isDefaultInput = d.input && d.name == l.defaultSource;
    e.info.isDefaultOutput = !d.input && d.name == l.defaultSink;
    e.info.sampleRates.assign(std::begin(kListedRates), std::end(kListedRates));
    e.info.preferredSampleRate = d.rate;
    entries_.push_back(std::move(e));
  }
}

// The pointer leads into entries_ and holds until the next refresh() that reads, so it is used
// under the same lock.
const PulseBackend::Entry* PulseBackend::find(uint32_t id) const {
  for (const Entry& e : entries_)
    if (e.info.id == id) return &e;
  return nullptr;
}

// Forces a read, so that the deviceInfo() calls that usually follow at once can share it.
std::vector<uint32_t> PulseBackend::deviceIds() {
  LoopLock lk(loop_);
  refresh(true);
  std::vector<uint32_t> out;
  out.reserve(entries_.size());
  for (const Entry& e : entries_) out.push_back(e.info.id);
  return out;
}

AudioDeviceInfo PulseBackend::deviceInfo(uint32_t id) {
  LoopLock lk(loop_);
  refresh(false);
  const Entry* e = find(id);
  return e ? e->info : AudioDeviceInfo{};
}

// Zero when the server names no default or names one that is not in the list.
uint32_t PulseBackend::defaultInputDevice() {
  LoopLock lk(loop_);
  refresh(false);
  for (const Entry& e : entries_)
    if (e.info.isDefaultInput) return e.info.id;
  return 0;
}

uint32_t PulseBackend::defaultOutputDevice() {
  LoopLock lk(loop_);
  refresh(false);
  for (const Entry& e : entries_)
    if (e.info.isDefaultOutput) return e.info.id;
  return 0;
}

void PulseBackend::setErrorCallback(StreamErrorCallback fn, void* user) {
  errorFn_ = fn;
  errorUser_ = user;
}

// The list is read anew so that the ids resolve to devices the server has now. On success both
// streams are connected but corked, and no callback runs before startStream(). On a failure past
// the device check, whatever was created is released, while the context stays for the next try.
bool PulseBackend::openStream(const StreamChannels* output, const StreamChannels* input,
                              uint32_t sampleRate, uint32_t* bufferFrames, StreamCallback callback,
                              void* user, std::string& error) {
  closeStream();
  LoopLock lk(loop_);
  if (!ensureContext()) {
    error = "The sound server cannot be reached.";
    return false;
  }
  refresh(true);
  const Entry* out = output ? find(output->deviceId) : nullptr;
  const Entry* in = input ? find(input->deviceId) : nullptr;
  if ((output && out == nullptr) || (input && in == nullptr)) {
    error = "The audio device is no longer available.";
    return false;
  }
  callback_ = callback;
  callbackUser_ = user;
  rate_ = sampleRate;
  // Zero frames asks for the default of 480; the size in use is written back to the caller on
  // success.
  frames_ = *bufferFrames != 0 ? *bufferFrames : 480;
  inChannels_ = input ? input->channels : 0;
  outChannels_ = output ? output->channels : 0;
  // Counted in floats: 480 frames of two channels make 960. Without an input the vector is empty
  // and the callback gets a null input.
  input_.assign(size_t{frames_} * inChannels_, 0.0f);
  output_.assign(size_t{frames_} * outChannels_, 0.0f);
  inputFill_ = 0;
  status_ = false;
  // A new playback stream counts its bytes from zero, and onUnderflow() compares the server's
  // index with these.
  writtenBytes_ = restEndedAtByte_ = 0;
  resting_.store(false);

  auto makeStream = [&](const char* name, uint32_t channels) -> pa_stream* {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, sampleRate, static_cast<uint8_t>(channels)};
    pa_channel_map map;
    // Extending fills up with auxiliary channels where no standard layout exists for the count, so
    // unusual channel counts still get a valid map.
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    pa_stream* s = pa_stream_new(context_, name, &spec, &map);
    if (s == nullptr) return nullptr;
    pa_stream_set_state_callback(
        s, [](pa_stream* st, void* u) { backendOf(u)->onStreamState(st); }, this);
    return s;
  };
  bool connected = true;
  if (in != nullptr) {
    const uint32_t blockBytes = frames_ * inChannels_ * sizeof(float);
    record_ = makeStream("Hushlantern capture", inChannels_);
    pa_buffer_attr attr{};
    attr.maxlength = UINT32_MAX;
    // For 480 stereo frames a fragment is 3840 bytes, or 38400 when quiet. UINT32_MAX leaves a
    // value to the server.
    attr.fragsize = blockBytes * (captureQuiet_ ? kQuietCaptureBlocks : 1);
    attr.tlength = attr.prebuf = attr.minreq = UINT32_MAX;
    connected = record_ != nullptr;
    if (connected) {
      pa_stream_set_read_callback(
          record_, [](pa_stream*, size_t, void* u) { backendOf(u)->onReadable(); }, this);
      pa_stream_set_overflow_callback(
          record_, [](pa_stream*, void* u) { backendOf(u)->onOverflow(); }, this);
      const auto flags =
          static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
      connected = pa_stream_connect_record(record_, in->serverName.c_str(), &attr, flags) == 0;
    }
  }
  if (connected && out != nullptr) {
    const uint32_t blockBytes = frames_ * outChannels_ * sizeof(float);
    playback_ = makeStream("Hushlantern playback", outChannels_);
    pa_buffer_attr attr{};
    attr.maxlength = UINT32_MAX;
    // With the pacer's default limits the highest mark is 12 + 2 = 14 blocks, which stays below
    // these 16.
    attr.tlength = blockBytes * kPlaybackBufferBlocks;
    // Play as soon as a block is in, also after an underrun.
    attr.prebuf = blockBytes;
    attr.minreq = blockBytes;
    attr.fragsize = UINT32_MAX;
    connected = playback_ != nullptr;
    if (connected) {
      pa_stream_set_write_callback(
          playback_, [](pa_stream*, size_t, void* u) { backendOf(u)->onWritable(); }, this);
      pa_stream_set_underflow_callback(
          playback_, [](pa_stream*, void* u) { backendOf(u)->onUnderflow(); }, this);
      // Early requests keep the server's own device buffer at one block:
      // with adjusted latency it would take half of the buffer asked for, in
      // bursts that size, and leave the queue only two blocks for stalls.
      const auto flags =
          static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_EARLY_REQUESTS);
      connected = pa_stream_connect_playback(playback_, out->serverName.c_str(), &attr, flags,
                                             nullptr, nullptr) == 0;
    }
  }
  if (connected)
    connected = waitUntil([&] { return streamSettled(record_) && streamSettled(playback_); },
                          kServerWaitMs) &&
                streamReady(record_) && streamReady(playback_);
  if (!connected) {
    const int code = context_ ? pa_context_errno(context_) : PA_ERR_UNKNOWN;
    error = std::string("The sound server refused the stream: ") + pa_strerror(code);
    releaseStreams();
    return false;
  }
  // The server may grant another size than was asked for, and queuedFrames() has to reckon with
  // the real one.
  playbackBytes_ = 0;
  if (playback_ != nullptr)
    if (const pa_buffer_attr* granted = pa_stream_get_buffer_attr(playback_))
      playbackBytes_ = granted->tlength;
  *bufferFrames = frames_;
  open_.store(true);
  return true;
}

// The lock is held throughout, so the loop thread sees the whole start or none of it. running_ and
// the pacer must be set before the lead is queued, because onWritable() does nothing while not
// running. With the starting lead of 3 blocks of 480 frames, the callback renders up to 1440
// frames on the caller's thread before this returns.
bool PulseBackend::startStream(std::string& error) {
  LoopLock lk(loop_);
  if (!open_.load()) {
    error = "No stream is open.";
    return false;
  }
  // A part block from an earlier run must not be joined to new audio.
  inputFill_ = 0;
  resting_.store(false);
  running_.store(true);
  pacer_.start(playback_ != nullptr, frames_, rate_, pulseSteadyMs());
  leadFrames_.store(pacer_.leadFrames(), std::memory_order_relaxed);
  corkStream(record_, false);
  corkStream(playback_, false);
  // The lead is queued now rather than at the server's next request, so the
  // first blocks run inside the start.
  if (playback_ != nullptr) onWritable();
  return true;
}

// The streams stay connected and open_ stays set, so closing remains a separate step.
bool PulseBackend::stopStream(std::string&) {
  LoopLock lk(loop_);
  running_.store(false);
  resting_.store(false);
  corkStream(record_, true);
  corkStream(playback_, true);
  // Nothing queued is played after a stop: the next step is a close or a
  // reopen.
  if (playback_ != nullptr)
    if (pa_operation* op = pa_stream_flush(playback_, nullptr, nullptr)) pa_operation_unref(op);
  return true;
}

// Without a record stream the choice is just remembered, and openStream() picks its fragment by
// it. Going quiet only changes the fragment size. Coming back also discards old audio in three
// places: the part block gathered here, the fragments already delivered, and what the server still
// holds.
void PulseBackend::setCaptureQuiet(bool quiet) {
  if (loop_ == nullptr) return;
  LoopLock lk(loop_);
  if (quiet == captureQuiet_) return;
  captureQuiet_ = quiet;
  if (record_ == nullptr) return;
  applyCaptureFragment();
  if (quiet) return;
  // What the server and this side still hold was captured while quiet.
  inputFill_ = 0;
  while (pa_stream_readable_size(record_) > 0) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(record_, &data, &bytes) < 0 || bytes == 0) break;
    pa_stream_drop(record_);
  }
  // Quiet may have come and gone again before the last flush was confirmed. That confirmation must
  // not end the wait for the new one.
  if (captureFlush_ != nullptr) {
    pa_operation_cancel(captureFlush_);
    pa_operation_unref(captureFlush_);
  }
  // While this is set, onReadable() drops what arrives. If the request cannot be made it is null,
  // and capture goes on at once.
  captureFlush_ = pa_stream_flush(
      record_, [](pa_stream*, int, void* u) { backendOf(u)->onCaptureFlushed(); }, this);
}

void PulseBackend::applyCaptureFragment() {
  pa_buffer_attr attr{};
  attr.maxlength = UINT32_MAX;
  attr.fragsize = frames_ * inChannels_ * sizeof(float) * (captureQuiet_ ? kQuietCaptureBlocks : 1);
  attr.tlength = attr.prebuf = attr.minreq = UINT32_MAX;
  if (pa_operation* op = pa_stream_set_buffer_attr(record_, &attr, nullptr, nullptr))
    pa_operation_unref(op);
}

// Runs whether or not the flush succeeded, so a refused flush cannot keep capture dropped for
// good.
void PulseBackend::onCaptureFlushed() {
  if (captureFlush_ != nullptr) pa_operation_unref(captureFlush_);
  captureFlush_ = nullptr;
  inputFill_ = 0;
}

// The pending flush and the callbacks are detached before the disconnect, so nothing calls back
// for a stream being released and its end is not taken for a failure. The pointers become null,
// which the other methods test for.
void PulseBackend::releaseStreams() {
  if (captureFlush_ != nullptr) {
    pa_operation_cancel(captureFlush_);
    pa_operation_unref(captureFlush_);
    captureFlush_ = nullptr;
  }
  for (pa_stream** s : {&record_, &playback_}) {
    if (*s == nullptr) continue;
    pa_stream_set_state_callback(*s, nullptr, nullptr);
    pa_stream_set_read_callback(*s, nullptr, nullptr);
    pa_stream_set_write_callback(*s, nullptr, nullptr);
    pa_stream_set_underflow_callback(*s, nullptr, nullptr);
    pa_stream_set_overflow_callback(*s, nullptr, nullptr);
    pa_stream_disconnect(*s);
    pa_stream_unref(*s);
    *s = nullptr;
  }
}

// May be called with nothing open, as openStream() and the destructor do. The streams go before
// the context they belong to.
void PulseBackend::closeStream() {
  if (loop_ == nullptr) return;
  LoopLock lk(loop_);
  running_.store(false);
  open_.store(false);
  resting_.store(false);
  releaseStreams();
  // A context the server dropped is replaced at the next open.
  if (context_ != nullptr && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) dropContext();
}

// What is queued is the granted buffer less the room in it. With 61440 bytes granted and 49920
// writable, 11520 remain, which is 1440 stereo frames. During an underrun the room can exceed the
// buffer; that reads as zero instead of wrapping round.
uint64_t PulseBackend::queuedFrames() {
  const size_t frameBytes = size_t{outChannels_} * sizeof(float);
  if (playback_ == nullptr || frameBytes == 0) return 0;
  const size_t writable = pa_stream_writable_size(playback_);
  if (writable == static_cast<size_t>(-1) || writable >= playbackBytes_) return 0;
  return (playbackBytes_ - writable) / frameBytes;
}

// Runs inside runBlock(). Clearing running_ also ends the loop in onReadable() between two blocks.
void PulseBackend::stopAfterCallback() {
  running_.store(false);
  corkStream(record_, true);
  // What is queued still plays (the tone's last blocks); nothing follows.
  if (playback_ != nullptr)
    if (pa_operation* op = pa_stream_drain(playback_, nullptr, nullptr)) pa_operation_unref(op);
}

// Runs for the pacer, on the loop thread or inside startStream(). The callback renders straight
// into the server's memory when a whole block is offered there, else into output_, which the write
// then copies. False goes back through the pacer and ends its topping up.
bool PulseBackend::runBlock(bool withInput, bool withOutput) {
  const size_t outBytes = size_t{frames_} * outChannels_ * sizeof(float);
  float* out = nullptr;
  // The pacer asks for output only below its high mark, far inside the
  // buffer; should the server still have no room, nothing is rendered
  // rather than rendered and thrown away.
  if (withOutput && playback_ != nullptr && pa_stream_writable_size(playback_) >= outBytes) {
    out = output_.data();
    void* buffer = nullptr;
    // Goes in as the size wanted and comes back as the size given. A smaller piece must be handed
    // back before output_ is written instead.
    size_t size = outBytes;
    if (pa_stream_begin_write(playback_, &buffer, &size) == 0 && buffer != nullptr) {
      if (size >= outBytes)
        out = static_cast<float*>(buffer);
      else
        pa_stream_cancel_write(playback_);
    }
  }
  const float* in = withInput && record_ != nullptr ? input_.data() : nullptr;
  // No room and no input is not a stop. The pacer limits its own attempts, to 12 + 2 + 1 = 15 by
  // default, so this cannot loop for ever.
  if (out == nullptr && in == nullptr) return true;
  // Taken and cleared before the callback, so each overflow or underrun mark reaches one block.
  const bool status = status_;
  status_ = false;
  // A request to rest counts for the block it was made in, and below only if that block had output
  // and did not stop the stream.
  restAsked_ = false;
  const uint64_t wakes = wakes_.load();
  const int result = callback_(out, in, frames_, status, callbackUser_);
  if (out != nullptr) {
    pa_stream_write(playback_, out, outBytes, nullptr, 0, PA_SEEK_RELATIVE);
    writtenBytes_ += outBytes;
    if (restAsked_ && result == 0) startRest(wakes);
  }
  if (result == 0) return true;
  stopAfterCallback();
  return false;
}

void PulseBackend::startRest(uint64_t wakesBefore) {
  // The server asks for nothing more once the queue ran dry; a wake that
  // came while the callback ran may have found the stream not yet resting,
  // so it is looked for after the rest is visible.
  if (wakeEvent_ == nullptr) return;
  // This store and the count after it mirror wakePlayback(), which counts first and then looks at
  // resting_. In either interleaving one side sees the other. If the count was 7 before the
  // callback and a wake made it 8 while resting_ was still false, that wake wrote nothing, and the
  // difference found here withdraws the rest.
  resting_.store(true);
  if (wakes_.load() != wakesBefore) {
    resting_.store(false);
    return;
  }
  pacer_.rest(true, pulseSteadyMs());
}

// Takes no lock, so it can be called from any thread without waiting for a running callback. The
// count must go up before resting_ is read; the other way round, a wake could slip between the two
// steps of startRest() and be lost.
void PulseBackend::wakePlayback() {
  wakes_.fetch_add(1);
  if (!resting_.load() || wakeFd_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
}

void PulseBackend::onWake() {
  uint64_t count = 0;
  // Reading resets the counter, so several wakes become one and the event does not fire again for
  // them. The descriptor does not block, so an empty one cannot hold the loop.
  [[maybe_unused]] const ssize_t n = read(wakeFd_, &count, sizeof count);
  // A wake may arrive after a stop or a close has already ended the rest; it then changes nothing.
  if (!resting_.exchange(false) || playback_ == nullptr) return;
  // The queue ran dry during the rest; what is written now ends the
  // server's underrun and plays at once.
  restEndedAtByte_ = writtenBytes_;
  // Must come before onWritable(), since the pacer renders nothing while it rests.
  pacer_.rest(false, pulseSteadyMs());
  onWritable();
}

// If the last rest ended at byte 38400, an underrun reported at 38400 belongs to that rest and is
// ignored, while one at 42240 is real. Zero means that no rest has ended, so an underrun at the
// very start still counts.
void PulseBackend::onUnderflow() {
  // Running dry at rest is what the rest is for. The server tells of it a
  // moment later, possibly after the rest ended: by where it happened.
  const int64_t at = playback_ != nullptr ? pa_stream_get_underflow_index(playback_) : -1;
  if (resting_.load() ||
      (at >= 0 && static_cast<uint64_t>(at) <= restEndedAtByte_ && restEndedAtByte_ != 0))
    return;
  status_ = true;
  if (!running_.load()) return;
  // After a stall of 50 ms at 48000 Hz and 480 frames, the pacer needs 5 blocks and one more, so a
  // lead of 3 becomes 6. The added blocks are queued at the next turn, not here.
  pacer_.underrun(pulseSteadyMs());
  leadFrames_.store(pacer_.leadFrames(), std::memory_order_relaxed);
}

// Fragments need not match blocks. With blocks of 960 floats, a fragment of 1000 runs one block
// and leaves 40 in input_ for the next.
void PulseBackend::onReadable() {
  if (record_ == nullptr) return;
  const size_t blockFloats = input_.size();
  while (pa_stream_readable_size(record_) > 0) {
    const void* data = nullptr;
    size_t bytes = 0;
    // An empty peek has nothing to drop, so the loop is left before the drop.
    if (pa_stream_peek(record_, &data, &bytes) < 0 || bytes == 0) break;
    // While stopped or waiting for a flush the data is still taken and dropped, so old audio does
    // not pile up.
    if (running_.load() && captureFlush_ == nullptr) {
      const auto* floats = static_cast<const float*>(data);
      size_t left = bytes / sizeof(float);
      size_t at = 0;
      // The callback may stop the stream in the middle of a fragment; the rest of it is then not
      // used.
      while (left > 0 && running_.load()) {
        const size_t take = std::min(left, blockFloats - inputFill_);
        float* dst = input_.data() + inputFill_;
        // A hole in the record stream reads as silence.
        if (floats != nullptr)
          std::memcpy(dst, floats + at, take * sizeof(float));
        else
          std::fill(dst, dst + take, 0.0f);
        inputFill_ += take;
        at += take;
        left -= take;
        // The result of captured() is not needed, because a stop shows in running_. The block is
        // used up before the call returns, so gathering can start again at the front.
        if (inputFill_ == blockFloats) {
          inputFill_ = 0;
          pacer_.captured(*this, pulseSteadyMs());
        }
      }
    }
    // Only now, since the samples copied above lie in memory that the drop gives back.
    pa_stream_drop(record_);
  }
  leadFrames_.store(pacer_.leadFrames(), std::memory_order_relaxed);
}

// Reached by the server's requests, by startStream() and by the end of a rest. How much the server
// asks for is ignored; the pacer goes by queuedFrames(). The check of running_ keeps requests on a
// corked stream from running the callback before the start.
void PulseBackend::onWritable() {
  if (playback_ == nullptr || !running_.load()) return;
  pacer_.wanted(*this, pulseSteadyMs());
  leadFrames_.store(pacer_.leadFrames(), std::memory_order_relaxed);
}

}  // namespace qv::audio

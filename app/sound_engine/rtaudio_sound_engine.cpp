/*
 * Plays sounds through the system's RtAudio library. The first hold opens the device and giving
 * back the last one closes it, both on a worker thread while the coroutine waits on pending_.
 * Loaded clips are converted to the device's rate and kept under their hold; play starts a mixer
 * voice that reads them, and the device's thread pulls the mix through callback. Samples must
 * therefore outlive the voices that use them.
 */
#include "sound_engine/rtaudio_sound_engine.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <iterator>
#include <type_traits>

#include <dlfcn.h>
#include <rtaudio/rtaudio_c.h>

#include <algorithm>
#include <chrono>

namespace qv::sound {

namespace {

// The calls used, from the system's RtAudio (by its soname, as a link
// would find it), opened once and kept.
struct RtAudioApi {
  // decltype takes each pointer's type from the RtAudio header without linking to the library, so
  // calls are still checked against the real signatures.
  decltype(&rtaudio_create) create = nullptr;
  decltype(&rtaudio_destroy) destroy = nullptr;
  decltype(&rtaudio_error) error = nullptr;
  decltype(&rtaudio_show_warnings) showWarnings = nullptr;
  decltype(&rtaudio_device_count) deviceCount = nullptr;
  decltype(&rtaudio_get_default_output_device) defaultOutput = nullptr;
  decltype(&rtaudio_get_device_info) deviceInfo = nullptr;
  decltype(&rtaudio_open_stream) openStream = nullptr;
  decltype(&rtaudio_start_stream) startStream = nullptr;
  decltype(&rtaudio_stop_stream) stopStream = nullptr;
  decltype(&rtaudio_close_stream) closeStream = nullptr;
  decltype(&rtaudio_is_stream_open) isStreamOpen = nullptr;
  decltype(&rtaudio_is_stream_running) isStreamRunning = nullptr;
};

// Null with the loader's text in `error` when RtAudio cannot be used.
const RtAudioApi* rtAudio(std::string& error) {
  // Declared before `api`, whose initialiser writes it. It keeps the text, so later calls report
  // the same failure without trying to load again.
  static std::string failure;
  static const RtAudioApi* api = []() -> const RtAudioApi* {
    // RTLD_NOW makes unresolved symbols fail here and not at a later call, RTLD_LOCAL keeps the
    // library's names out of other lookups, and RTLD_NODELETE keeps it mapped.
    void* dl = dlopen("librtaudio.so.6", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (dl == nullptr) {
      const char* text = dlerror();
      failure = text != nullptr ? text : "librtaudio.so.6 could not be loaded";
      return nullptr;
    }
    static RtAudioApi found;
    bool complete = true;
    // Goes on after a missing symbol, so the text names the last one not found.
    const auto bind = [&](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(dl, name));
      if (slot == nullptr) {
        complete = false;
        failure = std::string("librtaudio.so.6 lacks ") + name;
      }
    };
    bind(found.create, "rtaudio_create");
    bind(found.destroy, "rtaudio_destroy");
    bind(found.error, "rtaudio_error");
    bind(found.showWarnings, "rtaudio_show_warnings");
    bind(found.deviceCount, "rtaudio_device_count");
    bind(found.defaultOutput, "rtaudio_get_default_output_device");
    bind(found.deviceInfo, "rtaudio_get_device_info");
    bind(found.openStream, "rtaudio_open_stream");
    bind(found.startStream, "rtaudio_start_stream");
    bind(found.stopStream, "rtaudio_stop_stream");
    bind(found.closeStream, "rtaudio_close_stream");
    bind(found.isStreamOpen, "rtaudio_is_stream_open");
    bind(found.isStreamRunning, "rtaudio_is_stream_running");
    // One missing function makes the whole table unusable, so callers need no null checks on
    // single entries.
    return complete ? &found : nullptr;
  }();
  if (api == nullptr) error = failure;
  return api;
}

// RtAudio reports stream errors through this; without one it would throw
// on its own threads.
void ignoreStreamError(rtaudio_error_t, const char*) {}

}  // namespace

RtAudioSoundEngine::RtAudioSoundEngine() : mixer_(std::make_unique<SoundMixer>()) {}

RtAudioSoundEngine::~RtAudioSoundEngine() {
  *alive_ = false;
  // The worker task uses this object and may be setting audio_, so it has to finish before the
  // device is closed.
  if (pending_) pending_->waitForFinished();
  closeDevice();
}

// Runs on RtAudio's thread. `self` is the pointer given to openStream, the buffer is 16-bit as
// requested there, and returning 0 keeps the stream going.
int RtAudioSoundEngine::callback(void* out, void*, unsigned frames, double, unsigned, void* self) {
  static_cast<RtAudioSoundEngine*>(self)->mixer_->mix(static_cast<std::int16_t*>(out), frames,
                                                      kChannels);
  return 0;
}

// Returns an empty string on success, else the reason. audio_ is set only at the very end, so a
// failed attempt leaves closeDevice nothing to do.
std::string RtAudioSoundEngine::openDevice() {
  std::string failure;
  const RtAudioApi* api = rtAudio(failure);
  if (api == nullptr) return failure;
  rtaudio* audio = api->create(RTAUDIO_API_LINUX_PULSE);
  if (audio == nullptr) return "out of memory";
  // The text of the call that failed, and the stream object gone.
  const auto fail = [&](const char* fallback) {
    const char* text = api->error(audio);
    // Copied before destroy, as the text may belong to the stream object.
    std::string message = text != nullptr && *text != 0 ? text : fallback;
    api->destroy(audio);
    return message;
  };
  if (api->error(audio) != nullptr) return fail("RtAudio could not start");
  api->showWarnings(audio, 0);
  if (api->deviceCount(audio) <= 0) {
    api->destroy(audio);
    return "no output device";
  }
  rtaudio_stream_parameters_t params{};
  params.device_id = api->defaultOutput(audio);
  params.num_channels = kChannels;
  const rtaudio_device_info_t info = api->deviceInfo(audio, static_cast<int>(params.device_id));
  if (api->error(audio) != nullptr) return fail("no device information");
  // The device's rates end at the first 0.
  const int* rates = std::begin(info.sample_rates);
  const int* ratesEnd = std::find(rates, std::end(info.sample_rates), 0);
  // Prefers 48000 and leaves it only when the device lists rates without it and names a preferred
  // one. A list of 44100 and 96000 with 44100 preferred gives 44100; an empty list keeps 48000.
  unsigned rate = 48000;
  if (rates != ratesEnd && std::find(rates, ratesEnd, static_cast<int>(rate)) == ratesEnd &&
      info.preferred_sample_rate > 0) {
    rate = info.preferred_sample_rate;
  }
  // Passed by address because RtAudio may change the period to what the device accepts.
  unsigned frames = kPeriodFrames;
  // Old voices go before the stream exists, when no callback can be mixing.
  mixer_->clear();
  if (api->openStream(audio, &params, nullptr, RTAUDIO_FORMAT_SINT16, rate, &frames,
                      &RtAudioSoundEngine::callback, this, nullptr, &ignoreStreamError) != 0) {
    return fail("the stream could not be opened");
  }
  if (api->startStream(audio) != 0) {
    // The text is read before the stream is closed and destroyed.
    const std::string message = api->error(audio) != nullptr ? api->error(audio) : "";
    api->closeStream(audio);
    api->destroy(audio);
    return message.empty() ? "the stream could not be started" : message;
  }
  rate_ = static_cast<int>(rate);
  audio_ = audio;
  return {};
}

// Does nothing without an open device, so the destructor may call it after deinit has already
// closed.
void RtAudioSoundEngine::closeDevice() noexcept {
  if (audio_ == nullptr) return;
  std::string unused;
  // Not checked for null: audio_ is set only after the table was loaded, and the table is kept
  // from then on.
  const RtAudioApi* api = rtAudio(unused);
  // Closing is best effort; the stream goes with the object.
  if (api->isStreamRunning(audio_)) api->stopStream(audio_);
  if (api->isStreamOpen(audio_)) api->closeStream(audio_);
  api->destroy(audio_);
  audio_ = nullptr;
  // No callback runs any more.
  mixer_->clear();
}

// Waits until no open or close is under way. It loops because another caller may have started a
// new one meanwhile, and it drops pending_ only if that one has finished. The local copy keeps the
// awaited future valid when pending_ is reset.
QCoro::Task<> RtAudioSoundEngine::settle() {
  while (pending_) {
    QFuture<std::string> running = *pending_;
    co_await running;
    if (pending_ && pending_->isFinished()) pending_.reset();
  }
}

QCoro::Task<SoundHold> RtAudioSoundEngine::init() {
  // The coroutine's own share of the flag, readable even after the engine is destroyed.
  const std::shared_ptr<bool> alive = alive_;
  co_await settle();
  if (!*alive) throw SoundEngineError("engine gone");
  if (!open_) {
    pending_ = QtConcurrent::run([this] { return openDevice(); });
    QFuture<std::string> opening = *pending_;
    const std::string failure = co_await opening;
    if (!*alive) throw SoundEngineError("engine gone");
    pending_.reset();
    // Thrown before a hold is taken, so a failed init needs no deinit and the next one tries to
    // open the device again.
    if (!failure.empty()) throw SoundEngineError("sound device: " + failure);
    open_ = true;
  }
  // Given out only with the device open, so load finds the rate the device was opened with.
  const SoundHold hold = nextHold_++;
  holds_.insert(hold);
  co_return hold;
}

QCoro::Task<> RtAudioSoundEngine::deinit(SoundHold hold) {
  const std::shared_ptr<bool> alive = alive_;
  // Giving back a hold twice, or one never given, has no effect.
  if (holds_.erase(hold) == 0) co_return;
  const bool last = holds_.empty();
  if (!last) {
    // The audio thread lets go of the hold's voices within a period or
    // two; their samples are freed after that.
    for (int i = 0; i < 100 && !mixer_->release(hold); ++i) {
      // At most 100 waits of 5 ms, about half a second.
      co_await QCoro::sleepFor(std::chrono::milliseconds(5));
      if (!*alive) co_return;
    }
    if (!mixer_->release(hold)) {
      // A stream that stopped mixing: the sounds stay until the device closes.
      co_return;
    }
    // Only now may the samples be freed, since the mixer reads them through a raw pointer.
    sounds_.erase(hold);
    co_return;
  }
  // The result can be ignored: closing the device ends the callbacks, and sounds are freed only
  // after that.
  mixer_->release(hold);
  co_await settle();
  if (!*alive) co_return;
  // A new init may have taken a hold during the wait; the device then stays open for it.
  if (!holds_.empty()) co_return;
  if (!open_) {
    sounds_.clear();
    co_return;
  }
  // Cleared before the worker starts, so play and isValid refuse at once while the device is
  // closing.
  open_ = false;
  pending_ = QtConcurrent::run([this] {
    closeDevice();
    // Closing has no failure to report; the empty string lets it share the future type of opening.
    return std::string();
  });
  QFuture<std::string> closing = *pending_;
  co_await closing;
  if (!*alive) co_return;
  pending_.reset();
  // Only holds given back are dropped: a hold taken while closing keeps its
  // sounds (it reopens the device on its own init).
  for (auto it = sounds_.begin(); it != sounds_.end();) {
    it = holds_.contains(it->first) ? std::next(it) : sounds_.erase(it);
  }
}

QCoro::Task<SoundSource> RtAudioSoundEngine::load(SoundHold hold, std::string name,
                                                  std::vector<std::uint8_t> wav) {
  if (!holds_.contains(hold)) throw SoundEngineError("load without a hold");
  const PcmClip clip = readWav(wav);
  auto sound = std::make_unique<Sound>();
  sound->name = std::move(name);
  // Converted once at load, so the mixer needs no rate conversion. play hands out a pointer into
  // this vector, so it must not change afterwards.
  sound->samples = resample(clip, rate_);
  auto& list = sounds_[hold];
  list.push_back(std::move(sound));
  // The index is the place in the hold's list, which only grows until the hold's sounds are
  // dropped.
  co_return SoundSource{hold, static_cast<std::uint32_t>(list.size() - 1)};
}

VoiceHandle RtAudioSoundEngine::play(SoundSource source, double volume) {
  if (!open_ || !holds_.contains(source.hold)) throw SoundEngineError("stale sound source");
  const auto it = sounds_.find(source.hold);
  if (it == sounds_.end() || source.index >= it->second.size()) {
    throw SoundEngineError("stale sound source");
  }
  const Sound& sound = *it->second[source.index];
  // The hold goes along as a tag by which release later finds the voice. Volume is limited to 0 to
  // 1, so 1.5 plays as 1.
  return mixer_->start(sound.samples.data(), static_cast<std::uint32_t>(sound.samples.size()),
                       static_cast<float>(std::clamp(volume, 0.0, 1.0)), source.hold);
}

bool RtAudioSoundEngine::isValid(VoiceHandle voice) const {
  // With the device closed no voice counts as sounding, whatever the mixer says.
  return open_ && mixer_->isValid(voice);
}

// The first call makes the one engine that all callers share; the device itself opens only with an
// init.
SoundEngine& processSoundEngine() {
  // Never destroyed: the device's own thread may still call into it while
  // the process exits.
  static auto* engine = new RtAudioSoundEngine();
  return *engine;
}

}  // namespace qv::sound

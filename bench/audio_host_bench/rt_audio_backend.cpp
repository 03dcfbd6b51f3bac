/*
 * Lists sound devices and runs one float stream through RtAudio, turning thrown errors into a bool
 * and a text. A device query goes through refresh, which rebuilds entries_, and then searches that
 * list; openStream turns a stable id back into RtAudio's current position. Audio blocks return
 * through blockTrampoline, which gets the object as its user pointer, while stream errors return
 * through errorTrampoline and the process-wide gStreamOwner. If RtAudio could not be created, rt_
 * stays null, device lists are empty and the stream calls fail.
 */
#include "rt_audio_backend.h"

#include <rtaudio/RtAudio.h>

#include <atomic>
#include <chrono>

namespace qv::audio {

namespace {

// RtAudio 5.2's error callback carries no user pointer, so the backend with
// the open stream is found here.
std::atomic<RtAudioBackend*> gStreamOwner{nullptr};

// A device list read this recently is reused: every read is a round trip to
// the sound server, and listing asks for each device in turn.
constexpr int64_t kRefreshReuseMs = 250;

int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// RtAudio numbers WARNING 0 and DEBUG_WARNING 1, so 0 is never reported and real errors start at
// 2.
uint32_t faultCodeOf(RtAudioError::Type type) {
  // Warnings of both kinds are one code; errors keep RtAudio's number.
  if (type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING) return 1;
  return static_cast<uint32_t>(type);
}

void errorTrampoline(RtAudioError::Type type, const std::string&) {
  if (RtAudioBackend* owner = gStreamOwner.load()) owner->onStreamError(faultCodeOf(type));
}

int blockTrampoline(void* output, void* input, unsigned frames, double, RtAudioStreamStatus status,
                    void* user) {
  return static_cast<RtAudioBackend*>(user)->onStreamBlock(output, input, frames, status);
}

// Runs f and turns whatever it throws into false plus a text. The error string is written only on
// failure, so a success leaves the caller's text as it was.
template <typename F>
bool attempt(std::string& error, F&& f) {
  try {
    f();
    return true;
  } catch (const RtAudioError& e) {
    error = e.getMessage();
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "RtAudio failed.";
  }
  return false;
}

}  // namespace

RtAudioBackend::RtAudioBackend() {
  std::string ignored;
  attempt(ignored, [&] {
    rt_ = std::make_unique<RtAudio>(RtAudio::LINUX_PULSE);
    rt_->showWarnings(false);
  });
}

// The close also takes this object out of gStreamOwner, which would otherwise keep pointing at it
// after its end.
RtAudioBackend::~RtAudioBackend() {
  closeStream();
}

uint32_t RtAudioBackend::apiNumber() const {
  return static_cast<uint32_t>(rt_ ? rt_->getCurrentApi() : RtAudio::LINUX_PULSE);
}

std::string RtAudioBackend::apiName() const {
  return RtAudio::getApiName(rt_ ? rt_->getCurrentApi() : RtAudio::LINUX_PULSE);
}

// An id is handed out once per (name, direction) and never dropped, so a device that vanishes and
// returns keeps its number. Starting empty, a new input "X" gets 1, the output "X" gets 2, and
// asking for the input again gives 1.
uint32_t RtAudioBackend::idFor(const std::string& name, bool input) {
  auto [it, inserted] = ids_.try_emplace({name, input}, nextId_);
  if (inserted) ++nextId_;
  return it->second;
}

void RtAudioBackend::refresh(bool force) {
  const int64_t now = steadyMs();
  // A negative stamp means nothing has been read yet or the list was forgotten, and forces a read.
  // Otherwise a list 249 ms old is reused and one 250 ms old is read again.
  if (!force && refreshedAtMs_ >= 0 && now - refreshedAtMs_ < kRefreshReuseMs) return;
  refreshedAtMs_ = now;
  entries_.clear();
  if (!rt_) return;
  std::string ignored;
  attempt(ignored, [&] {
    const unsigned count = rt_->getDeviceCount();
    for (unsigned i = 0; i < count; ++i) {
      const RtAudio::DeviceInfo d = rt_->getDeviceInfo(i);
      // Skipping leaves i counting, so the index stored below is still RtAudio's own position.
      if (!d.probed) continue;
      // One entry per direction: a merged sink and source are two devices
      // to the host, each with its own id.
      for (const bool input : {true, false}) {
        const unsigned channels = input ? d.inputChannels : d.outputChannels;
        if (channels == 0) continue;
        Entry e;
        e.index = i;
        e.info.id = idFor(d.name, input);
        e.info.name = d.name;
        (input ? e.info.inputChannels : e.info.outputChannels) = channels;
        // A merged device can carry both default flags; each entry keeps just the flag of its own
        // direction.
        e.info.isDefaultInput = input && d.isDefaultInput;
        e.info.isDefaultOutput = !input && d.isDefaultOutput;
        e.info.sampleRates.assign(d.sampleRates.begin(), d.sampleRates.end());
        e.info.preferredSampleRate = d.preferredSampleRate;
        entries_.push_back(std::move(e));
      }
    }
  });
}

const RtAudioBackend::Entry* RtAudioBackend::find(uint32_t id) const {
  for (const Entry& e : entries_)
    if (e.info.id == id) return &e;
  return nullptr;
}

std::vector<uint32_t> RtAudioBackend::deviceIds() {
  refresh(true);
  std::vector<uint32_t> out;
  out.reserve(entries_.size());
  for (const Entry& e : entries_) out.push_back(e.info.id);
  return out;
}

AudioDeviceInfo RtAudioBackend::deviceInfo(uint32_t id) {
  refresh(false);
  const Entry* e = find(id);
  return e ? e->info : AudioDeviceInfo{};
}

// Ids start at 1, so 0 can stand for no default device.
uint32_t RtAudioBackend::defaultInputDevice() {
  refresh(false);
  for (const Entry& e : entries_)
    if (e.info.isDefaultInput) return e.info.id;
  return 0;
}

uint32_t RtAudioBackend::defaultOutputDevice() {
  refresh(false);
  for (const Entry& e : entries_)
    if (e.info.isDefaultOutput) return e.info.id;
  return 0;
}

void RtAudioBackend::setErrorCallback(StreamErrorCallback fn, void* user) {
  errorFn_ = fn;
  errorUser_ = user;
}

bool RtAudioBackend::openStream(const StreamChannels* output, const StreamChannels* input,
                                uint32_t sampleRate, uint32_t* bufferFrames,
                                StreamCallback callback, void* user, std::string& error) {
  if (!rt_) {
    error = "RtAudio is not available.";
    return false;
  }
  // RtAudio opens by position; positions are only good for the list just
  // read.
  refresh(true);
  RtAudio::StreamParameters out, in;
  for (auto [mine, theirs] : {std::pair{output, &out}, std::pair{input, &in}}) {
    if (mine == nullptr) continue;
    const Entry* e = find(mine->deviceId);
    if (e == nullptr) {
      error = "The audio device is no longer available.";
      return false;
    }
    theirs->deviceId = e->index;
    theirs->nChannels = mine->channels;
    theirs->firstChannel = mine->firstChannel;
  }
  // Set before the open, because blocks may arrive on RtAudio's thread as soon as the stream
  // starts. The callback must not be null: onStreamBlock calls it unchecked.
  callback_ = callback;
  callbackUser_ = user;
  gStreamOwner.store(this);
  RtAudio::StreamOptions options;
  options.flags = RTAUDIO_MINIMIZE_LATENCY;
  options.numberOfBuffers = 0;
  options.priority = 0;
  // RtAudio may change the block size: a request for 256 can come back as 512. The caller's value
  // is updated only after a successful open.
  unsigned frames = *bufferFrames;
  const bool ok = attempt(error, [&] {
    rt_->openStream(output ? &out : nullptr, input ? &in : nullptr, RTAUDIO_FLOAT32, sampleRate,
                    &frames, &blockTrampoline, this, &options, &errorTrampoline);
  });
  if (!ok) {
    // The exchange clears the pointer only if it still names this object, so another backend that
    // has since stored itself stays the owner.
    RtAudioBackend* self = this;
    gStreamOwner.compare_exchange_strong(self, nullptr);
    return false;
  }
  *bufferFrames = frames;
  return true;
}

bool RtAudioBackend::startStream(std::string& error) {
  return rt_ && attempt(error, [&] { rt_->startStream(); });
}

bool RtAudioBackend::stopStream(std::string& error) {
  // A stop always precedes a close or a reopen; draining what the server
  // still holds would only delay it (by half a second on PulseAudio).
  return rt_ && attempt(error, [&] { rt_->abortStream(); });
}

void RtAudioBackend::closeStream() {
  if (rt_) {
    std::string ignored;
    attempt(ignored, [&] {
      if (rt_->isStreamOpen()) rt_->closeStream();
    });
  }
  RtAudioBackend* self = this;
  gStreamOwner.compare_exchange_strong(self, nullptr);
}

bool RtAudioBackend::isStreamOpen() const {
  return rt_ && rt_->isStreamOpen();
}

bool RtAudioBackend::isStreamRunning() const {
  return rt_ && rt_->isStreamRunning();
}

uint32_t RtAudioBackend::streamSampleRate() const {
  if (!rt_ || !rt_->isStreamOpen()) return 0;
  std::string ignored;
  uint32_t rate = 0;
  attempt(ignored, [&] { rate = rt_->getStreamSampleRate(); });
  return rate;
}

// The callback's result goes straight back to RtAudio, where 0 carries on, 1 stops after draining
// and 2 aborts. Any overflow or underflow bit in status becomes one true flag.
int RtAudioBackend::onStreamBlock(void* output, void* input, unsigned frames, unsigned status) {
  return callback_(static_cast<float*>(output), static_cast<const float*>(input), frames,
                   status != 0, callbackUser_);
}

void RtAudioBackend::onStreamError(uint32_t faultCode) {
  if (errorFn_) errorFn_(errorUser_, faultCode);
}

}  // namespace qv::audio

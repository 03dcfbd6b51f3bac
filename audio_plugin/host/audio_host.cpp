/*
 * Runs a single device stream that carries microphone capture, voice playout, a test tone,
 * microphone loopback and attached program audio. Control methods set atomic "wanted" flags and
 * call openStream, which closes the running stream, quiets the voice core and builds a new stream
 * from the flags, or leaves it closed when nothing is wanted. The device callback enters
 * processBlock, which feeds input to the core, renders output from it and mixes in the rest. The
 * core is reachable through a registry, so sessions are claimed and released under its mutex. Lost
 * devices and changed defaults take effect only when maintainStream is called.
 */
#include "host/audio_host.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "exports/quorvanta_audio_exports.h"
#include "host/wipe.h"
#include "voice_core/core_registry.h"
#include "voice_core/voice_core.h"
#include "watchers/audio_environment.h"

namespace qv::audio {

namespace {

constexpr const char* kNoDevice =
    "No default audio device is available for the requested direction.";
constexpr const char* kCodecFailed = "Pinned Opus 1.5.2 codec initialization failed.";
constexpr const char* kCoreInUse = "The voice core is in use by the in-process call engine.";
constexpr const char* kEncoderBusy =
    "The voice encoder thread is still running; stop capture and retry.";
constexpr const char* kProgramNeeds48k = "Attached program audio requires a 48 kHz output stream.";
constexpr const char* kDetachFailed = "The native media output token could not be detached.";
constexpr const char* kGaveUp = "The audio device keeps disconnecting; the session was stopped.";
constexpr const char* kDspFailed = "Native voice DSP could not initialize for 48 kHz capture.";
constexpr const char* kFaulted =
    "RtAudio reported a device or stream error. Refresh devices and retry.";

// With kMaxRestarts this bounds automatic reopening: four restarts inside ten seconds are allowed,
// and a fifth one ends the session.
constexpr int64_t kRestartWindowMs = 10000;
constexpr uint32_t kMaxRestarts = 4;
// A tenth of full scale, which is 20 dB below the maximum.
constexpr double kTonePeak = 0.1;
constexpr double kToneHz = 440.0;
constexpr double kTwoPi = 6.283185307179586;

// The return value goes back to the device layer: 0 keeps the stream running, 1 ends it after a
// finished test tone.
int streamTrampoline(float* output, const float* input, uint32_t frames, bool status, void* user) {
  return static_cast<AudioHost*>(user)->processBlock(output, input, frames, status);
}

void errorTrampoline(void* user, uint32_t faultCode) {
  static_cast<AudioHost*>(user)->onStreamError(faultCode);
}

// Full scale is asymmetric: -1.0 maps to -32768 but 1.0 to 32767, so the positive side cannot
// overflow. Example: 0.5 gives 16383.5, rounded away from zero to 16384.
int16_t toS16(float x) {
  const float c = std::clamp(x, -1.0f, 1.0f);
  if (c <= -1.0f) return -32768;
  return static_cast<int16_t>(std::lround(c * 32767.0f));
}

}  // namespace

// Tests the codec once at construction and keeps the answer in codecReady_, which startCapture and
// startPlayback check before they touch a device. The core is published last, when its wake
// callback and decoder are in place.
AudioHost::AudioHost(Parts parts)
    : backend_(std::move(parts.backend)),
      environment_(std::move(parts.environment)),
      clock_(parts.clock),
      media_(std::move(parts.mediaLibraryPath)),
      hls_(std::move(parts.hls)),
      scratch_(std::make_unique<Scratch>()) {
  backend_->setErrorCallback(&errorTrampoline, this);
  core_ = new voice::VoiceCore;
  core_->setPlayoutWake([](void* user) { static_cast<AudioHost*>(user)->wakePlayback(); }, this);
  std::lock_guard lk(voice::voiceCoreMutex());
  codecReady_ = core_->createEncoder() && core_->ensureLocalDecoder();
  // This encoder only proved that one can be created; startVoiceCore makes a new one for each
  // capture stream.
  core_->destroyEncoder();
  voice::publishVoiceCore(core_);
}

// The stream has to stop first, because its callback uses core_, media_ and the scratch buffers
// without a lock.
AudioHost::~AudioHost() {
  stopAll(nullptr);
  {
    std::lock_guard lk(voice::voiceCoreMutex());
    // Only this host's own core is withdrawn; a different one published since then stays.
    if (voice::currentVoiceCore() == core_) voice::publishVoiceCore(nullptr);
    core_->setPlayoutWake(nullptr, nullptr);
    core_->retire();
    delete core_;
    core_ = nullptr;
  }
  // hls_ was handed a function from media_, so it goes before the library is released.
  environment_.reset();
  hls_.reset();
  media_.release();
  backend_.reset();
}

int64_t AudioHost::nowMs() const {
  return clock_->monotonicMs();
}

// Writes the text both to the caller and to lastErrorText_, which lastError() prefers over the
// device fault text.
void AudioHost::fail(std::string& error, const std::string& text) {
  error = text;
  lastErrorText_ = text;
}

// ---- Stream ----

bool AudioHost::openStream(std::string& error) {
  // The old stream is closed before the core is quieted, so no callback is still pushing frames
  // while the encoder thread is joined.
  const bool closed = closeStream(&error);
  quiesceVoiceCore();
  // A stream that did not stop properly ends the attempt with both directions off; closeStream has
  // already filled in the error.
  if (!closed) {
    captureWanted_.store(false);
    playoutWanted_.store(false);
    releaseVoiceCore();
    return false;
  }
  const bool capture = captureWanted_.load();
  // Loopback needs an output only while the microphone is captured; monitoring alone opens
  // nothing.
  const bool output = playoutWanted_.load() || testTone_.load() || (capture && monitor_.load());
  // The normal end of stopCapture and stopPlayback when the other direction is not in use either,
  // so it counts as success.
  if (!capture && !output) {
    releaseVoiceCore();
    lastErrorText_.clear();
    return true;
  }

  // Without a server the device layer's list is a stale one. A list read
  // a moment ago may predate the change that brought us here: the defaults
  // are read afresh.
  const bool reachable = environment_->serverReachable();
  backend_->forgetDeviceList();
  if (capture && inputFollowsDefault_) {
    inputDeviceId_ = reachable ? backend_->defaultInputDevice() : 0;
    // Only a followed default is swapped for another microphone; a Bluetooth device the user
    // selected is kept.
    if (!allowBluetoothMic_ && inputDeviceId_ != 0)
      inputDeviceId_ = preferNonBluetoothInput(inputDeviceId_);
  }
  if (output && outputFollowsDefault_)
    outputDeviceId_ = reachable ? backend_->defaultOutputDevice() : 0;
  // Device id 0 stands for "none", both for an unreachable server and for a missing default.
  if ((capture && inputDeviceId_ == 0) || (output && outputDeviceId_ == 0)) {
    fail(error, kNoDevice);
    abandonStart();
    return false;
  }

  // Capture starts as mono and goes to two channels if the device reports at least two.
  // inputChannels_ must match the opened stream, since processBlock picks the mono or multichannel
  // push by it.
  StreamChannels in{inputDeviceId_, 1, 0};
  inputChannels_ = 1;
  std::string inputName, outputName;
  if (capture) {
    const AudioDeviceInfo info = backend_->deviceInfo(inputDeviceId_);
    // A differing id means the device could not be looked up; the channel default then stays and
    // the name is left empty.
    if (info.id == inputDeviceId_) {
      inputName = info.name;
      if (info.inputChannels >= 2) in.channels = inputChannels_ = 2;
    }
  }
  StreamChannels out{outputDeviceId_, 2, 0};
  if (output) {
    const AudioDeviceInfo info = backend_->deviceInfo(outputDeviceId_);
    if (info.id == outputDeviceId_) {
      outputName = info.name;
      // Output is stereo unless the device has exactly one channel.
      if (info.outputChannels == 1) out.channels = 1;
    }
  }
  outputChannels_ = output ? out.channels : 2;

  // Passed by pointer to the open call, so the value afterwards is the one the device layer
  // settled on, not necessarily the requested one.
  bufferFrames_ = kRequestedFrames;
  environment_->optOutOfSystemDucking();
  followCaptureQuiet();
  std::string text;
  if (!backend_->openStream(output ? &out : nullptr, capture ? &in : nullptr, kRequestedRate,
                            &bufferFrames_, &streamTrampoline, this, text)) {
    bufferFrames_ = 0;
    fail(error, text);
    abandonStart();
    return false;
  }
  // The device may run at another rate than requested. The voice core is therefore started only
  // after the open, when its resamplers can be set to the real rate.
  sampleRate_ = backend_->streamSampleRate();
  outputOpen_ = output;
  outputIs48k_ = sampleRate_ == 48000;

  // Program audio is mixed at 48 kHz without resampling, so an attached program rules out any
  // other device rate.
  if (programAttached_.load() && sampleRate_ != 48000) {
    fail(error, kProgramNeeds48k);
    closeOpenedStream();
    abandonStart();
    return false;
  }
  if (!startVoiceCore(capture, sampleRate_, error)) {
    closeOpenedStream();
    abandonStart();
    return false;
  }
  // Set before the start, because the callback may run at once and clears running_ itself when a
  // test tone ends; setting it afterwards could overwrite that.
  running_.store(true);
  if (!backend_->startStream(text)) {
    running_.store(false);
    fail(error, text);
    closeOpenedStream();
    abandonStart();
    return false;
  }
  environment_->setStreamDevices(capture ? inputName : std::string(),
                                 output ? outputName : std::string());
  faultCode_.store(0);
  lastErrorText_.clear();
  return true;
}

void AudioHost::resetStreamFacts() {
  sampleRate_ = 0;
  bufferFrames_ = 0;
  outputOpen_ = false;
  outputIs48k_ = false;
}

// For a stream that was opened but never got going. closeStream is not used here because on
// success it would clear the lastErrorText_ that the failed start has just set.
void AudioHost::closeOpenedStream() {
  backend_->closeStream();
  resetStreamFacts();
}

// Works with or without an open stream, and error may be null. After a failed stop the stream is
// still closed, but the result is false and the error text and fault code are kept.
bool AudioHost::closeStream(std::string* error) {
  running_.store(false);
  bool ok = true;
  if (backend_->isStreamRunning()) {
    std::string text;
    if (!backend_->stopStream(text)) {
      if (error) *error = text;
      lastErrorText_ = text;
      ok = false;
    }
  }
  if (backend_->isStreamOpen()) backend_->closeStream();
  environment_->setStreamDevices({}, {});
  resetStreamFacts();
  if (ok) {
    lastErrorText_.clear();
    faultCode_.store(0);
  }
  return ok;
}

// The flags drop under the mutex, but the join waits outside it, so other users of the core are
// not blocked while the encoder thread finishes.
void AudioHost::quiesceVoiceCore() {
  {
    std::lock_guard lk(voice::voiceCoreMutex());
    core_->captureRunning.store(false);
    core_->playoutRunning.store(false);
  }
  core_->joinEncoderThread();
}

// Uses the same owner id as the claim in startVoiceCore. It also runs on paths where no claim was
// made or the claim was refused.
void AudioHost::releaseVoiceCore() {
  std::lock_guard lk(voice::voiceCoreMutex());
  core_->releaseSession(kOwnerId);
}

void AudioHost::clearReceiveSlots() {
  std::lock_guard lk(voice::voiceCoreMutex());
  core_->resetReceiveSlots();
  core_->resetAuxSlot();
}

// Clears both directions even if only one was being added: they share one stream, and the old one
// is already closed at this point.
void AudioHost::abandonStart() {
  captureWanted_.store(false);
  playoutWanted_.store(false);
  quiesceVoiceCore();
  releaseVoiceCore();
}

// Expects the encoder thread to be joined already, since it may replace the encoder. On failure it
// leaves the claim in place, and the caller releases it through abandonStart.
bool AudioHost::startVoiceCore(bool capture, uint32_t deviceRate, std::string& error) {
  std::lock_guard lk(voice::voiceCoreMutex());
  if (!core_->claimSession(kOwnerId)) {
    fail(error, kCoreInUse);
    return false;
  }
  const int rate = static_cast<int>(deviceRate);
  // The core works at 48 kHz whatever the device does. With a 44100 Hz device, capture is
  // converted from 44100 to 48000 and playout from 48000 to 44100.
  bool converters = core_->captureResampler(0).configure(rate, 48000) &&
                    core_->captureResampler(1).configure(rate, 48000);
  if (converters) {
    core_->clearPlayoutConversion();
    converters = core_->playoutResampler(0).configure(48000, rate) &&
                 core_->playoutResampler(1).configure(48000, rate);
  }
  if (!converters) {
    fail(error, "The voice core cannot resample the negotiated " + std::to_string(deviceRate) +
                    " Hz device rate.");
    return false;
  }
  if (capture) {
    core_->destroyEncoder();
    if (!core_->createEncoder() || !core_->ensureLocalDecoder()) {
      fail(error, kCodecFailed);
      return false;
    }
    // The flag is set by startCapture alone, so a reopen after a device or setting change carries
    // on with the existing send state.
    if (resetSendOnCaptureStart_) {
      core_->resetSendState(false);
      resetSendOnCaptureStart_ = false;
    }
  } else if (!core_->ensureLocalDecoder()) {
    fail(error, kCodecFailed);
    return false;
  }
  core_->captureRunning.store(capture);
  core_->playoutRunning.store(playoutWanted_.load());
  // The running flags are raised before the thread starts, so they have to be taken back if it
  // cannot.
  if (capture && !core_->startEncoderThread()) {
    core_->captureRunning.store(false);
    core_->playoutRunning.store(false);
    fail(error, kEncoderBusy);
    return false;
  }
  return true;
}

// Returns the first listed input that is not Bluetooth. The given id comes back if it is not
// Bluetooth, cannot be looked up, or has no alternative, so a Bluetooth microphone is still better
// than none.
uint32_t AudioHost::preferNonBluetoothInput(uint32_t id) {
  const AudioDeviceInfo chosen = backend_->deviceInfo(id);
  if (chosen.id != id || !environment_->isBluetoothCaptureDevice(chosen.name)) return id;
  for (const uint32_t other : backend_->deviceIds()) {
    const AudioDeviceInfo info = backend_->deviceInfo(other);
    if (info.id == other && info.inputChannels >= 1 &&
        !environment_->isBluetoothCaptureDevice(info.name))
      return other;
  }
  return id;
}

bool AudioHost::startCapture(std::string& error) {
  if (captureWanted_.load()) return true;
  // Starting from a stopped state forgets earlier restarts; joining a running playback keeps their
  // count.
  if (!playoutWanted_.load()) restartCount_ = 0;
  if (!codecReady_) {
    fail(error, kCodecFailed);
    return false;
  }
  // Prepared for 48 kHz and not for the device rate, because capture is resampled to 48 kHz.
  if (quorvanta_audio_voice_dsp_prepare(48000) != 1) {
    fail(error, kDspFailed);
    return false;
  }
  // openStream builds the stream from these flags, so they are set before the call.
  captureWanted_.store(true);
  resetSendOnCaptureStart_ = true;
  if (!openStream(error)) {
    captureWanted_.store(false);
    return false;
  }
  return true;
}

bool AudioHost::stopCapture(std::string& error) {
  quorvanta_audio_voice_dsp_cancel_room_tone_retake();
  captureWanted_.store(false);
  // Reopens for whatever is still wanted: a duplex session goes on as playback only, otherwise the
  // stream stays closed.
  return openStream(error);
}

// Unlike startCapture this has no early return, so a call during playback opens the stream again.
bool AudioHost::startPlayback(std::string& error) {
  if (!captureWanted_.load()) restartCount_ = 0;
  if (!codecReady_) {
    fail(error, kCodecFailed);
    return false;
  }
  playoutWanted_.store(true);
  if (!openStream(error)) {
    playoutWanted_.store(false);
    return false;
  }
  return true;
}

bool AudioHost::stopPlayback(std::string& error) {
  playoutWanted_.store(false);
  const bool ok = openStream(error);
  // Cleared after the reopen, when playoutRunning is already off, and also if the reopen failed.
  clearReceiveSlots();
  return ok;
}

// The caller must have cleared programAttached_ first. mixProgramOutput raises mixReaders_ before
// it reads that flag, so a callback either sees the flag down or is counted here; once the count
// is zero, none still uses the token.
void AudioHost::detachHandshake() {
  // The exchange comes before the wait: a callback that starts after it
  // skips the mix, one inside it is waited out.
  while (mixReaders_.load() != 0) std::this_thread::yield();
}

// Each step runs even if an earlier one failed, and the result is true only if both the detach and
// the close succeeded. If both fail, the close error replaces the detach error.
bool AudioHost::stopAll(std::string* error) {
  quorvanta_audio_voice_dsp_cancel_room_tone_retake();
  stopHls();
  captureWanted_.store(false);
  playoutWanted_.store(false);
  testTone_.store(false);
  quiesceVoiceCore();
  clearReceiveSlots();
  bool detached = true;
  if (programAttached_.exchange(false)) {
    detachHandshake();
    const uint64_t token = programToken_.load();
    if (media_.detach == nullptr || media_.detach(token) != 1) {
      detached = false;
      if (error) *error = kDetachFailed;
    }
  }
  programToken_.store(0);
  programFormat_.store(0);
  const bool closed = closeStream(error);
  releaseVoiceCore();
  return detached && closed;
}

bool AudioHost::playTestTone(std::string& error) {
  // The first reopen runs with the tone off, so no callback is advancing toneSamples_ when it is
  // reset. The second one provides an output if the tone is the only thing that needs it.
  testTone_.store(false);
  if (!openStream(error)) return false;
  toneSamples_.store(0);
  testTone_.store(true);
  wakePlayback();
  if (!openStream(error)) {
    testTone_.store(false);
    return false;
  }
  return true;
}

// ---- Settings ----

void AudioHost::followCaptureQuiet() {
  // A muted microphone may be quieted in the device layer only while loopback is off, because the
  // loopback still needs its input.
  backend_->setCaptureQuiet(muted_ && !monitor_.load());
}

// The counter makes processBlock restart its run of silent blocks, so a rest that was nearly due
// does not follow right after the wake.
void AudioHost::wakePlayback() {
  playbackWakes_.fetch_add(1);
  backend_->wakePlayback();
}

void AudioHost::setMuted(bool muted) {
  muted_ = muted;
  // What is sent is matched against what plays, so playback runs while
  // the microphone is heard.
  if (!muted) wakePlayback();
  // Unmuting drops what the device layer still holds from before, so the
  // first sent audio is what came after the unmute; muting relaxes it after.
  if (!muted) followCaptureQuiet();
  {
    std::lock_guard lk(voice::voiceCoreMutex());
    core_->captureMuted.store(muted);
  }
  if (muted) followCaptureQuiet();
}

bool AudioHost::setMonitor(bool enabled, std::string& error) {
  const bool old = monitor_.exchange(enabled);
  {
    std::lock_guard lk(voice::voiceCoreMutex());
    // Every switch-on is a new run, also when the loopback was on already
    // (it may have been stopped by its feedback detection).
    if (enabled) core_->newMonitorRun();
    core_->setMonitor(enabled);
  }
  followCaptureQuiet();
  // Loopback decides whether a capture needs an output, so a real change while capturing means a
  // new stream. Without capture, the next open picks it up.
  if (enabled != old && captureWanted_.load()) return openStream(error);
  return true;
}

bool AudioHost::setQuality(const std::string& name) {
  std::lock_guard lk(voice::voiceCoreMutex());
  // An unsupported name leaves the previous quality in place.
  if (!voice::VoiceCore::supportsCodec(name.c_str())) return false;
  quality_ = name;
  return true;
}

void AudioHost::setInputGain(double gain) {
  std::lock_guard lk(voice::voiceCoreMutex());
  core_->setInputGain(static_cast<float>(gain));
}

void AudioHost::setInputChannelProcessing(uint32_t mask, bool stereo) {
  // Only the two lowest mask bits count, one for each of at most two captured channels: a mask of
  // 5 becomes 1.
  core_->setInputChannels(mask & 3u, stereo);
}

bool AudioHost::setAllowBluetoothMic(bool allow, std::string& error) {
  if (allowBluetoothMic_ == allow) return true;
  allowBluetoothMic_ = allow;
  if (captureWanted_.load()) return openStream(error);
  return true;
}

bool AudioHost::inputLevel(float& peakDb, float& rmsDb) const {
  // Fault code 1 still counts as usable; from 2 on the stream is treated as failed, the same limit
  // lastError() uses.
  if (!captureWanted_.load() || !running_.load() || faultCode_.load() > 1) return false;
  return core_->inputLevelDb(&peakDb, &rmsDb);
}

// ---- Devices ----

std::vector<AudioDeviceInfo> AudioHost::listDevices(bool input) {
  std::vector<AudioDeviceInfo> out;
  if (!environment_->serverReachable()) return out;
  const std::vector<uint32_t> ids = backend_->deviceIds();
  const uint32_t fallback =
      input ? backend_->defaultInputDevice() : backend_->defaultOutputDevice();
  for (const uint32_t id : ids) {
    AudioDeviceInfo info = backend_->deviceInfo(id);
    // A device can vanish between listing the ids and looking it up; such entries are skipped.
    if (info.id != id) continue;
    if ((input ? info.inputChannels : info.outputChannels) == 0) continue;
    info.isDefaultInput = input && id == fallback;
    info.isDefaultOutput = !input && id == fallback;
    out.push_back(std::move(info));
  }
  return out;
}

// With chosen false the id is ignored and the default is followed from then on. A stream in use is
// reopened at once, otherwise the choice waits for the next start.
bool AudioHost::selectDevice(bool output, bool chosen, uint32_t id, std::string& error) {
  if (output) {
    outputFollowsDefault_ = !chosen;
    outputDeviceId_ = chosen ? id : backend_->defaultOutputDevice();
  } else {
    inputFollowsDefault_ = !chosen;
    inputDeviceId_ = chosen ? id : backend_->defaultInputDevice();
  }
  if (captureWanted_.load() || playoutWanted_.load() || testTone_.load()) return openStream(error);
  return true;
}

// Leaves name and channels untouched when there is no device or it cannot be looked up, so the
// caller should set them beforehand.
void AudioHost::currentInputDevice(std::string& name, uint32_t& channels) {
  const uint32_t id = inputFollowsDefault_ ? backend_->defaultInputDevice() : inputDeviceId_;
  if (id == 0) return;
  const AudioDeviceInfo info = backend_->deviceInfo(id);
  if (info.id != id) return;
  name = info.name;
  channels = info.inputChannels;
}

bool AudioHost::checkMicrophoneConsent() {
  lastErrorText_.clear();
  return true;
}

// ---- Program output ----

bool AudioHost::attachProgramOutput(uint64_t token, const std::string& format) {
  media_.ensureBound();
  if (token == 0) return false;
  // Needs a running output at 48 kHz, blocks that fit the scratch buffers, and no other token
  // attached.
  if (!running_.load() || faultCode_.load() > 1 || !backend_->isStreamRunning() || !outputOpen_ ||
      sampleRate_ != 48000 || bufferFrames_ > kMaxBlock || programToken_.load() != 0)
    return false;
  uint32_t form = 0;
  if (format == "s16Mono48k") {
    int16_t probe[1] = {0};
    // Mixing zero frames makes no sound but shows whether the library accepts this token in this
    // format.
    if (media_.mixS16 && media_.detach && media_.mixS16(token, probe, 0, 48000) == 1) form = 1;
  } else if (format == "f32Mono48k") {
    float probe[1] = {0.0f};
    if (media_.mixF32 && media_.detach && media_.mixF32(token, probe, 0, 48000) == 1) form = 2;
  }
  if (form == 0) return false;
  // Format and token are stored before the flag, because the callback reads the flag first and
  // then relies on both.
  programFormat_.store(form);
  programToken_.store(token);
  programAttached_.store(true);
  wakePlayback();
  return true;
}

bool AudioHost::detachProgramOutput(uint64_t token, std::string& error) {
  // A token that is not attached, or was detached already, counts as success, so repeated calls do
  // no harm. The exchange lets only one caller carry out the detach.
  if (token != programToken_.load() || !programAttached_.exchange(false)) return true;
  detachHandshake();
  const bool ok = media_.detach != nullptr && media_.detach(token) == 1;
  programToken_.store(0);
  programFormat_.store(0);
  if (!ok) error = kDetachFailed;
  return ok;
}

// ---- HLS ----

bool AudioHost::startHls(std::string playlistUrl, std::string query, uint64_t inputToken,
                         HlsDecoderPort::Done done) {
  hlsOldSystem_ = false;
  if (!media_.ensureBound() || media_.submitHls == nullptr || !hls_) {
    // On refusal the query never reaches the HLS player, so its text is wiped here.
    wipeText(query);
    return false;
  }
  hls_->start(std::move(playlistUrl), std::move(query), inputToken, media_.submitHls,
              [this, done = std::move(done)](int result) {
                if (result == 1) hlsOldSystem_ = true;
                if (done) done(result);
              });
  return true;
}

void AudioHost::stopHls() {
  if (hls_) hls_->stop();
}

bool AudioHost::setHlsPaused(bool paused) {
  // Without an HLS port the controls return false and the queries return zero, false or empty
  // text.
  return hls_ && hls_->setPaused(paused);
}

bool AudioHost::setHlsVolume(float volume) {
  return hls_ && hls_->setVolume(volume);
}

bool AudioHost::seekHlsBehindLive(double seconds) {
  return hls_ && hls_->seekBehindLive(seconds);
}

bool AudioHost::returnHlsToLive() {
  return hls_ && hls_->returnToLive();
}

double AudioHost::hlsWindowSeconds() const {
  return hls_ ? hls_->windowSeconds() : 0.0;
}

bool AudioHost::hlsFailed() const {
  return hls_ && hls_->failed();
}

std::string AudioHost::hlsLastError() const {
  return hls_ ? hls_->lastError() : std::string();
}

// ---- Stream thread ----

void AudioHost::onStreamError(uint32_t faultCode) {
  // Only records the code; lastError() reports it and maintainStream acts on it later, outside the
  // stream's callback.
  faultCode_.store(faultCode);
}

// Mixes in place into the mono signal. The reader count covers the whole use of the token, and
// every path must lower it again or detachHandshake would wait forever.
void AudioHost::mixProgramOutput(float* mid, uint32_t n) {
  mixReaders_.fetch_add(1);
  if (programAttached_.load() && outputIs48k_ && n <= kMaxBlock) {
    const uint64_t token = programToken_.load();
    const uint32_t form = programFormat_.load();
    if (token != 0 && form == 2) {
      if (media_.mixF32) media_.mixF32(token, mid, n, 48000);
    } else if (token != 0 && form == 1) {
      int16_t* s = scratch_->s16;
      // The 16-bit form sends the whole mono signal through integers and back, so 1.0 returns as
      // 32767/32768, about 0.99997.
      for (uint32_t i = 0; i < n; ++i) s[i] = toS16(mid[i]);
      if (media_.mixS16) media_.mixS16(token, s, n, 48000);
      for (uint32_t i = 0; i < n; ++i) mid[i] = s[i] / 32768.0f;
    }
  }
  mixReaders_.fetch_sub(1);
}

int AudioHost::processBlock(float* output, const float* input, uint32_t n, bool status) {
  if (status) dropouts_.fetch_add(1, std::memory_order_relaxed);
  const bool oversized = n > kMaxBlock;
  const uint32_t outChannels = outputChannels_;
  // Blocks larger than the scratch buffers play as silence, but their captured input is still
  // passed on below.
  if (output != nullptr && oversized) std::fill(output, output + size_t{n} * outChannels, 0.0f);
  if (input != nullptr) {
    if (inputChannels_ < 2)
      core_->pushCaptureMono(input, n);
    else
      core_->pushCaptureMultichannel(input, static_cast<int>(inputChannels_), n);
  }
  if (output == nullptr || oversized) return 0;

  const bool playout = playoutWanted_.load(std::memory_order_relaxed);
  const bool monitorOn = monitor_.load(std::memory_order_relaxed);
  const bool tone = testTone_.load(std::memory_order_relaxed);
  const double gain = outputGain_.load(std::memory_order_relaxed);
  float* mid = scratch_->mid;
  float* side = scratch_->side;
  bool stereo = false;
  // Here side stays unwritten, which is fine because stereo remains false and the output is then
  // built from mid alone.
  if (!playout && !monitorOn) {
    std::fill(mid, mid + n, 0.0f);
  } else if (outChannels == 2) {
    float* lr = scratch_->stereo;
    core_->renderStereoF32(lr, n);
    // Splitting into mid and side lets mono program audio go into mid without disturbing the
    // stereo image. Left 0.8 and right 0.2 give mid 0.5 and side 0.3, and sum and difference
    // restore them.
    for (uint32_t i = 0; i < n; ++i) {
      mid[i] = (lr[2 * i] + lr[2 * i + 1]) * 0.5f;
      side[i] = (lr[2 * i] - lr[2 * i + 1]) * 0.5f;
    }
    stereo = true;
  } else {
    core_->renderMonoF32(mid, n);
  }

  int result = 0;
  if (tone) {
    // The tone lasts as many samples as the rate, so one second, and replaces the voice in that
    // time. It holds 440 whole cycles and ends close to a zero crossing, without a click.
    const uint64_t length = sampleRate_ != 0 ? sampleRate_ : 48000;
    uint64_t played = toneSamples_.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < n; ++i) {
      if (played < length) {
        mid[i] = static_cast<float>(kTonePeak * std::sin(static_cast<double>(played) * kTwoPi *
                                                         kToneHz / static_cast<double>(length)));
        ++played;
      } else {
        mid[i] = 0.0f;
      }
    }
    toneSamples_.store(played, std::memory_order_relaxed);
    stereo = false;
    if (played >= length) {
      testTone_.store(false);
      // If the tone was the only reason for the stream, the callback ends it itself; otherwise the
      // stream goes on with the voice.
      if (!captureWanted_.load() && !playoutWanted_.load() && !monitor_.load()) {
        running_.store(false);
        result = 1;
      }
    }
  }

  // Comes after the tone, which would overwrite it, and before the gain, so the output volume
  // applies to program audio too.
  mixProgramOutput(mid, n);

  if (gain != 1.0) {
    const float g = static_cast<float>(gain);
    for (uint32_t i = 0; i < n; ++i) mid[i] = std::clamp(mid[i] * g, -1.0f, 1.0f);
  }
  if (stereo) {
    // Side gets the same gain as mid, or the stereo width would change with the volume. With gain
    // 0.5, mid 0.5 and side 0.3 give 0.4 left and 0.1 right.
    const float g = static_cast<float>(gain);
    for (uint32_t i = 0; i < n; ++i) {
      output[2 * i] = mid[i] + side[i] * g;
      output[2 * i + 1] = mid[i] - side[i] * g;
    }
  } else {
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t c = 0; c < outChannels; ++c) output[size_t{i} * outChannels + c] = mid[i];
  }
  // A run of silence with nothing that could sound lets the playback side
  // rest; every wake starts the run afresh.
  const uint64_t wakes = playbackWakes_.load();
  if (wakes != wakesSeen_) {
    wakesSeen_ = wakes;
    quietBlocks_ = 0;
  }
  if (result == 0 && outputAtRest(output, n)) {
    // The equality makes this fire once per silent run, on the block that completes it, and not on
    // each block after that.
    if (++quietBlocks_ == kRestAfterBlocks) backend_->restPlayback();
  } else {
    quietBlocks_ = 0;
  }
  return result;
}

bool AudioHost::outputAtRest(const float* output, uint32_t n) const {
  if (testTone_.load(std::memory_order_relaxed) || monitor_.load(std::memory_order_relaxed) ||
      programAttached_.load(std::memory_order_relaxed))
    return false;
  // A microphone that is heard or sent is matched against the playback.
  if (captureWanted_.load(std::memory_order_relaxed) &&
      !core_->captureMuted.load(std::memory_order_relaxed))
    return false;
  // Silent output alone is not enough: the core must also report that its playout is at rest, and
  // then every sample must be exactly zero.
  if (!core_->playoutAtRest()) return false;
  const size_t count = size_t{n} * outputChannels_;
  for (size_t i = 0; i < count; ++i)
    if (output[i] != 0.0f) return false;
  return true;
}

// ---- Maintenance ----

int AudioHost::maintainStream(std::string* error) {
  const int64_t now = nowMs();
  // During the waiting time the changes are not taken from the environment, so they are still
  // there for a later call.
  if (now < nextRestartMs_) return 0;
  // With nothing in use, pending changes are consumed, so that old ones do not trigger a restart
  // right after the next start.
  if (!captureWanted_.load() && !playoutWanted_.load() && !testTone_.load()) {
    restartRequested_.store(false);
    environment_->takeChanges();
    environment_->takeStreamDeviceLost();
    return 0;
  }
  // A device the stream uses went away; the server moved the stream
  // elsewhere without telling, so it is opened afresh.
  if (environment_->takeStreamDeviceLost()) restartRequested_.store(true);
  const DeviceChanges changes = environment_->takeChanges();
  // A changed default matters only for a direction that is in use and follows it. A change in the
  // set of devices matters only after a fault, when a returning device may help.
  const bool restart = restartRequested_.load() ||
                       (changes.defaultCapture && captureWanted_.load() && inputFollowsDefault_) ||
                       (changes.defaultRender && outputOpen_ && outputFollowsDefault_) ||
                       (changes.deviceSet && faultCode_.load() >= 2);
  if (!restart) return 0;

  uint32_t kept = 0;
  // Compacts the list in place; kept never exceeds i, so no entry is overwritten before it is
  // read.
  for (uint32_t i = 0; i < restartCount_; ++i)
    if (now - restartTimes_[i] < kRestartWindowMs) restartTimes_[kept++] = restartTimes_[i];
  restartCount_ = kept;
  if (kept >= kMaxRestarts) {
    restartRequested_.store(false);
    closeStream(nullptr);
    captureWanted_.store(false);
    playoutWanted_.store(false);
    quiesceVoiceCore();
    releaseVoiceCore();
    lastErrorText_ = kGaveUp;
    if (error) *error = kGaveUp;
    return -1;
  }
  restartTimes_[restartCount_++] = now;
  // The wait before the next restart grows with the recent ones: 0, 250, 500 and 1000 ms for kept
  // 0 to 3.
  nextRestartMs_ = now + (kept == 0 ? 0 : std::min<int64_t>(int64_t{250} << (kept - 1), 2000));
  std::string text;
  const bool ok = openStream(text);
  restartRequested_.store(false);
  if (!ok && error) *error = text;
  return ok ? 1 : -1;
}

// Returns 0 when there is nothing to report, 1 if an external call should end the session
// according to externalCallEnd_, and 2 if not.
int AudioHost::pollExternalCall() {
  if (!environment_->pollExternalCall(captureWanted_.load() || playoutWanted_.load())) return 0;
  return externalCallEnd_.load() ? 1 : 2;
}

// ---- Texts ----

std::string AudioHost::lastError() const {
  if (!lastErrorText_.empty()) return lastErrorText_;
  if (faultCode_.load() >= 2) return kFaulted;
  return {};
}

std::string AudioHost::lifecycleName() const {
  const bool capture = captureWanted_.load();
  const bool playout = playoutWanted_.load();
  // The tone is named only when it plays alone; during capture or playback the state keeps that
  // name.
  if (testTone_.load() && !capture && !playout) return "testTone";
  if (capture && playout) return "duplex";
  if (capture) return "capturing";
  if (playout) return "playing";
  return "stopped";
}

std::string AudioHost::routeDescription() const {
  return backendName() + " input=" +
         (inputFollowsDefault_ ? std::string("default") : std::to_string(inputDeviceId_)) +
         " output=" +
         (outputFollowsDefault_ ? std::string("default") : std::to_string(outputDeviceId_));
}

std::string AudioHost::backendName() const {
  return backend_->apiName();
}

}  // namespace qv::audio

#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/audio_backend.h"
#include "host/hls_decoder_port.h"
#include "host/media_library_binding.h"

namespace qv::base {
class Clock;
}
namespace qv::voice {
class VoiceCore;
}

namespace qv::audio {

class AudioEnvironment;

// The audio device engine of the plug-in: one stream (duplex, capture-only
// or output-only) that feeds the voice core, renders its playout, plays the
// test tone, mixes the media library's program output and restarts after
// device changes. Every operation runs on the platform thread except the
// stream callback (processBlock) and the error callback.
class AudioHost {
 public:
  struct Parts {
    std::unique_ptr<AudioBackend> backend;
    std::unique_ptr<AudioEnvironment> environment;
    const base::Clock* clock = nullptr;   // monotonic time of the restart policy
    std::string mediaLibraryPath;         // empty: beside the plug-in
    std::unique_ptr<HlsDecoderPort> hls;  // none: HLS starts fail
  };

  static constexpr uint32_t kOwnerId = 1;
  static constexpr uint32_t kMaxBlock = 8192;
  static constexpr uint32_t kRequestedRate = 48000;
  static constexpr uint32_t kRequestedFrames = 480;

  explicit AudioHost(Parts parts);
  ~AudioHost();
  AudioHost(const AudioHost&) = delete;
  AudioHost& operator=(const AudioHost&) = delete;

  // ---- Stream ----
  bool openStream(std::string& error);
  bool closeStream(std::string* error);
  bool startCapture(std::string& error);
  bool stopCapture(std::string& error);
  bool startPlayback(std::string& error);
  bool stopPlayback(std::string& error);
  bool stopAll(std::string* error);
  bool playTestTone(std::string& error);

  // ---- Settings ----
  void setMuted(bool muted);
  bool setMonitor(bool enabled, std::string& error);
  bool setQuality(const std::string& name);
  void setInputGain(double gain);
  void setOutputGain(double gain) { outputGain_.store(gain); }
  double outputGain() const { return outputGain_.load(); }
  void setInputChannelProcessing(uint32_t mask, bool stereo);
  bool setAllowBluetoothMic(bool allow, std::string& error);
  void setExternalCallEnd(bool on) { externalCallEnd_.store(on); }
  bool inputLevel(float& peakDb, float& rmsDb) const;

  // ---- Devices ----
  std::vector<AudioDeviceInfo> listDevices(bool input);
  bool selectDevice(bool output, bool chosen, uint32_t id, std::string& error);
  void currentInputDevice(std::string& name, uint32_t& channels);
  // No per-application microphone consent exists on this platform.
  bool checkMicrophoneConsent();

  // ---- Program output ----
  bool attachProgramOutput(uint64_t token, const std::string& format);
  bool detachProgramOutput(uint64_t token, std::string& error);

  // ---- HLS ----
  // False at once without the media library's submit function or a
  // decoder; otherwise done answers when the session published.
  bool startHls(std::string playlistUrl, std::string query, uint64_t inputToken,
                HlsDecoderPort::Done done);
  void stopHls();
  bool setHlsPaused(bool paused);
  bool setHlsVolume(float volume);
  bool seekHlsBehindLive(double seconds);
  bool returnHlsToLive();
  double hlsWindowSeconds() const;
  bool hlsFailed() const;
  std::string hlsLastError() const;
  bool hlsUnsupportedOs() const { return hlsOldSystem_; }

  // ---- Maintenance (the 250 ms tick) ----
  // 0 nothing done, 1 restarted, -1 the restart failed or the host gave up.
  int maintainStream(std::string* error);
  // 0 nothing to report, 1 an external call ends the session, 2 it is ignored.
  int pollExternalCall();

  // ---- What the status shows ----
  std::string lastError() const;
  std::string lifecycleName() const;
  std::string routeDescription() const;
  std::string backendName() const;
  bool captureWanted() const { return captureWanted_.load(); }
  bool playoutWanted() const { return playoutWanted_.load(); }
  bool testTone() const { return testTone_.load(); }
  bool monitor() const { return monitor_.load(); }
  bool muted() const { return muted_; }
  bool running() const { return running_.load(); }
  uint32_t faultCode() const { return faultCode_.load(); }
  uint32_t sampleRate() const { return sampleRate_; }
  uint32_t bufferFrames() const { return bufferFrames_; }
  uint32_t inputChannels() const { return inputChannels_; }
  uint32_t outputChannels() const { return outputChannels_; }
  bool outputOpen() const { return outputOpen_; }
  uint64_t dropouts() const { return dropouts_.load(); }
  bool codecReady() const { return codecReady_; }
  bool programAttached() const { return programAttached_.load(); }
  uint64_t programToken() const { return programToken_.load(); }
  const std::string& quality() const { return quality_; }

  voice::VoiceCore& core() { return *core_; }
  AudioBackend& backend() { return *backend_; }
  AudioEnvironment& environment() { return *environment_; }
  MediaLibraryBinding& media() { return media_; }

  // The stream callback: one device block of n frames.
  int processBlock(float* output, const float* input, uint32_t n, bool status);
  // Quiet blocks in a row after which playback rests (see processBlock).
  static constexpr uint32_t kRestAfterBlocks = 20;
  // Something may be played again: a resting playback side wakes. Any
  // thread; no lock.
  void wakePlayback();
  void onStreamError(uint32_t faultCode);

 private:
  void quiesceVoiceCore();
  void releaseVoiceCore();
  void clearReceiveSlots();
  void abandonStart();
  bool startVoiceCore(bool capture, uint32_t deviceRate, std::string& error);
  uint32_t preferNonBluetoothInput(uint32_t id);
  void resetStreamFacts();
  void closeOpenedStream();
  void fail(std::string& error, const std::string& text);
  void mixProgramOutput(float* mid, uint32_t n);
  void detachHandshake();
  int64_t nowMs() const;
  // Tells the device layer whether the capture is heard or sent.
  void followCaptureQuiet();
  // The block just rendered is silence and nothing can sound before a wake.
  bool outputAtRest(const float* output, uint32_t n) const;

  std::unique_ptr<AudioBackend> backend_;
  std::unique_ptr<AudioEnvironment> environment_;
  const base::Clock* clock_;
  MediaLibraryBinding media_;
  std::unique_ptr<HlsDecoderPort> hls_;
  bool hlsOldSystem_ = false;
  voice::VoiceCore* core_ = nullptr;

  // Fault and restart state.
  std::atomic<uint32_t> faultCode_{0};
  std::atomic<bool> restartRequested_{false};
  std::atomic<bool> running_{false};
  std::array<int64_t, 4> restartTimes_{};
  uint32_t restartCount_ = 0;
  int64_t nextRestartMs_ = 0;

  bool codecReady_ = false;
  bool resetSendOnCaptureStart_ = false;

  // Wishes; the callback reads them once per block.
  std::atomic<bool> captureWanted_{false};
  std::atomic<bool> playoutWanted_{false};
  std::atomic<bool> testTone_{false};
  std::atomic<bool> monitor_{false};
  bool muted_ = true;
  std::atomic<double> outputGain_{1.0};
  std::atomic<uint64_t> toneSamples_{0};
  std::atomic<bool> externalCallEnd_{false};

  // Device choice.
  bool inputFollowsDefault_ = true;
  bool outputFollowsDefault_ = true;
  bool allowBluetoothMic_ = false;
  uint32_t inputDeviceId_ = 0;
  uint32_t outputDeviceId_ = 0;

  // Facts of the open stream; changed only while it is closed.
  uint32_t inputChannels_ = 1;
  uint32_t outputChannels_ = 2;
  uint32_t sampleRate_ = 0;
  uint32_t bufferFrames_ = 0;
  bool outputOpen_ = false;
  bool outputIs48k_ = false;
  std::atomic<uint64_t> dropouts_{0};
  // Playback rest: wakes counted from any thread, the quiet run on the
  // callback's.
  std::atomic<uint64_t> playbackWakes_{0};
  uint64_t wakesSeen_ = 0;
  uint32_t quietBlocks_ = 0;

  std::string lastErrorText_;
  std::string quality_ = "opus";

  // Program output: the callback reads token and form only after it saw
  // programAttached set, and counts itself in mixReaders around the mix.
  std::atomic<uint64_t> programToken_{0};
  std::atomic<uint32_t> programFormat_{0};
  std::atomic<bool> programAttached_{false};
  std::atomic<uint32_t> mixReaders_{0};

  // Scratch buffers, so that the callback never allocates.
  struct Scratch {
    int16_t s16[kMaxBlock];
    float mid[kMaxBlock];
    float side[kMaxBlock];
    float stereo[2 * kMaxBlock];
  };
  std::unique_ptr<Scratch> scratch_;
};

}  // namespace qv::audio

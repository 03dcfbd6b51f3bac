#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "voice_core/arrival_tracker.h"
#include "voice_core/capture_echo_guard.h"
#include "voice_core/decoded_room_tap.h"
#include "voice_core/drive_filter.h"
#include "voice_core/echo_canceller.h"
#include "voice_core/encoder_settings.h"
#include "voice_core/howl_suppressor.h"
#include "voice_core/opus_state.h"
#include "voice_core/playout_echo_guard.h"
#include "voice_core/receive_slot.h"
#include "voice_core/room_tone_store.h"
#include "voice_core/send_protection.h"
#include "voice_core/send_rings.h"
#include "voice_core/stream_resampler.h"
#include "voice_core/voice_constants.h"
#include "voice_core/voice_records.h"
#include "voice_core/wake_signal.h"
#include "voice_core/whisper_queue.h"

namespace qv::voice {

// The real-time voice engine: capture, encoder thread and send ring, receive
// slots with decoding and concealment, playout buffers and the mix. One core
// per device host, allocated once and never resized.
class alignas(64) VoiceCore {
 public:
  using ClockFn = double (*)(void* context);
  // token, live input, output, samples, rate -> 1 delayed audio written, 0 live,
  // -1 refused.
  using RoomTimeshiftFn = int32_t (*)(uint64_t token, const int16_t* input, int16_t* output,
                                      int32_t n, int32_t rate);

  VoiceCore();
  ~VoiceCore();
  VoiceCore(const VoiceCore&) = delete;
  VoiceCore& operator=(const VoiceCore&) = delete;

  // Replaces the steady clock; only before the core is used.
  void setClock(ClockFn fn, void* context) {
    clock_ = fn;
    clockContext_ = context;
  }
  double nowMs() const;

  // ---- Lifecycle (under the core lock) ----
  // Ends all activity and frees the codec state; idempotent. Never from the
  // encoder thread.
  void retire();
  bool claimSession(uint32_t owner);
  void releaseSession(uint32_t owner);
  uint32_t sessionOwner() const { return sessionOwner_.load(); }
  bool createEncoder();
  void destroyEncoder();
  bool ensureLocalDecoder();
  void destroyLocalDecoder();
  static bool supportsCodec(const char* name);
  void resetReceiveSlots();
  void resetAuxSlot();
  void resetSendState(bool withAux);
  bool startEncoderThread();
  void joinEncoderThread();
  void closeHostGate();
  void openHostGate() { hostGateOpen_.store(true); }
  bool running() const { return captureRunning.load() || playoutRunning.load(); }

  // In-process host sessions (the host_* exports).
  int32_t hostStart(uint64_t* tokenOut);
  int32_t hostStop(uint64_t token, bool check);
  // Host calls count themselves in while they test the gate.
  bool enterHostCall();
  void leaveHostCall() { hostInFlight_.fetch_sub(1); }
  // Renders frames into the host's own buffer; false when refused.
  bool hostRender(uint32_t frames);
  void countHostCapture(bool accepted);
  // Host capture calls exclude each other like host renders do: the capture
  // state has a single writer.
  bool tryBeginHostCapture() { return !hostCaptureBusy_.exchange(true, std::memory_order_acquire); }
  void endHostCapture() { hostCaptureBusy_.store(false, std::memory_order_release); }
  void countHostStartStop() { hostStartStops_.fetch_add(1, std::memory_order_relaxed); }

  std::atomic<bool> captureRunning{false};
  std::atomic<bool> playoutRunning{false};
  std::atomic<bool> captureMuted{true};

  // ---- Capture (audio thread, no locks) ----
  void pushCaptureMono(const float* samples, size_t count);
  void pushCaptureMonoS16(const int16_t* samples, size_t count);
  void pushCaptureMultichannel(const float* samples, int channels, size_t frames);
  // -1 when the main capture resampler is not an identity.
  int pushCaptureStereoS16(const int16_t* samples, size_t frames);
  bool inputLevelDb(float* peakDb, float* rmsDb) const;
  void setInputGain(float gain) { inputGain_.store(gain); }
  void setInputChannels(uint32_t mask, bool stereo) {
    channelMask_.store(mask & 3u);
    stereoMic_.store(stereo);
  }
  uint32_t inputChannelMask() const { return channelMask_.load(); }
  bool stereoMic() const { return stereoMic_.load(); }
  uint32_t levelGeneration() const { return levelGeneration_.load(); }
  // 0 main, 1 unprocessed.
  StreamResampler& captureResampler(int i) { return captureResamplers_[i & 1]; }
  // 0 mid, 1 side.
  StreamResampler& playoutResampler(int i) { return playoutResamplers_[i & 1]; }
  // Empties the playout conversion buffers; only while nothing renders.
  void clearPlayoutConversion();

  // ---- Encoder and send ring ----
  void applyEncoderSettings(const EncoderSettings& s);
  EncoderSettings encoderSettings() const;
  void setLeanWire(bool on) {
    if (leanWire_.exchange(on) != on) frameSignal_.raise();
  }
  int32_t encoderChannels() const { return currentEncoderChannels_.load(); }
  VoiceEncoderStats encoderStats() const;
  int32_t drainV1(uint8_t* buffer, int32_t capacity);
  int32_t drainV2(uint8_t* buffer, int32_t capacity);
  // One step of the encoder loop without waiting: encodes what is ready.
  // Returns false when nothing could be done yet.
  bool encodeReady();
  uint32_t capturedFramesWaiting() const { return captureRing_.waiting(); }
  uint32_t sendEntriesWaiting() const { return sendRing_.write.load() - sendRing_.read.load(); }
  // An eventfd the encoder signals after writing an entry worth draining
  // now, so the drain waits on it instead of polling the send ring. Quiet
  // not-sending entries after the first do not signal: nothing is sent for
  // them, and a slow drain still empties them long before the ring fills.
  // One for the process, never closed (-1 when none could be made).
  static int sendWakeFd();
  uint32_t sendWakes() const { return sendWakes_.load(std::memory_order_relaxed); }

  // ---- Receive ----
  int32_t enqueueEncodedFrames(int slot, const uint8_t* data, int32_t length);
  int32_t enqueueWhisperFrames(int slot, const uint8_t* data, int32_t length);
  int32_t releaseSource(int slot);
  bool setSourceGain(int slot, float gain);
  bool setDriveListener(int slot, bool on);
  bool setBufferConfig(int slot, float targetMs, float maxMs, bool strict);
  void setReceiveConcealment(bool on) { receiveConcealment_.store(on); }
  bool bufferStats(int slot, VoiceBufferStats& out);
  bool receiveStats(int slot, VoiceReceiveStats& out);
  bool rxLevel(int slot, VoiceRxLevel& out);
  void rxStereo(int32_t* lastChannels, int32_t* stereoFrames, int32_t* channelChanges,
                int32_t* stereoActive) const;
  // Runs one decode-scheduler step now (what the thread does every 20 ms).
  void runDecodeScheduler();
  ReceiveSlot& slot(int i) { return *slots_[i]; }
  // Counters of a slot's whisper queue; copies taken under the receive lock.
  struct QueueCounters {
    uint64_t popped, late, duplicate, refused, lost, silent, ringFullDrops;
    uint64_t fecFrames, plcFrames, fadeFrames;
    uint32_t active;
    double waitMs;
  };
  QueueCounters queueCounters(int slot);

  // ---- Playout (audio thread, no locks) ----
  void mixBlock(int16_t* out, uint32_t n, int16_t* side);
  void renderMonoS16(int16_t* out, uint32_t frames);
  void renderStereoS16(int16_t* out, uint32_t frames);
  void renderMonoF32(float* out, uint32_t frames);
  void renderStereoF32(float* out, uint32_t frames);
  uint32_t renderStarvations() const { return renderStarvations_.load(); }
  int32_t setRoomTimeshiftHook(RoomTimeshiftFn fn, uint64_t token);
  // Nothing the render would mix can sound before the playout wake runs:
  // no remote audio queued or playing, nothing played for a while, no
  // loopback and no room-timeshift hook. Render thread.
  bool playoutAtRest() const;
  // Called, from any thread, whenever the render may have something to mix
  // again (frames arrive in a slot, the loopback or the hook is switched
  // on). Set while nothing renders; the function takes no lock.
  using PlayoutWakeFn = void (*)(void* user);
  void setPlayoutWake(PlayoutWakeFn fn, void* user) {
    playoutWakeUser_.store(user);
    playoutWakeFn_.store(fn);
  }
  // Output meter in dBFS, a peak meter falling 40 dB per second.
  float outputLevelDb() const { return outputMeterDb_.load(std::memory_order_relaxed); }
  // Microphone level of the send side (peak hold), as the playout guard sees it.
  float captureLevelDb() const { return nearEndDb_.load(std::memory_order_relaxed); }
  bool remotePlaying() const { return remotePlaying_.load(std::memory_order_relaxed); }
  // Hear-yourself loopback: the send side writes, the mix adds while on.
  // Every switch-on is a new generation, which lifts an earlier stop.
  void setMonitor(bool on);
  // A new run of the loopback: its feedback detection starts afresh.
  void newMonitorRun() { monitorGeneration_.fetch_add(1, std::memory_order_relaxed); }
  bool monitorOn() const { return monitorOn_.load(std::memory_order_relaxed); }
  // Times a tone in the loopback stopped it.
  uint32_t monitorStops() const { return monitorStops_.load(std::memory_order_relaxed); }
  bool monitorStopped() const { return send_->monitorStopped; }  // audio thread
  // The same from any thread: the loopback is held off by its feedback stop.
  bool monitorGuardHeld() const { return monitorGuard_.load(std::memory_order_relaxed); }
  // What the last assembled capture frame was: a kept stereo pair, and sent
  // under echo protection.
  bool inputStereoActive() const { return inputStereoActive_.load(std::memory_order_relaxed); }
  bool inputGuarded() const { return guardActive_.load(std::memory_order_relaxed); }
  // Runs the voice enhancement on one frame in place; false drops the frame.
  bool runVoiceDsp(int16_t* main);
  // Replaces what the DSP's delay held from before frames that skipped it.
  void flushVoiceDsp();
  // Takes a new tone's start; whether a tone sounds.
  bool testToneSounds();
  // Next sample of the test tone added to the send (0 while none is set).
  float nextTestToneSample();
  // The voice-effect hook, crossfaded in and out over a frame.
  void runVoiceFx(int16_t* main, bool allowed);
  void runMonitorLoopback(const int16_t* main);
  void matchStereoLevel(const int16_t* processed);
  // Defaults to the process-wide store; tests give their own before use.
  void setRoomToneStore(RoomToneStore* store) { roomTone_ = store; }
  // Listener-side drive filter of a slot (render thread).
  const DriveFilter& listenerDrive(int slot) const { return render_->listenerDrive[slot]; }
  // Sender-side drive filter (audio device thread).
  const DriveFilter& senderDrive() const { return send_->drive; }

  // ---- Echo protection (send side; status under the core lock) ----
  EchoCanceller& echoCanceller() { return *echo_; }
  const PlayoutEchoGuard& playoutEchoGuard() const { return protection_->guard; }
  const HowlSuppressor& howlSuppressor() const { return protection_->howl; }
  const SelfEchoDetector& selfEchoDetector() const { return protection_->selfEcho; }
  const SendGate& sendGate() const { return protection_->gate; }
  const SendCeiling& sendCeiling() const { return protection_->ceiling; }
  const CaptureEchoGuard& captureEchoGuard() const { return protection_->captureGuard; }
  void aecStatus(int32_t* mode, int32_t* engaged, float* farEndDb, float* coherence, float* erleDb,
                 int32_t* word) const;
  void selfEchoStatus(int32_t* ducks, int32_t* lagMs, int32_t* corr, int32_t* loopGain) const;
  void sendGateStatus(int32_t* opens, int32_t* closes, int32_t* reductions, int32_t* open) const;

  // ---- Decoded-room taps ----
  int32_t readDecodedRoom(int tap, int16_t* dst, int32_t n, uint64_t* position);
  bool setAnalysisSourceSlot(int slot);
  int analysisSourceSlot() const { return analysisSlot_.load(); }
  bool setArchiveSource(uint32_t source);
  DecodedRoomTap& tap(int i) { return taps_[i & 1]; }

  // ---- Settings that the exports switch ----
  void setRoomPermitted(bool on) { roomPermitted_.store(on); }
  bool roomPermitted() const { return roomPermitted_.load(); }
  void setTestTone(float hz, bool sweep);
  void setAecMode(uint32_t mode);
  uint32_t aecMode() const { return aecMode_.load(); }
  void setVoiceDspBypass(uint32_t bypass) { voiceDspBypass_.store(bypass); }
  void setDriveParams(float floorDb, float holdMs, float hpfHz);
  void setDriveSender(bool on) { driveSender_.store(on); }
  bool leanWire() const { return leanWire_.load(); }

  VoiceHostStats hostStats() const;
  uint32_t receiveDrops() const { return receiveDrops_.load(); }
  uint32_t sendDrops() const { return sendDrops_.load(); }

 private:
  struct ReceiveCounters {
    uint64_t packets = 0;
    uint64_t sequenceGaps = 0;
    uint64_t bytes = 0;
    uint64_t highestSequence = 0;
    double jitterMs = 0.0;
    double transitSumMs = 0.0;
    uint64_t transitSamples = 0;
    bool hasSequence = false;
    bool lastWasSilence = false;
    bool transitStarted = false;
    double transitBase = 0.0;
    double lastRelTransit = 0.0;
  };
  struct LeanFloor {
    bool started = false;
    double floor = 0.0;
    double timerMs = -1.0;
  };
  struct AuxAutoTarget {
    bool enabled = true;
    double target = 100.0;
    bool ran = false;
    double lastRunMs = 0.0;
    uint64_t prevPlayed = 0;
    uint64_t prevEmpty = 0;
    double prevTimeMs = 0.0;
    double quietStartMs = -1.0;
    uint32_t badSeconds = 0;
    bool changed = false;
    double lastChangeMs = 0.0;
  };
  struct CaptureState {
    bool lastSending = false;
    float peak = 0.0f;
    double sum = 0.0;
    uint32_t count = 0;
    int16_t main[kFrameSamples] = {};
    int16_t right[kFrameSamples] = {};
    float unprocessed[kFrameSamples] = {};
    uint32_t fill = 0;
    bool rightPresent = false;
    bool stereoFrame = false;
    bool unprocessedPresent = false;
    uint32_t partial = 0;
    bool discontinuityRequest = false;
    float blockMain[kCaptureBlock] = {};
    float blockSecond[kCaptureBlock] = {};
    float blockRight[kCaptureBlock] = {};
    float resampledMain[4096] = {};
    float resampledSecond[4096] = {};
  };
  struct SendState {
    uint64_t capturePosition = 0;
    uint64_t frameCounter = 0;
    double voiceUntilMs = 0.0;
    double lastVoiceMs = 0.0;
    bool lastFadedOut = false;
    bool lastWithheld = true;
    float limiterGain = 1.0f;
    float captureLevelDb = -120.0f;
    float outgoing[kFrameSamples] = {};
    float outLeft[kFrameSamples] = {};
    float outRight[kFrameSamples] = {};
    int16_t tapFrame[kFrameSamples] = {};
    // Voice DSP: the bypass state of the last frame, and the unprocessed copy
    // for the crossfade when it changes.
    uint32_t lastDspBypass = 0;
    int16_t dspDry[kFrameSamples] = {};
    bool dspSkipped = false;  // withheld frames went past the DSP
    DriveFilter drive;        // sender side of drive mode
    // Test tone generator.
    uint32_t toneGenerationSeen = 0;
    uint64_t toneCount = 0;
    double tonePhase = 0.0, toneCurrent = 0.0, toneTarget = 0.0;
    // Stereo level match: the pre-processing mono and the per-sample gains.
    float preMono[kFrameSamples] = {};
    float levelGains[kFrameSamples] = {};
    float levelGain = 1.0f;
    // Hear-yourself loopback.
    ToneDetector monitorTone;
    uint32_t monitorGenerationSeen = 0;
    bool monitorStopped = false;
    // Voice-effect hook.
    bool fxWasActive = false;
    float fxDry[kFrameSamples] = {};
    float fxWet[kFrameSamples] = {};
  };
  struct EncoderLocal {
    EncoderSettings settings;
    uint32_t generationSeen = 0;
    bool changed = false;
    uint32_t appliedFrameMs = 0;
    double averageBitrate = 0.0;
    float pcm[2 * 2 * kFrameSamples] = {};
    uint8_t packet[SendEntry::kMaxPacket] = {};
  };
  struct RenderState {
    float weightedMid[2048] = {};
    float plainMid[2048] = {};
    float weightedSide[2048] = {};
    float pulledMid[2048] = {};
    float pulledSide[2048] = {};
    int16_t feedMid[kMaxOpusFrame] = {};
    int16_t feedSide[kMaxOpusFrame] = {};
    int16_t tapBlock[2048] = {};
    int16_t mixMid[128] = {};
    int16_t mixSide[128] = {};
    float convMid[128] = {};
    float convSide[128] = {};
    float fifoMid[8192] = {};
    float fifoSide[8192] = {};
    uint32_t fifoMidCount = 0;
    uint32_t fifoSideCount = 0;
    bool stereoPath = false;
    int16_t scratch[2048] = {};
    bool taken[kSlotCount] = {};
    bool wasPlaying = false;
    DriveFilter listenerDrive[kSlotCount];
    int16_t hookIn[2048] = {};
    int16_t hookOut[2048] = {};
    const float* toneData = nullptr;
    uint32_t toneLength = 0;
    uint32_t toneRate = 0;
    float meterDb = -120.0f;
  };
  // The send side's echo protection stages (audio thread), and the playout
  // echo guard (render).
  struct Protection {
    PlayoutEchoGuard guard;
    HowlSuppressor howl;
    SelfEchoDetector selfEcho;
    SendGate gate;
    SendCeiling ceiling;
    CaptureEchoGuard captureGuard;
    std::atomic<bool> gateRunning{false};
    uint32_t lastAec = 0;             // mode of the last frame
    uint32_t gateSeenDetections = 0;  // capture guard count the gate has seen
  };

  // Capture.
  void pushBlocks(const float* main, const float* second, const float* right, size_t n,
                  bool stereoBlock);
  void processCaptureBlock(const float* main, const float* second, const float* right, uint32_t n,
                           bool stereoBlock);
  // Gathers samples into send frames, running each frame once it is full.
  void assembleCapture(const float* main, const float* second, const float* right, size_t n,
                       bool stereoBlock, float gain);
  void finishCaptureFrame();
  // Send frame pipeline: one assembled frame into the capture frame ring.
  void runSendFrame();
  // A frame that is not sent needs none of the pipeline's processing.
  bool withheldFrameIsQuiet() const;

  // Encoder.
  void encoderLoop();
  enum class StepResult { Idle, NeedMore, Done };
  StepResult encodeStep(EncoderLocal& local);
  void makeEntry(EncoderLocal& local, const CaptureFrame& first, uint32_t frames, int32_t length,
                 const uint8_t* packet, uint8_t kind, uint8_t flags);
  void applyEncoderControls(EncoderLocal& local, uint32_t frameMs);
  OpusEncoderState& liveEncoder() { return encoders_[liveEncoder_]; }
  OpusEncoderState& spareEncoder() { return encoders_[liveEncoder_ ^ 1]; }

  // Receive (receive lock held).
  bool pushFrame(int slot, const int16_t* mid, uint32_t n, bool voiced, bool silenceAfterGap,
                 const int16_t* side);
  void noteChannels(int slot, int& last, int channels);
  void processWhisperRecord(int slot, const WhisperQueue::Record& r, double now);
  void popQueue(int slot, double now, double waitBound);
  void decodeTaken(int slot, WhisperEntry& e, uint64_t gap);
  void concealGap(int slot, WhisperEntry& taken, uint64_t gap);
  int decodeWhisperOpus(int slot, int channels, const uint8_t* packet, int32_t length,
                        int maxSamples, bool fec, bool& sideProduced);
  int decodeRawPcm(const WhisperEntry& e, bool& sideProduced);
  void updateLeanFloor(int slot, double now);
  void auxAutoTargetStep(double now);
  void publishAuxConfig();
  void resetSlot(int slot);
  void clearWhisperState(int slot);
  void releaseAnalysisIf(int slot);
  void startScheduler();
  void schedulerLoop();

  // Render.
  void feedPlayout(ReceiveSlot& s);
  void measureLevel(ReceiveSlot& s, const float* x, uint32_t n);
  void pullResampledMono(uint32_t k);
  void pullResampledStereo(uint32_t k);
  // True when the hook replaced the block with delayed audio.
  bool applyRoomTimeshift(uint32_t w);
  void addMonitor(uint32_t w);
  static float roomToneSample(const void* context, uint32_t position);
  // Echo protection of one assembled frame (mode not 0).
  void protectSendFrame(int16_t* frame, uint32_t aec);

  void resetTap(int tap) { taps_[tap & 1].reset(); }

  ClockFn clock_ = nullptr;
  void* clockContext_ = nullptr;
  bool retired_ = false;

  // Session and host gate.
  std::atomic<uint32_t> sessionOwner_{kOwnerNone};
  std::atomic<bool> hostGateOpen_{false};
  std::atomic<uint32_t> hostInFlight_{0};
  std::atomic<bool> hostRenderBusy_{false};
  std::atomic<bool> hostCaptureBusy_{false};
  uint64_t hostToken_ = 0;  // core lock
  std::unique_ptr<int16_t[]> hostRenderBuffer_;

  // Counters.
  std::atomic<uint64_t> acceptedCaptures_{0};
  std::atomic<uint64_t> refusedCaptures_{0};
  std::atomic<uint64_t> completedRenders_{0};
  std::atomic<uint64_t> refusedRenders_{0};
  std::atomic<uint64_t> hostStartStops_{0};
  std::atomic<uint64_t> hostSessionConflicts_{0};
  std::atomic<uint64_t> claimConflicts_{0};
  std::atomic<uint64_t> decodeRingDrops_{0};
  std::atomic<uint32_t> receiveDrops_{0};
  std::atomic<uint32_t> sendDrops_{0};

  // Per-core switches.
  std::atomic<bool> roomPermitted_{true};
  std::atomic<bool> leanWire_{false};
  std::atomic<bool> receiveConcealment_{true};
  std::atomic<uint32_t> aecMode_{0};
  std::atomic<bool> aecRestartRequested_{false};
  std::atomic<uint32_t> voiceDspBypass_{0};
  std::atomic<float> toneHz_{0.0f};
  std::atomic<bool> toneSweep_{false};
  std::atomic<uint32_t> toneGeneration_{0};
  std::atomic<bool> driveSender_{false};
  std::atomic<float> driveFloorDb_{-30.0f};
  std::atomic<float> driveHoldMs_{250.0f};
  std::atomic<float> driveHpfHz_{120.0f};

  // Capture input.
  std::atomic<float> inputGain_{1.0f};
  std::atomic<uint32_t> channelMask_{3};
  std::atomic<bool> stereoMic_{false};
  std::atomic<float> publishedPeak_{0.0f};
  std::atomic<float> publishedMeanSquare_{0.0f};
  std::atomic<uint32_t> levelGeneration_{0};
  std::array<StreamResampler, 2> captureResamplers_;
  std::array<StreamResampler, 2> playoutResamplers_;
  std::unique_ptr<CaptureState> capture_;
  std::unique_ptr<SendState> send_;

  // Encoder.
  mutable std::mutex settingsLock_;
  EncoderSettings settings_;
  std::atomic<uint32_t> settingsGeneration_{1};
  std::array<OpusEncoderState, 2> encoders_;
  int liveEncoder_ = 0;
  std::atomic<int> requestedApplication_;
  std::atomic<int32_t> currentEncoderChannels_{1};
  std::mutex decoderLock_;
  OpusDecoderState localDecoder_;
  CaptureFrameRing captureRing_;
  SendRing sendRing_;
  // Raised by each captured frame, by the stop and by every switch that
  // changes how waiting frames are encoded.
  WakeSignal frameSignal_;
  std::thread encoderThread_;
  std::unique_ptr<EncoderLocal> encoderLocal_;
  uint64_t entrySequence_ = 0;   // encoder thread
  bool lastEntryQuiet_ = false;  // encoder thread
  std::atomic<uint32_t> sendWakes_{0};
  std::atomic<bool> v1DrainUsed_{false};
  bool markerSent_ = false;  // drains, core lock
  std::atomic<int32_t> statPreset_{0};
  std::atomic<int32_t> statBitrate_{0};
  std::atomic<int32_t> statMeasured_{0};
  std::atomic<int32_t> statFrameMs_{20};
  std::atomic<uint32_t> statInDtx_{0};
  std::atomic<uint32_t> statFec_{0};
  std::atomic<int32_t> statLoss_{0};
  std::atomic<int32_t> statLastLength_{0};
  std::atomic<uint64_t> statPackets_{0};
  std::atomic<uint64_t> statBytes_{0};

  // Receive.
  std::mutex receiveLock_;
  std::array<std::unique_ptr<ReceiveSlot>, kSlotCount> slots_;
  std::array<WhisperQueue, kSlotCount> queues_;
  std::array<ReceiveCounters, kSlotCount> counters_;
  std::array<LeanFloor, kSlotCount> leanFloors_;
  std::array<ArrivalIntervalTracker, kSlotCount> trackers_;
  OpusDecoderState scratchDecoder_;
  std::unique_ptr<int16_t[]> decodeMid_;
  std::unique_ptr<int16_t[]> decodeSide_;
  std::unique_ptr<int16_t[]> decodePcm_;
  uint32_t pendingFrames_ = 0;
  uint64_t pendingSamples_ = 0;
  AuxAutoTarget aux_;
  std::condition_variable schedulerCondition_;
  std::thread schedulerThread_;
  bool schedulerStarted_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int32_t> lastReceivedChannels_{0};
  std::atomic<uint32_t> channelChanges_{0};
  std::atomic<uint64_t> stereoFrames_{0};

  // Render.
  std::unique_ptr<RenderState> render_;
  std::atomic<bool> stereoActive_{false};
  std::atomic<uint32_t> renderStarvations_{0};
  std::atomic<bool> remotePlaying_{false};
  std::atomic<bool> remotePlaybackStarted_{false};
  std::atomic<float> outputMeterDb_{-120.0f};
  std::atomic<int32_t> playoutCeilingDb_{0};
  std::atomic<float> nearEndDb_{-120.0f};
  std::atomic<int32_t> captureCeilingDb_{0};
  std::atomic<bool> guardActive_{false};
  RoomToneStore* roomTone_ = nullptr;

  std::atomic<PlayoutWakeFn> playoutWakeFn_{nullptr};
  std::atomic<void*> playoutWakeUser_{nullptr};
  void wakePlayout() {
    if (const PlayoutWakeFn fn = playoutWakeFn_.load()) fn(playoutWakeUser_.load());
  }

  // Room-timeshift hook.
  std::atomic<RoomTimeshiftFn> hookFn_{nullptr};
  std::atomic<uint64_t> hookToken_{0};
  std::atomic<uint32_t> hookInUse_{0};

  // Monitor loopback.
  static constexpr uint32_t kMonitorRing = 48000;
  std::unique_ptr<int16_t[]> monitorRing_;
  std::atomic<uint64_t> monitorWrite_{0};
  std::atomic<uint64_t> monitorRead_{0};
  std::atomic<bool> monitorOn_{false};
  std::atomic<uint32_t> monitorGeneration_{0};
  std::atomic<uint32_t> monitorStops_{0};
  std::atomic<bool> monitorGuard_{false};
  std::atomic<bool> inputStereoActive_{false};

  // Echo protection.
  std::unique_ptr<EchoCanceller> echo_;
  std::unique_ptr<Protection> protection_;

  // Taps.
  std::array<DecodedRoomTap, 2> taps_;
  std::atomic<int32_t> archiveSelector_{0};
  std::array<std::atomic<bool>, 2> tapWriterBusy_{};  // 0 render, 1 send pipeline
  std::atomic<int32_t> analysisSlot_{-1};
};

}  // namespace qv::voice

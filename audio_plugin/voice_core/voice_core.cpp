/*
 * Manages the lifetime of a voice engine and the control calls around it: building and retiring
 * the parts, granting one owner the session, and starting and stopping the in-process host. A
 * start claims the session, builds codec state, resets the rings, raises the running flags, starts
 * the encoder thread and only then admits host calls; a stop goes the other way. Atomics carry
 * settings to other threads, while receiveLock_ guards slots and the analysis source.
 */
#include "voice_core/voice_core.h"

#include <opus.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "voice_core/core_registry.h"
#include "voice_core/voice_dsp_manager.h"

namespace qv::voice {

namespace {

// Fallback for when no clock is installed; the unused argument matches the signature of clock_.
double steadyMs(void*) {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Tokens are never zero, because a zero hostToken_ marks a session without one. The clock seeds
// the counter once, on first use, which makes tokens of an earlier process run unlikely to match.
uint64_t nextSessionToken() {
  static std::atomic<uint64_t> counter{[] {
    using namespace std::chrono;
    const auto ns = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<uint64_t>(ns) | 1u;
  }()};
  uint64_t t = counter.fetch_add(1) + 1;
  while (t == 0) t = counter.fetch_add(1) + 1;
  return t;
}

}  // namespace

VoiceCore::VoiceCore()
    : hostRenderBuffer_(new int16_t[2048]()),
      capture_(std::make_unique<CaptureState>()),
      send_(std::make_unique<SendState>()),
      requestedApplication_(OPUS_APPLICATION_AUDIO),
      encoderLocal_(std::make_unique<EncoderLocal>()),
      decodeMid_(new int16_t[kMaxOpusFrame]()),
      decodeSide_(new int16_t[kMaxOpusFrame]()),
      decodePcm_(new int16_t[2 * kMaxOpusFrame]()),
      render_(std::make_unique<RenderState>()),
      roomTone_(&RoomToneStore::instance()),
      monitorRing_(new int16_t[kMonitorRing]()),
      echo_(std::make_unique<EchoCanceller>()),
      protection_(std::make_unique<Protection>()) {
  // The last slot, index 8, is built as the auxiliary one.
  for (int i = 0; i < kSlotCount; ++i) slots_[i] = std::make_unique<ReceiveSlot>(i == kAuxSlot);
  for (auto& s : slots_) s->snapshot.refresh(s->playout);
}

VoiceCore::~VoiceCore() {
  retire();
}

double VoiceCore::nowMs() const {
  return clock_ ? clock_(clockContext_) : steadyMs(nullptr);
}

// Safe to repeat, since the destructor calls it too. Threads are joined before the encoders and
// decoders are released, so neither thread can still be using them.
void VoiceCore::retire() {
  if (retired_) return;
  retired_ = true;
  unpublishIfCurrent(this);
  {
    std::lock_guard lk(receiveLock_);
    // Set under the lock so that a waiter checking stop_ under the same lock cannot miss the
    // notification.
    stop_.store(true);
  }
  schedulerCondition_.notify_all();
  if (schedulerThread_.joinable()) schedulerThread_.join();
  {
    std::lock_guard lk(receiveLock_);
    for (auto& q : queues_) {
      for (auto& e : q.entries) e.active = false;
      q.activeCount = 0;
    }
  }
  captureRunning.store(false);
  playoutRunning.store(false);
  joinEncoderThread();
  for (int i = 0; i < kRemoteSlots; ++i) {
    std::lock_guard lk(receiveLock_);
    ReceiveSlot& s = *slots_[i];
    clearWhisperState(i);
    releaseAnalysisIf(i);
    s.gain.store(1.0f);
    s.driveListener.store(false);
    if (s.active.load() || s.decoder.live()) {
      resetSlot(i);
      s.decoder.release();
    }
  }
  {
    std::lock_guard lk(receiveLock_);
    clearWhisperState(kAuxSlot);
    resetSlot(kAuxSlot);
  }
  destroyEncoder();
  destroyLocalDecoder();
  scratchDecoder_.release();
}

// Claiming again as the current owner succeeds, but claims are not counted: one release frees the
// session.
bool VoiceCore::claimSession(uint32_t owner) {
  if (owner == kOwnerNone) return false;
  uint32_t expected = kOwnerNone;
  if (sessionOwner_.compare_exchange_strong(expected, owner) || expected == owner) return true;
  claimConflicts_.fetch_add(1);
  return false;
}

// Does nothing unless owner holds the session, so a late release cannot end somebody else's.
void VoiceCore::releaseSession(uint32_t owner) {
  uint32_t expected = owner;
  sessionOwner_.compare_exchange_strong(expected, kOwnerNone);
}

bool VoiceCore::createEncoder() {
  OpusEncoderState& e = liveEncoder();
  if (!e.create(1, requestedApplication_.load())) return false;
  currentEncoderChannels_.store(1);
  // Tells readers that compare generations that the encoder has been replaced.
  settingsGeneration_.fetch_add(1);
  return true;
}

void VoiceCore::destroyEncoder() {
  for (auto& e : encoders_) e.release();
}

bool VoiceCore::ensureLocalDecoder() {
  std::lock_guard lk(decoderLock_);
  if (localDecoder_.live()) return true;
  return localDecoder_.create(1);
}

void VoiceCore::destroyLocalDecoder() {
  std::lock_guard lk(decoderLock_);
  localDecoder_.release();
}

// The match is exact and case-sensitive; null is unsupported.
bool VoiceCore::supportsCodec(const char* name) {
  return name != nullptr && std::strcmp(name, "opus") == 0;
}

void VoiceCore::resetReceiveSlots() {
  for (int i = 0; i < kRemoteSlots; ++i) {
    // Taken per slot, so other users of the lock can get in between slots.
    std::lock_guard lk(receiveLock_);
    clearWhisperState(i);
    releaseAnalysisIf(i);
    resetSlot(i);
  }
}

void VoiceCore::resetAuxSlot() {
  std::lock_guard lk(receiveLock_);
  clearWhisperState(kAuxSlot);
  releaseAnalysisIf(kAuxSlot);
  resetSlot(kAuxSlot);
}

void VoiceCore::resetSendState(bool withAux) {
  // Only while neither capture nor the encoder runs.
  captureRing_.write.store(0);
  captureRing_.read.store(0);
  sendRing_.write.store(0);
  sendRing_.read.store(0);
  entrySequence_ = 0;
  SendState& s = *send_;
  s.capturePosition = 0;
  s.frameCounter = 0;
  s.voiceUntilMs = 0.0;
  s.lastVoiceMs = 0.0;
  s.lastFadedOut = false;
  s.lastWithheld = true;
  s.dspSkipped = false;
  s.limiterGain = 1.0f;
  s.levelGain = 1.0f;
  // The render copes with counters that go back (it reads nothing until the
  // writer passes it again).
  monitorWrite_.store(0, std::memory_order_relaxed);
  monitorRead_.store(0, std::memory_order_relaxed);
  // A capture start is no bypass switch: the first frame needs no crossfade.
  s.lastDspBypass = voiceDspBypass_.load(std::memory_order_relaxed);
  CaptureState& c = *capture_;
  c.lastSending = false;
  c.fill = 0;
  c.partial = 0;
  c.discontinuityRequest = false;
  c.rightPresent = c.stereoFrame = c.unprocessedPresent = false;
  if (withAux) resetAuxSlot();
}

// Returns false if a thread exists and the core is running. A thread left from an earlier run is
// woken and joined first, because assigning to a joinable std::thread ends the process.
bool VoiceCore::startEncoderThread() {
  if (encoderThread_.joinable()) {
    if (running()) return false;
    frameSignal_.raise();
    encoderThread_.join();
  }
  encoderThread_ = std::thread([this] { encoderLoop(); });
  return true;
}

void VoiceCore::joinEncoderThread() {
  // The encoder thread may arrive here itself, and joining itself would deadlock.
  if (!encoderThread_.joinable() || encoderThread_.get_id() == std::this_thread::get_id()) return;
  frameSignal_.raise();
  encoderThread_.join();
}

// After this returns, no admitted host call is still in progress. It must not be called from
// inside a counted host call, which would wait for itself.
void VoiceCore::closeHostGate() {
  hostGateOpen_.store(false);
  while (hostInFlight_.load() != 0) std::this_thread::yield();
}

bool VoiceCore::enterHostCall() {
  // Counting before reading the gate closes the race with closeHostGate: either this call sees the
  // gate shut or the closer sees the count. A refused call is counted too, so the count must be
  // lowered in both cases.
  hostInFlight_.fetch_add(1);
  return hostGateOpen_.load();
}

void VoiceCore::countHostCapture(bool accepted) {
  if (accepted) {
    acceptedCaptures_.fetch_add(1, std::memory_order_relaxed);
  } else if (sessionOwner_.load() == kOwnerInProcessHost) {
    refusedCaptures_.fetch_add(1, std::memory_order_relaxed);
  }
}

// A render that overlaps another is refused instead of waiting. Refusals are counted only while
// the in-process host owns the session.
bool VoiceCore::hostRender(uint32_t frames) {
  bool done = false;
  if (hostGateOpen_.load() && playoutRunning.load() &&
      !hostRenderBusy_.exchange(true, std::memory_order_acquire)) {
    renderMonoS16(hostRenderBuffer_.get(), frames);
    hostRenderBusy_.store(false, std::memory_order_release);
    done = true;
  }
  if (done) {
    completedRenders_.fetch_add(1, std::memory_order_relaxed);
  } else if (sessionOwner_.load() == kOwnerInProcessHost) {
    refusedRenders_.fetch_add(1, std::memory_order_relaxed);
  }
  return done;
}

// Returns 1 when started or already running without tokens, 0 when set-up fails, -2 when the
// session is taken or the core already runs, and -3 when a token is involved in a repeated start.
// The token is written only on a new start.
int32_t VoiceCore::hostStart(uint64_t* tokenOut) {
  const bool wantToken = tokenOut != nullptr;
  if (sessionOwner_.load() == kOwnerInProcessHost && running()) {
    if (hostToken_ != 0 || wantToken) {
      hostSessionConflicts_.fetch_add(1);
      return -3;
    }
    return 1;
  }
  if (!claimSession(kOwnerInProcessHost)) return -2;
  if (running()) {
    releaseSession(kOwnerInProcessHost);
    return -2;
  }
  // Undoes a partial start. The session is released last, so no other owner can claim it during
  // the clean-up.
  auto fail = [&] {
    captureRunning.store(false);
    playoutRunning.store(false);
    destroyEncoder();
    destroyLocalDecoder();
    releaseSession(kOwnerInProcessHost);
    return 0;
  };
  if (!createEncoder() || !ensureLocalDecoder()) return fail();
  VoiceDspManager* dsp = VoiceDspManager::instance();
  if (dsp == nullptr || !dsp->prepare(kCoreRate)) return fail();
  // Equal rates make these converters plain copies.
  for (auto& r : captureResamplers_) r.configure(kCoreRate, kCoreRate);
  for (auto& r : playoutResamplers_) r.configure(kCoreRate, kCoreRate);
  resetTap(0);
  resetTap(1);
  resetSendState(true);
  captureRunning.store(true);
  playoutRunning.store(true);
  bool started = false;
  // Creating a std::thread can throw when the system has no resources; that counts as a failed
  // start.
  try {
    started = startEncoderThread();
  } catch (...) {
    started = false;
  }
  if (!started) return fail();
  // Opened last, so host calls are let in only when the codecs, rings and thread are ready.
  openHostGate();
  if (wantToken) {
    hostToken_ = nextSessionToken();
    *tokenOut = hostToken_;
  } else {
    hostToken_ = 0;
  }
  return 1;
}

// Returns 0 if the device host owns the session, 1 if stopped or nothing was running, and -3 if
// the token does not fit. A session started with a token cannot be stopped with check off; one
// without a token ignores the argument.
int32_t VoiceCore::hostStop(uint64_t token, bool check) {
  const uint32_t owner = sessionOwner_.load();
  if (owner == kOwnerDeviceHost) return 0;
  if (owner == kOwnerNone) return 1;
  if (hostToken_ != 0 && (!check || token != hostToken_)) {
    hostSessionConflicts_.fetch_add(1);
    return -3;
  }
  // Host calls must have drained and the encoder thread must have ended before the state they use
  // is reset and destroyed.
  closeHostGate();
  captureRunning.store(false);
  playoutRunning.store(false);
  joinEncoderThread();
  resetReceiveSlots();
  resetTap(0);
  resetTap(1);
  destroyEncoder();
  destroyLocalDecoder();
  // Discards packets that no drain has collected.
  sendRing_.read.store(sendRing_.write.load());
  resetAuxSlot();
  hostToken_ = 0;
  releaseSession(kOwnerInProcessHost);
  return 1;
}

// Counters are loaded one by one, so they may not belong to the same instant.
VoiceHostStats VoiceCore::hostStats() const {
  VoiceHostStats s{};
  s.sessionOwner = sessionOwner_.load();
  s.acceptedCaptures = acceptedCaptures_.load();
  s.refusedCaptures = refusedCaptures_.load();
  s.completedRenders = completedRenders_.load();
  s.refusedRenders = refusedRenders_.load();
  s.sendDrops = sendDrops_.load();
  s.receiveDrops = receiveDrops_.load();
  s.decodeRingDrops = decodeRingDrops_.load();
  s.claimConflicts = claimConflicts_.load();
  s.hostStartStops = hostStartStops_.load();
  s.hostSessionConflicts = hostSessionConflicts_.load();
  return s;
}

void VoiceCore::setTestTone(float hz, bool sweep) {
  toneHz_.store(std::isfinite(hz) ? hz : 0.0f);
  toneSweep_.store(sweep);
  // Raised after both values, so a reader that sees the new generation also finds the new tone.
  toneGeneration_.fetch_add(1);
}

void VoiceCore::setAecMode(uint32_t mode) {
  if (mode > 2) return;
  // Without an echo state there is no cancelling, gate or ceiling.
  if (!echo_->setMode(mode)) mode = 0;
  const uint32_t previous = aecMode_.exchange(mode);
  // Only going from off to on asks for a restart; a change between modes 1 and 2 does not.
  if (previous == 0 && mode != 0) aecRestartRequested_.store(true);
}

// NaN ends at the lower limit, because fmax returns its other argument: floorDb becomes -60,
// holdMs 0 and hpfHz 60.
void VoiceCore::setDriveParams(float floorDb, float holdMs, float hpfHz) {
  driveFloorDb_.store(std::fmin(std::fmax(floorDb, -60.0f), -6.0f));
  driveHoldMs_.store(std::fmin(std::fmax(holdMs, 0.0f), 2000.0f));
  driveHpfHz_.store(std::fmin(std::fmax(hpfHz, 60.0f), 250.0f));
}

int32_t VoiceCore::readDecodedRoom(int tap, int16_t* dst, int32_t n, uint64_t* position) {
  if (tap < 0 || tap > 1) return -1;
  return taps_[tap].read(dst, n, position);
}

// Accepts -1 for no source and 0 to 8 for a slot; anything else leaves the current source in
// place.
bool VoiceCore::setAnalysisSourceSlot(int slot) {
  if (slot < -1 || slot > kAuxSlot) return false;
  // Pushes write tap 1 under the receive lock; holding it keeps samples of the
  // old source out of the new generation.
  std::lock_guard lk(receiveLock_);
  resetTap(1);
  analysisSlot_.store(slot, std::memory_order_release);
  return true;
}

// Takes no lock itself; the callers here hold receiveLock_. A slot that is not the current source
// changes nothing.
void VoiceCore::releaseAnalysisIf(int slot) {
  if (analysisSlot_.load() != slot) return;
  analysisSlot_.store(-1, std::memory_order_release);
  resetTap(1);
}

bool VoiceCore::setArchiveSource(uint32_t source) {
  if (source > 1) return false;
  // With the selector at -1, waiting for both busy flags to clear lets writers finish before tap 0
  // is reset. Publishing the new source last keeps old samples out of it.
  archiveSelector_.store(-1);
  while (tapWriterBusy_[0].load() || tapWriterBusy_[1].load()) std::this_thread::yield();
  resetTap(0);
  archiveSelector_.store(static_cast<int32_t>(source));
  return true;
}

}  // namespace qv::voice

/*
 * Implements the C entry points as thin wrappers that check arguments, find the current voice core
 * and pass the call on. Each wrapper that needs the core goes through locked(), which holds the
 * voice core mutex, or counted(), which holds a CountedCore for the length of the call; audio
 * blocks take the second way. Settings in processSettings() are stored whether or not a core
 * exists and are also handed to a core that is there. Room tone calls go to the RoomToneStore
 * instead and need no core.
 */
#include <cmath>
#include <cstring>
#include <mutex>

#include "exports/quorvanta_audio_exports.h"
#include "voice_core/core_registry.h"
#include "voice_core/voice_core.h"

using qv::voice::CountedCore;
using qv::voice::EncoderSettings;
using qv::voice::VoiceCore;

// Callers allocate this struct, so its layout is part of the interface: an 8-byte pointer plus
// four u32 fields is 24. A target with 4-byte pointers would get 20 and stop here.
static_assert(sizeof(quorvanta_audio_room_tone_pin) == 24);

namespace {

constexpr int32_t kAbiVersion = 2;

// No exception may cross the C boundary.
template <typename F>
int32_t guarded(int32_t onError, F&& f) noexcept {
  // The function is noexcept, so an exception that got past this block would end the process.
  // onError is chosen by each export to fit its own result codes.
  try {
    return f();
  } catch (...) {
    return onError;
  }
}

// Runs f with the voice core mutex held, so the core cannot be swapped by another locked call
// meanwhile. The lock is taken inside guarded(), which turns a failure to lock into onError as
// well. f gets null when there is no core and has to check for it.
template <typename F>
int32_t locked(int32_t onError, F&& f) noexcept {
  return guarded(onError, [&] {
    std::lock_guard lk(qv::voice::voiceCoreMutex());
    return f(qv::voice::currentVoiceCore());
  });
}

// Runs f without the voice core mutex. The CountedCore lives until f has returned, so f must not
// keep the pointer beyond the call; the pointer can be null here too.
template <typename F>
int32_t counted(int32_t onError, F&& f) noexcept {
  return guarded(onError, [&] {
    CountedCore access;
    return f(access.get());
  });
}

// Brackets one host call on a core, which must outlive the scope and must not be null. The leave
// call is made even when the enter call returned false, so the two stay paired on every path;
// callers ask open() whether they may go on.
class HostCallScope {
 public:
  explicit HostCallScope(VoiceCore* core) : core_(core), open_(core->enterHostCall()) {}
  ~HostCallScope() { core_->leaveHostCall(); }
  bool open() const { return open_; }

 private:
  VoiceCore* core_;
  bool open_;
};

// Changes the encoder settings as one step: mutate edits a copy, and only a copy that passes
// valid() replaces the stored settings. A refused change therefore leaves both the stored settings
// and the core as they were.
template <typename Mutate>
int32_t updateEncoder(Mutate&& mutate) noexcept {
  return locked(-1, [&](VoiceCore* core) {
    qv::voice::ProcessSettings& ps = qv::voice::processSettings();
    EncoderSettings next = ps.encoder;
    const int32_t rc = mutate(next, ps);
    // A code from mutate goes straight to the caller, such as -2 for 40 ms frames without lean
    // wire.
    if (rc != 0) return rc;
    if (!next.valid()) return -1;
    // Stored first and also without a core, in which case the result is still 0.
    ps.encoder = next;
    if (core) core->applyEncoderSettings(next);
    return 0;
  });
}

// Copies the bytes out and joins them by shifts, so the record needs no alignment and the host's
// byte order does not matter. The bytes 30 00 00 00 (hex) give 48.
uint32_t le32(const void* base, size_t offset) {
  uint8_t b[4];
  std::memcpy(b, static_cast<const uint8_t*>(base) + offset, 4);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// Shared path of the statistics exports: checks the caller's record, fills a complete Record of
// its own and then writes that out under the caller's size. The caller's memory is left alone
// until fill has succeeded. isLocked picks between the mutex and a counted access for the same
// body.
template <typename Record, typename Fill>
int32_t statsExport(void* record, uint32_t minimum, bool isLocked, Fill&& fill) noexcept {
  uint32_t size = 0;
  if (!qv::voice::recordRoom(record, minimum, &size)) return -1;
  auto body = [&](VoiceCore* core) {
    // Starts zeroed, so a field that fill does not set reads as 0.
    Record full{};
    if (core == nullptr || !fill(core, full)) return -1;
    qv::voice::writeRecord(record, size, full);
    return 0;
  };
  return isLocked ? locked(-1, body) : counted(-1, body);
}

}  // namespace

extern "C" {

int32_t quorvanta_audio_abi_version(void) {
  return kAbiVersion;
}

// ---- In-process host mode ----

int32_t quorvanta_audio_host_ensure_core(void) {
  // The check and the creation share one hold of the mutex, so two callers at once still end up
  // with a single core.
  return locked(0, [](VoiceCore* core) {
    if (core == nullptr) {
      // The process owns this core for good; it is never retired. A core that
      // cannot be allocated is reported, not hidden.
      try {
        // Runs with the voice core mutex already held. The unqualified name is found through its
        // argument, as VoiceCore belongs to qv::voice.
        publishVoiceCore(new VoiceCore);
      } catch (...) {
        return 0;
      }
    }
    return 1;
  });
}

int32_t quorvanta_audio_host_start(void) {
  return locked(0, [](VoiceCore* core) {
    if (core == nullptr) return -1;
    // Counted before the outcome is known, so a start that fails counts as well.
    core->countHostStartStop();
    return core->hostStart(nullptr);
  });
}

int32_t quorvanta_audio_host_start_session(uint64_t* token) {
  // A null token must be refused here, because hostStart(nullptr) is the plain start without a
  // session.
  if (token == nullptr) return -4;
  return locked(0, [&](VoiceCore* core) {
    if (core == nullptr) return -1;
    core->countHostStartStop();
    return core->hostStart(token);
  });
}

int32_t quorvanta_audio_host_stop(void) {
  return locked(0, [](VoiceCore* core) {
    if (core == nullptr) return 0;
    core->countHostStartStop();
    return core->hostStop(0, false);
  });
}

int32_t quorvanta_audio_host_stop_session(uint64_t token) {
  return locked(0, [&](VoiceCore* core) {
    if (core == nullptr) return 0;
    core->countHostStartStop();
    // Passes true with the token, where the plain stop passes false with 0; a session token of 0
    // is thus not the same request as a plain stop.
    return core->hostStop(token, true);
  });
}

int32_t quorvanta_audio_host_set_muted(int32_t muted) {
  return locked(0, [&](VoiceCore* core) {
    if (core == nullptr) return 0;
    core->captureMuted.store(muted != 0);
    return 1;
  });
}

int32_t quorvanta_audio_host_render(uint32_t frames) {
  // Checked before the core is looked up, so a bad count gives -1 even when there is no core,
  // which by itself gives 0.
  if (frames < 1 || frames > 2048) return -1;
  return counted(0, [&](VoiceCore* core) {
    if (core == nullptr) return 0;
    HostCallScope call(core);
    return core->hostRender(frames) ? 1 : 0;
  });
}

int32_t quorvanta_audio_get_host_stats(void* record) {
  return statsExport<qv::voice::VoiceHostStats>(
      record, 4, false, [](VoiceCore* core, qv::voice::VoiceHostStats& out) {
        out = core->hostStats();
        return true;
      });
}

// ---- Capture ----

int32_t quorvanta_audio_capture_pcm(const int16_t* samples, uint32_t count) {
  if (samples == nullptr || count < 1 || count > 16384) return -1;
  return counted(0, [&](VoiceCore* core) {
    if (core == nullptr) return 0;
    bool accepted = false;
    {
      // The inner block ends the host call before the attempt is counted below.
      HostCallScope call(core);
      // tryBeginHostCapture() comes last because a success must be matched by endHostCapture(). If
      // the scope is not open or capture is not running, it is never tried and there is nothing to
      // end.
      if (call.open() && core->captureRunning.load() && core->tryBeginHostCapture()) {
        core->pushCaptureMonoS16(samples, count);
        core->endHostCapture();
        accepted = true;
      }
    }
    // Refused blocks are counted too, with accepted false.
    core->countHostCapture(accepted);
    return accepted ? 1 : 0;
  });
}

int32_t quorvanta_audio_capture_stereo_pcm(const int16_t* samples, uint32_t frames) {
  if (samples == nullptr || frames < 1 || frames > 16384) return -1;
  return counted(0, [&](VoiceCore* core) {
    if (core == nullptr) return 0;
    bool accepted = false;
    {
      HostCallScope call(core);
      if (call.open() && core->captureRunning.load() && core->tryBeginHostCapture()) {
        // The stereo push can itself refuse a block, so its result decides, whereas the mono path
        // counts a block as accepted once it is pushed. The capture is ended either way.
        accepted = core->pushCaptureStereoS16(samples, frames) == 1;
        core->endHostCapture();
      }
    }
    core->countHostCapture(accepted);
    return accepted ? 1 : 0;
  });
}

int32_t quorvanta_audio_get_input_level(float* peak, float* rms) {
  return locked(-1, [&](VoiceCore* core) {
    if (core == nullptr || !core->captureRunning.load()) return -1;
    return core->inputLevelDb(peak, rms) ? 0 : -1;
  });
}

int32_t quorvanta_audio_set_encoder_test_tone(float hz, int32_t sweep) {
  return locked(-1, [&](VoiceCore* core) {
    qv::voice::ProcessSettings& ps = qv::voice::processSettings();
    // NaN and infinity become 0 before they are stored, so the setting and the core see the same
    // finite value.
    ps.toneHz = std::isfinite(hz) ? hz : 0.0f;
    ps.toneSweep = sweep != 0;
    if (core) core->setTestTone(ps.toneHz, ps.toneSweep);
    return 0;
  });
}

// ---- Encoder and send ring ----

int32_t quorvanta_audio_set_encoder_profile(uint32_t profile) {
  if (profile > 2) return -1;
  return updateEncoder([&](EncoderSettings& s, qv::voice::ProcessSettings&) {
    // The present settings go in as the base from which the profile's settings are made.
    s = EncoderSettings::forProfile(profile, s);
    return 0;
  });
}

int32_t quorvanta_audio_set_encoder_bitrate(uint32_t bitrate, uint32_t bitrate40) {
  return updateEncoder([&](EncoderSettings& s, qv::voice::ProcessSettings&) {
    // No range check here: updateEncoder() runs valid() on the result and drops the whole change
    // if it fails.
    s.bitrate = bitrate;
    s.bitrate40 = bitrate40;
    return 0;
  });
}

int32_t quorvanta_audio_set_encoder_loss(uint32_t lossPercent, int32_t fec) {
  return updateEncoder([&](EncoderSettings& s, qv::voice::ProcessSettings&) {
    s.lossPercent = lossPercent;
    // Brings any non-zero value down to 1, so 5 is stored as 1.
    s.fec = fec != 0 ? 1 : 0;
    return 0;
  });
}

int32_t quorvanta_audio_set_encoder_channels(uint32_t channels) {
  if (channels != 1 && channels != 2) return -1;
  return updateEncoder([&](EncoderSettings& s, qv::voice::ProcessSettings&) {
    s.channels = channels;
    return 0;
  });
}

int32_t quorvanta_audio_set_frame_ms(int32_t ms) {
  if (ms != 20 && ms != 40) return -1;
  return updateEncoder([&](EncoderSettings& s, qv::voice::ProcessSettings& ps) {
    // leanWire is read under the same lock that applies the change, so it cannot be switched off
    // in between.
    if (ms == 40 && !ps.leanWire) return -2;
    s.frameMs = static_cast<uint32_t>(ms);
    return 0;
  });
}

int32_t quorvanta_audio_set_encoder_config(const void* record) {
  // The last field starts at offset 44 and ends at 48, hence the minimum. A larger size is
  // accepted and the bytes after 48 are not read.
  if (record == nullptr || le32(record, 0) < 48) return -1;
  return updateEncoder([&](EncoderSettings& s, qv::voice::ProcessSettings& ps) {
    // Starts from default settings rather than from s, so a field the record does not carry falls
    // back to its default. The channel count is the exception and is copied over below.
    EncoderSettings next;
    next.preset = 3;
    next.bitrate = le32(record, 4);
    next.bitrate40 = le32(record, 8);
    next.flagA = le32(record, 12) != 0;
    next.flagB = le32(record, 16) != 0;
    next.fec = le32(record, 20) != 0;
    next.lossPercent = le32(record, 24);
    next.flagC = le32(record, 28) != 0;
    next.complexity = le32(record, 32);
    next.profileClass = le32(record, 36);
    next.flagD = le32(record, 40) != 0;
    next.frameMs = le32(record, 44);
    next.channels = s.channels;
    // Validity is tested before lean wire: a record with 40 ms frames and another invalid field
    // gives -1, and only an otherwise valid one gives -2.
    if (next.profileClass > 2 || !next.valid()) return -1;
    if (next.frameMs == 40 && !ps.leanWire) return -2;
    s = next;
    return 0;
  });
}

int32_t quorvanta_audio_set_lean_wire(int32_t on) {
  return locked(0, [&](VoiceCore* core) {
    qv::voice::processSettings().leanWire = on != 0;
    // The core is told under the same lock, so it and the stored switch change together.
    if (core) core->setLeanWire(on != 0);
    return 0;
  });
}

int32_t quorvanta_audio_get_encoder_channels(void) {
  return locked(1, [](VoiceCore* core) { return core ? core->encoderChannels() : 1; });
}

int32_t quorvanta_audio_get_encoder_stats(void* record) {
  return statsExport<qv::voice::VoiceEncoderStats>(
      record, 4, true, [](VoiceCore* core, qv::voice::VoiceEncoderStats& out) {
        out = core->encoderStats();
        return true;
      });
}

int32_t quorvanta_audio_read_encoded_frames(uint8_t* buffer, int32_t capacity) {
  return locked(-1, [&](VoiceCore* core) {
    // A core that exists but is not running also gives -1, and its ring is left untouched.
    if (core == nullptr || !core->running()) return -1;
    return core->drainV1(buffer, capacity);
  });
}

int32_t quorvanta_audio_read_encoded_frames_v2(uint8_t* buffer, int32_t capacity) {
  return locked(-1, [&](VoiceCore* core) {
    if (core == nullptr || !core->running()) return -1;
    return core->drainV2(buffer, capacity);
  });
}

int32_t quorvanta_audio_send_wake_fd(void) {
  // The descriptor belongs to the process and not to one core, so neither the mutex nor a core is
  // needed.
  return VoiceCore::sendWakeFd();
}

// ---- Receive slots ----

int32_t quorvanta_audio_enqueue_encoded_frames_for_source(int32_t slot, const uint8_t* data,
                                                          int32_t length) {
  return counted(-1, [&](VoiceCore* core) {
    // Frames that arrive before the core runs are refused, not kept for later.
    if (core == nullptr || !core->running()) return -1;
    return core->enqueueEncodedFrames(slot, data, length);
  });
}

int32_t quorvanta_audio_enqueue_whisper_frames_for_source(int32_t slot, const uint8_t* data,
                                                          int32_t length) {
  return counted(-1, [&](VoiceCore* core) {
    if (core == nullptr || !core->running()) return -1;
    return core->enqueueWhisperFrames(slot, data, length);
  });
}

int32_t quorvanta_audio_release_source(uint32_t slot) {
  // The slot is unsigned, so a caller's -1 arrives as a huge number and is refused as well.
  if (slot >= 8) return -1;
  return locked(0, [&](VoiceCore* core) {
    if (core == nullptr) return 0;
    return core->releaseSource(static_cast<int>(slot));
  });
}

int32_t quorvanta_audio_set_source_gain(int32_t slot, float gain) {
  return counted(0, [&](VoiceCore* core) {
    // The null test comes first in the condition, so a missing core simply reads as refused.
    return core != nullptr && core->setSourceGain(slot, gain) ? 1 : 0;
  });
}

int32_t quorvanta_audio_set_drive_listener(int32_t slot, int32_t on) {
  return counted(0, [&](VoiceCore* core) {
    return core != nullptr && core->setDriveListener(slot, on != 0) ? 1 : 0;
  });
}

int32_t quorvanta_audio_set_buffer_config(int32_t slot, float targetMs, float maxMs,
                                          int32_t strict) {
  return locked(-1, [&](VoiceCore* core) {
    if (core == nullptr) return -1;
    return core->setBufferConfig(slot, targetMs, maxMs, strict != 0) ? 0 : -1;
  });
}

int32_t quorvanta_audio_set_receive_concealment(int32_t on) {
  return locked(-1, [&](VoiceCore* core) {
    qv::voice::processSettings().receiveConcealment = on != 0;
    if (core) core->setReceiveConcealment(on != 0);
    return 0;
  });
}

int32_t quorvanta_audio_get_buffer_stats(int32_t slot, void* record) {
  return statsExport<qv::voice::VoiceBufferStats>(
      record, 4, true, [&](VoiceCore* core, qv::voice::VoiceBufferStats& out) {
        return core->bufferStats(slot, out);
      });
}

int32_t quorvanta_audio_get_receive_stats(int32_t slot, void* record) {
  return statsExport<qv::voice::VoiceReceiveStats>(
      record, 8, true, [&](VoiceCore* core, qv::voice::VoiceReceiveStats& out) {
        return core->receiveStats(slot, out);
      });
}

int32_t quorvanta_audio_get_rx_level(uint32_t slot, void* record) {
  return statsExport<qv::voice::VoiceRxLevel>(
      record, 4, true, [&](VoiceCore* core, qv::voice::VoiceRxLevel& out) {
        // The range is tested before the cast; 4294967295 would otherwise turn into slot -1.
        return slot <= 8 && core->rxLevel(static_cast<int>(slot), out);
      });
}

int32_t quorvanta_audio_get_rx_stereo(int32_t* lastChannels, int32_t* stereoFrames,
                                      int32_t* channelChanges, int32_t* stereoActive) {
  return locked(-1, [&](VoiceCore* core) {
    if (core == nullptr) return -1;
    core->rxStereo(lastChannels, stereoFrames, channelChanges, stereoActive);
    return 0;
  });
}

int32_t quorvanta_audio_set_analysis_source_slot(int32_t slot) {
  // Refusal is 0 here, as success is 1; -1 is itself an accepted slot value.
  if (slot < -1 || slot > 8) return 0;
  return locked(0, [&](VoiceCore* core) {
    qv::voice::processSettings().analysisSlot = slot;
    if (core) core->setAnalysisSourceSlot(slot);
    return 1;
  });
}

// ---- Decoded-room taps ----

int32_t quorvanta_audio_read_decoded_room_pcm(uint32_t index, int16_t* dst, int32_t count,
                                              uint64_t* position) {
  if (index > 1) return -1;
  return counted(-1, [&](VoiceCore* core) {
    // -2 tells a missing core apart from a bad index, which gives -1.
    if (core == nullptr) return -2;
    // Readers of one index take turns on this lock, so a slow reader does not hold the voice core
    // mutex. It is released before the counted access ends.
    std::lock_guard lk(qv::voice::decodedRoomReaderLock(static_cast<int>(index)));
    return core->readDecodedRoom(static_cast<int>(index), dst, count, position);
  });
}

int32_t quorvanta_audio_set_archive_source(uint32_t source) {
  if (source > 1) return -1;
  return locked(-1, [&](VoiceCore* core) {
    qv::voice::processSettings().archiveSource = source;
    if (core) core->setArchiveSource(source);
    return 0;
  });
}

int32_t quorvanta_audio_set_room_timeshift_hook(quorvanta_audio_room_timeshift_fn fn,
                                                uint64_t token) {
  return locked(0, [&](VoiceCore* core) {
    // The hook lives in the core and is not stored in the process settings, so it must be set once
    // a core exists.
    if (core == nullptr) return -2;
    return core->setRoomTimeshiftHook(fn, token);
  });
}

// ---- Echo canceller, self-echo and send gate ----

int32_t quorvanta_audio_get_aec_status(int32_t* mode, int32_t* engaged, float* farEndDb,
                                       float* coherence, float* erleDb, int32_t* word) {
  return locked(-1, [&](VoiceCore* core) {
    if (core == nullptr) return -1;
    core->aecStatus(mode, engaged, farEndDb, coherence, erleDb, word);
    return 0;
  });
}

int32_t quorvanta_audio_get_self_echo(int32_t* ducks, int32_t* lagMs, int32_t* corr,
                                      int32_t* loopGain) {
  return locked(-1, [&](VoiceCore* core) {
    if (core == nullptr) return -1;
    core->selfEchoStatus(ducks, lagMs, corr, loopGain);
    return 0;
  });
}

int32_t quorvanta_audio_get_send_gate(int32_t* opens, int32_t* closes, int32_t* reductions,
                                      int32_t* open) {
  return locked(-1, [&](VoiceCore* core) {
    if (core == nullptr) return -1;
    core->sendGateStatus(opens, closes, reductions, open);
    return 0;
  });
}

// ---- Room tone ----

int32_t quorvanta_audio_voice_dsp_room_tone_acquire(quorvanta_audio_room_tone_pin* pin) {
  if (pin == nullptr) return 0;
  // Cleared first, so a failed acquire leaves samples null and a later release of it does nothing.
  std::memset(pin, 0, sizeof *pin);
  qv::voice::RoomToneStore& store = qv::voice::RoomToneStore::instance();
  // Pinned before its data is read, so the pointer, length and rate below all describe the same
  // buffer even if the current one changes.
  const uint32_t i = store.pinCurrent();
  if (i == qv::voice::kRoomToneNone) return 0;
  pin->samples = store.buffer(i);
  pin->length = store.length(i);
  pin->rate = store.rate(i);
  pin->index = i;
  return 1;
}

void quorvanta_audio_voice_dsp_room_tone_release(quorvanta_audio_room_tone_pin* pin) {
  if (pin == nullptr || pin->samples == nullptr) return;
  // Only an index below the "none" value is handed to the store; the pin is cleared in either
  // case.
  if (pin->index < qv::voice::kRoomToneNone) {
    qv::voice::RoomToneStore::instance().unpin(pin->index);
  }
  std::memset(pin, 0, sizeof *pin);
}

uint32_t quorvanta_audio_voice_dsp_room_tone_length(void) {
  qv::voice::RoomToneStore& store = qv::voice::RoomToneStore::instance();
  return store.length(store.currentIndex());
}

uint32_t quorvanta_audio_voice_dsp_room_tone_rate(void) {
  qv::voice::RoomToneStore& store = qv::voice::RoomToneStore::instance();
  return store.rate(store.currentIndex());
}

float quorvanta_audio_voice_dsp_room_tone_sample(uint32_t position) {
  qv::voice::RoomToneStore& store = qv::voice::RoomToneStore::instance();
  const uint32_t i = store.pinCurrent();
  if (i == qv::voice::kRoomToneNone) return 0.0f;
  // The value is copied out before the unpin, after which the buffer may no longer be used. With a
  // length of 48000, position 48010 reads sample 10; the length must not be 0.
  const float v = store.buffer(i)[position % store.length(i)];
  store.unpin(i);
  return v;
}

int32_t quorvanta_audio_voice_dsp_set_storage_directory(const char* utf8Path) {
  return guarded(0, [&] {
    return qv::voice::RoomToneStore::instance().setStorageDirectory(utf8Path) ? 1 : 0;
  });
}

// ---- Process-wide switches and drive mode ----

int32_t quorvanta_audio_set_aec_mode(uint32_t mode) {
  // Refused before the lock, so a bad mode reaches neither the stored setting nor the core.
  if (mode > 2) return -1;
  return locked(-1, [&](VoiceCore* core) {
    qv::voice::processSettings().aecMode = mode;
    if (core) core->setAecMode(mode);
    return 0;
  });
}

int32_t quorvanta_audio_set_drive_params(float floorDb, float holdMs, float hpfHz) {
  return counted(0, [&](VoiceCore* core) {
    // All three values are tested before the core sees one, so the parameters are replaced
    // together or not at all.
    if (core == nullptr || !std::isfinite(floorDb) || !std::isfinite(holdMs) ||
        !std::isfinite(hpfHz)) {
      return 0;
    }
    core->setDriveParams(floorDb, holdMs, hpfHz);
    return 1;
  });
}

int32_t quorvanta_audio_set_drive_sender(int32_t on) {
  return counted(0, [&](VoiceCore* core) {
    // The switch is kept only by the core, so without one the call returns 0 and has no effect.
    if (core == nullptr) return 0;
    core->setDriveSender(on != 0);
    return 1;
  });
}

int32_t quorvanta_audio_set_room_permitted(int32_t on) {
  return locked(-1, [&](VoiceCore* core) {
    // Stored even without a core, which is why this returns 0 where the drive switches would
    // report a missing core.
    qv::voice::processSettings().roomPermitted = on != 0;
    if (core) core->setRoomPermitted(on != 0);
    return 0;
  });
}

int32_t quorvanta_audio_set_voice_dsp_bypass(uint32_t bypass) {
  if (bypass > 1) return -1;
  return locked(-1, [&](VoiceCore* core) {
    qv::voice::processSettings().voiceDspBypass = bypass;
    if (core) core->setVoiceDspBypass(bypass);
    return 0;
  });
}

int32_t quorvanta_audio_set_voice_fx_hook(quorvanta_audio_voice_fx_fn fn, void* user) {
  // Goes neither through the mutex nor a core, so a hook can be installed before the first core
  // exists.
  return guarded(0, [&] { return qv::voice::installVoiceFxHook(fn, user) ? 1 : 0; });
}

int32_t quorvanta_audio_clear_voice_fx_hook(void) {
  // Returns 0 both after clearing and after an exception, so callers cannot tell the two apart.
  return guarded(0, [] {
    qv::voice::clearVoiceFxHook();
    return 0;
  });
}

}  // extern "C"

// The listening engine's C interface. Nothing thrown inside crosses it.

#include "engine/media_engine.h"
#include "exports/quorvanta_media.h"
#include "frame/decoded_room_reader.h"
#include "frame/token_tables.h"

using quorvanta::media::MediaEngine;
using quorvanta::media::MediaSlotTable;
using quorvanta::media::TokenSide;

namespace {

constexpr int32_t kAbiVersion = 1;
// The mixer works through a full request of this size in four runs of 2048 frames.
constexpr uint32_t kMaxMixFrames = 8192;

// The handle is the engine itself behind an opaque C type.
MediaEngine* engineOf(qv_media_engine* handle) {
  return reinterpret_cast<MediaEngine*>(handle);
}

// The result type comes from onError, and what f returns is converted to it. Being noexcept, this
// is where an exception turns into a plain value for the C caller.
template <typename R, typename F>
R guarded(R onError, F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    return onError;
  }
}

// One value answers both a null handle and an exception inside f, so a caller cannot tell the two
// apart. The handle is not checked in any other way: it must come from qv_media_create and not be
// destroyed yet.
template <typename R, typename F>
R withEngine(qv_media_engine* handle, R onNull, F&& f) noexcept {
  if (handle == nullptr) return onNull;
  return guarded(onNull, [&] { return f(*engineOf(handle)); });
}

template <typename F>
int32_t throughToken(uint64_t token, TokenSide side, F&& f) noexcept {
  // Callers with a token never hold the engine's pointer; the slot table looks it up for the side
  // they name. The entry is a local that lives until f has returned, so the engine must be used
  // only inside f. A token the table does not accept gives 0.
  return guarded(0, [&]() -> int32_t {
    auto entry = MediaSlotTable::instance().enter(token, side);
    if (!entry) return 0;
    return f(*static_cast<MediaEngine*>(entry.target()));
  });
}

}  // namespace

extern "C" {

QV_MEDIA_EXPORT int32_t qv_media_abi_version(void) {
  return kAbiVersion;
}

QV_MEDIA_EXPORT int32_t qv_media_register_decoded_room_reader(qv_media_decoded_room_reader reader) {
  return guarded(0, [&] { return quorvanta::media::registerDecodedRoomReader(reader); });
}

QV_MEDIA_EXPORT qv_media_engine* qv_media_create(const char* dvrDirectory, uint32_t windowMinutes,
                                                 uint64_t byteBudget) {
  // The type is spelled out because a bare nullptr would make the result std::nullptr_t. Null from
  // MediaEngine::create passes through unchanged.
  return guarded<qv_media_engine*>(nullptr, [&] {
    return reinterpret_cast<qv_media_engine*>(
        MediaEngine::create(dvrDirectory, windowMinutes, byteBudget));
  });
}

QV_MEDIA_EXPORT void qv_media_destroy(qv_media_engine* engine) {
  if (engine == nullptr) return;
  try {
    // Deletes the engine through its real type. The handle must not be used again, not even for a
    // getter.
    delete engineOf(engine);
  } catch (...) {
  }
}

QV_MEDIA_EXPORT int32_t qv_media_start_hls(qv_media_engine* engine, const char* playlistUrl,
                                           const char* tokenQuery) {
  return withEngine(engine, 0, [&](MediaEngine& e) { return e.startHls(playlistUrl, tokenQuery); });
}

QV_MEDIA_EXPORT void qv_media_stop(qv_media_engine* engine) {
  withEngine(engine, 0, [](MediaEngine& e) {
    e.stop();
    // withEngine needs a value to return; this one is dropped.
    return 0;
  });
}

QV_MEDIA_EXPORT int32_t qv_media_submit_hls_pcm(uint64_t inputToken, const int16_t* frames,
                                                uint32_t frameCount) {
  // 2048 is kMaxBlockFrames, the most one PcmBlock can hold. A call with 0 or 2049 frames is
  // turned away before the token is looked up.
  if (frames == nullptr || frameCount < 1 || frameCount > 2048) return 0;
  return throughToken(inputToken, TokenSide::input,
                      [&](MediaEngine& e) { return e.submit(frames, frameCount); });
}

QV_MEDIA_EXPORT int32_t qv_media_set_paused(qv_media_engine* engine, int32_t paused) {
  return withEngine(engine, 0, [&](MediaEngine& e) { return e.setPaused(paused != 0); });
}

QV_MEDIA_EXPORT int32_t qv_media_seek_behind_live(qv_media_engine* engine, uint32_t milliseconds) {
  return withEngine(engine, 0, [&](MediaEngine& e) { return e.seekBehindLive(milliseconds); });
}

QV_MEDIA_EXPORT int32_t qv_media_return_to_live(qv_media_engine* engine) {
  return withEngine(engine, 0, [](MediaEngine& e) { return e.returnToLive(); });
}

QV_MEDIA_EXPORT int32_t qv_media_set_volume(qv_media_engine* engine, float volume) {
  return withEngine(engine, 0, [&](MediaEngine& e) { return e.setVolume(volume); });
}

QV_MEDIA_EXPORT int32_t qv_media_set_archive_ingest(qv_media_engine* engine, int32_t on) {
  return withEngine(engine, 0, [&](MediaEngine& e) { return e.setArchiveIngest(on != 0); });
}

QV_MEDIA_EXPORT int32_t qv_media_set_dvr_window_minutes(qv_media_engine* engine, uint32_t minutes) {
  return withEngine(engine, 0, [&](MediaEngine& e) { return e.setDvrWindowMinutes(minutes); });
}

QV_MEDIA_EXPORT int32_t qv_media_get_state(qv_media_engine* engine) {
  // 9 is kStateFailed, so a null handle looks like a failed engine and not like an idle one, which
  // would be 0.
  return withEngine(engine, 9, [](MediaEngine& e) { return e.state(); });
}

QV_MEDIA_EXPORT int32_t qv_media_get_last_error(qv_media_engine* engine) {
  // The fallback is 1, because 0 is the value lastError_ starts with and would read as no error.
  return withEngine(engine, 1, [](MediaEngine& e) { return e.lastError(); });
}

// Builds one exported getter per use. The expression is pasted into a lambda whose parameter is
// named e, so it has to reach the engine by that name. uint64_t{0} sets the result type; a plain 0
// would narrow the counters to int.
#define QV_MEDIA_GETTER(name, expr)                                                          \
  QV_MEDIA_EXPORT uint64_t name(qv_media_engine* engine) {                                   \
    return withEngine(engine, uint64_t{0}, [](MediaEngine& e) -> uint64_t { return expr; }); \
  }

// Null reads as 0 for the counters and positions as well as for the two tokens.
QV_MEDIA_GETTER(qv_media_get_live_edge_sample, e.liveEdgeSample())
QV_MEDIA_GETTER(qv_media_get_dvr_duration_samples, e.dvrDurationSamples())
QV_MEDIA_GETTER(qv_media_get_dvr_bytes, e.dvrBytes())
QV_MEDIA_GETTER(qv_media_get_playout_sample, e.playoutSample())
QV_MEDIA_GETTER(qv_media_get_live_overruns, e.liveOverruns())
QV_MEDIA_GETTER(qv_media_get_archive_overruns, e.archiveOverruns())
QV_MEDIA_GETTER(qv_media_get_dvr_output_overruns, e.dvrOutputOverruns())
QV_MEDIA_GETTER(qv_media_get_output_underrun_frames, e.underrunFrames())
QV_MEDIA_GETTER(qv_media_get_output_token, e.outputToken.load(std::memory_order_acquire))
QV_MEDIA_GETTER(qv_media_get_hls_input_token, e.inputToken.load(std::memory_order_acquire))

#undef QV_MEDIA_GETTER

QV_MEDIA_EXPORT int32_t qv_media_mix_s16_mono_48k(uint64_t outputToken, int16_t* buffer,
                                                  uint32_t frames, int32_t rate) {
  // Nothing is resampled, so any rate but 48000 is refused. A refusal here leaves the buffer as it
  // was, and the caller's own audio stays in it. Zero frames are let through.
  if (buffer == nullptr || frames > kMaxMixFrames || rate != 48000) return 0;
  return throughToken(outputToken, TokenSide::output,
                      [&](MediaEngine& e) { return e.mixS16(buffer, frames); });
}

QV_MEDIA_EXPORT int32_t qv_media_mix_f32_mono_48k(uint64_t outputToken, float* buffer,
                                                  uint32_t frames, int32_t rate) {
  if (buffer == nullptr || frames > kMaxMixFrames || rate != 48000) return 0;
  return throughToken(outputToken, TokenSide::output,
                      [&](MediaEngine& e) { return e.mixF32(buffer, frames); });
}

QV_MEDIA_EXPORT int32_t qv_media_set_external_output(qv_media_engine* engine, int32_t on) {
  return withEngine(engine, 0, [&](MediaEngine& e) { return e.setExternalOutput(on != 0); });
}

QV_MEDIA_EXPORT int32_t qv_media_detach_external_output(uint64_t outputToken) {
  // Goes to the slot table directly and not through throughToken, so this call neither enters the
  // engine nor needs its handle.
  return guarded(0, [&] { return MediaSlotTable::instance().detachOutput(outputToken) ? 1 : 0; });
}

QV_MEDIA_EXPORT int32_t qv_media_release_hls_output(uint64_t inputToken) {
  return throughToken(inputToken, TokenSide::input,
                      [](MediaEngine& e) { return e.releaseHlsOutput(); });
}

QV_MEDIA_EXPORT int32_t qv_media_get_hls_output_clock_frames(uint64_t inputToken,
                                                             uint64_t* frames) {
  // Checked before the token, so a null pointer never reaches the engine.
  if (frames == nullptr) return 0;
  return throughToken(inputToken, TokenSide::input,
                      [&](MediaEngine& e) { return e.outputClockFrames(frames); });
}

}  // extern "C"

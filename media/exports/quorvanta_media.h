#pragma once

// C interface of the media library: the listening engine (qv_media_*), the
// room timeshift (qv_room_timeshift_*) and the room archive
// (qv_room_archive_*). Control functions return 1 for success and 0 for
// failure; paths are absolute UTF-8 texts; audio is 48,000 Hz.

#include <stdint.h>

#if defined(__GNUC__)
#define QV_MEDIA_EXPORT __attribute__((visibility("default")))
#else
#define QV_MEDIA_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qv_media_engine qv_media_engine;

// Signature of the audio plug-in's decoded-room reader: (tap index, samples,
// capacity, position of the first sample) -> samples read, -1 bad
// arguments, -2 voice core not running.
typedef int32_t (*qv_media_decoded_room_reader)(uint32_t source, int16_t* samples, int32_t count,
                                                uint64_t* position);

QV_MEDIA_EXPORT int32_t qv_media_abi_version(void);
QV_MEDIA_EXPORT int32_t qv_media_register_decoded_room_reader(qv_media_decoded_room_reader reader);

// Listening engine.
QV_MEDIA_EXPORT qv_media_engine* qv_media_create(const char* dvrDirectory, uint32_t windowMinutes,
                                                 uint64_t byteBudget);
QV_MEDIA_EXPORT void qv_media_destroy(qv_media_engine* engine);
QV_MEDIA_EXPORT int32_t qv_media_start_hls(qv_media_engine* engine, const char* playlistUrl,
                                           const char* tokenQuery);
QV_MEDIA_EXPORT void qv_media_stop(qv_media_engine* engine);
QV_MEDIA_EXPORT int32_t qv_media_submit_hls_pcm(uint64_t inputToken, const int16_t* frames,
                                                uint32_t frameCount);
QV_MEDIA_EXPORT int32_t qv_media_set_paused(qv_media_engine* engine, int32_t paused);
QV_MEDIA_EXPORT int32_t qv_media_seek_behind_live(qv_media_engine* engine, uint32_t milliseconds);
QV_MEDIA_EXPORT int32_t qv_media_return_to_live(qv_media_engine* engine);
QV_MEDIA_EXPORT int32_t qv_media_set_volume(qv_media_engine* engine, float volume);
QV_MEDIA_EXPORT int32_t qv_media_set_archive_ingest(qv_media_engine* engine, int32_t on);
QV_MEDIA_EXPORT int32_t qv_media_set_dvr_window_minutes(qv_media_engine* engine, uint32_t minutes);
QV_MEDIA_EXPORT int32_t qv_media_get_state(qv_media_engine* engine);
QV_MEDIA_EXPORT int32_t qv_media_get_last_error(qv_media_engine* engine);
QV_MEDIA_EXPORT uint64_t qv_media_get_live_edge_sample(qv_media_engine* engine);
QV_MEDIA_EXPORT uint64_t qv_media_get_dvr_duration_samples(qv_media_engine* engine);
QV_MEDIA_EXPORT uint64_t qv_media_get_dvr_bytes(qv_media_engine* engine);
QV_MEDIA_EXPORT uint64_t qv_media_get_playout_sample(qv_media_engine* engine);
QV_MEDIA_EXPORT uint64_t qv_media_get_live_overruns(qv_media_engine* engine);
QV_MEDIA_EXPORT uint64_t qv_media_get_archive_overruns(qv_media_engine* engine);
QV_MEDIA_EXPORT uint64_t qv_media_get_dvr_output_overruns(qv_media_engine* engine);
QV_MEDIA_EXPORT uint64_t qv_media_get_output_underrun_frames(qv_media_engine* engine);
QV_MEDIA_EXPORT uint64_t qv_media_get_output_token(qv_media_engine* engine);
QV_MEDIA_EXPORT uint64_t qv_media_get_hls_input_token(qv_media_engine* engine);

// Program output.
QV_MEDIA_EXPORT int32_t qv_media_mix_s16_mono_48k(uint64_t outputToken, int16_t* buffer,
                                                  uint32_t frames, int32_t rate);
QV_MEDIA_EXPORT int32_t qv_media_mix_f32_mono_48k(uint64_t outputToken, float* buffer,
                                                  uint32_t frames, int32_t rate);
QV_MEDIA_EXPORT int32_t qv_media_set_external_output(qv_media_engine* engine, int32_t on);
QV_MEDIA_EXPORT int32_t qv_media_detach_external_output(uint64_t outputToken);
QV_MEDIA_EXPORT int32_t qv_media_release_hls_output(uint64_t inputToken);
QV_MEDIA_EXPORT int32_t qv_media_get_hls_output_clock_frames(uint64_t inputToken, uint64_t* frames);

// Room timeshift: an in-memory delay line of decoded room audio. Command and
// status functions give 1 done, 0 refused for now (queue full), -1 for a bad
// argument or handle.
typedef struct qv_room_timeshift qv_room_timeshift;

// Status record, 56 bytes, little-endian; the caller sets `size` (at least 4)
// and receives min(size, 56) bytes.
typedef struct qv_room_timeshift_status {
  uint32_t size;
  uint32_t playing;
  uint32_t shifted;
  uint32_t sampleRate;
  uint64_t capacitySamples;
  uint64_t liveSample;
  uint64_t playSample;
  uint64_t oldestSample;
  uint64_t renderCount;
} qv_room_timeshift_status;

QV_MEDIA_EXPORT qv_room_timeshift* qv_room_timeshift_create(uint32_t windowSeconds);
QV_MEDIA_EXPORT void qv_room_timeshift_destroy(qv_room_timeshift* timeshift);
QV_MEDIA_EXPORT uint64_t qv_room_timeshift_get_token(qv_room_timeshift* timeshift);
QV_MEDIA_EXPORT int32_t qv_room_timeshift_detach(uint64_t token);
QV_MEDIA_EXPORT int32_t qv_room_timeshift_play(qv_room_timeshift* timeshift);
QV_MEDIA_EXPORT int32_t qv_room_timeshift_pause(qv_room_timeshift* timeshift);
QV_MEDIA_EXPORT int32_t qv_room_timeshift_jump_to_live(qv_room_timeshift* timeshift);
QV_MEDIA_EXPORT int32_t qv_room_timeshift_seek_to_ms(qv_room_timeshift* timeshift,
                                                     uint64_t milliseconds);
QV_MEDIA_EXPORT int32_t qv_room_timeshift_seek_by_ms(qv_room_timeshift* timeshift,
                                                     int64_t milliseconds);
QV_MEDIA_EXPORT int32_t qv_room_timeshift_get_status(qv_room_timeshift* timeshift,
                                                     qv_room_timeshift_status* status);
// The audio plug-in's room-timeshift hook: 1 output written, 0 output
// untouched (live), -1 refused. A call with count 0 is the plug-in's probe.
QV_MEDIA_EXPORT int32_t qv_room_timeshift_render_s16_mono_48k(uint64_t token, const int16_t* input,
                                                              int16_t* output, uint32_t count,
                                                              int32_t rate);

// Room archive: AAC recordings of decoded room audio (the audio plug-in's
// archive tap) with a frame index and JSON metadata, under an archive root.
typedef struct qv_room_archive_session qv_room_archive_session;

QV_MEDIA_EXPORT qv_room_archive_session* qv_room_archive_create(const char* root,
                                                                const char* roomId,
                                                                const char* peerId,
                                                                const char* peerName,
                                                                const char* sessionId);
QV_MEDIA_EXPORT void qv_room_archive_destroy(qv_room_archive_session* session);
QV_MEDIA_EXPORT int32_t qv_room_archive_start(qv_room_archive_session* session);
QV_MEDIA_EXPORT int32_t qv_room_archive_stop(qv_room_archive_session* session, int32_t interrupted);
QV_MEDIA_EXPORT int32_t qv_room_archive_snapshot(qv_room_archive_session* session,
                                                 uint32_t timeoutMs);
QV_MEDIA_EXPORT int32_t qv_room_archive_get_error(qv_room_archive_session* session);
QV_MEDIA_EXPORT uint64_t qv_room_archive_get_overruns(qv_room_archive_session* session);
// JSON array of the recordings: its length when copied, the capacity needed
// (terminator included) when `out` is null or too small, -1 on failure.
QV_MEDIA_EXPORT int32_t qv_room_archive_list_json(const char* root, char* out, uint32_t capacity);
// Whole ADTS frames of a sample range: bytes copied, 0 when nothing can be
// exported, -1 for bad arguments or failure.
QV_MEDIA_EXPORT int32_t qv_room_archive_export_range(const char* root, const char* recordingId,
                                                     const char* dateFolder, uint64_t startSample,
                                                     uint64_t sampleCount, uint64_t durableSamples,
                                                     uint8_t* out, uint32_t capacity);
QV_MEDIA_EXPORT int32_t qv_room_archive_delete(const char* root, const char* recordingId,
                                               const char* dateFolder);
QV_MEDIA_EXPORT uint32_t qv_room_archive_cleanup(const char* root, uint64_t nowMs,
                                                 uint32_t keepDays);

#ifdef __cplusplus
}
#endif

/*
 * Declares the C entry points through which a caller in the same process drives the voice core:
 * starting the host, feeding capture, draining encoded frames, filling receive slots and reading
 * statistics. The caller first ensures that a core exists and then starts the host, since a start
 * without a core returns -1. Result codes differ from call to call: some return 1 for done and 0
 * for refused, others 0 for done and a negative code for refused.
 */
#pragma once

// C interface of the voice core in the audio plug-in (interface version 2).
// Statistics records are little-endian and start with a u32 size field that
// the caller sets to its buffer size.

#include <stdint.h>

#if defined(__GNUC__)
// Keeps the entry points visible even when the library is built with hidden symbols by default.
#define QV_AUDIO_EXPORT __attribute__((visibility("default")))
#else
#define QV_AUDIO_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*quorvanta_audio_voice_fx_fn)(float* samples, uint32_t count, void* user);
// token, live input, output, samples, rate: 1 delayed audio written, 0 live,
// -1 refused (also the answer to a probe that is not acceptable).
typedef int32_t (*quorvanta_audio_room_timeshift_fn)(uint64_t token, const int16_t* input,
                                                     int16_t* output, int32_t n, int32_t rate);

// A pinned room-tone buffer (24 bytes); every successful acquire is released.
typedef struct quorvanta_audio_room_tone_pin {
  // Null when nothing is pinned; release then does nothing.
  const float* samples;
  uint32_t length;
  uint32_t rate;
  // Names the buffer to unpin, so the caller must hand it back as acquire wrote it.
  uint32_t index;
  // Set to zero by acquire; it brings the four u32 fields to 16 bytes beside an 8-byte pointer.
  uint32_t reserved;
} quorvanta_audio_room_tone_pin;

QV_AUDIO_EXPORT int32_t quorvanta_audio_abi_version(void);

// In-process host mode.
QV_AUDIO_EXPORT int32_t quorvanta_audio_host_ensure_core(void);
QV_AUDIO_EXPORT int32_t quorvanta_audio_host_start(void);
// Writes the token that quorvanta_audio_host_stop_session takes; a null pointer gives -4.
QV_AUDIO_EXPORT int32_t quorvanta_audio_host_start_session(uint64_t* token);
// Returns 0 when there is no core, as there is nothing to stop.
QV_AUDIO_EXPORT int32_t quorvanta_audio_host_stop(void);
QV_AUDIO_EXPORT int32_t quorvanta_audio_host_stop_session(uint64_t token);
// Returns 1 once stored and 0 without a core; the flag is not kept for a later core.
QV_AUDIO_EXPORT int32_t quorvanta_audio_host_set_muted(int32_t muted);
// Takes 1 to 2048 frames and returns -1 outside that range, 1 when rendered, 0 when not.
QV_AUDIO_EXPORT int32_t quorvanta_audio_host_render(uint32_t frames);
QV_AUDIO_EXPORT int32_t quorvanta_audio_get_host_stats(void* record);

// Capture.
QV_AUDIO_EXPORT int32_t quorvanta_audio_capture_pcm(const int16_t* samples, uint32_t count);
// The limit of 16384 counts frames, not single samples; 1 means accepted, 0 not accepted.
QV_AUDIO_EXPORT int32_t quorvanta_audio_capture_stereo_pcm(const int16_t* samples, uint32_t frames);
// Returns -1 unless capture is running.
QV_AUDIO_EXPORT int32_t quorvanta_audio_get_input_level(float* peak, float* rms);
// A frequency that is not finite is taken as 0.
QV_AUDIO_EXPORT int32_t quorvanta_audio_set_encoder_test_tone(float hz, int32_t sweep);

// Encoder and send ring.
QV_AUDIO_EXPORT int32_t quorvanta_audio_set_encoder_profile(uint32_t profile);
// Like the other encoder setters, returns 0 when applied and -1 when the resulting settings are
// not valid; the old ones then stay.
QV_AUDIO_EXPORT int32_t quorvanta_audio_set_encoder_bitrate(uint32_t bitrate, uint32_t bitrate40);
QV_AUDIO_EXPORT int32_t quorvanta_audio_set_encoder_loss(uint32_t lossPercent, int32_t fec);
QV_AUDIO_EXPORT int32_t quorvanta_audio_set_encoder_channels(uint32_t channels);
// Takes 20 or 40; 40 gives -2 unless lean wire is on, so switch that on first.
QV_AUDIO_EXPORT int32_t quorvanta_audio_set_frame_ms(int32_t ms);
// Reads 48 bytes: a u32 size of at least 48, then eleven u32 fields at offsets 4 to 44. The
// channel count is not among them and stays as it was.
QV_AUDIO_EXPORT int32_t quorvanta_audio_set_encoder_config(const void* record);
QV_AUDIO_EXPORT int32_t quorvanta_audio_set_lean_wire(int32_t on);
// Returns 1 when there is no core.
QV_AUDIO_EXPORT int32_t quorvanta_audio_get_encoder_channels(void);
QV_AUDIO_EXPORT int32_t quorvanta_audio_get_encoder_stats(void* record);
// Both read calls return -1 while no core is running.
QV_AUDIO_EXPORT int32_t quorvanta_audio_read_encoded_frames(uint8_t* buffer, int32_t capacity);
QV_AUDIO_EXPORT int32_t quorvanta_audio_read_encoded_frames_v2(uint8_t* buffer, int32_t capacity);
// An eventfd that becomes readable when the send ring has entries worth
// draining; the reader reads its counter back to zero. The descriptor is
// the library's, open for the process's life; -1 when there is none.
QV_AUDIO_EXPORT int32_t quorvanta_audio_send_wake_fd(void);

// Receive slots.
QV_AUDIO_EXPORT int32_t quorvanta_audio_enqueue_encoded_frames_for_source(int32_t slot,
                                                                          const uint8_t* data,
                                                                          int32_t length);
QV_AUDIO_EXPORT int32_t quorvanta_audio_enqueue_whisper_frames_for_source(int32_t slot,
                                                                          const uint8_t* data,
                                                                          int32_t length);
// Takes slots 0 to 7.
QV_AUDIO_EXPORT int32_t quorvanta_audio_release_source(uint32_t slot);
// Returns 1 when applied and 0 when refused, also without a core.
QV_AUDIO_EXPORT int32_t quorvanta_audio_set_source_gain(int32_t slot, float gain);
QV_AUDIO_EXPORT int32_t quorvanta_audio_set_drive_listener(int32_t slot, int32_t on);
// Needs a core: without one it returns -1 and nothing is kept for later.
QV_AUDIO_EXPORT int32_t quorvanta_audio_set_buffer_config(int32_t slot, float targetMs, float maxMs,
                                                          int32_t strict);
QV_AUDIO_EXPORT int32_t quorvanta_audio_set_receive_concealment(int32_t on);
QV_AUDIO_EXPORT int32_t quorvanta_audio_get_buffer_stats(int32_t slot, void* record);
// The size field must announce at least 8 bytes here, against 4 for the other statistics records.
QV_AUDIO_EXPORT int32_t quorvanta_audio_get_receive_stats(int32_t slot, void* record);
// Takes slots 0 to 8, one more than can be released.
QV_AUDIO_EXPORT int32_t quorvanta_audio_get_rx_level(uint32_t slot, void* record);
QV_AUDIO_EXPORT int32_t quorvanta_audio_get_rx_stereo(int32_t* lastChannels, int32_t* stereoFrames,
                                                      int32_t* channelChanges,
                                                      int32_t* stereoActive);
// Takes -1 to 8; returns 1 when set and 0 when out of range.
QV_AUDIO_EXPORT int32_t quorvanta_audio_set_analysis_source_slot(int32_t slot);

// Decoded-room taps.
QV_AUDIO_EXPORT int32_t quorvanta_audio_read_decoded_room_pcm(uint32_t index, int16_t* dst,
                                                              int32_t count, uint64_t* position);
// Takes 0 or 1; the choice is kept even when there is no core yet.
QV_AUDIO_EXPORT int32_t quorvanta_audio_set_archive_source(uint32_t source);
QV_AUDIO_EXPORT int32_t
quorvanta_audio_set_room_timeshift_hook(quorvanta_audio_room_timeshift_fn fn, uint64_t token);

// Echo canceller, self-echo and send gate.
QV_AUDIO_EXPORT int32_t quorvanta_audio_get_aec_status(int32_t* mode, int32_t* engaged,
                                                       float* farEndDb, float* coherence,
                                                       float* erleDb, int32_t* word);
QV_AUDIO_EXPORT int32_t quorvanta_audio_get_self_echo(int32_t* ducks, int32_t* lagMs, int32_t* corr,
                                                      int32_t* loopGain);
QV_AUDIO_EXPORT int32_t quorvanta_audio_get_send_gate(int32_t* opens, int32_t* closes,
                                                      int32_t* reductions, int32_t* open);

// Room tone of the voice DSP.
QV_AUDIO_EXPORT int32_t
quorvanta_audio_voice_dsp_room_tone_acquire(quorvanta_audio_room_tone_pin* pin);
// Clears the pin, so releasing the same struct twice unpins only once.
QV_AUDIO_EXPORT void quorvanta_audio_voice_dsp_room_tone_release(
    quorvanta_audio_room_tone_pin* pin);
// Length and rate are looked up by separate calls; acquire a pin when both must describe the same
// buffer.
QV_AUDIO_EXPORT uint32_t quorvanta_audio_voice_dsp_room_tone_length(void);
QV_AUDIO_EXPORT uint32_t quorvanta_audio_voice_dsp_room_tone_rate(void);
// Positions past the end wrap round; without a room tone the result is 0.
QV_AUDIO_EXPORT float quorvanta_audio_voice_dsp_room_tone_sample(uint32_t position);
QV_AUDIO_EXPORT int32_t quorvanta_audio_voice_dsp_set_storage_directory(const char* utf8Path);

// Voice DSP processing, settings and room-tone control.
QV_AUDIO_EXPORT int32_t quorvanta_audio_voice_dsp_prepare(uint32_t rate);
QV_AUDIO_EXPORT int32_t quorvanta_audio_voice_dsp_process_f32(const float* input, float* output,
                                                              uint32_t count);
QV_AUDIO_EXPORT int32_t quorvanta_audio_voice_dsp_process_s16(int16_t* samples, uint32_t count);
QV_AUDIO_EXPORT int32_t quorvanta_audio_voice_dsp_set_profile(
    uint32_t version, const float* values, uint32_t valueCount, const float* noise,
    uint32_t noiseCount, float loudBaselineThreshold, float loudBaselineRatio);
QV_AUDIO_EXPORT int32_t quorvanta_audio_voice_dsp_set_refine(float trim, float assist, float loud,
                                                             float clarity, float noise);
QV_AUDIO_EXPORT int32_t quorvanta_audio_voice_dsp_retake_room_tone(void);
QV_AUDIO_EXPORT void quorvanta_audio_voice_dsp_cancel_room_tone_retake(void);
QV_AUDIO_EXPORT int32_t quorvanta_audio_voice_dsp_begin_calibration_room_tone(void);
QV_AUDIO_EXPORT int32_t quorvanta_audio_voice_dsp_commit_calibration_room_tone(void);
QV_AUDIO_EXPORT void quorvanta_audio_voice_dsp_discard_calibration_room_tone(void);
QV_AUDIO_EXPORT int32_t quorvanta_audio_voice_dsp_begin_calibration_take(uint32_t take);
QV_AUDIO_EXPORT uint32_t quorvanta_audio_voice_dsp_calibration_take_frames(void);
QV_AUDIO_EXPORT int32_t quorvanta_audio_voice_dsp_start_calibration_fit(void);
QV_AUDIO_EXPORT int32_t quorvanta_audio_voice_dsp_calibration_fit_status(void);
QV_AUDIO_EXPORT int32_t quorvanta_audio_voice_dsp_get_calibration_profile(
    float* values, int32_t valueCount, float* noise, int32_t noiseCount,
    float* loudBaselineThreshold, float* loudBaselineRatio);

// Process-wide switches and drive mode.
QV_AUDIO_EXPORT int32_t quorvanta_audio_set_aec_mode(uint32_t mode);
// Returns 0 and changes nothing when one of the three values is not finite or there is no core.
QV_AUDIO_EXPORT int32_t quorvanta_audio_set_drive_params(float floorDb, float holdMs, float hpfHz);
QV_AUDIO_EXPORT int32_t quorvanta_audio_set_drive_sender(int32_t on);
// Kept for the process, unlike the drive switches above, which reach only an existing core.
QV_AUDIO_EXPORT int32_t quorvanta_audio_set_room_permitted(int32_t on);
QV_AUDIO_EXPORT int32_t quorvanta_audio_set_voice_dsp_bypass(uint32_t bypass);
// Works without a core; returns 1 when the hook was installed and 0 otherwise.
QV_AUDIO_EXPORT int32_t quorvanta_audio_set_voice_fx_hook(quorvanta_audio_voice_fx_fn fn,
                                                          void* user);
QV_AUDIO_EXPORT int32_t quorvanta_audio_clear_voice_fx_hook(void);

#ifdef __cplusplus
}
#endif

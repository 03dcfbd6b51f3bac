#pragma once

// Controls of the fake media library (libqv_fake_media.so). Tests reach them
// through dlopen of the same path the plug-in binds, so both see one copy.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Back to the start: no live output or HLS input, level 0.25, no hold.
void qv_fake_media_reset(void);
// The output token the mixes accept, and what a 0-frame probe answers.
void qv_fake_media_set_output(uint64_t token, int32_t probeVerdict);
// What every mix adds to each sample (as a float; the 16-bit mix adds
// level × 32767).
void qv_fake_media_set_mix_level(float level);
// While held, a mix call waits inside the mix.
void qv_fake_media_hold_mix(int32_t hold);
int32_t qv_fake_media_in_mix(void);
uint64_t qv_fake_media_mix_calls(void);
// What detach answers for the live token (1 by default).
void qv_fake_media_set_detach_result(int32_t result);
uint64_t qv_fake_media_detach_calls(void);
// Detaches that came while a mix was running.
uint64_t qv_fake_media_detach_violations(void);
// The HLS input token submit accepts, and what submit answers for it.
void qv_fake_media_set_hls_input(uint64_t token, int32_t verdict);
uint64_t qv_fake_media_submit_calls(void);
uint64_t qv_fake_media_submitted_frames(void);
// Copies up to max frames (stereo, 2 samples each) of what was submitted.
uint64_t qv_fake_media_copy_pcm(int16_t* destination, uint64_t maxFrames);
// Frames and steady-clock time (ns) of submission index; 0 when there is
// no such submission.
int32_t qv_fake_media_submission(uint64_t index, uint32_t* frames, int64_t* timeNs);

#ifdef __cplusplus
}
#endif

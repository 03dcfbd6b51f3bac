#pragma once

// The entry table of libquorvanta_audio_media.so, the only library of the
// audio plug-in that links FFmpeg. The plug-in opens it on the first decode,
// so a process that never decodes never maps the codec libraries.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Raised whenever the table or the meaning of an entry changes.
#define QV_AUDIO_MEDIA_MODULE_VERSION 1u
#define QV_AUDIO_MEDIA_MODULE_ENTRY "qv_audio_media_module_table"

typedef struct qv_audio_media_decoder qv_audio_media_decoder;

// Receives decoded interleaved stereo floats; called zero or more times
// before the decode call returns.
typedef void (*qv_audio_media_sink)(void* context, const float* samples, size_t count);

typedef struct qv_audio_media_module {
  uint32_t version;  // QV_AUDIO_MEDIA_MODULE_VERSION
  // A decoder to stereo float at output_rate over the containers in
  // `formats` (FFmpeg demuxer names, comma separated; copied), or null for
  // the containers of HLS segments. Null when out of memory.
  qv_audio_media_decoder* (*decoder_new)(int32_t output_rate, const char* formats);
  void (*decoder_free)(qv_audio_media_decoder* decoder);
  // One segment behind its init section (which may be empty); 1 when any
  // audio was decoded. State carries over to the next segment.
  int32_t (*decode)(qv_audio_media_decoder* decoder, const uint8_t* init, size_t init_size,
                    const uint8_t* segment, size_t segment_size, qv_audio_media_sink sink,
                    void* context);
  // A whole file drained to its last sample; 0 beyond max_samples.
  int32_t (*decode_whole)(qv_audio_media_decoder* decoder, const uint8_t* file, size_t size,
                          size_t max_samples, qv_audio_media_sink sink, void* context);
  void (*reset)(qv_audio_media_decoder* decoder);
  // Why the last decode failed; owned by the decoder, valid until its next
  // call.
  const char* (*last_error)(const qv_audio_media_decoder* decoder);
} qv_audio_media_module;

typedef const qv_audio_media_module* (*qv_audio_media_module_fn)(void);

#ifdef __cplusplus
}
#endif

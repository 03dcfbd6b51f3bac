// libquorvanta_audio_media.so: FFmpeg decoding behind a C table.

#include "media_module/audio_media_module.h"

#include <new>
#include <string>
#include <vector>

#include "hls/hls_audio_decoder.h"

// A decoder as the C caller holds it. Calls on one object share scratch and error without a lock,
// so they must not overlap.
struct qv_audio_media_decoder {
  // Null and "" both arrive here as an empty string, which selects the segment formats.
  qv_audio_media_decoder(int32_t rate, std::string f)
      : formats(std::move(f)),
        decoder(rate,
                formats.empty() ? qv::hls::HlsAudioDecoder::kSegmentFormats : formats.c_str()) {}
  std::string formats;  // before the decoder, which keeps a pointer into it
  qv::hls::HlsAudioDecoder decoder;
  std::vector<float> scratch;
  std::string error;
};

namespace {

// Nothing may unwind into the caller's C frames.
template <typename F>
int32_t guarded(qv_audio_media_decoder* d, F&& work) {
  // This also catches what the sink throws, for example when the caller's vector cannot grow,
  // because deliver runs inside work.
  try {
    return work() ? 1 : 0;
  } catch (const std::exception& e) {
    d->error = e.what();
  } catch (...) {
    d->error = "decoding failed";
  }
  return 0;
}

// Samples go out even when ok is false, so a decode that fails part way can still deliver audio.
// The sink must use them before it returns, as scratch is cleared next.
int32_t deliver(qv_audio_media_decoder* d, bool ok, qv_audio_media_sink sink, void* context) {
  if (!d->scratch.empty() && sink != nullptr) sink(context, d->scratch.data(), d->scratch.size());
  d->scratch.clear();
  // Success wipes the text of an earlier failure.
  d->error = ok ? std::string() : d->decoder.lastError();
  return ok ? 1 : 0;
}

qv_audio_media_decoder* decoderNew(int32_t rate, const char* formats) {
  try {
    return new qv_audio_media_decoder(rate, formats != nullptr ? formats : "");
  } catch (...) {
    return nullptr;
  }
}

void decoderFree(qv_audio_media_decoder* d) {
  delete d;
}

int32_t decode(qv_audio_media_decoder* d, const uint8_t* init, size_t initSize,
               const uint8_t* segment, size_t segmentSize, qv_audio_media_sink sink,
               void* context) {
  return guarded(d, [&] {
    // An exception in the previous call may have skipped the clearing in deliver.
    d->scratch.clear();
    const bool ok = d->decoder.decode({init, initSize}, {segment, segmentSize}, d->scratch);
    return deliver(d, ok, sink, context) != 0;
  });
}

int32_t decodeWhole(qv_audio_media_decoder* d, const uint8_t* file, size_t size, size_t maxSamples,
                    qv_audio_media_sink sink, void* context) {
  return guarded(d, [&] {
    d->scratch.clear();
    const bool ok = d->decoder.decodeWhole({file, size}, d->scratch, maxSamples);
    return deliver(d, ok, sink, context) != 0;
  });
}

void reset(qv_audio_media_decoder* d) {
  d->decoder.reset();
}

const char* lastError(const qv_audio_media_decoder* d) {
  return d->error.c_str();
}

// The entries are positional and must follow the field order of qv_audio_media_module.
constexpr qv_audio_media_module kTable = {
    QV_AUDIO_MEDIA_MODULE_VERSION, decoderNew, decoderFree, decode, decodeWhole, reset, lastError,
};

}  // namespace

// C linkage and default visibility let dlsym find the name in QV_AUDIO_MEDIA_MODULE_ENTRY.
extern "C" __attribute__((visibility("default"))) const qv_audio_media_module*
qv_audio_media_module_table() {
  return &kTable;
}

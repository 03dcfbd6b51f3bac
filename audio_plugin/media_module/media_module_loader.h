#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "media_module/audio_media_module.h"

namespace qv::audio {

inline constexpr const char* kMediaModuleFile = "libquorvanta_audio_media.so";
inline constexpr const char* kMediaModuleLoadFailed =
    "The audio media module could not be loaded: ";

// The module in `folder` (absolute), opened by its full path only. Null
// when it is missing, cannot be opened or its table has another version;
// `error` then says why, after kMediaModuleLoadFailed.
const qv_audio_media_module* loadMediaModule(const std::string& folder, std::string& error);

// The module beside the library (or program) this code is linked into,
// opened on the first call and kept; a failed open is tried again next time.
const qv_audio_media_module* mediaModule(std::string& error);

// The folder of the library (or program) this code is linked into.
std::string ownFolder();

// One decoder of the module (see HlsAudioDecoder for what it does).
class MediaDecoder {
 public:
  // Null module, or a decoder that could not be made: every decode fails.
  MediaDecoder(const qv_audio_media_module* module, int32_t outputRate,
               const char* formats = nullptr);
  ~MediaDecoder();
  MediaDecoder(const MediaDecoder&) = delete;
  MediaDecoder& operator=(const MediaDecoder&) = delete;

  bool decode(std::span<const uint8_t> init, std::span<const uint8_t> segment,
              std::vector<float>& out);
  bool decodeWhole(std::span<const uint8_t> file, std::vector<float>& out, size_t maxSamples);
  void reset();
  std::string lastError() const;

 private:
  const qv_audio_media_module* module_;
  qv_audio_media_decoder* decoder_ = nullptr;
};

}  // namespace qv::audio

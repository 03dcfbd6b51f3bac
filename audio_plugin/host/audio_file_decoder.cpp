#include "host/audio_file_decoder.h"

#include "media_module/media_module_loader.h"

namespace qv::audio {
namespace {

// Ten minutes of stereo audio at most: a ring sound is a few seconds.
constexpr size_t kMaxFileSamples = size_t{10} * 60 * 192000 * 2;

}  // namespace

bool decodeAudioFile(const std::vector<uint8_t>& bytes, uint32_t rate, std::vector<float>& out,
                     std::string& error) {
  out.clear();
  if (bytes.empty() || rate == 0) {
    error = "empty input";
    return false;
  }
  // FFmpeg comes with the module, opened on the first file played.
  const qv_audio_media_module* module = mediaModule(error);
  if (module == nullptr) return false;
  MediaDecoder decoder(module, static_cast<int32_t>(rate), "wav,mp3,flac,ogg,aac,mov,mp4,m4a");
  if (!decoder.decodeWhole(bytes, out, kMaxFileSamples)) {
    error = decoder.lastError();
    return false;
  }
  return true;
}

}  // namespace qv::audio

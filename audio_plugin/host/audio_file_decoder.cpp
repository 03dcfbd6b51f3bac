#include "host/audio_file_decoder.h"

#include "hls/hls_audio_decoder.h"

namespace qv::audio {

bool decodeAudioFile(const std::vector<uint8_t>& bytes, uint32_t rate, std::vector<float>& out,
                     std::string& error) {
  out.clear();
  if (bytes.empty() || rate == 0) {
    error = "empty input";
    return false;
  }
  hls::HlsAudioDecoder decoder(static_cast<int>(rate), "wav,mp3,flac,ogg,aac,mov,mp4,m4a");
  if (!decoder.decode({}, bytes, out)) {
    error = decoder.lastError();
    return false;
  }
  return true;
}

}  // namespace qv::audio

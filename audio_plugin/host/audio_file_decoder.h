#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv::audio {

// Decodes a whole audio file held in memory (WAV, MP3, FLAC, Ogg, AAC,
// MP4) to interleaved stereo floats at the given rate, through the media
// module (opened on the first call). FFmpeg reads only
// the bytes given; it opens no file or URL.
bool decodeAudioFile(const std::vector<uint8_t>& bytes, uint32_t rate, std::vector<float>& out,
                     std::string& error);

}  // namespace qv::audio

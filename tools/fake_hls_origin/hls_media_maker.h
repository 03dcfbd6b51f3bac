#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace qv::tools {

// Makes the audio of a fake HLS stream: a continuous stereo tone encoded
// with FFmpeg's AAC encoder, cut into segments of 94 AAC frames (2.005 s),
// as fMP4 (an init section and moof/mdat fragments) or as ADTS.
class HlsMediaMaker {
 public:
  enum class Container { fmp4, adts };
  static constexpr int kFramesPerSegment = 94;
  static constexpr int kRate = 48000;
  static double segmentSeconds() { return kFramesPerSegment * 1024.0 / kRate; }

  HlsMediaMaker(Container container, double toneHz, float level);
  ~HlsMediaMaker();
  HlsMediaMaker(const HlsMediaMaker&) = delete;
  HlsMediaMaker& operator=(const HlsMediaMaker&) = delete;

  bool ok() const { return ok_; }
  // Empty for ADTS.
  const std::vector<uint8_t>& init() const { return init_; }
  // The next segment of the tone.
  std::vector<uint8_t> nextSegment();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<uint8_t> init_;
  bool ok_ = false;
};

// AES-128-CBC with PKCS #7 padding, as HLS encrypts whole segments.
std::vector<uint8_t> encryptAes128Cbc(const std::vector<uint8_t>& plain,
                                      const std::array<uint8_t, 16>& key,
                                      const std::array<uint8_t, 16>& iv);

}  // namespace qv::tools

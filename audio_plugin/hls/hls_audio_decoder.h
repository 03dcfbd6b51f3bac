#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct AVCodecContext;
struct SwrContext;
struct AVFrame;
struct AVPacket;

namespace qv::hls {

// Decodes audio held in memory, HLS segments above all (fMP4 with its init section in
// front, MPEG-TS or ADTS, as probed; AAC and the other audio codecs FFmpeg
// has) to interleaved stereo float at the output rate. The decoder and the resampler
// carry over from segment to segment. FFmpeg opens nothing but the bytes
// given: no URL, no nested resource.
class HlsAudioDecoder {
 public:
  // The containers of HLS segments.
  static constexpr const char* kSegmentFormats = "mov,mp4,m4a,3gp,3g2,mj2,mpegts,aac";

  explicit HlsAudioDecoder(int outputRate = 48000, const char* formats = kSegmentFormats);
  ~HlsAudioDecoder();
  HlsAudioDecoder(const HlsAudioDecoder&) = delete;
  HlsAudioDecoder& operator=(const HlsAudioDecoder&) = delete;

  // Appends the decoded audio to out; false when nothing could be decoded.
  // What the decoder and the resampler hold back waits for the next
  // segment, so segments join without a seam.
  bool decode(std::span<const uint8_t> init, std::span<const uint8_t> segment,
              std::vector<float>& out);
  // A whole file: decoded, then drained to its last sample (a loop of it
  // must be exactly as long as the sound), refused beyond maxSamples.
  bool decodeWhole(std::span<const uint8_t> file, std::vector<float>& out, size_t maxSamples);
  // Forgets the decoder's state (after a seek).
  void reset();
  const std::string& lastError() const { return error_; }

 private:
  bool ensureCodec(const void* parameters);
  bool run(std::span<const uint8_t> bytes, std::vector<float>& out, bool drainAll,
           size_t maxSamples);
  AVCodecContext* codec_ = nullptr;
  SwrContext* swr_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  const int outputRate_;
  const char* const formats_;
  int codecId_ = 0;
  int sampleRate_ = 0;
  int channels_ = 0;
  std::string error_;
};

}  // namespace qv::hls

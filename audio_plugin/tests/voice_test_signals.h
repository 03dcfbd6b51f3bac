#pragma once

#include <cstdint>
#include <vector>

struct OpusEncoder;
struct OpusDecoder;

namespace qv::voice::testing {

// A voiced, speech-like test signal at 48 kHz (±1.0): a gliding pitch with
// formant-shaped harmonics, syllable envelopes and a little breath noise.
std::vector<float> speechLike(uint32_t samples, uint32_t seed = 1);
std::vector<float> sine(double hz, uint32_t samples, int rate, float amplitude = 0.5f);

// Frequency of a clean tone from interpolated zero crossings.
double estimateFrequency(const float* x, uint32_t n, int rate);

// An Opus encoder for test packets (48 kHz mono unless told otherwise).
class TestEncoder {
 public:
  TestEncoder(int bitrate, bool fec, int lossPercent, int channels = 1);
  ~TestEncoder();
  TestEncoder(const TestEncoder&) = delete;
  TestEncoder& operator=(const TestEncoder&) = delete;
  // frameSamples per channel; interleaved input for stereo.
  std::vector<uint8_t> encode(const float* pcm, int frameSamples = 960);

 private:
  OpusEncoder* enc_;
};

// A plain Opus decoder for reference output.
class TestDecoder {
 public:
  explicit TestDecoder(int channels = 1);
  ~TestDecoder();
  TestDecoder(const TestDecoder&) = delete;
  TestDecoder& operator=(const TestDecoder&) = delete;
  // Interleaved output; packet null for concealment; empty on failure.
  std::vector<int16_t> decode(const std::vector<uint8_t>* packet, int frameSamples, bool fec);

 private:
  OpusDecoder* dec_;
  int channels_;
};

// Wire records the application queues into receive slots.
struct WhisperRecord {
  uint64_t sequence = 0;
  uint64_t capturePosition = 0;
  uint64_t senderClock = 0;
  uint8_t kind = 1;
  uint8_t codec = 1;
  uint8_t channels = 1;
  uint8_t flags = 0;
  std::vector<uint8_t> payload;
};
void appendWhisper(std::vector<uint8_t>& batch, const WhisperRecord& r);
std::vector<uint8_t> whisperBatch(const std::vector<WhisperRecord>& records);
std::vector<uint8_t> packetBatch(const std::vector<std::vector<uint8_t>>& packets);
// Raw float PCM payload (planar) holding a constant value per channel.
std::vector<uint8_t> rawPcmPayload(uint32_t samples, float c0, float c1, int channels);

// Records of the version-2 drain.
struct DrainedRecord {
  uint64_t sequence;
  uint64_t capturePosition;
  uint8_t kind;
  uint8_t flags;
  uint8_t format;
  uint8_t channels;
  std::vector<uint8_t> packet;
};
// False when the stream is malformed.
bool parseV2(const uint8_t* data, int32_t length, std::vector<DrainedRecord>& out);

}  // namespace qv::voice::testing

/*
 * Builds deterministic audio signals, wraps Opus encoding and decoding, and packs or parses
 * length-prefixed record batches, so tests can feed and check a voice pipeline. Signals are float
 * samples that can go through the encoder wrapper, whose packets then serve as payloads for the
 * batch builders or as decoder input. Both codec wrappers run at 48 kHz and keep state between
 * calls, so one instance should see the frames of one stream in order. Batches start each record
 * with a little-endian 32-bit length that excludes its own four bytes.
 */
#include "tests/voice_test_signals.h"

#include <opus.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

namespace qv::voice::testing {

std::vector<float> speechLike(uint32_t samples, uint32_t seed) {
  std::vector<float> out(samples);
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  constexpr double twoPi = 2.0 * std::numbers::pi;
  double phase = 0.0;
  for (uint32_t i = 0; i < samples; ++i) {
    const double t = i / 48000.0;
    const double f0 = 140.0 + 40.0 * std::sin(twoPi * 0.7 * t) + 15.0 * std::sin(twoPi * 3.1 * t);
    // Phase accumulates because the pitch glides: computing sin(2π·f0·t) directly would bend the
    // frequency as t grows. Harmonics reuse h * phase, so they stay locked to the fundamental.
    phase += twoPi * f0 / 48000.0;
    double v = 0.0;
    for (int h = 1; h <= 24; ++h) {
      const double f = h * f0;
      // Harmonics rise with h, so the first one above 7 kHz ends the sum.
      if (f > 7000.0) break;
      // Two formant bumps over a falling spectrum.
      const double formants = std::exp(-std::pow((f - 550.0) / 250.0, 2.0)) +
                              0.6 * std::exp(-std::pow((f - 1700.0) / 400.0, 2.0)) + 0.05;
      v += formants / h * std::sin(h * phase);
    }
    // Syllables of about 200 ms with short pauses.
    const double syllable = std::sin(twoPi * 2.3 * t);
    // The negative half-cycle is clamped to silence, which also keeps sqrt away from NaN. The
    // noise added below continues through these pauses.
    const double envelope = syllable > 0.0 ? std::sqrt(syllable) : 0.0;
    out[i] = static_cast<float>(0.25 * envelope * v + 0.004 * noise(rng));
  }
  return out;
}

std::vector<float> sine(double hz, uint32_t samples, int rate, float amplitude) {
  std::vector<float> out(samples);
  for (uint32_t i = 0; i < samples; ++i) {
    out[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / rate));
  }
  return out;
}

double estimateFrequency(const float* x, uint32_t n, int rate) {
  double first = -1.0;
  double last = -1.0;
  int crossings = 0;
  for (uint32_t i = 1; i < n; ++i) {
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
      // Straight-line position of the rising zero crossing: samples -0.1 then 0.3 give -0.1 / -0.4
      // = 0.25 past index i - 1. The condition above keeps the divisor nonzero.
      const double at = (i - 1) + x[i - 1] / static_cast<double>(x[i - 1] - x[i]);
      if (first < 0.0) {
        first = at;
      } else {
        ++crossings;
      }
      last = at;
    }
  }
  // The first crossing only opens the span, so at least two are needed. Eleven crossings count as
  // 10 periods; over 480 samples at 48000 Hz that yields 1000 Hz.
  if (crossings == 0) return 0.0;
  return crossings * rate / (last - first);
}

TestEncoder::TestEncoder(int bitrate, bool fec, int lossPercent, int channels) {
  int err = 0;
  enc_ = opus_encoder_create(48000, channels, OPUS_APPLICATION_VOIP, &err);
  opus_encoder_ctl(enc_, OPUS_SET_BITRATE(bitrate));
  opus_encoder_ctl(enc_, OPUS_SET_INBAND_FEC(fec ? 1 : 0));
  opus_encoder_ctl(enc_, OPUS_SET_PACKET_LOSS_PERC(lossPercent));
  opus_encoder_ctl(enc_, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
}

TestEncoder::~TestEncoder() {
  opus_encoder_destroy(enc_);
}

std::vector<uint8_t> TestEncoder::encode(const float* pcm, int frameSamples) {
  std::vector<uint8_t> packet(1500);
  const int n = opus_encode_float(enc_, pcm, frameSamples, packet.data(),
                                  static_cast<opus_int32>(packet.size()));
  // Opus reports errors as negative values, so a failed encode comes back as an empty packet.
  packet.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return packet;
}

TestDecoder::TestDecoder(int channels) : channels_(channels) {
  int err = 0;
  dec_ = opus_decoder_create(48000, channels, &err);
}

TestDecoder::~TestDecoder() {
  opus_decoder_destroy(dec_);
}

std::vector<int16_t> TestDecoder::decode(const std::vector<uint8_t>* packet, int frameSamples,
                                         bool fec) {
  std::vector<int16_t> pcm(static_cast<size_t>(frameSamples) * channels_);
  // With fec set, Opus rebuilds the frame before this packet from its redundancy, so the caller
  // passes the packet that followed the loss.
  const int n = opus_decode(dec_, packet ? packet->data() : nullptr,
                            packet ? static_cast<opus_int32>(packet->size()) : 0, pcm.data(),
                            frameSamples, fec ? 1 : 0);
  pcm.resize(n > 0 ? static_cast<size_t>(n) * channels_ : 0);
  return pcm;
}

namespace {

void putLe32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

void putBe64(std::vector<uint8_t>& v, uint64_t x) {
  for (int i = 7; i >= 0; --i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t le64(const uint8_t* p) {
  return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

}  // namespace

void appendWhisper(std::vector<uint8_t>& batch, const WhisperRecord& r) {
  // The fixed part is 28 bytes: three 64-bit fields and four single bytes. Those 64-bit fields are
  // big-endian, unlike the length.
  putLe32(batch, static_cast<uint32_t>(28 + r.payload.size()));
  putBe64(batch, r.sequence);
  putBe64(batch, r.capturePosition);
  putBe64(batch, r.senderClock);
  batch.push_back(r.kind);
  batch.push_back(r.codec);
  batch.push_back(r.channels);
  batch.push_back(r.flags);
  batch.insert(batch.end(), r.payload.begin(), r.payload.end());
}

std::vector<uint8_t> whisperBatch(const std::vector<WhisperRecord>& records) {
  std::vector<uint8_t> batch;
  for (const auto& r : records) appendWhisper(batch, r);
  return batch;
}

std::vector<uint8_t> packetBatch(const std::vector<std::vector<uint8_t>>& packets) {
  std::vector<uint8_t> batch;
  for (const auto& p : packets) {
    putLe32(batch, static_cast<uint32_t>(p.size()));
    batch.insert(batch.end(), p.begin(), p.end());
  }
  return batch;
}

std::vector<uint8_t> rawPcmPayload(uint32_t samples, float c0, float c1, int channels) {
  std::vector<uint8_t> out;
  for (int ch = 0; ch < channels; ++ch) {
    const float v = ch == 0 ? c0 : c1;
    uint32_t bits = 0;
    std::memcpy(&bits, &v, 4);
    for (uint32_t i = 0; i < samples; ++i) putLe32(out, bits);
  }
  return out;
}

bool parseV2(const uint8_t* data, int32_t length, std::vector<DrainedRecord>& out) {
  int32_t pos = 0;
  while (pos < length) {
    if (length - pos < 4) return false;
    const uint32_t l = le32(data + pos);
    // At least 20 bytes must follow the length: two 64-bit fields and four single bytes. Comparing
    // as 64-bit stops a huge length from turning negative and passing.
    if (l < 20 || static_cast<int64_t>(l) > length - pos - 4) return false;
    const uint8_t* p = data + pos;
    DrainedRecord r;
    r.sequence = le64(p + 4);
    r.capturePosition = le64(p + 12);
    r.kind = p[20];
    r.flags = p[21];
    r.format = p[22];
    r.channels = p[23];
    // Offsets count from the length prefix, so the packet starts at 4 + 20 = 24, and l = 20 gives
    // an empty one. Records appended before a later malformed one stay in out.
    r.packet.assign(p + 24, p + 4 + l);
    out.push_back(std::move(r));
    pos += 4 + static_cast<int32_t>(l);
  }
  return true;
}

}  // namespace qv::voice::testing

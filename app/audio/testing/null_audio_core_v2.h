#pragma once
// A voice core that takes every setting and holds no audio. Stand-ins in tests
// and benchmarks derive from it and override only what they watch.
#include <cstdint>
#include <optional>
#include <span>

#include "audio/audio_core_v2.h"

namespace qv::audio::testing {

class NullAudioCoreV2 : public AudioCoreV2 {
 public:
  bool supports(const char*) const override { return true; }
  bool setFrameMs(AudioFrameMs) override { return true; }
  bool setBufferConfig(std::uint32_t, double, double, bool) override { return true; }
  bool setEncoderProfile(AudioEncoderProfile) override { return true; }
  bool setLeanWire(bool) override { return true; }
  bool setEncoderLoss(std::uint32_t, bool) override { return true; }
  bool setEncoderBitrate(std::uint32_t, std::uint32_t) override { return true; }
  std::int32_t encodedChannels() override { return 1; }
  bool setEncoderChannels(std::uint32_t) override { return true; }
  bool setRoomPermitted(bool) override { return true; }
  bool setArchiveSource(AudioArchiveSource) override { return true; }
  std::optional<std::int32_t> enqueueWhisperFramesForSource(
      std::uint32_t, std::span<const std::uint8_t>) override {
    return 0;
  }
  std::optional<std::int32_t> readEncodedFramesV2(EncodedDrainBuffer&) override { return 0; }
  std::optional<AudioBufferStats> bufferStats(std::uint32_t) override { return std::nullopt; }
  std::optional<AudioInputLevel> inputLevel() override { return std::nullopt; }
};

}  // namespace qv::audio::testing

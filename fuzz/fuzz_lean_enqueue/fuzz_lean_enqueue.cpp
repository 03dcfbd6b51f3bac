// Received frames as peers number them, queued through the audio lane: any
// frame numbers, lengths, classes and source ids. Nothing may throw,
// overflow or write past the receive buffer, and every queued batch holds
// exactly one record of the length it announces.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/virtual_clock.h"
#include "room_media/lean/lean_audio_lane.h"

namespace {

struct CheckingCore final : qv::audio::AudioCoreV2 {
  bool supports(const char*) const override { return true; }
  bool setFrameMs(qv::audio::AudioFrameMs) override { return true; }
  bool setBufferConfig(std::uint32_t, double, double, bool) override { return true; }
  bool setEncoderProfile(qv::audio::AudioEncoderProfile) override { return true; }
  bool setLeanWire(bool) override { return true; }
  bool setEncoderLoss(std::uint32_t, bool) override { return true; }
  bool setEncoderBitrate(std::uint32_t, std::uint32_t) override { return true; }
  std::int32_t encodedChannels() override { return 1; }
  bool setEncoderChannels(std::uint32_t) override { return true; }
  bool setRoomPermitted(bool) override { return true; }
  bool setArchiveSource(qv::audio::AudioArchiveSource) override { return true; }
  std::optional<std::int32_t> enqueueWhisperFramesForSource(
      std::uint32_t, std::span<const std::uint8_t> batch) override {
    std::uint32_t length = 0;
    std::memcpy(&length, batch.data(), 4);
    if (batch.size() > qv::room_media::LeanAudioLane::kReceiveBufferSize ||
        length + 4 != batch.size())
      std::abort();
    return 1;
  }
  std::optional<std::int32_t> readEncodedFramesV2(qv::audio::EncodedDrainBuffer&) override {
    return 0;
  }
  std::optional<qv::audio::AudioBufferStats> bufferStats(std::uint32_t) override { return {}; }
  std::optional<qv::audio::AudioInputLevel> inputLevel() override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckingCore core;
  qv::base::VirtualClock clock;
  qv::room_media::LeanAudioLane lane(
      core,
      [](const std::string& id) -> std::optional<std::uint32_t> {
        if (id == "full") return std::nullopt;
        return static_cast<std::uint32_t>(id.size() % 8);
      },
      clock);
  static const char* const kSources[] = {"a", "bb", "full", "ccc"};
  // Each frame: 8 bytes of frame number, a flags byte (source, 40 ms,
  // voiced, class), a length byte (times 6, so up past 1,275), then payload.
  size_t at = 0;
  while (at + 10 <= size) {
    std::int64_t frame;
    std::memcpy(&frame, data + at, 8);
    const std::uint8_t flags = data[at + 8];
    const size_t wanted = static_cast<size_t>(data[at + 9]) * 6;
    at += 10;
    const size_t length = std::min(wanted, size - at);
    qv::room_media::LeanInboundFrame f;
    f.frameNumber = frame;
    f.bytes = data + at;
    f.length = length;
    f.frameMs = flags & 0x04 ? 40 : 20;
    f.voiced = flags & 0x08;
    f.kind = static_cast<std::uint8_t>(flags >> 4);
    (void)lane.enqueueFrame(kSources[flags & 3], f);
    if (flags == 0xFF) lane.forget("a");
    at += length;
    clock.advance(std::chrono::milliseconds(flags));
  }
  return 0;
}

#pragma once
// The application's side of the voice core's exported functions: every
// wrapper passes its arguments as the export expects them and reads the
// result as the export documents it. All calls are synchronous and short
// and run on the main loop.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace qv::audio {

class NativeLibrary;

enum class AudioFrameMs : std::uint32_t { ms20 = 20 };

// Native profile numbers: 0 the default encoder settings, 2 the higher-rate
// ones; custom (3) is never sent.
enum class AudioEncoderProfile : std::uint32_t { legacy = 0, music = 2, custom = 3 };

// What the room archive taps: the user's own processed microphone.
enum class AudioArchiveSource : std::uint32_t { ownMic = 1 };

// Playout statistics of one receive slot.
struct AudioBufferStats {
  double bufferedMs = 0;
  double targetMs = 0;
  double jitterMs = 0;
  std::uint32_t underruns = 0;
  std::uint32_t capDrops = 0;
  bool inRoomTone = false;
  std::uint32_t concealed = 0;
  std::uint32_t fecFrames = 0;
  std::uint32_t plcFrames = 0;

  bool operator==(const AudioBufferStats&) const = default;
};

struct AudioInputLevel {
  double peakDbfs = 0;
};

// The drain buffer: one caller-owned block, allocated once and reused.
inline constexpr std::size_t kEncodedDrainCapacity = 65536;
using EncodedDrainBuffer = std::array<std::uint8_t, kEncodedDrainCapacity>;

// Slot value that addresses every receive slot.
inline constexpr std::uint32_t kEverySlot = 0xFFFFFFFFu;

class AudioCoreV2 {
 public:
  virtual ~AudioCoreV2() = default;

  // Whether the library exports `name`.
  virtual bool supports(const char* name) const = 0;
  // Setters answer true when the voice core accepted the value.
  virtual bool setFrameMs(AudioFrameMs frameMs) = 0;
  virtual bool setBufferConfig(std::uint32_t slot, double targetMs, double maxMs, bool strict) = 0;
  virtual bool setEncoderProfile(AudioEncoderProfile profile) = 0;
  virtual bool setLeanWire(bool on) = 0;
  // In-band FEC is never requested: the fec argument is not passed on.
  virtual bool setEncoderLoss(std::uint32_t lossPercent, bool fec) = 0;
  virtual bool setEncoderBitrate(std::uint32_t bitrate, std::uint32_t bitrate40) = 0;
  // 1 when the library does not say.
  virtual std::int32_t encodedChannels() = 0;
  virtual bool setEncoderChannels(std::uint32_t channels) = 0;
  virtual bool setRoomPermitted(bool on) = 0;
  virtual bool setArchiveSource(AudioArchiveSource source) = 0;
  // The native result (the batch length, 0 for no room, -1 invalid); none
  // when the export is missing.
  virtual std::optional<std::int32_t> enqueueWhisperFramesForSource(
      std::uint32_t slot, std::span<const std::uint8_t> batch) = 0;
  // Bytes of version-2 records written, or the negative native result; none
  // when the export is missing.
  virtual std::optional<std::int32_t> readEncodedFramesV2(EncodedDrainBuffer& buffer) = 0;
  virtual std::optional<AudioBufferStats> bufferStats(std::uint32_t slot) = 0;
  virtual std::optional<AudioInputLevel> inputLevel() = 0;
  // A descriptor that becomes readable when encoded frames are worth
  // draining (an eventfd, read back to zero by the drain), or -1: then
  // the drain polls.
  virtual int sendWakeFd() { return -1; }
};

// AudioCoreV2 over the plug-in library's exports. Each export is looked up
// at the first use of its operation and then kept (bound or absent) for the
// life of the object; a missing export disables only its own operation.
class DynamicAudioCoreV2 final : public AudioCoreV2 {
 public:
  explicit DynamicAudioCoreV2(std::shared_ptr<NativeLibrary> library);
  ~DynamicAudioCoreV2() override;

  bool supports(const char* name) const override;
  bool setFrameMs(AudioFrameMs frameMs) override;
  bool setBufferConfig(std::uint32_t slot, double targetMs, double maxMs, bool strict) override;
  bool setEncoderProfile(AudioEncoderProfile profile) override;
  bool setLeanWire(bool on) override;
  bool setEncoderLoss(std::uint32_t lossPercent, bool fec) override;
  bool setEncoderBitrate(std::uint32_t bitrate, std::uint32_t bitrate40) override;
  std::int32_t encodedChannels() override;
  bool setEncoderChannels(std::uint32_t channels) override;
  bool setRoomPermitted(bool on) override;
  bool setArchiveSource(AudioArchiveSource source) override;
  std::optional<std::int32_t> enqueueWhisperFramesForSource(
      std::uint32_t slot, std::span<const std::uint8_t> batch) override;
  std::optional<std::int32_t> readEncodedFramesV2(EncodedDrainBuffer& buffer) override;
  std::optional<AudioBufferStats> bufferStats(std::uint32_t slot) override;
  std::optional<AudioInputLevel> inputLevel() override;
  int sendWakeFd() override;

  // The twelve cached exports, in the order of their slots.
  enum class Export : std::size_t {
    enqueueWhisper,
    readEncodedV2,
    roomPermitted,
    inputLevel,
    bufferConfig,
    bufferStats,
    archiveSource,
    encoderProfile,
    frameMs,
    leanWire,
    encoderBitrate,
    encoderLoss,
  };
  static constexpr std::size_t kCachedExports = 12;

 private:
  void* bound(Export which);

  std::shared_ptr<NativeLibrary> library_;
  // Null until first use; then the function, or absent.
  std::array<void*, kCachedExports> slots_{};
  std::array<bool, kCachedExports> resolved_{};
};

// The binding the composition root shares; none when the library cannot be
// opened.
std::unique_ptr<DynamicAudioCoreV2> tryCreateAudioCoreV2(
    const std::function<std::shared_ptr<NativeLibrary>()>& open);

}  // namespace qv::audio

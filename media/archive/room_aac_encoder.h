#pragma once

#include <cstdint>
#include <memory>

namespace quorvanta::media {

// Receives each encoded AAC frame (raw, no header) with the number of input
// samples it stands for; false fails the encoder's current operation.
using AacFrameHandler = bool (*)(void* context, const uint8_t* frame, uint32_t length,
                                 uint32_t samples);

class RoomAacEncoderPort {
 public:
  virtual ~RoomAacEncoderPort() = default;
  virtual bool open(uint32_t sampleRate, uint32_t channelCount, uint32_t bitrate,
                    AacFrameHandler frameHandler, void* context) = 0;
  virtual bool encode(const int16_t* samples, uint32_t count, uint64_t position) = 0;
  virtual bool flush() = 0;
  virtual bool close() = 0;
};

struct AacEncoderState;

// 48 kHz mono s16 to AAC-LC with libavcodec's native encoder, in 1,024-sample
// frames. Gaps in the input positions become silence. Every codec instance
// starts with one packet of priming only; it is kept from the handler, so
// frames and reported samples match the input frames one to one. A flush
// drains everything and goes on with a fresh codec instance.
class PlatformRoomAacEncoder final : public RoomAacEncoderPort {
 public:
  static constexpr uint32_t kFrameSamples = 1024;

  PlatformRoomAacEncoder();
  ~PlatformRoomAacEncoder() override;

  bool open(uint32_t sampleRate, uint32_t channelCount, uint32_t bitrate,
            AacFrameHandler frameHandler, void* context) override;
  bool encode(const int16_t* samples, uint32_t count, uint64_t position) override;
  bool flush() override;
  bool close() override;

  uint64_t pendingSamples() const;

 private:
  std::unique_ptr<AacEncoderState> state_;
};

}  // namespace quorvanta::media

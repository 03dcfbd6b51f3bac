#pragma once

#include <cstdint>

#include "engine/pcm_block.h"

struct OpusEncoder;

namespace quorvanta::media {

class DvrSegmentStore;

class OpusArchivePort {
 public:
  virtual ~OpusArchivePort() = default;
  virtual bool open() = 0;
  virtual bool write(const PcmBlock& block, bool discontinuity) = 0;
  virtual bool close() = 0;
};

// Encodes the ingest stream into 20 ms Opus packets for the segment store:
// a fresh encoder per segment, a drain packet at every segment end, a new
// segment at every gap or discontinuity.
class OpusArchiveWriter final : public OpusArchivePort {
 public:
  static constexpr uint32_t kFrameSize = 960;
  static constexpr int kBitrate = 96000;
  static constexpr int kComplexity = 5;

  OpusArchiveWriter(DvrSegmentStore& store, uint64_t segmentDuration);
  ~OpusArchiveWriter() override;

  bool open() override;
  bool write(const PcmBlock& block, bool discontinuity) override;
  bool close() override;

 private:
  bool encodeFrame(const int16_t* frame, uint64_t position, uint32_t advance);
  bool drain(bool finish, bool partial);
  void destroyEncoder();

  DvrSegmentStore& store_;
  OpusEncoder* encoder_ = nullptr;
  uint32_t fill_ = 0;
  uint64_t bufferStart_ = 0;
  uint64_t expectedNext_ = 0;
  uint64_t encodedEnd_ = 0;
  uint32_t packetsInSegment_ = 0;
  const uint32_t packetsPerSegment_;
  bool hasExpected_ = false;
  bool hasEncodedEnd_ = false;
  bool open_ = false;
  int16_t frame_[kFrameSize * 2] = {};
  uint8_t packet_[4096];
};

}  // namespace quorvanta::media

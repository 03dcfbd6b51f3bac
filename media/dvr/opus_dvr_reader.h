#pragma once

#include <cstdint>
#include <vector>

#include "dvr/dvr_files.h"
#include "dvr/dvr_segment_store.h"
#include "engine/pcm_block.h"

struct OpusDecoder;

namespace quorvanta::media {

class DvrReaderPort {
 public:
  virtual ~DvrReaderPort() = default;
  virtual bool open(const SeekPoint& point) = 0;
  virtual bool read(PcmBlock& block) = 0;
};

// Decodes one segment from its first packet and delivers blocks from the
// seek point's target to the segment's end. A packet that decodes to more
// than one block's worth is delivered over several reads.
class OpusDvrReader final : public DvrReaderPort {
 public:
  explicit OpusDvrReader(DvrSegmentStore& store);
  ~OpusDvrReader() override;

  bool open(const SeekPoint& point) override;
  bool read(PcmBlock& block) override;

 private:
  bool exhaust() {
    exhausted_ = true;
    return false;
  }
  void destroyDecoder();

  DvrSegmentStore& store_;
  std::vector<uint8_t> bytes_;
  OpusDecoder* decoder_ = nullptr;
  uint64_t readOffset_ = 0;
  uint64_t expectedPosition_ = 0;
  uint64_t outputPosition_ = 0;
  uint64_t target_ = 0;
  uint64_t end_ = 0;
  uint32_t preSkipLeft_ = 0;
  bool strictPositions_ = false;
  bool open_ = false;
  bool exhausted_ = false;
  // Decoded frames of the current packet not yet delivered.
  uint32_t pcmFrames_ = 0;
  uint32_t pcmOffset_ = 0;
  int16_t pcm_[kMaxFrameSize * 2];
};

}  // namespace quorvanta::media

/*
 * Loads one stored segment into memory, checks its header against the seek point and decodes its
 * packet records into PCM blocks. open resets all state; read hands out what is left of the
 * current packet and decodes the next one when that runs dry. Decoding begins at the first packet
 * even for a later target, and the samples before the target are dropped. After the end or a bad
 * record, read returns false until the next open.
 */
#include "dvr/opus_dvr_reader.h"

#include <opus/opus.h>

#include <algorithm>
#include <cstring>

namespace quorvanta::media {

namespace {

// Reads little-endian whatever the host order: bytes 80 BB 00 00 give 0x80 + 0xBB00 = 48000.
uint64_t le(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

OpusDvrReader::OpusDvrReader(DvrSegmentStore& store) : store_(store) {}

OpusDvrReader::~OpusDvrReader() {
  destroyDecoder();
}

void OpusDvrReader::destroyDecoder() {
  if (decoder_ != nullptr) opus_decoder_destroy(decoder_);
  decoder_ = nullptr;
}

bool OpusDvrReader::open(const SeekPoint& point) {
  open_ = false;
  exhausted_ = false;
  pcmFrames_ = 0;
  pcmOffset_ = 0;
  destroyDecoder();
  bytes_.clear();
  // A target equal to the end is accepted; read then skips everything and reports the end.
  if (!(point.startSample < point.endSample && point.startSample <= point.targetSample &&
        point.targetSample <= point.endSample)) {
    return false;
  }
  if (!store_.readSegment(point, bytes_)) return false;
  if (bytes_.size() < kSegmentHeaderBytes) return false;
  const uint8_t* h = bytes_.data();
  static constexpr char kMagic[8] = {'Q', 'V', 'O', 'P', 'U', 'S', '2', 0};
  if (std::memcmp(h, kMagic, 8) != 0 || le(h + 8, 4) != 2 || le(h + 12, 4) != 48000 ||
      le(h + 16, 2) != 2 || le(h + 18, 4) != point.preSkip || le(h + 22, 8) != point.startSample) {
    return false;
  }
  int error = OPUS_OK;
  decoder_ = opus_decoder_create(48000, 2, &error);
  if (error != OPUS_OK || decoder_ == nullptr) {
    decoder_ = nullptr;
    return false;
  }
  readOffset_ = kSegmentHeaderBytes;
  expectedPosition_ = point.startSample;
  outputPosition_ = point.startSample;
  target_ = point.targetSample;
  end_ = point.endSample;
  preSkipLeft_ = point.preSkip;
  strictPositions_ = true;
  open_ = true;
  return true;
}

bool OpusDvrReader::read(PcmBlock& block) {
  if (!open_ || exhausted_) return false;
  for (;;) {
    if (pcmOffset_ < pcmFrames_) {
      if (outputPosition_ >= end_) return exhaust();
      // Capping at end_ keeps padding and the drain packet's surplus out of the output. For a
      // segment from 0 to 9900, 12 packets decode to 11520 frames, but delivery stops at 9900.
      const uint64_t left = end_ - outputPosition_;
      const uint32_t n = static_cast<uint32_t>(
          std::min<uint64_t>({left, pcmFrames_ - pcmOffset_, kMaxBlockFrames}));
      block.startSample = outputPosition_;
      block.epoch = 0;
      block.frameCount = n;
      std::memcpy(block.frames, pcm_ + static_cast<size_t>(pcmOffset_) * 2,
                  static_cast<size_t>(n) * 4);
      std::memset(block.frames + static_cast<size_t>(n) * 2, 0,
                  static_cast<size_t>(kMaxBlockFrames - n) * 4);
      pcmOffset_ += n;
      outputPosition_ += n;
      return true;
    }
    pcmFrames_ = 0;
    pcmOffset_ = 0;
    if (readOffset_ >= bytes_.size()) return exhaust();

    const size_t remaining = bytes_.size() - readOffset_;
    if (remaining < kRecordHeadBytes) return exhaust();
    const uint8_t* r = bytes_.data() + readOffset_;
    const uint64_t position = le(r, 8);
    const uint32_t frameSize = static_cast<uint32_t>(le(r + 8, 2));
    const uint32_t advance = static_cast<uint32_t>(le(r + 10, 2));
    const uint32_t length = static_cast<uint32_t>(le(r + 12, 2));
    // The check on remaining above keeps this subtraction from wrapping below zero.
    if (remaining - kRecordHeadBytes < length) return exhaust();
    if (frameSize < 1 || frameSize > kMaxFrameSize || advance > frameSize || length < 1 ||
        length > kMaxPacketBytes || (strictPositions_ && position != expectedPosition_)) {
      return exhaust();
    }
    readOffset_ += kRecordHeadBytes + length;
    const int decoded = opus_decode(decoder_, r + kRecordHeadBytes, static_cast<opus_int32>(length),
                                    pcm_, static_cast<int>(frameSize), 0);
    if (decoded != static_cast<int>(frameSize)) return exhaust();
    // Positions move by advance, not frameSize: a padded packet may count for 300 of its 960
    // frames, and a drain packet for 0.
    expectedPosition_ += advance;

    uint32_t offset = 0;
    // Pre-skip is dropped without moving outputPosition_, while skipping to the target does move
    // it. With pre-skip 312 and a target 1000 past the start, the first packet loses 312 + 648
    // frames and the second 352, so delivery begins at its frame 352.
    const uint32_t skipDelay = std::min(preSkipLeft_, frameSize);
    preSkipLeft_ -= skipDelay;
    offset += skipDelay;
    if (outputPosition_ < target_) {
      const uint32_t skip =
          static_cast<uint32_t>(std::min<uint64_t>(target_ - outputPosition_, frameSize - offset));
      offset += skip;
      outputPosition_ += skip;
    }
    if (outputPosition_ >= end_) return exhaust();
    pcmFrames_ = frameSize;
    pcmOffset_ = offset;
  }
}

}  // namespace quorvanta::media

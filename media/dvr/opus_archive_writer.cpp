/*
 * Cuts a stream of stereo PCM blocks into 960-frame Opus packets and passes each to the segment
 * store with its sample position. write gathers samples in frame_ and encodes whenever 960 are
 * there; drain ends a segment by flushing, adding a silent packet and resetting the encoder. open
 * has to succeed before write accepts anything, and close drains before it closes the store.
 * Nothing here locks, so calls must not overlap.
 */
#include "dvr/opus_archive_writer.h"

#include <opus/opus.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "dvr/dvr_segment_store.h"

namespace quorvanta::media {

namespace {

// Returns 0 for a duration that is not a whole number of packets, and open then refuses. A
// duration of 240000 gives 240000 / 960 = 250 packets.
uint32_t packetsFor(uint64_t duration) {
  if (duration == 0 || duration % OpusArchiveWriter::kFrameSize != 0) return 0;
  const uint64_t q = duration / OpusArchiveWriter::kFrameSize;
  return q > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(q);
}

constexpr int16_t kSilence[OpusArchiveWriter::kFrameSize * 2] = {};

}  // namespace

OpusArchiveWriter::OpusArchiveWriter(DvrSegmentStore& store, uint64_t segmentDuration)
    : store_(store), packetsPerSegment_(packetsFor(segmentDuration)) {}

OpusArchiveWriter::~OpusArchiveWriter() {
  try {
    close();
  } catch (...) {
  }
  destroyEncoder();
}

void OpusArchiveWriter::destroyEncoder() {
  if (encoder_ != nullptr) opus_encoder_destroy(encoder_);
  encoder_ = nullptr;
}

bool OpusArchiveWriter::open() {
  if (open_) return true;
  if (packetsPerSegment_ == 0) return false;
  int error = OPUS_OK;
  encoder_ = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
  if (error != OPUS_OK || encoder_ == nullptr) {
    encoder_ = nullptr;
    return false;
  }
  opus_int32 lookahead = -1;
  if (opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(kBitrate)) != OPUS_OK ||
      opus_encoder_ctl(encoder_, OPUS_SET_COMPLEXITY(kComplexity)) != OPUS_OK ||
      opus_encoder_ctl(encoder_, OPUS_GET_LOOKAHEAD(&lookahead)) != OPUS_OK || lookahead < 0) {
    destroyEncoder();
    return false;
  }
  bool stored = false;
  try {
    // The encoder's lookahead becomes the store's pre-skip, the count of leading decoded samples
    // the reader drops, so it is set before the store opens.
    stored = store_.setPreSkip(static_cast<uint32_t>(lookahead)) && store_.open();
  } catch (...) {
    stored = false;
  }
  if (!stored) {
    destroyEncoder();
    return false;
  }
  fill_ = 0;
  packetsInSegment_ = 0;
  hasExpected_ = false;
  hasEncodedEnd_ = false;
  open_ = true;
  return true;
}

bool OpusArchiveWriter::encodeFrame(const int16_t* frame, uint64_t position, uint32_t advance) {
  const opus_int32 length =
      opus_encode(encoder_, frame, static_cast<int>(kFrameSize), packet_, sizeof packet_);
  if (length <= 0) return false;
  if (!store_.appendPacket(position, kFrameSize, packet_, static_cast<uint32_t>(length), advance)) {
    return false;
  }
  if (advance != 0) {
    encodedEnd_ = position + advance;
    hasEncodedEnd_ = true;
  }
  return true;
}

// Example: with 300 frames buffered from 9600, partial pads them to 960 and stores them with
// advance 300, so encodedEnd_ is 9900. The silent packet then goes in at 9900 with advance 0.
bool OpusArchiveWriter::drain(bool finish, bool partial) {
  if (encoder_ == nullptr) return false;
  if (partial && fill_ > 0) {
    std::fill(frame_ + fill_ * 2, frame_ + kFrameSize * 2, int16_t{0});
    if (!encodeFrame(frame_, bufferStart_, fill_)) return false;
    fill_ = 0;
  }
  // The drain packet carries the encoder's delayed last samples.
  if (!encodeFrame(kSilence, hasEncodedEnd_ ? encodedEnd_ : expectedNext_, 0)) return false;
  if (finish && !store_.finishSegmentLocked()) return false;
  packetsInSegment_ = 0;
  // The reader starts each segment with a new decoder, so the next packet must not build on
  // earlier encoder state.
  return opus_encoder_ctl(encoder_, OPUS_RESET_STATE) == OPUS_OK;
}

bool OpusArchiveWriter::write(const PcmBlock& block, bool discontinuity) {
  if (!open_ || block.frameCount == 0 || block.frameCount > kMaxBlockFrames) return false;
  if (hasExpected_) {
    if (block.startSample < expectedNext_) return false;
    const bool gap = block.startSample > expectedNext_;
    if ((gap || discontinuity) && !drain(true, true)) return false;
  }
  expectedNext_ = block.startSample + block.frameCount;
  hasExpected_ = true;

  uint32_t copied = 0;
  while (copied < block.frameCount) {
    if (fill_ == 0) bufferStart_ = block.startSample + copied;
    const uint32_t n = std::min(kFrameSize - fill_, block.frameCount - copied);
    std::memcpy(frame_ + fill_ * 2, block.frames + copied * 2, static_cast<size_t>(n) * 4);
    fill_ += n;
    copied += n;
    if (fill_ == kFrameSize) {
      if (encoder_ == nullptr) return false;
      // Runs when packet 251 of a 250-packet segment is ready. partial is false because frame_
      // already holds that packet, which belongs to the next segment.
      if (packetsInSegment_ >= packetsPerSegment_ && !drain(true, false)) return false;
      if (!encodeFrame(frame_, bufferStart_, kFrameSize)) return false;
      ++packetsInSegment_;
      fill_ = 0;
    }
  }
  return true;
}

bool OpusArchiveWriter::close() {
  if (!open_) return true;
  bool ok = true;
  if (hasExpected_) {
    try {
      // finish is false because store_.close() follows, and it runs even when the drain failed.
      ok = drain(false, true);
    } catch (...) {
      ok = false;
    }
  }
  destroyEncoder();
  open_ = false;
  return store_.close() && ok;
}

}  // namespace quorvanta::media

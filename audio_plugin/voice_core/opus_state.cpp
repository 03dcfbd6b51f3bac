/*
 * Sets up and clones Opus codec states in memory allocated once by the constructors, sized for the
 * larger of the mono and stereo layouts.
 */
#include "voice_core/opus_state.h"

#include <opus.h>

#include <algorithm>
#include <cstring>

namespace qv::voice {

namespace {

// Rounds up to whole blocks: with 16-byte blocks, 33 bytes take 3.
size_t blocksFor(int bytes) {
  return (static_cast<size_t>(bytes) + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
}

}  // namespace

OpusDecoderState::OpusDecoderState()
    : memory_(new std::max_align_t[blocksFor(
          std::max(opus_decoder_get_size(1), opus_decoder_get_size(2)))]) {}

bool OpusDecoderState::create(int channels) {
  // Cleared first, so a failed create leaves get() returning null instead of a half-initialised
  // decoder.
  live_ = false;
  channels_ = 0;
  if (channels != 1 && channels != 2) return false;
  if (opus_decoder_init(reinterpret_cast<OpusDecoder*>(memory_.get()), 48000, channels) !=
      OPUS_OK) {
    return false;
  }
  channels_ = channels;
  live_ = true;
  return true;
}

void OpusDecoderState::copyFrom(const OpusDecoderState& other) {
  if (!other.live_) {
    release();
    return;
  }
  // The size follows the source's channel count and fits, because each buffer has room for either
  // layout.
  std::memcpy(memory_.get(), other.memory_.get(),
              static_cast<size_t>(opus_decoder_get_size(other.channels_)));
  channels_ = other.channels_;
  live_ = true;
}

OpusEncoderState::OpusEncoderState()
    : memory_(new std::max_align_t[blocksFor(
          std::max(opus_encoder_get_size(1), opus_encoder_get_size(2)))]) {}

bool OpusEncoderState::create(int channels, int application) {
  // As in the decoder, failure leaves the state not live.
  live_ = false;
  channels_ = 0;
  if (channels != 1 && channels != 2) return false;
  if (opus_encoder_init(reinterpret_cast<OpusEncoder*>(memory_.get()), 48000, channels,
                        application) != OPUS_OK) {
    return false;
  }
  channels_ = channels;
  application_ = application;
  live_ = true;
  return true;
}

}  // namespace qv::voice

#pragma once

#include <cstddef>
#include <memory>

struct OpusDecoder;
struct OpusEncoder;

namespace qv::voice {

// A 48 kHz Opus decoder living in memory reserved up front (room for stereo),
// so that creating, re-creating and copying it never allocates. The library's
// decoder state is one plain block, which makes a byte copy a valid clone.
class OpusDecoderState {
 public:
  OpusDecoderState();
  OpusDecoderState(const OpusDecoderState&) = delete;
  OpusDecoderState& operator=(const OpusDecoderState&) = delete;

  bool create(int channels);
  void release() {
    live_ = false;
    channels_ = 0;
  }
  void copyFrom(const OpusDecoderState& other);
  bool live() const { return live_; }
  int channels() const { return channels_; }
  OpusDecoder* get() { return live_ ? reinterpret_cast<OpusDecoder*>(memory_.get()) : nullptr; }

 private:
  std::unique_ptr<std::max_align_t[]> memory_;
  int channels_ = 0;
  bool live_ = false;
};

// A 48 kHz Opus encoder in reserved memory (room for stereo).
class OpusEncoderState {
 public:
  OpusEncoderState();
  OpusEncoderState(const OpusEncoderState&) = delete;
  OpusEncoderState& operator=(const OpusEncoderState&) = delete;

  bool create(int channels, int application);
  void release() {
    live_ = false;
    channels_ = 0;
  }
  bool live() const { return live_; }
  int channels() const { return channels_; }
  int application() const { return application_; }
  OpusEncoder* get() { return live_ ? reinterpret_cast<OpusEncoder*>(memory_.get()) : nullptr; }

 private:
  std::unique_ptr<std::max_align_t[]> memory_;
  int channels_ = 0;
  int application_ = 0;
  bool live_ = false;
};

}  // namespace qv::voice

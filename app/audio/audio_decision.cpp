/*
 * Sends the voice core only the parts of a decision that differ from the last one fully accepted,
 * and formats decisions as text.
 */
#include "audio/audio_decision.h"

namespace qv::audio {

namespace {
const char* flag(bool b) {
  return b ? "true" : "false";
}
}  // namespace

std::string AudioControllerDecision::toString() const {
  return "Decision(" + std::to_string(static_cast<std::uint32_t>(frameMs)) + " ms, " +
         std::to_string(kbps) + " kbps, fec: " + flag(fec) + ", loss: " + std::to_string(loss) +
         ", dtx: " + flag(dtx) + ", red: " + flag(red) + ")";
}

bool AudioDecisionApplier::apply(const AudioControllerDecision& decision) {
  if (last_ == decision) return true;
  // Runs until a decision has been accepted in full; a refusal stops before bitrate and loss.
  if (!last_ && !core_.setFrameMs(AudioFrameMs::ms20)) return false;
  bool ok = true;
  if (!last_ || last_->kbps != decision.kbps) {
    // The core takes bits per second: 96 kbps becomes 96000, for both bitrate arguments.
    const auto bitrate = static_cast<std::uint32_t>(decision.kbps) * 1000u;
    ok = core_.setEncoderBitrate(bitrate, bitrate);
  }
  if (!last_ || last_->loss != decision.loss) {
    // Tried even when the bitrate was refused; either refusal keeps last_ unchanged.
    if (!core_.setEncoderLoss(static_cast<std::uint32_t>(decision.loss), false)) ok = false;
  }
  if (ok) last_ = decision;
  return ok;
}

}  // namespace qv::audio

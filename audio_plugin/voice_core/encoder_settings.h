/*
 * Holds the values the voice encoder is configured with, checks their ranges and builds a set for
 * a numbered profile.
 */
#pragma once

#include <cstdint>

namespace qv::voice {

struct EncoderSettings {
  uint32_t preset = 0;
  uint32_t bitrate = 0;
  uint32_t bitrate40 = 0;
  uint8_t flagA = 1;
  uint8_t flagB = 1;
  uint8_t fec = 0;
  uint32_t lossPercent = 0;
  uint8_t flagC = 0;
  uint32_t complexity = 9;
  uint32_t profileClass = 0;
  uint8_t flagD = 0;
  uint32_t frameMs = 20;
  uint32_t channels = 1;

  bool valid() const {
    // A rate of 0 passes as not set; for bitrate40 it makes 40 ms packets use bitrate.
    auto rateOk = [](uint32_t b) { return b == 0 || (b >= 6000 && b <= 510000); };
    return complexity <= 10 && lossPercent <= 100 && (frameMs == 20 || frameMs == 40) &&
           rateOk(bitrate) && rateOk(bitrate40) && (channels == 1 || channels == 2);
  }

  // The settings of an encoder profile; frameMs and channels are kept.
  static EncoderSettings forProfile(uint32_t profile, const EncoderSettings& current) {
    EncoderSettings s;
    s.preset = profile;
    // Other profile numbers keep the member defaults, so both rates stay 0 and the encoder falls
    // back to its minimum.
    if (profile == 1 || profile == 2) {
      s.bitrate = 64000;
      s.bitrate40 = 64000;
      s.lossPercent = 5;
      s.complexity = 10;
      s.profileClass = 2;
    }
    s.frameMs = current.frameMs;
    s.channels = current.channels;
    return s;
  }
};

}  // namespace qv::voice

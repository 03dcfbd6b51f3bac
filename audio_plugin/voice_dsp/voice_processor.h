#pragma once

#include <cstdint>

#include "voice_dsp/voice_dsp_settings.h"

namespace qv::voice {

// The voice enhancement engine: processes float blocks in place, one frame at
// a time in double precision, through the main chain or the finishing chain.
// Settings changes are crossfaded between two complete states. No lock: the
// owner serialises every call.
class VoiceProcessor {
 public:
  static constexpr int kMeterCount = 16;
  static constexpr int kTransformSize = 256;

  // Null when memory is short.
  static VoiceProcessor* create() noexcept;
  static void destroy(VoiceProcessor* p) noexcept;

  // finishing: 0 main chain, 1 finishing chain. Starts over with fresh memories.
  void prepare(std::uint32_t rate, int finishing) noexcept;
  // Starts a crossfade to the settings; no effect while busy.
  void applySettings(const VoiceDspSettings& settings) noexcept;
  bool isBusy() const noexcept;
  // Replaces the stored settings without starting a crossfade; the next
  // prepare builds from them.
  void storeSettings(const VoiceDspSettings& settings) noexcept;
  bool isPrepared() const noexcept;
  // Up to two channel buffers, processed in place; further buffers untouched.
  // Once silence (positive zeros) would leave every state as it is, blocks
  // of it pass through without work, with the same output.
  void process(float* const* channels, int channelCount, int frames) noexcept;
  // Silence passes through without work.
  bool isResting() const noexcept;
  // meters: 16 floats; spectrum: 257 floats. Either may be null.
  void readMeters(float* meters, float* spectrum) const noexcept;

  VoiceProcessor(const VoiceProcessor&) = delete;
  VoiceProcessor& operator=(const VoiceProcessor&) = delete;

 protected:
  VoiceProcessor() = default;
  ~VoiceProcessor() = default;
};

}  // namespace qv::voice

// The first byte picks the reader: even, the audio preferences document;
// odd, a peer's control text for the connection fix. Readers refuse what is
// malformed with their own error and never crash; what they accept writes
// back to the same value.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "audio_setup/audio_preferences.h"
#include "room_media/core/quality_hint.h"

namespace {

void preferences(std::string_view text) {
  qv::audio_setup::AudioPreferences p;
  try {
    p = qv::audio_setup::parseAudioPreferencesDocument(text);
  } catch (const qv::audio_setup::FormatError&) {
    return;
  }
  if (p.inputGain < 0 || p.inputGain > qv::audio_setup::AudioPreferences::kInputGainCeiling ||
      p.outputVolume < 0 || p.outputVolume > 2) {
    std::abort();
  }
  if (!(qv::audio_setup::parseAudioPreferencesDocument(p.toJson()) == p)) std::abort();
}

void controlText(std::string_view text) {
  const qv::room_media::FixText t = qv::room_media::classifyFixText(text);
  if (t.hint) {
    const auto& h = *t.hint;
    if (h.ttl < 30 || h.ttl > 600 || (h.kbps && (*h.kbps < 12 || *h.kbps > 48)) ||
        (h.jitMs && (*h.jitMs < 40 || *h.jitMs > 250)) ||
        (h.frameMs && *h.frameMs != 20 && *h.frameMs != 40)) {
      std::abort();
    }
    const auto again = qv::room_media::classifyFixText(h.toJson());
    if (!again.hint || !(*again.hint == h)) std::abort();
  }
  if (t.ack && t.ack->lossPct && (*t.ack->lossPct < 0 || *t.ack->lossPct > 100)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    preferences(rest);
  } else {
    controlText(rest);
  }
  return 0;
}

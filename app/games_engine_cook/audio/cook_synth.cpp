/*
 * Synthesizes the cook cues from a small table of tone and noise segments, without any sound
 * files. make() renders the segments of a cue to 16-bit samples and makeWav() puts a WAV header
 * before them. pcm() and wav() keep the results, so each cue is rendered once, on first use.
 */
#include "games_engine_cook/audio/cook_synth.h"

#include <cmath>
#include <numbers>
#include <optional>

namespace qv::games::cook {

namespace {

using Segment = CookSynth::Segment;

// Rows are indexed by the cue's number, as are the names in cueName(), so both must follow the
// order of the enum. The segments of a row sound one after the other.
const std::array<std::vector<Segment>, kCookCueCount>& table() {
  static const std::array<std::vector<Segment>, kCookCueCount> kTable = {{
      {{900, 500, 45, 2, 0.8}, {300, 200, 30, 0, 0.5}},
      {{0, 0, 220, 2, 0.35}},
      {{880, 880, 110, 0, 0.7}, {1320, 1320, 200, 0, 0.7}},
      {{520, 520, 130, 1, 0.5}, {390, 390, 130, 1, 0.5}, {520, 520, 130, 1, 0.5}},
      {{660, 660, 70, 0, 0.6}, {990, 990, 110, 0, 0.6}},
      {{1175, 1175, 90, 0, 0.7}, {1568, 1568, 220, 0, 0.7}},
      {{220, 160, 180, 1, 0.45}},
      {{300, 600, 160, 1, 0.5}, {600, 300, 160, 1, 0.5}},
      {{400, 1200, 110, 2, 0.5}},
      {{500, 900, 90, 0, 0.5}},
      {{0, 0, 120, 2, 0.4}, {700, 900, 60, 0, 0.4}},
      {{300, 120, 220, 0, 0.55}},
      {{0, 0, 320, 2, 0.3}},
      {{200, 260, 180, 0, 0.5}, {260, 200, 180, 0, 0.5}},
      {{350, 350, 60, 1, 0.4}, {260, 260, 90, 1, 0.4}},
  }};
  return kTable;
}

// Writes the lowest byte first, as WAV requires, whatever the machine's own order: 0x01020304
// becomes 04 03 02 01.
void putU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void putU16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// The array of five is four letters and the closing zero, so a tag of another length does not
// compile.
void putTag(std::vector<std::uint8_t>& out, std::size_t at, const char (&tag)[5]) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(tag[i]);
}

}  // namespace

std::string_view cueName(CookCue cue) noexcept {
  static constexpr std::array<std::string_view, kCookCueCount> kNames = {
      "chop", "sizzle",  "ready",  "burn", "orderIn", "serve", "wrong",   "fire",
      "dash", "throwIt", "splash", "lost", "gust",    "tide",  "beltTurn"};
  return kNames[static_cast<int>(cue)];
}

const std::vector<Segment>& CookSynth::segments(CookCue cue) {
  return table()[static_cast<int>(cue)];
}

int CookSynth::durationMs(CookCue cue) noexcept {
  int ms = 0;
  for (const Segment& s : table()[static_cast<int>(cue)]) ms += s.ms;
  return ms;
}

// The noise seed depends only on the cue, so a cue gives the same samples each time; cue 1 starts
// from 977 + 12345 = 13322. The noise runs on across segments, while phase and envelope start anew
// in each.
std::vector<std::int16_t> CookSynth::make(CookCue cue) {
  // The noise generator is 31-bit; 64-bit arithmetic keeps the product
  // exact before it is masked.
  std::uint64_t noise = static_cast<std::uint64_t>(static_cast<int>(cue)) * 977 + 12345;
  std::vector<std::int16_t> out;
  for (const Segment& s : segments(cue)) {
    const int n = kRate * s.ms / 1000;
    double phase = 0;
    for (int i = 0; i < n; ++i) {
      const double f = static_cast<double>(i) / n;
      // Rises from silence over about 88 samples to avoid a click at the start; the envelope then
      // falls to almost nothing at the end. Halfway through a long segment it is 0.5 * 0.85 =
      // 0.425.
      const double attack = std::min(1.0, i / 88.2);
      const double envelope = attack * (1 - f) * (1 - 0.3 * f);
      // Adding up the phase step by step keeps the wave unbroken while the pitch glides; from 300
      // to 600 Hz, the middle sample advances at 450 Hz.
      phase += 2 * std::numbers::pi * (s.startHz + (s.endHz - s.startHz) * f) / kRate;
      double value;
      if (s.wave == 2) {
        noise = (noise * 1103515245ull + 12345ull) & 0x7FFFFFFFull;
        // Maps the 31-bit number to about -1 to 1.
        value = static_cast<double>(noise) / 1073741823.0 - 1;
      } else if (s.wave == 1) {
        value = std::sin(phase) >= 0 ? 0.6 : -0.6;
      } else {
        value = std::sin(phase);
      }
      // round() takes halves away from zero.
      out.push_back(static_cast<std::int16_t>(std::round(value * envelope * s.gain * kPeak)));
    }
  }
  return out;
}

// The header takes 44 bytes, and the size at offset 4 leaves out the first 8 bytes of the file.
// For 100 samples the data is 200 bytes, that field 236 and the whole image 244.
std::vector<std::uint8_t> CookSynth::makeWav(const std::vector<std::int16_t>& samples) {
  const std::uint32_t dataSize = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<std::uint8_t> out(44 + dataSize);
  putTag(out, 0, "RIFF");
  putU32(out, 4, 36 + dataSize);
  putTag(out, 8, "WAVE");
  putTag(out, 12, "fmt ");
  putU32(out, 16, 16);
  putU16(out, 20, 1);
  // These fields depend on each other: one channel of 16 bits makes 2 bytes per frame and kRate *
  // 2 bytes per second, so another format must change them together.
  putU16(out, 22, 1);
  putU32(out, 24, kRate);
  putU32(out, 28, kRate * 2);
  putU16(out, 32, 2);
  putU16(out, 34, 16);
  putTag(out, 36, "data");
  putU32(out, 40, dataSize);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The cast keeps the bits of negative samples: -2 becomes 0xFFFE, written as FE FF.
    putU16(out, 44 + 2 * i, static_cast<std::uint16_t>(samples[i]));
  }
  return out;
}

// A filled slot is not replaced, so the returned reference stays valid. Slots are filled without a
// lock, so calls must not overlap on different threads.
const std::vector<std::int16_t>& CookSynth::pcm(CookCue cue) {
  static std::array<std::optional<std::vector<std::int16_t>>, kCookCueCount> cache;
  auto& slot = cache[static_cast<int>(cue)];
  if (!slot) slot = make(cue);
  return *slot;
}

const std::vector<std::uint8_t>& CookSynth::wav(CookCue cue) {
  static std::array<std::optional<std::vector<std::uint8_t>>, kCookCueCount> cache;
  auto& slot = cache[static_cast<int>(cue)];
  if (!slot) slot = makeWav(pcm(cue));
  return *slot;
}

}  // namespace qv::games::cook

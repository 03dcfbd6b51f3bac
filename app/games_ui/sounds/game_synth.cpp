/*
 * Turns a cue into samples and the samples into a WAV image. make() runs one loop over the cue's
 * length, computes a value per sample with that cue's formula, then clamps it, fades the ends and
 * scales to 16 bits; toWav() puts the header in front. wav() builds on pcm(), and both keep their
 * result per cue from the first call on. The cue's value is the index into the duration table and
 * the caches, so these depend on the order of GameCue.
 */
#include "games_ui/sounds/game_synth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace qv::games {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

// 31-bit linear congruential noise in -1..1.
class Noise {
 public:
  // The seed depends on the cue alone, so making a cue again repeats its noise; thud (1) starts
  // from 7919 + 424242 = 432161.
  explicit Noise(int cueIndex) : state_(static_cast<std::uint64_t>(cueIndex) * 7919 + 424242) {}
  double next() {
    state_ = (state_ * 1103515245ull + 12345ull) % 2147483648ull;
    return static_cast<double>(state_) / 1073741823.0 - 1;
  }

 private:
  std::uint64_t state_;
};

constexpr std::array<int, 5> kDurationMs = {260, 240, 150, 260, 760};

}  // namespace

int GameSynth::lengthOf(GameCue cue) noexcept {
  // Integer division drops the fraction: snap gives 150 * 22050 / 1000 = 3307 samples.
  return kDurationMs[static_cast<std::size_t>(cue)] * kRate / 1000;
}

std::vector<std::int16_t> GameSynth::make(GameCue cue) {
  const int n = lengthOf(cue);
  const double rate = kRate;
  Noise noise(static_cast<int>(cue));
  std::vector<std::int16_t> out(static_cast<std::size_t>(n));
  double phase = 0;
  double low = 0;
  for (int i = 0; i < n; ++i) {
    const double t = i / rate;
    const double x = static_cast<double>(i) / n;
    double v = 0;
    switch (cue) {
      case GameCue::whoosh: {
        const double w = noise.next();
        // One-pole low-pass over the noise; its cutoff climbs from 300 Hz towards 3500 Hz as x
        // goes from 0 to 1.
        low += (1 - std::exp(-kTwoPi * (300 + 3200 * x * x) / rate)) * (w - low);
        v = 2.2 * low * std::pow(x, 1.6);
        // The swell is loudest at the end, so the last 7% is ramped down.
        if (x > 0.93) v *= (1 - x) / 0.07;
        break;
      }
      case GameCue::thud: {
        // The phase is summed sample by sample because the frequency glides, here from 125 Hz down
        // towards 45 Hz.
        phase += kTwoPi * (45 + 80 * std::exp(-28 * t)) / rate;
        // The noise burst fades out within 132.3 samples, which is 6 ms.
        const double b = i < 132.3 ? noise.next() * (1 - i / 132.3) : 0;
        v = 1.1 * (std::sin(phase) * std::exp(-15 * t) + 0.5 * b);
        break;
      }
      case GameCue::snap: {
        phase += kTwoPi * (900 + 1200 * std::exp(-60 * t)) / rate;
        const double b = i < 264.6 ? noise.next() * (1 - i / 264.6) : 0;
        v = 0.8 * std::sin(phase) * std::exp(-38 * t) + 0.7 * b;
        break;
      }
      case GameCue::plop: {
        phase += kTwoPi * (200 + 220 * std::exp(-22 * t)) / rate;
        v = std::sin(phase) * std::exp(-14 * t);
        if (t > 0.11) {
          const double u = t - 0.11;
          v += std::sin(kTwoPi * (260 + 160 * std::exp(-25 * std::min(u, 1.0))) * u) * 0.45 *
               std::exp(-30 * u);
        }
        break;
      }
      case GameCue::chime: {
        struct Partial {
          double f, start, gain;
        };
        constexpr Partial kPartials[] = {
            {880.0, 0.00, 1.0}, {1318.5, 0.09, 0.8}, {1760.0, 0.18, 0.6}};
        double sum = 0;
        for (const auto& p : kPartials) {
          const double d = t - p.start;
          if (d < 0) continue;
          // The last factor fades each partial in over 4 ms, so a late one does not start with a
          // jump.
          sum +=
              std::sin(kTwoPi * p.f * d) * std::exp(-5.5 * d) * p.gain * std::min(d / 0.004, 1.0);
        }
        v = 0.45 * sum;
        break;
      }
    }
    v = std::clamp(v, -1.0, 1.0);
    // A 3 ms fade (66.15 samples) at both ends; the first and last sample get a factor of exactly
    // 0.
    const double edge = std::min(1.0, std::min(i, n - 1 - i) / 66.15);
    out[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(std::lround(v * edge * kGain));
  }
  return out;
}

std::vector<std::uint8_t> GameSynth::toWav(const std::vector<std::int16_t>& samples) {
  const auto d = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<std::uint8_t> out;
  out.reserve(44 + d);
  auto text = [&out](const char* s) { out.insert(out.end(), s, s + 4); };
  auto u32 = [&out](std::uint32_t v) {
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
  };
  auto u16 = [&out](std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  text("RIFF");
  // The RIFF size leaves out the first 8 bytes: 44 + d - 8.
  u32(36 + d);
  text("WAVE");
  text("fmt ");
  u32(16);
  u16(1);
  u16(1);
  u32(kRate);
  u32(kRate * 2);
  u16(2);
  u16(16);
  text("data");
  u32(d);
  for (const std::int16_t s : samples) u16(static_cast<std::uint16_t>(s));
  return out;
}

const std::vector<std::int16_t>& GameSynth::pcm(GameCue cue) {
  static std::array<std::vector<std::int16_t>, 5> cache;
  static std::array<bool, 5> made{};
  const auto i = static_cast<std::size_t>(cue);
  if (!made[i]) {
    cache[i] = make(cue);
    made[i] = true;
  }
  return cache[i];
}

const std::vector<std::uint8_t>& GameSynth::wav(GameCue cue) {
  static std::array<std::vector<std::uint8_t>, 5> cache;
  static std::array<bool, 5> made{};
  const auto i = static_cast<std::size_t>(cue);
  if (!made[i]) {
    cache[i] = toWav(pcm(cue));
    made[i] = true;
  }
  return cache[i];
}

}  // namespace qv::games

/*
 * Builds sound files for tests: one function makes a sine as interleaved 16-bit samples, the other
 * writes such samples to disk behind a 44-byte header, creating missing folders first.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace qv::audio::testing {

// A 16-bit PCM WAV file of interleaved samples.
inline void writeWav(const std::filesystem::path& path, const std::vector<int16_t>& samples,
                     uint32_t rate, uint16_t channels) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  // Copies the bytes as they lie in memory, which matches the format's little-endian fields only
  // on a little-endian machine.
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  // Counts everything after this field: 36 more header bytes plus the samples. For 2,205 stereo
  // frames that is 36 + 8,820 = 8,856.
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);
  u16(static_cast<uint16_t>(channels * 2));
  u16(16);
  out.write("data", 4);
  u32(bytes);
  out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

// frames of a stereo sine at the given level.
inline std::vector<int16_t> stereoSine(double hz, uint32_t frames, uint32_t rate, double level) {
  std::vector<int16_t> s(2 * size_t{frames});
  for (uint32_t i = 0; i < frames; ++i)
    s[2 * i] = s[2 * i + 1] =
        static_cast<int16_t>(std::lround(level * 32767.0 * std::sin(2 * M_PI * hz * i / rate)));
  return s;
}

}  // namespace qv::audio::testing

/*
 * Turns the bytes of a WAV image into mono 16-bit samples and converts them to another rate.
 * readWav walks the chunks in order, takes channels and rate from the format chunk and returns at
 * the first data chunk, so the format must come first. Whatever it can't use ends in a
 * SoundEngineError, thrown through bad.
 */
#include "sound_engine/wav_pcm.h"

#include <cmath>
#include <cstring>
#include <string_view>

namespace qv::sound {

namespace {

std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  // The top byte is cast before the shift, since shifting a value of 128 or more by 24 would not
  // fit a signed int.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

bool tag(std::span<const std::uint8_t> b, std::size_t at, std::string_view t) {
  return std::memcmp(b.data() + at, t.data(), 4) == 0;
}

[[noreturn]] void bad(const char* why) {
  throw SoundEngineError(std::string("bad WAV: ") + why);
}

}  // namespace

PcmClip readWav(std::span<const std::uint8_t> b) {
  if (b.size() < 12 || !tag(b, 0, "RIFF") || !tag(b, 8, "WAVE")) bad("not RIFF WAVE");
  int channels = 0, rate = 0;
  bool haveFormat = false;
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    const std::uint32_t size = u32(b, at + 4);
    const std::size_t body = at + 8;
    // Comparing with the bytes left, rather than adding size to body, can't wrap round for a huge
    // size.
    if (size > b.size() - body) bad("chunk beyond the end");
    if (tag(b, at, "fmt ")) {
      if (size < 16) bad("short format");
      if (u16(b, body) != 1) bad("not PCM");
      channels = u16(b, body + 2);
      rate = static_cast<int>(u32(b, body + 4));
      if (u16(b, body + 14) != 16) bad("not 16-bit");
      if (channels < 1 || channels > 2) bad("channels");
      if (rate < 1000 || rate > 384000) bad("rate");
      haveFormat = true;
    } else if (tag(b, at, "data")) {
      if (!haveFormat) bad("data before format");
      PcmClip clip;
      clip.rate = rate;
      // Rounds down, so a partial last frame is dropped: 10 bytes of stereo give 2 frames.
      const std::size_t frames = size / (2u * channels);
      clip.samples.resize(frames);
      for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t p = body + i * 2 * channels;
        int v = static_cast<std::int16_t>(u16(b, p));
        // The sum is made in int, where two 16-bit samples can't overflow.
        if (channels == 2) v = (v + static_cast<std::int16_t>(u16(b, p + 2))) / 2;
        clip.samples[i] = static_cast<std::int16_t>(v);
      }
      return clip;
    }
    // Chunks are padded to an even length.
    at = body + size + (size & 1);
  }
  bad("no data");
}

std::vector<std::int16_t> resample(const PcmClip& clip, int rate) {
  if (rate <= 0) throw SoundEngineError("bad device rate");
  if (clip.rate == rate || clip.samples.empty()) return clip.samples;
  const std::size_t n = clip.samples.size();
  const std::size_t out =
      static_cast<std::size_t>(std::llround(static_cast<double>(n) * rate / clip.rate));
  std::vector<std::int16_t> result(out);
  const double step = static_cast<double>(clip.rate) / rate;
  for (std::size_t i = 0; i < out; ++i) {
    const double pos = i * step;
    const std::size_t j = static_cast<std::size_t>(pos);
    const double f = pos - j;
    // Both indices stop at the last sample, so positions beyond it repeat its value instead of
    // reading past the end.
    const double a = clip.samples[std::min(j, n - 1)];
    const double c = clip.samples[std::min(j + 1, n - 1)];
    result[i] = static_cast<std::int16_t>(std::lround(a + (c - a) * f));
  }
  return result;
}

}  // namespace qv::sound

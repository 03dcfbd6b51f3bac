// Writes RGBA pixels (rows top first) as a PNG file, to look at a frame.
// Stored deflate blocks: no compression, no dependencies.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace qvv::testing {

// The CRC-32 that PNG chunks carry, least significant bit first. The inversions on entry and exit
// cancel between calls, so passing an earlier result as crc continues it over more data.
inline std::uint32_t pngCrc(const std::uint8_t* data, std::size_t n, std::uint32_t crc = 0) {
  crc = ~crc;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, which applies the
    // polynomial without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline bool writePng(const std::string& path, int width, int height,
                     const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> raw;
  for (int y = 0; y < height; ++y) {
    // PNG wants a filter type before each row; 0 means the bytes follow unchanged.
    raw.push_back(0);
    const auto* row = rgba.data() + static_cast<std::size_t>(y) * width * 4;
    raw.insert(raw.end(), row, row + static_cast<std::size_t>(width) * 4);
  }
  // The zlib header: deflate, and a second byte that makes the pair, 0x7801, divisible by 31.
  std::vector<std::uint8_t> z = {0x78, 0x01};
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t v : raw) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  // A stored block's length has 16 bits, so longer data is split: a 320 by 180 frame has 180 *
  // 1281 = 230580 bytes and takes four blocks. Empty data still needs one final block, which the
  // extra condition and the break provide.
  for (std::size_t at = 0; at < raw.size() || raw.empty();) {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    // The lowest bit marks the last block; zeros above it mean stored.
    z.push_back(at + n == raw.size() ? 1 : 0);
    // Length and its complement go low byte first, unlike the checksum and chunk fields, which go
    // high byte first.
    z.push_back(n & 0xFF);
    z.push_back(n >> 8);
    z.push_back(~n & 0xFF);
    z.push_back((~n >> 8) & 0xFF);
    z.insert(z.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + n));
    at += n;
    if (raw.empty()) break;
  }
  const std::uint32_t adler = (b << 16) | a;
  for (int s = 24; s >= 0; s -= 8) z.push_back((adler >> s) & 0xFF);
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const auto chunk = [&out](const char* type, const std::vector<std::uint8_t>& data) {
    // The length counts the data alone, while the CRC below covers type and data.
    const std::uint32_t n = static_cast<std::uint32_t>(data.size());
    for (int s = 24; s >= 0; s -= 8) out.push_back((n >> s) & 0xFF);
    std::vector<std::uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    const std::uint32_t crc = pngCrc(body.data(), body.size());
    for (int s = 24; s >= 0; s -= 8) out.push_back((crc >> s) & 0xFF);
  };
  std::vector<std::uint8_t> header;
  for (std::uint32_t v : {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}) {
    for (int s = 24; s >= 0; s -= 8) header.push_back((v >> s) & 0xFF);
  }
  // Eight bits per channel, colour type 6 (RGBA), then standard compression and filtering and no
  // interlacing.
  header.insert(header.end(), {8, 6, 0, 0, 0});
  chunk("IHDR", header);
  chunk("IDAT", z);
  chunk("IEND", {});
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  std::fclose(f);
  return ok;
}

// QVV_FRAME_DIR=<folder> makes the tests write the frames they check.
inline void maybeWriteFrame(const std::string& name, int width, int height,
                            const std::vector<std::uint8_t>& rgba) {
  // Without the variable nothing is written. A failed write does not fail the test.
  if (const char* dir = std::getenv("QVV_FRAME_DIR")) {
    writePng(std::string(dir) + "/" + name + ".png", width, height, rgba);
  }
}

}  // namespace qvv::testing

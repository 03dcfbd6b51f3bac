/*
 * Builds a ustar archive in memory: a 512-byte header per entry, its body padded to whole blocks,
 * and two zero blocks at the end.
 */
#pragma once
// Writes small uncompressed tar archives for tests, including entries a
// safe unpacker must refuse.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace quorvanta_updater::testing {

struct TarEntry {
  std::string name;
  std::string body;
  char type = '0';  // '0' file, '5' folder, '2' symbolic link
  unsigned mode = 0644;
  std::string linkTarget;
};

inline std::string tarArchive(const std::vector<TarEntry>& entries) {
  std::string out;
  for (const auto& entry : entries) {
    char header[512] = {};
    std::snprintf(header, 100, "%s", entry.name.c_str());
    std::snprintf(header + 100, 8, "%07o", entry.mode);
    std::snprintf(header + 108, 8, "%07o", 0u);
    std::snprintf(header + 116, 8, "%07o", 0u);
    std::snprintf(header + 124, 12, "%011lo", static_cast<unsigned long>(entry.body.size()));
    std::snprintf(header + 136, 12, "%011o", 0u);
    header[156] = entry.type;
    std::snprintf(header + 157, 100, "%s", entry.linkTarget.c_str());
    // The literal is split because "\000" would be read as one octal escape instead of a zero byte
    // and two digits.
    std::memcpy(header + 257,
                "ustar\0"
                "00",
                8);
    // The checksum counts its own field as eight spaces, so it is computed last.
    std::memset(header + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : header) sum += c;
    std::snprintf(header + 148, 8, "%06o", sum);
    out.append(header, 512);
    out += entry.body;
    // A 700-byte body gets 324 zeros; the outer remainder gives an exact multiple none.
    out.append((512 - entry.body.size() % 512) % 512, '\0');
  }
  out.append(1024, '\0');
  return out;
}

}  // namespace quorvanta_updater::testing

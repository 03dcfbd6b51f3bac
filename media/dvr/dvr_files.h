#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/durable_files.h"

namespace quorvanta::media {

// Layout of the DVR directory: Opus segment files "segment-<n>.qvopus" and
// the rolling index "rolling.index", little-endian, no padding.
constexpr uint32_t kSegmentHeaderBytes = 30;
constexpr uint32_t kRecordHeadBytes = 14;
constexpr uint32_t kMaxPacketBytes = 4096;
constexpr uint32_t kMaxFrameSize = 5760;
constexpr uint64_t kMaxSegmentBytes = 8388608;
constexpr uint32_t kMaxIndexEntries = 4096;
constexpr uint32_t kIndexHeaderBytes = 16;
constexpr size_t kMaxFileNameLength = 47;

constexpr const char* kIndexName = "rolling.index";
constexpr const char* kIndexTempName = "rolling.index.tmp";

struct DvrSegmentEntry {
  uint64_t id = 0;
  uint64_t startSample = 0;
  uint64_t endSample = 0;  // exclusive
  uint64_t byteSize = 0;
  uint32_t preSkip = 0;
  char fileName[kMaxFileNameLength + 1] = {};
};

// The store's ring as the file layer reads it: entry i is ring[(head + i) %
// capacity], oldest first.
struct SegmentRingView {
  const DvrSegmentEntry* ring = nullptr;
  uint32_t capacity = 0;
  uint32_t head = 0;
  uint32_t count = 0;

  const DvrSegmentEntry& at(uint32_t i) const { return ring[(head + i) % capacity]; }
};

std::string segmentFileName(uint64_t id);

// Writers report whether the stream is still good afterwards.
bool writeSegmentHeader(std::FILE* stream, uint32_t preSkip, uint64_t startSample);
bool writeSegmentRecord(std::FILE* stream, uint64_t position, uint16_t frameSize, uint16_t advance,
                        const uint8_t* packet, uint16_t length);

bool writeRollingIndex(const std::filesystem::path& directory, const SegmentRingView& entries);

// The accepted entries, oldest first; a damaged index reads as none. False
// only when the index's status cannot be read for a reason other than its
// absence.
bool loadRollingIndex(const std::filesystem::path& directory, std::vector<DvrSegmentEntry>& out);

bool validateSegmentFile(const std::filesystem::path& path, const DvrSegmentEntry& entry);

// Removes "rolling.index.tmp" and every segment file (".qvopus" or
// ".qvopus.tmp") whose name is not one of the referenced entries'.
bool sweepDvrDirectory(const std::filesystem::path& directory, const SegmentRingView& referenced,
                       bool strict);

// The whole file when it is exactly `byteSize` bytes (1 to 8 MiB); else false
// and an empty buffer.
bool readSegmentFile(const std::filesystem::path& path, uint64_t byteSize,
                     std::vector<uint8_t>& out);

}  // namespace quorvanta::media

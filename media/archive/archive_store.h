#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/room_archive_files.h"

namespace quorvanta::media {

// Reading the metadata text back; hand-written scanners of the keys.
// Empty when absent or malformed.
std::string readMetadataText(std::string_view text, std::string_view key);
// 0 when absent; none when the number needs more than 64 bits.
std::optional<uint64_t> readMetadataNumber(std::string_view text, std::string_view key);

// Every valid recording under the root, in enumeration order; none when the
// scan itself fails.
std::optional<std::vector<RoomArchiveMetadata>> scanArchive(const std::filesystem::path& root);
std::string listingJson(const std::vector<RoomArchiveMetadata>& records);

struct ExportRequest {
  std::string recordingId;
  std::string dateFolder;
  uint64_t startSample = 0;
  uint64_t sampleCount = 0;
  uint64_t durableSamples = 0;
};
// Bytes copied (0 when nothing can be exported), or -1 on a file-system
// error. Frames whose first sample lies in the range are copied.
int32_t readArchiveRange(const std::filesystem::path& root, const ExportRequest& request,
                         uint8_t* out, uint32_t capacity);

bool removeRecording(const std::filesystem::path& root, std::string_view recordingId,
                     std::string_view dateFolder);
// Date folders removed; none when the archive folder cannot be enumerated.
std::optional<uint32_t> removeOldDateFolders(const std::filesystem::path& root, uint64_t nowMs,
                                             uint32_t keepDays);

}  // namespace quorvanta::media

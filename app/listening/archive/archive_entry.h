#pragma once
// One recording as the media library lists it, and the listing's parser.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::listening {

struct ArchiveEntry {
  std::string id;  // recordingId, else id, else empty
  std::optional<std::string> recordingId;
  std::optional<std::string> dateFolder;
  std::optional<std::string> roomId;
  std::optional<std::string> sessionId;
  std::optional<std::string> peerName;
  std::optional<std::string> peerId;
  int64_t durableSamples = 0;
  int64_t sampleRate = 48000;
  int64_t startedAtMs = 0;

  // Durable length in whole milliseconds; 0 without a positive rate.
  int64_t durationMs() const;
};

// The objects of the listing's array, in order. Throws ArchiveFormatError
// for text that is not a JSON array, and ArchiveStateError for a known key
// holding the wrong kind of value. Malformed UTF-8 reads as U+FFFD.
std::vector<ArchiveEntry> parseArchiveListing(std::string_view bytes);

}  // namespace qv::listening

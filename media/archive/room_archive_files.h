#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvanta::media {

// Layout under an archive root: "murmurlink-archives"/<UTC date>/call_<n>
// with ".aac" (ADTS frames), ".idx" (frame index) and ".json" (metadata).
constexpr const char* kArchiveFolder = "murmurlink-archives";
constexpr uint64_t kMaxAacBytes = 536870912;
constexpr uint32_t kIndexHeaderSize = 32;
constexpr uint32_t kIndexEntrySize = 12;
constexpr uint32_t kAdtsHeaderSize = 7;
constexpr uint32_t kMaxAdtsPayload = 8184;

// The record of one recording; fields carry the names of the metadata keys.
struct RoomArchiveMetadata {
  std::string recordingId;
  std::string dateFolder;
  std::string roomId;
  std::string peerId;
  std::string peerName;
  std::string sessionId;
  uint32_t channelCount = 1;
  uint32_t sampleRate = 48000;
  uint32_t bitrate = 128000;
  uint64_t startedAtMs = 0;
  uint64_t finalizedAtMs = 0;  // 0 while not finalized
  uint64_t totalSamplesPerChannel = 0;
  uint64_t durableOffsetPerChannel = 0;
  uint64_t byteLength = 0;
  bool interrupted = false;
};

struct RoomArchiveIndexEntry {
  uint32_t byteOffset = 0;
  uint32_t frameBytes = 0;
  uint32_t samplesPerChannel = 0;
};

bool buildAdtsHeader(uint32_t sampleRate, uint32_t channelCount, uint32_t payloadLength,
                     uint8_t out[kAdtsHeaderSize]);
bool isRecordingId(std::string_view name);
bool isDateFolder(std::string_view name);
// Double quote and backslash escaped, bytes below 0x20 as a space, all else
// (UTF-8 included) as it is.
std::string escapeJsonText(std::string_view text);
std::string quoteJsonText(std::string_view text);
// The fields from startedAtMs to interrupted, as the metadata document and
// the listing both end.
void appendRecordingTail(std::string& json, const RoomArchiveMetadata& m);
// The one-line metadata document.
std::string metadataJson(const RoomArchiveMetadata& m);
// "YYYY-MM-DD" of a UTC time.
std::string utcDateFolder(uint64_t epochMs);
uint64_t wallClockMs();

// Creates and extends the three files of one recording. One thread at a
// time; the files are opened shared, and written in the order the readers
// rely on: frame bytes, then their index entry, then the header that counts
// it, and both files before the metadata that declares them durable.
class RoomAacArchiveWriter {
 public:
  RoomAacArchiveWriter(std::filesystem::path root, RoomArchiveMetadata metadata);
  ~RoomAacArchiveWriter();
  RoomAacArchiveWriter(const RoomAacArchiveWriter&) = delete;
  RoomAacArchiveWriter& operator=(const RoomAacArchiveWriter&) = delete;

  bool start();
  bool appendFrame(const uint8_t* data, uint32_t length, uint32_t samplesPerChannel);
  bool flush();
  bool finalize(bool interrupted);
  void discard();

  const RoomArchiveMetadata& metadata() const { return metadata_; }
  const std::filesystem::path& dateFolderPath() const { return datePath_; }

 private:
  bool writeIndexHeader(bool finalized);
  bool writeMetadata();
  bool flushFiles();
  void closeFiles();
  std::filesystem::path file(const char* extension) const;

  std::filesystem::path root_;
  std::filesystem::path datePath_;
  RoomArchiveMetadata metadata_;
  std::FILE* aac_ = nullptr;
  std::FILE* idx_ = nullptr;
  std::vector<RoomArchiveIndexEntry> entries_;
  uint64_t bytesWritten_ = 0;
  uint64_t samplesWritten_ = 0;
  bool open_ = false;
  bool finalized_ = false;
  bool failed_ = false;
};

}  // namespace quorvanta::media

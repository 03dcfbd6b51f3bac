/*
 * Finds, lists, exports and deletes recordings kept as .json, .idx and .aac files in date folders
 * below one archive folder. scanArchive reads the .json texts through the two key scanners and
 * returns records that listingJson turns into a JSON array. readArchiveRange works from the .idx
 * and .aac files alone and copies whole frames into the caller's buffer. The two remove functions
 * delete one recording or whole date folders. No state is kept between calls, so the disk is read
 * afresh for every call.
 */
#include "archive/archive_store.h"

#include <charconv>
#include <cstring>
#include <ctime>
#include <system_error>

namespace quorvanta::media {

namespace fs = std::filesystem;

namespace {

// Joined byte by byte, lowest first, so neither the alignment of p nor the host's byte order
// matters: 00 04 00 00 gives 1024. The casts come before the shifts because a byte promoted to int
// could be shifted into the sign bit.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A file that cannot be opened gives the same empty string as an empty file. scanArchive then
// reads its sampleRate as 0 and passes the recording over.
std::string readAll(const fs::path& path) {
  std::string bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  char chunk[8192];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
  std::fclose(f);
  return bytes;
}

// Files of a folder with their names; false when the folder cannot be
// enumerated to the end.
template <typename Fn>
bool eachEntry(const fs::path& folder, Fn&& fn) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    if (!fn(*it)) return false;
  }
  // On an error, increment turns the iterator into the end iterator, so a walk that breaks off
  // leaves the loop like a finished one and ec alone tells them apart.
  return !ec;
}

// Whole days since 1970-01-01 of a UTC calendar date, months and days rolling
// over; day 0 outside 1970-01-01..3000-12-31.
int64_t dayOf(int year, int month, int day) {
  // tm counts years from 1900 and months from 0. timegm normalises the fields, so 2023-02-30
  // becomes 2023-03-02, and the time fields left at zero give midnight.
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  const std::time_t seconds = timegm(&t);
  constexpr std::time_t kLast = 32535215999;  // 3000-12-31T23:59:59Z
  if (seconds < 0 || seconds > kLast) return 0;
  return seconds / 86400;
}

}  // namespace

std::string readMetadataText(std::string_view text, std::string_view key) {
  // The quotes belong to the search, so the key cannot match as the tail of a longer key.
  const std::string quoted = '"' + std::string(key) + '"';
  const size_t at = text.find(quoted);
  if (at == std::string_view::npos) return {};
  const size_t colon = text.find(':', at + quoted.size());
  if (colon == std::string_view::npos) return {};
  const size_t open = text.find('"', colon + 1);
  if (open == std::string_view::npos) return {};
  std::string value;
  for (size_t i = open + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') return value;
    if (c != '\\') {
      value += c;
      continue;
    }
    if (i + 1 == text.size()) {
      value += c;  // a trailing backslash stays
      continue;
    }
    const char next = text[++i];
    switch (next) {
      case '"':
      case '/':
      case '\\':
        value += next;
        break;
      case 'n':
        value += '\n';
        break;
      case 'r':
        value += '\r';
        break;
      case 't':
        value += '\t';
        break;
      default:
        // Another escape, such as one for a Unicode code point, drops the whole value instead of
        // returning a partly decoded one.
        return {};
    }
  }
  return {};  // no closing quote
}

std::optional<uint64_t> readMetadataNumber(std::string_view text, std::string_view key) {
  const std::string quoted = '"' + std::string(key) + '"';
  // A match without a colon and digits after it is passed over, because the key may also occur as
  // a string value: in "roomId":"bitrate","bitrate":64000 the first match is followed by a comma
  // and the second gives 64000. A negative or quoted number has no digit there and ends as 0
  // unless a later match fits.
  for (size_t at = text.find(quoted); at != std::string_view::npos;
       at = text.find(quoted, at + 1)) {
    size_t i = at + quoted.size();
    while (i < text.size() && isSpace(text[i])) ++i;
    if (i >= text.size() || text[i] != ':') continue;
    ++i;
    while (i < text.size() && isSpace(text[i])) ++i;
    size_t end = i;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == i) continue;
    uint64_t v = 0;
    const auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + end, v);
    // The span holds digits alone, so overflow is the one error left: 18446744073709551616 gives
    // none, which makes scanArchive fail.
    if (ec != std::errc()) return std::nullopt;
    return v;
  }
  return 0;
}

std::optional<std::vector<RoomArchiveMetadata>> scanArchive(const fs::path& root) {
  std::vector<RoomArchiveMetadata> records;
  const fs::path archive = root / kArchiveFolder;
  std::error_code ec;
  const fs::file_status st = fs::status(archive, ec);
  if (ec || !fs::exists(st)) return records;
  bool failed = false;
  // A folder that cannot be opened contributes nothing; an enumeration that
  // breaks off fails the scan.
  std::error_code openError;
  fs::directory_iterator probe(archive, openError);
  if (openError) return records;
  // In these callbacks true means go on, also when an entry is skipped, while false ends the walk
  // and fails the whole scan.
  const bool walked = eachEntry(archive, [&](const fs::directory_entry& dateEntry) {
    std::error_code typeError;
    const bool folder = dateEntry.is_directory(typeError);
    if (typeError) return false;
    const std::string dateName = dateEntry.path().filename().string();
    if (!folder || !isDateFolder(dateName)) return true;
    std::error_code dateOpen;
    // Opened once beforehand because eachEntry answers false for an unopenable folder too, and
    // that would fail the scan instead of skipping this one folder.
    fs::directory_iterator dateProbe(dateEntry.path(), dateOpen);
    if (dateOpen) return true;
    const bool inner = eachEntry(dateEntry.path(), [&](const fs::directory_entry& e) {
      std::error_code fileError;
      const bool regular = e.is_regular_file(fileError);
      if (fileError) return false;
      if (!regular || e.path().extension() != ".json") return true;
      const std::string text = readAll(e.path());
      RoomArchiveMetadata m;
      m.recordingId = readMetadataText(text, "recordingId");
      m.dateFolder = readMetadataText(text, "dateFolder");
      m.roomId = readMetadataText(text, "roomId");
      m.peerId = readMetadataText(text, "peerId");
      m.peerName = readMetadataText(text, "peerName");
      m.sessionId = readMetadataText(text, "sessionId");
      // Targets and key names are paired by index, so both arrays must keep the same order and the
      // loop bound must match their length.
      uint64_t* numbers[] = {&m.startedAtMs, &m.finalizedAtMs, &m.totalSamplesPerChannel,
                             &m.durableOffsetPerChannel, &m.byteLength};
      const char* numberKeys[] = {"startedAtMs", "finalizedAtMs", "totalSamplesPerChannel",
                                  "durableOffsetPerChannel", "byteLength"};
      for (int k = 0; k < 5; ++k) {
        const auto v = readMetadataNumber(text, numberKeys[k]);
        if (!v) {
          failed = true;
          return false;
        }
        *numbers[k] = *v;
      }
      uint32_t* small[] = {&m.channelCount, &m.sampleRate, &m.bitrate};
      const char* smallKeys[] = {"channelCount", "sampleRate", "bitrate"};
      for (int k = 0; k < 3; ++k) {
        const auto v = readMetadataNumber(text, smallKeys[k]);
        if (!v) {
          failed = true;
          return false;
        }
        *small[k] = static_cast<uint32_t>(*v);
      }
      m.interrupted = text.find("\"interrupted\":true") != std::string::npos;
      // readArchiveRange and removeRecording build their paths from a date folder and an id, so a
      // record naming another folder than the one it lies in would lead to the wrong files. The
      // rate and channel limits are those that readArchiveRange applies to the index header.
      if (!isRecordingId(m.recordingId) || m.dateFolder != dateName || m.sampleRate < 8000 ||
          m.sampleRate > 192000 || (m.channelCount != 1 && m.channelCount != 2)) {
        return true;
      }
      // The names come from recordingId, not from the .json file's own name. A recording lacking
      // either file is skipped, but a failed existence check fails the scan.
      for (const char* ext : {".aac", ".idx"}) {
        std::error_code existsError;
        const bool exists = fs::exists(e.path().parent_path() / (m.recordingId + ext), existsError);
        if (existsError) {
          failed = true;
          return false;
        }
        if (!exists) return true;
      }
      records.push_back(std::move(m));
      return true;
    });
    if (!inner) failed = true;
    return inner;
  });
  if (!walked || failed) return std::nullopt;
  return records;
}

// Keeps the order of the records; an empty vector gives [].
std::string listingJson(const std::vector<RoomArchiveMetadata>& records) {
  std::string j = "[";
  for (size_t i = 0; i < records.size(); ++i) {
    const RoomArchiveMetadata& m = records[i];
    if (i > 0) j += ',';
    j += "{\"id\":" + quoteJsonText(m.recordingId);
    j += ",\"recordingId\":" + quoteJsonText(m.recordingId);
    j += ",\"roomId\":" + quoteJsonText(m.roomId);
    j += ",\"peerId\":" + quoteJsonText(m.peerId);
    j += ",\"peerName\":" + quoteJsonText(m.peerName);
    j += ",\"sessionId\":" + quoteJsonText(m.sessionId);
    j += ",\"dateFolder\":" + quoteJsonText(m.dateFolder);
    j += ",\"channelCount\":" + std::to_string(m.channelCount);
    j += ",\"sampleRate\":" + std::to_string(m.sampleRate);
    j += ",\"codec\":\"aac\"";
    j += ",\"bitrate\":" + std::to_string(m.bitrate);
    appendRecordingTail(j, m);
    j += "}";
  }
  return j + "]";
}

int32_t readArchiveRange(const fs::path& root, const ExportRequest& r, uint8_t* out,
                         uint32_t capacity) {
  // Subtracting instead of adding start and count keeps huge values from wrapping round. With
  // 48000 durable samples and a start of 40000, a count of 8000 passes and 8001 does not. The same
  // check means that rangeEnd below cannot overflow.
  if (!isRecordingId(r.recordingId) || !isDateFolder(r.dateFolder) ||
      r.startSample > r.durableSamples || r.sampleCount > r.durableSamples - r.startSample) {
    return 0;
  }
  const fs::path base = root / kArchiveFolder / r.dateFolder / r.recordingId;
  fs::path idxPath = base, aacPath = base;
  idxPath += ".idx";
  aacPath += ".aac";
  // Closes whichever files were opened on every return path below.
  struct Files {
    std::FILE* idx = nullptr;
    std::FILE* aac = nullptr;
    ~Files() {
      if (idx != nullptr) std::fclose(idx);
      if (aac != nullptr) std::fclose(aac);
    }
  } files;
  files.idx = std::fopen(idxPath.c_str(), "rb");
  files.aac = std::fopen(aacPath.c_str(), "rb");
  if (files.idx == nullptr || files.aac == nullptr) return 0;

  uint8_t h[kIndexHeaderSize];
  if (std::fread(h, 1, sizeof h, files.idx) != sizeof h || h[0] != 0x31 || h[1] != 0x43 ||
      h[2] != 0x41 || h[3] != 0x41) {
    return 0;
  }
  const uint32_t channels = le32(h + 4);
  const uint32_t rate = le32(h + 8);
  const uint32_t bitrate = le32(h + 12);
  const uint32_t entryCount = le32(h + 16);
  double total = 0;
  std::memcpy(&total, h + 24, 8);
  if ((channels != 1 && channels != 2) || rate < 8000 || rate > 192000 || bitrate == 0) return 0;
  // The entry limit bounds the allocation below, as entryCount comes straight from the file.
  if (static_cast<double>(r.durableSamples) > total || entryCount > 10000000) return 0;
  std::error_code ec;
  const uintmax_t aacSize = fs::file_size(aacPath, ec);
  if (ec) return 0;

  std::vector<uint8_t> index(static_cast<size_t>(entryCount) * kIndexEntrySize);
  if (std::fread(index.data(), 1, index.size(), files.idx) != index.size()) return 0;
  const uint64_t rangeEnd = r.startSample + r.sampleCount;
  // This first pass checks every entry and adds up the selected bytes before anything is copied,
  // so a range larger than capacity is refused with out untouched. first equal to entryCount means
  // that no frame has been selected yet.
  uint64_t position = 0;
  uint64_t selectedBytes = 0;
  size_t first = entryCount, last = 0;
  for (size_t i = 0; i < entryCount; ++i) {
    const uint8_t* e = index.data() + i * kIndexEntrySize;
    const uint32_t offset = le32(e), bytes = le32(e + 4), samples = le32(e + 8);
    // The minimum length keeps the payload size computed below from wrapping. Since no frame has
    // zero samples, position grows with each entry, so the selected frames form one unbroken run
    // from first to last.
    if (bytes < kAdtsHeaderSize || samples == 0) return 0;
    if (uint64_t{offset} + bytes > aacSize) return 0;
    // A frame belongs to the range that holds its first sample, so
    // consecutive ranges never copy a frame twice.
    if (position >= r.startSample && position < rangeEnd) {
      selectedBytes += bytes;
      if (selectedBytes > capacity) return 0;
      if (first == entryCount) first = i;
      last = i;
    }
    position += samples;
  }
  // The frames must cover the durable samples: three frames of 1024 reach 3072, enough for 3000
  // but not for 3073.
  if (position < r.durableSamples) return 0;
  // Reached for an empty range or one lying inside a single frame, such as 100 to 200 in a first
  // frame of 1024.
  if (first == entryCount) return 0;

  uint8_t expected[kAdtsHeaderSize];
  uint64_t written = 0;
  for (size_t i = first; i <= last; ++i) {
    const uint8_t* e = index.data() + i * kIndexEntrySize;
    const uint32_t offset = le32(e), bytes = le32(e + 4);
    if (std::fseek(files.aac, static_cast<long>(offset), SEEK_SET) != 0 ||
        std::fread(out + written, 1, bytes, files.aac) != bytes) {
      return 0;
    }
    // The header is rebuilt from the index values and compared with the bytes read, which catches
    // an index that does not match the audio. On a mismatch out may already hold earlier frames,
    // so its content counts only up to the returned length.
    if (!buildAdtsHeader(rate, channels, bytes - kAdtsHeaderSize, expected) ||
        std::memcmp(out + written, expected, kAdtsHeaderSize) != 0) {
      return 0;
    }
    written += bytes;
  }
  return static_cast<int32_t>(written);
}

bool removeRecording(const fs::path& root, std::string_view recordingId,
                     std::string_view dateFolder) {
  if (!isRecordingId(recordingId) || !isDateFolder(dateFolder)) return false;
  const fs::path folder = root / kArchiveFolder / std::string(dateFolder);
  // fs::remove reports a missing file as false without an error, so a partly deleted recording can
  // still be removed. An error on the .json decides the result because scanArchive finds
  // recordings through that file; errors on the other two are tolerated if something was removed.
  bool removedAny = false;
  bool jsonOk = true;
  for (const char* ext : {".aac", ".idx", ".json"}) {
    std::error_code ec;
    const bool removed = fs::remove(folder / (std::string(recordingId) + ext), ec);
    removedAny = removedAny || removed;
    if (std::strcmp(ext, ".json") == 0 && ec) jsonOk = false;
  }
  return removedAny && jsonOk;
}

std::optional<uint32_t> removeOldDateFolders(const fs::path& root, uint64_t nowMs,
                                             uint32_t keepDays) {
  const fs::path archive = root / kArchiveFolder;
  std::error_code ec;
  const fs::file_status st = fs::status(archive, ec);
  if (ec || !fs::exists(st)) return 0u;
  const int64_t today = static_cast<int64_t>(nowMs / 86400000);
  // Collected first and deleted after the walk, since changing a folder while iterating over it
  // gives unspecified results. A walk that breaks off therefore deletes nothing.
  std::vector<fs::path> old;
  const bool walked = eachEntry(archive, [&](const fs::directory_entry& e) {
    std::error_code typeError;
    const bool folder = e.is_directory(typeError);
    const std::string name = e.path().filename().string();
    if (typeError || !folder || !isDateFolder(name)) return true;
    // std::stoi throws on text without a number, so isDateFolder has to be checked before these
    // slices are taken.
    const int64_t day = dayOf(std::stoi(name.substr(0, 4)), std::stoi(name.substr(5, 2)),
                              std::stoi(name.substr(8)));
    // With today at day 20000 and keepDays 7, day 19993 stays and day 19992 goes. A day after
    // today stays too.
    if (day <= today && today - day > static_cast<int64_t>(keepDays)) old.push_back(e.path());
    return true;
  });
  if (!walked) return std::nullopt;
  uint32_t removed = 0;
  for (const auto& folder : old) {
    std::error_code removeError;
    fs::remove_all(folder, removeError);
    // A folder that cannot be removed completely is left out of the count, and the remaining ones
    // are still tried.
    if (!removeError) ++removed;
  }
  return removed;
}

}  // namespace quorvanta::media

/*
 * Keeps one AAC recording on disk as three files that grow together, with the ADTS, JSON and date
 * helpers this needs. start() settles the folder and id and creates the files, appendFrame() adds
 * one frame and its index entry at a time, and flush() or finalize() syncs the streams and
 * rewrites the metadata. File offsets follow from bytesWritten_ and entries_, which count only
 * frames that reached both files. A write error while starting or appending sets failed_, after
 * which appends, flushes and finalizing are refused.
 */
#include "archive/room_archive_files.h"

#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <system_error>

#include "frame/durable_files.h"

namespace quorvanta::media {

namespace fs = std::filesystem;

namespace {

// The position in this table is the frequency index of the ADTS header, so the order matters:
// 48000 is index 3.
constexpr uint32_t kFrequencies[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                     22050, 16000, 12000, 11025, 8000,  7350};
constexpr uint8_t kIndexMagic[4] = {0x31, 0x43, 0x41, 0x41};

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Seeks each time because the index stream alternates between its header at offset 0 and its
// growing end. The flush lets other handles on the file see the bytes at once; it does not make
// them durable.
bool writeAt(std::FILE* f, uint64_t offset, const void* data, size_t n) {
  return std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0 &&
         std::fwrite(data, 1, n, f) == n && std::fflush(f) == 0 && std::ferror(f) == 0;
}

}  // namespace

// Returns false, leaving out untouched, for a rate missing from the table, a channel count other
// than 1 or 2, or a payload too long for the 13-bit length field: 8184 + 7 = 8191 is the largest
// total.
bool buildAdtsHeader(uint32_t sampleRate, uint32_t channelCount, uint32_t payloadLength,
                     uint8_t out[kAdtsHeaderSize]) {
  int frequency = -1;
  for (int i = 0; i < 13; ++i) {
    if (kFrequencies[i] == sampleRate) frequency = i;
  }
  if (frequency < 0 || (channelCount != 1 && channelCount != 2) ||
      payloadLength > kMaxAdtsPayload) {
    return false;
  }
  // The length includes the header and is split 2 + 8 + 3 bits over bytes 3 to 5. A 300-byte mono
  // payload at 48000 gives 307: byte 2 is 0x4C, then come 0x40, 0x26 and 0x7F.
  const uint32_t length = payloadLength + kAdtsHeaderSize;
  out[0] = 0xFF;
  out[1] = 0xF1;
  out[2] = static_cast<uint8_t>(0x40 | (frequency << 2) | (channelCount >> 2));
  out[3] = static_cast<uint8_t>((channelCount << 6) | ((length >> 11) & 3));
  out[4] = static_cast<uint8_t>((length >> 3) & 0xFF);
  out[5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1F);
  out[6] = 0xFC;
  return true;
}

// At least one digit must follow the prefix. Allowing digits alone also keeps separators and dots
// out of the file names built from the id.
bool isRecordingId(std::string_view name) {
  if (name.size() < 6 || name.substr(0, 5) != "call_") return false;
  for (char c : name.substr(5)) {
    if (!isDigit(c)) return false;
  }
  return true;
}

bool isDateFolder(std::string_view name) {
  if (name.size() != 10 || name[4] != '-' || name[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!isDigit(name[i])) return false;
  }
  return true;
}

std::string escapeJsonText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // The unsigned comparison matters: where char is signed, UTF-8 bytes from 0x80 up are
      // negative and would also end up here.
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string quoteJsonText(std::string_view text) {
  return '"' + escapeJsonText(text) + '"';
}

std::string metadataJson(const RoomArchiveMetadata& m) {
  std::string j = "{";
  j += "\"recordingId\":" + quoteJsonText(m.recordingId);
  j += ",\"roomId\":" + quoteJsonText(m.roomId);
  j += ",\"peerId\":" + quoteJsonText(m.peerId);
  j += ",\"peerName\":" + quoteJsonText(m.peerName);
  j += ",\"sessionId\":" + quoteJsonText(m.sessionId);
  j += ",\"channelCount\":" + std::to_string(m.channelCount);
  j += ",\"sampleRate\":" + std::to_string(m.sampleRate);
  j += ",\"codec\":\"aac\"";
  j += ",\"bitrate\":" + std::to_string(m.bitrate);
  j += ",\"dateFolder\":\"" + m.dateFolder + '"';
  appendRecordingTail(j, m);
  j += "}";
  return j;
}

void appendRecordingTail(std::string& j, const RoomArchiveMetadata& m) {
  j += ",\"startedAtMs\":" + std::to_string(m.startedAtMs);
  j += ",\"finalizedAtMs\":" +
       (m.finalizedAtMs == 0 ? std::string("null") : std::to_string(m.finalizedAtMs));
  j += ",\"totalSamplesPerChannel\":" + std::to_string(m.totalSamplesPerChannel);
  j += ",\"durableOffsetPerChannel\":" + std::to_string(m.durableOffsetPerChannel);
  j += ",\"byteLength\":" + std::to_string(m.byteLength);
  j += std::string(",\"interrupted\":") + (m.interrupted ? "true" : "false");
}

// 86400000 ms gives "1970-01-02". A time that cannot be converted gives an empty string, which
// start() rejects through isDateFolder().
std::string utcDateFolder(uint64_t epochMs) {
  const auto seconds = static_cast<std::time_t>(epochMs / 1000);
  std::tm t{};
  if (gmtime_r(&seconds, &t) == nullptr) return {};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return buf;
}

uint64_t wallClockMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

RoomAacArchiveWriter::RoomAacArchiveWriter(fs::path root, RoomArchiveMetadata metadata)
    : root_(std::move(root)), metadata_(std::move(metadata)) {}

RoomAacArchiveWriter::~RoomAacArchiveWriter() {
  closeFiles();
}

fs::path RoomAacArchiveWriter::file(const char* extension) const {
  return datePath_ / (metadata_.recordingId + extension);
}

void RoomAacArchiveWriter::closeFiles() {
  if (aac_ != nullptr) std::fclose(aac_);
  if (idx_ != nullptr) std::fclose(idx_);
  aac_ = nullptr;
  idx_ = nullptr;
}

bool RoomAacArchiveWriter::start() {
  if (open_ || root_.empty() || metadata_.sampleRate < 8000 || metadata_.sampleRate > 192000 ||
      (metadata_.channelCount != 1 && metadata_.channelCount != 2)) {
    return false;
  }
  if (metadata_.startedAtMs == 0) metadata_.startedAtMs = wallClockMs();
  if (metadata_.dateFolder.empty()) metadata_.dateFolder = utcDateFolder(metadata_.startedAtMs);
  if (!isDateFolder(metadata_.dateFolder)) return false;
  datePath_ = root_ / kArchiveFolder / metadata_.dateFolder;
  std::error_code ec;
  fs::create_directories(datePath_, ec);
  if (ec) return false;

  // Takes the number after the largest in the folder, compared as numbers: call_7.json and
  // call_12.json lead to call_13. Other extensions do not count.
  if (metadata_.recordingId.empty()) {
    uint64_t largest = 0;
    fs::directory_iterator it(datePath_, ec);
    if (ec) return false;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) return false;
      std::error_code typeError;
      if (!it->is_regular_file(typeError) || it->path().extension() != ".json") continue;
      const std::string stem = it->path().stem().string();
      if (!isRecordingId(stem)) continue;
      uint64_t n = 0;
      const auto [ptr, err] = std::from_chars(stem.data() + 5, stem.data() + stem.size(), n);
      if (err != std::errc()) return false;  // too large for 64 bits
      if (n > largest) largest = n;
    }
    // An error while advancing turns the iterator into the end iterator, so the loop simply stops
    // and ec has to be checked here. The largest 64-bit number is refused because adding 1 would
    // wrap to 0.
    if (ec || largest == UINT64_MAX) return false;
    metadata_.recordingId = "call_" + std::to_string(largest + 1);
  }
  if (!isRecordingId(metadata_.recordingId)) return false;
  // Opening with "w+b" would truncate an existing file, so one taken name ends the start. This
  // returns without discard(), as the files found belong to another recording.
  for (const char* ext : {".aac", ".idx", ".json"}) {
    const bool exists = fs::exists(file(ext), ec);
    if (ec || exists) return false;
  }

  aac_ = std::fopen(file(".aac").c_str(), "w+b");
  idx_ = std::fopen(file(".idx").c_str(), "w+b");
  if (aac_ == nullptr || idx_ == nullptr) {
    failed_ = true;
    discard();
    return false;
  }
  open_ = true;
  if (!writeIndexHeader(false) || !writeMetadata()) {
    failed_ = true;
    discard();
    return false;
  }
  return true;
}

// The counters move on only after the index entry is written, so an append that breaks off leaves
// bytes no entry counts. Refused arguments, a full file or a header that cannot be built return
// false before anything is written and leave failed_ alone.
bool RoomAacArchiveWriter::appendFrame(const uint8_t* data, uint32_t length,
                                       uint32_t samplesPerChannel) {
  if (!open_ || finalized_ || failed_ || data == nullptr || length == 0 || samplesPerChannel == 0 ||
      bytesWritten_ + length + kAdtsHeaderSize > kMaxAacBytes) {
    return false;
  }
  uint8_t header[kAdtsHeaderSize];
  if (!buildAdtsHeader(metadata_.sampleRate, metadata_.channelCount, length, header)) {
    return false;
  }
  if (!writeAt(aac_, bytesWritten_, header, sizeof header) ||
      std::fwrite(data, 1, length, aac_) != length || std::fflush(aac_) != 0) {
    failed_ = true;
    return false;
  }
  const RoomArchiveIndexEntry entry{static_cast<uint32_t>(bytesWritten_), length + kAdtsHeaderSize,
                                    samplesPerChannel};
  uint8_t raw[kIndexEntrySize];
  put32(raw, entry.byteOffset);
  put32(raw + 4, entry.frameBytes);
  put32(raw + 8, entry.samplesPerChannel);
  // Entry n sits at 32 + 12 * n. After a first 300-byte payload, the second entry goes to offset
  // 44 with byteOffset 307.
  if (!writeAt(idx_, kIndexHeaderSize + uint64_t{kIndexEntrySize} * entries_.size(), raw,
               sizeof raw)) {
    failed_ = true;
    return false;
  }
  entries_.push_back(entry);
  samplesWritten_ += samplesPerChannel;
  bytesWritten_ += length + kAdtsHeaderSize;
  metadata_.totalSamplesPerChannel = samplesWritten_;
  metadata_.byteLength = bytesWritten_;
  if (!writeIndexHeader(false)) {
    failed_ = true;
    return false;
  }
  return true;
}

// Syncs the index even when the audio sync fails. On failure neither caller goes on to the
// metadata, so that call does not save the durable offset set here.
bool RoomAacArchiveWriter::flushFiles() {
  const bool aacOk = syncStream(aac_);
  const bool idxOk = syncStream(idx_);
  metadata_.durableOffsetPerChannel = samplesWritten_;
  metadata_.totalSamplesPerChannel = samplesWritten_;
  metadata_.byteLength = bytesWritten_;
  return aacOk && idxOk;
}

bool RoomAacArchiveWriter::flush() {
  if (!open_ || failed_) return false;
  const bool files = flushFiles();
  return files && writeIndexHeader(finalized_) && writeMetadata();
}

// Saves a durable point that is still unfinalized first, then the end time and flag. If the first
// part fails, finalized_ stays false.
bool RoomAacArchiveWriter::finalize(bool interrupted) {
  if (!open_ || failed_) return false;
  if (!flushFiles() || !writeIndexHeader(finalized_) || !writeMetadata()) return false;
  metadata_.interrupted = interrupted;
  metadata_.finalizedAtMs = wallClockMs();
  finalized_ = true;
  const bool written = writeIndexHeader(true) && writeMetadata();
  return written && syncStream(aac_) && syncStream(idx_);
}

// The id check keeps an empty or malformed id from forming a path to delete. Errors while removing
// are ignored.
void RoomAacArchiveWriter::discard() {
  closeFiles();
  if (!datePath_.empty() && isRecordingId(metadata_.recordingId)) {
    for (const char* ext : {".aac", ".idx", ".json", ".json.tmp"}) {
      std::error_code ec;
      fs::remove(file(ext), ec);
    }
  }
  open_ = false;
}

// Rewrites the 32 bytes in place: 4 of magic, five 32-bit fields and 8 for the sample total, which
// is exact as a double up to 2^53.
bool RoomAacArchiveWriter::writeIndexHeader(bool finalized) {
  uint8_t h[kIndexHeaderSize];
  std::memcpy(h, kIndexMagic, 4);
  put32(h + 4, metadata_.channelCount);
  put32(h + 8, metadata_.sampleRate);
  put32(h + 12, metadata_.bitrate);
  put32(h + 16, static_cast<uint32_t>(entries_.size()));
  put32(h + 20, finalized ? 1 : 0);
  const double total = static_cast<double>(samplesWritten_);
  std::memcpy(h + 24, &total, 8);  // little-endian binary64 on this platform
  return writeAt(idx_, 0, h, sizeof h);
}

// Writes a temporary file and then puts it in place of the old one, so a failed write leaves the
// previous document standing.
bool RoomAacArchiveWriter::writeMetadata() {
  const fs::path final = file(".json");
  fs::path temp = final;
  temp += ".tmp";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) return false;
  const std::string json = metadataJson(metadata_);
  const bool written = std::fwrite(json.data(), 1, json.size(), f) == json.size();
  if (!closeDurably(f) || !written || !replaceDurably(temp, final)) {
    std::error_code ec;
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

}  // namespace quorvanta::media

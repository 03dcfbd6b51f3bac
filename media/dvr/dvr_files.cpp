/*
 * Encodes, checks and deletes the files of the DVR directory. Writers put fixed little-endian
 * heads out through stdio, and the index takes its final name only after its temporary copy has
 * been written and closed. Loading parses the whole index first, then checks each entry against
 * its segment file, record by record, before returning it. No state is kept between calls and no
 * lock is taken, so a caller must not sweep while a segment's temporary file is being written: the
 * sweep takes such a file for a leftover.
 */
#include "dvr/dvr_files.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <system_error>

namespace quorvanta::media {

namespace fs = std::filesystem;

namespace {

constexpr char kSegmentMagic[8] = {'Q', 'V', 'O', 'P', 'U', 'S', '2', 0};
constexpr char kIndexMagic[8] = {'Q', 'V', 'I', 'D', 'X', '0', '1', 0};
constexpr uint32_t kFormatVersion = 2;
constexpr const char* kSegmentPrefix = "segment-";
constexpr const char* kSegmentSuffix = ".qvopus";
constexpr const char* kSegmentTempSuffix = ".qvopus.tmp";

// Shifting out the lowest byte first keeps the result independent of the host's byte order: 0x0102
// is stored as 02 01.
void put16(uint8_t* p, uint16_t v) {
  for (int i = 0; i < 2; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// True means that stdio accepted the bytes, not that they are on disk; buffered data can still
// fail at the close, whose result must be checked too.
bool writeAll(std::FILE* stream, const void* data, size_t n) {
  return std::fwrite(data, 1, n, stream) == n && std::ferror(stream) == 0;
}

// Reads little-endian values from a byte range; every read past the end
// turns `ok` false and yields 0.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool ok() const { return ok_; }
  size_t offset() const { return offset_; }
  // Cannot wrap, because offset_ moves only after a check that enough bytes are left.
  size_t remaining() const { return size_ - offset_; }
  const uint8_t* here() const { return data_ + offset_; }

  uint64_t read(int bytes) {
    if (!ok_ || remaining() < static_cast<size_t>(bytes)) {
      ok_ = false;
      return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(data_[offset_ + i]) << (8 * i);
    offset_ += bytes;
    return v;
  }
  bool skip(size_t n) {
    if (!ok_ || remaining() < n) return ok_ = false;
    offset_ += n;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
  bool ok_ = true;
};

// Reads at most `limit` bytes; false when the file cannot be read or is
// longer than the limit.
bool readWholeFile(const fs::path& path, size_t limit, std::vector<uint8_t>& out) {
  out.clear();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  bool ok = true;
  uint8_t chunk[65536];
  for (;;) {
    const size_t n = std::fread(chunk, 1, sizeof chunk, f);
    if (n > 0) {
      // Tested before the insert, so the buffer never grows past the limit even if the file does.
      if (out.size() + n > limit) {
        ok = false;
        break;
      }
      out.insert(out.end(), chunk, chunk + n);
    }
    // A short read means end of file or an error, and ferror tells them apart. A file of exactly
    // 65536 bytes takes a second read, which returns 0.
    if (n < sizeof chunk) {
      ok = std::ferror(f) == 0;
      break;
    }
  }
  std::fclose(f);
  if (!ok) out.clear();
  return ok;
}

bool endsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool startsWith(const std::string& s, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return s.size() >= n && s.compare(0, n, prefix) == 0;
}

// Exact name match against the ring; ids grow strictly, so the id in the
// name finds the only candidate.
bool isReferenced(const std::string& name, const SegmentRingView& ring) {
  if (!startsWith(name, kSegmentPrefix) || !endsWith(name, kSegmentSuffix)) return false;
  const size_t first = std::strlen(kSegmentPrefix);
  const size_t last = name.size() - std::strlen(kSegmentSuffix);
  if (last <= first) return false;
  uint64_t id = 0;
  const char* begin = name.data() + first;
  const char* end = name.data() + last;
  const auto [ptr, ec] = std::from_chars(begin, end, id);
  // The digits must fill the whole gap between prefix and suffix: "segment-12x.qvopus" stops at
  // the x, and an id too large for 64 bits sets ec.
  if (ec != std::errc() || ptr != end) return false;
  // Finds the first entry whose id is not below the wanted one; with an empty ring the loop and
  // at() are both skipped.
  uint32_t lo = 0, hi = ring.count;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (ring.at(mid).id < id) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // The name is compared as well because different spellings parse to one id: "segment-007.qvopus"
  // yields 7 but is not "segment-7.qvopus".
  return lo < ring.count && ring.at(lo).id == id && name == ring.at(lo).fileName;
}

}  // namespace

std::string segmentFileName(uint64_t id) {
  return kSegmentPrefix + std::to_string(id) + kSegmentSuffix;
}

// The fields lie back to back at offsets 0, 8, 12, 16, 18 and 22, and the last one ends at 30,
// which is kSegmentHeaderBytes. validateSegmentFile reads them in the same order, so both must
// change together.
bool writeSegmentHeader(std::FILE* stream, uint32_t preSkip, uint64_t startSample) {
  uint8_t h[kSegmentHeaderBytes];
  std::memcpy(h, kSegmentMagic, 8);
  put32(h + 8, kFormatVersion);
  put32(h + 12, 48000);
  put16(h + 16, 2);
  put32(h + 18, preSkip);
  put64(h + 22, startSample);
  return writeAll(stream, h, sizeof h);
}

// A failure can leave a head without its packet in the stream, so the caller has to give up the
// file rather than append to it.
bool writeSegmentRecord(std::FILE* stream, uint64_t position, uint16_t frameSize, uint16_t advance,
                        const uint8_t* packet, uint16_t length) {
  uint8_t h[kRecordHeadBytes];
  put64(h, position);
  put16(h + 8, frameSize);
  put16(h + 10, advance);
  put16(h + 12, length);
  return writeAll(stream, h, sizeof h) && writeAll(stream, packet, length);
}

bool writeRollingIndex(const fs::path& directory, const SegmentRingView& entries) {
  const fs::path temp = directory / kIndexTempName;
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) return false;
  uint8_t h[kIndexHeaderBytes];
  std::memcpy(h, kIndexMagic, 8);
  put32(h + 8, kFormatVersion);
  put32(h + 12, entries.count);
  bool ok = writeAll(f, h, sizeof h);
  for (uint32_t i = 0; ok && i < entries.count; ++i) {
    const DvrSegmentEntry& e = entries.at(i);
    // A name without a terminator gives 48 here, one above the maximum, and is refused.
    const size_t nameLength = strnlen(e.fileName, sizeof e.fileName);
    if (nameLength == 0 || nameLength > kMaxFileNameLength) {
      ok = false;
      break;
    }
    // Four 8-byte fields, one of 4 and one of 2 make 38 bytes; the size limit in loadRollingIndex
    // uses the same number.
    uint8_t r[38];
    put64(r, e.id);
    put64(r + 8, e.startSample);
    put64(r + 16, e.endSample);
    put64(r + 24, e.byteSize);
    put32(r + 32, e.preSkip);
    put16(r + 36, static_cast<uint16_t>(nameLength));
    ok = writeAll(f, r, sizeof r) && writeAll(f, e.fileName, nameLength);
  }
  if (!ok) {
    std::fclose(f);
    return false;
  }
  // The old index stays in place on every failure up to here, and the unfinished temporary file is
  // left for the next sweep.
  if (!closeDurably(f)) return false;
  return replaceDurably(temp, directory / kIndexName);
}

bool loadRollingIndex(const fs::path& directory, std::vector<DvrSegmentEntry>& out) {
  out.clear();
  const fs::path path = directory / kIndexName;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  // Must come before the test of ec, since status() may also set an error code for a file that is
  // merely missing.
  if (st.type() == fs::file_type::not_found) return true;
  if (ec) return false;

  constexpr size_t kLargestIndex =
      kIndexHeaderBytes + static_cast<size_t>(kMaxIndexEntries) * (38 + kMaxFileNameLength);
  std::vector<uint8_t> bytes;
  if (!readWholeFile(path, kLargestIndex, bytes)) return true;

  ByteReader in(bytes.data(), bytes.size());
  if (in.remaining() < 8 || std::memcmp(in.here(), kIndexMagic, 8) != 0) return true;
  in.skip(8);
  const uint64_t version = in.read(4);
  const uint64_t count = in.read(4);
  // Bounding count here also bounds the reserve below.
  if (!in.ok() || version != kFormatVersion || count > kMaxIndexEntries) return true;

  std::vector<DvrSegmentEntry> parsed;
  parsed.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    DvrSegmentEntry e;
    e.id = in.read(8);
    e.startSample = in.read(8);
    e.endSample = in.read(8);
    e.byteSize = in.read(8);
    e.preSkip = static_cast<uint32_t>(in.read(4));
    const uint64_t nameLength = in.read(2);
    if (!in.ok() || nameLength == 0 || nameLength > kMaxFileNameLength) return true;
    if (in.remaining() < nameLength) return true;
    const std::string name(reinterpret_cast<const char*>(in.here()), nameLength);
    in.skip(nameLength);
    // The name must be the one derived from the id, so an entry cannot lead to any other path.
    if (name != segmentFileName(e.id)) return true;
    // At most 47 bytes are copied into a zeroed array of 48, which leaves the terminator in place.
    std::memcpy(e.fileName, name.data(), name.size());
    parsed.push_back(e);
  }
  if (in.remaining() != 0) return true;

  // Damage to the index's structure has discarded everything by now; from here a bad entry costs
  // only itself. Order is checked against the last accepted entry, not the last parsed one: with
  // ids 5, 9, 7 and a missing file for 9, both 5 and 7 are kept. Gaps in samples are allowed,
  // overlaps are not.
  for (const DvrSegmentEntry& e : parsed) {
    if (!out.empty() && (e.id <= out.back().id || e.startSample < out.back().endSample)) continue;
    if (e.startSample >= e.endSample) continue;
    const fs::path file = directory / e.fileName;
    std::error_code sizeError;
    const uintmax_t size = fs::file_size(file, sizeError);
    if (sizeError || size != e.byteSize || size > kMaxSegmentBytes) continue;
    if (!validateSegmentFile(file, e)) continue;
    out.push_back(e);
  }
  return true;
}

bool validateSegmentFile(const fs::path& path, const DvrSegmentEntry& entry) {
  std::vector<uint8_t> bytes;
  if (!readWholeFile(path, kMaxSegmentBytes, bytes)) return false;
  ByteReader in(bytes.data(), bytes.size());
  if (in.remaining() < kSegmentHeaderBytes || std::memcmp(in.here(), kSegmentMagic, 8) != 0) {
    return false;
  }
  in.skip(8);
  if (in.read(4) != kFormatVersion || in.read(4) != 48000 || in.read(2) != 2) return false;
  if (in.read(4) != entry.preSkip || in.read(8) != entry.startSample) return false;

  // Each record must start where the advances before it end. From startSample 1000, two records
  // advancing 960 sit at 1000 and 1960, and endSample must be 2920. An advance of 0 is valid and
  // leaves the next record at the same position.
  uint64_t running = entry.startSample;
  uint64_t records = 0;
  while (in.remaining() > 0) {
    const uint64_t position = in.read(8);
    const uint64_t frameSize = in.read(2);
    const uint64_t advance = in.read(2);
    const uint64_t length = in.read(2);
    if (!in.ok() || position != running) return false;
    if (frameSize < 1 || frameSize > kMaxFrameSize || advance > frameSize) return false;
    if (length < 1 || length > kMaxPacketBytes) return false;
    // The first comparison keeps the subtraction from wrapping.
    if (entry.endSample < running || entry.endSample - running < advance) return false;
    if (!in.skip(length)) return false;
    running += advance;
    ++records;
  }
  return records > 0 && running == entry.endSample;
}

bool sweepDvrDirectory(const fs::path& directory, const SegmentRingView& referenced, bool strict) {
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  if (ec) return false;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    std::error_code typeError;
    if (!it->is_regular_file(typeError) || typeError) continue;
    const std::string name = it->path().filename().string();
    bool remove = false;
    if (name == kIndexTempName) {
      remove = true;
    } else if (startsWith(name, kSegmentPrefix) &&
               (endsWith(name, kSegmentSuffix) || endsWith(name, kSegmentTempSuffix))) {
      // A ".qvopus.tmp" name never counts as referenced, so temporary segment files are always
      // chosen for removal.
      remove = !isReferenced(name, referenced);
    }
    if (!remove) continue;
    std::error_code removeError;
    fs::remove(it->path(), removeError);
    // Without strict, a file that resists deletion is passed over and the sweep goes on.
    if (removeError && strict) return false;
  }
  // A failed increment turns the iterator into the end iterator, so the loop can finish on an
  // error that shows only here.
  return !ec;
}

bool readSegmentFile(const fs::path& path, uint64_t byteSize, std::vector<uint8_t>& out) {
  out.clear();
  if (byteSize < 1 || byteSize > kMaxSegmentBytes) return false;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  out.resize(byteSize);
  // The extra fgetc must meet the end of the file, which rejects a file longer than expected; it
  // returns EOF on errors too, hence ferror.
  const bool ok = std::fread(out.data(), 1, byteSize, f) == byteSize && std::fgetc(f) == EOF &&
                  std::ferror(f) == 0;
  std::fclose(f);
  if (!ok) out.clear();
  return ok;
}

}  // namespace quorvanta::media

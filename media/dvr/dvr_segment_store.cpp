/*
 * Keeps a rolling window of finished segments in a ring, together with the files and index that
 * mirror it. appendPacket() writes to one temporary file; finishSegment() gives it its final name,
 * pushes it into the ring, trims, rewrites the index and then sweeps the files that dropped out.
 * lock_ guards the ring and the open segment, and the private helpers expect it to be held.
 * Duration, live edge and byte total are also published as atomics. open() must succeed before
 * packets are accepted, while seeks and reads work on whatever the ring holds.
 */
#include "dvr/dvr_segment_store.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <system_error>

namespace quorvanta::media {

namespace fs = std::filesystem;

namespace {

// A seek to the very end plays the last second.
constexpr uint64_t kLastSecond = 48000;

}  // namespace

DvrSegmentStore::DvrSegmentStore(DvrStoreConfig config)
    : config_(std::move(config)),
      capacity_(std::clamp<uint32_t>(config_.ringCapacity, 1, kRingSlots)),
      activeWindow_(config_.windowSamples),
      preSkip_(config_.preSkip) {}

DvrSegmentStore::~DvrSegmentStore() {
  try {
    close();
  } catch (...) {
  }
  // Reached with a file still open only if close() threw; the unfinished segment is then deleted.
  std::lock_guard lk(lock_);
  if (segment_.file != nullptr) abandonSegment();
}

bool DvrSegmentStore::isOpen() const {
  std::lock_guard lk(lock_);
  return open_;
}

bool DvrSegmentStore::setPreSkip(uint32_t preSkip) {
  std::lock_guard lk(lock_);
  // Fixed while open because the header takes the value when a segment starts and the index entry
  // takes it at the finish, and validateSegmentFile wants both equal.
  if (open_) return false;
  preSkip_ = preSkip;
  return true;
}

bool DvrSegmentStore::setWindow(uint64_t samples) {
  if (samples < config_.segmentDuration || samples > kMaxWindowSamples) return false;
  // Evicts nothing by itself; the new window applies at the next trim.
  activeWindow_.store(samples, std::memory_order_release);
  return true;
}

void DvrSegmentStore::publish() {
  if (count_ == 0) {
    duration_.store(0, std::memory_order_release);
    liveEdge_.store(0, std::memory_order_release);
  } else {
    const DvrSegmentEntry& oldest = entryAt(0);
    const DvrSegmentEntry& newest = entryAt(count_ - 1);
    // Measures from end to end, gaps included: an oldest start of 96000 and a newest end of 480000
    // give 384000.
    duration_.store(
        newest.endSample > oldest.startSample ? newest.endSample - oldest.startSample : 0,
        std::memory_order_release);
    liveEdge_.store(newest.endSample, std::memory_order_release);
  }
  publishedBytes_.store(totalBytes_, std::memory_order_release);
}

// Drops the entry from the ring only; its file stays until a later sweep finds it unreferenced.
void DvrSegmentStore::evictOldest(std::vector<DvrSegmentEntry>* evicted) {
  const DvrSegmentEntry& oldest = entryAt(0);
  if (evicted != nullptr) evicted->push_back(oldest);
  totalBytes_ -= std::min(totalBytes_, oldest.byteSize);
  head_ = (head_ + 1) % capacity_;
  --count_;
}

void DvrSegmentStore::pushNewest(const DvrSegmentEntry& entry,
                                 std::vector<DvrSegmentEntry>* evicted) {
  if (count_ == capacity_) evictOldest(evicted);
  // The slot wraps around: with capacity 4, head 3 and count 2 the entry goes to slot 1.
  ring_[(head_ + count_) % capacity_] = entry;
  ++count_;
  totalBytes_ += entry.byteSize;
}

void DvrSegmentStore::trim(std::vector<DvrSegmentEntry>* evicted) {
  const uint64_t window = activeWindow_.load(std::memory_order_acquire);
  while (count_ > 0) {
    const DvrSegmentEntry& oldest = entryAt(0);
    const DvrSegmentEntry& newest = entryAt(count_ - 1);
    const uint64_t span =
        newest.endSample > oldest.startSample ? newest.endSample - oldest.startSample : 0;
    // Both limits must hold. With a window of 480000 and segments of 48000 spanning 528000, one
    // eviction is enough. A single segment above either limit is evicted too, leaving the ring
    // empty.
    if (span <= window && totalBytes_ <= config_.byteBudget) break;
    evictOldest(evicted);
  }
}

bool DvrSegmentStore::open() {
  std::lock_guard lk(lock_);
  const uint64_t window = activeWindow_.load(std::memory_order_acquire);
  const uint64_t duration = config_.segmentDuration;
  if (open_ || config_.directory.empty()) return false;
  if (window < 1 || window > kMaxWindowSamples) return false;
  if (config_.byteBudget < 1 || config_.byteBudget > kMaxByteBudget) return false;
  if (duration < 1 || duration > kMaxSegmentDuration || duration > window) return false;
  // Rounds up, as a partial segment needs a slot as well: a window of 100 with segments of 30
  // needs 4.
  if ((window + duration - 1) / duration > kRingSlots) return false;

  std::error_code ec;
  fs::create_directories(config_.directory, ec);
  if (ec) return false;

  // Readers keep the last published window until the stored one is
  // loaded: a restart of the same broadcast never shows an empty DVR.
  head_ = 0;
  count_ = 0;
  totalBytes_ = 0;
  newestEnd_ = 0;
  nextId_ = 1;

  std::vector<DvrSegmentEntry> loaded;
  if (!loadRollingIndex(config_.directory, loaded)) {
    publish();
    return false;
  }
  for (const DvrSegmentEntry& e : loaded) {
    pushNewest(e, nullptr);
    // Taken from every loaded entry, even one a small ring pushes out again, so an id from the
    // index is not reused.
    nextId_ = std::max(nextId_, e.id + 1);
    newestEnd_ = e.endSample;
  }
  if (!sweepDvrDirectory(config_.directory, view(), false)) {
    head_ = 0;
    count_ = 0;
    totalBytes_ = 0;
    newestEnd_ = 0;
    publish();
    return false;
  }

  open_ = true;
  trim(nullptr);
  // The index is rewritten before the strict sweep, so the files of trimmed segments go only once
  // the index has stopped naming them.
  if (writeRollingIndex(config_.directory, view()) &&
      sweepDvrDirectory(config_.directory, view(), true)) {
    publish();
    return true;
  }
  open_ = false;
  publish();
  return false;
}

bool DvrSegmentStore::openSegment(uint64_t position) {
  const std::string name = segmentFileName(nextId_);
  segment_.finalPath = config_.directory / name;
  segment_.tempPath = segment_.finalPath;
  // This ending matches the sweep's temporary suffix, so a file left by a crash is removed at the
  // next open. The id is not used up until the segment finishes.
  segment_.tempPath += ".tmp";
  segment_.file = std::fopen(segment_.tempPath.c_str(), "wb");
  segment_.startSample = position;
  segment_.nextSample = position;
  segment_.packets = 0;
  segment_.byteSize = kSegmentHeaderBytes;
  if (segment_.file == nullptr || !writeSegmentHeader(segment_.file, preSkip_, position)) {
    abandonSegment();
    return false;
  }
  return true;
}

void DvrSegmentStore::abandonSegment() {
  if (segment_.file != nullptr) std::fclose(segment_.file);
  segment_.file = nullptr;
  if (!segment_.tempPath.empty()) {
    std::error_code ec;
    fs::remove(segment_.tempPath, ec);
  }
  segment_ = OpenSegment{};
}

bool DvrSegmentStore::appendPacket(uint64_t position, uint32_t frameSize, const uint8_t* packet,
                                   uint32_t length, uint32_t advance) {
  std::lock_guard lk(lock_);
  if (!open_ || packet == nullptr) return false;
  if (length < 1 || length > kMaxPacketBytes || frameSize < 1 || frameSize > kMaxFrameSize) {
    return false;
  }
  // 65535 stands for the whole frame: with frameSize 960 the advance becomes 960.
  if (advance == 65535) advance = frameSize;
  if (advance > frameSize) return false;
  if (position > std::numeric_limits<uint64_t>::max() - advance) return false;

  if (newestEnd_ != 0) {
    if (position < newestEnd_) return false;
    // A gap closes the segment, because positions inside a file must be continuous. With
    // newestEnd_ at 96000, a packet at 97920 ends the old segment at 96000 and opens a new one at
    // 97920.
    if (position > newestEnd_ && !finishSegment()) return false;
  }
  // Packets without advance stay in the current segment, since they could not give a new one any
  // length.
  if (advance != 0 && segment_.file != nullptr &&
      position - segment_.startSample >= config_.segmentDuration && !finishSegment()) {
    return false;
  }
  if (segment_.file != nullptr &&
      segment_.byteSize + kRecordHeadBytes + length > kMaxSegmentBytes && !finishSegment()) {
    return false;
  }
  if (segment_.file == nullptr && !openSegment(position)) return false;
  if (position != segment_.nextSample) return false;

  if (!writeSegmentRecord(segment_.file, position, static_cast<uint16_t>(frameSize),
                          static_cast<uint16_t>(advance), packet, static_cast<uint16_t>(length))) {
    // The file may now end in a partial record, so the whole segment is dropped, including the
    // packets already written.
    abandonSegment();
    return false;
  }
  segment_.byteSize += kRecordHeadBytes + length;
  segment_.nextSample = position + advance;
  newestEnd_ = position + advance;
  ++segment_.packets;
  return true;
}

bool DvrSegmentStore::finishSegmentLocked() {
  // Takes the lock itself; finishSegment() is for callers that already hold it.
  std::lock_guard lk(lock_);
  if (!open_) return false;
  return finishSegment();
}

bool DvrSegmentStore::finishSegment() {
  if (segment_.file == nullptr) return true;

  const uint32_t oldHead = head_;
  const uint32_t oldCount = count_;
  const uint64_t oldTotal = totalBytes_;
  // Read from the ring, because newestEnd_ already includes the segment being finished.
  const uint64_t oldNewestEnd = count_ > 0 ? entryAt(count_ - 1).endSample : 0;
  const uint64_t oldNextId = nextId_;
  std::vector<DvrSegmentEntry> evicted;

  std::FILE* file = segment_.file;
  // Cleared first so that abandonSegment() does not close the stream a second time.
  segment_.file = nullptr;
  if (!closeDurably(file)) {
    abandonSegment();
    return false;
  }
  // A segment holding only packets without advance covers no samples; dropping it counts as
  // success and uses up no id.
  if (segment_.nextSample <= segment_.startSample) {
    abandonSegment();
    return true;
  }
  if (!replaceDurably(segment_.tempPath, segment_.finalPath)) {
    abandonSegment();
    return false;
  }

  DvrSegmentEntry entry;
  entry.id = nextId_++;
  entry.startSample = segment_.startSample;
  entry.endSample = segment_.nextSample;
  entry.preSkip = preSkip_;
  const std::string name = segment_.finalPath.filename().string();
  std::error_code ec;
  const uintmax_t size = fs::file_size(segment_.finalPath, ec);
  if (name.size() > kMaxFileNameLength || ec || size == 0) {
    fs::remove(segment_.finalPath, ec);
    // The rename has already consumed the temporary file, so abandonSegment() has nothing left to
    // delete.
    segment_.tempPath.clear();
    abandonSegment();
    return false;
  }
  std::memcpy(entry.fileName, name.data(), name.size());
  entry.byteSize = size;
  const fs::path newFile = segment_.finalPath;

  pushNewest(entry, &evicted);
  segment_ = OpenSegment{};
  trim(&evicted);
  publish();

  if (writeRollingIndex(config_.directory, view())) {
    // Evicted files are still on disk until this sweep, which is what makes the rollback below
    // possible. No temporary segment is open here either, so the sweep cannot take one in use.
    return sweepDvrDirectory(config_.directory, view(), true);
  }

  // Roll back to the ring as it was before this segment.
  const uint32_t restore = std::min<uint32_t>(static_cast<uint32_t>(evicted.size()), oldCount);
  for (uint32_t i = 0; i < restore; ++i) ring_[(oldHead + i) % capacity_] = evicted[i];
  head_ = oldHead;
  count_ = oldCount;
  totalBytes_ = oldTotal;
  newestEnd_ = oldNewestEnd;
  nextId_ = oldNextId;
  fs::remove(newFile, ec);
  publish();
  return false;
}

bool DvrSegmentStore::close() {
  std::lock_guard lk(lock_);
  if (!open_) return true;
  bool ok = finishSegment();
  open_ = false;
  if (ok) {
    // Trims again because setWindow() may have shrunk the window since the last finish.
    trim(nullptr);
    ok = writeRollingIndex(config_.directory, view()) &&
         sweepDvrDirectory(config_.directory, view(), true);
  }
  publish();
  return ok;
}

bool DvrSegmentStore::seekBehind(uint64_t liveEdge, uint64_t behindSamples, SeekPoint& out) {
  std::lock_guard lk(lock_);
  if (count_ == 0) return false;
  const DvrSegmentEntry& oldest = entryAt(0);
  const DvrSegmentEntry& newest = entryAt(count_ - 1);
  // A distance beyond the live edge becomes 0 instead of wrapping, and the two clamps then pull
  // the target into the stored range.
  uint64_t target = behindSamples > liveEdge ? 0 : liveEdge - behindSamples;
  target = std::min(target, newest.endSample);
  target = std::max(target, oldest.startSample);
  if (target == newest.endSample && newest.endSample > oldest.startSample) {
    // With the newest end at 480000 the target becomes 432000, or the oldest start if less than
    // that is stored.
    target =
        newest.endSample - std::min<uint64_t>(kLastSecond, newest.endSample - oldest.startSample);
  }
  uint32_t chosen = 0;
  for (uint32_t i = 0; i < count_; ++i) {
    // The last match wins, and entry 0 always matches because the target is not below the oldest
    // start.
    if (entryAt(i).startSample <= target) chosen = i;
  }
  const DvrSegmentEntry& e = entryAt(chosen);
  // A target inside a gap moves back to the end of the chosen segment: with segments 0 to 48000
  // and 96000 to 144000, 60000 becomes 48000.
  out = SeekPoint{e.id,       e.startSample, e.endSample,
                  e.byteSize, e.preSkip,     std::min(target, e.endSample)};
  return true;
}

bool DvrSegmentStore::nextSegmentFrom(uint64_t sample, SeekPoint& out) {
  std::lock_guard lk(lock_);
  for (uint32_t i = 0; i < count_; ++i) {
    const DvrSegmentEntry& e = entryAt(i);
    // Accepts a later start as well, so reading jumps over gaps and evicted segments; false means
    // nothing that far along is finished yet.
    if (e.startSample >= sample) {
      out = SeekPoint{e.id, e.startSample, e.endSample, e.byteSize, e.preSkip, e.startSample};
      return true;
    }
  }
  return false;
}

bool DvrSegmentStore::readSegment(const SeekPoint& point, std::vector<uint8_t>& bytes) {
  std::lock_guard lk(lock_);
  bytes.clear();
  for (uint32_t i = 0; i < count_; ++i) {
    const DvrSegmentEntry& e = entryAt(i);
    // Looked up by id, so a segment evicted since the seek yields false. Holding lock_ during the
    // read keeps this store's sweeps from deleting the file meanwhile.
    if (e.id != point.id) continue;
    if (e.byteSize < 1 || e.byteSize > kMaxSegmentBytes) return false;
    return readSegmentFile(config_.directory / e.fileName, e.byteSize, bytes);
  }
  return false;
}

bool DvrSegmentStore::clearFiles() {
  std::lock_guard lk(lock_);
  if (open_) return false;
  head_ = 0;
  count_ = 0;
  totalBytes_ = 0;
  newestEnd_ = 0;
  nextId_ = 1;
  publish();
  std::error_code ec;
  if (!fs::exists(config_.directory, ec)) return !ec;
  // The ring is empty by now, so every regular file with a segment name counts as unreferenced.
  if (!sweepDvrDirectory(config_.directory, view(), true)) return false;
  fs::remove(config_.directory / kIndexName, ec);
  return !ec;
}

}  // namespace quorvanta::media

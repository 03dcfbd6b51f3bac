/*
 * Keeps a recorded room tone in three sample buffers, lets readers use the current one without
 * locks, and saves it to disk from a background thread. A writer claims a buffer that is not in
 * use, fills it and publishes it, which makes it current and wakes the thread; readers pin the
 * current buffer while they use it. The capture half fills such a claimed buffer through poll,
 * capture and finish, then publishes a retake or stages a calibration tone until commit. The order
 * in which pins, claims and the current index are touched is what protects a buffer.
 */
#include "voice_core/room_tone_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "voice_core/voice_constants.h"

namespace qv::voice {

namespace {

constexpr char kFileName[] = "room-tone.f32";
// A four-byte tag, then version, sample rate and sample count as 32-bit values.
constexpr uint32_t kHeader = 16;

double monotonicSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void putLe32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// Accepts exactly 4, 5 or 8 seconds: 192000, 240000 or 384000 samples at 48000 Hz. loadFile checks
// the rate first, so 8 * rate stays within 768000 and cannot overflow.
bool validCount(uint32_t rate, uint32_t count) {
  if (count > kRoomToneCapacity) return false;
  return count == 4 * rate || count == 5 * rate || count == 8 * rate;
}

// A write may take only part of the data or be interrupted by a signal, so the loop goes on from
// where it stopped.
bool writeAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t w = ::write(fd, p, size);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    size -= static_cast<size_t>(w);
  }
  return true;
}

// Stored as little-endian float32; this build targets little-endian hosts.
static_assert(sizeof(float) == 4);

}  // namespace

// The buffers are left unwritten: every reader stops at a slot's length,
// and 9 MB of zeros made resident at start would only cost memory.
RoomToneStore::RoomToneStore()
    : buffers_(new float[3 * size_t{kRoomToneCapacity}]), copy_(new float[kRoomToneCapacity]) {}

// Destroying a std::thread that is still joinable would end the process, so the writer is joined
// first.
RoomToneStore::~RoomToneStore() {
  stopWriter();
}

RoomToneStore& RoomToneStore::instance() {
  // The buffers outlive every reader, including a render still running while
  // the process exits; only the writer is stopped and joined at exit.
  static RoomToneStore* store = new RoomToneStore;
  static struct WriterStop {
    ~WriterStop() { store->stopWriter(); }
  } writerStop;
  return *store;
}

// The pin is set first and the index read again: if a publication came between, the pin may sit on
// a buffer a writer has already claimed, so it moves to the new one. A buffer still current after
// the pin is refused by claimFree until it is unpinned. With no tone yet, the pin is given back.
uint32_t RoomToneStore::pinCurrent() {
  uint32_t i = current_.load();
  slots_[i].pins.fetch_add(1);
  for (uint32_t now = current_.load(); now != i; now = current_.load()) {
    slots_[i].pins.fetch_sub(1);
    i = now;
    slots_[i].pins.fetch_add(1);
  }
  if (slots_[i].length.load() != 0 && slots_[i].rate.load() != 0) return i;
  slots_[i].pins.fetch_sub(1);
  return kRoomToneNone;
}

void RoomToneStore::unpin(uint32_t index) {
  if (index < kRoomToneNone) slots_[index].pins.fetch_sub(1);
}

// The claim flag is taken before the checks, so two claimers never hold the same slot. Slot 0 is
// current at the start, so the first claim gives slot 1. The caller must end a claim with publish
// or unclaim.
uint32_t RoomToneStore::claimFree() {
  for (uint32_t i = 0; i < 3; ++i) {
    uint8_t expected = 0;
    if (!slots_[i].claimed.compare_exchange_strong(expected, 1)) continue;
    if (i == current_.load() || slots_[i].pins.load() != 0) {
      slots_[i].claimed.store(0);
      continue;
    }
    return i;
  }
  return kRoomToneNone;
}

void RoomToneStore::unclaim(uint32_t index) {
  if (index < kRoomToneNone) slots_[index].claimed.store(0);
}

void RoomToneStore::publish(uint32_t index, uint32_t length, uint32_t rate) {
  if (index >= kRoomToneNone) return;
  // Length and rate must be in place before the index changes, since readers use them as soon as
  // they see it. The count grows after the index, so a writer that sees the new count also finds
  // the new tone.
  slots_[index].length.store(length);
  slots_[index].rate.store(rate);
  current_.exchange(index);
  publications_.fetch_add(1);
  slots_[index].claimed.store(0);
  wakeWriter();
}

std::string RoomToneStore::storageDirectory() const {
  std::lock_guard lk(storageLock_);
  return directory_;
}

std::string RoomToneStore::filePath() const {
  std::lock_guard lk(storageLock_);
  if (directory_.empty()) return {};
  return (std::filesystem::path(directory_) / kFileName).string();
}

bool RoomToneStore::setStorageDirectory(const char* utf8Path) {
  if (utf8Path == nullptr || *utf8Path == '\0') return false;
  std::lock_guard control(controlLock_);
  {
    // Held only in this block: loadFile takes the same lock through filePath and would deadlock.
    std::lock_guard lk(storageLock_);
    std::error_code ec;
    std::filesystem::create_directories(utf8Path, ec);
    if (ec || !std::filesystem::is_directory(utf8Path, ec)) return false;
    directory_ = utf8Path;
  }
  loadFile();
  if (!writer_.joinable()) {
    stop_.store(false);
    {
      std::lock_guard lk(writeLock_);
      // A tone just loaded came from the file, so the new writer thread counts it as written.
      lastWritten_ = publications_.load();
    }
    try {
      writer_ = std::thread([this] { writerLoop(); });
    } catch (...) {
      // Without a writer the tone still works; it is only not persisted.
    }
  }
  return true;
}

// A file that fails a check is deleted, but one that merely finds no free slot is kept. The
// samples are checked in a claimed buffer before publish, so readers never see a rejected tone.
bool RoomToneStore::loadFile() {
  const std::string path = filePath();
  if (path.empty()) return false;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  auto reject = [&] {
    std::fclose(f);
    std::remove(path.c_str());
    return false;
  };
  unsigned char header[kHeader];
  if (std::fread(header, 1, kHeader, f) != kHeader) return reject();
  const uint32_t version = le32(header + 4);
  const uint32_t rate = le32(header + 8);
  const uint32_t count = le32(header + 12);
  if (std::memcmp(header, "QVRT", 4) != 0 || version != 1 || rate < 16000 || rate > 96000 ||
      !validCount(rate, count)) {
    return reject();
  }
  if (std::fseek(f, 0, SEEK_END) != 0) return reject();
  const long size = std::ftell(f);
  // For 4 seconds at 48000 Hz the file must be 16 + 4 * 192000 = 768016 bytes long.
  if (size < 0 || static_cast<uint64_t>(size) != kHeader + 4ull * count) return reject();
  if (std::fseek(f, kHeader, SEEK_SET) != 0) return reject();
  const uint32_t b = claimFree();
  if (b == kRoomToneNone) {
    std::fclose(f);
    return false;
  }
  float* dst = buffer(b);
  bool ok = std::fread(dst, sizeof(float), count, f) == count;
  for (uint32_t i = 0; ok && i < count; ++i) {
    ok = std::isfinite(dst[i]) && dst[i] >= -kRoomToneLimit && dst[i] <= kRoomToneLimit;
  }
  if (!ok) {
    unclaim(b);
    return reject();
  }
  std::fclose(f);
  publish(b, count, rate);
  return true;
}

bool RoomToneStore::writePending() {
  std::lock_guard wl(writeLock_);
  const uint64_t c = publications_.load();
  if (c == lastWritten_) return false;
  // After a failed write the same tone waits a second before the next try; a newer publication is
  // tried at once.
  if (c == lastFailed_ && monotonicSeconds() - lastFailedAt_ < 1.0) return false;
  const uint32_t i = current_.load();
  slots_[i].pins.fetch_add(1);
  // The count must match as well as the index, or one tone would be marked as written under the
  // number of another.
  if (current_.load() != i || publications_.load() != c) {
    slots_[i].pins.fetch_sub(1);
    return false;
  }
  const uint32_t length = slots_[i].length.load();
  const uint32_t rate = slots_[i].rate.load();
  if (length == 0 || length > kRoomToneCapacity) {
    slots_[i].pins.fetch_sub(1);
    lastWritten_ = c;
    return false;
  }
  // The pin covers only this copy, so the slot can be claimed again during the slow disk work.
  std::memcpy(copy_.get(), buffer(i), length * sizeof(float));
  slots_[i].pins.fetch_sub(1);
  if (publications_.load() != c) return false;

  const std::string path = filePath();
  if (path.empty()) return false;
  const std::string temp = path + ".tmp";
  auto failed = [&] {
    lastFailed_ = c;
    lastFailedAt_ = monotonicSeconds();
    return false;
  };
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return failed();
  unsigned char header[kHeader];
  std::memcpy(header, "QVRT", 4);
  putLe32(header + 4, 1);
  putLe32(header + 8, rate);
  putLe32(header + 12, length);
  bool ok = writeAll(fd, header, kHeader) && writeAll(fd, copy_.get(), length * sizeof(float));
  // Flushed to disk before the rename, so a crash leaves the old or the new
  // tone, never a torn file.
  ok = ok && ::fsync(fd) == 0;
  // close stands first so that the descriptor is closed even when a write has failed.
  ok = (::close(fd) == 0) && ok;
  // The rename replaces the old file in one step; it is never deleted first.
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return failed();
  }
  lastWritten_ = c;
  return true;
}

bool RoomToneStore::upToDate() {
  std::lock_guard wl(writeLock_);
  return publications_.load() == lastWritten_;
}

void RoomToneStore::wakeWriter() {
  writerWake_.fetch_add(1);
  writerWake_.notify_all();
}

void RoomToneStore::writerLoop() {
  while (!stop_.load()) {
    // With everything written the writer sleeps until a publication or the
    // stop; the count is read first, so one that comes meanwhile is seen.
    const uint32_t wake = writerWake_.load();
    if (upToDate() && !stop_.load()) writerWake_.wait(wake);
    if (stop_.load()) break;
    // Publications that fall into this pause are saved once, as the latest tone. It also paces the
    // loop while a failed write waits for its retry.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    if (stop_.load()) break;
    writePending();
  }
}

// The writer thread never takes controlLock_, so joining it under that lock cannot deadlock.
void RoomToneStore::stopWriter() {
  std::lock_guard control(controlLock_);
  stop_.store(true);
  wakeWriter();
  if (writer_.joinable()) writer_.join();
}

// ---- Capture ----

void RoomToneCapture::dropStaged() {
  const uint64_t word = staged_.exchange(0);
  if (word != 0) store_.unclaim(static_cast<uint32_t>(word & 0xFF));
}

// The exchange gives the staged slot to one caller only, here or in dropStaged. The word holds the
// slot in bits 0 to 7, the length in bits 8 to 31 and the rate from bit 32.
bool RoomToneCapture::commit() {
  const uint64_t word = staged_.exchange(0);
  if (word == 0) return false;
  const uint32_t index = static_cast<uint32_t>(word & 0xFF);
  const uint32_t length = static_cast<uint32_t>((word >> 8) & 0xFFFFFF);
  const uint32_t rate = static_cast<uint32_t>((word >> 32) & 0xFFFFFF);
  store_.publish(index, length, rate);
  return true;
}

// Unlike cancel, this leaves a request that still waits for poll in place.
void RoomToneCapture::discard() {
  dropStaged();
  cancel_.store(true);
}

void RoomToneCapture::cancel() {
  retake_.store(false);
  calibration_.store(false);
  dropStaged();
  cancel_.store(true);
}

// Gives up a running recording before claiming a slot for the new one. If no slot is free, the
// target length stays 0, so capture and finish do nothing and the request is spent.
void RoomToneCapture::arm(Mode mode, uint32_t rate) {
  if (targetLength_ != 0) store_.unclaim(target_);
  idle();
  const uint32_t b = store_.claimFree();
  if (b != kRoomToneNone) {
    target_ = b;
    written_ = 0;
    const uint64_t seconds = mode == Mode::Retake ? 5 : 4;
    targetLength_ = static_cast<uint32_t>(std::min<uint64_t>(seconds * rate, kRoomToneCapacity));
  }
  rate_ = rate;
  mode_ = targetLength_ != 0 ? mode : Mode::None;
}

void RoomToneCapture::poll(uint32_t rate) {
  // Handled before the requests, so a retake asked for right after a cancel still starts in this
  // call.
  if (cancel_.exchange(false)) {
    if (targetLength_ != 0) store_.unclaim(target_);
    idle();
    dropStaged();
  }
  if (calibration_.exchange(false)) {
    arm(Mode::Calibration, rate);
  } else if (retake_.exchange(false)) {
    arm(Mode::Retake, rate);
  }
}

void RoomToneCapture::capture(const float* samples, uint32_t n) {
  if (targetLength_ == 0 || samples == nullptr) return;
  // Samples beyond the target are ignored: with 239900 of 240000 written, a block of 480 adds 100.
  const uint32_t k = std::min(targetLength_ - written_, n);
  float* dst = store_.buffer(target_) + written_;
  for (uint32_t i = 0; i < k; ++i) {
    const float v = samples[i];
    // Kept within what the file loader accepts, so a saved tone always loads.
    dst[i] = std::isfinite(v) ? std::clamp(v, -kRoomToneLimit, kRoomToneLimit) : 0.0f;
  }
  written_ += k;
}

void RoomToneCapture::capture(const int16_t* samples, uint32_t n) {
  if (targetLength_ == 0 || samples == nullptr) return;
  const uint32_t k = std::min(targetLength_ - written_, n);
  float* dst = store_.buffer(target_) + written_;
  // Gives -1.0 to just under 1.0, inside kRoomToneLimit, so no clamp is needed.
  for (uint32_t i = 0; i < k; ++i) dst[i] = samples[i] / 32768.0f;
  written_ += k;
}

void RoomToneCapture::finish() {
  if (targetLength_ == 0 || written_ < targetLength_) return;
  if (mode_ == Mode::Calibration) {
    // Frees the slot of an earlier calibration tone that was never committed, which would
    // otherwise stay claimed.
    dropStaged();
    const uint64_t word = (uint64_t{1} << 63) | (uint64_t{rate_ & 0xFFFFFF} << 32) |
                          (uint64_t{targetLength_ & 0xFFFFFF} << 8) | target_;
    staged_.store(word);
  } else {
    store_.publish(target_, targetLength_, rate_);
  }
  // The slot is not unclaimed here: publish has released it, or the staged word now owns the
  // claim.
  idle();
}

}  // namespace qv::voice

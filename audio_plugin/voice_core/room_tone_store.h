#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qv::voice {

inline constexpr uint32_t kRoomToneCapacity = 768000;  // 8 s at 96 kHz
inline constexpr uint32_t kRoomToneNone = 3;
inline constexpr float kRoomToneLimit = 1.25f;

// Room tone that real-time readers pin without locks. Three buffers: the
// current one, and two that writers claim so the current one is never
// overwritten while someone reads it. Persisted as "room-tone.f32".
class RoomToneStore {
 public:
  RoomToneStore();
  ~RoomToneStore();
  RoomToneStore(const RoomToneStore&) = delete;
  RoomToneStore& operator=(const RoomToneStore&) = delete;

  // The process-wide store.
  static RoomToneStore& instance();

  uint32_t pinCurrent();
  void unpin(uint32_t index);
  uint32_t claimFree();
  void unclaim(uint32_t index);
  void publish(uint32_t index, uint32_t length, uint32_t rate);

  float* buffer(uint32_t index) { return buffers_.get() + size_t{index} * kRoomToneCapacity; }
  uint32_t length(uint32_t index) const { return slots_[index].length.load(); }
  uint32_t rate(uint32_t index) const { return slots_[index].rate.load(); }
  uint32_t currentIndex() const { return current_.load(); }
  uint64_t publications() const { return publications_.load(); }
  uint32_t pins(uint32_t index) const { return slots_[index].pins.load(); }

  // Keeps the folder (created with its parents), loads the file from it and
  // starts the writer thread once. False for an empty path or a folder that
  // cannot be created.
  bool setStorageDirectory(const char* utf8Path);
  std::string storageDirectory() const;
  // Loads the file of the storage folder; true when a tone was published.
  bool loadFile();
  // One writer cycle without the sleep: writes the current tone when it has
  // not been written yet. True when the file was written.
  bool writePending();
  void stopWriter();
  bool writerRunning() const { return writer_.joinable(); }

 private:
  struct Slot {
    std::atomic<uint32_t> pins{0};
    std::atomic<uint8_t> claimed{0};
    std::atomic<uint32_t> length{0};
    std::atomic<uint32_t> rate{0};
  };
  void writerLoop();
  bool upToDate();
  void wakeWriter();
  std::string filePath() const;

  std::unique_ptr<float[]> buffers_;
  Slot slots_[3];
  std::atomic<uint32_t> current_{0};
  std::atomic<uint64_t> publications_{0};

  std::mutex controlLock_;  // directory changes and the writer's start and stop
  mutable std::mutex storageLock_;
  std::string directory_;
  std::thread writer_;
  std::atomic<bool> stop_{false};
  std::atomic<uint32_t> writerWake_{0};  // grows at each publication and stop
  // Writer state (writer thread, or the caller of writePending in tests).
  std::mutex writeLock_;
  uint64_t lastWritten_ = 0;
  uint64_t lastFailed_ = UINT64_MAX;
  double lastFailedAt_ = 0.0;
  std::unique_ptr<float[]> copy_;
};

// Recording of room tone on the processing thread: retakes publish at once,
// calibration tone is staged until committed. Control calls come from other
// threads through request flags and the staged word only.
class RoomToneCapture {
 public:
  enum class Mode : uint8_t { None, Retake, Calibration };

  explicit RoomToneCapture(RoomToneStore& store) : store_(store) {}

  // Control side.
  void requestRetake() { retake_.store(true); }
  void requestCalibration() { calibration_.store(true); }
  bool commit();
  void discard();
  void cancel();
  bool staged() const { return staged_.load() != 0; }

  // Processing side, in this order per process call.
  void poll(uint32_t rate);
  void capture(const float* samples, uint32_t n);
  void capture(const int16_t* samples, uint32_t n);
  void finish();

  bool capturing() const { return targetLength_ != 0; }
  // Processing side: a recording runs or a request waits for the next poll.
  bool wantsInput() const {
    return targetLength_ != 0 || retake_.load(std::memory_order_relaxed) ||
           calibration_.load(std::memory_order_relaxed) || cancel_.load(std::memory_order_relaxed);
  }
  uint32_t targetIndex() const { return target_; }

 private:
  void arm(Mode mode, uint32_t rate);
  void dropStaged();
  void idle() {
    written_ = 0;
    targetLength_ = 0;
    mode_ = Mode::None;
    target_ = kRoomToneNone;
  }

  RoomToneStore& store_;
  std::atomic<bool> retake_{false};
  std::atomic<bool> calibration_{false};
  std::atomic<bool> cancel_{false};
  std::atomic<uint64_t> staged_{0};
  uint32_t target_ = kRoomToneNone;
  uint32_t written_ = 0;
  uint32_t targetLength_ = 0;
  uint32_t rate_ = 0;
  Mode mode_ = Mode::None;
};

}  // namespace qv::voice

#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "archive/room_aac_encoder.h"
#include "archive/room_archive_files.h"
#include "engine/spsc_ring.h"

namespace quorvanta::media {

class RoomAacArchivePort {
 public:
  virtual ~RoomAacArchivePort() = default;
  virtual bool start() = 0;
  virtual bool push(const int16_t* samples, uint32_t count, uint64_t position) = 0;
  virtual bool flush() = 0;
  virtual bool stop(bool interrupted) = 0;
  virtual void abort() = 0;
};

// The encoder feeding the writer; everything runs on the archive worker.
class RoomAacArchiveRecorder final : public RoomAacArchivePort {
 public:
  RoomAacArchiveRecorder(RoomAacArchiveWriter& writer, RoomAacEncoderPort& encoder)
      : writer_(writer), encoder_(encoder) {}

  bool start() override;
  bool push(const int16_t* samples, uint32_t count, uint64_t position) override;
  bool flush() override;
  bool stop(bool interrupted) override;
  void abort() override;

 private:
  static bool onFrame(void* self, const uint8_t* frame, uint32_t length, uint32_t samples);

  RoomAacArchiveWriter& writer_;
  RoomAacEncoderPort& encoder_;
  bool encoderOpen_ = false;
};

struct ArchiveBlock {
  uint64_t position = 0;
  uint32_t sampleCount = 0;
  int16_t samples[2048];
};

// Reads the tap: (samples, capacity, position) -> count, -1, -2.
using ArchiveTapReader = int32_t (*)(int16_t* samples, int32_t count, uint64_t* position);

// The archive worker: drains the 32-block ring into the recorder, answers
// snapshot requests and finalises at stop. Its error callback gets the
// failure texts, one call at a time.
class ArchiveWorker {
 public:
  using ErrorFn = std::function<void(const char*)>;

  ArchiveWorker(RoomAacArchivePort& port, ErrorFn onError);
  ~ArchiveWorker();

  // Starts the thread and waits until the recorder started (or failed to).
  bool start();
  // Drains, finalises as interrupted or not, and joins.
  void stop(bool interrupted);
  // 1 when a durable point was saved within the timeout.
  bool snapshot(uint32_t timeoutMs);

  // Tap side.
  void queue(const int16_t* samples, uint32_t count, uint64_t position);
  void reportTapFailure(const char* text);
  bool stopRequested() const { return stopRequested_.load(std::memory_order_acquire); }
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  uint64_t overruns() const { return overruns_.load(std::memory_order_relaxed); }

 private:
  void run();
  void report(const char* text);
  void wakeSnapshots();

  RoomAacArchivePort& port_;
  ErrorFn onError_;
  std::mutex callbackLock_;
  std::atomic<bool> failed_{false};
  SpscRing<ArchiveBlock, 32> ring_;
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> interrupted_{false};
  std::atomic<uint64_t> snapshotRequested_{0};
  uint64_t snapshotDone_ = 0;
  bool snapshotResult_ = false;
  std::atomic<uint64_t> overruns_{0};
  std::mutex lifecycle_;
  std::mutex snapshotLock_;
  std::condition_variable snapshotWake_;
  std::mutex startLock_;
  std::condition_variable startWake_;
  bool ready_ = false;
  bool startResult_ = false;
  std::thread thread_;
};

// Polls the decoded-room reader and queues what it delivers.
class ArchiveTap {
 public:
  ArchiveTap(ArchiveWorker& worker, ArchiveTapReader reader, uint64_t unavailableTimeoutMs)
      : worker_(worker), reader_(reader), unavailableTimeoutMs_(unavailableTimeoutMs) {}
  ~ArchiveTap() { stop(); }

  bool start();
  void stop();

 private:
  void run();

  ArchiveWorker& worker_;
  ArchiveTapReader reader_;
  uint64_t unavailableTimeoutMs_;
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> interrupted_{false};
  std::thread thread_;
  int16_t buffer_[2048];
};

// One recording session: writer, encoder, recorder, worker and tap. The
// first failure wins its error code (1 tap unavailable, 2 tap failed, 3 write
// failed, 4 finalize failed). Calls for one session come one at a time.
class RoomArchiveSession {
 public:
  static std::unique_ptr<RoomArchiveSession> create(const std::filesystem::path& root,
                                                    RoomArchiveMetadata metadata,
                                                    ArchiveTapReader reader,
                                                    uint64_t unavailableTimeoutMs = 10000);
  ~RoomArchiveSession();

  bool start();
  void stop(bool interrupted);
  bool snapshot(uint32_t timeoutMs);
  int32_t error() const { return error_.load(std::memory_order_acquire); }
  uint64_t overruns() const { return worker_->overruns(); }

 private:
  RoomArchiveSession() = default;
  void onError(const char* text);

  std::unique_ptr<RoomAacArchiveWriter> writer_;
  std::unique_ptr<PlatformRoomAacEncoder> encoder_;
  std::unique_ptr<RoomAacArchiveRecorder> recorder_;
  std::unique_ptr<ArchiveWorker> worker_;
  std::unique_ptr<ArchiveTap> tap_;
  std::atomic<bool> started_{false};
  std::atomic<bool> recording_{false};
  std::atomic<bool> recorded_{false};
  std::atomic<int32_t> error_{0};
};

}  // namespace quorvanta::media

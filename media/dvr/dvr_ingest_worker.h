#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/program_mixer.h"

namespace quorvanta::media {

class OpusArchivePort;

// What the ingest thread reads of its engine: the 64-slot ingest queue and
// the flag the input path raises whenever it left a block out of it.
struct IngestInput {
  IngestQueue& queue;
  std::atomic<bool>& discontinuity;
};

// The thread that moves queued PCM into the DVR writer. It polls the queue
// every 2 ms and, once asked to stop, drains what is queued first.
class DvrIngestWorker {
 public:
  using ErrorFn = std::function<void(const char*)>;

  DvrIngestWorker(IngestInput input, OpusArchivePort& writer, ErrorFn onError);
  ~DvrIngestWorker();

  bool start();
  void stop();
  bool running() const { return running_.load(std::memory_order_acquire); }

 private:
  void run();

  IngestInput input_;
  OpusArchivePort& writer_;
  ErrorFn onError_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::mutex mutex_;
  std::thread thread_;
  PcmBlock block_;
};

}  // namespace quorvanta::media

/*
 * Copies PCM blocks from the ingest queue into the archive writer on one thread, which also opens
 * and closes that writer. A failed or throwing open or write is reported through onError_ and ends
 * the thread. A finished thread stays joinable, so stop() has to join it before start() can launch
 * another.
 */
#include "dvr/dvr_ingest_worker.h"

#include <chrono>

#include "dvr/opus_archive_writer.h"

namespace quorvanta::media {

DvrIngestWorker::DvrIngestWorker(IngestInput input, OpusArchivePort& writer, ErrorFn onError)
    : input_(input), writer_(writer), onError_(std::move(onError)) {}

DvrIngestWorker::~DvrIngestWorker() {
  stop();
}

bool DvrIngestWorker::start() {
  std::lock_guard lk(mutex_);
  if (thread_.joinable()) return false;
  stop_.store(false, std::memory_order_release);
  // Set before the thread exists; set afterwards, it could overwrite the false that run() stores
  // when the open fails at once.
  running_.store(true, std::memory_order_release);
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    running_.store(false, std::memory_order_release);
    return false;
  }
  return true;
}

void DvrIngestWorker::stop() {
  std::lock_guard lk(mutex_);
  stop_.store(true, std::memory_order_release);
  if (thread_.joinable()) thread_.join();
  running_.store(false, std::memory_order_release);
}

void DvrIngestWorker::run() {
  bool opened = false;
  try {
    opened = writer_.open();
  } catch (...) {
  }
  if (!opened) {
    onError_("archive_start_failed");
    running_.store(false, std::memory_order_release);
    return;
  }
  bool discontinuity = false;
  for (;;) {
    if (stop_.load(std::memory_order_acquire) && input_.queue.empty()) break;
    if (input_.discontinuity.exchange(false, std::memory_order_acq_rel)) {
      input_.queue.dropAll();
      // Remembered until a block is written, since the queue may be empty for many polls after the
      // drop.
      discontinuity = true;
    }
    PcmBlock* next = input_.queue.front();
    if (next == nullptr) {
      std::this_thread::sleep_until(std::chrono::steady_clock::now() +
                                    std::chrono::milliseconds(2));
      continue;
    }
    block_.copyFrom(*next);
    // Popped only after the copy, because the queue may reuse the slot from here on.
    input_.queue.pop();
    bool written = false;
    try {
      written = writer_.write(block_, discontinuity);
    } catch (...) {
    }
    if (written) {
      discontinuity = false;
      continue;
    }
    onError_("archive_write_failed");
    input_.queue.dropAll();
    break;
  }
  bool closed = false;
  try {
    closed = writer_.close();
  } catch (...) {
  }
  if (!closed) onError_("archive_finalize_failed");
  running_.store(false, std::memory_order_release);
}

}  // namespace quorvanta::media

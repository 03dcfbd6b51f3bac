/*
 * Takes seek requests from callers and plays each one into the session's DVR queue from a single
 * thread. request() stores the point and raises generation_; run() picks up the latest pair and
 * serve() keeps comparing the generation and the session's epoch, leaving as soon as either has
 * moved on. control_ serialises request() and stop() and is taken before requestLock_. The
 * thread's own code takes only requestLock_, which lets stop() join while holding control_.
 */
#include "dvr/dvr_read_worker.h"

#include <chrono>

#include "dvr/opus_dvr_reader.h"
#include "engine/playout_session.h"

namespace quorvanta::media {

DvrReadWorker::DvrReadWorker(PlayoutSession& session, DvrReaderPort& reader, ErrorFn onError,
                             NextSegmentFn nextSegment)
    : session_(session),
      reader_(reader),
      onError_(std::move(onError)),
      nextSegment_(std::move(nextSegment)) {}

DvrReadWorker::~DvrReadWorker() {
  stop();
}

bool DvrReadWorker::current(uint64_t generation) {
  std::lock_guard lk(requestLock_);
  return generation_ == generation;
}

void DvrReadWorker::pause(uint64_t generation, int ms) {
  std::unique_lock lk(requestLock_);
  wake_.wait_for(lk, std::chrono::milliseconds(ms), [&] {
    return stop_.load(std::memory_order_acquire) || generation_ != generation;
  });
}

bool DvrReadWorker::request(const SeekPoint& point) {
  // A stop in progress holds the control mutex; refuse instead of queueing
  // behind it.
  if (stop_.load(std::memory_order_acquire)) return false;
  std::lock_guard control(control_);
  if (stop_.load(std::memory_order_acquire)) return false;
  {
    std::lock_guard lk(requestLock_);
    // Point and generation change under one lock, so run() never pairs an old point with a new
    // number. A point that was not yet picked up is simply overwritten.
    pending_ = point;
    ++generation_;
  }
  // The thread survives between requests, so this creates one only for the first request or after
  // a stop.
  if (!thread_.joinable()) {
    stop_.store(false, std::memory_order_release);
    try {
      thread_ = std::thread([this] { run(); });
    } catch (...) {
      session_.fail();
      return false;
    }
  }
  wake_.notify_all();
  return true;
}

void DvrReadWorker::stop() {
  std::lock_guard control(control_);
  {
    // Setting the flag under requestLock_ keeps it from slipping in between a waiter's test and
    // its sleep, where the notification would be lost.
    std::lock_guard lk(requestLock_);
    stop_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  running_.store(false, std::memory_order_release);
  stop_.store(false, std::memory_order_release);
}

void DvrReadWorker::serve(const SeekPoint& point, uint64_t generation, uint64_t epoch,
                          uint32_t& delivered, bool& failed) {
  DvrQueue& queue = session_.dvrQueue();
  uint64_t segmentEnd = point.endSample;
  for (;;) {
    if (stop_.load(std::memory_order_acquire) || !current(generation)) return;
    if (reader_.read(block_)) {
      block_.epoch = epoch;
      while (!stop_.load(std::memory_order_acquire) && current(generation)) {
        PcmBlock* slot = queue.writeSlot();
        if (slot == nullptr) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        slot->copyFrom(block_);
        queue.commitWrite();
        ++delivered;
        break;
      }
      if (stop_.load(std::memory_order_acquire) || !current(generation)) return;
      // A refused start counts as a failure only if the session is still pending in this epoch;
      // otherwise something else has moved it on and this request just ends.
      if (delivered >= 3 && session_.state() == kStateDvrPending && !session_.startDvr(epoch)) {
        failed = session_.epochCounter() == epoch && session_.state() == kStateDvrPending;
        return;
      }
      if (session_.epochCounter() != epoch) return;
      continue;
    }
    // With no block delivered there is nothing to continue from; run() turns that case into an
    // error.
    if (delivered == 0 || !nextSegment_ || stop_.load(std::memory_order_acquire)) return;
    // Follow the chain toward live; the next segment may not be finished yet.
    for (;;) {
      if (!current(generation) || session_.epochCounter() != epoch) return;
      SeekPoint next;
      if (nextSegment_(segmentEnd, next)) {
        if (!reader_.open(next)) return;
        // The next lookup starts from the end of the segment just opened.
        segmentEnd = next.endSample;
        break;
      }
      // Play what is queued rather than stay pending until ingest finishes
      // the next segment (it may never, when ingest has stopped).
      if (session_.state() == kStateDvrPending) session_.startDvr(epoch);
      pause(generation, 20);
      if (stop_.load(std::memory_order_acquire)) return;
    }
  }
}

void DvrReadWorker::run() {
  running_.store(true, std::memory_order_release);
  uint64_t served = 0;
  while (!stop_.load(std::memory_order_acquire)) {
    SeekPoint point;
    uint64_t generation = 0;
    {
      std::unique_lock lk(requestLock_);
      wake_.wait(lk,
                 [&] { return stop_.load(std::memory_order_acquire) || generation_ != served; });
      if (stop_.load(std::memory_order_acquire)) break;
      point = pending_;
      // Marked as served before the work begins, so a request arriving meanwhile makes the numbers
      // differ and the next wait returns at once.
      generation = served = generation_;
    }
    if (!session_.beginDvr()) continue;
    const uint64_t epoch = session_.epochCounter();
    bool failed = false;
    uint32_t delivered = 0;
    bool opened = false;
    try {
      opened = reader_.open(point);
    } catch (...) {
    }
    failed = !opened;
    if (opened) {
      try {
        serve(point, generation, epoch, delivered, failed);
      } catch (...) {
        failed = true;
      }
    }
    if (!current(generation)) continue;  // the newer request is served next
    bool report = false;
    if (delivered > 0) {
      // Covers a request that ended before the third block: with two blocks queued and no further
      // segment, playout starts on those two.
      if (session_.state() == kStateDvrPending) session_.startDvr(epoch);
      report = failed;
    } else {
      // Ending without a block is an error even if serve() set no failure, unless a stop cut the
      // request short.
      report = failed || !stop_.load(std::memory_order_acquire);
    }
    if (report) {
      session_.fail();
      onError_("dvr_read_failed");
    }
  }
  running_.store(false, std::memory_order_release);
}

}  // namespace quorvanta::media

#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "engine/bounded_queue.h"
#include "hapticore/hapticore.h"

namespace qv::hapticore {

// The engine's events towards the host: a FIFO kept near 8192 records by
// shedding low-value events, plus a lock-free lane for sensor readings,
// which the host only gets while nothing else waits.
class EventQueue {
 public:
  void push(const ToyEventStruct& e);
  std::optional<ToyEventStruct> poll();

  uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  size_t queued() const;

 private:
  bool refusedAtRefuseLimit(const ToyEventStruct& e) const;
  bool evictOne(const ToyEventStruct& incoming);

  mutable std::mutex mutex_;
  std::deque<ToyEventStruct> queue_;
  BoundedQueue<ToyEventStruct, TOY_READING_LANE_CAPACITY> readings_;
  std::atomic<uint64_t> dropped_{0};
};

}  // namespace qv::hapticore

/*
 * Buffers the engine's events for the host. push sends readings to a lane of their own and puts
 * the rest in a mutex-guarded FIFO whose length decides the treatment: append at first, then
 * refuse low-value events, then evict a queued event to make room. poll empties the FIFO before it
 * touches the readings. Events lost by refusal, eviction or a full reading lane add to one
 * counter.
 */
#include "engine/event_queue.h"

#include <algorithm>
#include <cstring>

#include "engine/event.h"
#include "model/records.h"

namespace qv::hapticore {

ToyEventStruct makeEvent(uint32_t kind, uint32_t device, int32_t value, uint32_t code,
                         std::string_view text) {
  ToyEventStruct e{};
  e.kind = kind;
  e.device = device;
  e.value = value;
  e.code = code;
  copyText(e.text, sizeof e.text, text);
  return e;
}

bool isProtectedEvent(const ToyEventStruct& e) {
  switch (e.kind) {
    case TOY_EVENT_WATCHDOG:
    case TOY_EVENT_ENGINE_STOPPED:
    case TOY_EVENT_STOP_FAILING:
    case TOY_EVENT_STOP_ENDED:
    case TOY_EVENT_DISCONNECTED:
      return true;
    case TOY_EVENT_ERROR: {
      const uint32_t op = e.code & 0xFF;
      return op == TOY_OP_STOP_DEVICE || op == TOY_OP_STOP_ALL || op == TOY_OP_DISCONNECT ||
             e.value == 10;
    }
    default:
      return false;
  }
}

bool EventQueue::refusedAtRefuseLimit(const ToyEventStruct& e) const {
  if (e.kind == TOY_EVENT_BATTERY) return true;
  if (e.kind != TOY_EVENT_ERROR) return false;
  switch (e.code & 0xFF) {
    case TOY_OP_OUTPUT:
    case TOY_OP_POSITION_OUTPUT:
    case TOY_OP_BATTERY:
    case TOY_OP_SCAN:
    case TOY_OP_SENSOR_READ:
    case TOY_OP_SENSOR_SUBSCRIBE:
      return true;
    default:
      return false;
  }
}

// Looks for a victim in three steps, oldest first in each: same kind and device, then for a device
// change another change of that device, then an event neither protected nor a device change. So a
// removal of device 3 pushes out a queued addition of 3 before it costs another device's event.
bool EventQueue::evictOne(const ToyEventStruct& incoming) {
  const auto isDeviceChange = [](const ToyEventStruct& e) {
    return e.kind == TOY_EVENT_DEVICE_ADDED || e.kind == TOY_EVENT_DEVICE_REMOVED;
  };
  auto it = std::find_if(queue_.begin(), queue_.end(), [&](const ToyEventStruct& q) {
    // Errors share one kind, so a protected one can match an unprotected newcomer and has to be
    // ruled out.
    return !isProtectedEvent(q) && q.kind == incoming.kind && q.device == incoming.device;
  });
  if (it == queue_.end() && isDeviceChange(incoming)) {
    it = std::find_if(queue_.begin(), queue_.end(), [&](const ToyEventStruct& q) {
      return isDeviceChange(q) && q.device == incoming.device;
    });
  }
  if (it == queue_.end()) {
    it = std::find_if(queue_.begin(), queue_.end(), [&](const ToyEventStruct& q) {
      return !isProtectedEvent(q) && !isDeviceChange(q);
    });
  }
  if (it == queue_.end()) return false;
  queue_.erase(it);
  return true;
}

void EventQueue::push(const ToyEventStruct& e) {
  if (e.kind == TOY_EVENT_READING) {
    if (!readings_.tryPush(e)) dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  std::lock_guard lock(mutex_);
  const size_t n = queue_.size();
  if (n < TOY_EVENT_REFUSE_AT) {
    queue_.push_back(e);
    return;
  }
  if (refusedAtRefuseLimit(e)) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (n < TOY_EVENT_SHED_AT || isProtectedEvent(e)) {
    queue_.push_back(e);
    return;
  }
  if (evictOne(e)) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    queue_.push_back(e);
    return;
  }
  // No victim was left, yet a device change is appended anyway: the queue may outgrow the limit
  // rather than hide it from the host.
  if (e.kind == TOY_EVENT_DEVICE_ADDED || e.kind == TOY_EVENT_DEVICE_REMOVED) {
    queue_.push_back(e);
    return;
  }
  dropped_.fetch_add(1, std::memory_order_relaxed);
}

std::optional<ToyEventStruct> EventQueue::poll() {
  {
    std::lock_guard lock(mutex_);
    if (!queue_.empty()) {
      ToyEventStruct e = queue_.front();
      queue_.pop_front();
      return e;
    }
  }
  ToyEventStruct e;
  if (readings_.tryPop(e)) return e;
  return std::nullopt;
}

// Counts the FIFO alone; waiting readings are not included.
size_t EventQueue::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace qv::hapticore

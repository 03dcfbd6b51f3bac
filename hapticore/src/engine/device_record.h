#pragma once

#include <asio/cancellation_signal.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bp/backend.h"

namespace qv::hapticore {

using EngineClock = std::chrono::steady_clock;

// One distinct (output type, feature index) of a device; its position is
// the slot number.
struct OutputItem {
  uint32_t type = 0;
  uint32_t feature = 0;
  bool direction = false;  // rotate with a range that starts below 0
  bool operator==(const OutputItem&) const = default;
};

enum SlotState : uint8_t { kSlotWaiting = 0, kSlotNow = 1, kSlotIdle = 2 };

struct OutputSlot {
  float value = 0;
  uint32_t extra = 0;  // duration in ms for output type 8
  uint8_t state = kSlotIdle;
};

// A send the output pass started; the send task fills it in.
struct PendingSend {
  asio::cancellation_signal cancel;
  bool finished = false;
  Done result;
};

struct InFlight {
  Done result;
  std::shared_ptr<PendingSend> pending;  // null once its result is in
  uint32_t type = 0;
  uint32_t feature = 0;
};

struct DeviceRecord {
  bool enabled = true;
  std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
  std::vector<OutputItem> outputs;
  std::vector<OutputSlot> slots;
  std::vector<float> lastSent;
  EngineClock::time_point lastCommandAt{};
  std::shared_ptr<const DeviceHandle> handle;
  bool restop = false;
  std::optional<EngineClock::time_point> lastSendAt;
  std::optional<EngineClock::time_point> sendDeadline;
  std::vector<InFlight> inFlight;  // room for one send per slot, and at least 8
  std::optional<std::string> lastSendError;
  // Devices with a battery are read again while connected.
  bool battery = false;
  std::optional<EngineClock::time_point> nextBatteryRead;
};

struct SubscriptionKey {
  uint32_t device = 0;
  uint32_t index = 0;
  uint32_t type = 0;
  auto operator<=>(const SubscriptionKey&) const = default;
};

struct Subscription {
  enum class State { Pending, Active, Suspended };
  bool held = false;
  int32_t heldValue = 0;
  std::optional<EngineClock::time_point> lastEmitted;
  uint64_t generation = 0;
  State state = State::Pending;
};

struct SubscribeResult {
  Done outcome;
  uint64_t generation = 0;
  SubscriptionKey key;
  uint8_t resumed = 0;
};

}  // namespace qv::hapticore

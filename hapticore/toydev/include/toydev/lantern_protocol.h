#pragma once

// Our Bluetooth LE test protocol ("lantern"): one service, a write
// characteristic "tx" for commands and a notify characteristic "rx" for
// answers and readings. hapticore/README.md documents the bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "toydev/types.h"

namespace qv::toydev::lantern {

inline constexpr const char* kServiceUuid = "6e7c0001-51a5-4d2e-9c2b-8f3e7a1c0d01";
inline constexpr const char* kTxUuid = "6e7c0002-51a5-4d2e-9c2b-8f3e7a1c0d01";
inline constexpr const char* kRxUuid = "6e7c0003-51a5-4d2e-9c2b-8f3e7a1c0d01";
inline constexpr const char* kTx = "tx";
inline constexpr const char* kRx = "rx";

enum class Op : uint8_t {
  Output = 0x01,      // feature, output type, i16 steps
  Position = 0x02,    // feature, u16 steps, u32 duration ms
  Stop = 0x03,        // every output to rest
  Read = 0x04,        // feature, input type: the answer goes to rx
  Subscribe = 0x05,   // feature, input type, 1 on / 0 off
  ReadAnswer = 0x84,  // feature, input type, i32 value
  Reading = 0x85,     // feature, input type, i32 value
};

struct Message {
  Op op = Op::Stop;
  uint8_t feature = 0;
  uint8_t type = 0;   // output type 1..9, or input type 0..5
  int32_t value = 0;  // steps, or a reading (unsigned kinds as their bits)
  uint32_t durationMs = 0;
  bool on = false;
};

std::vector<uint8_t> encode(const Message& m);
// nullopt for anything that is not exactly one well-formed message.
std::optional<Message> decode(std::span<const uint8_t> bytes);

// A reading's value as the library carries it: rssi signed, the rest
// unsigned (battery and button are single bytes).
int64_t readingValue(InputType type, int32_t raw);

}  // namespace qv::toydev::lantern

#pragma once
// The transport library's statuses with their codes.
#include <cstdint>
#include <string_view>

namespace qv::lean {

enum class LeanStatus {
  ok,
  empty,
  nullArgument,
  invalidArgument,
  bufferTooSmall,
  tooLarge,
  invalidHandle,
  panic,
  busy,
  abiMismatch,
  notEstablished,
  closed,
  blocked,
  muted,
  counterNotIncreasing,
  tickGap,
  counterExhausted,
  queueFull,
  controlChannelDown,
  rekeyInProgress,
  notInitiator,
  handshake,
  identity,
  wire,
  noSignature,
  io,
  noPath,
  overBudget,
  sessionIdMissing,
  sessionIdMismatch,
  unknown,
};

int32_t leanStatusCode(LeanStatus status) noexcept;
std::string_view leanStatusName(LeanStatus status) noexcept;
// The status with that code, else unknown.
LeanStatus leanStatusFromCode(int32_t code) noexcept;

}  // namespace qv::lean

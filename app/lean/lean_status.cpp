/*
 * Translates between LeanStatus values, the transport library's integer codes and printable names.
 * One constant table serves both directions: going from a status, the enum value is the index;
 * going from a code, the rows are searched in order. A code without a row comes back as unknown,
 * so the lookup by code needs no failure path of its own.
 */
#include "lean/lean_status.h"

#include <array>
#include <utility>

namespace qv::lean {
namespace {

struct Entry {
  LeanStatus status;
  int32_t code;
  std::string_view name;
};

// Row order must match the declaration order of LeanStatus, because entryOf uses the enum value as
// the index: tooLarge has value 5 and sits in row 5, with code -4. A new status needs its row at
// the same position and a larger array size.
constexpr std::array<Entry, 31> kStatuses{{
    {LeanStatus::ok, 0, "ok"},
    {LeanStatus::empty, 1, "empty"},
    {LeanStatus::nullArgument, -1, "nullArgument"},
    {LeanStatus::invalidArgument, -2, "invalidArgument"},
    {LeanStatus::bufferTooSmall, -3, "bufferTooSmall"},
    {LeanStatus::tooLarge, -4, "tooLarge"},
    {LeanStatus::invalidHandle, -5, "invalidHandle"},
    {LeanStatus::panic, -6, "panic"},
    {LeanStatus::busy, -7, "busy"},
    {LeanStatus::abiMismatch, -8, "abiMismatch"},
    {LeanStatus::notEstablished, -10, "notEstablished"},
    {LeanStatus::closed, -11, "closed"},
    {LeanStatus::blocked, -12, "blocked"},
    {LeanStatus::muted, -13, "muted"},
    {LeanStatus::counterNotIncreasing, -14, "counterNotIncreasing"},
    {LeanStatus::tickGap, -15, "tickGap"},
    {LeanStatus::counterExhausted, -16, "counterExhausted"},
    {LeanStatus::queueFull, -17, "queueFull"},
    {LeanStatus::controlChannelDown, -18, "controlChannelDown"},
    {LeanStatus::rekeyInProgress, -19, "rekeyInProgress"},
    {LeanStatus::notInitiator, -20, "notInitiator"},
    {LeanStatus::handshake, -21, "handshake"},
    {LeanStatus::identity, -22, "identity"},
    {LeanStatus::wire, -23, "wire"},
    {LeanStatus::noSignature, -24, "noSignature"},
    {LeanStatus::io, -25, "io"},
    {LeanStatus::noPath, -26, "noPath"},
    {LeanStatus::overBudget, -27, "overBudget"},
    {LeanStatus::sessionIdMissing, -28, "sessionIdMissing"},
    {LeanStatus::sessionIdMismatch, -29, "sessionIdMismatch"},
    {LeanStatus::unknown, -9999, "unknown"},
}};

const Entry& entryOf(LeanStatus s) noexcept {
  return kStatuses[static_cast<size_t>(s)];
}

}  // namespace

int32_t leanStatusCode(LeanStatus status) noexcept {
  return entryOf(status).code;
}

std::string_view leanStatusName(LeanStatus status) noexcept {
  return entryOf(status).name;
}

LeanStatus leanStatusFromCode(int32_t code) noexcept {
  for (const Entry& e : kStatuses) {
    // The codes have gaps: -9 matches no row and ends as unknown, the same answer as for -9999.
    if (e.code == code && e.status != LeanStatus::unknown) return e.status;
  }
  return LeanStatus::unknown;
}

}  // namespace qv::lean

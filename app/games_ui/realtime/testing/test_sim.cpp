/*
 * Keeps two positions, a tick counter and filler bytes, and turns them into a snapshot of fixed
 * size and back. On the host side applyInput stores a step that the next tick applies; on the
 * guest side predictStep moves a position at once. After a restore, reconcile replays the pending
 * inputs on the restored position and records how far the result lies from the earlier prediction.
 */
#include "games_ui/realtime/testing/test_sim.h"

#include <algorithm>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "games_core/fnv32.h"

namespace qv::games::rt::testing {
namespace {

constexpr std::uint8_t kMagic = 0xC5;
constexpr std::size_t kFixed = 13;

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | b[at + i];
  return v;
}

}  // namespace

// A size below 13 is raised to 13, so size_ - kFixed cannot wrap. size_ is declared before filler_
// and is therefore set when filler_ needs it.
TestSim::TestSim(std::vector<std::string> players, std::size_t snapshotSize,
                 std::int64_t finishTick)
    : players_(std::move(players)),
      size_(std::max(snapshotSize, kFixed)),
      finishTick_(finishTick),
      filler_(size_ - kFixed, 0x5A) {}

int TestSim::seatOf(std::string_view player) const {
  for (std::size_t i = 0; i < players_.size() && i < 2; ++i) {
    if (players_[i] == player) return static_cast<int>(i);
  }
  return -1;
}

// The first byte is signed, so 0xFF is a step of -1.
int TestSim::step(std::span<const std::uint8_t> bytes) {
  return bytes.empty() ? 0 : static_cast<std::int8_t>(bytes[0]);
}

void TestSim::applyInput(std::string_view player, std::span<const std::uint8_t> bytes) {
  const int s = seatOf(player);
  // Overwrites, so of several inputs before a tick the last one counts.
  if (s >= 0) pendingStep_[s] = step(bytes);
}

void TestSim::tick() {
  pos_[0] += pendingStep_[0];
  pos_[1] += pendingStep_[1];
  pendingStep_[0] = pendingStep_[1] = 0;
  ++tick_;
  if (!filler_.empty()) filler_[tick_ % filler_.size()] = static_cast<std::uint8_t>(tick_ * 7);
}

void TestSim::predictStep(std::string_view player, std::span<const std::uint8_t> bytes) {
  const int s = seatOf(player);
  if (s >= 0) pos_[s] += step(bytes);
}

void TestSim::reconcile(std::string_view player,
                        std::span<const std::vector<std::uint8_t>> pending) {
  const int s = seatOf(player);
  if (s < 0) return;
  // With 15 predicted, 6 restored and three pending steps of 3, the replay gives 15 and the error
  // is 0.
  const std::int32_t before = predictedBeforeRestore_[s];
  if (!lastRestored_.empty()) pos_[s] = static_cast<std::int32_t>(get32(lastRestored_, 5 + 4 * s));
  for (const auto& p : pending) pos_[s] += step(p);
  predErr_ = std::abs(before - pos_[s]);
}

// The span views buf_, which the next snapshot or stateHash call rewrites.
std::span<const std::uint8_t> TestSim::snapshot() {
  buf_.assign(size_, 0);
  buf_[0] = kMagic;
  put32(buf_, 1, tick_);
  put32(buf_, 5, static_cast<std::uint32_t>(pos_[0]));
  put32(buf_, 9, static_cast<std::uint32_t>(pos_[1]));
  std::copy(filler_.begin(), filler_.end(), buf_.begin() + kFixed);
  return buf_;
}

bool TestSim::restore(std::span<const std::uint8_t> bytes) {
  // Refused bytes leave the state untouched. The size test comes first so that bytes[0] exists.
  if (bytes.size() != size_ || bytes[0] != kMagic) return false;
  predictedBeforeRestore_[0] = pos_[0];
  predictedBeforeRestore_[1] = pos_[1];
  tick_ = get32(bytes, 1);
  pos_[0] = static_cast<std::int32_t>(get32(bytes, 5));
  pos_[1] = static_cast<std::int32_t>(get32(bytes, 9));
  std::copy(bytes.begin() + kFixed, bytes.end(), filler_.begin());
  lastRestored_.assign(bytes.begin(), bytes.end());
  ++restores;
  return true;
}

nlohmann::ordered_json TestSim::resultJson() const {
  return {{"stars", stars}};
}

std::uint32_t TestSim::stateHash() {
  return fnv32(snapshot());
}

}  // namespace qv::games::rt::testing

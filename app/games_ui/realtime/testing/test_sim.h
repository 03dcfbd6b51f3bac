#pragma once
// A small deterministic simulation of the realtime game's shape, for tests,
// the fuzzer and the benchmark: two positions moved by each player's first
// input byte, a tick counter and filler bytes of a chosen size of which one
// changes per tick. The prediction error is how far the replay moved the
// own position from where the guest had predicted it before the restore.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "games_ui/realtime/realtime_sim.h"

namespace qv::games::rt::testing {

class TestSim : public RealtimeSim {
 public:
  // snapshotSize is at least 13 (header, tick and two positions).
  TestSim(std::vector<std::string> players, std::size_t snapshotSize = 64,
          std::int64_t finishTick = -1);

  void applyInput(std::string_view player, std::span<const std::uint8_t> bytes) override;
  void tick() override;
  void predictStep(std::string_view player, std::span<const std::uint8_t> bytes) override;
  void reconcile(std::string_view player,
                 std::span<const std::vector<std::uint8_t>> pending) override;
  std::span<const std::uint8_t> snapshot() override;
  bool restore(std::span<const std::uint8_t> bytes) override;
  nlohmann::ordered_json resultJson() const override;
  std::string contentHash() const override { return contentHash_; }
  bool finished() const override { return finishTick_ >= 0 && tick_ >= finishTick_; }
  int lastPredictionError() const override { return predErr_; }

  std::uint32_t stateHash();
  std::uint32_t tickCount() const noexcept { return tick_; }
  std::int32_t position(std::size_t seat) const noexcept { return pos_[seat]; }
  int stars = 2;
  std::string contentHash_ = "test-content-1";
  int restores = 0;

 private:
  int seatOf(std::string_view player) const;
  static int step(std::span<const std::uint8_t> bytes);

  std::vector<std::string> players_;
  std::size_t size_;
  std::int64_t finishTick_;
  std::uint32_t tick_ = 0;
  std::int32_t pos_[2] = {0, 0};
  int pendingStep_[2] = {0, 0};
  std::int32_t predictedBeforeRestore_[2] = {0, 0};
  std::vector<std::uint8_t> filler_;
  std::vector<std::uint8_t> lastRestored_;
  std::vector<std::uint8_t> buf_;
  int predErr_ = 0;
};

}  // namespace qv::games::rt::testing

#pragma once
// What the realtime runner needs of a simulation: the shared state advanced
// at 30 ticks per second, snapshots as opaque bytes, and the guest's own
// prediction. The realtime factory's object implements it.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace qv::games::rt {

class RealtimeSim {
 public:
  virtual ~RealtimeSim() = default;
  // Input of one player for the next tick.
  virtual void applyInput(std::string_view player, std::span<const std::uint8_t> bytes) = 0;
  virtual void tick() = 0;
  // Advances only the own chef (the guest's prediction).
  virtual void predictStep(std::string_view player, std::span<const std::uint8_t> bytes) = 0;
  // Re-predicts the own chef from the last restored state over the pending
  // inputs and records how far the prediction moved.
  virtual void reconcile(std::string_view player,
                         std::span<const std::vector<std::uint8_t>> pending) = 0;
  // Valid until the next call into the simulation.
  virtual std::span<const std::uint8_t> snapshot() = 0;
  // False (state unchanged) for bytes that do not fit; may also throw.
  virtual bool restore(std::span<const std::uint8_t> bytes) = 0;
  virtual nlohmann::ordered_json resultJson() const = 0;
  virtual std::string contentHash() const = 0;
  virtual bool finished() const = 0;
  virtual int lastPredictionError() const = 0;
};

}  // namespace qv::games::rt

// Where the render thread learns whether the machine runs on battery.
// Linux has no single "AC line" answer: the kernel lists power supplies
// under /sys/class/power_supply, and the machine is on battery only when it
// has a mains supply and none of them reads online.
#pragma once

#include <cstdint>
#include <string>

namespace qvv {

inline constexpr std::uint32_t kPowerMains = 0;
inline constexpr std::uint32_t kPowerBattery = 1;

class PowerSource {
 public:
  virtual ~PowerSource() = default;
  // kPowerBattery or kPowerMains; mains whenever it cannot tell. Called
  // from the render thread only.
  virtual std::uint32_t state() const = 0;
};

class SysfsPowerSource final : public PowerSource {
 public:
  explicit SysfsPowerSource(std::string root = "/sys/class/power_supply")
      : root_(std::move(root)) {}
  std::uint32_t state() const override;

 private:
  std::string root_;
};

}  // namespace qvv

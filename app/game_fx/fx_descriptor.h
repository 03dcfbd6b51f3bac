// The immutable description of one effect: what its program is called,
// which parameters it takes, how it flashes, costs, blends and animates.
// Pure values; colours are 0xAARRGGBB.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::fx {

using Argb = std::uint32_t;

enum class FxFlashClass { none, soft, strong };
enum class FxBlend { over, add };
enum class FxDrive { continuous, events };
enum class FxSlotKind { none, events, points };
// The indices 0, 1, 2 name program files and reach the programs.
enum class FxQuality { low = 0, medium = 1, high = 2 };
enum class FxCategory {
  ambient,
  interaction,
  celebration,
  magic,
  ui,
  energy,
  touch,
  transition,
  material
};
enum class FxRole { core, glow, accent, spark, shade, ink };

using FxRolePair = std::pair<FxRole, FxRole>;

constexpr int fxQualityIndex(FxQuality q) noexcept {
  return static_cast<int>(q);
}

struct FxParam {
  std::string name;
  double defaultValue = 0;
  double min = 0;
  double max = 0;

  double clamp(double value) const noexcept { return std::clamp(value, min, max); }
};

struct FxDescriptor {
  std::string name;
  FxCategory category = FxCategory::ambient;
  FxFlashClass flashClass = FxFlashClass::none;
  std::vector<FxParam> params;
  int cost = 1;
  FxBlend blend = FxBlend::add;
  FxDrive drive = FxDrive::continuous;
  FxSlotKind slotKind = FxSlotKind::none;
  int slots = 0;
  double life = 0;
  double flashWeight = 0;
  bool motionSensitive = false;
  std::optional<std::string> soft;
  Argb primary = 0xFFFFFFFF;
  Argb secondary = 0xFFFFFFFF;
  std::string description;
  bool qualityVariants = false;
  std::string shaderDir;
  int slotStride = 1;
  bool atlas = false;
  bool easeTable = false;
  bool fallbackOnLow = false;
  std::optional<FxRolePair> roles;
  double playLength = 0;

  // Position of the named parameter, or -1 when the effect does not declare it.
  int indexOf(std::string_view param) const noexcept {
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (params[i].name == param) return static_cast<int>(i);
    }
    return -1;
  }
};

// Descriptors live for the whole process; lists and lookups hand out
// pointers to them, so one effect is one object wherever it is listed.
using FxDescriptorList = std::vector<const FxDescriptor*>;

}  // namespace qv::fx

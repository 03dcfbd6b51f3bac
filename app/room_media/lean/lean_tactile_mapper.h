#pragma once
// Translation between the JSON toy messages of remote control ("TOY_STOP",
// "TOY_BALL", "TOY_CTRL", "TOY_STATUS") and the transport's compact tactile
// messages, in both directions, plus the zeroing messages for stale
// channels. The mapper keeps no state; the per-link directory does.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lean/lean_codec_types.h"
#include "lean/lean_incoming.h"

namespace qv::room_media {

struct TactileFrames {
  std::vector<lean::TactileMessage> frames;
  bool operator==(const TactileFrames&) const = default;
};
struct TactileStopRequest {
  bool operator==(const TactileStopRequest&) const = default;
};
struct TactileNotMapped {
  bool operator==(const TactileNotMapped&) const = default;
};
using TactileEncoding = std::variant<TactileFrames, TactileStopRequest, TactileNotMapped>;

// Device lists and the control-mode memory of one link.
class LeanDeviceDirectory {
 public:
  static constexpr std::size_t kMaxOwnDevices = 16;

  // Every "TOY_STATUS" message the link sends.
  void noteOwnStatus(const nlohmann::json& message);
  // The own device id at the index, none when outside or empty.
  std::optional<std::string> ownId(std::size_t index) const;

  std::vector<std::string> ownIds;
  std::vector<std::string> peerIds;
  std::map<std::pair<std::uint8_t, std::uint8_t>, lean::CtrlMode> modes;
};

class LeanTactileMapper {
 public:
  static constexpr std::size_t kMaxCommands = 32;

  static TactileEncoding encode(const nlohmann::json& message, const LeanDeviceDirectory& dir);
  // A JSON toy message as if the peer had sent it, none when nothing maps.
  static std::optional<nlohmann::json> decode(const lean::LeanIncoming& incoming,
                                              LeanDeviceDirectory& dir);
  static std::vector<nlohmann::json> staleToWires(const lean::LeanStaleSet& stale,
                                                  const LeanDeviceDirectory& dir, std::int64_t seq);
};

const char* ctrlModeName(lean::CtrlMode mode) noexcept;
const char* ctrlKindName(lean::CtrlKind kind) noexcept;
std::optional<lean::CtrlMode> ctrlModeFromName(std::string_view name) noexcept;
std::optional<lean::CtrlKind> ctrlKindFromName(std::string_view name) noexcept;

}  // namespace qv::room_media

// The values that cross the feature module interface: the current call, its
// participants, the media link's carrier, the application's capabilities and
// the callbacks into the surrounding call screen.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qv::feature {

// The kind of call a feature sees; the value name also builds synthetic room
// ids ("live#3").
enum class ActivityKind { live, stream, friendsCall, serverlessP2p };

std::string_view valueName(ActivityKind kind) noexcept;
std::string toString(ActivityKind kind);  // "ActivityKind.live"

// The call the modules are part of; made only by the host.
struct CallInfo {
  std::int64_t sequence = 0;  // 1 for the first call of the process, never reset
  ActivityKind kind = ActivityKind::live;
  std::string roomId;  // never empty
  std::string toString() const;
  bool operator==(const CallInfo&) const = default;
};

// One participant as the modules see it; the host keys everything by `id`.
struct ParticipantRef {
  std::string id;
  std::string displayName;
  bool isLocal = false;
  bool isHost = false;
  bool operator==(const ParticipantRef&) const = default;
};

enum class LinkCarrier { lean, unknown };
std::string toString(LinkCarrier carrier);  // "LinkCarrier.lean"

// What the application offers modules beyond the call: nothing yet, so any
// two are equal.
struct AppCapabilities {
  std::string toString() const { return "AppCapabilities()"; }
  bool operator==(const AppCapabilities&) const = default;
};

// Callbacks into the call screen; each may be absent, and modules offer the
// matching control only when it is there.
struct CallChrome {
  std::function<void()> hangUp;
  std::function<void()> openChat;
  std::function<void()> openSettings;
};

}  // namespace qv::feature

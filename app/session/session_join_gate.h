#pragma once
// What stands in front of every join: the host's removal mark, the room and
// display name rules, the server's reserved performer names, and a display
// name made unique in the room.
#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/lifetime_guard.h"
#include "shell/session_composition.h"

namespace qv::base {
class Clock;
}
namespace qv::persistence {
class AppPersistence;
}
namespace qv::v2 {
class V2Port;
}

namespace qv::session {

inline constexpr const char* kKickedKey = "tonebench_kicked";
inline constexpr const char* kUserNameKey = "tonebench_user_name";
inline constexpr std::int64_t kKickBlockMs = 365LL * 24 * 60 * 60 * 1000;
inline constexpr const char* kKickedRefusal =
    "You were removed from this session by the host and cannot rejoin.";
inline constexpr const char* kRoomRequiredRefusal = "Room name is required";
inline constexpr const char* kStageAnchorRefusal =
    "Use a different browser name, or Listen only. That name belongs to the DAW publisher; using "
    "it replaces that stream.";
inline constexpr const char* kReservedNameRefusal =
    "This name is reserved for a performer on this server. Please choose another name.";

using shell::JoinAllowed;
struct JoinRefused {
  std::string message;
  bool operator==(const JoinRefused&) const = default;
};
using JoinDecision = std::variant<JoinAllowed, JoinRefused>;

// Lower-case display names present in a room.
using RoomNamesFetcher = std::function<QCoro::Task<std::set<std::string>>(std::string room)>;
using ReservedNamesFetcher = std::function<QCoro::Task<std::vector<std::string>>()>;
// A whole number in [0, bound).
using RandomInt = std::function<int(int bound)>;

// The live connection once the server's origin services run; null before.
using V2PortProvider = std::function<v2::V2Port*()>;
// Over CtlRoomState, 3 s, no retry. Errors reach the caller.
RoomNamesFetcher v2RoomStateNamesFetcher(V2PortProvider port);
// Over CtlReservedNames, 3 s, no retry; empty on any error.
ReservedNamesFetcher v2ReservedNamesFetcher(V2PortProvider port);

class SessionJoinGate {
 public:
  // The store, clock and fetchers must outlive the gate. A check still
  // waiting when the gate goes fails, and reads nothing of it after.
  SessionJoinGate(persistence::AppPersistence& plain, RoomNamesFetcher roomNames,
                  ReservedNamesFetcher reservedNames, RandomInt random, const base::Clock& clock);

  QCoro::Task<JoinDecision> prepare(bool listenOnly, std::string displayName, std::string roomName);
  QCoro::Task<std::string> ensureUniqueName(std::string name, std::string roomName);
  QCoro::Task<std::optional<std::string>> restoreDisplayName();
  QCoro::Task<bool> wasKicked();
  QCoro::Task<> markKicked();

 private:
  QCoro::Task<std::vector<std::string>> reservedNames();

  persistence::AppPersistence& plain_;
  RoomNamesFetcher roomNames_;
  ReservedNamesFetcher reservedNames_;
  RandomInt random_;
  const base::Clock& clock_;
  base::LifetimeGuard guard_;  // last: goes first
};

}  // namespace qv::session

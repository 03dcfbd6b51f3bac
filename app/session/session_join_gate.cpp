/*
 * Decides whether a join may go ahead, and under which display name. prepare looks at the stored
 * removal mark first, then settles name and room, asks the server for its reserved names and for
 * the names present in the room, and returns either a refusal text or the name to join with. A
 * lookup that fails counts as nothing known, so an unreadable store or a silent server does not
 * block a join. Each step awaits, and the gate may be destroyed meanwhile, so a lifetime token is
 * checked before its members are used again.
 */
#include "session/session_join_gate.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <stdexcept>

#include "base/clock.h"
#include "persistence/app_persistence.h"
#include "proto_v2/families/ctl.h"
#include "text/name_folding.h"
#include "v2_client/v2_port.h"

namespace qv::session {

namespace {

constexpr base::Millis kFetchTimeout{3000};

std::string trimmed(std::string_view s) {
  // std::isspace is undefined for negative values, so the byte goes in as unsigned char; UTF-8
  // names contain bytes above 127.
  auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// "name-12" / "name_12" → "name"; otherwise the name itself.
std::string withoutNumberSuffix(const std::string& name) {
  // For "name-12" end moves from 7 to 5, the character before it is '-', and "name" is left.
  // "name12" has no separator and "2024" is all digits, so both come back whole. "-12" gives an
  // empty string, which ensureUniqueName replaces.
  std::size_t end = name.size();
  while (end > 0 && std::isdigit(static_cast<unsigned char>(name[end - 1]))) --end;
  if (end == name.size() || end == 0) return name;
  if (name[end - 1] != '-' && name[end - 1] != '_') return name;
  return name.substr(0, end - 1);
}

}  // namespace

RoomNamesFetcher v2RoomStateNamesFetcher(V2PortProvider port) {
  return [port = std::move(port)](std::string room) -> QCoro::Task<std::set<std::string>> {
    std::set<std::string> names;
    // The provider is asked on each call, so a later fetch sees a connection that came up after
    // this function was made. It belongs to the closure, not the coroutine frame, and is read only
    // before the first suspension.
    v2::V2Port* connection = port ? port() : nullptr;
    if (!connection) co_return names;
    // A named builder: GCC destroys capturing temporaries inside co_await twice.
    v2::V2Requests::Build build = [room](uint32_t rid) {
      return proto::AnyMessage(
          proto::CtlRoomState{{.rid = rid, .roomId = proto::ProtoStr::of(room)}});
    };
    const proto::AnyMessage answer =
        co_await connection->call(std::move(build), kFetchTimeout, false);
    // An answer of another type leaves the set empty, which the gate reads as a room with nobody
    // in it.
    if (const auto* rsp = answer.as<proto::CtlRoomStateRsp>()) {
      for (const auto& name : rsp->names) {
        if (!name.empty()) names.insert(lower(name.toString()));
      }
    }
    co_return names;
  };
}

ReservedNamesFetcher v2ReservedNamesFetcher(V2PortProvider port) {
  return [port = std::move(port)]() -> QCoro::Task<std::vector<std::string>> {
    std::vector<std::string> names;
    v2::V2Port* connection = port ? port() : nullptr;
    if (!connection) co_return names;
    v2::V2Requests::Build build = [](uint32_t rid) {
      return proto::AnyMessage(proto::CtlReservedNames{{.rid = rid}});
    };
    try {
      const proto::AnyMessage answer =
          co_await connection->call(std::move(build), kFetchTimeout, false);
      if (const auto* rsp = answer.as<proto::CtlReservedNamesRsp>()) {
        for (const auto& name : rsp->names) {
          std::string t = trimmed(name.toString());
          if (!t.empty()) names.push_back(std::move(t));
        }
      }
    } catch (...) {
      names.clear();
    }
    co_return names;
  };
}

SessionJoinGate::SessionJoinGate(persistence::AppPersistence& plain, RoomNamesFetcher roomNames,
                                 ReservedNamesFetcher reservedNames, RandomInt random,
                                 const base::Clock& clock)
    : plain_(plain),
      roomNames_(std::move(roomNames)),
      reservedNames_(std::move(reservedNames)),
      random_(std::move(random)),
      clock_(clock) {}

QCoro::Task<JoinDecision> SessionJoinGate::prepare(bool listenOnly, std::string displayName,
                                                   std::string roomName) {
  // Taken before the first await. stillHere throws once the gate is gone, so it has to follow each
  // await that comes before another use of a member.
  const base::LifetimeToken alive = guard_.token();
  const auto stillHere = [&alive] {
    if (!alive) throw std::runtime_error("The join check ended with its gate.");
  };
  const bool kicked = co_await wasKicked();
  stillHere();
  if (kicked) co_return JoinRefused{kKickedRefusal};
  const std::string room = trimmed(roomName);
  std::string name = trimmed(displayName);
  // With neither a typed nor a stored name this stays empty, and ensureUniqueName makes one up.
  if (name.empty()) {
    name = (co_await restoreDisplayName()).value_or("");
    stillHere();
  }
  if (room.empty()) co_return JoinRefused{kRoomRequiredRefusal};
  if (!listenOnly && name == "StageAnchor") co_return JoinRefused{kStageAnchorRefusal};
  const std::vector<std::string> reserved = co_await reservedNames();
  stillHere();
  if (app::isReservedPerformerName(name, reserved)) co_return JoinRefused{kReservedNameRefusal};
  std::string unique = co_await ensureUniqueName(name, room);
  stillHere();
  // Adding a number can turn a free name into a reserved one, such as "ann" into "ann-2", so a
  // changed name is checked again.
  if (unique != name && app::isReservedPerformerName(unique, reserved)) {
    co_return JoinRefused{kReservedNameRefusal};
  }
  co_return JoinAllowed{std::move(unique), listenOnly};
}

QCoro::Task<std::string> SessionJoinGate::ensureUniqueName(std::string name, std::string roomName) {
  const std::string wanted = trimmed(name);
  std::string base = withoutNumberSuffix(wanted);
  // Gives "user-0" to "user-999". random_ is used before the await below; nothing of the gate is
  // touched after it.
  if (base.empty()) base = "user-" + std::to_string(random_ ? random_(1000) : 0);
  std::set<std::string> present;
  try {
    if (roomNames_) present = co_await roomNames_(roomName);
  } catch (...) {
    present.clear();
  }
  // A name that is free keeps its own number: "ann-5" stays "ann-5". If it is taken, the search
  // starts over from the base with "ann-2", then "ann-3".
  const std::string candidate = wanted.empty() ? base : wanted;
  if (!present.contains(lower(candidate))) co_return candidate;
  // This ends because present is finite.
  for (std::int64_t n = 2;; ++n) {
    std::string next = base + "-" + std::to_string(n);
    if (!present.contains(lower(next))) co_return next;
  }
}

QCoro::Task<std::optional<std::string>> SessionJoinGate::restoreDisplayName() {
  std::optional<std::string> stored;
  try {
    stored = co_await plain_.read(kUserNameKey);
  } catch (...) {
    stored.reset();
  }
  if (stored && stored->empty()) stored.reset();
  co_return stored;
}

QCoro::Task<bool> SessionJoinGate::wasKicked() {
  const base::LifetimeToken alive = guard_.token();
  std::optional<std::string> stored;
  try {
    stored = co_await plain_.read(kKickedKey);
  } catch (...) {
    co_return false;
  }
  if (!alive) co_return false;  // the clock may have gone with the gate
  if (!stored || stored->empty()) co_return false;
  std::int64_t mark = 0;
  const char* first = stored->data();
  const char* last = first + stored->size();
  const auto [end, ec] = std::from_chars(first, last, mark);
  // The whole text must be a number: "123abc" stops short of last and counts as no mark.
  if (ec != std::errc() || end != last) co_return false;
  const std::int64_t since = clock_.nowMs() - mark;
  // A mark later than the present clock gives a negative difference and does not block. At exactly
  // kKickBlockMs the block is over.
  co_return since >= 0 && since < kKickBlockMs;
}

QCoro::Task<> SessionJoinGate::markKicked() {
  co_await plain_.write(kKickedKey, std::to_string(clock_.nowMs()));
}

QCoro::Task<std::vector<std::string>> SessionJoinGate::reservedNames() {
  std::vector<std::string> names;
  try {
    if (reservedNames_) names = co_await reservedNames_();
  } catch (...) {
    names.clear();
  }
  co_return names;
}

}  // namespace qv::session

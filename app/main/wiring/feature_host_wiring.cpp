/*
 * Adapts the root's own state to the shapes the feature host takes. Text reads and writes go
 * straight through to the shared plain store, and the current activity becomes a kind plus, for
 * live sessions, the room and its people.
 */
#include "main/wiring/feature_host_wiring.h"

#include <algorithm>

#include "persistence/app_persistence.h"

namespace qv::app {

QCoro::Task<std::optional<std::string>> PrefsStore::read(std::string key) {
  auto plain = plain_;  // held for the call, whoever drops the adapter meanwhile
  co_return co_await plain->read(std::move(key));
}

QCoro::Task<> PrefsStore::write(std::string key, std::string text) {
  auto plain = plain_;
  co_await plain->write(std::move(key), std::move(text));
}

bool isFriendCallRoom(std::string_view roomId) {
  constexpr std::string_view kPrefix = "call-";
  // A match is exactly 37 characters; testing the length first keeps the iterator offset below in
  // range.
  if (roomId.size() != kPrefix.size() + 32 || roomId.substr(0, kPrefix.size()) != kPrefix) {
    return false;
  }
  return std::all_of(roomId.begin() + kPrefix.size(), roomId.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

FeatureCallSync featureCallOf(const FeatureCallState& state,
                              const std::function<bool(const std::string&)>& isBlocked) {
  using Activity = FeatureCallState::Activity;
  FeatureCallSync out;
  switch (state.activity) {
    case Activity::none:
      // The kind stays empty, and room and people are left out even if the state has them.
      return out;
    case Activity::stream:
      out.kind = feature::ActivityKind::stream;
      return out;
    case Activity::live:
      break;
  }
  out.call.roomId = state.roomId;
  out.kind = state.roomId && isFriendCallRoom(*state.roomId) ? feature::ActivityKind::friendsCall
                                                             : feature::ActivityKind::live;
  for (const auto& p : state.participants) {
    // A blocked person's name and host flag are dropped here; just the id goes on.
    if (isBlocked && isBlocked(p.id)) {
      out.call.blockedPresent.push_back(p.id);
    } else {
      out.call.participants.push_back({p.id, p.name, p.id == state.localParticipantId, p.isHost});
    }
  }
  return out;
}

}  // namespace qv::app

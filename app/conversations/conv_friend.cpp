/*
 * Turns friends, groups and group members into their compact cache JSON and back, and hashes
 * groups. Enumerations are stored as numbers and checked for range on the way in, so the
 * enumerator order is part of the stored format. The readers are templates shared by the two
 * fromJson overloads of a type, and they give none as soon as a required field is missing or
 * unreadable. A group read goes through the member reader for its list, so a failure there carries
 * up to the group.
 */
#include "conversations/conv_friend.h"

#include <nlohmann/json.hpp>

#include <array>
#include <functional>

#include "conversations/json_read.h"

namespace qv::conv {

std::string_view toString(FriendshipState v) noexcept {
  // Entries stand in enumerator order and are picked by position; a new enumerator needs its text
  // here at the same place. The two tables below follow the same rule.
  static constexpr std::array<std::string_view, 3> kTexts = {
      "FriendshipState.accepted", "FriendshipState.incoming", "FriendshipState.outgoing"};
  return kTexts[static_cast<size_t>(v)];
}

std::string_view toString(PresenceState v) noexcept {
  static constexpr std::array<std::string_view, 3> kTexts = {
      "PresenceState.offline", "PresenceState.online", "PresenceState.away"};
  return kTexts[static_cast<size_t>(v)];
}

std::string_view toString(GroupRole v) noexcept {
  static constexpr std::array<std::string_view, 3> kTexts = {"GroupRole.member", "GroupRole.admin",
                                                             "GroupRole.owner"};
  return kTexts[static_cast<size_t>(v)];
}

namespace {

// A position 0, 1 or 2 of a three-valued enumeration.
template <class E, class Json>
std::optional<E> positionMember(const Json& v, const char* key) {
  const auto n = detail::intMember(v, key);
  // The check comes before the cast so that no value outside the enumeration gets through: with
  // FriendshipState, 1 gives incoming, while 3 or -1 gives none. The upper bound must grow with
  // the enumerations.
  if (!n || *n < 0 || *n > 2) return std::nullopt;
  return static_cast<E>(*n);
}

template <class Json>
std::optional<ConvFriend> readFriend(const Json& v) {
  using namespace detail;
  if (!v.is_object()) return std::nullopt;
  auto userId = stringMember(v, "u");
  auto name = stringMember(v, "n");
  auto convId = stringMember(v, "c");
  const auto state = positionMember<FriendshipState>(v, "s");
  const auto presence = positionMember<PresenceState>(v, "p");
  const auto lastSeen = intMember(v, "l");
  if (!userId || !name || !convId || !state || !presence || !lastSeen) return std::nullopt;
  // The values go in by declaration order of the struct, not in the order they were read. Several
  // neighbours are strings, so a swapped pair would still compile.
  return ConvFriend{std::move(*userId), std::move(*name), *state,
                    *presence,          *lastSeen,        std::move(*convId)};
}

template <class Json>
std::optional<GroupMember> readMember(const Json& v) {
  using namespace detail;
  if (!v.is_object()) return std::nullopt;
  auto userId = stringMember(v, "u");
  auto name = stringMember(v, "n");
  const auto role = positionMember<GroupRole>(v, "r");
  if (!userId || !name || !role) return std::nullopt;
  return GroupMember{std::move(*userId), std::move(*name), *role};
}

template <class Json>
std::optional<GroupInfo> readGroup(const Json& v) {
  using namespace detail;
  if (!v.is_object()) return std::nullopt;
  GroupInfo g;
  auto id = stringMember(v, "c");
  auto name = stringMember(v, "n");
  auto owner = stringMember(v, "o");
  const auto role = positionMember<GroupRole>(v, "r");
  const auto stamp = intMember(v, "t");
  const auto count = intMember(v, "k");
  if (!id || !name || !owner || !role || !stamp || !count) return std::nullopt;
  g.id = std::move(*id);
  g.name = std::move(*name);
  g.ownerId = std::move(*owner);
  g.myRole = *role;
  g.stamp = *stamp;
  g.memberCount = static_cast<int>(*count);
  // A missing or non-array "m" leaves members absent, meaning not fetched, while an empty array
  // gives a list that is present and empty.
  if (const Json* list = member(v, "m"); list && list->is_array()) {
    std::vector<GroupMember> members;
    members.reserve(list->size());
    for (const auto& e : *list) {
      auto m = readMember(e);
      // One unreadable member rejects the whole group, so a partial list is not mistaken for a
      // full one.
      if (!m) return std::nullopt;
      members.push_back(std::move(*m));
    }
    g.members = std::move(members);
  }
  // Taken as stored: the cache keeps what the server client built.
  g.memberLimit = static_cast<int>(intMember(v, "x").value_or(kDefaultGroupMemberLimit));
  return g;
}

}  // namespace

std::string ConvFriend::toString() const {
  // The qualified name is needed because the member toString hides the free functions of that
  // name.
  return "ConvFriend(" + userId + ", " + std::string(conv::toString(state)) + ", " +
         std::string(conv::toString(presence)) + ")";
}

nlohmann::ordered_json ConvFriend::toJson() const {
  nlohmann::ordered_json j;
  j["u"] = userId;
  j["n"] = name;
  // Stored as the position that positionMember reads back, so reordering the enumerators would
  // change the meaning of saved data.
  j["s"] = static_cast<int>(state);
  j["p"] = static_cast<int>(presence);
  j["l"] = lastSeen;
  j["c"] = convId;
  return j;
}

std::optional<ConvFriend> ConvFriend::fromJson(const nlohmann::json& value) {
  return readFriend(value);
}
std::optional<ConvFriend> ConvFriend::fromJson(const nlohmann::ordered_json& value) {
  return readFriend(value);
}

nlohmann::ordered_json GroupMember::toJson() const {
  nlohmann::ordered_json j;
  j["u"] = userId;
  j["n"] = name;
  j["r"] = static_cast<int>(role);
  return j;
}

std::optional<GroupMember> GroupMember::fromJson(const nlohmann::json& value) {
  return readMember(value);
}
std::optional<GroupMember> GroupMember::fromJson(const nlohmann::ordered_json& value) {
  return readMember(value);
}

std::string GroupInfo::toString() const {
  return "GroupInfo(" + id + ", \"" + name + "\", " + std::string(conv::toString(myRole)) + ", " +
         std::to_string(memberCount) + " members)";
}

nlohmann::ordered_json GroupInfo::toJson() const {
  nlohmann::ordered_json j;
  j["c"] = id;
  j["n"] = name;
  j["o"] = ownerId;
  j["r"] = static_cast<int>(myRole);
  j["t"] = stamp;
  j["k"] = memberCount;
  j["x"] = memberLimit;
  // The key is left out when the members were not fetched; writing an empty array instead would
  // read back as a group known to have no members.
  if (members) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& m : *members) list.push_back(m.toJson());
    j["m"] = std::move(list);
  }
  return j;
}

std::optional<GroupInfo> GroupInfo::fromJson(const nlohmann::json& value) {
  return readGroup(value);
}
std::optional<GroupInfo> GroupInfo::fromJson(const nlohmann::ordered_json& value) {
  return readGroup(value);
}

}  // namespace qv::conv

// Must agree with GroupInfo's operator==: equal groups need equal hashes, so memberLimit, which
// equality ignores, is left out here too. A field added to this hash has to be compared there as
// well.
std::size_t std::hash<qv::conv::GroupInfo>::operator()(
    const qv::conv::GroupInfo& g) const noexcept {
  std::size_t h = std::hash<std::string>{}(g.id);
  // Shifted copies of the running hash go into each step, so the order of the values matters and
  // not just their set.
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<std::string>{}(g.name));
  mix(std::hash<std::string>{}(g.ownerId));
  mix(static_cast<std::size_t>(g.myRole));
  mix(std::hash<std::int64_t>{}(g.stamp));
  mix(std::hash<int>{}(g.memberCount));
  // Keeps an absent list apart from an empty one: absent mixes in 0, empty 1, and two members 3.
  mix(g.members ? g.members->size() + 1 : 0);
  if (g.members) {
    for (const auto& m : *g.members) {
      mix(std::hash<std::string>{}(m.userId));
      mix(std::hash<std::string>{}(m.name));
      mix(static_cast<std::size_t>(m.role));
    }
  }
  return h;
}

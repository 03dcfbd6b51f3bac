// Friends, groups and their members as the conversations layer holds them,
// with their compact cache forms. Immutable values.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::conv {

// The cache forms store each enumeration as its position.
enum class FriendshipState : std::uint8_t { accepted, incoming, outgoing };
enum class PresenceState : std::uint8_t { offline, online, away };
enum class GroupRole : std::uint8_t { member, admin, owner };

std::string_view toString(FriendshipState v) noexcept;
std::string_view toString(PresenceState v) noexcept;
std::string_view toString(GroupRole v) noexcept;

struct ConvFriend {
  std::string userId;
  std::string name;
  FriendshipState state = FriendshipState::accepted;
  PresenceState presence = PresenceState::offline;
  std::int64_t lastSeen = 0;  // as the server sends it; not interpreted
  std::string convId;         // the direct conversation; empty when none

  std::string toString() const;
  nlohmann::ordered_json toJson() const;
  static std::optional<ConvFriend> fromJson(const nlohmann::json& value);
  static std::optional<ConvFriend> fromJson(const nlohmann::ordered_json& value);

  bool operator==(const ConvFriend&) const = default;
};

struct GroupMember {
  std::string userId;
  std::string name;
  GroupRole role = GroupRole::member;

  nlohmann::ordered_json toJson() const;
  static std::optional<GroupMember> fromJson(const nlohmann::json& value);
  static std::optional<GroupMember> fromJson(const nlohmann::ordered_json& value);

  bool operator==(const GroupMember&) const = default;
};

inline constexpr int kDefaultGroupMemberLimit = 100;

struct GroupInfo {
  std::string id;  // also the id of the group's conversation
  std::string name;
  std::string ownerId;
  GroupRole myRole = GroupRole::member;
  std::int64_t stamp = 0;  // as the server sends it; not interpreted
  int memberCount = 0;
  std::optional<std::vector<GroupMember>> members;  // absent until fetched
  int memberLimit = kDefaultGroupMemberLimit;

  std::string toString() const;
  nlohmann::ordered_json toJson() const;
  static std::optional<GroupInfo> fromJson(const nlohmann::json& value);
  static std::optional<GroupInfo> fromJson(const nlohmann::ordered_json& value);

  // memberLimit takes no part.
  bool operator==(const GroupInfo& o) const {
    return id == o.id && name == o.name && ownerId == o.ownerId && myRole == o.myRole &&
           stamp == o.stamp && memberCount == o.memberCount && members == o.members;
  }
};

struct GroupMemberPage {
  std::vector<GroupMember> members;  // at most 250
  bool operator==(const GroupMemberPage&) const = default;
};

}  // namespace qv::conv

template <>
struct std::hash<qv::conv::GroupInfo> {
  std::size_t operator()(const qv::conv::GroupInfo& g) const noexcept;
};

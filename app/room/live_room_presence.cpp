/*
 * Turns each heartbeat answer into a listener count, a permission to be heard, a status line and,
 * if the host says so, removal. An answer is handled in a fixed order: blocked status, count,
 * moderation settings, forced unpublish, status text. Removal ends the handling at once and makes
 * the object ignore later answers. Results leave through the optional callbacks, and fields of an
 * unexpected type are ignored or read as a default.
 */
#include "room/live_room_presence.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>

namespace qv::room {

namespace {

std::string trimmed(std::string_view s) {
  // std::isspace is undefined for negative values, which plain char may have for non-ASCII bytes,
  // hence unsigned char.
  auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// The match is exact and case-sensitive. A missing key, a value that is not an array and entries
// that are not text all count as not listed.
bool listHolds(const nlohmann::json& object, const char* key, const std::string& name) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return false;
  return std::any_of(it->begin(), it->end(), [&](const nlohmann::json& entry) {
    return entry.is_string() && entry.get_ref<const std::string&>() == name;
  });
}

// Only a JSON boolean counts: 1 or "true" reads as false.
bool isTrue(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// The defaults give adminSettings() a complete object before the first answer arrives.
LiveRoomPresence::LiveRoomPresence(shell::PresenceIdentity identity,
                                   LiveRoomPresenceActions actions)
    : identity_(std::move(identity)),
      actions_(std::move(actions)),
      adminSettings_({{"mutedUsers", nlohmann::json::array()},
                      {"muteAll", false},
                      {"soloUsers", nlohmann::json::array()},
                      {"dspOverrides", nlohmann::json::object()}}) {}

void LiveRoomPresence::apply(const nlohmann::json& answer) {
  if (!active_) return;
  try {
    // Callbacks run inside this call, so their standard exceptions end here too. Steps done before
    // the throw stay: a new count is kept even if a later callback fails.
    applyUnchecked(answer);
  } catch (const std::exception&) {
    // A malformed answer changes nothing further.
  }
}

void LiveRoomPresence::applyUnchecked(const nlohmann::json& answer) {
  if (!answer.is_object()) return;
  const auto status = answer.find("status");
  if (status != answer.end() && status->is_string() && status->get<std::string>() == "blocked") {
    const auto message = answer.find("message");
    if (message != answer.end() && message->is_string() && !message->get<std::string>().empty()) {
      removed(message->get<std::string>());
    } else {
      removed(std::nullopt);
    }
    return;
  }
  // A missing key keeps the last count, while a present value that is not a number sets it to 0.
  if (const auto count = answer.find("listenersCount"); count != answer.end()) {
    if (count->is_number_integer()) {
      listenerCount_ = count->get<std::int64_t>();
    } else if (count->is_number()) {
      const double value = count->get<double>();
      // The bound lies just under the int64 limit of about 9.22e18, because casting a larger
      // double is undefined. 4.9 becomes 4.
      listenerCount_ = std::isfinite(value) && std::fabs(value) < 9e18
                           ? static_cast<std::int64_t>(std::trunc(value))
                           : 0;
    } else {
      listenerCount_ = 0;
    }
  }
  if (const auto admin = answer.find("adminSettings");
      admin != answer.end() && admin->is_object()) {
    // Stored before the kick check, so after a removal the settings that caused it can still be
    // read.
    adminSettings_ = *admin;
    const std::string name = trimmed(identity_.name);
    if (listHolds(*admin, "kickedUsers", name)) {
      removed(std::nullopt);
      return;
    }
    const bool muted = isTrue(*admin, "muteAll") || listHolds(*admin, "mutedUsers", name);
    const auto solo = admin->find("soloUsers");
    const bool soloActive = solo != admin->end() && solo->is_array() && !solo->empty();
    // Solo only restricts while its list has entries: ["Bo"] silences all other names, an empty
    // list nobody. A mute wins over being soloed in.
    const bool soloedOut = soloActive && !listHolds(*admin, "soloUsers", name);
    if (actions_.setRoomPermitted) actions_.setRoomPermitted(!muted && !soloedOut);
  }
  if (!identity_.listener) {
    // The remembered flag makes repeated answers report only changes: true, true, false gives one
    // call with false, then one with true. A missing key reads as false.
    const bool force = isTrue(answer, "forceUnpublish");
    if (force && !forcedUnpublish_) {
      if (actions_.setRoomPermitted) actions_.setRoomPermitted(false);
      forcedUnpublish_ = true;
    } else if (!force && forcedUnpublish_) {
      if (actions_.setRoomPermitted) actions_.setRoomPermitted(true);
      forcedUnpublish_ = false;
    }
  }
  if (actions_.setStatusText) actions_.setStatusText(statusText());
}

void LiveRoomPresence::removed(std::optional<std::string> message) {
  // Cleared before the callbacks, so an answer applied from inside one of them is ignored.
  active_ = false;
  try {
    // A failure to record the kick must not keep the user from being told.
    if (actions_.markKicked) actions_.markKicked();
  } catch (const std::exception&) {
  }
  if (actions_.onRemoved) actions_.onRemoved(message.value_or(kRemovedByHostMessage));
}

std::string LiveRoomPresence::statusText() const {
  return std::string(identity_.listener ? "Listening \u2022 " : "Live \u2022 ") +
         std::to_string(listenerCount_) + " listening";
}

// Later answers are matched against the new name. The reference points into this object.
const shell::PresenceIdentity& LiveRoomPresence::renamed(const std::string& name) {
  identity_.name = name;
  return identity_;
}

namespace livestream_title {

std::string normalize(const std::string& text) {
  return trimmed(text).empty() ? "" : text;
}

// nullopt means the message says nothing about the title; an empty string means it says there is
// none.
std::optional<std::string> fromSocketMessage(const nlohmann::json& message) {
  if (!message.is_object()) return std::nullopt;
  const auto type = message.find("type");
  if (type == message.end() || !type->is_string()) return std::nullopt;
  const std::string& kind = type->get_ref<const std::string&>();
  nlohmann::json::const_iterator value = message.end();
  if (kind == "snapshot") {
    value = message.find("livestreamTitle");
    // The fallback applies only if the first key is missing. A null livestreamTitle gives "" even
    // when a title is present.
    if (value == message.end()) value = message.find("title");
  } else if (kind == "livestream-title") {
    value = message.find("title");
  } else {
    return std::nullopt;
  }
  if (value == message.end() || value->is_null()) return std::string();
  // Other types become their JSON text, so the number 7 gives "7".
  return value->is_string() ? value->get<std::string>() : value->dump();
}

}  // namespace livestream_title

}  // namespace qv::room

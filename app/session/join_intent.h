#pragma once
// What the launch address asks for, and the address to show once used.
#include <optional>
#include <string>

namespace qv::session {

struct JoinIntent {
  std::string room;  // never empty
  std::string name;
  std::optional<std::string> hash;
  bool autoconnect = false;
  bool listen = false;

  static JoinIntent fromUri(const std::string& uri);
  // "JoinIntent(room: <room>)"
  std::string toString() const;
  bool operator==(const JoinIntent&) const = default;
};

// The address without "hash" and "autoconnect" (and the room keys when
// clearRoom); every other parameter stays.
std::string cleanUri(const std::string& uri, bool clearRoom = false);

}  // namespace qv::session

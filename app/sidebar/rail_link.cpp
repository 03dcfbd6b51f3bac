/*
 * Turns the link's tone, reconnecting flag and detail into one tooltip sentence.
 */
#include "sidebar/rail_link.h"

namespace qv::sidebar {

std::string RailLink::describe(std::string_view serverName) const {
  // Only the connecting texts use this bracketed form; online leaves the detail out and offline
  // puts it after a colon.
  const std::string detailPart = detail.empty() ? std::string() : " (" + detail + ")";
  switch (tone) {
    case RailLinkTone::online:
      return serverName.empty() ? std::string("Connected")
                                : "Connected to " + std::string(serverName);
    case RailLinkTone::connecting:
      return (reconnecting ? "Reconnecting..." : "Connecting...") + detailPart;
    case RailLinkTone::offline:
      break;
  }
  return detail.empty() ? std::string("Offline: calls cannot reach this device")
                        : "Offline: " + detail;
}

}  // namespace qv::sidebar

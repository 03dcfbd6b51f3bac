// The sidebar's pure rules: which servers the rail lists, the tiles' texts,
// initials, unread figures, the status dot table, the context menu's place
// and the home's size classes. No Qt: the views read these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "servers/server_entry.h"
#include "sidebar/rail_link.h"

namespace qv::sidebar {

// The rail reads a saved server's id, display name and built-in flag.
using RailServer = servers::ServerEntry;

enum class RailServerStatus { live, connecting, unavailable };

// The two texts of the rail and its menu; the defaults stand without a scope.
struct SidebarStrings {
  std::string serversHeading = "SERVERS";
  std::string removeServer = "Remove server";
  bool operator==(const SidebarStrings&) const = default;
};

// All servers while switching is allowed; otherwise only the selected one.
std::vector<RailServer> visibleServers(const std::vector<RailServer>& servers,
                                       std::string_view selectedId, bool canSwitch);

// "99+" from 100 on; the badge's spoken form keeps the exact count.
std::string unreadFigure(int count);
std::string unreadSpoken(int count);

struct ServerTileFacts {
  std::string displayName;
  bool builtIn = false;
  bool selected = false;
  bool canSwitch = true;
  std::optional<RailServerStatus> status;
  // Only on the selected server.
  std::optional<RailLink> link;
};

std::string serverSpokenLabel(const ServerTileFacts& tile);
std::string serverTooltip(const ServerTileFacts& tile);

enum class DotColor { green, amber, red, grey };

struct StatusDot {
  DotColor color = DotColor::grey;
  bool cross = false;  // the cross mark ("server-status-x")
  bool whiteCross = false;
  std::string tooltip;
};

// The dot of a tile, or none when it has neither link nor status.
std::optional<StatusDot> statusDot(const ServerTileFacts& tile);

// Top-left corner of the 200-wide server menu for a request at (x, y).
struct MenuPlace {
  double left = 0;
  double top = 0;
  bool operator==(const MenuPlace&) const = default;
};
inline constexpr double kServerMenuWidth = 200;
MenuPlace serverMenuPlace(double x, double y, double windowWidth, double windowHeight);

// Size classes of the home.
enum class HomeMode { compact, collapsed, rail };
inline constexpr double kCompactBelow = 600;
inline constexpr double kWideRailFrom = 720;
inline constexpr double kCollapsedRailWidth = 48;
inline constexpr double kNarrowRailWidth = 72;
inline constexpr double kWideRailWidth = 232;

inline bool railIsWide(double windowWidth) {
  return windowWidth >= kWideRailFrom;
}
HomeMode homeMode(double windowWidth, bool collapsedRailGiven);
// The start column's width in a mode (0 when compact).
double railWidth(HomeMode mode, double windowWidth);
// The drawer: 82 % of the window, at most 320.
double drawerWidth(double windowWidth);

// "Title (3 members)" for groups, the title alone otherwise.
std::string openChatTooltip(std::string_view title, bool isGroup, int memberCount);

}  // namespace qv::sidebar

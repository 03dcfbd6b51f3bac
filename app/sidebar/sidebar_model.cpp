/*
 * Computes what the server rail shows and where, as functions that depend only on their arguments.
 * Tile facts become spoken labels, tooltips and status dots, with RailLink::describe supplying the
 * link sentence for the selected server. Window sizes become the home mode, the rail and drawer
 * widths and the place of the server menu.
 */
#include "sidebar/sidebar_model.h"

#include <algorithm>

namespace qv::sidebar {

std::vector<RailServer> visibleServers(const std::vector<RailServer>& servers,
                                       std::string_view selectedId, bool canSwitch) {
  // Without switching only the selected server remains, and an id that matches none gives an empty
  // list.
  if (canSwitch) return servers;
  std::vector<RailServer> out;
  for (const auto& s : servers)
    if (s.id == selectedId) out.push_back(s);
  return out;
}

std::string unreadFigure(int count) {
  return count >= 100 ? std::string("99+") : std::to_string(count);
}

std::string unreadSpoken(int count) {
  return std::to_string(count) + " unread";
}

std::string serverSpokenLabel(const ServerTileFacts& tile) {
  std::string out = tile.displayName;
  if (tile.builtIn) out += ", built-in";
  out += ", ";
  // An empty status compares unequal to both values, so it is spoken as not live, whereas
  // statusDot shows no dot for it.
  if (tile.status == RailServerStatus::live)
    out += "Host is live";
  else if (tile.status == RailServerStatus::unavailable)
    out += "Server unavailable";
  else
    out += "Host is not live";
  if (tile.selected && tile.link) out += ", " + tile.link->describe(tile.displayName);
  return out;
}

std::string serverTooltip(const ServerTileFacts& tile) {
  std::string out = tile.displayName;
  if (tile.builtIn) out += " (built-in)";
  if (tile.selected) out += tile.canSwitch ? " (selected)" : " (connected)";
  return out;
}

std::optional<StatusDot> statusDot(const ServerTileFacts& tile) {
  // The program's own link takes precedence over the reported status. Red stands for a live host
  // as well as for an offline link, so the cross is what tells them apart.
  if (tile.selected && tile.link) {
    StatusDot dot;
    dot.tooltip = tile.link->describe(tile.displayName);
    switch (tile.link->tone) {
      case RailLinkTone::online:
        dot.color = DotColor::green;
        break;
      case RailLinkTone::connecting:
        dot.color = DotColor::amber;
        break;
      case RailLinkTone::offline:
        dot.color = DotColor::red;
        dot.cross = true;
        dot.whiteCross = true;
        break;
    }
    return dot;
  }
  if (!tile.status) return std::nullopt;
  switch (*tile.status) {
    case RailServerStatus::live:
      return StatusDot{DotColor::red, false, false, "Host is live"};
    case RailServerStatus::unavailable:
      return StatusDot{DotColor::grey, true, false, "Server unavailable"};
    case RailServerStatus::connecting:
      break;
  }
  return StatusDot{DotColor::grey, false, false, "Host is not live"};
}

MenuPlace serverMenuPlace(double x, double y, double windowWidth, double windowHeight) {
  constexpr double kMargin = 8;
  constexpr double kOffset = 28;
  constexpr double kItemHeight = 48;
  // In a narrow window the limit could fall below kMargin, and std::clamp needs its lower bound to
  // be no greater than the upper one.
  const double maxLeft = std::clamp(windowWidth - kServerMenuWidth - kMargin, kMargin, 9999.0);
  const double left = std::clamp(x, kMargin, maxLeft);
  double top = y + kOffset;
  // Flips the menu above the point when it would not fit below: with height 600 and y 530, 530 +
  // 28 + 48 = 606 exceeds 592, so top becomes 454.
  if (y + kOffset + kItemHeight > windowHeight - kMargin) top = y - kOffset - kItemHeight;
  const double maxTop = std::clamp(windowHeight - kItemHeight - kMargin, kMargin, 9999.0);
  return {left, std::clamp(top, kMargin, maxTop)};
}

HomeMode homeMode(double windowWidth, bool collapsedRailGiven) {
  // Compact is tested first, so a narrow window ignores the collapsed rail.
  if (windowWidth < kCompactBelow) return HomeMode::compact;
  return collapsedRailGiven ? HomeMode::collapsed : HomeMode::rail;
}

double railWidth(HomeMode mode, double windowWidth) {
  switch (mode) {
    case HomeMode::compact:
      return 0;
    case HomeMode::collapsed:
      return kCollapsedRailWidth;
    case HomeMode::rail:
      break;
  }
  return railIsWide(windowWidth) ? kWideRailWidth : kNarrowRailWidth;
}

double drawerWidth(double windowWidth) {
  // A width of 360 gives 295.2; 400 would give 328 and is capped at 320.
  return std::min(windowWidth * 0.82, 320.0);
}

std::string openChatTooltip(std::string_view title, bool isGroup, int memberCount) {
  std::string out(title);
  if (isGroup) out += " (" + std::to_string(memberCount) + " members)";
  return out;
}

}  // namespace qv::sidebar

/*
 * Works out what the session section, the audio toolbar and the seek rows show, as plain values
 * computed from the arguments. For the section, sectionRows picks the rows with the gaps they ask
 * for, mergeGaps turns those into one gap per boundary, and placeSection gives the box around
 * them. For seeking, hlsSeekGeometry first bounds the raw times, and the label and release rules
 * then read that one geometry. Only OutputMuteToggle keeps a value between calls, the volume to
 * restore.
 */
#include "shell/session_controls.h"

#include <algorithm>
#include <cmath>
#include <regex>

namespace qv::shell {

std::string sectionStatusText(const ShellState& state) {
  if (!state.statusText.empty()) return state.statusText;
  return state.banner.value_or(std::string());
}

std::vector<SectionRowSpec> sectionRows(const ShellState& state, bool hasCatalogue) {
  std::vector<SectionRowSpec> rows;
  const bool outside = !state.inSession();
  if (outside && hasCatalogue) rows.push_back({SectionRow::inviteExpired, 0, 0});
  if (outside) rows.push_back({SectionRow::roomSelector, 0, 0});
  // In a session a text that listenerCount can read, such as "Live • 12 listening", gets no row;
  // outside a session it does.
  if (!sectionStatusText(state).empty() && (outside || !state.listenerCount()))
    rows.push_back({SectionRow::statusLine, 16, 16});
  if (outside) {
    rows.push_back({SectionRow::headphoneNotice, 9.6, 12});
    rows.push_back({SectionRow::joinButtons, 8, 0});
  }
  return rows;
}

MergedGaps mergeGaps(const std::vector<SectionRowSpec>& rows) {
  MergedGaps gaps;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    double gap = rows[i].gapBefore;
    // With selector, status, notice and buttons the gaps before become 0, 16, 16 and 12: the
    // notice asks for 9.6 but the status row above it wants 16 after.
    if (i > 0) gap = std::max(gap, rows[i - 1].gapAfter);
    gaps.before.push_back(gap);
  }
  if (!rows.empty()) gaps.after = std::max(0.0, rows.back().gapAfter);
  return gaps;
}

SectionPlacement placeSection(double windowWidth, double availableHeight, bool inSession,
                              double bottomInset) {
  SectionPlacement p;
  if (windowWidth >= 600) {
    p.panel = true;
    // Exactly 600 wide is already a panel but keeps the margin of 12.
    const double margin = windowWidth > 600 ? 20 : 12;
    p.left = p.top = p.right = p.bottom = margin;
    if (inSession) {
      p.bottom += bottomInset;
      p.maxHeight = std::max(0.0, availableHeight - 144);
    } else {
      p.maxHeight = availableHeight;
    }
    p.anchoredBottom = inSession;
  } else {
    p.left = p.right = 20;
    p.top = 12;
    p.bottom = 20;
  }
  return p;
}

std::optional<std::string> countdownAnnouncement(const std::string& status) {
  static const std::regex pattern(R"(^(Waiting for .*\.\.\.) (\d+):(\d\d) left$)");
  std::smatch m;
  if (!std::regex_match(status, m, pattern)) return std::nullopt;
  long long total = 0;
  try {
    total = std::stoll(m[2].str()) * 60 + std::stoll(m[3].str());
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
  // Adding 15 before the whole division rounds to the nearest 30 s, halves up: 4:44 is 284 s and
  // becomes 270, read as 4:30, while 4:45 becomes 5:00.
  const long long rounded = (total + 15) / 30 * 30;
  const long long secs = rounded % 60;
  return m[1].str() + " " + std::to_string(rounded / 60) + ":" + (secs < 10 ? "0" : "") +
         std::to_string(secs) + " left";
}

std::vector<ToolbarItem> toolbarItems(bool hasTimeshiftItem, bool inSession, bool canSpeak,
                                      int moduleItems) {
  std::vector<ToolbarItem> items;
  if (hasTimeshiftItem) items.push_back(ToolbarItem::playPause);
  if (inSession && canSpeak) items.push_back(ToolbarItem::microphone);
  if (inSession) items.push_back(ToolbarItem::incomingAudio);
  items.push_back(ToolbarItem::connectionFix);
  for (int i = 0; i < moduleItems; ++i) items.push_back(ToolbarItem::module);
  items.push_back(ToolbarItem::settings);
  return items;
}

bool toolbarIsSettingsRow(const std::vector<ToolbarItem>& items, bool horizontal, bool railWide) {
  // toolbarItems always adds settings, so a count of one means the gear has no other company than
  // the fix button.
  const auto others = std::count_if(items.begin(), items.end(), [](ToolbarItem item) {
    return item != ToolbarItem::connectionFix;
  });
  return horizontal && others == 1 && railWide;
}

// Muting from 0.01 comes back as 0.05 because the clamp acts on restoring, not on storing. A
// negative or NaN volume meets neither test and leaves the memory as it was.
std::optional<double> OutputMuteToggle::tap(double v) {
  if (v > 0) {
    remembered_ = v;
    return 0.0;
  }
  if (v == 0) return std::clamp(remembered_, kMinRestore, kMaxRestore);
  return std::nullopt;
}

std::string secondsBehindLive(long long seconds) {
  return std::to_string(seconds) + "s behind live";
}

HlsSeekGeometry hlsSeekGeometry(double liveEdgeSeconds, double behindLiveSeconds) {
  HlsSeekGeometry g;
  // The floor of 1 keeps the clamp range below valid and gives the slider a length even when the
  // edge is NaN or infinite.
  g.liveEdge = std::isfinite(liveEdgeSeconds) ? std::max(1.0, liveEdgeSeconds) : 1.0;
  const double behind = std::isfinite(behindLiveSeconds) ? behindLiveSeconds : 0;
  g.position = std::clamp(g.liveEdge - behind, 0.0, g.liveEdge);
  g.max = static_cast<int>(std::ceil(g.liveEdge));
  return g;
}

std::string hlsSeekLabel(const HlsSeekGeometry& g, double value) {
  return secondsBehindLive(std::llround(g.liveEdge - value));
}

std::optional<long long> hlsSeekOnRelease(const HlsSeekGeometry& g, double v) {
  // The last tenth of the row counts as live: with an edge of 100, a release at 90 returns none
  // and one at 89 returns 11.
  if (v >= 0.9 * g.liveEdge) return std::nullopt;
  return std::llround(g.liveEdge - v);
}

std::string realtimeDragLabel(double windowSeconds, double drag) {
  // A window of zero or less is read as 60 s, so a drag to 45 then says "15s behind live".
  const double w = windowSeconds <= 0 ? 60 : std::max(1.0, windowSeconds);
  return secondsBehindLive(std::llround(w - drag));
}

}  // namespace qv::shell

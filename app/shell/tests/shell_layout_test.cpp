/*
 * Pins the numbers and switch-over points of the shell layout, the session section, the audio
 * toolbar and the seek rows, working on plain values. The layout tests build a ShellState, hand it
 * to layoutShell together with a window size and compare fields of the result, with copyWith
 * deriving variants from a base state. Width limits are tried on both sides, so a threshold moved
 * by one fails here. The tests share no state.
 */
#include <gtest/gtest.h>

#include "shell/session_controls.h"
#include "shell/shell_layout.h"

namespace qv::shell {
namespace {

using room_media::SessionPhase;

// Changes a copy of the session and puts it back through copyWith, so the rest of the initial
// state stays as it was.
ShellState inSession(MobileView view = MobileView::script) {
  auto state = ShellState::initial("", "Ana", false);
  auto session = state.session;
  session.phase = SessionPhase::connected;
  return state.copyWith({.session = session, .activeView = view});
}

struct WidthCase {
  double width;
  bool phone;
  ChatSidebarMode mode;
  double reserved;
  double overlay;
};

TEST(ShellLayout, ChatPlacementByWidth) {
  // Below 950 the phone layout applies, from 950 the overlay, from 1050 the docked column. The
  // overlay keeps the area at full width and reports 290 as an inset; docking takes 340 away, so
  // at 1050 the area is 1050 - 340 = 710 wide.
  const WidthCase cases[] = {
      {949, true, ChatSidebarMode::phone, 0, 0},
      {950, false, ChatSidebarMode::overlay, 0, 290},
      {1049, false, ChatSidebarMode::overlay, 0, 290},
      {1050, false, ChatSidebarMode::docked, 340, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    // The phone shows the chat in its chat view; the desktop by its flag.
    const auto state = inSession(c.phone ? MobileView::chat : MobileView::script);
    const auto l = layoutShell(state, {.width = c.width, .height = 800, .chatOpen = true});
    EXPECT_EQ(l.phone, c.phone);
    EXPECT_TRUE(l.chatShown);
    EXPECT_EQ(l.chatMode, c.mode);
    EXPECT_EQ(l.reservedWidth, c.reserved);
    EXPECT_EQ(l.overlayInset, c.overlay);
    EXPECT_EQ(l.area.w, c.width - c.reserved);
  }
}

TEST(ShellLayout, DockedWidthIsClampedAndTheHandleSitsInside) {
  // The requested width is held between 280 and 720. For 900 the column is 720 wide and starts at
  // 1200 - 720 = 480, with the handle covering 481 to 489.
  const struct { double requested, expected; } cases[] = {{900, 720}, {100, 280}, {400, 400}};
  for (const auto& c : cases) {
    const auto l = layoutShell(
        inSession(), {.width = 1200, .height = 800, .chatOpen = true, .chatWidth = c.requested});
    EXPECT_EQ(l.chatWidth, c.expected) << c.requested;
    EXPECT_EQ(l.chat, (ShellRect{1200 - c.expected, 0, c.expected, 800}));
    // ASSERT rather than EXPECT, because the next lines dereference the handle.
    ASSERT_TRUE(l.resizeHandle);
    EXPECT_EQ(l.resizeHandle->x, l.chat.x + 1);
    EXPECT_EQ(l.resizeHandle->w, 8);
  }
  // 700 is the phone layout: no docked column whatever the flag says.
  const auto phone = layoutShell(inSession(), {.width = 700, .height = 800, .chatOpen = true});
  EXPECT_FALSE(phone.chatShown);
  EXPECT_EQ(phone.reservedWidth, 0);
}

TEST(ShellLayout, ResolvedViewAndWhatItShows) {
  // The stored activeView is a request and the layout's view is the answer: outside a session both
  // chat and script resolve to config.
  const auto outside = ShellState::initial("", "", false);
  for (const auto view : {MobileView::chat, MobileView::script}) {
    const auto l =
        layoutShell(outside.copyWith({.activeView = view}), {.width = 480, .height = 800});
    EXPECT_EQ(l.view, MobileView::config);
    EXPECT_TRUE(l.sessionSectionShown);
    EXPECT_TRUE(l.headerShown);
    EXPECT_FALSE(l.chatShown);
  }
  const auto l = layoutShell(inSession(MobileView::config), {.width = 480, .height = 800});
  EXPECT_EQ(l.view, MobileView::script);
  EXPECT_FALSE(l.sessionSectionShown);
  EXPECT_TRUE(l.stageOnScreen);
  EXPECT_TRUE(l.readerActive);
  EXPECT_TRUE(l.seekBarShown);
}

TEST(ShellLayout, PhoneChatHeaderNeedsThreeHundredAboveTheKeyboard) {
  const struct {
    double height, keyboard;
    // What counts is the height less the keyboard: 800 - 500 = 300 keeps the header, 800 - 501 =
    // 299 drops it. A short window without a keyboard has the same effect.
    bool header;
  } cases[] = {{800, 500, true}, {800, 501, false}, {299, 0, false}, {300, 0, true}};
  for (const auto& c : cases) {
    const auto l = layoutShell(inSession(MobileView::chat),
                               {.width = 480,
                                .height = c.height,
                                .insets = {.top = 24, .bottom = 10, .viewBottom = c.keyboard}});
    EXPECT_EQ(l.headerShown, c.header) << c.height << " " << c.keyboard;
    EXPECT_EQ(l.chat.y, c.header ? 88 : 0);
    // The keyboard already covers the bottom safe area.
    EXPECT_EQ(l.chat.bottom(), c.height - std::max(0.0, 10 - c.keyboard));
  }
}

TEST(ShellLayout, StageAndCaption) {
  const auto connected = inSession();
  const struct {
    const char* name;
    ShellState state;
    ShellLayoutInput input;
    // The reader is active just in the rows where the stage is both allowed and on screen.
    // Covering or suspending takes it off screen but leaves it allowed; switching it off keeps its
    // place on screen, where the caption then appears. The hls row gets neither reader nor
    // caption.
    bool allowed, onScreen, reader, caption;
  } cases[] = {
      {"stage on", connected, {.width = 1200, .height = 800}, true, true, true, false},
      {"covered",
       connected,
       {.width = 1200, .height = 800, .covered = true},
       true,
       false,
       false,
       false},
      {"suspended",
       connected,
       {.width = 1200, .height = 800, .hiddenBySuspension = true},
       true,
       false,
       false,
       false},
      {"stage off",
       connected.copyWith({.stageVisible = false}),
       {.width = 1200, .height = 800},
       false,
       true,
       false,
       true},
      {"server off",
       connected.copyWith({.serverVisualizerEnabled = false}),
       {.width = 1200, .height = 800},
       false,
       true,
       false,
       true},
      {"hls",
       ShellState::initial("", "", false).copyWith({.hlsOnly = true}),
       {.width = 1200, .height = 800},
       false,
       true,
       false,
       false},
      {"phone chat",
       inSession(MobileView::chat),
       {.width = 480, .height = 800},
       true,
       false,
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto l = layoutShell(c.state, c.input);
    EXPECT_EQ(l.stageAllowed, c.allowed);
    EXPECT_EQ(l.stageOnScreen, c.onScreen);
    EXPECT_EQ(l.readerActive, c.reader);
    EXPECT_EQ(l.captionShown, c.caption);
  }
  // The docked chat leaves 1200 - 340 = 860, and the caption takes 80 % of that, 688.
  const auto l = layoutShell(connected.copyWith({.stageVisible = false}),
                             {.width = 1200, .height = 800, .chatOpen = true});
  EXPECT_EQ(l.caption, (ShellRect{86, 320, 688, 0}));  // 10 % of 860, 40 % of 800
}

TEST(ShellLayout, ScreenAwakeAndJoinLatch) {
  auto state = inSession();
  EXPECT_TRUE(wantsScreenAwake(state, true));
  EXPECT_FALSE(wantsScreenAwake(state, false));
  auto session = state.session;
  // A session that is being restored must still keep the screen on.
  session.phase = SessionPhase::reconnecting;
  EXPECT_TRUE(wantsScreenAwake(state.copyWith({.session = session}), true));
  const auto hls = ShellState::initial("", "", false).copyWith({.hlsOnly = true});
  EXPECT_FALSE(wantsScreenAwake(hls, true));

  const auto idle = ShellState::initial("", "", false);
  // The latch reacts to a change between two states: joining turning on or off releases it, and so
  // does hlsOnly turning on. A new status text alone must leave it held.
  EXPECT_FALSE(releasesJoinLatch(idle, idle.copyWith({.statusText = std::string("x")})));
  EXPECT_TRUE(releasesJoinLatch(idle, idle.copyWith({.joining = true})));
  EXPECT_TRUE(releasesJoinLatch(idle.copyWith({.joining = true}), idle));
  EXPECT_TRUE(releasesJoinLatch(idle, hls));
}

TEST(SessionSection, RowsAndMergedGaps) {
  const auto idle =
      ShellState::initial("", "", false).copyWith({.statusText = std::string("Not connected")});
  const auto rows = sectionRows(idle, true);
  ASSERT_EQ(rows.size(), 5u);
  // Neighbouring margins collapse to the larger one instead of adding up: 16 and 9.6 give 16, not
  // 25.6. The after field holds what remains below the last row.
  const auto gaps = mergeGaps(rows);
  // Status 16/16 then headphones 9.6/12: one gap of 16 between them.
  EXPECT_EQ(gaps.before, (std::vector<double>{0, 0, 16, 16, 12}));
  EXPECT_EQ(gaps.after, 0);

  auto live = inSession().copyWith({.statusText = std::string("Live • 5 listening")});
  EXPECT_TRUE(sectionRows(live, true).empty());
  live = live.copyWith({.statusText = std::string("Reconnecting…")});
  const auto alone = sectionRows(live, true);
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].row, SectionRow::statusLine);
  EXPECT_EQ(mergeGaps(alone).after, 16);

  const auto banner = inSession().copyWith(
      {.banner = std::string("Connecting from invite…"), .statusText = std::string()});
  EXPECT_EQ(sectionStatusText(banner), "Connecting from invite…");
  EXPECT_EQ(sectionRows(ShellState::initial("", "", false), false).size(), 3u);
}

TEST(SessionSection, PlacementByWindowWidth) {
  const struct {
    double width;
    bool panel;
    // Exactly 600 is a case of its own: already a panel, but with margins of 12 where 601 has 20.
    double left, top, bottom;
  } cases[] = {{599, false, 20, 12, 20}, {600, true, 12, 12, 12}, {601, true, 20, 20, 20}};
  for (const auto& c : cases) {
    const auto p = placeSection(c.width, 800, false, 30);
    EXPECT_EQ(p.panel, c.panel) << c.width;
    EXPECT_EQ(p.left, c.left);
    EXPECT_EQ(p.top, c.top);
    EXPECT_EQ(p.bottom, c.bottom);
  }
  const auto session = placeSection(1200, 100, true, 30);
  EXPECT_EQ(session.bottom, 50);
  EXPECT_EQ(session.maxHeight, 0);  // never below 0
  EXPECT_TRUE(session.anchoredBottom);
  EXPECT_TRUE(joinButtonsCompact(480));
  EXPECT_FALSE(joinButtonsCompact(481));
}

TEST(SessionSection, CountdownIsAnnouncedInThirtySecondSteps) {
  const struct {
    const char* shown;
    // The time is rounded to the nearest 30 seconds, halves upwards: 4:44 is 284 s and becomes
    // 270, 4:45 is 285 s and becomes 300. There is no value when the text does not fit the
    // pattern, as with a one-character ellipsis or a single digit for the seconds.
    std::optional<std::string> heard;
  } cases[] = {
      {"Waiting for Ana... 4:44 left", "Waiting for Ana... 4:30 left"},
      {"Waiting for Ana... 4:45 left", "Waiting for Ana... 5:00 left"},
      {"Waiting for Ana... 0:14 left", "Waiting for Ana... 0:00 left"},
      {"Waiting for Ana... 0:15 left", "Waiting for Ana... 0:30 left"},
      {"Waiting for Ana... 12:05 left", "Waiting for Ana... 12:00 left"},
      {"Waiting for Ana… 4:44 left", std::nullopt},
      {"Waiting for Ana... 4:4 left", std::nullopt},
      {"Live • 5 listening", std::nullopt},
      // Minutes past 64 bits: read as shown instead of failing.
      {"Waiting for Ana... 99999999999999999999:00 left", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(countdownAnnouncement(c.shown), c.heard) << c.shown;
}

TEST(AudioToolbar, ItemsAndTheSettingsRow) {
  using T = ToolbarItem;
  EXPECT_EQ(toolbarItems(false, false, true, 0), (std::vector<T>{T::connectionFix, T::settings}));
  EXPECT_EQ(toolbarItems(true, true, false, 0),
            (std::vector<T>{T::playPause, T::incomingAudio, T::connectionFix, T::settings}));
  EXPECT_EQ(toolbarItems(true, true, true, 1),
            (std::vector<T>{T::playPause, T::microphone, T::incomingAudio, T::connectionFix,
                            T::module, T::settings}));
  // All three must hold at once: the idle items, the flag and a rail at least 720 wide. One module
  // rules it out.
  const auto idle = toolbarItems(false, false, true, 0);
  EXPECT_TRUE(toolbarIsSettingsRow(idle, true, railIsWide(720)));
  EXPECT_FALSE(toolbarIsSettingsRow(idle, true, railIsWide(719)));
  EXPECT_FALSE(toolbarIsSettingsRow(idle, false, true));
  EXPECT_FALSE(toolbarIsSettingsRow(toolbarItems(false, false, true, 1), true, true));
}

TEST(AudioToolbar, IncomingAudioRemembersTheVolume) {
  // The calls depend on their order: a tap at a positive volume stores it and answers 0, and a tap
  // at 0 answers the stored one. The stored value is held between 0.05 and 2, so 0.01 comes back
  // as 0.05 and 3 as 2.
  OutputMuteToggle toggle;
  EXPECT_EQ(toggle.tap(0), 1.0);  // muted elsewhere before any tap: 1
  EXPECT_EQ(toggle.tap(1.4), 0.0);
  EXPECT_EQ(toggle.tap(0), 1.4);
  EXPECT_EQ(toggle.tap(0.01), 0.0);
  EXPECT_EQ(toggle.tap(0), 0.05);
  EXPECT_EQ(toggle.tap(3), 0.0);
  EXPECT_EQ(toggle.tap(0), 2.0);
}

TEST(Timeshift, SeekRowArithmetic) {
  const auto g = hlsSeekGeometry(120, 30);
  EXPECT_EQ(g.position, 90);
  EXPECT_EQ(g.max, 120);
  EXPECT_EQ(hlsSeekLabel(g, 90), "30s behind live");
  EXPECT_EQ(hlsSeekOnRelease(g, 0.95 * 120), std::nullopt);
  EXPECT_EQ(hlsSeekOnRelease(g, 108), std::nullopt);  // exactly 90 %
  // Below 90 % of the live edge the answer is the delay in whole seconds: 120 - 60 = 60, while 120
  // - 59.4 = 60.6 becomes 61.
  EXPECT_EQ(hlsSeekOnRelease(g, 60), 60);
  EXPECT_EQ(hlsSeekOnRelease(g, 59.4), 61);
  // A live edge under 1 s and a position past it stay in range.
  const auto small = hlsSeekGeometry(0.2, -5);
  EXPECT_EQ(small.liveEdge, 1);
  EXPECT_EQ(small.position, 1);
  EXPECT_EQ(small.max, 1);
  EXPECT_EQ(realtimeDragLabel(0, 15), "45s behind live");
  EXPECT_EQ(realtimeDragLabel(20.4, 10), "10s behind live");
}

}  // namespace
}  // namespace qv::shell

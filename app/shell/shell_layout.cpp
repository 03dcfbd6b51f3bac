/*
 * Turns the shell state and the window's measures into the complete main-screen layout, with a few
 * small rules on waking, joining and the chat toggle beside it. layoutShell works in dependent
 * order: the width decides phone or not, that fixes the view, the view decides chat, section and
 * header, and the rectangles come last. Moving a step up can make it read a field that still holds
 * its default.
 */
#include "shell/shell_layout.h"

#include <algorithm>

#include "feature_api/ui/web/web_breakpoints.h"

namespace qv::shell {

using room_media::SessionPhase;

ShellLayout layoutShell(const ShellState& state, const ShellLayoutInput& in) {
  ShellLayout l;
  const double w = in.width;
  const double h = in.height;
  const bool inSession = state.inSession();
  const auto breakpoints = web::WebBreakpoints::of(w);

  l.phone = w < kPhoneBelow;
  // The stored view is overruled where it does not fit: a phone outside a session has only config,
  // and config during a session becomes script, on wide windows too.
  if (l.phone && !inSession) {
    l.view = MobileView::config;
  } else if (inSession && state.activeView == MobileView::config) {
    l.view = MobileView::script;
  } else {
    l.view = state.activeView;
  }

  if (inSession) l.chatShown = l.phone ? l.view == MobileView::chat : in.chatOpen;
  l.chatWidth = breakpoints.clampChatWidth(in.chatWidth);
  // From 950 up to 1050 the chat lies over the other layers and reserves nothing. From 1050 it
  // docks: a width of 1200 with a chat of 340 leaves an area of 860.
  const bool docked = l.chatShown && w >= kDockedFrom;
  l.reservedWidth = docked ? l.chatWidth : 0;
  l.overlayInset = l.chatShown && breakpoints.overlayChat() ? kOverlayChatWidth : 0;
  l.chatMode = l.phone ? ChatSidebarMode::phone
                       : (docked ? ChatSidebarMode::docked : ChatSidebarMode::overlay);

  l.sessionSectionShown = !l.phone || l.view == MobileView::config;
  if (l.sessionSectionShown) {
    l.headerShown = true;
  } else if (inSession) {
    // A tall keyboard drops the header from the chat view: a height of 640 less 350 leaves 290,
    // under 300, and the chat then starts at 0.
    l.headerShown =
        l.view != MobileView::chat || h - in.insets.viewBottom >= kPhoneChatHeaderMinHeight;
  }

  l.stageOnScreen =
      !(l.phone && l.view != MobileView::script) && !in.covered && !in.hiddenBySuspension;
  l.stageAllowed =
      inSession && !state.hlsOnly && state.stageVisible && state.serverVisualizerEnabled;
  l.readerActive = l.stageAllowed && l.stageOnScreen;
  l.captionShown = l.stageOnScreen && inSession && !l.readerActive && !state.hlsOnly;
  l.seekBarShown = inSession;
  l.hlsOverlayShown = state.hlsOnly;
  l.phoneHeaderHeight = in.insets.top + kPhoneHeaderBar;

  const double areaW = std::max(0.0, w - l.reservedWidth);
  l.area = {0, 0, areaW, h};
  l.caption = {areaW * 0.1, h * 0.4, areaW * 0.8, 0};
  l.headerRight = std::max(0.0, areaW - l.overlayInset);
  l.sectionTop = l.phone ? l.phoneHeaderHeight : 0;
  l.seekBarCentreX = l.headerRight / 2;
  l.seekBarBottom = h - in.insets.bottom - kSeekBarLift;

  if (l.chatShown) {
    switch (l.chatMode) {
      case ChatSidebarMode::docked:
        l.chat = {w - l.chatWidth, 0, l.chatWidth, h};
        // The overlay has a fixed width, so only the docked column gets a handle.
        l.resizeHandle = ShellRect{l.chat.x + 1, 0, kResizeHandleWidth, h};
        break;
      case ChatSidebarMode::overlay:
        l.chat = {w - kOverlayChatWidth, 0, kOverlayChatWidth, h};
        break;
      case ChatSidebarMode::phone: {
        const double top = l.headerShown ? l.phoneHeaderHeight : 0;
        // Only the part of the bottom safe area that the keyboard does not cover is taken off: 34
        // without a keyboard, 0 with one of 300.
        const double bottomGap = std::max(0.0, in.insets.bottom - in.insets.viewBottom);
        l.chat = {0, top, w, std::max(0.0, h - top - bottomGap)};
        break;
      }
    }
  }
  return l;
}

bool wantsScreenAwake(const ShellState& state, bool lifecycleResumed) {
  const auto phase = state.session.phase;
  return lifecycleResumed && !state.hlsOnly &&
         (phase == SessionPhase::connected || phase == SessionPhase::reconnecting);
}

bool releasesJoinLatch(const ShellState& before, const ShellState& after) {
  // A change that touches neither joining nor the session, such as a new log line, keeps the
  // latch.
  return before.joining || after.joining || before.inSession() != after.inSession();
}

MobileView chatToggleTarget(MobileView resolvedView) {
  return resolvedView == MobileView::chat ? MobileView::script : MobileView::chat;
}

}  // namespace qv::shell

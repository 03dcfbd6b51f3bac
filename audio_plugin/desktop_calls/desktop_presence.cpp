/*
 * One process-wide presence value and one listener live in a function-local static. Both setters
 * copy the value, alter one field and hand the copy to a common step, which stores it and calls
 * the listener only if something changed.
 */
#include "desktop_calls/desktop_presence.h"

namespace qv::desktop_calls {

namespace {

struct PresenceState {
  DesktopPresence presence;
  std::function<void()> listener;
};

PresenceState& state() {
  static PresenceState s;
  return s;
}

void change(DesktopPresence next) {
  PresenceState& s = state();
  if (next == s.presence) return;
  // Stored before the listener runs, so the listener reads the new value.
  s.presence = next;
  if (s.listener) {
    // Called through a copy, so a listener that replaces itself does not destroy the function
    // being run.
    auto listener = s.listener;
    listener();
  }
}

}  // namespace

const DesktopPresence& desktopPresence() {
  return state().presence;
}

void setBackgroundMode(bool on) {
  DesktopPresence next = state().presence;
  next.backgroundMode = on;
  change(next);
}

void setTrayShown(bool shown) {
  DesktopPresence next = state().presence;
  next.trayShown = shown;
  change(next);
}

void setPresenceListener(std::function<void()> listener) {
  state().listener = std::move(listener);
}

}  // namespace qv::desktop_calls

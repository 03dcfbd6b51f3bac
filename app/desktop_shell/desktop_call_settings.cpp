/*
 * Turns the user's two choices into stored text and back, and turns the shell's login status into
 * a name and a hint. The choices stay optional throughout, so a setting never touched is neither
 * written by encode nor invented by decode. Reading is forgiving: text that cannot be used ends as
 * the empty settings, whose defaults the accessors then supply.
 */
#include "desktop_shell/desktop_call_settings.h"

#include <nlohmann/json.hpp>

namespace qv::desktop {

DesktopCallSettings DesktopCallSettings::copyWith(std::optional<bool> newBackground,
                                                  std::optional<bool> newStartAtLogin) const {
  DesktopCallSettings next = *this;
  if (newBackground) next.background = newBackground;
  if (newStartAtLogin) next.startAtLogin = newStartAtLogin;
  return next;
}

// The ordered object keeps background ahead of startAtLogin, so equal settings give equal text;
// with neither set the result is "{}".
std::string DesktopCallSettings::encode() const {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  if (background) object["background"] = *background;
  if (startAtLogin) object["startAtLogin"] = *startAtLogin;
  return object.dump();
}

DesktopCallSettings DesktopCallSettings::decode(std::string_view text) {
  DesktopCallSettings settings;
  if (text.empty()) return settings;
  // Stored text is ours, but a hand-edited file must not nest without bound.
  int depth = 0;
  bool tooDeep = false;
  // Answering false makes the parser discard values, and tooDeep stays set once raised. The last
  // argument turns syntax errors into a discarded value instead of an exception.
  const nlohmann::json value = nlohmann::json::parse(
      text,
      [&](int d, nlohmann::json::parse_event_t, nlohmann::json&) {
        depth = d;
        if (depth > 16) tooDeep = true;
        return !tooDeep;
      },
      false);
  // "null" and "[]" parse without error, so only the object check turns them into empty settings.
  if (tooDeep || value.is_discarded() || !value.is_object()) return {};
  if (auto it = value.find("background"); it != value.end() && it->is_boolean())
    settings.background = it->get<bool>();
  if (auto it = value.find("startAtLogin"); it != value.end() && it->is_boolean())
    settings.startAtLogin = it->get<bool>();
  return settings;
}

DesktopLoginStatus loginStatusFromName(std::string_view name) {
  if (name == "off") return DesktopLoginStatus::off;
  if (name == "enabled") return DesktopLoginStatus::enabled;
  if (name == "requiresApproval") return DesktopLoginStatus::requiresApproval;
  if (name == "unavailable") return DesktopLoginStatus::unavailable;
  if (name == "failed") return DesktopLoginStatus::failed;
  return DesktopLoginStatus::unknown;
}

std::string DesktopBackgroundCopy::loginHintFor(const DesktopLoginState& state,
                                                bool startAtLoginOn) {
  const std::string base = loginHint;
  // Approval and a missing entry matter only while start at login is in effect; otherwise these
  // states fall through to the plain hint.
  if (state.status == DesktopLoginStatus::requiresApproval && startAtLoginOn) {
    return base +
           " Allow Hushlantern under System Settings > General > Login Items (macOS) or "
           "Settings > Apps > Startup (Windows).";
  }
  if (state.status == DesktopLoginStatus::off && startAtLoginOn) {
    return base +
           " Hushlantern is not in your login items any more. Turn this off and on again to add "
           "it back.";
  }
  if (state.status != DesktopLoginStatus::failed) return base;
  // With the error "registry" the hint ends in "could not be changed: registry."; without one it
  // ends right after "changed".
  std::string hint = base + " The login item could not be changed";
  if (state.error) hint += ": " + *state.error;
  return hint + ".";
}

}  // namespace qv::desktop

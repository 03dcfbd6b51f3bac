#pragma once
// The user's two choices for calls on this computer, as stored under
// "calls.desktop.v1". Pure values; no Qt.
#include <optional>
#include <string>
#include <string_view>

namespace qv::desktop {

inline constexpr const char* kDesktopSettingsKey = "calls.desktop.v1";

struct DesktopCallSettings {
  // Absent: the user never chose; background counts as on, start at login
  // as off.
  std::optional<bool> background;
  std::optional<bool> startAtLogin;

  bool backgroundOn() const { return background.value_or(true); }
  // Start at login never applies without background mode.
  bool startAtLoginOn() const { return backgroundOn() && startAtLogin.value_or(false); }

  // Each given argument replaces its field; a field cannot go back to absent.
  DesktopCallSettings copyWith(std::optional<bool> newBackground,
                               std::optional<bool> newStartAtLogin = std::nullopt) const;

  // One JSON object with the members that are set.
  std::string encode() const;
  // Anything but a JSON object gives the empty settings; members that are
  // not booleans count as absent.
  static DesktopCallSettings decode(std::string_view text);

  bool operator==(const DesktopCallSettings&) const = default;
};

enum class DesktopLoginStatus { unknown, off, enabled, requiresApproval, unavailable, failed };

struct DesktopLoginState {
  DesktopLoginStatus status = DesktopLoginStatus::unknown;
  std::optional<std::string> error;
  bool operator==(const DesktopLoginState&) const = default;
};

// "off", "enabled", ... as the desktop shell names them; unknown otherwise.
DesktopLoginStatus loginStatusFromName(std::string_view name);

enum class DesktopShellEvent { quit };

// The section's texts.
struct DesktopBackgroundCopy {
  static constexpr const char* title = "Calls on this computer";
  static constexpr const char* backgroundTitle =
      "Keep Hushlantern running in the background to receive calls";
  static constexpr const char* backgroundHint =
      "Closing the window keeps Hushlantern in the tray or menu bar. Use Quit there to exit.";
  static constexpr const char* loginTitle = "Start at login";
  static constexpr const char* loginHint =
      "Starts hidden in the tray or menu bar when you sign in.";

  static std::string loginHintFor(const DesktopLoginState& state, bool startAtLoginOn);
};

}  // namespace qv::desktop

// The toy screens' texts. English is the only table; a screen under no
// provided table gets a fresh English one, so the toy screens always have
// their texts. Where a device name follows a text, the entry is the text
// before the name.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/ui/localizations_delegate.h"

class QWidget;

namespace qv::toys_ui {

// The entries are pure virtual, so a new one must also be implemented in ToysUiLocalizationsEn, or
// that class can no longer be instantiated. Texts are returned by value, so a caller may keep or
// extend one without touching the table.
class ToysUiLocalizations {
 public:
  // Needed because lookupToysUiLocalizations hands out a derived table as a unique_ptr to this
  // class, which deletes it through the base.
  virtual ~ToysUiLocalizations() = default;

  // "42%": the number in decimal and the sign, no blank between.
  virtual std::string simpleLevelPercent(std::int64_t percent) const = 0;
  // " x3".
  virtual std::string toyStatusX(std::int64_t count) const = 0;

  // Status badge.
  virtual std::string statusHapticDevice() const = 0;
  // In the English table the status words from here to statusOn are lower case and have no blanks
  // of their own, so they read on after a text such as statusHapticDevice, as in "Haptic device
  // active".
  virtual std::string statusActive() const = 0;
  virtual std::string statusConnected() const = 0;
  virtual std::string statusReconnecting() const = 0;
  virtual std::string statusConnectionFailed() const = 0;
  virtual std::string statusDisconnected() const = 0;
  virtual std::string statusOn() const = 0;
  // A joining piece rather than a label: the English text brings its own comma and blanks, so a
  // value can follow it directly.
  virtual std::string statusBattery() const = 0;

  // Call dock and Stop All.
  virtual std::string allowHapticControl() const = 0;
  // Stop All has three situations with a full set of label, tooltip and semantics text: ready,
  // stop failed, and stop failed with power off needed. The stopped entry has a label only. Keep
  // the three texts of a set in agreement when one of them changes.
  virtual std::string stopAll() const = 0;
  virtual std::string stopped() const = 0;
  virtual std::string stopFailed() const = 0;
  // For a stop that can no longer be confirmed because the engine itself has stopped. It must stay
  // distinct from stopFailed, whose tooltip says that the stop is still being tried and asks for
  // another press; here the user has to act on the device by hand.
  virtual std::string stopFailedPowerOff() const = 0;
  virtual std::string stopAllTooltip() const = 0;
  virtual std::string stopFailedTooltip() const = 0;
  virtual std::string stopFailedPowerOffTooltip() const = 0;
  virtual std::string stopAllSemantics() const = 0;
  virtual std::string stopFailedSemantics() const = 0;
  virtual std::string stopFailedPowerOffSemantics() const = 0;

  // Simple controls.
  virtual std::string controlMode() const = 0;
  virtual std::string modePattern() const = 0;
  virtual std::string modeHold() const = 0;
  virtual std::string modeSetLevel() const = 0;
  virtual std::string patternIntensity() const = 0;
  virtual std::string intensity() const = 0;

  // Device cards and remembered devices.
  virtual std::string connect() const = 0;
  virtual std::string connecting() const = 0;
  // Goes before a device name and ends in a blank in English: "Connect " and the name "A" give
  // "Connect A". The connect entry is the complete text without a name.
  virtual std::string connectDevice() const = 0;
  virtual std::string test() const = 0;
  // Also a text before a device name, unlike test, so a translation must keep whatever separates
  // it from the name.
  virtual std::string testDevice() const = 0;
  // A complete text in spite of its likeness to connectDevice and testDevice: it has no trailing
  // blank, and no name is meant to follow.
  virtual std::string forgetDevice() const = 0;
  virtual std::string useSafePreset() const = 0;
  virtual std::string notNow() const = 0;
  virtual std::string intensityCap() const = 0;
  virtual std::string notConnected() const = 0;

  // Scan results and the reconnect option.
  virtual std::string scanningForDevices() const = 0;
  virtual std::string pair() const = 0;
  // The third text that is followed by a device name, next to connectDevice and testDevice; pair
  // is the one to show alone.
  virtual std::string pairDevice() const = 0;
  virtual std::string resumeAfterReconnect() const = 0;

  // The notification card.
  virtual std::string notifyTitle() const = 0;
  virtual std::string notifyBody() const = 0;
  virtual std::string allowNotifications() const = 0;
};

// Holds no data, which is what lets toysL10n share a single object between views. Adding a field
// would end that, since the shared object is const and lives until the program ends.
class ToysUiLocalizationsEn final : public ToysUiLocalizations {
 public:
  std::string simpleLevelPercent(std::int64_t percent) const override;
  std::string toyStatusX(std::int64_t count) const override;
  // The trailing blank is part of the text; without it the status word would run into "device".
  std::string statusHapticDevice() const override { return "Haptic device "; }
  std::string statusActive() const override { return "active"; }
  std::string statusConnected() const override { return "connected"; }
  std::string statusReconnecting() const override { return "reconnecting"; }
  std::string statusConnectionFailed() const override { return "connection failed"; }
  std::string statusDisconnected() const override { return "disconnected"; }
  std::string statusOn() const override { return "on"; }
  // With "connected" before it and 80 after it this reads "connected, battery 80".
  std::string statusBattery() const override { return ", battery "; }
  std::string allowHapticControl() const override { return "Allow Haptic Control"; }
  std::string stopAll() const override { return "Stop All"; }
  std::string stopped() const override { return "Stopped"; }
  std::string stopFailed() const override { return "Stop failed"; }
  std::string stopFailedPowerOff() const override;
  std::string stopAllTooltip() const override;
  std::string stopFailedTooltip() const override;
  std::string stopFailedPowerOffTooltip() const override;
  std::string stopAllSemantics() const override { return "Stop all haptic devices"; }
  std::string stopFailedSemantics() const override;
  std::string stopFailedPowerOffSemantics() const override;
  std::string controlMode() const override { return "Control mode"; }
  std::string modePattern() const override { return "Pattern"; }
  std::string modeHold() const override { return "Hold"; }
  std::string modeSetLevel() const override { return "Set level"; }
  std::string patternIntensity() const override { return "Pattern intensity"; }
  std::string intensity() const override { return "Intensity"; }
  std::string connect() const override { return "Connect"; }
  std::string connecting() const override { return "Connecting..."; }
  std::string connectDevice() const override { return "Connect "; }
  std::string test() const override { return "Test"; }
  std::string testDevice() const override { return "Test "; }
  std::string forgetDevice() const override { return "Forget device"; }
  std::string useSafePreset() const override { return "Use Safe preset"; }
  std::string notNow() const override { return "Not now"; }
  std::string intensityCap() const override { return "Intensity cap"; }
  std::string notConnected() const override { return "Not connected"; }
  std::string scanningForDevices() const override { return "Scanning for haptic devices..."; }
  std::string pair() const override { return "Pair"; }
  std::string pairDevice() const override { return "Pair "; }
  std::string resumeAfterReconnect() const override { return "Resume after reconnect"; }
  std::string notifyTitle() const override;
  std::string notifyBody() const override;
  std::string allowNotifications() const override { return "Allow notifications"; }
};

// Asked for a language without toy texts.
class UnsupportedToysLocale : public std::invalid_argument {
 public:
  // Copies the locale into the exception's message, so the view passed in need not outlive the
  // call.
  explicit UnsupportedToysLocale(std::string_view locale);
};

// English for any English locale ("en", "en-GB", "en_US"); any other
// language throws UnsupportedToysLocale.
std::unique_ptr<ToysUiLocalizations> lookupToysUiLocalizations(std::string_view locale);

// Through the application's delegates; loads complete at once and never
// need a reload.
class ToysUiLocalizationsDelegate final
    : public ui::TypedLocalizationsDelegate<ToysUiLocalizations> {
 public:
  // Ask this before load: for a locale it refuses, load ends in UnsupportedToysLocale rather than
  // in an English table.
  bool isSupported(std::string_view locale) const override;
  // The argument is ignored because the delegate has no state in which two instances could differ.
  bool shouldReload(const ui::LocalizationsDelegate&) const override { return false; }
  QCoro::Task<std::shared_ptr<const ToysUiLocalizations>> load(std::string locale) const override;
};

// The table provided above `view`, or English without one.
const ToysUiLocalizations& toysL10n(const QWidget* view);

}  // namespace qv::toys_ui

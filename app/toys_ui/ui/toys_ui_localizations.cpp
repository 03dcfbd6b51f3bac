/*
 * Supplies the longer English texts and the ways a view gets hold of a table. The delegate's load
 * goes through lookupToysUiLocalizations, which throws for a language other than English, while
 * toysL10n searches for a table provided above the view and otherwise falls back to a shared
 * English one.
 */
#include "toys_ui/ui/toys_ui_localizations.h"

#include "base/ui/scope.h"
#include "localization/quorvanta_app_localizations.h"

namespace qv::toys_ui {

std::string ToysUiLocalizationsEn::simpleLevelPercent(std::int64_t percent) const {
  // The number is written as given, without clamping: 42 gives "42%" and 150 gives "150%".
  return std::to_string(percent) + "%";
}

std::string ToysUiLocalizationsEn::toyStatusX(std::int64_t count) const {
  // The leading blank belongs to the text, so it can be appended directly to a label.
  return " x" + std::to_string(count);
}

std::string ToysUiLocalizationsEn::stopFailedPowerOff() const {
  return "Stop FAILED \u2013 power off the device";
}

std::string ToysUiLocalizationsEn::stopAllTooltip() const {
  return "Emergency stop: stops and disconnects all haptic devices";
}

std::string ToysUiLocalizationsEn::stopFailedTooltip() const {
  return "A stop was not confirmed. Still trying. Press again.";
}

std::string ToysUiLocalizationsEn::stopFailedPowerOffTooltip() const {
  return "The haptic device engine stopped, so the stop could not be confirmed. Power off the "
         "device by hand.";
}

std::string ToysUiLocalizationsEn::stopFailedSemantics() const {
  return "Stop all haptic devices. A stop was not confirmed.";
}

std::string ToysUiLocalizationsEn::stopFailedPowerOffSemantics() const {
  return "Stop failed. Power off the haptic device by hand.";
}

std::string ToysUiLocalizationsEn::notifyTitle() const {
  return "Get a notice if a haptic device disconnects";
}

std::string ToysUiLocalizationsEn::notifyBody() const {
  return "Allow notifications so this app can tell you when a haptic device loses its Bluetooth "
         "link while the app is in the background or the screen is locked, with a button to "
         "reconnect it. Nothing else is sent.";
}

UnsupportedToysLocale::UnsupportedToysLocale(std::string_view locale)
    : std::invalid_argument("ToysUiLocalizations has no texts for the locale \"" +
                            std::string(locale) + "\"") {}

std::unique_ptr<ToysUiLocalizations> lookupToysUiLocalizations(std::string_view locale) {
  // Refuses instead of falling back, so a caller that wants English for an unsupported language
  // has to handle the exception.
  if (app::canonicalLanguageCode(locale) == "en") return std::make_unique<ToysUiLocalizationsEn>();
  throw UnsupportedToysLocale(locale);
}

bool ToysUiLocalizationsDelegate::isSupported(std::string_view locale) const {
  // Must stay the same test as in lookupToysUiLocalizations; a locale accepted here but refused
  // there would make load fail.
  return app::canonicalLanguageCode(locale) == "en";
}

// The locale is taken by value, so the coroutine owns its text. An unsupported one throws inside
// the coroutine, and the exception reaches whoever awaits the task.
QCoro::Task<std::shared_ptr<const ToysUiLocalizations>> ToysUiLocalizationsDelegate::load(
    std::string locale) const {
  // Nothing to wait for: the first frame has the texts.
  co_return std::shared_ptr<const ToysUiLocalizations>(lookupToysUiLocalizations(locale));
}

const ToysUiLocalizations& toysL10n(const QWidget* view) {
  if (const auto* provided = ui::findScope<ToysUiLocalizations>(view)) return *provided;
  // Stateless, so one English table serves every view without a scope.
  static const ToysUiLocalizationsEn english;
  // The object is static, so the returned reference stays valid after the call.
  return english;
}

}  // namespace qv::toys_ui

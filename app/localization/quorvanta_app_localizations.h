/*
 * Declares the interface through which callers get texts with arguments, its English
 * implementation, and two ways to obtain an object. The lookup creates a new object that the
 * caller owns and throws for a language it cannot serve, while l10n lends a reference and falls
 * back to English. Callers work with the base class, so they need not know which language they
 * hold.
 */
#pragma once
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv::app {

// The user-facing texts of the application core. English is the only
// language; the fixed texts are constants next to the texts that take
// arguments.
class QuorvantaAppLocalizations {
 public:
  // The name is stored as given and not checked or reduced; canonicalLanguageCode is applied by
  // the lookup, not here.
  explicit QuorvantaAppLocalizations(std::string localeName) : localeName_(std::move(localeName)) {}
  // Virtual because the lookup returns the texts through a pointer to this base class, and
  // deleting them that way must reach the derived destructor.
  virtual ~QuorvantaAppLocalizations() = default;

  // The reference is into this object and must not outlive it.
  const std::string& localeName() const { return localeName_; }

  // This and the texts below are pure virtual: a new one needs an override in each language class,
  // or that class can no longer be created. Arguments are views read during the call, and the
  // result is a string of its own.
  virtual std::string addServerDialogRemove(std::string_view serverName) const = 0;
  virtual std::string addServerDialogIsAlreadyInYourServers(std::string_view serverName) const = 0;
  virtual std::string addServerDialogHost(std::string_view host) const = 0;
  virtual std::string addServerDialogAddServer(std::string_view serverName) const = 0;
  virtual std::string addServerDialogThisInviteIsFor(std::string_view serverName,
                                                     std::string_view host) const = 0;
  // The reason is shown to the user as it is, so pass text fit for reading.
  virtual std::string memberStorageFailed(std::string_view reason) const = 0;
  virtual std::string blockFailed(std::string_view name) const = 0;
  // For a block that so far exists on this device alone; personBlocked is the plain confirmation.
  virtual std::string personBlockedLocally(std::string_view name) const = 0;
  virtual std::string personBlocked(std::string_view name) const = 0;
  virtual std::string blockConfirmTitle(std::string_view name) const = 0;
  virtual std::string blockPerson(std::string_view name) const = 0;
  virtual std::string reportOrBlockLabel(std::string_view name) const = 0;
  virtual std::string messageFromPerson(std::string_view name) const = 0;
  virtual std::string callElsewhereDirect(std::string_view friendName) const = 0;
  virtual std::string callElsewhereGroup(std::string_view groupName) const = 0;
  // Takes whole seconds, so callers round beforehand.
  virtual std::string timeshiftSecondsBehindLive(std::int64_t seconds) const = 0;
  // The result starts with a space in English; it is a fragment to append, not a full label.
  virtual std::string participantsListText(std::string_view name) const = 0;
  virtual std::string audioQualityActive(std::string_view tier) const = 0;
  virtual std::string settingsVisualizerFrameRate(std::string_view label) const = 0;
  virtual std::string serverWiringConnectedToLocalTestServer2(
      std::string_view serverName) const = 0;
  // The counterpart with the space at the end, for words shown one after another.
  virtual std::string readerOverlayText(std::string_view word) const = 0;
  virtual std::string chatMessagesLastRemoved(std::string_view when) const = 0;
  // The number is passed rather than ready text, so each language can choose its own plural form.
  virtual std::string railNewNotifications(std::int64_t count) const = 0;
  // This and the next two only add the unit: the value must already be in hertz, milliseconds or
  // decibels, as nothing is converted.
  virtual std::string driveModeValueHz(std::int64_t value) const = 0;
  virtual std::string driveModeValueMs(std::int64_t value) const = 0;
  virtual std::string driveModeValueDb(std::int64_t value) const = 0;

 private:
  // Set at construction and without a setter, so the name stays fixed while the object is used as
  // a reference elsewhere.
  std::string localeName_;
};

// Holds no data beyond the base's name, so its const methods can be called from several threads at
// once.
class QuorvantaAppLocalizationsEn final : public QuorvantaAppLocalizations {
 public:
  // The name does not influence the texts: an object named "en_GB" gives the same sentences as one
  // named "en".
  explicit QuorvantaAppLocalizationsEn(std::string localeName = "en")
      : QuorvantaAppLocalizations(std::move(localeName)) {}

  std::string addServerDialogRemove(std::string_view serverName) const override;
  std::string addServerDialogIsAlreadyInYourServers(std::string_view serverName) const override;
  std::string addServerDialogHost(std::string_view host) const override;
  std::string addServerDialogAddServer(std::string_view serverName) const override;
  std::string addServerDialogThisInviteIsFor(std::string_view serverName,
                                             std::string_view host) const override;
  std::string memberStorageFailed(std::string_view reason) const override;
  std::string blockFailed(std::string_view name) const override;
  std::string personBlockedLocally(std::string_view name) const override;
  std::string personBlocked(std::string_view name) const override;
  std::string blockConfirmTitle(std::string_view name) const override;
  std::string blockPerson(std::string_view name) const override;
  std::string reportOrBlockLabel(std::string_view name) const override;
  std::string messageFromPerson(std::string_view name) const override;
  std::string callElsewhereDirect(std::string_view friendName) const override;
  std::string callElsewhereGroup(std::string_view groupName) const override;
  std::string timeshiftSecondsBehindLive(std::int64_t seconds) const override;
  std::string participantsListText(std::string_view name) const override;
  std::string audioQualityActive(std::string_view tier) const override;
  std::string settingsVisualizerFrameRate(std::string_view label) const override;
  std::string serverWiringConnectedToLocalTestServer2(std::string_view serverName) const override;
  std::string readerOverlayText(std::string_view word) const override;
  std::string chatMessagesLastRemoved(std::string_view when) const override;
  std::string railNewNotifications(std::int64_t count) const override;
  std::string driveModeValueHz(std::int64_t value) const override;
  std::string driveModeValueMs(std::int64_t value) const override;
  std::string driveModeValueDb(std::int64_t value) const override;
};

// Asked for a language without texts.
class UnsupportedLocaleError : public std::invalid_argument {
 public:
  // The code goes into the message text only; a handler that needs it separately must keep its own
  // copy. Being a std::invalid_argument, the error is also caught by handlers for std::exception.
  explicit UnsupportedLocaleError(const std::string& language);
};

// The language subtag of a locale ("en", "en_GB", "en-US", "iw"), lower
// case, with a deprecated code replaced by its current one ("iw" -> "he").
std::string canonicalLanguageCode(std::string_view locale);

// The texts for a locale; any English locale gives the English texts, any
// other language throws UnsupportedLocaleError.
std::unique_ptr<QuorvantaAppLocalizations> lookupQuorvantaAppLocalizations(std::string_view locale);

// Has no state and serves only as a scope for the function. A null argument is the normal way to
// say that no scope exists; a given object is returned as it is and must outlive the use of the
// reference.
struct QuorvantaL10n {
  // The texts of the nearest localisation scope, or English without one.
  static const QuorvantaAppLocalizations& l10n(const QuorvantaAppLocalizations* scoped);
};

}  // namespace qv::app

// The moderation texts that take parameters (report queue) and the labels
// of the report reasons. English only, like the application's own texts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "safety/report_draft.h"

namespace qv::moderation {

// The set of texts a language has to supply. Each text is pure virtual, so a new one must be added
// here and in every concrete language before that class can be created again. The methods return
// whole phrases instead of fragments, which leaves word order and plural forms to the language.
class ModerationLocalizations {
 public:
  explicit ModerationLocalizations(std::string localeName) : localeName_(std::move(localeName)) {}
  // Virtual because lookupModerationLocalizations() hands out ownership through a pointer to this
  // base.
  virtual ~ModerationLocalizations() = default;
  const std::string& localeName() const { return localeName_; }

  // Takes the bare count, as the implementation alone knows which words change with it.
  virtual std::string reportQueueDeadNotice(std::int64_t n) const = 0;
  virtual std::string reportQueueAwaitingNotice(std::int64_t n) const = 0;
  virtual std::string reportQueueSendTo(std::string_view server) const = 0;
  // Count and server come in one call so that a language can place them in its own order.
  virtual std::string reportQueueSendToSemantics(std::int64_t n, std::string_view server) const = 0;
  virtual std::string reportQueueDiscardAllSemantics(std::int64_t n) const = 0;
  virtual std::string reportQueueServer(std::string_view server) const = 0;
  virtual std::string reportQueueRefused(std::int64_t status, std::string_view reason) const = 0;
  virtual std::string reportQueueFiled(std::string_view when) const = 0;
  virtual std::string reportQueueReason(std::string_view label) const = 0;
  virtual std::string reportQueueAbout(std::string_view name) const = 0;
  virtual std::string reportQueueChatMessage(std::string_view name) const = 0;
  virtual std::string reportQueueDiscardSemantics(std::string_view name) const = 0;
  virtual std::string reportQueueRetrySemantics(std::string_view name) const = 0;
  // Needs an answer for each reason, including a value outside the enum.
  virtual std::string reportReasonLabel(v2::ReportReason reason) const = 0;

 private:
  // Set at construction and without a setter, so references from localeName() do not change under
  // the caller.
  std::string localeName_;
};

// Adds no state of its own and its texts are const, which lets moderationL10n() share a single
// instance.
class ModerationLocalizationsEn final : public ModerationLocalizations {
 public:
  // The name is only a label: another value changes localeName() but not the wording.
  explicit ModerationLocalizationsEn(std::string localeName = "en")
      : ModerationLocalizations(std::move(localeName)) {}

  std::string reportQueueDeadNotice(std::int64_t n) const override;
  std::string reportQueueAwaitingNotice(std::int64_t n) const override;
  std::string reportQueueSendTo(std::string_view server) const override;
  std::string reportQueueSendToSemantics(std::int64_t n, std::string_view server) const override;
  std::string reportQueueDiscardAllSemantics(std::int64_t n) const override;
  std::string reportQueueServer(std::string_view server) const override;
  std::string reportQueueRefused(std::int64_t status, std::string_view reason) const override;
  std::string reportQueueFiled(std::string_view when) const override;
  std::string reportQueueReason(std::string_view label) const override;
  std::string reportQueueAbout(std::string_view name) const override;
  std::string reportQueueChatMessage(std::string_view name) const override;
  std::string reportQueueDiscardSemantics(std::string_view name) const override;
  std::string reportQueueRetrySemantics(std::string_view name) const override;
  std::string reportReasonLabel(v2::ReportReason reason) const override;
};

// English for any English locale; any other language throws
// app::UnsupportedLocaleError naming it (replaced ISO 639 codes mapped first).
std::unique_ptr<ModerationLocalizations> lookupModerationLocalizations(std::string_view locale);

// Does not own the registered texts; the reference returned is to that same object, which must
// outlive its use.
struct ModerationL10n {
  // The registered texts, or English without a registration.
  static const ModerationLocalizations& moderationL10n(const ModerationLocalizations* registered);
};

// Forwards to the instance passed in, so the label follows its language.
struct ReportReasonL10n {
  static std::string reportReasonLabel(const ModerationLocalizations& texts,
                                       v2::ReportReason reason) {
    return texts.reportReasonLabel(reason);
  }
};

}  // namespace qv::moderation

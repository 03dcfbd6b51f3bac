/*
 * Builds the English report queue texts and reason labels by joining fixed phrases with the
 * caller's numbers and names, which go in unchanged. Counts pass through reports(), and the
 * notices choose verb and pronoun by the same test, so that the words agree. Callers get an
 * instance either by locale, which throws for a language other than English, or through
 * moderationL10n(), which falls back to a shared English one.
 */
#include "moderation_ui/moderation_localizations.h"

#include "localization/quorvanta_app_localizations.h"

namespace qv::moderation {

namespace {

// The English plural rule: the singular for exactly 1, else the plural.
std::string reports(std::int64_t n) {
  // Zero takes the plural: 0 gives "0 reports".
  return n == 1 ? std::string("1 report") : std::to_string(n) + " reports";
}

}  // namespace

std::string ModerationLocalizationsEn::reportQueueDeadNotice(std::int64_t n) const {
  // Noun, verb and pronoun have to switch together: 1 gives "1 report was not delivered. The
  // server refused it.", 3 gives "3 reports were not delivered. The server refused them."
  const char* them = n == 1 ? "it" : "them";
  return reports(n) + (n == 1 ? " was" : " were") + " not delivered. The server refused " + them +
         ". Retry or discard " + them + " below.";
}

std::string ModerationLocalizationsEn::reportQueueAwaitingNotice(std::int64_t n) const {
  return reports(n) + (n == 1 ? " was" : " were") +
         " saved by an earlier version without a server. It is not sent anywhere until you "
         "choose a server.";
}

std::string ModerationLocalizationsEn::reportQueueSendTo(std::string_view server) const {
  return "Send to " + std::string(server);
}

std::string ModerationLocalizationsEn::reportQueueSendToSemantics(std::int64_t n,
                                                                  std::string_view server) const {
  // The count stays in the singular too: 1 gives "Send the 1 report without a server to" and then
  // the server.
  return "Send the " + reports(n) + " without a server to " + std::string(server);
}

std::string ModerationLocalizationsEn::reportQueueDiscardAllSemantics(std::int64_t n) const {
  return "Discard the " + reports(n) + " without a server";
}

std::string ModerationLocalizationsEn::reportQueueServer(std::string_view server) const {
  return "Server: " + std::string(server);
}

std::string ModerationLocalizationsEn::reportQueueRefused(std::int64_t status,
                                                          std::string_view reason) const {
  // Status 403 with the reason "closed" ends in "(403, closed)".
  return "Refused by the server (" + std::to_string(status) + ", " + std::string(reason) + ")";
}

std::string ModerationLocalizationsEn::reportQueueFiled(std::string_view when) const {
  // The time is inserted as text, so the caller has to format it beforehand.
  return "Filed: " + std::string(when);
}

std::string ModerationLocalizationsEn::reportQueueReason(std::string_view label) const {
  return "Reason: " + std::string(label);
}

std::string ModerationLocalizationsEn::reportQueueAbout(std::string_view name) const {
  return "About: " + std::string(name);
}

std::string ModerationLocalizationsEn::reportQueueChatMessage(std::string_view name) const {
  return "A chat message from " + std::string(name);
}

std::string ModerationLocalizationsEn::reportQueueDiscardSemantics(std::string_view name) const {
  return "Discard the report about " + std::string(name);
}

std::string ModerationLocalizationsEn::reportQueueRetrySemantics(std::string_view name) const {
  return "Retry sending the report about " + std::string(name);
}

std::string ModerationLocalizationsEn::reportReasonLabel(v2::ReportReason reason) const {
  // There is no default case, so a compiler that checks enum switches can point out a new reason
  // without a label. The return after the switch catches values outside the enum and gives them
  // the label of "other".
  switch (reason) {
    case v2::ReportReason::harassment:
      return "Harassment or bullying";
    case v2::ReportReason::hate:
      return "Hate or discrimination";
    case v2::ReportReason::threats:
      return "Threats or violence";
    case v2::ReportReason::minorInvolved:
      return "Content involving a minor";
    case v2::ReportReason::nonConsensualContent:
      return "Content shared without consent";
    case v2::ReportReason::impersonation:
      return "Impersonation";
    case v2::ReportReason::spam:
      return "Spam or scams";
    case v2::ReportReason::illegal:
      return "Illegal activity";
    case v2::ReportReason::other:
      return "Something else";
  }
  return "Something else";
}

std::unique_ptr<ModerationLocalizations> lookupModerationLocalizations(std::string_view locale) {
  const std::string language = app::canonicalLanguageCode(locale);
  // The result always reports the plain name "en", even when a regional English locale was asked
  // for.
  if (language == "en") return std::make_unique<ModerationLocalizationsEn>("en");
  throw app::UnsupportedLocaleError(language);
}

const ModerationLocalizations& ModerationL10n::moderationL10n(
    const ModerationLocalizations* registered) {
  if (registered) return *registered;
  // Built on first use and kept until the program ends, so the returned reference stays valid and
  // repeated calls share one object.
  static const ModerationLocalizationsEn english("en");
  return english;
}

}  // namespace qv::moderation

#pragma once
// The texts of call alerts: activation arguments with their percent codec,
// markup escaping for notification bodies, and the hand-off file's lines.
#include <QString>
#include <string>
#include <vector>

namespace qv::desktop_calls {

// A–Z, a–z, 0–9 and "-._~" pass; other units up to 255 become "%XX", the
// rest "%uXXXX" (upper-case hex; each half of a surrogate pair alone).
QString percentEncode(const QString& text);
// The inverse; a "%" that starts neither form stays, "+" is no space.
QString percentDecode(const QString& text);
// "action=<enc>&uuid=<enc>".
QString toastArguments(const QString& action, const QString& uuid);

struct ToastActivation {
  QString action;
  QString uuid;
  QString ringId;
  QString sealed;
  bool valid() const { return !uuid.isEmpty(); }
  bool hasPushData() const { return !ringId.isEmpty() && !sealed.isEmpty(); }
};
// All fields empty unless the uuid is set and the action is "answer",
// "decline" or "open".
ToastActivation parseToastArguments(const QString& arguments);

// &, <, >, " and ' as entities.
QString xmlEscape(const QString& text);

struct CallAlertEvent {
  std::string type;  // "push", "answered" or "ended"
  std::string uuid;
  std::string ringId;
  std::string sealed;
  bool operator==(const CallAlertEvent&) const = default;
};

inline constexpr std::size_t kMaxPendingEvents = 20;

// One line per event, TAB-separated, LF-ended; the four-field form only
// with a ring id or sealed data. TAB, CR and LF are removed from fields;
// records left without type or uuid are skipped; the newest 20 at most.
std::string formatPendingEvents(const std::vector<CallAlertEvent>& events);
// Lines of two or four fields with type and uuid set; CR LF accepted; the
// last 20 valid records.
std::vector<CallAlertEvent> parsePendingEvents(const std::string& text);

}  // namespace qv::desktop_calls

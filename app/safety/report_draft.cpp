/*
 * Converts an abuse report between the draft in memory, the request sent to a server and the
 * stored JSON, and holds the reason table and time formats these share. toRequest builds the sent
 * form, toJson adds the device's own members to it, and fromJson reads the stored form back. The
 * time is stored as ISO text in "createdAt", which fromJson reads through parseIso; the request's
 * "createdAtMs" is not read back.
 */
#include "safety/report_draft.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>

#include "v2_client/v2_text.h"

namespace qv::v2 {

namespace {

struct ReasonNames {
  ReportReason value;
  std::string_view name;
  std::string_view wire;
};

// Rows must stay in the order of the enum, because namesOf uses the enum's value as the index. The
// last row is also the fallback, so "other" has to remain there.
constexpr std::array<ReasonNames, 9> kReasons = {{
    {ReportReason::harassment, "harassment", "harassment"},
    {ReportReason::hate, "hate", "hate"},
    {ReportReason::threats, "threats", "threats"},
    {ReportReason::minorInvolved, "minorInvolved", "minor_involved"},
    {ReportReason::nonConsensualContent, "nonConsensualContent", "non_consensual_content"},
    {ReportReason::impersonation, "impersonation", "impersonation"},
    {ReportReason::spam, "spam", "spam"},
    {ReportReason::illegal, "illegal", "illegal"},
    {ReportReason::other, "other", "other"},
}};

// A value outside the enum, such as one made by a cast, gets the last row instead of reading past
// the array.
const ReasonNames& namesOf(ReportReason reason) noexcept {
  return kReasons[static_cast<size_t>(reason) < kReasons.size() ? static_cast<size_t>(reason)
                                                                : kReasons.size() - 1];
}

// A string member, null, or absent; anything else makes the value unreadable.
bool optionalText(const nlohmann::json& object, const char* name, std::optional<std::string>& out) {
  auto it = object.find(name);
  // Absent and null both succeed and leave out as it was, so the caller's default stands.
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Reads exactly n decimal digits starting at the given index and accepts no sign or space. out
// changes only on success: for "2024-05", index 5 and length 2 give 5, while length 3 fails on the
// bounds test.
bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::string_view toString(ReportKind kind) noexcept {
  return kind == ReportKind::chat ? "chat" : "participant";
}

std::string_view valueName(ReportReason reason) noexcept {
  return namesOf(reason).name;
}

std::string_view wireText(ReportReason reason) noexcept {
  return namesOf(reason).wire;
}

std::optional<ReportReason> reportReasonFromWire(std::string_view text) noexcept {
  for (const auto& r : kReasons) {
    if (r.wire == text) return r.value;
  }
  return std::nullopt;
}

std::string isoUtc(ReportTime time) {
  using namespace std::chrono;
  // Rounding down, not toward zero, keeps inDay from going negative before 1970: one microsecond
  // before the epoch gives 1969-12-31 and 23:59:59.999999.
  const auto day = floor<days>(time);
  const year_month_day ymd{day};
  const auto inDay = time - day;
  const auto h = duration_cast<hours>(inDay);
  const auto m = duration_cast<minutes>(inDay - h);
  const auto s = duration_cast<seconds>(inDay - h - m);
  const auto us = duration_cast<microseconds>(inDay - h - m - s).count();
  char buf[48];
  const int year = static_cast<int>(ymd.year());
  // Whole milliseconds print three digits and anything finer prints six: 123000 gives ".123",
  // 123456 gives ".123456".
  if (us % 1000 == 0) {
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", year,
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(h.count()), static_cast<int>(m.count()),
                  static_cast<int>(s.count()), static_cast<int>(us / 1000));
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%06dZ", year,
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(h.count()), static_cast<int>(m.count()),
                  static_cast<int>(s.count()), static_cast<int>(us));
  }
  return buf;
}

std::optional<ReportTime> parseIso(std::string_view s) {
  using namespace std::chrono;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  // The order of the tests matters: the length is checked before s[4] and s[7] are read.
  if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d)) {
    return std::nullopt;
  }
  size_t i = 10;
  int64_t micros = 0;
  // The time part is optional, so "2024-05-01" alone means midnight UTC.
  if (i < s.size() && (s[i] == 'T' || s[i] == 't' || s[i] == ' ')) {
    if (!digits(s, i + 1, 2, h) || i + 3 >= s.size() || s[i + 3] != ':' ||
        !digits(s, i + 4, 2, mi)) {
      return std::nullopt;
    }
    // Steps over the separator, hours, colon and minutes, to index 16. Seconds may be left out,
    // and a fraction is looked for only after seconds.
    i += 6;
    if (i < s.size() && s[i] == ':') {
      if (!digits(s, i + 1, 2, sec)) return std::nullopt;
      i += 3;
      if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
        ++i;
        // The first fraction digit is worth 100000 microseconds, so ".5" gives 500000. After six
        // digits the scale reaches 0, and further digits are consumed but add nothing.
        int64_t scale = 100000;
        const size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
          micros += (s[i] - '0') * scale;
          scale /= 10;
          ++i;
        }
        if (i == start) return std::nullopt;
      }
    }
  }
  int64_t offsetMinutes = 0;
  if (i < s.size()) {
    if (s[i] == 'Z' || s[i] == 'z') {
      ++i;
    } else if (s[i] == '+' || s[i] == '-') {
      const int sign = s[i] == '-' ? -1 : 1;
      int oh = 0, om = 0;
      if (!digits(s, i + 1, 2, oh)) return std::nullopt;
      i += 3;
      // The colon and the minutes are both optional: "+05:30", "+0530" and "+05" are all read.
      if (i < s.size() && s[i] == ':') ++i;
      if (i < s.size() && !digits(s, i, 2, om)) return std::nullopt;
      if (i < s.size()) i += 2;
      offsetMinutes = sign * (oh * 60 + om);
    }
  }
  // Text left over after the offset makes the whole value unreadable.
  if (i != s.size()) return std::nullopt;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                           day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  // The offset is subtracted to reach UTC: 10:00 at "-05:30" has offsetMinutes -330 and becomes
  // 15:30.
  const auto t = sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} + microseconds{micros} -
                 minutes{offsetMinutes};
  return ReportTime{t};
}

bool ReportDraft::sendsMessageId() const noexcept {
  return messageId && (kind == ReportKind::chat || conversationId);
}

// Trimming comes first so that leading white space does not use up the limit. The draft itself
// keeps the full text.
std::string ReportDraft::requestDetails() const {
  return cutUtf16(trimWhiteSpace(details), kMaxDetailsUnits);
}

nlohmann::ordered_json ReportDraft::toRequest() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["reportedUserId"] = reportedUserId;
  out["sessionId"] = sessionId;
  out["kind"] = toString(kind);
  if (sendsMessageId()) out["messageId"] = *messageId;
  if (conversationId) out["conversationId"] = *conversationId;
  out["reason"] = wireText(reason);
  // Details made up of white space alone are empty after trimming, so the member is left out.
  if (std::string d = requestDetails(); !d.empty()) out["details"] = std::move(d);
  if (createdAt) {
    // The request carries whole milliseconds, rounded down; the microseconds survive in the text
    // that toJson writes.
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(*createdAt);
    out["createdAtMs"] = static_cast<int64_t>(ms.time_since_epoch().count());
  }
  return out;
}

nlohmann::ordered_json ReportDraft::toJson() const {
  nlohmann::ordered_json out = toRequest();
  if (serverId) out["serverId"] = *serverId;
  if (reportedName) out["reportedName"] = *reportedName;
  if (createdAt) out["createdAt"] = isoUtc(*createdAt);
  return out;
}

// Reason, kind, reported user and session must be present as strings, and an unknown reason or
// kind makes the draft unreadable. The optional texts may be missing or null, but another type
// also rejects the draft.
std::optional<ReportDraft> ReportDraft::fromJson(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto reason = value.find("reason");
  auto kind = value.find("kind");
  auto reported = value.find("reportedUserId");
  auto session = value.find("sessionId");
  if (reason == value.end() || !reason->is_string() || kind == value.end() || !kind->is_string() ||
      reported == value.end() || !reported->is_string() || session == value.end() ||
      !session->is_string()) {
    return std::nullopt;
  }
  ReportDraft d;
  const auto wire = reportReasonFromWire(reason->get_ref<const std::string&>());
  if (!wire) return std::nullopt;
  d.reason = *wire;
  const auto& kindText = kind->get_ref<const std::string&>();
  if (kindText == "participant") {
    d.kind = ReportKind::participant;
  } else if (kindText == "chat") {
    d.kind = ReportKind::chat;
  } else {
    return std::nullopt;
  }
  d.reportedUserId = reported->get<std::string>();
  d.sessionId = session->get<std::string>();
  std::optional<std::string> details;
  if (!optionalText(value, "messageId", d.messageId) || !optionalText(value, "details", details) ||
      !optionalText(value, "reportedName", d.reportedName) ||
      !optionalText(value, "serverId", d.serverId) ||
      !optionalText(value, "conversationId", d.conversationId)) {
    return std::nullopt;
  }
  d.details = details.value_or("");
  // The time is treated more gently than the other members: a value that is not a string or cannot
  // be parsed leaves createdAt empty and keeps the report.
  if (auto at = value.find("createdAt"); at != value.end() && at->is_string()) {
    d.createdAt = parseIso(at->get_ref<const std::string&>());
  }
  return d;
}

}  // namespace qv::v2

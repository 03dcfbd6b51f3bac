// An abuse report as the reporter files it, with its request and stored
// forms.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::v2 {

enum class ReportKind : uint8_t { participant, chat };

enum class ReportReason : uint8_t {
  harassment,
  hate,
  threats,
  minorInvolved,
  nonConsensualContent,
  impersonation,
  spam,
  illegal,
  other,
};

// "participant" or "chat".
std::string_view toString(ReportKind kind) noexcept;
// The value's name, such as "minorInvolved".
std::string_view valueName(ReportReason reason) noexcept;
// The wire text, such as "minor_involved".
std::string_view wireText(ReportReason reason) noexcept;
std::optional<ReportReason> reportReasonFromWire(std::string_view text) noexcept;

// Microseconds since the Unix epoch, UTC.
using ReportTime = std::chrono::sys_time<std::chrono::microseconds>;

// "2024-05-01T10:20:30.123Z", with microseconds when they are not zero.
std::string isoUtc(ReportTime time);
// ISO 8601 date-time; a time without an offset is taken as UTC.
std::optional<ReportTime> parseIso(std::string_view text);

inline constexpr size_t kMaxDetailsUnits = 500;  // UTF-16 code units

struct ReportDraft {
  std::string reportedUserId;
  std::optional<std::string> conversationId;
  // Set by the outbox when it takes the report.
  std::optional<std::string> serverId;
  std::string sessionId;
  ReportKind kind = ReportKind::participant;
  ReportReason reason = ReportReason::other;
  std::optional<std::string> messageId;
  std::string details;
  // Kept on this device only; never sent.
  std::optional<std::string> reportedName;
  std::optional<ReportTime> createdAt;

  // Whether the request names the message: chat reports and reports about a
  // conversation.
  bool sendsMessageId() const noexcept;
  // The details without surrounding white space, cut to 500 UTF-16 units.
  std::string requestDetails() const;

  // The request form, also the JSON body of reports sent over HTTP.
  nlohmann::ordered_json toRequest() const;
  // The request form followed by "serverId", "reportedName", "createdAt".
  nlohmann::ordered_json toJson() const;
  // None for a value that is not a readable draft.
  static std::optional<ReportDraft> fromJson(const nlohmann::json& value);

  bool operator==(const ReportDraft&) const = default;
};

}  // namespace qv::v2

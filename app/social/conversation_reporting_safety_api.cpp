/*
 * Submits reports by one of two routes: a draft with a conversation id is posted as JSON to the
 * chat origin, and any other is handed to the safety API. The HTTP route turns its failures into
 * SafetyApiException, with status 0 when no reply was had and the HTTP status otherwise.
 */
#include "social/conversation_reporting_safety_api.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "net/authorized_http.h"
#include "safety/safety_api.h"
#include "safety/safety_api_exception.h"

namespace qv::app {

ConversationReportingSafetyApi::ConversationReportingSafetyApi(
    v2::V2SafetyApi& safety, std::function<std::optional<QUrl>()> chatOrigin,
    std::shared_ptr<MemberCredentials> credentials)
    : safety_(safety), chatOrigin_(std::move(chatOrigin)), credentials_(std::move(credentials)) {}

QCoro::Task<v2::ReportReceipt> ConversationReportingSafetyApi::submitReport(v2::ReportDraft draft) {
  if (!draft.conversationId) return safety_.submitReport(std::move(draft));
  return overHttp(std::move(draft));
}

QCoro::Task<v2::ReportReceipt> ConversationReportingSafetyApi::overHttp(v2::ReportDraft draft) {
  // Asked anew for each report, so a change of server takes effect. An unset function counts as no
  // origin.
  const std::optional<QUrl> origin = chatOrigin_ ? chatOrigin_() : std::nullopt;
  if (!origin) throw v2::SafetyApiException(0, "no_server");
  // Takes only scheme, host and port; any path or query of the origin is dropped. QUrl gives -1
  // when no port is set.
  QUrl url;
  url.setScheme(origin->scheme());
  url.setHost(origin->host());
  if (origin->port() != -1) url.setPort(origin->port());
  url.setPath("/api/reports");
  // Invalid UTF-8 is replaced, since the strict handler would throw a JSON exception outside the
  // try below.
  const QByteArray body = QByteArray::fromStdString(
      draft.toRequest().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));

  std::optional<HttpReply> reply;
  try {
    const AuthorizedHttp http(credentials_);
    HttpHeaders headers{{"content-type", "application/json"}};
    QByteArray method("POST");
    reply = co_await http.send(std::move(method), url, kTimeout, body, std::move(headers));
  } catch (const v2::SafetyApiException&) {
    throw;
  } catch (const std::exception&) {
    // No connection, a time-out, or no member token yet: try again later.
    reply.reset();
  }
  if (!reply) throw v2::SafetyApiException(0, "unreachable");
  const auto json = reply->json();
  if (reply->status < 200 || reply->status > 299) {
    // Stays "error" unless the body is an object whose "error" is a non-empty string.
    std::string key = "error";
    if (json && json->is_object()) {
      if (auto e = json->find("error"); e != json->end() && e->is_string() && !e->empty()) {
        key = e->get<std::string>();
      }
    }
    throw v2::SafetyApiException(reply->status, key);
  }
  if (json && json->is_object()) {
    if (auto report = json->find("report"); report != json->end() && report->is_object()) {
      v2::ReportReceipt receipt;
      if (auto id = report->find("id"); id != report->end() && id->is_string()) {
        receipt.id = id->get<std::string>();
      }
      auto duplicate = json->find("duplicate");
      receipt.duplicate =
          duplicate != json->end() && duplicate->is_boolean() && duplicate->get<bool>();
      auto delivery = report->find("delivery");
      // Anything but the exact string "sent", even a missing field, leaves the report pending.
      receipt.pending = !(delivery != report->end() && delivery->is_string() &&
                          delivery->get<std::string>() == "sent");
      co_return receipt;
    }
  }
  // A success status without a "report" object ends here, for example as 200 with
  // "invalid_response".
  throw v2::SafetyApiException(reply->status, "invalid_response");
}

}  // namespace qv::app

// The report submitter the outbox is given: reports about a direct or group
// conversation go to the chat origin's "/api/reports" over HTTP with the
// member's bearer token; all others go through the safety requests.
#pragma once

#include <QCoroTask>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include "base/scheduler.h"
#include "safety/report_submitter.h"

namespace qv::v2 {
class V2SafetyApi;
}

namespace qv::app {

class MemberCredentials;

class ConversationReportingSafetyApi : public v2::ReportSubmitter {
 public:
  static constexpr base::Millis kTimeout{10000};

  // chatOrigin: the chat origin of the current server, or none.
  ConversationReportingSafetyApi(v2::V2SafetyApi& safety,
                                 std::function<std::optional<QUrl>()> chatOrigin,
                                 std::shared_ptr<MemberCredentials> credentials);

  // Fails with SafetyApiException only.
  QCoro::Task<v2::ReportReceipt> submitReport(v2::ReportDraft draft) override;

 private:
  QCoro::Task<v2::ReportReceipt> overHttp(v2::ReportDraft draft);

  v2::V2SafetyApi& safety_;
  std::function<std::optional<QUrl>()> chatOrigin_;
  std::shared_ptr<MemberCredentials> credentials_;
};

}  // namespace qv::app

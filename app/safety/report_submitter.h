// What delivers an abuse report: the safety requests, or the application's
// submitter that sends conversation reports over HTTP.
#pragma once

#include <QCoroTask>

#include "safety/report_draft.h"
#include "safety/safety_types.h"

namespace qv::v2 {

class ReportSubmitter {
 public:
  virtual ~ReportSubmitter() = default;
  // Fails with SafetyApiException when the server refuses or is unreachable.
  virtual QCoro::Task<ReportReceipt> submitReport(ReportDraft draft) = 0;
};

}  // namespace qv::v2

/*
 * Disposes of whichever services are set, and gives no session id when no callback is installed.
 */
#include "safety/safety_services.h"

#include "safety/block_service.h"
#include "safety/recording_notice_service.h"
#include "safety/report_service.h"

namespace qv::safety {

void SafetyServices::dispose() {
  // Unset services are skipped, so a partly filled bundle works.
  if (reports) reports->dispose();
  if (blocks) blocks->dispose();
  if (recordingNotice) recordingNotice->dispose();
}

std::optional<std::string> SafetyServices::currentSessionId() const {
  return sessionId ? sessionId() : std::nullopt;
}

QCoro::Task<bool> BackgroundRecordingGuard::onBackgrounded() {
  co_return true;
}

}  // namespace qv::safety

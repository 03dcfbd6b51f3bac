/*
 * Disposes whichever safety services exist, reports first, then blocks, then the recording notice.
 * The session id comes from a callback, and an unset callback reads as no session.
 */
#include "main/features/safety/safety_services.h"

#include "main/features/safety/recording_notice_service.h"
#include "v2_client/block_service.h"
#include "v2_client/report_service.h"

namespace qv::safety {

void SafetyServices::dispose() {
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

// The safety services of the process in one bundle, with the questions
// about the current call that only the composition root can answer.
#pragma once

#include <QCoroTask>

#include <functional>
#include <optional>
#include <string>

namespace qv::v2 {
class BlockService;
class ReportService;
}  // namespace qv::v2

namespace qv::safety {

class RecordingNoticeService;
class TermsService;

struct SafetyServices {
  v2::ReportService* reports = nullptr;
  v2::BlockService* blocks = nullptr;
  TermsService* terms = nullptr;
  RecordingNoticeService* recordingNotice = nullptr;
  // The call or room the user is in, the context of a report.
  std::function<std::optional<std::string>()> sessionId;
  // False during a friends call or a serverless call.
  std::function<bool()> hasModerationServer;
  // The installation's client id or the user's participant id.
  std::function<bool(const std::string& id)> isSelf;
  // The server in use (the one being connected, else the selected one).
  std::function<std::string()> serverName;
  // The listed server whose resolved id (else id) is the given one.
  std::function<std::optional<std::string>(const std::string& serverId)> serverNameFor;

  // Reports, blocks and recording notices, in this order; the terms
  // service has none.
  void dispose();

  // The answers, with the defaults of a missing function.
  std::optional<std::string> currentSessionId() const;
  bool moderated() const { return hasModerationServer ? hasModerationServer() : true; }
  bool self(const std::string& id) const { return isSelf && isSelf(id); }
  std::string currentServerName() const { return serverName ? serverName() : std::string(); }
  std::optional<std::string> nameOfServer(const std::string& id) const {
    return serverNameFor ? serverNameFor(id) : std::nullopt;
  }
};

// Asked when the application goes to the background; recording may go on
// there on this platform.
class BackgroundRecordingGuard {
 public:
  QCoro::Task<bool> onBackgrounded();
};

}  // namespace qv::safety

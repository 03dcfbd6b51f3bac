// The safety requests over the server connection: terms acceptance, the
// member's terms state, the server-side block list and abuse reports. Every
// failure is a SafetyApiException; the API keeps no state.
#pragma once

#include <QCoroTask>
#include <QUrl>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/scheduler.h"
#include "proto_v2/any_message.h"
#include "safety/report_submitter.h"
#include "safety/safety_api_exception.h"
#include "safety/safety_types.h"

namespace qv::proto {
class SafetyReport;
}

namespace qv::v2 {

class V2Port;
struct V2RequestError;

// Wire caps of the request fields, checked before anything is encoded.
inline constexpr size_t kMaxTermsVersionBytes = 32;
inline constexpr size_t kMaxUserIdBytes = 128;
inline constexpr size_t kMaxSessionIdBytes = 128;
inline constexpr size_t kMaxMessageIdBytes = 80;
inline constexpr size_t kMaxDetailsBytes = 500;

class V2SafetyApi : public ReportSubmitter {
 public:
  static constexpr base::Millis kRequestTimeout{10000};

  // The connection of the current server, or null.
  using ConnectionFn = std::function<V2Port*()>;
  using TermsFetcher = std::function<QCoro::Task<TermsInfo>()>;

  V2SafetyApi(ConnectionFn connection, TermsFetcher termsFetcher,
              base::Millis timeout = kRequestTimeout);

  QCoro::Task<> acceptTerms(std::string version);
  QCoro::Task<TermsInfo> fetchTerms();
  QCoro::Task<MemberMe> memberMe();
  // The ids the server holds as blocked by this member, in its order.
  QCoro::Task<std::vector<std::string>> listBlocks();
  QCoro::Task<> blockUser(std::string id);
  QCoro::Task<> unblockUser(std::string id);
  QCoro::Task<ReportReceipt> submitReport(ReportDraft draft) override;

  // The protocol message of a report (rid 0); throws SafetyApiException
  // (400, "payload_too_large") when a field passes its wire cap.
  static proto::SafetyReport reportMessage(const ReportDraft& draft);
  static SafetyApiException failureOf(const V2RequestError& error);

 private:
  using Build = std::function<proto::AnyMessage(uint32_t rid)>;
  QCoro::Task<proto::AnyMessage> call(Build build);
  QCoro::Task<> setBlock(std::string id, bool blocked);

  ConnectionFn connection_;
  TermsFetcher termsFetcher_;
  base::Millis timeout_;
};

// The server whose safety services are in use: its base address (scheme,
// host and, where given, port).
struct SafetyServer {
  QUrl base;
};

// Reads "/api/terms" of the server that serverOf names, over a new session
// HTTP client for every fetch.
V2SafetyApi::TermsFetcher httpTermsFetcher(std::function<std::optional<SafetyServer>()> serverOf);

}  // namespace qv::v2

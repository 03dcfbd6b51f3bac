/*
 * Turns typed safety calls into protocol messages and their answers back into plain values. A
 * request method hands a builder to call(), which sends it over the current connection and turns a
 * V2RequestError into a SafetyApiException; the method then checks that the answer has the
 * expected type before reading it. Terms are the exception: they come from an injected fetcher,
 * which httpTermsFetcher supplies as a plain HTTP GET. Size caps are checked before the connection
 * is asked for, so an oversized field costs no request.
 */
#include "safety/safety_api.h"

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <utility>

#include "net/io_http_transport.h"
#include "proto_v2/families/safety.h"
#include "safety/report_draft.h"
#include "v2_client/v2_port.h"
#include "v2_client/v2_request_error.h"
#include "v2_client/v2_text.h"

namespace qv::v2 {

namespace {

// Status 200 marks a server that did answer, but with the wrong message type or an unreadable
// field; status 0 is kept for no server or no contact.
SafetyApiException invalidResponse() {
  return SafetyApiException(200, "invalid_response");
}

// Counts bytes, not characters, and a text of exactly cap bytes passes.
void checkCap(std::string_view text, size_t cap) {
  if (text.size() > cap) throw SafetyApiException(400, "payload_too_large");
}

// The text of a wire string, or none when it is not UTF-8.
std::optional<std::string> utf8Text(const proto::ProtoStr& s) {
  if (!s.isUtf8()) return std::nullopt;
  return std::string(s.text());
}

proto::ReportKind protoKind(ReportKind kind) {
  return kind == ReportKind::chat ? proto::ReportKind::chat : proto::ReportKind::participant;
}

proto::ReportReason protoReason(ReportReason reason) {
  switch (reason) {
    case ReportReason::harassment:
      return proto::ReportReason::harassment;
    case ReportReason::hate:
      return proto::ReportReason::hate;
    case ReportReason::threats:
      return proto::ReportReason::threats;
    case ReportReason::minorInvolved:
      return proto::ReportReason::minorInvolved;
    case ReportReason::nonConsensualContent:
      return proto::ReportReason::nonConsensualContent;
    case ReportReason::impersonation:
      return proto::ReportReason::impersonation;
    case ReportReason::spam:
      return proto::ReportReason::spam;
    case ReportReason::illegal:
      return proto::ReportReason::illegal;
    case ReportReason::other:
      return proto::ReportReason::other;
  }
  // Reached only by a value outside the enumerators. Without a default label, compilers can warn
  // when a new reason has no case.
  return proto::ReportReason::other;
}

}  // namespace

V2SafetyApi::V2SafetyApi(ConnectionFn connection, TermsFetcher termsFetcher, base::Millis timeout)
    : connection_(std::move(connection)),
      termsFetcher_(std::move(termsFetcher)),
      timeout_(timeout) {}

// Loss and timeout are tested first, so their code is never read. A 4429 with retryAfterMs 3000
// becomes status 429 with a 3000 ms wait.
SafetyApiException V2SafetyApi::failureOf(const V2RequestError& error) {
  if (error.isConnectionLost() || error.isTimeout()) return SafetyApiException(0, "unreachable");
  int status = error.code;
  switch (error.code) {
    case 4400:
      status = 400;
      break;
    case 4401:
      status = 401;
      break;
    case 4403:
      status = 403;
      break;
    case 4404:
      status = 404;
      break;
    case 4429:
      status = 429;
      break;
    default:
      // 4500 and above collapse to 500; an unlisted lower code such as 4409 keeps its own value.
      if (error.code > 4499) status = 500;
  }
  std::optional<base::Millis> wait;
  // Zero or a negative value means the server named no wait.
  if (error.retryAfterMs >= 1) wait = base::Millis(error.retryAfterMs);
  return SafetyApiException(status, error.key.empty() ? "error" : error.key, wait);
}

// The connection is looked up anew for each request, so none is held between calls.
QCoro::Task<proto::AnyMessage> V2SafetyApi::call(Build build) {
  V2Port* port = connection_ ? connection_() : nullptr;
  if (!port) throw SafetyApiException(0, "no_server");
  std::optional<SafetyApiException> failure;
  try {
    co_return co_await port->call(std::move(build), timeout_, true);
  } catch (const V2RequestError& e) {
    failure = failureOf(e);
  }
  // The try block either returns or throws, so this line is reached only after the handler has set
  // failure.
  throw *failure;
}

QCoro::Task<> V2SafetyApi::acceptTerms(std::string version) {
  checkCap(version, kMaxTermsVersionBytes);
  Build build = [version](uint32_t rid) {
    return proto::AnyMessage(
        proto::SafetyAcceptTerms({.rid = rid, .version = proto::ProtoStr::of(version)}));
  };
  // The answer's content is not examined: completing without an error counts as acceptance.
  co_await call(std::move(build));
}

QCoro::Task<TermsInfo> V2SafetyApi::fetchTerms() {
  if (!termsFetcher_) throw SafetyApiException(0, "no_server");
  co_return co_await termsFetcher_();
}

QCoro::Task<MemberMe> V2SafetyApi::memberMe() {
  Build build = [](uint32_t rid) { return proto::AnyMessage(proto::SafetyGetMe({.rid = rid})); };
  const proto::AnyMessage answer = co_await call(std::move(build));
  const auto* me = answer.as<proto::SafetyMe>();
  if (!me || !me->termsVersion) throw invalidResponse();
  auto version = utf8Text(*me->termsVersion);
  if (!version) throw invalidResponse();
  MemberMe out{*version, std::nullopt};
  // The server sends one version and a flag, so the accepted version can only be that same one;
  // with the flag unset it stays empty.
  if (me->termsAccepted) out.acceptedVersion = *version;
  co_return out;
}

QCoro::Task<std::vector<std::string>> V2SafetyApi::listBlocks() {
  Build build = [](uint32_t rid) {
    return proto::AnyMessage(proto::SafetyGetBlocks({.rid = rid}));
  };
  const proto::AnyMessage answer = co_await call(std::move(build));
  const auto* blocks = answer.as<proto::SafetyBlocks>();
  if (!blocks) throw invalidResponse();
  std::vector<std::string> ids;
  ids.reserve(blocks->blocks.size());
  for (const auto& entry : blocks->blocks) {
    // An id that is not UTF-8 names nobody this device can know.
    if (entry.userId.empty()) continue;
    if (auto id = utf8Text(entry.userId)) ids.push_back(std::move(*id));
  }
  co_return ids;
}

// Success is judged by the block list in the answer, not by the answer's arrival. Unblocking an id
// that is still listed gives listed true against blocked false, hence "not_applied"; blocking an
// id that was already blocked succeeds.
QCoro::Task<> V2SafetyApi::setBlock(std::string id, bool blocked) {
  checkCap(id, kMaxUserIdBytes);
  Build build = [id, blocked](uint32_t rid) {
    return proto::AnyMessage(
        proto::SafetySetBlock({.rid = rid, .userId = proto::ProtoStr::of(id), .blocked = blocked}));
  };
  const proto::AnyMessage answer = co_await call(std::move(build));
  const auto* list = answer.as<proto::SafetyBlocks>();
  if (!list) throw invalidResponse();
  const proto::ProtoStr wanted = proto::ProtoStr::of(id);
  bool listed = false;
  for (const auto& entry : list->blocks) listed = listed || entry.userId == wanted;
  if (listed != blocked) throw SafetyApiException(200, "not_applied");
}

QCoro::Task<> V2SafetyApi::blockUser(std::string id) {
  // Not a coroutine itself: the id moves into setBlock's by-value parameter, which the returned
  // task owns.
  return setBlock(std::move(id), true);
}

QCoro::Task<> V2SafetyApi::unblockUser(std::string id) {
  return setBlock(std::move(id), false);
}

// Required fields come from the draft, optional ones from its request form, where a missing or
// wrongly typed value is simply left out.
proto::SafetyReport V2SafetyApi::reportMessage(const ReportDraft& draft) {
  const nlohmann::ordered_json form = draft.toRequest();
  checkCap(draft.reportedUserId, kMaxUserIdBytes);
  checkCap(draft.sessionId, kMaxSessionIdBytes);
  proto::SafetyReport msg;
  msg.reportedUserId = proto::ProtoStr::of(draft.reportedUserId);
  msg.sessionId = proto::ProtoStr::of(draft.sessionId);
  msg.kind = protoKind(draft.kind);
  msg.reason = protoReason(draft.reason);
  if (auto it = form.find("messageId"); it != form.end() && it->is_string()) {
    const auto& id = it->get_ref<const std::string&>();
    if (!id.empty()) {
      checkCap(id, kMaxMessageIdBytes);
      msg.messageId = proto::ProtoStr::of(id);
    }
  }
  if (auto it = form.find("details"); it != form.end() && it->is_string()) {
    // Long details are cut, while an overlong id throws: a shortened text still informs, but a
    // shortened id would name something else.
    msg.details =
        proto::ProtoStr::of(cutUtf8Bytes(it->get_ref<const std::string&>(), kMaxDetailsBytes));
  }
  if (auto it = form.find("createdAtMs"); it != form.end() && it->is_number_integer()) {
    const auto ms = it->get<int64_t>();
    // A negative time is omitted, since the unsigned cast would turn -1 into 18446744073709551615.
    if (ms >= 0) msg.createdAtMs = static_cast<uint64_t>(ms);
  }
  return msg;
}

QCoro::Task<ReportReceipt> V2SafetyApi::submitReport(ReportDraft draft) {
  proto::SafetyReport message = reportMessage(draft);
  Build build = [message](uint32_t rid) {
    proto::AnyMessage out;
    // Works on a copy of the captured message, replacing its rid of 0 with the one given for this
    // request.
    out.emplace<proto::SafetyReport>(message).rid = rid;
    return out;
  };
  const proto::AnyMessage answer = co_await call(std::move(build));
  const auto* rsp = answer.as<proto::SafetyReportRsp>();
  if (!rsp) throw invalidResponse();
  ReportReceipt receipt;
  // An id that is not UTF-8 leaves the receipt without one; the submission still succeeds.
  receipt.id = utf8Text(rsp->id);
  receipt.duplicate = rsp->value4;
  receipt.pending = rsp->delivery == proto::Delivery::pending;
  co_return receipt;
}

namespace {

// Only scheme, host and port are taken from the base, so any path or query in it is dropped: port
// 8443 with path "/x" becomes port 8443 with "/api/terms".
QCoro::Task<TermsInfo> fetchTermsOver(std::optional<SafetyServer> server) {
  if (!server) throw SafetyApiException(0, "no_server");
  QUrl url;
  url.setScheme(server->base.scheme());
  url.setHost(server->base.host());
  // QUrl reports -1 when no port is given; the scheme's default then applies.
  if (server->base.port() != -1) url.setPort(server->base.port());
  url.setPath("/api/terms");
  std::optional<app::HttpReply> reply;
  try {
    const app::IoHttpTransport transport;
    app::HttpHeaders headers{{"accept", "application/json"}};
    reply = co_await transport.send("GET", url, std::move(headers));
  } catch (const std::exception&) {
    reply.reset();
  }
  if (!reply) throw SafetyApiException(0, "unreachable");
  if (reply->status < 200 || reply->status > 299) throw SafetyApiException(reply->status, "error");
  const auto body = reply->json();
  // The real HTTP status is kept here, so a 200 whose body is a JSON array fails as 200,
  // "invalid_response".
  if (!body || !body->is_object()) throw SafetyApiException(reply->status, "invalid_response");
  auto version = body->find("version");
  if (version == body->end() || !version->is_string()) {
    throw SafetyApiException(reply->status, "invalid_response");
  }
  co_return TermsInfo{version->get<std::string>()};
}

}  // namespace

// The returned lambda is no coroutine: serverOf runs at the moment of the call and its result is
// passed by value, so the task does not depend on the lambda's captures staying alive.
V2SafetyApi::TermsFetcher httpTermsFetcher(std::function<std::optional<SafetyServer>()> serverOf) {
  return [serverOf = std::move(serverOf)]() -> QCoro::Task<TermsInfo> {
    return fetchTermsOver(serverOf ? serverOf() : std::nullopt);
  };
}

}  // namespace qv::v2

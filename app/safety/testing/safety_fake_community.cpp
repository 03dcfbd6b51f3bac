/*
 * Answers safety requests from plain public fields that tests read and change directly. A
 * non-empty request is counted first, then takes the next scripted outcome queued under its name;
 * with none queued, the stored terms, blocks and reports decide the answer and take up the change.
 * handler() forwards to answer() on this same object, so both ways in share the scripts, counts
 * and state.
 */
#include "safety/testing/safety_fake_community.h"

#include <algorithm>
#include <utility>

namespace qv::v2::testing {

namespace {

// Bytes that are not valid UTF-8 become an empty string, so a block request with such an id is
// refused like one without an id.
std::string textOf(const proto::ProtoStr& s) {
  return s.isUtf8() ? std::string(s.text()) : std::string();
}

}  // namespace

V2RequestError safetyError(int code, std::string key, int64_t retryAfterMs) {
  V2RequestError e;
  e.code = code;
  e.key = std::move(key);
  e.retryAfterMs = retryAfterMs;
  return e;
}

std::function<V2Outcome(const proto::AnyMessage&)> SafetyFakeCommunity::handler() {
  return [this](const proto::AnyMessage& request) { return answer(request); };
}

void SafetyFakeCommunity::script(std::string_view name, V2Outcome outcome) {
  auto it = scripted_.find(name);
  if (it == scripted_.end())
    it = scripted_.emplace(std::string(name), std::deque<V2Outcome>{}).first;
  it->second.push_back(std::move(outcome));
}

void SafetyFakeCommunity::failNext(std::string_view name, int code, std::string key,
                                   int64_t retryAfterMs) {
  script(name, V2Outcome{safetyError(code, std::move(key), retryAfterMs)});
}

void SafetyFakeCommunity::answerWrongKind(std::string_view name) {
  // SafetyGetMe is itself a request, so it matches none of the answers that answer() builds.
  script(name, V2Outcome{proto::AnyMessage(proto::SafetyGetMe({.rid = 0}))});
}

int SafetyFakeCommunity::count(std::string_view name) const {
  auto it = counts_.find(name);
  return it == counts_.end() ? 0 : it->second;
}

proto::SafetyBlocks SafetyFakeCommunity::blockList(uint32_t rid) const {
  proto::SafetyBlocks out;
  out.rid = rid;
  for (const auto& id : blocks) {
    proto::BlockedUser user;
    user.userId = proto::ProtoStr::of(id);
    out.blocks.push_back(std::move(user));
  }
  return out;
}

V2Outcome SafetyFakeCommunity::answer(const proto::AnyMessage& request) {
  // Refused before counting, since an empty message has no name to count under.
  if (!request) return safetyError(4400, "bad_request");
  const std::string name(request.info().name);
  ++counts_[name];
  // A scripted outcome bypasses the state below: a scripted failure of setBlock leaves blocks as
  // they were, though count() still rises.
  if (auto it = scripted_.find(name); it != scripted_.end() && !it->second.empty()) {
    V2Outcome outcome = std::move(it->second.front());
    it->second.pop_front();
    return outcome;
  }
  const uint32_t rid = request->requestId().value_or(0);

  if (const auto* m = request.as<proto::SafetyAcceptTerms>()) {
    if (textOf(m->version) != termsVersion) return safetyError(4409, "terms_version_mismatch");
    acceptedVersion = termsVersion;
    proto::SafetyMe me;
    me.rid = rid;
    me.value2 = proto::ProtoStr::of(memberId);
    me.termsVersion = proto::ProtoStr::of(termsVersion);
    me.termsAccepted = true;
    return proto::AnyMessage(std::move(me));
  }
  if (request.is<proto::SafetyGetMe>()) {
    proto::SafetyMe me;
    me.rid = rid;
    me.value2 = proto::ProtoStr::of(memberId);
    me.termsVersion = proto::ProtoStr::of(termsVersion);
    // False while nothing was accepted, and false again once a test changes termsVersion after an
    // acceptance.
    me.termsAccepted = acceptedVersion == termsVersion;
    return proto::AnyMessage(std::move(me));
  }
  if (request.is<proto::SafetyGetBlocks>()) return proto::AnyMessage(blockList(rid));
  if (const auto* m = request.as<proto::SafetySetBlock>()) {
    const std::string id = textOf(m->userId);
    if (id.empty()) return safetyError(4400, "bad_request");
    if (m->blocked && id == memberId) return safetyError(4400, "cannot_block_self");
    if (!ignoreSetBlock) {
      auto it = std::find(blocks.begin(), blocks.end(), id);
      // Blocking a listed id or unblocking an unlisted one changes nothing and still answers with
      // the list.
      if (m->blocked && it == blocks.end()) blocks.push_back(id);
      if (!m->blocked && it != blocks.end()) blocks.erase(it);
    }
    return proto::AnyMessage(blockList(rid));
  }
  if (const auto* m = request.as<proto::SafetyReport>()) {
    if (textOf(m->reportedUserId) == memberId) return safetyError(4400, "cannot_report_self");
    // The same person, session, line and reason again: the server has it.
    const bool duplicate = std::any_of(reports.begin(), reports.end(), [&](const auto& r) {
      return r.reportedUserId == m->reportedUserId && r.sessionId == m->sessionId &&
             r.messageId == m->messageId && r.reason == m->reason;
    });
    // Stored only after the search, or each report would match itself. Duplicates are stored too:
    // the same report sent twice to a new community gets ids r1 and r2, with value4 false and then
    // true.
    reports.push_back(*m);
    proto::SafetyReportRsp rsp;
    rsp.rid = rid;
    rsp.id = proto::ProtoStr::of("r" + std::to_string(reports.size()));
    rsp.delivery = delivery;
    rsp.value4 = duplicate;
    return proto::AnyMessage(std::move(rsp));
  }
  return safetyError(4404, "not_found");
}

}  // namespace qv::v2::testing

/*
 * Connects the fake communities to the server's handler table. A community turns a request into an
 * outcome, and replyOf turns that outcome into the reply sent over the wire. installOutcomeHandler
 * registers one such path for each request type of the given families, and the conversation
 * installer then puts its own snapshot handler on top. Exceptions thrown by a handler take the
 * same path and become internal errors.
 */
#include "fake_server/community/community_handlers.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <string>
#include <utility>
#include <variant>

#include "feature_clients/testing/conv_fake_community.h"
#include "proto_v2/families/conv.h"
#include "proto_v2/registry.h"
#include "safety/testing/safety_fake_community.h"

namespace qv::tools {

namespace {

constexpr uint16_t kInternalCode = 4500;

FakeReply internalError(std::string message) {
  return FakeReply::error(kInternalCode, "internal", std::move(message));
}

// A code of 70000 goes out as 65535, and a wait of -5 ms as 0.
FakeReply errorReply(const v2::V2RequestError& e) {
  // The wire fields are narrower than the error's; out-of-range values are
  // clamped rather than wrapped into another meaning.
  const auto code = static_cast<uint16_t>(std::clamp(e.code, 0, 65535));
  const auto wait = static_cast<uint32_t>(
      std::clamp<int64_t>(e.retryAfterMs, 0, std::numeric_limits<uint32_t>::max()));
  return FakeReply::error(code, e.key, e.message, wait);
}

}  // namespace

FakeReply replyOf(const v2::V2Outcome& outcome) {
  if (const auto* answer = std::get_if<proto::AnyMessage>(&outcome)) {
    // The outcome can hold a message object with nothing in it, which must not be dereferenced.
    if (!*answer) return internalError("no answer");
    return FakeReply::message(*answer);
  }
  if (const auto* error = std::get_if<v2::V2RequestError>(&outcome)) return errorReply(*error);
  const auto& other = std::get<std::exception_ptr>(outcome);
  try {
    // Rethrowing is the way to reach the text of a stored exception. A null pointer must not be
    // rethrown, so it skips to the "failed" answer below, where exceptions not derived from
    // std::exception end too.
    if (other) std::rethrow_exception(other);
  } catch (const std::exception& e) {
    return internalError(e.what());
  } catch (...) {
  }
  return internalError("failed");
}

void installOutcomeHandler(FakeServer& server, const std::vector<uint8_t>& families,
                           OutcomeHandler handler) {
  for (const proto::MsgMeta* meta : proto::allMsgMeta()) {
    // Pushes and other kinds are not requests, so they get no handler.
    if (meta->kind != proto::MsgKind::req) continue;
    if (std::find(families.begin(), families.end(), meta->family) == families.end()) continue;
    // Each registration holds its own copy of the handler, so the caller's may go away.
    server.handle(*meta, [handler](FakeRequest& request) {
      try {
        return replyOf(handler(request.message));
      } catch (...) {
        return replyOf(std::current_exception());
      }
    });
  }
}

void serveConvCommunity(FakeServer& server, v2::testing::ConvFakeCommunity& community,
                        ConvServing serving) {
  // The session is looked up at each push, so pushes follow the server to a new session and are
  // dropped while there is none. The server is held by reference and must outlive the community's
  // pushes.
  community.push = [&server](const proto::AnyMessage& m) {
    if (server.session()) server.session()->send(*m);
  };
  installConvCommunity(server, community, serving);
}

void installConvCommunity(FakeServer& server, v2::testing::ConvFakeCommunity& community,
                          ConvServing serving) {
  // Must come before the snapshot handler below: that request type belongs to these families as
  // well, and the later installation wins.
  installOutcomeHandler(server, {10, 11, 12}, community.handler());
  // The snapshot itself arrives as pushes after the answer.
  server.handle<proto::ConvGetSnapshot>([&community, serving](FakeRequest& request) {
    FakeReply reply = replyOf(community.handle(request.message));
    // A failed request is answered with its error and no pages follow.
    if (reply.kind != FakeReply::Kind::message) return reply;
    // Sent by hand because the answer has to go out ahead of the pages. Returning none afterwards
    // keeps the server from answering a second time.
    request.session.send(*reply.msg);
    for (const auto& page :
         community.snapshotPages(serving.snapshotPerPage, serving.groupMemberLimit)) {
      request.session.send(page);
    }
    return FakeReply::none();
  });
}

void installSafetyCommunity(FakeServer& server, v2::testing::SafetyFakeCommunity& community) {
  installOutcomeHandler(server, {5}, community.handler());
}

}  // namespace qv::tools

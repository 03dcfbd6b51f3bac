/*
 * Answers the admin requests from an AdminFakeCommunity: each handler records the request there,
 * and both preference handlers build their answer through prefsReply. Scripts are shared by gets
 * and puts and used up in the order they were queued, one per request. The handlers hold the
 * community by reference, so a test can change it between requests.
 */
#include "fake_server/community/admin_community.h"

#include <utility>

namespace qv::tools {

namespace {

FakeReply prefsReply(AdminFakeCommunity& community, uint32_t rid) {
  std::string body = proto::notifyPrefsToJson(community.prefs);
  int delay = 0;
  if (!community.scripts.empty()) {
    AdminFakeCommunity::Script next = std::move(community.scripts.front());
    community.scripts.pop_front();
    delay = next.delayMs;
    // An error wins over a scripted body and is delayed too. A script with only delayMs = 200
    // sends the stored preferences 200 ms late.
    if (next.errorCode) return FakeReply::error(*next.errorCode, "failed").after(delay);
    // Replaces the answer only; the stored preferences stay as they are.
    if (next.body) body = *next.body;
  }
  return FakeReply::message(
             proto::AnyMessage(proto::AdminRsp({.rid = rid, .body = proto::ProtoStr::of(body)})))
      .after(delay);
}

}  // namespace

void installAdminCommunity(FakeServer& server, AdminFakeCommunity& community) {
  server.handle<proto::AdminNotifyPrefsGet>([&community](FakeRequest& request) {
    ++community.prefsGets;
    return prefsReply(community, request.rid);
  });
  server.handle<proto::AdminNotifyPrefsPut>([&community](FakeRequest& request) {
    ++community.prefsPuts;
    // Runs before prefsReply, which pops the front script this test only peeks at and reads the
    // preferences stored here.
    if (const auto* put = request.message.as<proto::AdminNotifyPrefsPut>()) {
      // Stored unless a script answers otherwise.
      if (community.scripts.empty() || !community.scripts.front().errorCode) {
        community.prefs = {put->calls, put->missedCalls, put->messages};
      }
    }
    return prefsReply(community, request.rid);
  });
  server.handle<proto::AdminPushRegister>([&community](FakeRequest& request) {
    const auto* r = request.message.as<proto::AdminPushRegister>();
    community.pushCalls.push_back({true, r->kind, r->env, r->token.toString()});
    return FakeReply::message(proto::AnyMessage(
        proto::AdminRsp({.rid = request.rid, .body = proto::ProtoStr::of("{}")})));
  });
  server.handle<proto::AdminPushUnregister>([&community](FakeRequest& request) {
    const auto* r = request.message.as<proto::AdminPushUnregister>();
    community.pushCalls.push_back({false, r->kind, std::nullopt, r->token.toString()});
    return FakeReply::message(proto::AnyMessage(
        proto::AdminRsp({.rid = request.rid, .body = proto::ProtoStr::of("{}")})));
  });
}

}  // namespace qv::tools

#pragma once
// Fake communities plugged into the fake server's handler table: a handler
// that turns a request into an outcome (answer, request error or anything
// else) answers every request type of its families over the wire.
//
//   ConvFakeCommunity conv;
//   installConvCommunity(server, conv);      // conv (mute too), game, doc
//   SafetyFakeCommunity safety;
//   installSafetyCommunity(server, safety);  // safety
//
// The communities must outlive the server's use of them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "fake_server/fake_server.h"
#include "v2_client/v2_requests.h"

namespace qv::v2::testing {
class ConvFakeCommunity;
class SafetyFakeCommunity;
}  // namespace qv::v2::testing

namespace qv::tools {

using OutcomeHandler = std::function<v2::V2Outcome(const proto::AnyMessage& request)>;

// The answer as a message, a request error as sys.error with its code, key,
// message and wait; anything else (an exception, an empty answer) as an
// internal error, so the client never waits for nothing.
FakeReply replyOf(const v2::V2Outcome& outcome);

// Every request type (client to server, with a request id) of these
// families goes to `handler`; later installations replace earlier ones.
void installOutcomeHandler(FakeServer& server, const std::vector<uint8_t>& families,
                           OutcomeHandler handler);

struct ConvServing {
  // A snapshot request is answered and then followed by the community's
  // snapshot pages, this many entries of each kind per page.
  size_t snapshotPerPage = 100;
  std::optional<uint16_t> groupMemberLimit;
};

// Families 10 (conversations, mute included), 11 (games) and 12 (documents).
void installConvCommunity(FakeServer& server, v2::testing::ConvFakeCommunity& community,
                          ConvServing serving = {});
// The same, with the community's pushes sent over the server's current session.
void serveConvCommunity(FakeServer& server, v2::testing::ConvFakeCommunity& community,
                        ConvServing serving = {});
// Family 5 (safety).
void installSafetyCommunity(FakeServer& server, v2::testing::SafetyFakeCommunity& community);

}  // namespace qv::tools

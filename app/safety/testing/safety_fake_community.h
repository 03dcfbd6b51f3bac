// A community server's side of the safety requests, for client tests and the
// fake server: terms state, a block list per member and received reports,
// with failures scripted by request name.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto_v2/enums.h"
#include "proto_v2/families/safety.h"
#include "v2_client/v2_requests.h"

namespace qv::v2::testing {

class SafetyFakeCommunity {
 public:
  std::string memberId = "me";
  std::string termsVersion = "2024-01-01";
  std::optional<std::string> acceptedVersion;
  // The member's blocks as the server holds them, in order.
  std::vector<std::string> blocks;
  // Reports received, with their request ids.
  std::vector<proto::SafetyReport> reports;
  proto::Delivery delivery = proto::Delivery::sent;
  // setBlock answers with the list but leaves it as it was.
  bool ignoreSetBlock = false;

  // The answer to one request; requests of other families get "not_found".
  V2Outcome answer(const proto::AnyMessage& request);
  // answer() as a FakeV2Port / fake server handler; the community must
  // outlive it.
  std::function<V2Outcome(const proto::AnyMessage&)> handler();

  // The next request with this wire name ("safety.report") gets this
  // outcome instead; several are used in order.
  void script(std::string_view name, V2Outcome outcome);
  // A request error as the server sends it: code 44xx / 45xx and a key.
  void failNext(std::string_view name, int code, std::string key, int64_t retryAfterMs = 0);
  // The next request with this name answers with another message kind.
  void answerWrongKind(std::string_view name);

  // Requests received with this wire name (scripted ones included).
  int count(std::string_view name) const;

 private:
  proto::SafetyBlocks blockList(uint32_t rid) const;

  std::map<std::string, std::deque<V2Outcome>, std::less<>> scripted_;
  std::map<std::string, int, std::less<>> counts_;
};

// A request error with the given code and key.
V2RequestError safetyError(int code, std::string key, int64_t retryAfterMs = 0);

}  // namespace qv::v2::testing

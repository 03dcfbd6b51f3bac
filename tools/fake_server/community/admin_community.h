#pragma once
// The admin family (7) of the fake server, as far as the client's account
// side uses it: notification preferences kept per server with scripted
// bodies (an object, an array, garbage), errors and delays, and the push
// token requests recorded.
//
//   AdminFakeCommunity admin;
//   installAdminCommunity(server, admin);
//
// The community must outlive the server's use of it.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "fake_server/fake_server.h"
#include "proto_v2/families/admin.h"

namespace qv::tools {

class AdminFakeCommunity {
 public:
  // One scripted answer to the next preferences request.
  struct Script {
    std::optional<std::string> body;    // answered as the "admin.rsp" body
    std::optional<uint16_t> errorCode;  // a request error instead
    int delayMs = 0;
  };
  struct PushCall {
    bool registering = true;
    proto::PushKind kind{};
    std::optional<proto::PushEnv> env;
    std::string token;
  };

  proto::NotifyPrefs prefs;
  // Used one by one before the stored preferences answer.
  std::deque<Script> scripts;
  std::vector<PushCall> pushCalls;
  int prefsGets = 0;
  int prefsPuts = 0;
};

void installAdminCommunity(FakeServer& server, AdminFakeCommunity& community);

}  // namespace qv::tools

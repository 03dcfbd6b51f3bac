#pragma once
// Friends, direct conversations and one-to-one calls between the members
// of the stack: each member keeps its own in-memory conversation community
// (history, groups, games, documents), and this layer carries what one
// member does to the other: friend requests and answers, messages of a
// direct conversation, rings and their answers, device keys for calls.
// Members are known by their welcome's principal ("a:<username>").
// Friends are told when a member comes and goes; a ring nobody answers
// ends as missed; a member gone for good leaves its calls; friendships and
// direct conversations are kept in a file across restarts.
#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "fake_server/fake_server.h"
#include "proto_v2/body_types.h"
#include "proto_v2/families/conv.h"
#include "proto_v2/families/game.h"
#include "v2_client/v2_requests.h"

namespace qv::v2::testing {
class ConvFakeCommunity;
}

namespace qv::tools {

class DevSocial {
 public:
  // The principal an identifier (a username or an e-mail address) names.
  using Resolver = std::function<std::optional<std::string>(const std::string&)>;

  // How long a member may be without a connection before friends see it
  // offline and its calls end (a reconnect within it changes nothing).
  static constexpr int kGoneAfterMs = 5000;

  // `stateFile`: where friendships and conversations are kept; none: in
  // memory only. `ringSeconds`: how long a ring waits for an answer.
  DevSocial(FakeServer& server, Resolver resolve, std::filesystem::path stateFile = {},
            uint16_t ringSeconds = 45);
  ~DevSocial();
  DevSocial(const DevSocial&) = delete;
  DevSocial& operator=(const DevSocial&) = delete;

  // Answers every request of families 10 to 12, and pushes a member's
  // snapshot whenever its connection is welcomed, as the server does: a
  // client asks for one only when its connection was ready already.
  // Reads the state file first.
  void install();
  // Told each call key a member registers (its principal, the key).
  void setOnDeviceKey(std::function<void(const std::string&, const proto::LeanKey&)> sink) {
    onDeviceKey_ = std::move(sink);
  }
  v2::testing::ConvFakeCommunity& of(const std::string& principal);
  // The direct conversation of two members.
  static std::string directConversation(const std::string& a, const std::string& b);

 private:
  struct Pair {
    std::string from, to;  // who asked, who was asked
    bool accepted = false;
  };

  v2::V2Outcome answer(FakeSession& session, const proto::AnyMessage& request);
  std::optional<v2::V2Outcome> shared(const std::string& me, const proto::AnyMessage& request);
  void sendFriend(const std::string& to, const std::string& other, uint8_t state, bool removed);
  void pushTo(const std::string& principal, const proto::AnyMessage& message);
  bool online(const std::string& principal) const;
  uint8_t presenceOf(const std::string& principal) const;
  std::string peerOf(const std::string& conv, const std::string& me) const;
  // Every friend (and asker) of the member hears its presence now.
  void announce(const std::string& principal);
  void welcomed(FakeSession& session);
  void carrierEnded(const std::string& principal);
  // The member's snapshot as its records stand now: presence and unread.
  std::vector<proto::ConvSnapshot> snapshotOf(const std::string& principal);
  // A call ended by the server (nobody answered, a member went): both
  // sides hear `kind`, both timelines get the notice.
  void endCall(const std::string& callId, proto::CallEventKind kind, const std::string& outcome);
  // The call's line in both members' direct conversation.
  void callNotice(const proto::CallInfoG& call, const std::string& outcome);
  void restore();
  void save() const;
  // Games of two friends over their direct conversation (dev_social_games.cpp).
  std::optional<v2::V2Outcome> answerGame(const std::string& me, const proto::AnyMessage& request);
  nlohmann::json gamesJson() const;
  void restoreGames(const nlohmann::json& list);

  FakeServer& server_;
  Resolver resolve_;
  std::filesystem::path stateFile_;
  uint16_t ringSeconds_;
  QObject timers_;  // owns the pending timers: none outlives this
  std::map<std::string, std::unique_ptr<v2::testing::ConvFakeCommunity>> members_;
  std::map<std::pair<std::string, std::string>, Pair> pairs_;  // by sorted ids
  // A member's call keys, by device.
  std::map<std::string, std::map<std::string, proto::LeanKey>> keys_;
  std::set<std::string> rung_;                // calls not yet answered
  std::map<std::string, uint64_t> answered_;  // calls running: when answered
  std::set<std::string> present_;             // members friends see online
  std::map<std::string, uint8_t> presence_;   // what a member set: 1 online, 2 away
  uint64_t nextCall_ = 1;
  std::map<std::string, proto::GameSession> games_;  // by session id
  std::function<void(const std::string&, const proto::LeanKey&)> onDeviceKey_;
};

}  // namespace qv::tools

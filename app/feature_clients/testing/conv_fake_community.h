// A community server's side of the conversation, game, document and mute
// requests, kept in memory: request in, answer (or refusal) out. Plugs into
// FakeV2Port::answer and into the fake server's handler table.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "proto_v2/families/conv.h"
#include "proto_v2/families/doc.h"
#include "proto_v2/families/game.h"
#include "v2_client/v2_requests.h"

namespace qv::v2::testing {

class ConvFakeCommunity {
 public:
  using Handler = std::function<V2Outcome(const proto::AnyMessage& request)>;

  // Answers one request. Requests of other families fail with code 4400,
  // key "unknown_request".
  V2Outcome handle(const proto::AnyMessage& request);
  Handler handler() {
    return [this](const proto::AnyMessage& r) { return handle(r); };
  }

  // The next request named `name` ("conv.groupAdd") after `skip` others of
  // that name is refused with `error`. Refusals queue per name.
  void refuse(const std::string& name, V2RequestError error, int skip = 0);
  // Every request named `name` gets this answer instead (wrong kinds, for
  // example); the rid is filled in.
  void answerWith(const std::string& name, std::function<proto::AnyMessage(uint32_t rid)> answer);
  static V2RequestError refusal(std::string key, int code = 4400, int64_t retryAfterMs = 0);

  // ---- conversations ----
  struct Message {
    uint64_t id = 0;
    std::string senderId;
    std::string senderName;
    std::string clientMsgId;
    uint64_t sentAt = 0;
    std::string payload;
    std::optional<uint8_t> kind;
    std::optional<uint64_t> editedAt;
    bool deleted = false;
  };
  struct Update {
    uint64_t messageId = 0;
    uint64_t eventId = 0;
    std::optional<uint64_t> editedAt;
    std::optional<std::string> payload;
    bool deleted = false;
  };
  struct Conversation {
    std::vector<Message> messages;  // ascending id
    std::vector<Update> updates;
    uint64_t head = 0;  // last event id: messages, edits and deletes share it
    uint64_t readUpTo = 0;
  };
  std::string selfId = "me";
  std::string selfName = "Me";
  // The name a message from someone else carries; none: their id.
  std::function<std::string(const std::string& userId)> nameOf;
  uint64_t now = 1700000000000;
  std::map<std::string, Conversation> conversations;
  // Adds a message from someone else (pushed when pushes are on); returns
  // its id.
  uint64_t post(const std::string& convId, const std::string& senderId, const std::string& text,
                std::optional<uint8_t> kind = std::nullopt);
  // An edit or delete made elsewhere (pushed when pushes are on); returns
  // the event id it took, 0 when there is no such message.
  uint64_t change(const std::string& convId, uint64_t messageId,
                  std::optional<std::string> newText);

  // ---- pushes ----
  // Where this session's pushes go (FakeV2Port::deliver, a fake server
  // session's send); none are made while it is unset.
  std::function<void(const proto::AnyMessage&)> push;
  // The next pushes are lost on the way: a gap the client must notice.
  int dropPushes = 0;
  // A send is echoed to the sender's session before it is answered.
  bool echoOwnSends = true;
  void emitPush(const proto::AnyMessage& message);
  void pushReadState(const std::string& convId, uint64_t readUpTo, uint32_t unread);
  void pushFriend(const proto::Friend& record, bool removed = false);
  void pushGroupChanged(const std::string& groupId);
  void pushGroupGone(const std::string& groupId, uint8_t reason);
  // The event of a call in `calls` (group calls as group events).
  void pushCallEvent(uint8_t kind, const std::string& callId);
  // Every page of the snapshot, in order.
  void pushSnapshot(size_t perPage = 100, std::optional<uint16_t> groupLimit = {});

  // Friend requests and presence, as "request u", "requestTo x", "respond u 1", ...
  std::vector<std::string> friendLog;
  std::vector<proto::Friend> friends;
  std::vector<proto::ConvUnread> summaries;

  struct Group {
    std::string id;
    std::string name;
    std::string ownerId;
    std::vector<std::pair<std::string, uint8_t>> members;  // user id, role code
    uint16_t memberLimit = 0;                              // 0: the client's default
    uint64_t stamp = 0;
  };
  std::map<std::string, Group> groups;
  int nextGroup = 1;
  // Inline member lists are sent up to this size; larger groups omit them.
  size_t inlineMembers = 250;

  // Calls: rung and answered ones, by id; conversations starting "g-" ring
  // group calls.
  std::map<std::string, proto::CallInfoG> calls;
  int nextCall = 1;
  std::vector<std::string> callLog;  // "decline k1", "hangup k1", "leanKey c1", ...

  // Snapshot pages of `friends`, `summaries` and the groups, `perPage` of
  // each kind per page; the last page clears `more`.
  std::vector<proto::ConvSnapshot> snapshotPages(size_t perPage = 100,
                                                 std::optional<uint16_t> groupLimit = {}) const;
  int snapshotRequests = 0;

  // Mute settings as last sent, and the size of every batch.
  std::map<std::string, proto::ConvMute> mutes;
  std::vector<size_t> muteBatches;

  // ---- games ----
  struct Session {
    proto::GameSession record;
  };
  std::map<std::string, Session> sessions;  // by session id
  std::vector<std::string> gameLog;         // "decline s1", "leave s1 0"
  // The guest id of the sessions this user opens.
  std::string gamePeerId = "peer";
  // Two users on one session store (this one's): the other's game requests
  // act on this `sessions`, and each side's pushes reach the other. A claim
  // moves the lease (game.hostMoved and game.state to the other), accepts
  // and commits push game.state, leaves and declines push game.ended.
  void shareGamesWith(ConvFakeCommunity& other);

  // ---- documents ----
  struct DocRecord {
    std::string value;
    uint64_t stamp = 0;
    uint64_t version = 0;
    bool deleted = false;
  };
  struct DocNamespace {
    uint64_t version = 0;
    std::map<std::string, DocRecord> entries;
  };
  std::map<std::string, DocNamespace> docs;
  size_t docPageSize = 500;
  // The change notice for the entries of `ns` written after `since`.
  proto::DocChanged docChanged(const std::string& ns, uint64_t since) const;
  // A patch takes a write unless the stored entry has a later stamp (or, for
  // max, a value at least as large); the answer lists only what it did not
  // take, with the stored entry. Each patch that wrote something announces
  // its entries through docNotify, as the server pushes to the account's
  // sessions, under docFaults.
  struct DocFaults {
    double lose = 0;            // a notice never arrives
    double duplicate = 0;       // it arrives twice
    double reorder = 0;         // held back until after the next one
    double gap = 0;             // the server skips versions before a write
    double retryableError = 0;  // a request fails with "unavailable"
    double finalError = 0;      // a request fails with "bad_request"
    double answerLost = 0;      // done, but the answer is lost (connection_lost)
  };
  DocFaults docFaults;
  std::function<void(const proto::DocChanged&)> docNotify;
  void seedDocFaults(uint32_t seed) { docRng_.seed(seed); }
  // Delivers the notice held back for reordering, if any.
  void releaseHeldDocNotice();

 private:
  V2Outcome answerConv(const proto::AnyMessage& request);
  V2Outcome answerGroup(const proto::AnyMessage& request);
  V2Outcome answerCall(const proto::AnyMessage& request);
  V2Outcome answerGame(const proto::AnyMessage& request);
  V2Outcome answerDoc(const proto::AnyMessage& request);
  proto::GroupInfo groupRecord(const Group& g) const;
  proto::StoredMsg stored(const Message& m) const;
  void pushUpdate(const std::string& convId, const Update& u);
  proto::CallInfoG* findCall(const std::string& id);

  void pushGameToOthers(const proto::AnyMessage& message);
  ConvFakeCommunity* gameHome_ = this;
  std::vector<ConvFakeCommunity*> gameMembers_;

  std::map<std::string, std::deque<std::pair<int, V2RequestError>>> refusals_;
  std::map<std::string, std::function<proto::AnyMessage(uint32_t)>> overrides_;
  bool docChance(double p);
  void announceDoc(proto::DocChanged notice);
  std::mt19937 docRng_{1};
  std::optional<proto::DocChanged> heldDocNotice_;
};

}  // namespace qv::v2::testing

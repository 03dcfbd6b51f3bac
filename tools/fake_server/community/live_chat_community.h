#pragma once
// A fake community of live rooms with their text chat on the fake server's
// handler table (family live, and fx reactions):
//
//   LiveChatCommunity live;
//   installLiveChatCommunity(server, live);
//   live.room("r1").lines ...                 // what the room holds
//   live.failNext("live.chat", {4403, "chat_moderated", "Held"});
//   live.push("r1", proto::LiveTitleState{}); // to every subscriber, subRef set
//   live.clear("r1");                         // a new chat generation
//
// A subscribe is answered with a snapshot: a resume (lines after the
// cursor) when it names the room's generation and a cursor, else a hydrate
// with the last 50 lines and whether older ones exist. Lines get the next
// sequence number and go to every subscriber, signed lines with their
// signature and send time. Operations are kept and pushed with the op
// cursor; history pages come before the given number; typing goes to the
// other subscribers. Renames and review requests are answered "ok" unless a
// failure is scripted. The listener count is the number of subscribed
// sessions with a carrier; a subscribe, an unsubscribe or sweep() that
// changes it pushes "live.presence" to every subscriber.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fake_server/fake_server.h"
#include "proto_v2/families/fx.h"
#include "proto_v2/families/live.h"

namespace qv::tools {

struct LiveChatSubscriber {
  FakeSession* session = nullptr;
  uint16_t subRef = 0;
  std::string clientId;
  std::string name;
};

struct LiveChatRoom {
  std::string id;
  uint64_t generation = 1;
  uint64_t nextSeq = 1;
  uint64_t opsCursor = 0;
  uint64_t lastDeleteAt = 0;
  std::vector<proto::ChatEvent> lines;
  std::vector<proto::ChatOp> ops;
  std::vector<proto::Typer> typers;
  std::vector<LiveChatSubscriber> subscribers;
  std::optional<proto::LiveSession> session;
  std::string title;
  // The count last told to the subscribers (the snapshot's, then
  // "live.presence" whenever it changes).
  uint32_t listeners = 0;
};

class LiveChatCommunity {
 public:
  LiveChatRoom& room(const std::string& id);
  // The next request of that wire name ("live.subscribe", "live.chat",
  // "live.chatOp", "live.rename", "live.appeal", "live.history") fails.
  void failNext(const std::string& name, FakeError error);
  // A line from somebody else, sent to every subscriber.
  proto::ChatEvent addLine(const std::string& roomId, proto::ChatEvent line);
  // To every subscriber of the room, its subscription number filled in.
  template <class M>
  void push(const std::string& roomId, M message) {
    for (const auto& s : room(roomId).subscribers) {
      message.subRef = s.subRef;
      s.session->send(message);
    }
  }
  // A new chat generation, told to every subscriber.
  void clear(const std::string& roomId);
  // Counts every room's listeners again (sessions lose their carrier
  // without a word) and tells the rooms whose count changed.
  void sweep();
  // Subscribed sessions with a carrier now.
  static uint32_t presentListeners(const LiveChatRoom& room);

  int subscribes = 0;
  std::vector<proto::LiveSubscribe> subscribeRequests;
  std::vector<proto::LiveTyping> typings;
  std::vector<proto::FxReaction> reactions;
  std::vector<uint16_t> unsubscribed;

 private:
  friend void installLiveChatCommunity(FakeServer& server, LiveChatCommunity& community);
  std::optional<FakeError> takeFailure(const std::string& name);
  FakeReply onSubscribe(FakeRequest& req);
  FakeReply onChat(FakeRequest& req);
  FakeReply onOp(FakeRequest& req);
  FakeReply onHistory(FakeRequest& req);
  void onTyping(FakeRequest& req);
  LiveChatRoom* roomOf(const FakeSession& session, uint16_t subRef, LiveChatSubscriber** who);
  void onUnsubscribe(FakeRequest& req);
  // `told` already has the count (a snapshot on its way).
  void recount(LiveChatRoom& room, const FakeSession* told = nullptr);

  std::map<std::string, LiveChatRoom> rooms_;
  std::map<std::string, std::deque<FakeError>> failures_;
  uint16_t nextSubRef_ = 1;
};

void installLiveChatCommunity(FakeServer& server, LiveChatCommunity& community);

}  // namespace qv::tools

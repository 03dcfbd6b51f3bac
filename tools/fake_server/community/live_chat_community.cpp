/*
 * Serves live chat rooms to the sessions subscribed to them. A subscribe creates the room if
 * needed, gives the session a subscription number and answers with a snapshot; later requests
 * carry that number, and roomOf finds the room from it. Changes to lines, operations and the
 * generation are stored in the room first and then pushed to its subscribers. Scripted failures
 * are taken before a request touches a room, so a failed request leaves the room unchanged.
 */
#include "fake_server/community/live_chat_community.h"

#include <algorithm>
#include <set>

#include "proto_v2/families/fx.h"

namespace qv::tools {

namespace {

std::string liveText(const proto::ProtoStr& s) {
  return std::string(s.text());
}

}  // namespace

// Creates the room on first use, so asking for an unknown id never fails. The map keeps its
// elements in place, so the reference stays valid when other rooms are added.
LiveChatRoom& LiveChatCommunity::room(const std::string& id) {
  auto& r = rooms_[id];
  r.id = id;
  return r;
}

void LiveChatCommunity::failNext(const std::string& name, FakeError error) {
  failures_[name].push_back(std::move(error));
}

// Failures queue up per wire name and are used once each, oldest first. With two queued for
// "live.chat", the third chat goes through.
std::optional<FakeError> LiveChatCommunity::takeFailure(const std::string& name) {
  auto it = failures_.find(name);
  if (it == failures_.end() || it->second.empty()) return std::nullopt;
  FakeError e = it->second.front();
  it->second.pop_front();
  return e;
}

proto::ChatEvent LiveChatCommunity::addLine(const std::string& roomId, proto::ChatEvent line) {
  auto& r = room(roomId);
  // The room numbers the line, replacing any number the caller set. The first line of a new room
  // gets 1.
  line.seq = r.nextSeq++;
  if (line.timestamp == 0) line.timestamp = 1700000000000 + line.seq;
  r.lines.push_back(line);
  // The zero is a placeholder; push() writes each subscriber's own number over it.
  push(roomId, proto::LiveChatEvent{{.subRef = 0, .event = line}});
  return line;
}

void LiveChatCommunity::clear(const std::string& roomId) {
  auto& r = room(roomId);
  r.lines.clear();
  r.ops.clear();
  r.lastDeleteAt = 0;
  // A cursor from before the clear no longer matches the generation, so the next subscribe
  // hydrates instead of resuming. Line numbers and the op cursor are not reset, so numbers from
  // before the clear are not used again.
  ++r.generation;
  push(roomId, proto::LiveRoomCleared{{.subRef = 0, .clearEpoch = r.generation}});
}

uint32_t LiveChatCommunity::presentListeners(const LiveChatRoom& room) {
  // A set of sessions, so one listed twice still counts once. Subscribers whose session has lost
  // its carrier stay in the list but are not counted.
  std::set<const FakeSession*> present;
  for (const auto& s : room.subscribers)
    if (s.session->connected()) present.insert(s.session);
  return static_cast<uint32_t>(present.size());
}

void LiveChatCommunity::recount(LiveChatRoom& room, const FakeSession* told) {
  const uint32_t now = presentListeners(room);
  // Compared with the count last told, so calling this again without a change sends nothing.
  if (now == room.listeners) return;
  room.listeners = now;
  for (const auto& s : room.subscribers) {
    if (s.session == told) continue;
    s.session->send(proto::LivePresence{{.subRef = s.subRef, .listenersCount = now}});
  }
}

void LiveChatCommunity::sweep() {
  for (auto& [id, r] : rooms_) {
    (void)id;
    recount(r);
  }
}

void LiveChatCommunity::onUnsubscribe(FakeRequest& req) {
  const uint16_t subRef = req.message.as<proto::LiveUnsubscribe>()->subRef;
  // Recorded even when the number matches no subscription, so tests see stray unsubscribes as
  // well.
  unsubscribed.push_back(subRef);
  // The room has to be found before the entry is erased, since the entry is what leads to it.
  LiveChatRoom* r = roomOf(req.session, subRef, nullptr);
  if (!r) return;
  std::erase_if(r->subscribers,
                [&](const auto& s) { return s.session == &req.session && s.subRef == subRef; });
  recount(*r);
}

// Both session and number must match, so a session cannot act through a number given to another
// one. Returns null when there is no such subscription. The pointer put in `who` points into the
// subscriber vector and holds only until that vector changes.
LiveChatRoom* LiveChatCommunity::roomOf(const FakeSession& session, uint16_t subRef,
                                        LiveChatSubscriber** who) {
  for (auto& [id, r] : rooms_) {
    for (auto& s : r.subscribers) {
      if (s.session == &session && s.subRef == subRef) {
        if (who) *who = &s;
        return &r;
      }
    }
  }
  return nullptr;
}

FakeReply LiveChatCommunity::onSubscribe(FakeRequest& req) {
  const auto& sub = *req.message.as<proto::LiveSubscribe>();
  // Counted and recorded ahead of the scripted failure, so refused attempts show up too.
  ++subscribes;
  subscribeRequests.push_back(sub);
  if (auto e = takeFailure("live.subscribe")) {
    return FakeReply::error(e->code, e->key, e->message, e->retryAfterMs);
  }
  auto& r = room(liveText(sub.roomId));
  // A session holds at most one subscription per room through this path. Subscribing again
  // replaces the old entry, and requests with the old number are then answered "not_subscribed".
  std::erase_if(r.subscribers, [&](const auto& s) { return s.session == &req.session; });
  const uint16_t subRef = nextSubRef_++;
  r.subscribers.push_back(
      {&req.session, subRef, liveText(sub.identity.clientId), liveText(sub.identity.user)});
  // The others hear of the newcomer; its own count is in the snapshot.
  recount(r, &req.session);
  proto::LiveSnapshot snap;
  snap.subRef = subRef;
  snap.session = r.session;
  if (!r.title.empty()) snap.title = proto::ProtoStr::of(r.title);
  snap.serverNow = 1700000000000;
  const bool resume = sub.clearEpoch && *sub.clearEpoch == r.generation && sub.cursor;
  std::vector<proto::ChatEvent> events;
  if (resume) {
    for (const auto& l : r.lines) {
      if (l.seq > *sub.cursor) events.push_back(l);
    }
  } else {
    const std::size_t from = r.lines.size() > 50 ? r.lines.size() - 50 : 0;
    events.assign(r.lines.begin() + static_cast<std::ptrdiff_t>(from), r.lines.end());
    snap.hasMore = from > 0;
  }
  // The hydrate branch holds 50 at most already, so this only trims a resume, keeping its newest
  // lines.
  if (events.size() > 50) events.erase(events.begin(), events.end() - 50);
  snap.events = proto::List<proto::ChatEvent>(std::move(events));
  // The last number handed out, or 0 in a room that never had a line. After a clear it still names
  // the last line from before, as numbering goes on.
  snap.cursor = r.nextSeq - 1;
  std::vector<proto::ChatOp> ops;
  for (const auto& op : r.ops) {
    if (ops.size() < 60) ops.push_back(op);
  }
  snap.ops = proto::List<proto::ChatOp>(std::move(ops));
  snap.opsCursor = r.opsCursor;
  snap.lastDeleteAt = r.lastDeleteAt;
  snap.typers = proto::List<proto::Typer>(r.typers);
  // The recount above has already stored the new count, so the newcomer is included.
  snap.listenersCount = r.listeners;
  snap.mode = resume ? proto::SnapshotMode::resume : proto::SnapshotMode::hydrate;
  snap.clearEpoch = r.generation;
  return FakeReply::message(snap);
}

FakeReply LiveChatCommunity::onChat(FakeRequest& req) {
  const auto& chat = *req.message.as<proto::LiveChat>();
  if (auto e = takeFailure("live.chat")) {
    return FakeReply::error(e->code, e->key, e->message, e->retryAfterMs);
  }
  LiveChatSubscriber* who = nullptr;
  LiveChatRoom* r = roomOf(req.session, chat.subRef, &who);
  if (!r) return FakeReply::error(4404, "not_subscribed");
  proto::ChatEvent line;
  line.clientId = chat.clientId;
  line.user = chat.user;
  line.text = chat.text;
  line.auth = chat.auth;
  line.sentAt = chat.sentAt;
  // Goes to every subscriber, the sender included, and is sent before the ok is returned.
  addLine(r->id, line);
  return FakeReply::ok();
}

FakeReply LiveChatCommunity::onOp(FakeRequest& req) {
  const auto& m = *req.message.as<proto::LiveChatOp>();
  if (auto e = takeFailure("live.chatOp")) {
    return FakeReply::error(e->code, e->key, e->message, e->retryAfterMs);
  }
  LiveChatRoom* r = roomOf(req.session, m.subRef, nullptr);
  if (!r) return FakeReply::error(4404, "not_subscribed");
  r->ops.push_back(m.op);
  ++r->opsCursor;
  // Edits leave the time alone. The maximum keeps it from going back when operations come out of
  // order: a delete at 500 followed by one at 300 leaves 500.
  if (m.op.kind != proto::ChatOpKind::edit) r->lastDeleteAt = std::max(r->lastDeleteAt, m.op.at);
  const uint64_t cursor = r->opsCursor;
  const uint64_t lastDeleteAt = r->lastDeleteAt;
  push(r->id, proto::LiveChatOpEvent{{.subRef = 0,
                                      .op = m.op,
                                      .value3 = 0,
                                      .lastDeleteAt = lastDeleteAt,
                                      .opsCursor = cursor}});
  return FakeReply::ok();
}

FakeReply LiveChatCommunity::onHistory(FakeRequest& req) {
  const auto& h = *req.message.as<proto::LiveHistory>();
  if (auto e = takeFailure("live.history")) {
    return FakeReply::error(e->code, e->key, e->message, e->retryAfterMs);
  }
  LiveChatRoom* r = roomOf(req.session, h.subRef, nullptr);
  if (!r) return FakeReply::error(4404, "not_subscribed");
  std::vector<proto::ChatEvent> before;
  for (const auto& l : r->lines) {
    // Without a starting number every line qualifies, so the page is the newest part of the chat.
    if (!h.beforeSeq || l.seq < *h.beforeSeq) before.push_back(l);
  }
  const std::size_t limit = std::min<std::size_t>(h.limit, 100);
  const bool more = before.size() > limit;
  if (more) before.erase(before.begin(), before.end() - static_cast<std::ptrdiff_t>(limit));
  proto::LiveHistoryRsp rsp;
  rsp.events = proto::List<proto::ChatEvent>(std::move(before));
  rsp.hasMore = more;
  rsp.clearEpoch = r->generation;
  return FakeReply::message(rsp);
}

void LiveChatCommunity::onTyping(FakeRequest& req) {
  const auto& t = *req.message.as<proto::LiveTyping>();
  typings.push_back(t);
  LiveChatRoom* r = roomOf(req.session, t.subRef, nullptr);
  if (!r) return;
  // The old entry goes first in either case, so a client is listed once however often it reports
  // typing, and a stop is just this removal.
  std::erase_if(r->typers, [&](const auto& typer) { return typer.clientId == t.clientId; });
  if (t.typing) r->typers.push_back({t.clientId, t.user, 4102444800000});  // far ahead
  for (const auto& s : r->subscribers) {
    if (s.session == &req.session) continue;
    // Each message carries the whole list rather than the change, so a receiver can replace what
    // it had.
    s.session->send(proto::LiveTypingState{
        {.subRef = s.subRef, .typers = proto::List<proto::Typer>(r->typers)}});
  }
}

// The handlers keep a reference to the community. Typing, unsubscribe and reactions return none
// because they get no answer; the other requests here are answered.
void installLiveChatCommunity(FakeServer& server, LiveChatCommunity& community) {
  server.handle<proto::LiveSubscribe>([&](FakeRequest& req) { return community.onSubscribe(req); });
  server.handle<proto::LiveChat>([&](FakeRequest& req) { return community.onChat(req); });
  server.handle<proto::LiveChatOp>([&](FakeRequest& req) { return community.onOp(req); });
  server.handle<proto::LiveHistory>([&](FakeRequest& req) { return community.onHistory(req); });
  server.handle<proto::LiveTyping>([&](FakeRequest& req) {
    community.onTyping(req);
    return FakeReply::none();
  });
  server.handle<proto::LiveUnsubscribe>([&](FakeRequest& req) {
    community.onUnsubscribe(req);
    return FakeReply::none();
  });
  server.handle<proto::FxReaction>([&](FakeRequest& req) {
    community.reactions.push_back(*req.message.as<proto::FxReaction>());
    return FakeReply::none();
  });
  for (const char* name : {"live.rename", "live.appeal"}) {
    const std::string key = name;
    const auto& meta = key == "live.rename" ? proto::LiveRename::meta : proto::LiveAppeal::meta;
    // The key is copied into the handler because the loop's own string is gone by the time a
    // request arrives. It is also the name that failNext has to use.
    server.handle(meta, [&community, key](FakeRequest&) {
      if (auto e = community.takeFailure(key)) {
        return FakeReply::error(e->code, e->key, e->message, e->retryAfterMs);
      }
      return FakeReply::ok();
    });
  }
}

}  // namespace qv::tools

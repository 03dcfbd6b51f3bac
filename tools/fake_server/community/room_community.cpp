/*
 * Plays the voice-room side of a server for tests: it keeps rooms and seats in memory and answers
 * or relays what clients send. A join creates a seat; leaving, signalling, key binding, recording
 * and audio find that seat again by the pair of session and slot. Slots are counted per session,
 * so a message going to several members is built or rewritten with the slot of its receiver. Tests
 * steer the answers through queues and switches set beforehand and can push notices to seated
 * members. The Ed25519 helpers at the end serve the proof check of a binding.
 */
#include "fake_server/community/room_community.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "proto_v2/families/audio.h"
#include "proto_v2/families/safety.h"
#include "proto_v2/families/sig.h"
#include "proto_v2/families/sys.h"
#include "room_core/room_rules.h"

namespace qv::tools {

namespace {

proto::Bytes bytesOf(std::span<const uint8_t> b) {
  return proto::Bytes::copyOf(b);
}

// Carrier ids start at 1 and follow the order of the carriers list, so id 3 is read from index 2.
// The result is empty when the session has no carrier at the moment or its carrier has recorded no
// hello.
std::string memberIdOf(const FakeServer& server, const FakeSession& session) {
  const int id = session.carrierId();
  if (id <= 0 || static_cast<size_t>(id) > server.carriers().size()) return {};
  const auto& hello = server.carriers()[static_cast<size_t>(id - 1)].hello;
  return hello ? hello->credential.toString() : std::string();
}

template <class List>
void putTexts(List& list, const std::vector<std::string>& texts) {
  for (const auto& t : texts) list.push_back(proto::ProtoStr::of(t));
}

}  // namespace

// Creates the room on first use, so a push to an unknown room id leaves an empty room behind.
// Rooms live in a std::map, which keeps the returned reference valid while other rooms are added.
FakeRoom& RoomCommunity::room(const std::string& id) {
  FakeRoom& r = rooms_[id];
  r.id = id;
  return r;
}

// The lookup for callers that must not create a room by asking for it.
const FakeRoom* RoomCommunity::findRoom(const std::string& id) const {
  auto it = rooms_.find(id);
  return it == rooms_.end() ? nullptr : &it->second;
}

// The pointer leads into the room's member vector, so the next join or leave in that room can
// invalidate it.
const RoomMember* RoomCommunity::member(const std::string& roomId,
                                        const std::string& memberId) const {
  const FakeRoom* r = findRoom(roomId);
  if (!r) return nullptr;
  for (const auto& m : r->members) {
    if (m.id == memberId) return &m;
  }
  return nullptr;
}

// Appends to a queue that onJoin empties from the front, one entry per join. Errors from several
// calls therefore come out in the order they were queued, and a count of 0 adds nothing.
void RoomCommunity::failNextJoins(const std::string& roomId, FakeError error, int count) {
  for (int i = 0; i < count; ++i) failures_[roomId].push_back(error);
}

void RoomCommunity::forgetCall(const std::string& roomId, int count) {
  failNextJoins(roomId, FakeError{4404, "not_found", "no such call", 0}, count);
}

// Both parts of the key are needed: slots are counted per session, so slot 1 exists in many
// sessions at once. The member pointer leads into the room's vector, so a caller that removes
// seats has to copy the member first.
std::pair<FakeRoom*, RoomMember*> RoomCommunity::seatOf(const FakeSession& session, uint16_t slot) {
  for (auto& [id, r] : rooms_) {
    for (auto& m : r.members) {
      if (m.session == &session && m.slot == slot) return {&r, &m};
    }
  }
  return {nullptr, nullptr};
}

// Members are left out by id, not by session. The loop runs over the live vector, so the callback
// must not seat or unseat anyone in this room.
void RoomCommunity::sendToOthers(FakeRoom& r, const std::string& except,
                                 const std::function<void(RoomMember&)>& send) {
  for (auto& m : r.members) {
    if (m.id != except) send(m);
  }
}

// Describes a seat as the other members see it. The device key is filled in only once keys_ knows
// one for this id, whether from setDeviceKey or learned in onLeanBind.
static proto::fields::Peer peerOf(const RoomMember& m,
                                  const std::map<std::string, RoomKey32>& keys) {
  proto::fields::Peer p;
  p.participantId = proto::ProtoStr::of(m.id);
  p.generation = bytesOf(m.sid);
  p.name = proto::ProtoStr::of(m.name);
  p.role = proto::Role::speaker;
  p.transport = proto::Transport::mesh;
  if (auto it = keys.find(m.id); it != keys.end()) p.deviceKey = bytesOf(it->second);
  return p;
}

// Works in a fixed order: queued failures, queued delays, removal of an old seat, the answer, the
// notice to the others, then the new seat. A join that fails from the queue uses up no delay and
// leaves an existing seat untouched.
FakeReply RoomCommunity::onJoin(FakeServer& server, FakeRequest& req) {
  const auto* join = req.message.as<proto::CtlJoin>();
  const std::string roomId = join->roomId.toString();
  ++joins;
  if (auto it = failures_.find(roomId); it != failures_.end() && !it->second.empty()) {
    // Copied because the erase on the next line destroys the queue's first entry.
    const FakeError e = it->second.front();
    it->second.erase(it->second.begin());
    return FakeReply::error(e.code, e.key, e.message, e.retryAfterMs);
  }
  int delayMs = 0;
  if (auto it = joinDelays_.find(roomId); it != joinDelays_.end() && !it->second.empty()) {
    delayMs = it->second.front();
    it->second.erase(it->second.begin());
    // A negative entry comes from ignoreNextJoins. Returning here means that the join is neither
    // answered nor seated, and the other members hear nothing of it.
    if (delayMs < 0) return FakeReply::none();
  }
  // The principal stays the same across tokens, while the hello credential may not. This id
  // decides whether a join counts as a rejoin and which device key belongs to the member.
  const std::string id = byPrincipal_ ? req.session.principal() : memberIdOf(server, req.session);
  FakeRoom& r = room(roomId);
  // A second join of the same member replaces its seat (a rejoin).
  auto old = std::find_if(r.members.begin(), r.members.end(),
                          [&](const RoomMember& m) { return m.id == id; });
  if (old != r.members.end()) {
    // The copy has to come before the erase, which shifts later members into the old position; the
    // notices below still need the old id and session id.
    const RoomMember gone = *old;
    r.members.erase(old);
    // The others see the old seat leave with its old session id before they see the new one join,
    // so the two memberships can be told apart.
    sendToOthers(r, id, [&](RoomMember& other) {
      proto::CtlPeerLeft left;
      left.roomRef = other.slot;
      left.participantId = proto::ProtoStr::of(gone.id);
      left.generation = bytesOf(gone.sid);
      other.session->send(left);
    });
  }
  RoomMember me;
  me.session = &req.session;
  me.id = id;
  me.name = join->name.toString();
  const uint64_t sid = nextSid_++;
  // Writes the counter big-endian into the last eight bytes; the first eight stay zero. For 258,
  // which is 0x0102, byte 15 becomes 2 and byte 14 becomes 1.
  for (size_t i = 0; i < 8; ++i) me.sid[15 - i] = static_cast<uint8_t>(sid >> (8 * i));
  uint16_t& slot = nextSlot_[&req.session];
  // The map entry starts at 0 and is raised before use, so a session's first seat has slot 1. A
  // rejoin gets a fresh number, and messages that still carry the old slot no longer find a seat.
  me.slot = ++slot;

  proto::CtlJoined joined;
  joined.roomRef = me.slot;
  joined.selfId = proto::ProtoStr::of(me.id);
  joined.value4 = bytesOf(me.sid);
  joined.role = join->role == proto::Role::listener ? proto::Role::listener : proto::Role::speaker;
  // The new member is not in the list yet, so the answer names just the others.
  for (const auto& m : r.members) joined.peers.push_back(peerOf(m, keys_));
  if (r.publisher) joined.publisher = proto::ProtoStr::of(*r.publisher);
  for (const auto& rec : r.recordings) {
    proto::fields::RecEntry e;
    e.by = proto::ProtoStr::of(rec.by);
    e.kind = rec.kind;
    e.startedAt = rec.startedAt;
    e.displayName = proto::ProtoStr::of(rec.displayName);
    joined.recordings.push_back(e);
  }
  putTexts(joined.blocked, r.blocked);
  joined.roomName = proto::ProtoStr::of(r.name.empty() ? roomId : r.name);
  joined.rosterGen = r.rosterGen;

  // Sent at once even when the joiner's own answer is delayed, so the others may hear of the
  // member before it hears of its seat.
  sendToOthers(r, id, [&](RoomMember& other) {
    proto::CtlPeerJoined m;
    m.roomRef = other.slot;
    m.peer = peerOf(me, keys_);
    other.session->send(m);
  });
  // The seat exists from here on, also while a delayed answer is still waiting to go out.
  r.members.push_back(me);
  if (delayMs > 0) return FakeReply::message(joined).after(delayMs);
  return FakeReply::message(joined);
}

// Shares one queue with ignoreNextJoins. After delayNextJoins("r1", 500) and
// ignoreNextJoins("r1"), the first join is answered after 500 ms and the second not at all.
void RoomCommunity::delayNextJoins(const std::string& roomId, int ms, int count) {
  for (int i = 0; i < count; ++i) joinDelays_[roomId].push_back(ms);
}

void RoomCommunity::ignoreNextJoins(const std::string& roomId, int count) {
  for (int i = 0; i < count; ++i) joinDelays_[roomId].push_back(-1);
}

// The builder receives the slot because it differs per seat; an empty message from it skips the
// send. For sequenced families a true result means queued in the session, not written, since
// FakeSession::send also returns true without a carrier.
bool RoomCommunity::pushTo(const std::string& roomId, const std::string& memberId,
                           const std::function<proto::AnyMessage(uint16_t slot)>& build,
                           uint16_t extraFlags) {
  FakeRoom& r = room(roomId);
  bool sent = false;
  for (auto& m : r.members) {
    if (m.id != memberId) continue;
    const proto::AnyMessage msg = build(m.slot);
    // The send stands on the left of the || so that it runs even when an earlier one has already
    // succeeded.
    if (const auto* body = msg.get()) sent = m.session->send(*body, extraFlags) || sent;
  }
  return sent;
}

bool RoomCommunity::sendAudio(const std::string& roomId, const std::string& memberId,
                              uint64_t frame, const std::vector<uint8_t>& opus,
                              uint16_t slotOverride) {
  return pushTo(roomId, memberId, [&](uint16_t slot) {
    proto::AudioFrame a;
    // A slotOverride of 0 means the member's own slot; another value lets a test address a slot
    // the member may not hold.
    a.roomRef = slotOverride ? slotOverride : slot;
    a.source = 0;
    a.codec = proto::Codec::opusCelt;
    a.channels = 1;
    a.value5 = 0;
    a.value6 = frame == 0 ? 1 : 0;
    // Position counts samples and time counts milliseconds, at 960 samples per 20 ms. Frame 50
    // thus has position 48000 and a time 1000 ms after that of frame 0.
    a.position = frame * 960;
    a.timeMs = 1'700'000'000'000ull + frame * 20;
    a.payload = proto::Bytes::copyOf(std::span<const uint8_t>(opus));
    return proto::AnyMessage(std::move(a));
  });
}

// Frames from a session without a seat in that slot are dropped without an answer. The counter
// grows per delivered copy, so one frame sent on to three members adds 3.
void RoomCommunity::onAudioFrame(FakeRequest& req) {
  const auto* frame = req.message.as<proto::AudioFrame>();
  auto [r, m] = seatOf(req.session, frame->roomRef);
  if (!r) return;
  const std::string from = m->id;
  sendToOthers(*r, from, [&](RoomMember& other) {
    // A copy per receiver, because the slot is rewritten and the original belongs to the request.
    proto::AudioFrame copy = *frame;
    copy.roomRef = other.slot;
    if (other.session->send(copy)) ++framesRelayed;
  });
}

// The counter also includes leaves that match no seat.
void RoomCommunity::onLeave(FakeRequest& req) {
  ++leaves;
  const auto* leave = req.message.as<proto::CtlLeave>();
  auto [r, m] = seatOf(req.session, leave->roomRef);
  if (!r) return;
  // Copied because unseat erases the very element that m points to.
  const RoomMember gone = *m;
  unseat(*r, gone);
}

// Removes the seat first and then tells the members who remain. It takes the member by reference,
// so the caller must pass a copy that lies outside room.members.
void RoomCommunity::unseat(FakeRoom& room, const RoomMember& gone) {
  std::erase_if(room.members, [&](const RoomMember& x) {
    return x.session == gone.session && x.slot == gone.slot;
  });
  sendToOthers(room, gone.id, [&](RoomMember& other) {
    proto::CtlPeerLeft left;
    left.roomRef = other.slot;
    left.participantId = proto::ProtoStr::of(gone.id);
    left.generation = bytesOf(gone.sid);
    other.session->send(left);
  });
  // The front of the list is the remaining member seated longest, because joins append. If the
  // room is empty now, the old master id stays, and onLeanBind replaces it when the next member
  // binds.
  if (autoMaster_ && gone.id == room.master && !room.members.empty()) {
    pushMaster(room.id, room.members.front().id, room.masterRev + 1);
  }
}

// Needs two calls to act: the first notes a disconnected session, and the next unseats its members
// if the session is disconnected then too. A session found connected at a call drops out of the
// set and starts over.
void RoomCommunity::dropAbsent() {
  std::set<const FakeSession*> absentNow;
  for (auto& [id, room] : rooms_) {
    (void)id;
    // Collected first, because unseat erases from the vector this loop walks.
    std::vector<RoomMember> gone;
    for (const auto& m : room.members) {
      if (m.session->connected()) continue;
      absentNow.insert(m.session);
      if (absent_.count(m.session)) gone.push_back(m);
    }
    for (const auto& m : gone) unseat(room, m);
  }
  // Replaced after the last room, so a session seated in two rooms leaves both in the same call.
  absent_ = std::move(absentNow);
}

// Forwards a signal to the named member of the sender's room. The receiver sees the sender's id
// and session id in the fields that named the target, so it can answer by the same route. An
// unknown sender or target ends in silence, not in an error.
FakeReply RoomCommunity::onSignal(FakeServer& server, FakeRequest& req) {
  const proto::AnyMessage& msg = req.message;
  auto relay = [&](auto typed) -> FakeReply {
    auto [r, from] = seatOf(req.session, typed.roomRef);
    if (!r) return FakeReply::none();
    // Saved before the loop, which overwrites peerId with the sender's id.
    const std::string target = typed.peerId.toString();
    for (auto& m : r->members) {
      if (m.id != target) continue;
      typed.roomRef = m.slot;
      typed.peerId = proto::ProtoStr::of(from->id);
      typed.generation = bytesOf(from->sid);
      m.session->send(typed);
    }
    return FakeReply::none();
  };
  if (const auto* lean = msg.as<proto::SigLean>()) {
    // Refused either by the test's switch or because the server's welcome settings lack the
    // feature bit. Refused messages are not counted.
    if (leanRate_ || (server.welcome().features & room::kSigLeanFeature) == 0) {
      return FakeReply::error(4429, "lean_rate", "sig.lean refused");
    }
    ++sigLeansRelayed;
    return relay(*lean);
  }
  // Counted on arrival, before relay looks for the seat and the target.
  ++envelopesRelayed;
  if (const auto* m = msg.as<proto::SigOffer>()) return relay(*m);
  if (const auto* m = msg.as<proto::SigAnswer>()) return relay(*m);
  if (const auto* m = msg.as<proto::SigIce>()) return relay(*m);
  if (const auto* m = msg.as<proto::SigIceRestart>()) return relay(*m);
  return FakeReply::none();
}

// Checks seat, key and proof in that order and changes nothing until the last one holds. Only then
// may it learn a key, choose a master and answer with the room's profile.
FakeReply RoomCommunity::onLeanBind(FakeServer& server, FakeRequest& req) {
  const auto* bind = req.message.as<proto::CtlLeanBind>();
  ++leanBinds;
  auto [r, m] = seatOf(req.session, bind->roomRef);
  if (!r) return FakeReply::error(4404, "not_joined");
  auto key = keys_.find(m->id);
  RoomKey32 claimed{};
  std::copy_n(bind->deviceKey.span().begin(), 32, claimed.begin());
  // Learning applies only to a member without a key. With a known key the claimed one has to be
  // equal, and without one the bind fails unless keysFromBind_ is on.
  const bool learned = key == keys_.end() && keysFromBind_;
  if (!learned && (key == keys_.end() || key->second != claimed)) {
    return FakeReply::error(4403, "bad_device");
  }
  // Bound to what this session's welcome said.
  (void)server;
  // The signed bytes are rebuilt from this session's number, principal and server id and from the
  // seat's room, so a proof made for another session or room does not verify.
  const std::vector<uint8_t> proof =
      room::leanBindProofBytes(req.session.number(), bind->clientId.toString(),
                               req.session.principal(), claimed, r->id, req.session.serverId());
  if (!verifyEd25519(claimed, proof, bind->proof.span())) {
    return FakeReply::error(4403, "bad_proof");
  }
  if (learned) {
    // Stored before the notices, because peerOf reads the key from keys_. From now on this member
    // has to bind with the same key.
    keys_[m->id] = claimed;
    const RoomMember& bound = *m;
    sendToOthers(*r, m->id, [&](RoomMember& other) {
      proto::CtlPeerUpdated u;
      u.roomRef = other.slot;
      u.peer = peerOf(bound, keys_);
      other.session->send(u);
    });
  }
  if (autoMaster_) {
    FakeRoom& room = *r;  // a named reference: lambdas may not capture bindings
    const bool seated = std::any_of(room.members.begin(), room.members.end(),
                                    [&](const RoomMember& x) { return x.id == room.master; });
    if (!seated) {
      // The binder learns it from its bound answer, the others now.
      room.master = m->id;
      ++room.masterRev;
      sendToOthers(room, m->id, [&](RoomMember& other) {
        proto::CtlLeanMaster c;
        c.roomRef = other.slot;
        c.keyMasterId = proto::ProtoStr::of(room.master);
        c.keyMasterRev = room.masterRev;
        other.session->send(c);
      });
    }
  }
  // Built last so that it carries a master and revision chosen just above.
  proto::CtlLeanBound bound;
  bound.roomRef = bind->roomRef;
  bound.room.leanRoomId = proto::ProtoStr::of(r->leanRoom);
  bound.room.roomKey = bytesOf(r->roomKey);
  bound.room.audioClass = r->audioClass;
  bound.room.selection = r->selection;
  bound.room.profileRev = r->profileRev;
  bound.room.keyMasterId = proto::ProtoStr::of(r->master);
  bound.room.keyMasterRev = r->masterRev;
  return FakeReply::message(bound);
}

// Handles start and stop alike: find the kind and slot, drop the old entry, add a new one for a
// start, then tell the whole room, sender included.
void RoomCommunity::onRecording(FakeRequest& req, bool active) {
  proto::RecKind kind = proto::RecKind::audio;
  uint16_t slot = 0;
  if (const auto* start = req.message.as<proto::SafetyRecordingStart>()) {
    kind = start->kind;
    slot = start->roomRef;
  } else if (const auto* stop = req.message.as<proto::SafetyRecordingStop>()) {
    kind = stop->kind.value_or(proto::RecKind::audio);
    slot = stop->roomRef;
  }
  auto [r, m] = seatOf(req.session, slot);
  if (!r) return;
  const RoomMember by = *m;
  // Removing the same member's entry of the same kind first keeps a repeated start from being
  // listed twice.
  std::erase_if(r->recordings,
                [&](const RoomRecording& x) { return x.by == by.id && x.kind == kind; });
  // A predictable number rather than clock time: with two other recordings in the list it is 1002.
  const uint64_t startedAt = 1000 + r->recordings.size();
  if (active) r->recordings.push_back({by.id, kind, startedAt, by.name});
  for (auto& member : r->members) {
    proto::SafetyRecordingState s;
    s.roomRef = member.slot;
    s.active = active;
    s.by = proto::ProtoStr::of(by.id);
    s.kind = kind;
    s.startedAt = startedAt;
    s.displayName = proto::ProtoStr::of(by.name);
    member.session->send(s);
  }
}

// The values are stored as well as sent, so a member that binds later gets the same profile in its
// answer.
void RoomCommunity::pushProfile(const std::string& roomId, uint8_t audioClass, uint8_t selection,
                                uint32_t profileRev) {
  FakeRoom& r = room(roomId);
  r.audioClass = audioClass;
  r.selection = selection;
  r.profileRev = profileRev;
  for (auto& m : r.members) {
    proto::CtlLeanChanged c;
    c.roomRef = m.slot;
    c.audioClass = audioClass;
    c.selection = selection;
    c.profileRev = profileRev;
    m.session->send(c);
  }
}

// Takes the revision as given and does not compare it with the stored one; unseat passes the old
// revision plus one.
void RoomCommunity::pushMaster(const std::string& roomId, const std::string& master,
                               uint32_t masterRev) {
  FakeRoom& r = room(roomId);
  r.master = master;
  r.masterRev = masterRev;
  for (auto& m : r.members) {
    proto::CtlLeanMaster c;
    c.roomRef = m.slot;
    c.keyMasterId = proto::ProtoStr::of(master);
    c.keyMasterRev = masterRev;
    m.session->send(c);
  }
}

// Nothing is stored here, so a member that joins later does not learn this state.
void RoomCommunity::pushAdminState(const std::string& roomId, const std::vector<std::string>& muted,
                                   const std::vector<std::string>& speakers) {
  for (auto& m : room(roomId).members) {
    proto::CtlAdminState s;
    s.roomRef = m.slot;
    putTexts(s.muted, muted);
    putTexts(s.soloed, speakers);
    m.session->send(s);
  }
}

void RoomCommunity::pushRosterGen(const std::string& roomId, uint32_t generation) {
  FakeRoom& r = room(roomId);
  r.rosterGen = generation;
  for (auto& m : r.members) {
    proto::CtlRosterGen g;
    g.roomRef = m.slot;
    g.rosterGen = generation;
    m.session->send(g);
  }
}

// Clears the seats after the notices. The room itself stays with its profile and recordings, and a
// new join can seat members in it again.
void RoomCommunity::endRoom(const std::string& roomId, proto::RoomEnd reason) {
  FakeRoom& r = room(roomId);
  for (auto& m : r.members) {
    proto::CtlRoomEnded e;
    e.roomRef = m.slot;
    e.reason = reason;
    m.session->send(e);
  }
  r.members.clear();
}

// Only the notice goes out; the seat stays until the client leaves or joins again.
void RoomCommunity::replace(const std::string& roomId, const std::string& memberId) {
  FakeRoom& r = room(roomId);
  for (auto& m : r.members) {
    if (m.id != memberId) continue;
    proto::AudioReplaced a;
    a.roomRef = m.slot;
    m.session->send(a);
  }
}

namespace {

// Silence wins over a wrong type, and a wrong type can still be delayed. The script is read per
// request, so a test may change it between two requests.
FakeReply scripted(const RoomCommunity::Script& script, proto::AnyMessage answer) {
  if (script.silent) return FakeReply::none();
  if (script.wrongType) answer = proto::AnyMessage(proto::CtlRoomOk{});
  FakeReply reply = FakeReply::message(std::move(answer));
  return script.delayMs > 0 ? std::move(reply).after(script.delayMs) : reply;
}

}  // namespace

void installRoomCommunity(FakeServer& server, RoomCommunity& community) {
  // The handlers stay in the server after this function returns, so they hold the community by
  // reference and the server by a copied pointer.
  RoomCommunity& c = community;
  FakeServer* s = &server;
  server.handle<proto::CtlListRooms>([&c](FakeRequest&) {
    ++c.roomLists;
    proto::CtlRooms rooms;
    for (const proto::RoomInfo& info : c.listedRooms) rooms.rooms.push_back(info);
    return scripted(c.listRoomsScript, rooms);
  });
  server.handle<proto::CtlRoomState>([&c](FakeRequest& req) {
    ++c.roomStates;
    const auto* ask = req.message.as<proto::CtlRoomState>();
    const std::string roomId = ask->roomId.toString();
    proto::CtlRoomStateRsp state;
    std::vector<std::string> names;
    // Uses findRoom so that a question about an unknown room does not create it; the answer then
    // holds just the extra names, if there are some.
    if (const FakeRoom* room = c.findRoom(roomId)) {
      for (const RoomMember& m : room->members) names.push_back(m.name);
    }
    if (auto extra = c.extraRoomNames.find(roomId); extra != c.extraRoomNames.end()) {
      names.insert(names.end(), extra->second.begin(), extra->second.end());
    }
    putTexts(state.names, names);
    return scripted(c.roomStateScript, state);
  });
  server.handle<proto::CtlReservedNames>([&c](FakeRequest&) {
    ++c.reservedNameLists;
    proto::CtlReservedNamesRsp answer;
    putTexts(answer.names, c.reservedNames);
    return scripted(c.reservedNamesScript, answer);
  });
  server.handle<proto::CtlJoin>([s, &c](FakeRequest& req) { return c.onJoin(*s, req); });
  server.handle<proto::CtlLeave>([&c](FakeRequest& req) {
    c.onLeave(req);
    return FakeReply::none();
  });
  server.handle<proto::CtlLeanBind>([s, &c](FakeRequest& req) { return c.onLeanBind(*s, req); });
  server.handle<proto::CtlRename>([&c](FakeRequest& req) {
    ++c.renames;
    const auto* rename = req.message.as<proto::CtlRename>();
    // Answers the asking client alone; the name stored with the seat stays as it was at the join.
    proto::CtlRenamed renamed;
    renamed.roomRef = rename->roomRef;
    renamed.name = c.renameAnswer.empty() ? rename->name : proto::ProtoStr::of(c.renameAnswer);
    return FakeReply::message(renamed);
  });
  server.handle<proto::AudioListen>([&c](FakeRequest& req) {
    ++c.listens;
    const auto* listen = req.message.as<proto::AudioListen>();
    proto::AudioListening listening;
    listening.roomRef = listen->roomRef;
    return FakeReply::message(listening);
  });
  server.handle<proto::AudioPublish>([&c](FakeRequest& req) {
    // With relaying off the request is refused just like one without a handler.
    if (!c.relayAudio_) return FakeReply::unknownRequest();
    proto::AudioPublishReady ready;
    ready.roomRef = req.message.as<proto::AudioPublish>()->roomRef;
    return FakeReply::message(ready);
  });
  server.handle<proto::AudioFrame>([&c](FakeRequest& req) {
    if (c.relayAudio_) c.onAudioFrame(req);
    return FakeReply::none();
  });
  // One handler serves five message types, and onSignal tells them apart by type.
  auto signal = [s, &c](FakeRequest& req) { return c.onSignal(*s, req); };
  server.handle<proto::SigOffer>(signal);
  server.handle<proto::SigAnswer>(signal);
  server.handle<proto::SigIce>(signal);
  server.handle<proto::SigIceRestart>(signal);
  server.handle<proto::SigLean>(signal);
  server.handle<proto::SafetyRecordingStart>([&c](FakeRequest& req) {
    c.onRecording(req, true);
    return FakeReply::none();
  });
  server.handle<proto::SafetyRecordingStop>([&c](FakeRequest& req) {
    c.onRecording(req, false);
    return FakeReply::none();
  });
}

// ---- Ed25519 ----------------------------------------------------------------------

TestDeviceKey TestDeviceKey::generate() {
  TestDeviceKey k;
  if (RAND_bytes(k.seed.data(), static_cast<int>(k.seed.size())) != 1) {
    throw std::runtime_error("no random bytes");
  }
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, k.seed.data(), 32);
  size_t len = 32;
  const bool ok = key && EVP_PKEY_get_raw_public_key(key, k.publicKey.data(), &len) == 1;
  // Runs before the check so that the failure path frees the key too; OpenSSL accepts null here.
  EVP_PKEY_free(key);
  if (!ok) throw std::runtime_error("no Ed25519 key");
  return k;
}

std::array<uint8_t, 64> TestDeviceKey::sign(std::span<const uint8_t> message) const {
  std::array<uint8_t, 64> sig{};
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), 32);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t len = sig.size();
  // Ed25519 hashes internally, so no digest is named and the message has to be passed in one call.
  const bool ok = key && ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                  EVP_DigestSign(ctx, sig.data(), &len, message.data(), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  if (!ok) throw std::runtime_error("Ed25519 signing failed");
  return sig;
}

// A wrong length, an unusable key and a signature that does not match all give false, so the
// caller needs no separate error path.
bool verifyEd25519(const RoomKey32& publicKey, std::span<const uint8_t> message,
                   std::span<const uint8_t> signature) {
  if (signature.size() != 64) return false;
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), 32);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = key && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(),
                                   message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace qv::tools

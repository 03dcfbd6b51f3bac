// The games mirror of the local stack: one store for both members of a
// direct conversation, kept in the state file so a match outlives a restart
// of the stack as it outlives one of the server.
#include <QDateTime>

#include <nlohmann/json.hpp>

#include "dev_server/dev_social.h"
#include "feature_clients/testing/conv_fake_community.h"

namespace qv::tools {

namespace {

using nlohmann::json;
using proto::AnyMessage;
using proto::GameSession;
using proto::ProtoStr;

// Copies by length rather than up to a zero byte, so every byte of the value is kept. The result
// owns its bytes, so it can serve as a map key after the message is gone.
std::string text(const ProtoStr& p) {
  return std::string(reinterpret_cast<const char*>(p.bytes().data()), p.size());
}

v2::V2Outcome refused(std::string key, int code) {
  return v2::testing::ConvFakeCommunity::refusal(std::move(key), code);
}

// Milliseconds since the Unix epoch, the unit of a session's value18 and of a commit's updatedAt.
uint64_t now() {
  return static_cast<uint64_t>(QDateTime::currentMSecsSinceEpoch());
}

constexpr uint8_t kGameFamily = 11;

// Game end bytes as the clients read them.
constexpr uint8_t kDeclined = 0;
constexpr uint8_t kLeft = 2;

// An absent value becomes null, which keeps it apart from an empty string; optionalOf reads it
// back the same way.
json optional(const std::optional<ProtoStr>& p) {
  return p ? json(text(*p)) : json(nullptr);
}

// A missing key, a null or a value of another type reads as absent. An empty string stays present,
// so a saved session comes back with the same optional fields.
std::optional<ProtoStr> optionalOf(const json& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return ProtoStr::of(it->get<std::string>());
}

}  // namespace

// The key names here must match the ones restoreGames reads: a renamed key would load as an empty
// or zero field, or drop the session if it is an id.
json DevSocial::gamesJson() const {
  json out = json::array();
  for (const auto& [id, g] : games_) {
    (void)id;
    out.push_back({{"session", text(g.sessionId)},
                   {"conv", text(g.convId)},
                   {"game", text(g.gameId)},
                   {"host", text(g.hostId)},
                   {"guest", text(g.guestId)},
                   {"status", g.status},
                   {"seq", g.seq},
                   {"epoch", g.leaseEpoch},
                   {"current", optional(g.currentPlayer)},
                   {"winner", optional(g.winner)},
                   {"finished", g.finished},
                   {"setup", text(g.setup)},
                   {"timer", text(g.timer)},
                   {"tally", text(g.tally)},
                   {"view", text(g.view)},
                   {"state", optional(g.state)},
                   {"lastActor", optional(g.lastActor)},
                   {"updated", g.value18}});
  }
  return out;
}

// Adds to the store without clearing it; a session whose id is already there is replaced. A
// missing id field costs the whole entry, while a missing number or optional field only falls back
// to its default.
void DevSocial::restoreGames(const json& list) {
  if (!list.is_array()) return;
  auto str = [](const json& o, const char* key) {
    const auto it = o.find(key);
    return ProtoStr::of(it != o.end() && it->is_string() ? it->get<std::string>() : std::string());
  };
  // A number written with a sign or a fraction is not unsigned to the parser and reads as 0, just
  // as a missing one does.
  auto num = [](const json& o, const char* key) -> uint64_t {
    const auto it = o.find(key);
    return it != o.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
  };
  for (const json& o : list) {
    if (!o.is_object()) continue;
    GameSession g{.sessionId = str(o, "session"),
                  .convId = str(o, "conv"),
                  .gameId = str(o, "game"),
                  .hostId = str(o, "host"),
                  .guestId = str(o, "guest"),
                  .status = static_cast<uint8_t>(num(o, "status")),
                  .seq = num(o, "seq"),
                  .leaseEpoch = static_cast<uint32_t>(num(o, "epoch")),
                  .currentPlayer = optionalOf(o, "current"),
                  .winner = optionalOf(o, "winner"),
                  .finished = o.value("finished", false),
                  .setup = str(o, "setup"),
                  .timer = str(o, "timer"),
                  .tally = str(o, "tally"),
                  .view = str(o, "view"),
                  .state = optionalOf(o, "state"),
                  .lastActor = optionalOf(o, "lastActor"),
                  .value18 = num(o, "updated")};
    // Taken before the move at the end of the loop, after which the fields of g can no longer be
    // relied on.
    const std::string id = text(g.sessionId);
    // Only sessions of two members over their direct conversation.
    if (id.empty() || text(g.hostId).empty() || text(g.guestId).empty() ||
        text(g.convId) != directConversation(text(g.hostId), text(g.guestId)))
      continue;
    games_[id] = std::move(g);
  }
}

// An empty result means only that the request is of another family; within the family every
// request gets an answer or a refusal. A branch that changes a session checks first, then changes
// the store and saves it. GameOpen and GameResume push nothing to the other member.
std::optional<v2::V2Outcome> DevSocial::answerGame(const std::string& me,
                                                   const AnyMessage& request) {
  if (request.info().family != kGameFamily) return std::nullopt;
  const uint32_t rid = request->requestId().value_or(0);
  const auto member = [&](const GameSession& g) {
    return text(g.hostId) == me || text(g.guestId) == me;
  };
  // Meaningful only for a session that has `me` in it, since anyone who is not the host gets the
  // host. It reads the seats when called, so it is still right after GameClaim has swapped them.
  const auto other = [&](const GameSession& g) {
    return text(g.hostId) == me ? text(g.guestId) : text(g.hostId);
  };
  // A member sees another's session as none at all.
  const auto find = [&](const ProtoStr& id) -> GameSession* {
    // The pointer leads into the map, so changes through it are changes of the store. It stays
    // valid until that session is erased.
    const auto it = games_.find(text(id));
    return it == games_.end() || !member(it->second) ? nullptr : &it->second;
  };
  // The host's full state is the host's alone.
  const auto seen = [&](GameSession g) {
    // The session came in by value, so this clears the copy and leaves the stored state alone.
    if (text(g.hostId) != me) g.state.reset();
    return g;
  };
  const auto reply = [&](const GameSession& g) -> v2::V2Outcome {
    return AnyMessage(proto::GameSessionMsg{{.rid = rid, .session = seen(g)}});
  };
  // The pushed record never carries the full state, even when the receiver is the host, as it is
  // after the guest accepts.
  const auto pushState = [&](const GameSession& g) {
    GameSession record = g;
    record.state.reset();
    pushTo(other(g), proto::GameState{{.session = std::move(record)}});
  };
  const auto pushEnded = [&](const GameSession& g, uint8_t end) {
    pushTo(other(g), proto::GameEnded{{.sessionId = g.sessionId, .convId = g.convId, .end = end}});
  };
  const auto ok = [&]() -> v2::V2Outcome { return AnyMessage(proto::SysOk{{.rid = rid}}); };

  if (const auto* m = request.as<proto::GameOpen>()) {
    const std::string conv = text(m->convId);
    const std::string peer = peerOf(conv, me);
    if (peer.empty()) return refused("not_friends", 4403);
    // A conversation holds one unfinished session at a time. Finished ones stay in the store and
    // do not block a new one.
    for (const auto& [id, g] : games_)
      if (text(g.convId) == conv && !g.finished) return refused("exists", 4409);
    // The client picks the id, so it must be non-empty and unused; a finished session still
    // occupies its id.
    if (text(m->sessionId).empty() || games_.contains(text(m->sessionId)))
      return refused("exists", 4409);
    // Whoever opens is the host, and status 0 waits for the guest's accept. The first commit must
    // therefore carry seq 1 and epoch 1.
    GameSession g{.sessionId = m->sessionId,
                  .convId = m->convId,
                  .gameId = m->gameId,
                  .hostId = ProtoStr::of(me),
                  .guestId = ProtoStr::of(peer),
                  .status = 0,
                  .seq = 1,
                  .leaseEpoch = 1,
                  .setup = m->setup,
                  .timer = m->timer,
                  .tally = m->tally,
                  .view = m->view,
                  .state = m->state,
                  .value18 = now()};
    const GameSession& stored = games_[text(m->sessionId)] = std::move(g);
    save();
    return reply(stored);
  }
  if (const auto* m = request.as<proto::GameAccept>()) {
    GameSession* g = find(m->sessionId);
    // The host cannot accept its own session and is told the same as a stranger: not found.
    if (!g || text(g->guestId) != me) return refused("not_found", 4404);
    // A second accept lands here, because the first one has already moved the status to 1.
    if (g->status != 0) return refused("bad_phase", 4409);
    g->status = 1;
    g->value18 = now();
    save();
    pushState(*g);
    return reply(*g);
  }
  if (const auto* m = request.as<proto::GameClaim>()) {
    GameSession* g = find(m->sessionId);
    if (!g) return refused("not_found", 4404);
    // A host that claims again keeps its seat, but the epoch rises all the same.
    if (text(g->hostId) != me) std::swap(g->hostId, g->guestId);
    // Cuts off the former host: once the epoch goes from 1 to 2, a commit that still carries 1 is
    // refused as stale_host.
    ++g->leaseEpoch;
    save();
    pushTo(other(*g),
           proto::GameHostMoved{
               {.sessionId = g->sessionId, .value2 = g->hostId, .leaseEpoch = g->leaseEpoch}});
    pushState(*g);
    // The claimer is the host by now, so this reply includes the full state it needs to carry on.
    return reply(*g);
  }
  if (const auto* m = request.as<proto::GameResume>()) {
    for (const auto& [id, g] : games_)
      if (g.convId == m->convId && member(g)) return reply(g);
    return refused("not_found", 4404);
  }
  if (const auto* m = request.as<proto::GameCommit>()) {
    GameSession* g = find(m->sessionId);
    if (!g) return refused("not_found", 4404);
    if (text(g->hostId) != me || m->leaseEpoch != g->leaseEpoch) return refused("stale_host", 4409);
    // The seq is the one the sender last saw. With 4 stored, a commit with 4 makes it 5, and
    // sending the same commit again is a conflict instead of a second move.
    if (m->seq != g->seq) return refused("conflict", 4409);
    g->seq += 1;
    g->state = m->state;
    g->view = m->view;
    // Optional fields are replaced as a whole: one left out of the commit clears the stored value.
    g->currentPlayer = m->currentPlayer;
    g->winner = m->winner;
    g->finished = m->finished;
    g->timer = m->timer;
    g->tally = m->tally;
    g->lastActor = m->lastActor;
    g->value18 = now();
    save();
    pushState(*g);
    // Only the new seq and the time go back, not the record; the host's next commit must carry
    // this seq.
    return AnyMessage(proto::GameCommitted{
        {.rid = rid, .sessionId = m->sessionId, .seq = g->seq, .updatedAt = g->value18}});
  }
  const bool declining = request.is<proto::GameDecline>();
  if (declining || request.is<proto::GameLeave>()) {
    // Refers to the id inside the request and not to the stored one, so it still holds when the
    // session is erased.
    const ProtoStr& id = declining ? request.as<proto::GameDecline>()->sessionId
                                   : request.as<proto::GameLeave>()->sessionId;
    GameSession* g = find(id);
    if (!g) return refused("not_found", 4404);
    // Has to come before the erase, since g points into the store.
    pushEnded(*g, declining ? kDeclined : kLeft);
    games_.erase(text(id));
    save();
    return ok();
  }
  return refused("unknown_request", 4400);
}

}  // namespace qv::tools

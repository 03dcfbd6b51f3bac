// Family game: the server's mirror of two-player turn games played during a
// call. The game's own data travels as JSON text in string fields and is
// left as text here.
#pragma once

#include <cstdint>

#include "proto_v2/wire.h"

namespace qv::proto {

// (type, class, wire name, direction, kind, delivery, replay)
#define QV_GAME_MESSAGES(M)                                     \
  M(1, GameOpen, "game.open", c2s, req, plain, none)            \
  M(2, GameAccept, "game.accept", c2s, req, plain, none)        \
  M(3, GameDecline, "game.decline", c2s, req, plain, none)      \
  M(4, GameClaim, "game.claim", c2s, req, plain, none)          \
  M(5, GameResume, "game.resume", c2s, req, plain, none)        \
  M(6, GameCommit, "game.commit", c2s, req, plain, none)        \
  M(7, GameCommitted, "game.committed", s2c, rsp, plain, none)  \
  M(8, GameLeave, "game.leave", c2s, req, plain, none)          \
  M(9, GameSessionMsg, "game.session", s2c, rsp, plain, none)   \
  M(10, GameState, "game.state", s2c, evt, plain, none)         \
  M(11, GameEnded, "game.ended", s2c, evt, plain, none)         \
  M(12, GameHostMoved, "game.hostMoved", s2c, evt, plain, none) \
  M(13, GameInvited, "game.invited", s2c, evt, plain, none)

// `status` 0 invited, 1 accepted.
#define QV_GAME_SESSION(F)        \
  F(sessionId, str<64>)           \
  F(convId, str<64>)              \
  F(gameId, str<32>)              \
  F(hostId, str<128>)             \
  F(guestId, str<128>)            \
  F(status, u8)                   \
  F(seq, u64)                     \
  F(leaseEpoch, u32)              \
  F(currentPlayer, opt<str<128>>) \
  F(winner, opt<str<128>>)        \
  F(finished, bool)               \
  F(setup, str<4096>)             \
  F(timer, str<512>)              \
  F(tally, str<1024>)             \
  F(view, str<16384>)             \
  F(state, opt<str<32768>>)       \
  F(lastActor, opt<str<128>>)     \
  F(value18, u64)                 \
  F(value19, opt<u8>)
// GameSession is this nested body, which is why the message "game.session" has the class name
// GameSessionMsg. Its text bounds equal those of the requests that supply the same fields: `state`
// 32768, `view` 16384, `timer` 512 and `tally` 1024 in both GameOpen and GameCommit, and `setup`
// 4096 in GameOpen. Raise a bound on both sides, or a value that fits the request will not fit the
// session. `state` is required in those requests but optional here, so a reader must cope with a
// session that has only its `view`. `seq` and `leaseEpoch` reappear in GameCommit, where `seq`
// names the base of the commit.
QV_PROTO_BODY(GameSession, QV_GAME_SESSION)

#define QV_GAME_OPEN(F) \
  F(rid, u32)           \
  F(convId, str<64>)    \
  F(sessionId, str<64>) \
  F(gameId, str<32>)    \
  F(setup, str<4096>)   \
  F(state, str<32768>)  \
  F(view, str<16384>)   \
  F(timer, str<512>)    \
  F(tally, str<1024>)
QV_PROTO_MESSAGE(GameOpen, GameMessage, QV_GAME_OPEN)

#define QV_GAME_SESSION_REQUEST(F) \
  F(rid, u32)                      \
  F(sessionId, str<64>)
QV_PROTO_MESSAGE(GameAccept, GameMessage, QV_GAME_SESSION_REQUEST)
QV_PROTO_MESSAGE(GameDecline, GameMessage, QV_GAME_SESSION_REQUEST)
QV_PROTO_MESSAGE(GameClaim, GameMessage, QV_GAME_SESSION_REQUEST)

#define QV_GAME_RESUME(F) \
  F(rid, u32)             \
  F(convId, str<64>)
QV_PROTO_MESSAGE(GameResume, GameMessage, QV_GAME_RESUME)

// `seq` is the last state the server confirmed: the base of this commit.
#define QV_GAME_COMMIT(F)         \
  F(rid, u32)                     \
  F(sessionId, str<64>)           \
  F(leaseEpoch, u32)              \
  F(seq, u64)                     \
  F(state, str<32768>)            \
  F(view, str<16384>)             \
  F(currentPlayer, opt<str<128>>) \
  F(winner, opt<str<128>>)        \
  F(finished, bool)               \
  F(timer, str<512>)              \
  F(tally, str<1024>)             \
  F(lastActor, opt<str<128>>)
QV_PROTO_MESSAGE(GameCommit, GameMessage, QV_GAME_COMMIT)

#define QV_GAME_COMMITTED(F) \
  F(rid, u32)                \
  F(sessionId, str<64>)      \
  F(seq, u64)                \
  F(updatedAt, u64)
QV_PROTO_MESSAGE(GameCommitted, GameMessage, QV_GAME_COMMITTED)

#define QV_GAME_LEAVE(F) \
  F(rid, u32)            \
  F(sessionId, str<64>)  \
  F(value3, bool)
QV_PROTO_MESSAGE(GameLeave, GameMessage, QV_GAME_LEAVE)

#define QV_GAME_SESSION_MSG(F) \
  F(rid, u32)                  \
  F(session, GameSession)
QV_PROTO_MESSAGE(GameSessionMsg, GameMessage, QV_GAME_SESSION_MSG)

#define QV_GAME_SESSION_EVENT(F) F(session, GameSession)
QV_PROTO_MESSAGE(GameState, GameMessage, QV_GAME_SESSION_EVENT)
QV_PROTO_MESSAGE(GameInvited, GameMessage, QV_GAME_SESSION_EVENT)

// `end` is a plain byte (see `GameServerEnd`): unknown values read fine.
#define QV_GAME_ENDED(F) \
  F(sessionId, str<64>)  \
  F(convId, str<64>)     \
  F(end, u8)
QV_PROTO_MESSAGE(GameEnded, GameMessage, QV_GAME_ENDED)

#define QV_GAME_HOST_MOVED(F) \
  F(sessionId, str<64>)       \
  F(value2, str<128>)         \
  F(leaseEpoch, u32)
QV_PROTO_MESSAGE(GameHostMoved, GameMessage, QV_GAME_HOST_MOVED)

// How a "game.ended" `end` byte reads.
enum class GameServerEnd : uint8_t {
  // Enumerators are numbered by position from 0, and these numbers are the bytes of the `end`
  // field. Reordering them or inserting one in the middle would change how bytes already in use
  // are read.
  declined,
  expired,
  left,
  forfeit,
  abandoned,
  opponentDeleted,
  removed,
  // Being last before `unknown`, this is the highest byte with a meaning of its own, 7.
  completed,
  // Serves both as the result for unrecognised bytes and as the upper limit in gameServerEnd, so
  // it has to stay last. A new reason goes directly before it: that reason takes the value 8 and
  // `unknown` moves to 9, which leaves the earlier values as they were and widens the accepted
  // range by itself.
  unknown,
};

// Turns the raw `end` byte of GameEnded into a named reason. It accepts every byte value and
// cannot fail, so a receiver can still handle a message whose reason it does not know.
constexpr GameServerEnd gameServerEnd(uint8_t end) noexcept {
  // The byte is unsigned, so one upper comparison covers the whole range. With `unknown` at 8,
  // byte 3 passes and becomes `forfeit`, while 8 and 200 both become `unknown`. Without the
  // comparison the cast would still compile, but 200 would yield an enum value with no enumerator,
  // and a switch over the named reasons would match none of them.
  return end < static_cast<uint8_t>(GameServerEnd::unknown) ? static_cast<GameServerEnd>(end)
                                                            : GameServerEnd::unknown;
}

}  // namespace qv::proto

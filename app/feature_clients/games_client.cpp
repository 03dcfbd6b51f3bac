/*
 * Sends the moves of a server-held game session and turns the server's records, pushes and errors
 * into the games module's values. Each request method first checks its ids and serialized JSON
 * against the wire limits, then builds a closure that receives the request id when the connection
 * sends it. Answers that carry a session go through requestSession and gameSessionOf, the same
 * conversion the state pushes use. Failures of the connection come out as GameServerException,
 * except that resume reads "not_found" as no session. Pushes reach listeners through subscriptions
 * that live from the constructor to dispose.
 */
#include "feature_clients/games_client.h"

#include <array>

#include "base/bounded_json.h"
#include "feature_clients/wire_text.h"

namespace qv::v2 {

namespace {

using feature::GameServerException;
using feature::GameServerSession;
using proto::ProtoStr;

// These limits count bytes of the text as sent, so for JSON they count the serialized form with
// its quotes and escapes.
constexpr size_t kSessionIdMax = 64;
constexpr size_t kGameIdMax = 32;
constexpr size_t kSetupMax = 4096;
constexpr size_t kStateMax = 32768;
constexpr size_t kViewMax = 16384;
constexpr size_t kTimerMax = 512;
constexpr size_t kScoresMax = 1024;

// Absent and empty stay distinct: a missing winner gives none, a present empty text gives an empty
// string.
std::optional<std::string> optText(const std::optional<ProtoStr>& s) {
  if (!s) return std::nullopt;
  return wireText(*s);
}

// Callers can look up fields without a type check, since even a valid text such as [1] comes back
// as an empty object.
nlohmann::json mapOf(const ProtoStr& s) {
  if (s.empty()) return nlohmann::json::object();
  auto value = app::parseJsonBounded(
      std::string_view(reinterpret_cast<const char*>(s.bytes().data()), s.size()));
  if (!value || !value->is_object()) return nlohmann::json::object();
  // The explicit move matters because *value is not a plain local name; returning it bare would
  // copy the whole JSON tree.
  return std::move(*value);
}

// A field over its wire limit is the caller's fault; it never goes out.
ProtoStr checked(const std::string& value, size_t cap) {
  if (value.size() > cap) throw GameServerException(std::string(kPayloadTooLarge), false);
  return ProtoStr::of(value);
}

// An absent value skips the limit and stays absent on the wire.
std::optional<ProtoStr> checked(const std::optional<std::string>& value, size_t cap) {
  if (!value) return std::nullopt;
  return checked(*value, cap);
}

// The dump is compact, so {"t":5} counts as 7 bytes. Bytes that are not valid UTF-8 are replaced,
// since the strict handler would throw an exception that is no GameServerException.
ProtoStr jsonText(const nlohmann::json& value, size_t cap) {
  return checked(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), cap);
}

template <class Answer>
QCoro::Task<Answer> gameRequest(V2Port& port, V2Requests::Build build) {
  // Awaiting inside the try is what lets the catch see a failed request. Exceptions of other types
  // pass through unchanged.
  try {
    co_return co_await callAs<Answer>(port, std::move(build));
  } catch (const V2RequestError& e) {
    throw gameServerErrorOf(e);
  }
}

QCoro::Task<GameServerSession> requestSession(V2Port& port, V2Requests::Build build) {
  const proto::GameSessionMsg answer =
      co_await gameRequest<proto::GameSessionMsg>(port, std::move(build));
  co_return gameSessionOf(answer.session);
}

// Serves the messages that hold just a request id and a session id. The id is checked and copied
// here, when the closure is made, so the closure keeps no reference to the caller's string.
template <class Msg>
V2Requests::Build sessionRequest(const std::string& sessionId) {
  return [id = checked(sessionId, kSessionIdMax)](std::uint32_t rid) -> proto::AnyMessage {
    return Msg{{.rid = rid, .sessionId = id}};
  };
}

}  // namespace

// The texts are indexed by the enum's value, so they must follow its order; a new enumerator needs
// its text at the same position and a larger array.
std::string_view toString(GameServerEnd end) noexcept {
  static constexpr std::array<std::string_view, 9> kTexts = {
      "GameServerEnd.declined", "GameServerEnd.expired",   "GameServerEnd.left",
      "GameServerEnd.forfeit",  "GameServerEnd.abandoned", "GameServerEnd.opponentDeleted",
      "GameServerEnd.removed",  "GameServerEnd.completed", "GameServerEnd.unknown"};
  return kTexts[static_cast<size_t>(end)];
}

// The enum's order is the wire code: 0 is declined, 7 is completed, and 8 or 200 give unknown.
// Reordering the enumerators would change what the codes mean, and unknown must stay last as the
// bound.
GameServerEnd gameServerEndOfWire(unsigned code) noexcept {
  return code < static_cast<unsigned>(GameServerEnd::unknown) ? static_cast<GameServerEnd>(code)
                                                              : GameServerEnd::unknown;
}

GameServerSession gameSessionOf(const proto::GameSession& s) {
  GameServerSession out;
  out.sessionId = wireText(s.sessionId);
  out.gameId = wireText(s.gameId);
  out.hostId = wireText(s.hostId);
  out.guestId = wireText(s.guestId);
  out.statusCode = s.status;
  out.seq = static_cast<std::int64_t>(s.seq);
  out.leaseEpoch = s.leaseEpoch;
  out.currentPlayer = optText(s.currentPlayer);
  out.winner = optText(s.winner);
  out.finished = s.finished;
  out.setup = mapOf(s.setup);
  out.timer = mapOf(s.timer);
  out.scores = mapOf(s.tally);
  out.view = mapOf(s.view);
  // Set just when the record carries a state, so a caller can tell a record without one from a
  // session whose state is {}.
  if (s.state) out.fullState = mapOf(*s.state);
  return out;
}

// The documents client treats "rate" and "unavailable" as retryable by key; here they are so only
// with a positive retry delay. An error without a key takes its number, as in "error_4409".
GameServerException gameServerErrorOf(const V2RequestError& error) {
  std::string code = error.key == "connection_lost" ? "offline"
                     : error.key.empty()            ? "error_" + std::to_string(error.code)
                                                    : error.key;
  const bool retryable = error.key == "timeout" || error.key == "connection_lost" ||
                         error.key == "busy" || error.retryAfterMs > 0;
  return GameServerException(std::move(code), retryable);
}

GamesClient::GamesClient(V2Port& connection, ConvIdFor convIdFor)
    : port_(connection), convIdFor_(std::move(convIdFor)) {
  // The handlers hold a plain this pointer, so the client must stay at its address while they are
  // subscribed; copying is deleted for the class.
  subscriptions_.push_back(onMessage<proto::GameState>(port_, [this](const proto::GameState& m) {
    if (!disposed_) states_.emit(gameSessionOf(m.session));
  }));
  subscriptions_.push_back(onMessage<proto::GameEnded>(port_, [this](const proto::GameEnded& m) {
    if (!disposed_)
      ended_.emit({wireText(m.convId), gameServerEndOfWire(m.end), wireText(m.sessionId)});
  }));
  subscriptions_.push_back(
      onMessage<proto::GameHostMoved>(port_, [this](const proto::GameHostMoved& m) {
        if (!disposed_) hostMoved_.emit({m.leaseEpoch, wireText(m.sessionId)});
      }));
  subscriptions_.push_back(port_.states().subscribe([this](const V2State& state) {
    if (!disposed_ && std::holds_alternative<V2Ready>(state)) readyChanges_.emit();
  }));
}

GamesClient::~GamesClient() = default;

bool GamesClient::isReady() const {
  return !disposed_ && std::holds_alternative<V2Ready>(port_.state()) && port_.isReady();
}

std::optional<std::string> GamesClient::convIdFor(const std::string& peerUserId) const {
  // An empty function would throw when called, so a client built without a lookup answers none.
  return convIdFor_ ? convIdFor_(peerUserId) : std::nullopt;
}

// Five parameters share the JSON type, so swapped arguments compile; the order is setup, state,
// scores, timer, peerView. One text over its limit stops the whole request.
QCoro::Task<GameServerSession> GamesClient::open(std::string convId, std::string gameId,
                                                 std::string sessionId, nlohmann::json setup,
                                                 nlohmann::json state, nlohmann::json scores,
                                                 nlohmann::json timer, nlohmann::json peerView) {
  V2Requests::Build build =
      [c = checked(convId, kConvIdMax), s = checked(sessionId, kSessionIdMax),
       g = checked(gameId, kGameIdMax), setupText = jsonText(setup, kSetupMax),
       stateText = jsonText(state, kStateMax), viewText = jsonText(peerView, kViewMax),
       timerText = jsonText(timer, kTimerMax),
       scoresText = jsonText(scores, kScoresMax)](std::uint32_t rid) -> proto::AnyMessage {
    return proto::GameOpen{{.rid = rid,
                            .convId = c,
                            .sessionId = s,
                            .gameId = g,
                            .setup = setupText,
                            .state = stateText,
                            .view = viewText,
                            .timer = timerText,
                            .tally = scoresText}};
  };
  co_return co_await requestSession(port_, std::move(build));
}

QCoro::Task<GameServerSession> GamesClient::accept(std::string sessionId) {
  V2Requests::Build build = sessionRequest<proto::GameAccept>(sessionId);
  co_return co_await requestSession(port_, std::move(build));
}

QCoro::Task<> GamesClient::decline(std::string sessionId) {
  V2Requests::Build build = sessionRequest<proto::GameDecline>(sessionId);
  // The acknowledgement holds nothing to convert, so this calls the port directly and must
  // translate the failure itself.
  try {
    co_await port_.call(std::move(build));
  } catch (const V2RequestError& e) {
    throw gameServerErrorOf(e);
  }
}

QCoro::Task<GameServerSession> GamesClient::claim(std::string sessionId) {
  V2Requests::Build build = sessionRequest<proto::GameClaim>(sessionId);
  co_return co_await requestSession(port_, std::move(build));
}

QCoro::Task<std::optional<GameServerSession>> GamesClient::resume(std::string convId) {
  V2Requests::Build build =
      [c = checked(convId, kConvIdMax)](std::uint32_t rid) -> proto::AnyMessage {
    return proto::GameResume{{.rid = rid, .convId = c}};
  };
  std::optional<proto::GameSessionMsg> answer;
  try {
    // gameRequest would already have turned the error into a GameServerException; calling callAs
    // directly keeps the original key for the "not_found" test below.
    answer = co_await callAs<proto::GameSessionMsg>(port_, std::move(build));
  } catch (const V2RequestError& e) {
    if (e.key != "not_found") throw gameServerErrorOf(e);
  }
  if (!answer) co_return std::nullopt;
  co_return gameSessionOf(answer->session);
}

// The lease epoch and sequence number go out as the caller gives them; nothing here retries or
// renumbers. The sequence number in the result is the one to pass with the next commit: a commit
// sent with 1 and answered with 2 is followed by one with 2.
QCoro::Task<GameCommitResult> GamesClient::commit(std::string sessionId, GameCommit commit) {
  V2Requests::Build build =
      [s = checked(sessionId, kSessionIdMax), epoch = static_cast<std::uint32_t>(commit.leaseEpoch),
       seq = static_cast<std::uint64_t>(commit.seq), stateText = jsonText(commit.state, kStateMax),
       viewText = jsonText(commit.peerView, kViewMax), turn = checked(commit.turn, kUserIdMax),
       winner = checked(commit.winner, kUserIdMax), finished = commit.finished,
       timerText = jsonText(commit.timer, kTimerMax),
       scoresText = jsonText(commit.scores, kScoresMax),
       actor = checked(commit.lastActor, kUserIdMax)](std::uint32_t rid) -> proto::AnyMessage {
    return proto::GameCommit{{.rid = rid,
                              .sessionId = s,
                              .leaseEpoch = epoch,
                              .seq = seq,
                              .state = stateText,
                              .view = viewText,
                              .currentPlayer = turn,
                              .winner = winner,
                              .finished = finished,
                              .timer = timerText,
                              .tally = scoresText,
                              .lastActor = actor}};
  };
  const proto::GameCommitted done =
      co_await gameRequest<proto::GameCommitted>(port_, std::move(build));
  co_return GameCommitResult{static_cast<std::int64_t>(done.seq),
                             static_cast<std::int64_t>(done.updatedAt)};
}

QCoro::Task<> GamesClient::leave(std::string sessionId) {
  V2Requests::Build build =
      [s = checked(sessionId, kSessionIdMax)](std::uint32_t rid) -> proto::AnyMessage {
    return proto::GameLeave{{.rid = rid, .sessionId = s, .value3 = false}};
  };
  // As in decline, the answer is dropped, so the translation of errors is done here instead of in
  // gameRequest.
  try {
    co_await port_.call(std::move(build));
  } catch (const V2RequestError& e) {
    throw gameServerErrorOf(e);
  }
}

// Sets the flag first, so that a handler reached during the cancelling stays silent. Requests
// already awaiting an answer are not stopped, and a repeated call finds no subscriptions left.
QCoro::Task<> GamesClient::dispose() {
  disposed_ = true;
  for (auto& s : subscriptions_) s.cancel();
  subscriptions_.clear();
  co_return;
}

}  // namespace qv::v2

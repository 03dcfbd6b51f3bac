/*
 * Runs a guessing game in which one player answers a question in secret and the other guesses the
 * answer. A round goes through opt-in, answer, guess and reveal, and then back to opt-in until the
 * rounds are used up or the first one is declined. Player actions come in through apply() and
 * expired timers through onTimeout(); both move the phase with the same helpers. Questions come
 * from a shuffled queue of ids that fits the agreed tone. viewFor() shows each player only what
 * they may know, while snapshot() and restore() carry the full state.
 */
#include "games_engine_content/knowme/knowme_session.h"

#include <algorithm>

#include "games_core/errors.h"
#include "games_core/json_read.h"
#include "games_engine_content/packs/builtin_packs.h"
#include "games_engine_content/session_json.h"

namespace qv::games::content {

const ContentPack& knowmePack(ToneLevel tone) {
  switch (tone) {
    case ToneLevel::medium:
      return builtinPack("knowme_medium");
    case ToneLevel::deep:
      return builtinPack("knowme_deep");
    case ToneLevel::light:
      break;
  }
  // Light leaves the switch to end here, so a value outside the enum also gets a pack.
  return builtinPack("knowme_light");
}

KnowmeSession::KnowmeSession(std::vector<std::string> players, std::int64_t seed,
                             const base::Clock& clock)
    : GameSession(std::move(players), seed, clock) {
  // The parameter hides the players() accessor and has been moved from by now, so the sizes must
  // come through this->players().
  optIns_.assign(this->players().size(), std::nullopt);
  points_.assign(this->players().size(), 0);
  timer().start(kOptInTime);
}

int KnowmeSession::seatOf(const std::string& id) const {
  for (std::size_t i = 0; i < players().size(); ++i) {
    if (players()[i] == id) return static_cast<int>(i);
  }
  return -1;
}

// Clamps to the last seat and gives a static empty string when there are no players, so the
// returned reference stays valid either way.
const std::string& KnowmeSession::seat(std::int64_t index) const {
  static const std::string none;
  if (players().empty()) return none;
  return players()[std::min<std::size_t>(static_cast<std::size_t>(index), players().size() - 1)];
}

// The roles follow from the round number alone: seat 0 is the subject in round 0, seat 1 in round
// 1, and so on. Whatever raises round_ therefore also swaps the roles.
const std::string& KnowmeSession::subject() const {
  return seat(round_ % 2);
}
const std::string& KnowmeSession::guesser() const {
  return seat(1 - round_ % 2);
}

const ContentItem& KnowmeSession::question() const {
  const ContentPack& pack = knowmePack(tone_);
  if (queue_.empty()) return pack.items().front();
  auto n = static_cast<std::int64_t>(queue_.size());
  // The double modulo also brings a negative restored position into range: with qPos_ -1 and 5
  // questions it is (-1 + 5) % 5 = 4. The empty queue is handled first because n would be 0.
  std::int64_t at = ((qPos_ % n) + n) % n;
  const ContentItem* item = pack.find(queue_[static_cast<std::size_t>(at)]);
  return item ? *item : pack.items().front();
}

void KnowmeSession::buildQueue() {
  queue_.clear();
  for (const auto& item : knowmePack(tone_).items()) queue_.push_back(item.id);
  rng().shuffle(queue_);
  qPos_ = 0;
}

// Past the last question the queue is shuffled anew, so questions repeat only after all have been
// used or the tone has changed. The old secret and guess must go, as they are indexes into the
// previous question's options.
void KnowmeSession::nextQuestion() {
  ++qPos_;
  if (qPos_ >= static_cast<std::int64_t>(queue_.size())) buildQueue();
  secret_.reset();
  guess_.reset();
  guessPassed_ = false;
}

void KnowmeSession::startAnswer() {
  phase_ = "answer";
  secret_.reset();
  guess_.reset();
  guessPassed_ = false;
  timer().start(kAnswerTime);
}

void KnowmeSession::toOptIn() {
  phase_ = "optin";
  std::fill(optIns_.begin(), optIns_.end(), std::nullopt);
  secret_.reset();
  guess_.reset();
  guessPassed_ = false;
  timer().start(kOptInTime);
}

// The round takes the lighter of the two chosen tones: deep and medium give medium, light and
// anything give light. The comparison with tone_ must come before it is overwritten, since the
// queue holds ids of the old tone's pack. With the same tone the queue just moves on by one.
ActionResult KnowmeSession::startRound() {
  ToneLevel roundTone = ToneLevel::deep;
  for (const auto& t : optIns_) roundTone = std::min(roundTone, toneOrLight(Json(t.value_or(""))));
  bool rebuild = queue_.empty() || roundTone != tone_;
  tone_ = roundTone;
  std::fill(optIns_.begin(), optIns_.end(), std::nullopt);
  if (rebuild) {
    buildQueue();
  } else {
    nextQuestion();
  }
  startAnswer();
  return ActionResult::accepted();
}

ActionResult KnowmeSession::declineRound() {
  // Declining the very first round ends the game. Later it only costs that round, and the roles
  // swap as after a played one.
  if (round_ == 0) return finish("declined");
  ++round_;
  if (round_ >= kRounds) return finish("completed");
  toOptIn();
  return ActionResult::accepted();
}

ActionResult KnowmeSession::advance() {
  ++round_;
  if (round_ >= kRounds) return finish("completed");
  toOptIn();
  return ActionResult::accepted();
}

ActionResult KnowmeSession::finish(const char* reason) {
  phase_ = "done";
  endReason_ = reason;
  timer().stop();
  winner_.reset();
  std::int64_t a = points_.size() > 0 ? points_[0] : 0;
  std::int64_t b = points_.size() > 1 ? points_[1] : 0;
  // A right guess gives both seats a point, so scores stay equal in play and no winner is named.
  // Only unequal points read by restore() can produce one, and only in a completed game.
  if (std::string_view(reason) == "completed" && a != b) winner_ = a > b ? seat(0) : seat(1);
  recordResult(winner_);
  return ActionResult::ended(winner_);
}

bool KnowmeSession::validIndex(const std::optional<std::int64_t>& index) const {
  return index && *index >= 0 && *index < static_cast<std::int64_t>(question().options.size());
}

// Each branch checks the phase, then the turn and the arguments where they matter, before it
// changes anything, so a rejected action leaves the state as it was.
ActionResult KnowmeSession::apply(const GameAction& action, const std::string& by) {
  if (phase_ == "done") return ActionResult::rejected("finished");
  int seat = seatOf(by);
  if (seat < 0) return ActionResult::rejected("unknown_player");
  const std::string& type = action.type;
  if (type == "optin") {
    if (phase_ != "optin") return ActionResult::rejected("bad_phase");
    auto tone = textArg(action.data, "tone");
    if (!tone || !toneFromName(*tone)) return ActionResult::rejected("bad_tone");
    // A player may opt in again with another tone until the other one has chosen; the last choice
    // counts.
    optIns_[seat] = *tone;
    if (std::all_of(optIns_.begin(), optIns_.end(), [](const auto& t) { return t.has_value(); })) {
      return startRound();
    }
    return ActionResult::accepted();
  }
  if (type == "decline") {
    if (phase_ != "optin") return ActionResult::rejected("bad_phase");
    return declineRound();
  }
  if (type == "answer") {
    if (phase_ != "answer") return ActionResult::rejected("bad_phase");
    if (by != subject()) return ActionResult::rejected("not_your_turn");
    auto index = intArg(action.data, "index");
    if (!validIndex(index)) return ActionResult::rejected("out_of_range");
    secret_ = *index;
    phase_ = "guess";
    timer().start(kGuessTime);
    return ActionResult::accepted();
  }
  if (type == "guess") {
    if (phase_ != "guess") return ActionResult::rejected("bad_phase");
    if (by != guesser()) return ActionResult::rejected("not_your_turn");
    auto index = intArg(action.data, "index");
    if (!validIndex(index)) return ActionResult::rejected("out_of_range");
    guess_ = *index;
    // Both are optionals, so a secret missing after a restore does not match the guess and gives
    // no points.
    if (guess_ == secret_) {
      for (auto& p : points_) ++p;
    }
    phase_ = "reveal";
    timer().start(kRevealTime);
    return ActionResult::accepted();
  }
  // Either player may skip, even once the secret is set. The round and the roles stay, and the
  // subject answers a new question with a fresh timer.
  if (type == "skip") {
    if (phase_ != "answer" && phase_ != "guess") return ActionResult::rejected("bad_phase");
    nextQuestion();
    startAnswer();
    return ActionResult::accepted();
  }
  if (type == "next") {
    if (phase_ != "reveal") return ActionResult::rejected("bad_phase");
    return advance();
  }
  return ActionResult::rejected("bad_action");
}

// Silence has a result in each phase: in the opt-in it counts as declining, so it ends the game in
// round 0. An unanswered question is replaced, a missing guess goes to the reveal without points,
// and the reveal moves on by itself.
ActionResult KnowmeSession::onTimeout() {
  if (phase_ == "optin") return declineRound();
  if (phase_ == "answer") {
    nextQuestion();
    startAnswer();
    return ActionResult::accepted();
  }
  if (phase_ == "guess") {
    guessPassed_ = true;
    guess_.reset();
    phase_ = "reveal";
    timer().start(kRevealTime);
    return ActionResult::accepted();
  }
  if (phase_ == "reveal") return advance();
  return ActionResult::rejected("finished");
}

std::optional<std::string> KnowmeSession::currentPlayer() const {
  if (phase_ == "answer") return subject();
  if (phase_ == "guess") return guesser();
  return std::nullopt;
}

// The part shared by views and snapshots. Snapshots ask for the tone in the opt-in too, because
// startRound() compares it with the next one to see whether the queue still fits.
Json KnowmeSession::common(bool toneAlways) const {
  bool optin = phase_ == "optin";
  bool asking = phase_ == "answer" || phase_ == "guess" || phase_ == "reveal";
  Json points = Json::object();
  for (std::size_t i = 0; i < players().size(); ++i) points[players()[i]] = points_[i];
  Json j = Json::object();
  j["phase"] = phase_;
  j["tone"] = optin && !toneAlways ? Json(nullptr) : Json(nameOf(tone_));
  j["round"] = round_;
  j["rounds"] = kRounds;
  j["subject"] = optin ? Json(nullptr) : Json(subject());
  j["guesser"] = optin ? Json(nullptr) : Json(guesser());
  if (asking) {
    const ContentItem& q = question();
    j["questionId"] = q.id;
    j["question"] = q.text;
    j["options"] = q.options;
  } else {
    j["questionId"] = nullptr;
    j["question"] = nullptr;
    j["options"] = nullptr;
  }
  j["points"] = std::move(points);
  j["finished"] = isFinished();
  j["winner"] = orNull(winner_);
  j["endReason"] = orNull(endReason_);
  j["turn"] = orNull(currentPlayer());
  return j;
}

Json KnowmeSession::viewFor(const std::string& viewer) const {
  Json j = common(false);
  int seat = seatOf(viewer);
  bool reveal = phase_ == "reveal";
  j["optedIn"] = seat >= 0 && optIns_[seat].has_value();
  bool peer = false;
  for (std::size_t i = 0; i < players().size(); ++i) {
    if (static_cast<int>(i) != seat && optIns_[i]) peer = true;
  }
  j["peerOptedIn"] = peer;
  // The subject sees their own answer during the guess; the guesser gets null until the reveal.
  bool seesSecret = reveal || (phase_ == "guess" && viewer == subject());
  j["secret"] = seesSecret ? orNull(secret_) : Json(nullptr);
  j["guess"] = reveal ? orNull(guess_) : Json(nullptr);
  j["guessPassed"] = reveal ? guessPassed_ : false;
  j["timer"] = timer().toJson();
  return j;
}

// Holds the secret, both chosen tones and the coming questions, so it is not for showing to a
// player.
Json KnowmeSession::snapshot() const {
  Json j = common(true);
  Json optIns = Json::object();
  for (std::size_t i = 0; i < players().size(); ++i) {
    if (optIns_[i]) optIns[players()[i]] = *optIns_[i];
  }
  j["optIns"] = std::move(optIns);
  j["queue"] = queue_;
  j["qPos"] = qPos_;
  j["secret"] = orNull(secret_);
  j["guess"] = orNull(guess_);
  j["guessPassed"] = guessPassed_;
  writeBaseState(j);
  return j;
}

// An unknown phase falls back to the opt-in. The error for a missing queue is thrown before any
// member is assigned, so the session is then left as it was. Roles and turn are not read, as they
// follow from the round and the phase.
void KnowmeSession::restore(const Json& s) {
  std::string phase = readTextOr(s, "phase", "optin");
  if (phase != "answer" && phase != "guess" && phase != "reveal" && phase != "done") {
    phase = "optin";
  }
  std::vector<std::optional<std::string>> optIns(players().size());
  if (const Json* stored = readOptObject(s, "optIns")) {
    for (std::size_t i = 0; i < players().size(); ++i) {
      if (const Json* v = member(*stored, players()[i])) {
        // A stored tone that is no string is kept as its JSON text and still counts as opted in.
        // The replace handler keeps dump() from throwing on invalid UTF-8.
        optIns[i] = v->is_string() ? v->get<std::string>()
                                   : v->dump(-1, ' ', false, Json::error_handler_t::replace);
      }
    }
  }
  auto queue = readTextList(s, "queue");
  // The question lookup needs a queue in every asking phase.
  if (queue.empty() && (phase == "answer" || phase == "guess" || phase == "reveal")) {
    throw FormatError("bad knowme snapshot");
  }
  phase_ = phase;
  optIns_ = std::move(optIns);
  tone_ = member(s, "tone") ? toneOrLight(s["tone"]) : ToneLevel::light;
  // A round count past the game's length would never reach its end.
  round_ = std::clamp<std::int64_t>(readNumberOr(s, "round", 0), 0,
                                    phase_ == "done" ? kRounds : kRounds - 1);
  // Read modulo the queue; bounded so that counting on cannot overflow.
  constexpr std::int64_t kFar = std::int64_t{1} << 40;
  qPos_ = std::clamp<std::int64_t>(readNumberOr(s, "qPos", 0), -kFar, kFar);
  queue_ = std::move(queue);
  secret_ = readOptNumber(s, "secret");
  guess_ = readOptNumber(s, "guess");
  guessPassed_ = isTrue(s, "guessPassed");
  points_.assign(players().size(), 0);
  if (const Json* points = readOptObject(s, "points")) {
    for (std::size_t i = 0; i < players().size(); ++i) {
      points_[i] = readNumberOr(*points, players()[i], 0);
    }
  }
  // The outcome is read back without calling finish(), so restoring an ended game does not record
  // its result again.
  winner_ = readOptText(s, "winner");
  endReason_ = readOptText(s, "endReason");
  restoreRng(s);
  restoreTimer(s);
  restoreTally(s);
}

const GameDefinition& knowmeDefinition() {
  static const GameDefinition def = [] {
    GameDefinition d;
    d.id = "knowme";
    d.title = "How Well Do You Know Me";
    d.category = GameCategory::bonding;
    d.description = "Answer about yourself in secret; your partner guesses.";
    // The factory dereferences the clock, so the session parameters must carry one.
    d.factory = [](const SessionParams& p) {
      return std::make_unique<KnowmeSession>(p.players, p.seed, *p.clock);
    };
    return d;
  }();
  return def;
}

}  // namespace qv::games::content

/*
 * Runs a would-you-rather game as a phase machine that goes from "optin" to "pick" to "reveal" and
 * back to "optin" for the next round. apply() is the entry point for moves: the last acceptance
 * draws a card, the last pick opens the reveal, and finish() closes the game from several places.
 * Each tone has its own shuffled deck and cursor, both kept across rounds, and current_ holds the
 * pack position of the drawn card. viewFor() hides the other player's pick until the reveal, while
 * snapshot() writes the full state that restore() checks and takes back.
 */
#include "games_engine_content/wyr/wyr_session.h"

#include <algorithm>
#include <numeric>

#include "games_core/errors.h"
#include "games_core/json_read.h"
#include "games_engine_content/packs/builtin_packs.h"
#include "games_engine_content/session_json.h"

namespace qv::games::content {

namespace {

// The index is the tone number used by tone_, packOf(), deck_ and cursor_. The names are also the
// keys of the saved decks and cursors, so a changed name or order would misread existing
// snapshots.
constexpr const char* kWyrTones[] = {"light", "medium"};

[[noreturn]] void badWyrSnapshot() {
  throw FormatError("bad wyr snapshot");
}

}  // namespace

const ContentPack& wyrPackFor(ToneLevel tone) {
  return builtinPack(tone == ToneLevel::medium ? "wyr_playful" : "wyr_neutral");
}

// An index other than 1 falls to the light pack.
const ContentPack& WyrSession::packOf(int tone) {
  return wyrPackFor(tone == 1 ? ToneLevel::medium : ToneLevel::light);
}

// discuss_ is drawn before either list is chosen and indexes both, so both need kPrompts entries;
// a shorter initializer would leave null pointers at the end.
const std::array<const char*, WyrSession::kPrompts>& WyrSession::matchedPrompts() {
  static const std::array<const char*, kPrompts> list = {
      "What made this an easy pick for both of you?",
      "Would you still pick it if it lasted a whole year?",
      "What would be the best part of that choice?",
      "Is there a memory this reminds you of?",
      "What would you do first if you chose it today?",
      "Which choice would your friends have guessed for you?",
  };
  return list;
}

const std::array<const char*, WyrSession::kPrompts>& WyrSession::differedPrompts() {
  static const std::array<const char*, kPrompts> list = {
      "What pulled you toward your side?",
      "Can either of you be talked into the other option?",
      "What would you need to see to switch?",
      "What do you think your partner liked about their choice?",
      "How would you plan a day that fits both choices?",
      "Is there a version of this where both of you win?",
  };
  return list;
}

// A rounds value outside the range is clamped rather than refused: 0 becomes 1 and 50 becomes 20.
WyrSession::WyrSession(std::vector<std::string> players, std::int64_t seed, int rounds,
                       const base::Clock& clock)
    : GameSession(std::move(players), seed, clock), rounds_(std::clamp(rounds, 1, kMaxRounds)) {
  for (int t = 0; t < 2; ++t) {
    // A deck holds positions into its pack, not cards: a pack of three starts as 0, 1, 2 and is
    // then shuffled. Both shuffles use the session's one generator, light first.
    deck_[t].resize(packOf(t).items().size());
    std::iota(deck_[t].begin(), deck_[t].end(), 0);
    rng().shuffle(deck_[t]);
  }
  // Gives accepted_ and picks_ one entry per player; the code that indexes them by seat relies on
  // that size.
  resetOptIn();
}

std::unique_ptr<WyrSession> WyrSession::fromSetup(const Json& setup,
                                                  std::vector<std::string> players,
                                                  std::int64_t seed, const base::Clock& clock) {
  int rounds = kDefaultRounds;
  if (const Json* r = member(setup, "rounds")) {
    // The clamp works on 64 bits before the cast. Narrowing first could turn 4294967301 into 5,
    // where the clamp gives 20.
    if (auto n = integerOf(*r))
      rounds = static_cast<int>(std::clamp<std::int64_t>(*n, 1, kMaxRounds));
  }
  return std::make_unique<WyrSession>(std::move(players), seed, rounds, clock);
}

// Returns the first matching seat, or -1 for an id that is not playing; apply() must test for that
// before it indexes by seat.
int WyrSession::seatOf(const std::string& id) const {
  for (std::size_t i = 0; i < players().size(); ++i) {
    if (players()[i] == id) return static_cast<int>(i);
  }
  return -1;
}

// current_ is a position in the pack of the present tone, already looked up through the deck, so
// it must not be sent through deck_ again.
const ContentItem& WyrSession::item() const {
  const auto& items = packOf(tone_).items();
  return items[std::clamp<std::size_t>(current_, 0, items.size() - 1)];
}

// The cursor counts draws and is not wrapped itself; the modulo does that. With a deck of three,
// cursor 4 reads entry 1, so a used-up deck repeats in the same order. The deck must not be empty.
// Clearing the picks here means that a new card never starts with an old choice locked.
void WyrSession::draw() {
  const auto& deck = deck_[tone_];
  std::int64_t c = cursor_[tone_];
  current_ = deck[static_cast<std::size_t>(c % static_cast<std::int64_t>(deck.size()))];
  cursor_[tone_] = c + 1;
  std::fill(picks_.begin(), picks_.end(), std::nullopt);
}

// Leaves the tone, the decks and the cursors alone, so the next round keeps the tone and goes on
// to the next card.
void WyrSession::resetOptIn() {
  phase_ = "optin";
  accepted_.assign(players().size(), false);
  picks_.assign(players().size(), std::nullopt);
}

bool WyrSession::bothPicked() const {
  return std::all_of(picks_.begin(), picks_.end(), [](const auto& p) { return p.has_value(); });
}

// Two empty picks would also compare equal, so the answer means something only once both seats
// have picked.
bool WyrSession::matched() const {
  return picks_.size() >= 2 && picks_[0] == picks_[1];
}

// A game that ends before the first reveal records no result. phase_ stays as it was, so a game
// finished from the reveal still shows its picks.
ActionResult WyrSession::finish() {
  finished_ = true;
  timer().stop();
  if (played_ > 0) recordResult(std::nullopt);
  return ActionResult::ended();
}

// Each rejection comes before the change it guards, so a rejected action leaves the state as it
// was. The seat found here is a valid index for the rest of the method.
ActionResult WyrSession::apply(const GameAction& action, const std::string& by) {
  if (finished_) return ActionResult::rejected("finished");
  int seat = seatOf(by);
  if (seat < 0) return ActionResult::rejected("not_a_player");
  const std::string& type = action.type;
  if (type == "tone") {
    if (phase_ != "optin") return ActionResult::rejected("bad_phase");
    auto name = textArg(action.data, "tone");
    int tone = !name ? -1 : *name == "light" ? 0 : *name == "medium" ? 1 : -1;
    if (tone < 0) return ActionResult::rejected("bad_tone");
    // Consent is given for a certain tone, so a real change withdraws all acceptances, including
    // that of the player who made it. Sending the present tone again keeps them.
    if (tone != tone_) {
      tone_ = tone;
      accepted_.assign(players().size(), false);
    }
    return ActionResult::accepted();
  }
  if (type == "optin") {
    if (phase_ != "optin") return ActionResult::rejected("bad_phase");
    auto accept = boolArg(action.data, "accept");
    if (!accept) return ActionResult::rejected("bad_action");
    // A single refusal ends the whole game, not just this round.
    if (!*accept) return finish();
    accepted_[seat] = true;
    // The second of two acceptances draws the card. A repeated acceptance by the same player only
    // sets the same flag again and cannot start the round alone.
    if (std::all_of(accepted_.begin(), accepted_.end(), [](bool b) { return b; })) {
      draw();
      phase_ = "pick";
    }
    return ActionResult::accepted();
  }
  if (type == "pick") {
    if (phase_ != "pick") return ActionResult::rejected("bad_phase");
    auto choice = textArg(action.data, "choice");
    if (!choice || (*choice != "a" && *choice != "b")) return ActionResult::rejected("bad_choice");
    // A pick is final for its card; only a skip, which draws another card, clears it.
    if (picks_[seat]) return ActionResult::rejected("already_locked");
    picks_[seat] = *choice;
    // The prompt is chosen once and stored, so both players and later views show the same one.
    // played_ counts revealed cards only.
    if (bothPicked()) {
      phase_ = "reveal";
      ++played_;
      if (matched()) ++matches_;
      discuss_ = rng().nextInt(kPrompts);
    }
    return ActionResult::accepted();
  }
  // Either player can skip alone. The round number and played_ stay as they are, no new opt-in is
  // asked, and a pick already locked by the partner is dropped.
  if (type == "skip") {
    if (phase_ != "pick") return ActionResult::rejected("bad_phase");
    draw();
    return ActionResult::accepted();
  }
  if (type == "next") {
    if (phase_ != "reveal") return ActionResult::rejected("bad_phase");
    // With ten rounds, "next" after the reveal of round 10 ends the game instead of opening round
    // 11.
    if (round_ >= rounds_) return finish();
    ++round_;
    resetOptIn();
    return ActionResult::accepted();
  }
  if (type == "end") return finish();
  return ActionResult::rejected("bad_action");
}

// viewFor() sends this part to players, so it tells only whether a seat has picked, never what.
Json WyrSession::common() const {
  Json accepted = Json::object(), locked = Json::object();
  for (std::size_t i = 0; i < players().size(); ++i) {
    accepted[players()[i]] = static_cast<bool>(accepted_[i]);
    locked[players()[i]] = picks_[i].has_value();
  }
  Json j = Json::object();
  j["phase"] = phase_;
  j["round"] = round_;
  j["rounds"] = rounds_;
  j["tone"] = kWyrTones[tone_];
  j["accepted"] = std::move(accepted);
  j["locked"] = std::move(locked);
  j["matches"] = matches_;
  j["played"] = played_;
  j["finished"] = finished_;
  return j;
}

Json WyrSession::viewFor(const std::string& viewer) const {
  Json j = common();
  bool revealed = phase_ == "reveal";
  j["turn"] = nullptr;
  if (phase_ == "pick" || revealed) {
    const ContentItem& card = item();
    j["prompt"] = Json{{"text", card.text},
                       {"a", card.options.size() > 0 ? card.options[0] : std::string()},
                       {"b", card.options.size() > 1 ? card.options[1] : std::string()}};
  } else {
    j["prompt"] = nullptr;
  }
  Json picks = Json::object();
  for (std::size_t i = 0; i < players().size(); ++i) {
    // Before the reveal the partner's entry is left out altogether; the viewer's own is present,
    // and null until they pick. A viewer who is not a player gets an empty object.
    if (revealed || players()[i] == viewer) picks[players()[i]] = orNull(picks_[i]);
  }
  j["picks"] = std::move(picks);
  j["same"] = revealed ? Json(matched()) : Json(nullptr);
  j["discuss"] =
      revealed ? Json((matched() ? matchedPrompts() : differedPrompts())[discuss_]) : Json(nullptr);
  j["timer"] = timer().toJson();
  return j;
}

// Contains both picks even before the reveal, so it must not be shown to a player in place of
// viewFor().
Json WyrSession::snapshot() const {
  Json j = common();
  Json picks = Json::object(), deck = Json::object(), cursor = Json::object();
  for (std::size_t i = 0; i < players().size(); ++i) picks[players()[i]] = orNull(picks_[i]);
  for (int t = 0; t < 2; ++t) {
    deck[kWyrTones[t]] = deck_[t];
    cursor[kWyrTones[t]] = cursor_[t];
  }
  j["picks"] = std::move(picks);
  j["deck"] = std::move(deck);
  j["cursor"] = std::move(cursor);
  j["current"] = current_;
  j["discuss"] = discuss_;
  writeBaseState(j);
  return j;
}

// Decks, cursors, card and prompt are checked in locals before any member changes, so a snapshot
// refused by these checks leaves the session untouched. The saved "rounds" is not read: the
// constructor's value stays, and a saved round 12 becomes 10 in a ten-round session.
void WyrSession::restore(const Json& s) {
  std::string phase = readTextOr(s, "phase", "optin");
  std::int64_t round = readIntegerOr(s, "round", 1);
  const Json* toneValue = member(s, "tone");
  // The comparison gives 1 for "medium" and 0 for anything else, a missing tone included.
  int tone = toneValue && toneValue->is_string() && toneValue->get<std::string>() == "medium";
  const Json& accepted = readObject(s, "accepted");
  const Json& picks = readObject(s, "picks");
  const Json& deck = readObject(s, "deck");
  const Json& cursor = readObject(s, "cursor");
  std::array<std::vector<int>, 2> newDeck;
  std::array<std::int64_t, 2> newCursor{};
  for (int t = 0; t < 2; ++t) {
    auto positions = readIntegerList(deck, kWyrTones[t]);
    // Sorting a copy keeps the shuffled order for play. For a pack of three, 2, 0, 1 passes, while
    // 0, 0, 2 fails. A passing list holds only pack positions, which makes the later narrowing to
    // int harmless.
    std::vector<std::int64_t> sorted = positions;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::int64_t> expected(packOf(t).items().size());
    std::iota(expected.begin(), expected.end(), 0);
    // A deck holds every card of its pack once; a draw reads it modulo its
    // length and indexes the pack with what it finds.
    if (sorted != expected) badWyrSnapshot();
    newDeck[t].assign(positions.begin(), positions.end());
    newCursor[t] = readIntegerOr(cursor, kWyrTones[t], 0);
    // Real games draw a few hundred cards at most; far larger counts would
    // overflow on the next draw.
    if (newCursor[t] < 0 || newCursor[t] > (std::int64_t{1} << 40)) badWyrSnapshot();
  }
  std::int64_t current = readIntegerOr(s, "current", 0);
  std::int64_t discuss = readIntegerOr(s, "discuss", 0);
  // The card is checked against the pack of the restored tone, the one item() will index.
  if (current < 0 || current >= static_cast<std::int64_t>(packOf(tone).items().size()) ||
      discuss < 0 || discuss >= kPrompts) {
    badWyrSnapshot();
  }
  std::vector<bool> newAccepted;
  std::vector<std::optional<std::string>> newPicks;
  // Walks this session's players, not the saved ids, so both lists get exactly one entry per seat
  // in seat order.
  for (const auto& p : players()) {
    newAccepted.push_back(isTrue(accepted, p));
    newPicks.push_back(readOptText(picks, p));
  }
  // An unknown phase falls back to "optin", where a round starts afresh.
  phase_ = phase == "pick" || phase == "reveal" ? phase : "optin";
  // The last round is the one at least "rounds".
  round_ = static_cast<int>(std::clamp<std::int64_t>(round, 1, rounds_));
  tone_ = tone;
  accepted_ = std::move(newAccepted);
  picks_ = std::move(newPicks);
  deck_ = std::move(newDeck);
  cursor_ = newCursor;
  current_ = static_cast<int>(current);
  discuss_ = static_cast<int>(discuss);
  matches_ = readIntegerOr(s, "matches", 0);
  played_ = readIntegerOr(s, "played", 0);
  finished_ = isTrue(s, "finished");
  restoreRng(s);
  restoreTimer(s);
  restoreTally(s);
}

// Built once, on the first call, and shared afterwards. Both creators dereference p.clock, so the
// parameters must carry a clock.
const GameDefinition& wyrDefinition() {
  static const GameDefinition def = [] {
    GameDefinition d;
    d.id = "wyr";
    d.title = "Would You Rather";
    d.category = GameCategory::bonding;
    d.description = "Pick A or B in secret, then reveal and compare together.";
    d.factory = [](const SessionParams& p) {
      return std::make_unique<WyrSession>(p.players, p.seed, WyrSession::kDefaultRounds, *p.clock);
    };
    d.createWithSetup = [](const SessionParams& p, const Json& setup) {
      return WyrSession::fromSetup(setup, p.players, p.seed, *p.clock);
    };
    return d;
  }();
  return def;
}

}  // namespace qv::games::content

/*
 * Deals a hidden word from the seed, takes letter guesses in turn and ends the game when the word
 * is solved or the shared lives run out. The constructor deals at once; after that apply and
 * onTimeout drive the game, and each accepted step goes through either passTurn, which restarts
 * the turn timer, or finish, which stops it. What the players see and what is stored both start
 * from common, and the hidden word is added separately so that it cannot slip out while play goes
 * on. restore checks a stored state before it replaces the running one.
 */
#include "games_engine_word/hangman_session.h"

#include <algorithm>

#include "games_core/errors.h"
#include "games_core/json_read.h"
#include "games_engine_word/word_args.h"

namespace qv::games::word {

namespace {

[[noreturn]] void badHangmanSnapshot() {
  throw FormatError("bad hangman snapshot");
}

// The empty check is needed because all_of is true for an empty range. An empty word would also
// make allRevealed true, so the first guess would count as solving it.
bool isLowerWord(const std::string& w) {
  return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace

// The table is built on the first call, and its views point at string literals, so they stay valid
// for the whole run. The size 5 is repeated in deal as nextInt(5), so a change in the number of
// themes must be made in both places.
const std::array<HangmanTheme, 5>& HangmanSession::themes() {
  static const std::array<HangmanTheme, 5> table = {{
      {"Animals",
       "rabbit tiger zebra monkey turtle dolphin penguin giraffe elephant squirrel hedgehog "
       "octopus "
       "parrot falcon beaver otter badger buffalo camel donkey eagle ferret gazelle goose hamster "
       "iguana jaguar kangaroo lizard moose narwhal ostrich panda quail raccoon salmon toucan "
       "walrus "
       "yak weasel puffin lobster beetle spider swallow sparrow"},
      {"Food",
       "apple banana cherry orange mango peach lemon melon grape noodle pancake waffle biscuit "
       "cookie muffin pretzel popcorn pasta salad soup sandwich burrito dumpling omelette yogurt "
       "cheese butter honey almond walnut peanut carrot potato tomato pepper onion garlic spinach "
       "cabbage pumpkin cucumber radish broccoli avocado"},
      {"Nature",
       "forest river mountain valley desert island ocean meadow canyon glacier volcano waterfall "
       "rainbow thunder breeze blossom pebble boulder prairie swamp lagoon harbor cliff cavern "
       "tundra jungle orchard sunrise sunset twilight horizon lightning snowflake drizzle puddle "
       "moss fern willow maple cedar bamboo daisy tulip orchid clover thistle"},
      {"Home",
       "kitchen window blanket pillow curtain mirror carpet ladder basket candle cushion drawer "
       "garden hallway lantern mattress pantry shelf sofa teapot towel umbrella vase wardrobe "
       "fireplace doorbell balcony attic cellar chimney cupboard blender toaster kettle lamp rug "
       "clock picture bookcase hammock stool bucket broom sponge hanger"},
      {"Travel",
       "airport passport suitcase ticket station platform lighthouse compass journey voyage "
       "tourist luggage hostel camping backpack bicycle railway tunnel bridge ferry sailboat "
       "balloon highway roundabout postcard souvenir itinerary landmark museum festival market "
       "skyline village seaside trail detour caravan canoe pilot map harbor"},
  }};
  return table;
}

std::vector<std::string> HangmanSession::wordsOf(const HangmanTheme& theme) {
  std::vector<std::string> out;
  // Cuts at single spaces. For "moss fern" the first find gives 4, "moss" is stored and "fern"
  // remains; the next find gives npos, substr takes the whole rest and the loop ends. Two spaces
  // in a row would store an empty word.
  std::string_view rest = theme.words;
  while (!rest.empty()) {
    auto sp = rest.find(' ');
    out.emplace_back(rest.substr(0, sp));
    if (sp == std::string_view::npos) break;
    rest.remove_prefix(sp + 1);
  }
  return out;
}

HangmanSession::HangmanSession(std::vector<std::string> players, std::int64_t seed,
                               const base::Clock& clock)
    : GameSession(std::move(players), seed, clock) {
  deal();
}

// The theme is drawn before the word, and the word's range depends on the theme, so swapping the
// draws would give other words for the same seed. Both peers must make the same draws to hold the
// same word.
void HangmanSession::deal() {
  const auto& table = themes();
  const HangmanTheme& t = table[static_cast<std::size_t>(rng().nextInt(5))];
  auto words = wordsOf(t);
  theme_ = std::string(t.name);
  word_ = words[static_cast<std::size_t>(rng().nextInt(static_cast<int>(words.size())))];
  guessed_.clear();
  lives_ = kMaxLives;
  turn_ = 0;
  finished_ = false;
  solved_ = false;
  timer().start(kTurnTime);
}

bool HangmanSession::guessed(char c) const {
  return std::find(guessed_.begin(), guessed_.end(), c) != guessed_.end();
}

// Checks the word's letters, not the number of guesses, so one guessed letter covers all its
// places: "moss" is complete after m, o and s.
bool HangmanSession::allRevealed() const {
  return std::all_of(word_.begin(), word_.end(), [this](char c) { return guessed(c); });
}

std::optional<std::string> HangmanSession::currentPlayer() const {
  // A finished game has no player at the turn, which also makes the turn null in common. The check
  // for no players guards the modulo below against division by zero.
  if (finished_ || players().empty()) return std::nullopt;
  return players()[turn_ % players().size()];
}

// With two players the index goes 0, 1, 0. The timer starts again so that the next player gets the
// full turn time, not what the last one left.
ActionResult HangmanSession::passTurn() {
  turn_ = (turn_ + 1) % players().size();
  timer().start(kTurnTime);
  return ActionResult::accepted();
}

ActionResult HangmanSession::finish(bool solved) {
  finished_ = true;
  solved_ = solved;
  timer().stop();
  // The game is recorded without a winner even when solved, since the players win together. The
  // shared success is counted by the loop below, which gives each player one point.
  recordResult(std::nullopt);
  if (solved) {
    for (const auto& p : players()) tally().add(p, 1);
  }
  return ActionResult::ended();
}

// The checks run from the cheapest to the most specific, and all of them come before the first
// change, so a rejected action leaves the letters, lives, turn and timer as they were.
ActionResult HangmanSession::apply(const GameAction& action, const std::string& by) {
  if (finished_) return ActionResult::rejected("finished");
  if (action.type != "guess") return ActionResult::rejected("bad_action");
  if (currentPlayer() != by) return ActionResult::rejected("not_your_turn");
  auto letter = textArg(action.data, "letter");
  // The size is in bytes, so an accented letter stored as two UTF-8 bytes is refused here, as are
  // an empty text and "ab".
  if (!letter || letter->size() != 1) return ActionResult::rejected("bad_letter");
  char c = (*letter)[0];
  // Folds capitals by their distance from 'A': 'E' is 4 on from it and becomes 'e'. This must come
  // before the duplicate check, or "E" could be guessed after "e".
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (c < 'a' || c > 'z') return ActionResult::rejected("bad_letter");
  if (guessed(c)) return ActionResult::rejected("already_guessed");
  guessed_.push_back(c);
  // Only a miss costs a life, and a miss can never complete the word. A right guess on the last
  // life therefore leaves lives_ at 1 and either wins or passes the turn.
  if (word_.find(c) == std::string::npos) --lives_;
  if (allRevealed()) return finish(true);
  if (lives_ > 0) return passTurn();
  return finish(false);
}

ActionResult HangmanSession::onTimeout() {
  if (finished_) return ActionResult::rejected("finished");
  // Time running out costs the same life as a wrong letter but leaves guessed_ alone, so the
  // letters still open stay open.
  --lives_;
  if (lives_ > 0) return passTurn();
  return finish(false);
}

// Holds what a view and a snapshot share. The word itself must stay out of it, because viewFor
// passes this object on to the players during the game.
Json HangmanSession::common() const {
  Json guessed = Json::array();
  for (char c : guessed_) guessed.push_back(std::string(1, c));
  Json wins = Json::object();
  for (const auto& p : players()) wins[p] = tally().pointsOf(p);
  auto turn = currentPlayer();
  Json j = Json::object();
  j["theme"] = theme_;
  j["length"] = word_.size();
  j["guessed"] = std::move(guessed);
  j["lives"] = lives_;
  j["maxLives"] = kMaxLives;
  j["turn"] = turn ? Json(*turn) : Json(nullptr);
  j["finished"] = finished_;
  j["solved"] = solved_;
  j["winner"] = nullptr;
  j["wins"] = std::move(wins);
  return j;
}

Json HangmanSession::viewFor(const std::string&) const {
  Json j = common();
  Json letters = Json::array();
  // A hidden letter becomes null and keeps its place, so the length and the gaps stay visible:
  // "moss" with only s guessed gives null, null, "s", "s". Once finished, the unguessed letters
  // are shown too.
  for (char c : word_) {
    if (finished_ || guessed(c)) {
      letters.push_back(std::string(1, c));
    } else {
      letters.push_back(nullptr);
    }
  }
  j["letters"] = std::move(letters);
  if (finished_) j["word"] = word_;
  j["timer"] = timer().toJson();
  return j;
}

Json HangmanSession::snapshot() const {
  Json j = common();
  j["word"] = word_;
  writeBaseState(j);
  return j;
}

// Values are read into locals and checked before the first member is assigned, so a snapshot
// refused by these checks leaves the running game unchanged.
void HangmanSession::restore(const Json& s) {
  std::string word = readTextOr(s, "word", "");
  std::string theme = readTextOr(s, "theme", "");
  const Json* g = member(s, "guessed");
  if (!g || !g->is_array()) throwType("guessed", "a list of texts");
  std::vector<char> guessed;
  for (const auto& e : *g) {
    if (!e.is_string()) throwType("guessed", "a list of texts");
    const auto& t = e.get_ref<const std::string&>();
    // The size is tested first, so t[0] is read only from a text of one character.
    if (t.size() != 1 || t[0] < 'a' || t[0] > 'z') badHangmanSnapshot();
    if (std::find(guessed.begin(), guessed.end(), t[0]) != guessed.end()) badHangmanSnapshot();
    guessed.push_back(t[0]);
  }
  std::int64_t lives = readIntegerOr(s, "lives", kMaxLives);
  auto turnId = readOptText(s, "turn");
  bool finished = isTrue(s, "finished");
  bool solved = isTrue(s, "solved");
  // Called for its checks alone: the result is dropped here, and restoreRng loads the state
  // further down.
  readRng(s);
  if (!member(s, "timer") || !s["timer"].is_object()) throwType("timer", "an object");
  // Every later call indexes the word and counts lives down from here.
  if (!isLowerWord(word) || lives < 0 || lives > kMaxLives || (lives == 0 && !finished)) {
    badHangmanSnapshot();
  }
  refuseZeroRng(s, "bad hangman snapshot");

  word_ = std::move(word);
  theme_ = std::move(theme);
  guessed_ = std::move(guessed);
  lives_ = static_cast<int>(lives);
  turn_ = 0;
  // A null turn, as a finished game writes it, or a name that is not among the players leaves the
  // first player at the turn.
  if (turnId) {
    for (std::size_t i = 0; i < players().size(); ++i) {
      if (players()[i] == *turnId) turn_ = i;
    }
  }
  finished_ = finished;
  solved_ = solved;
  restoreRng(s);
  restoreTimer(s);
  restoreTally(s);
}

const GameDefinition& hangmanDefinition() {
  static const GameDefinition def = [] {
    GameDefinition d;
    d.id = "hangman";
    d.title = "Hangman Pair";
    d.category = GameCategory::cooperative;
    d.minPlayers = 2;
    d.maxPlayers = 2;
    d.description = "Take turns guessing letters to find the hidden word together.";
    d.kind = GameKind::turnBased;
    // The clock is dereferenced, so the parameters must carry one. The new session has already
    // dealt its word when this returns.
    d.factory = [](const SessionParams& p) -> std::unique_ptr<GameSession> {
      return std::make_unique<HangmanSession>(p.players, p.seed, *p.clock);
    };
    return d;
  }();
  return def;
}

}  // namespace qv::games::word

/*
 * Runs the game as a small state machine. startRound opens the "draw" phase, a matching guess or
 * the timer leads to "reveal", and "next" or the timer then starts another round or ends in
 * "done". apply checks seat, phase and role before it passes work to stroke or guess, so those two
 * rely on its checks. viewFor and snapshot both extend common(), but only viewFor holds back the
 * word. Deck, decoys and shuffles draw on one generator, so the order of the draws decides what a
 * seed deals.
 */
#include "games_engine_canvas/pictionary_session.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "games_core/errors.h"
#include "games_core/json_read.h"
#include "games_core/text_units.h"
#include "games_engine_canvas/canvas_args.h"
#include "games_engine_canvas/letter_classes.h"

namespace qv::games::canvas {

namespace {

[[noreturn]] void badPictionarySnapshot() {
  throw FormatError("bad pictionary snapshot");
}

// Code points above 0xFFFF take a surrogate pair in UTF-16, so they count as two.
std::size_t unitsOf(char32_t cp) {
  return cp > 0xFFFF ? 2 : 1;
}

std::size_t unitsOf(const std::u32string& s) {
  std::size_t n = 0;
  for (char32_t cp : s) n += unitsOf(cp);
  return n;
}

// Folds space runs and trims, in place.
void foldSpaces(std::vector<char32_t>& cps) {
  std::vector<char32_t> out;
  out.reserve(cps.size());
  for (char32_t cp : cps) {
    // A space is kept only after a kept non-space, which drops leading spaces and the rest of each
    // run. At most one trailing space is left for the loop below.
    if (cp == U' ' && (out.empty() || out.back() == U' ')) continue;
    out.push_back(cp);
  }
  while (!out.empty() && out.back() == U' ') out.pop_back();
  cps = std::move(out);
}

}  // namespace

const std::array<std::string_view, PictionarySession::kWordCount>& PictionarySession::words() {
  // The array size is fixed, so surplus words do not compile, while missing ones would leave empty
  // views at the end that the deck could still deal. Change kWordCount together with the list.
  static const std::array<std::string_view, kWordCount> list = {
      "apple",     "banana",   "cherry",      "pizza",      "sandwich",   "cookie",
      "carrot",    "pear",     "grapes",      "lemon",      "pumpkin",    "mushroom",
      "popcorn",   "pancake",  "donut",       "cheese",     "egg",        "bread",
      "ice cream", "cupcake",  "watermelon",  "corn",       "dog",        "cat",
      "fish",      "bird",     "horse",       "cow",        "pig",        "sheep",
      "rabbit",    "turtle",   "frog",        "snake",      "elephant",   "giraffe",
      "monkey",    "penguin",  "owl",         "duck",       "butterfly",  "spider",
      "bee",       "snail",    "whale",       "shark",      "dolphin",    "octopus",
      "crab",      "lion",     "tiger",       "bear",       "dinosaur",   "dragon",
      "house",     "castle",   "bridge",      "tent",       "lighthouse", "windmill",
      "tower",     "barn",     "igloo",       "fence",      "door",       "window",
      "stairs",    "chimney",  "garden",      "tree",       "flower",     "cactus",
      "leaf",      "mountain", "volcano",     "island",     "river",      "rainbow",
      "cloud",     "sun",      "moon",        "star",       "snowman",    "umbrella",
      "lightning", "wave",     "campfire",    "beach",      "desert",     "forest",
      "waterfall", "tornado",  "car",         "bus",        "train",      "bicycle",
      "boat",      "airplane", "helicopter",  "rocket",     "submarine",  "tractor",
      "truck",     "scooter",  "sailboat",    "balloon",    "kite",       "anchor",
      "wheel",     "ladder",   "bucket",      "broom",      "clock",      "key",
      "lamp",      "candle",   "chair",       "table",      "bed",        "mirror",
      "scissors",  "hammer",   "saw",         "shovel",     "telescope",  "compass",
      "map",       "camera",   "phone",       "computer",   "television", "headphones",
      "guitar",    "piano",    "drum",        "trumpet",    "violin",     "book",
      "pencil",    "backpack", "glasses",     "hat",        "sock",       "boot",
      "scarf",     "crown",    "ring",        "necklace",   "mitten",     "shirt",
      "bottle",    "cup",      "teapot",      "fork",       "spoon",      "bowl",
      "basket",    "present",  "trophy",      "medal",      "flag",       "robot",
      "ghost",     "wizard",   "pirate",      "astronaut",  "mermaid",    "fairy",
      "knight",    "treasure", "heart",       "bell",       "tooth",      "eye",
      "hand",      "foot",     "soccer ball", "skateboard", "swing",      "slide",
      "yo-yo",     "puzzle",   "dice",        "chess",      "bowling",    "fishing",
      "camping",   "painting", "dancing",     "sleeping"};
  return list;
}

std::string PictionarySession::sanitizeGuess(std::string_view text) {
  std::vector<char32_t> kept;
  for (char32_t cp : decodeUtf8(text)) {
    // Filtering comes before the length cut, so dropped characters do not use up the limit.
    if (isLetterOrNumber(cp) || cp == U' ' || cp == U'\'' || cp == U'-') kept.push_back(cp);
  }
  foldSpaces(kept);
  if (utf16Length(kept) > kMaxGuessLength) {
    // Cut whole code points only: half a surrogate pair is no text.
    std::size_t units = 0, n = 0;
    // With 39 units taken, a letter of two units would make 41, so the cut falls before it and the
    // guess keeps 39.
    while (n < kept.size() && units + unitsOf(kept[n]) <= kMaxGuessLength)
      units += unitsOf(kept[n++]);
    kept.resize(n);
    // The cut may fall just after a space, so the end is trimmed again.
    foldSpaces(kept);
  }
  return encodeUtf8(kept);
}

// Spaces, hyphens and apostrophes drop out, so "Ice-Cream" and "ice cream" both give "icecream".
// Guess and word must both pass through here before they are compared.
std::u32string PictionarySession::key(std::string_view text) {
  std::u32string out;
  for (char32_t cp : decodeUtf8(text)) {
    char32_t lower = toLowerCodePoint(cp);
    if (isLetterOrNumber(lower)) out.push_back(lower);
  }
  return out;
}

bool PictionarySession::matches(std::string_view guess, std::string_view word) {
  std::u32string g = key(guess), k = key(word);
  // A guess such as "--" survives sanitizeGuess but has an empty key, and it must not count as an
  // answer.
  if (g.empty()) return false;
  if (g == k) return true;
  // "grape" has five units and passes for "grapes". A guess of three units or fewer gets no such
  // help.
  if (unitsOf(g) > 3 && g + U's' == k) return true;
  // Only a bare s is added: "cats" matches "cat", but "cherries" does not match "cherry".
  return k + U's' == g;
}

PictionarySession::PictionarySession(std::vector<std::string> players, std::int64_t seed,
                                     const base::Clock& clock)
    : GameSession(std::move(players), seed, clock) {
  // The deck is a shuffled permutation of the word indices, so no word comes twice before the deck
  // wraps. Four rounds with one skip each use at most eight of the 190. startRound must come last,
  // because it takes a word from this deck and draws the decoys from the generator after the
  // shuffle.
  deck_.resize(kWordCount);
  std::iota(deck_.begin(), deck_.end(), 0);
  rng().shuffle(deck_);
  deckPos_ = 0;
  scores_ = {0, 0};
  startRound(0);
}

// Gives 0 or 1 for the first two players and -1 for anyone else, which apply uses to refuse
// outsiders.
int PictionarySession::seatOf(const std::string& id) const {
  for (std::size_t i = 0; i < players().size() && i < 2; ++i) {
    if (players()[i] == id) return static_cast<int>(i);
  }
  return -1;
}

const std::string& PictionarySession::drawer() const {
  // Rounds 0 and 2 go to the first player, 1 and 3 to the second. The second modulo keeps the
  // index in range when only one player is present.
  return players()[static_cast<std::size_t>(round_ % 2) % players().size()];
}

// The drawer stays the current player during "reveal" as well, although either seat may send
// "next" then.
std::optional<std::string> PictionarySession::currentPlayer() const {
  if (finished_) return std::nullopt;
  return drawer();
}

// Resets everything that belongs to one round. The scores and the deck position carry over from
// round to round.
void PictionarySession::startRound(int round) {
  round_ = round;
  phase_ = "draw";
  skipped_ = false;
  solved_ = false;
  strokes_.clear();
  points_ = 0;
  guesses_.clear();
  // The word must be set before makeChoices, which keeps decoys different from it and adds it to
  // the offer.
  word_ = takeWord();
  makeChoices();
  timer().start(kDrawTime);
}

std::string PictionarySession::takeWord() {
  // Wraps to the front when the deck runs out. This also covers a restored position past the end,
  // since restore refuses only negative ones.
  if (deckPos_ >= static_cast<std::int64_t>(deck_.size())) deckPos_ = 0;
  int index = deck_[static_cast<std::size_t>(deckPos_)];
  ++deckPos_;
  return std::string(words()[static_cast<std::size_t>(index)]);
}

void PictionarySession::makeChoices() {
  std::vector<std::string> decoys;
  // Draws again whenever a word repeats or equals the answer, until five different decoys are
  // found. The number of generator draws therefore varies, and any change here shifts all later
  // draws for the same seed.
  while (decoys.size() < static_cast<std::size_t>(kChoices - 1)) {
    std::string w(words()[rng().nextUint32() % kWordCount]);
    if (w == word_ || std::find(decoys.begin(), decoys.end(), w) != decoys.end()) continue;
    decoys.push_back(std::move(w));
  }
  // The answer joins last, so only the shuffle keeps its place from giving it away.
  decoys.push_back(word_);
  rng().shuffle(decoys);
  choices_ = std::move(decoys);
}

// Every check runs before anything is stored, so a rejected message leaves strokes_ and points_ as
// they were. The numbers in "p" are x and y in turn, so two of them make one point.
ActionResult PictionarySession::stroke(const Json& data) {
  auto c = intArg(data, "c");
  if (!c || *c < 0 || *c > 5) return ActionResult::rejected("bad_color");
  auto w = intArg(data, "w");
  if (!w || *w < 0 || *w > 2) return ActionResult::rejected("bad_width");
  auto isNew = boolArg(data, "new");
  if (!isNew) return ActionResult::rejected("bad_new");
  const Json* p = member(data, "p");
  if (!p || !p->is_array() || p->empty()) return ActionResult::rejected("bad_points");
  // The size is checked before the values are copied, which bounds the work for one message to 80
  // numbers, or 40 points.
  if (p->size() > kMaxStrokeNumbers) return ActionResult::rejected("too_big");
  if (p->size() % 2 != 0) return ActionResult::rejected("bad_points");
  std::vector<int> values;
  values.reserve(p->size());
  for (const auto& e : *p) {
    if (!e.is_number()) return ActionResult::rejected("bad_points");
    double d = e.get<double>();
    if (!std::isfinite(d)) return ActionResult::rejected("bad_points");
    // The clamp comes before the cast, because converting a double outside the range of int is
    // undefined. So 1000.9 and 1e300 both give 1000, and -5.7 gives 0.
    values.push_back(static_cast<int>(std::clamp(std::trunc(d), 0.0, 1000.0)));
  }
  auto n = static_cast<std::int64_t>(values.size() / 2);
  // The round's budget covers new and continued strokes alike: at 980 points, a message with 20
  // more fits and one with 21 is refused.
  if (points_ + n > kMaxRoundPoints) return ActionResult::rejected("limit");
  if (*isNew) {
    if (strokes_.size() >= kMaxStrokes) return ActionResult::rejected("limit");
    // No check against kMaxStrokePoints is needed here, since one message brings at most 40 points
    // and the limit is 600.
    strokes_.push_back(Stroke{static_cast<int>(*c), static_cast<int>(*w), std::move(values)});
  } else {
    if (strokes_.empty()) return ActionResult::rejected("no_stroke");
    // The points join the newest stroke, which keeps its own colour and width; the "c" and "w" of
    // this message are checked but not used.
    Stroke& last = strokes_.back();
    if (static_cast<std::int64_t>(last.p.size() / 2) + n > kMaxStrokePoints) {
      return ActionResult::rejected("limit");
    }
    last.p.insert(last.p.end(), values.begin(), values.end());
  }
  points_ += n;
  return ActionResult::accepted();
}

ActionResult PictionarySession::guess(const Json& data, const std::string& by) {
  const Json* text = member(data, "text");
  if (!text || !text->is_string()) return ActionResult::rejected("bad_text");
  std::string cleaned = sanitizeGuess(text->get_ref<const std::string&>());
  if (cleaned.empty()) return ActionResult::rejected("empty");
  // Right and wrong guesses count alike. The list is emptied by a new round or a skip, and either
  // one gives the guesser a fresh 40.
  if (guesses_.size() >= kMaxGuesses) return ActionResult::rejected("limit");
  guesses_.push_back(Guess{by, cleaned});
  if (matches(cleaned, word_)) {
    // This can happen only once a round, because toReveal leaves the "draw" phase and apply then
    // refuses further guesses.
    for (auto& s : scores_) s += 1;
    solved_ = true;
    return toReveal();
  }
  return ActionResult::accepted();
}

// Restarts the timer with the shorter reveal time, replacing whatever was left of the drawing
// time. solved_ tells whether a guess or the timeout led here.
ActionResult PictionarySession::toReveal() {
  phase_ = "reveal";
  timer().start(kRevealTime);
  return ActionResult::accepted();
}

ActionResult PictionarySession::advance() {
  // round_ counts from 0, so with four rounds the game ends on leaving round 3.
  if (round_ + 1 < kRounds) {
    startRound(round_ + 1);
    return ActionResult::accepted();
  }
  finished_ = true;
  phase_ = "done";
  timer().stop();
  // No winner is named, in line with the null "winner" in common().
  recordResult(std::nullopt);
  return ActionResult::ended();
}

ActionResult PictionarySession::apply(const GameAction& action, const std::string& by) {
  if (finished_) return ActionResult::rejected("finished");
  if (seatOf(by) < 0) return ActionResult::rejected("not_a_player");
  const std::string& type = action.type;
  // "next" is handled before the check for "draw", as it is the one action that belongs to
  // "reveal". Either player may send it.
  if (type == "next") {
    if (phase_ != "reveal") return ActionResult::rejected("not_reveal");
    return advance();
  }
  if (phase_ != "draw") return ActionResult::rejected("not_drawing");
  bool isDrawer = by == drawer();
  if (type == "stroke" || type == "undo" || type == "clear" || type == "skip") {
    if (!isDrawer) return ActionResult::rejected("not_drawer");
    if (type == "stroke") return stroke(action.data);
    if (type == "undo") {
      if (strokes_.empty()) return ActionResult::rejected("empty");
      // Undo hands the stroke's points back to the round's budget: removing one with 80 numbers
      // frees 40 points. points_ must stay equal to the sum over strokes_, or the limit in stroke
      // drifts.
      points_ -= static_cast<std::int64_t>(strokes_.back().p.size() / 2);
      strokes_.pop_back();
      return ActionResult::accepted();
    }
    if (type == "clear") {
      strokes_.clear();
      points_ = 0;
      return ActionResult::accepted();
    }
    // One skip a round: the flag stays set until startRound clears it.
    if (skipped_) return ActionResult::rejected("already_skipped");
    skipped_ = true;
    word_ = takeWord();
    makeChoices();
    // The old guesses were aimed at the old word. The strokes and the running timer are left as
    // they are.
    guesses_.clear();
    return ActionResult::accepted();
  }
  if (type == "guess") {
    if (isDrawer) return ActionResult::rejected("not_guesser");
    return guess(action.data, by);
  }
  return ActionResult::rejected("bad_action");
}

// A timeout while drawing reveals the word without a score; a timeout in "reveal" does the same as
// "next".
ActionResult PictionarySession::onTimeout() {
  if (finished_) return ActionResult::rejected("finished");
  if (phase_ == "draw") return toReveal();
  return advance();
}

namespace {

// An object with room for `n` members, so a snapshot at its limits does not
// grow hundreds of small member lists one step at a time.
Json objectFor(std::size_t n) {
  Json j = Json::object();
  j.get_ref<Json::object_t&>().reserve(n);
  return j;
}

Json arrayFor(std::size_t n) {
  Json j = Json::array();
  j.get_ref<Json::array_t&>().reserve(n);
  return j;
}

}  // namespace

Json PictionarySession::strokeJson(const Stroke& s) {
  Json j = objectFor(3);
  j["c"] = s.c;
  j["w"] = s.w;
  j["p"] = s.p;
  return j;
}

Json PictionarySession::guessJson(const Guess& g) {
  Json j = objectFor(2);
  j["by"] = g.by;
  j["t"] = g.t;
  return j;
}

Json PictionarySession::common() const {
  Json scores = objectFor(2);
  for (std::size_t i = 0; i < players().size() && i < 2; ++i) scores[players()[i]] = scores_[i];
  Json strokes = arrayFor(strokes_.size());
  for (const auto& s : strokes_) strokes.push_back(strokeJson(s));
  // Only the newest ten go out: with 13 guesses, from is 3 and entries 3 to 12 are shown.
  // "guessCount" below still gives the full number.
  std::size_t from = guesses_.size() > kGuessesShown ? guesses_.size() - kGuessesShown : 0;
  Json shown = arrayFor(guesses_.size() - from);
  for (std::size_t i = from; i < guesses_.size(); ++i) shown.push_back(guessJson(guesses_[i]));
  auto turn = currentPlayer();
  // Room for the members the view or the snapshot adds too.
  Json j = objectFor(24);
  j["round"] = round_;
  j["rounds"] = kRounds;
  j["phase"] = phase_;
  j["drawer"] = drawer();
  j["turn"] = turn ? Json(*turn) : Json(nullptr);
  j["finished"] = finished_;
  j["winner"] = nullptr;
  j["solved"] = solved_;
  j["skipped"] = skipped_;
  j["scores"] = std::move(scores);
  j["strokes"] = std::move(strokes);
  j["points"] = points_;
  j["guesses"] = std::move(shown);
  j["guessCount"] = guesses_.size();
  return j;
}

Json PictionarySession::viewFor(const std::string& viewer) const {
  Json j = common();
  bool isDrawer = viewer == drawer();
  bool isGuesser = !isDrawer && seatOf(viewer) >= 0;
  bool drawing = phase_ == "draw";
  // The drawer sees the word at all times, everyone else only once drawing is over. That includes
  // a viewer who holds no seat.
  j["word"] = (isDrawer || !drawing) ? Json(word_) : Json(nullptr);
  // The length is that of the key, so "ice cream" counts 8 without its space. It goes to every
  // viewer, even while the word is hidden.
  j["letters"] = key(word_).size();
  j["choices"] = (isGuesser && drawing) ? Json(choices_) : Json(nullptr);
  j["timer"] = timer().toJson();
  return j;
}

// Unlike a view, this holds the word and the choices in any phase, so it must not be sent to a
// guesser as it stands.
Json PictionarySession::snapshot() const {
  Json j = common();
  j["word"] = word_;
  j["choices"] = choices_;
  j["deck"] = deck_;
  j["deckPos"] = deckPos_;
  // "guesses" from common() holds only the last ten, so the full list is stored under its own key,
  // the one restore reads.
  Json all = arrayFor(guesses_.size());
  for (const auto& g : guesses_) all.push_back(guessJson(g));
  j["allGuesses"] = std::move(all);
  writeBaseState(j);
  return j;
}

// Reads and checks into locals first and assigns members only afterwards, so a snapshot refused by
// these checks leaves the running game untouched.
void PictionarySession::restore(const Json& s) {
  std::int64_t round = readNumber(s, "round");
  const Json* phase = member(s, "phase");
  if (!phase || !phase->is_string()) throwType("phase", "a text");
  std::string newPhase = phase->get<std::string>();
  const Json* word = member(s, "word");
  if (!word || !word->is_string()) throwType("word", "a text");
  const Json* choices = member(s, "choices");
  if (!choices || !choices->is_array()) throwType("choices", "a list of texts");
  std::vector<std::string> newChoices = readTextList(s, "choices");
  const Json* deck = member(s, "deck");
  if (!deck || !deck->is_array()) throwType("deck", "a list of numbers");
  std::vector<int> newDeck;
  newDeck.reserve(deck->size());
  for (const auto& e : *deck) {
    auto v = truncatedOf(e);
    if (!v) throwType("deck", "a list of numbers");
    // takeWord uses each entry as an index into words() without a further check.
    if (*v < 0 || *v >= kWordCount) badPictionarySnapshot();
    newDeck.push_back(static_cast<int>(*v));
  }
  std::int64_t deckPos = readNumber(s, "deckPos");
  std::int64_t points = readNumber(s, "points");
  const Json* strokes = member(s, "strokes");
  if (!strokes || !strokes->is_array()) throwType("strokes", "a list of strokes");
  std::vector<Stroke> newStrokes;
  newStrokes.reserve(strokes->size());
  for (const auto& e : *strokes) {
    if (!e.is_object()) throwType("strokes", "a list of strokes");
    Stroke st;
    st.c = static_cast<int>(readNumber(e, "c"));
    st.w = static_cast<int>(readNumber(e, "w"));
    const Json* p = member(e, "p");
    if (!p || !p->is_array()) throwType("p", "a list of numbers");
    st.p.reserve(p->size());
    for (const auto& v : *p) {
      auto n = truncatedOf(v);
      if (!n) throwType("p", "a list of numbers");
      // Clamping to the range of int first keeps the narrowing cast from changing the value.
      st.p.push_back(static_cast<int>(std::clamp<std::int64_t>(*n, INT32_MIN, INT32_MAX)));
    }
    newStrokes.push_back(std::move(st));
  }
  const Json* all = member(s, "allGuesses");
  if (!all || !all->is_array()) throwType("allGuesses", "a list of guesses");
  std::vector<Guess> newGuesses;
  newGuesses.reserve(all->size());
  for (const auto& e : *all) {
    const Json* by = member(e, "by");
    const Json* t = member(e, "t");
    if (!by || !by->is_string() || !t || !t->is_string())
      throwType("allGuesses", "a list of guesses");
    newGuesses.push_back(Guess{by->get<std::string>(), t->get<std::string>()});
  }
  const Json& scores = readObject(s, "scores");
  std::array<std::int64_t, 2> newScores{0, 0};
  for (std::size_t i = 0; i < players().size() && i < 2; ++i) {
    // A player without an entry keeps 0; an entry that is not a number is refused.
    if (const Json* v = member(scores, players()[i])) {
      auto n = truncatedOf(*v);
      if (!n) throwType("scores", "a map of numbers");
      newScores[i] = *n;
    }
  }
  // The results are not used: these two calls are here for their checks, so that bad state throws
  // before any member has changed.
  readRng(s);
  readObject(s, "timer");
  // Later draws index the deck and the word list; the round picks the
  // drawer; the phase decides what every action does.
  if (newDeck.empty() || deckPos < 0 || round < 0 || round >= kRounds ||
      (newPhase != "draw" && newPhase != "reveal" && newPhase != "done")) {
    badPictionarySnapshot();
  }
  refuseZeroRng(s, "bad pictionary snapshot");

  // The members change from here on. The round is in 0..3 by now, so the cast loses nothing.
  round_ = static_cast<int>(round);
  phase_ = std::move(newPhase);
  word_ = word->get<std::string>();
  choices_ = std::move(newChoices);
  deck_ = std::move(newDeck);
  deckPos_ = deckPos;
  skipped_ = isTrue(s, "skipped");
  solved_ = isTrue(s, "solved");
  finished_ = isTrue(s, "finished");
  points_ = points;
  strokes_ = std::move(newStrokes);
  guesses_ = std::move(newGuesses);
  scores_ = newScores;
  // The generator resumes at its saved state, so later decoys come out as they would have in the
  // saved game.
  restoreRng(s);
  restoreTimer(s);
  restoreTally(s);
}

const GameDefinition& pictionaryDefinition() {
  // Built on the first call and then shared, so the returned reference stays good for the rest of
  // the program.
  static const GameDefinition def = [] {
    GameDefinition d;
    d.id = "pictionary";
    d.title = "Pictionary";
    d.category = GameCategory::cooperative;
    d.minPlayers = 2;
    d.maxPlayers = 2;
    d.description = "Draw a secret word and guess together. You both score.";
    d.kind = GameKind::turnBased;
    d.factory = [](const SessionParams& p) -> std::unique_ptr<GameSession> {
      // The clock pointer is dereferenced as it comes, so p.clock must not be null.
      return std::make_unique<PictionarySession>(p.players, p.seed, *p.clock);
    };
    return d;
  }();
  return def;
}

}  // namespace qv::games::canvas

/*
 * Runs a two-seat spelling match on shared letter tiles, with the hashed word list that judges
 * submissions. newMatch deals the first round through startRound; apply then scores or refuses
 * words until onTimeout closes the round and either deals again or calls finish. The state these
 * steps change is turned into JSON by common, which viewFor and snapshot both extend, and restore
 * reads a snapshot back.
 */
#include "games_engine_word/wordrace_session.h"

#include <algorithm>

#include "games_core/errors.h"
#include "games_core/fnv32.h"
#include "games_core/json_read.h"
#include "games_core/text_units.h"
#include "games_engine_word/dictionary_text.h"
#include "games_engine_word/word_args.h"

namespace qv::games::word {

namespace {

[[noreturn]] void badWordRaceSnapshot() {
  throw FormatError("bad wordrace snapshot");
}

bool isSpace(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// Pieces outside these limits are skipped, not converted: "Apple" and "ox" never enter the table.
bool isDictionaryEntry(std::string_view w) {
  return w.size() >= 3 && w.size() <= 9 &&
         std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

Json textKeyed(const Json& m) {
  Json out = Json::object();
  for (auto it = m.begin(); it != m.end(); ++it) out[it.key()] = it.value();
  return out;
}

}  // namespace

// Keeps each distinct valid word once. The table size must be a power of two because probes wrap
// with a mask: 3000 bytes ask for 1016 slots and get 1024.
WordRaceDictionary::WordRaceDictionary(std::string_view text) {
  // Entries are short and separated by one blank: a sixth of the text
  // bounds their number.
  std::size_t capacity = 16;
  while (capacity < text.size() / 3 + 16) capacity *= 2;
  slots_.assign(capacity, -1);
  words_.reserve(text.size() / 6 + 1);
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSpace(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !isSpace(text[i])) ++i;
    std::string_view piece = text.substr(start, i - start);
    if (isDictionaryEntry(piece) && insert(piece) && piece.size() > 6) longWords_.push_back(piece);
  }
  // Sorted, so the word a random index picks depends on the set of words, not on their order in
  // the text.
  std::sort(longWords_.begin(), longWords_.end());
}

// Open addressing with linear probing: a slot holds an index into words_, or -1 when empty. The
// table stays at most half full, so a probe always meets an empty slot and ends; with 16 slots the
// ninth word doubles them to 32.
bool WordRaceDictionary::insert(std::string_view word) {
  if ((words_.size() + 1) * 2 > slots_.size()) {
    // Grow and re-seat every word.
    std::vector<std::int32_t> grown(slots_.size() * 2, -1);
    slots_.swap(grown);
    for (std::size_t w = 0; w < words_.size(); ++w) {
      std::size_t mask = slots_.size() - 1, at = fnv32(words_[w]) & mask;
      while (slots_[at] >= 0) at = (at + 1) & mask;
      slots_[at] = static_cast<std::int32_t>(w);
    }
  }
  std::size_t mask = slots_.size() - 1, at = fnv32(word) & mask;
  while (slots_[at] >= 0) {
    if (words_[static_cast<std::size_t>(slots_[at])] == word) return false;
    at = (at + 1) & mask;
  }
  slots_[at] = static_cast<std::int32_t>(words_.size());
  words_.push_back(word);
  return true;
}

// Walks the same probe path as insert; as no word is ever removed, the first empty slot proves
// absence.
bool WordRaceDictionary::contains(std::string_view word) const noexcept {
  std::size_t mask = slots_.size() - 1, at = fnv32(word) & mask;
  while (slots_[at] >= 0) {
    if (words_[static_cast<std::size_t>(slots_[at])] == word) return true;
    at = (at + 1) & mask;
  }
  return false;
}

std::string_view WordRaceSession::dictionaryText() {
  return wordraceDictionaryText();
}

const WordRaceDictionary& WordRaceSession::dictionary() {
  static const WordRaceDictionary dict(dictionaryText());
  return dict;
}

// The index is the length minus three: seven letters read entry 4 and give 9 points, eight and
// nine both give 13.
int WordRaceSession::pointsFor(std::size_t letters) noexcept {
  static constexpr int kPoints[] = {1, 2, 4, 6, 9, 13, 13};
  if (letters < 3 || letters > 9) return 0;
  return kPoints[letters - 3];
}

WordRaceSession::WordRaceSession(std::vector<std::string> players, std::int64_t seed,
                                 const base::Clock& clock)
    : GameSession(std::move(players), seed, clock) {
  noticeSeq_ = 0;
  newMatch();
}

// Leaves noticeSeq_ running, so a new match in the same session does not reuse notice numbers.
void WordRaceSession::newMatch() {
  round_ = 1;
  finished_ = false;
  winner_.reset();
  lastRound_ = nullptr;
  roundWins_ = {0, 0};
  totalScore_ = {0, 0};
  notices_ = {Json(nullptr), Json(nullptr)};
  startRound();
}

// The order of random draws is part of the deal: adding or moving one changes the tiles a given
// seed produces.
void WordRaceSession::startRound() {
  std::string letters;
  const auto& longs = dictionary().longWords();
  // Starting from a listed word of seven to nine letters guarantees a long answer. With none
  // listed, the loop below draws all the tiles.
  if (!longs.empty()) {
    letters =
        std::string(longs[static_cast<std::size_t>(rng().nextInt(static_cast<int>(longs.size())))]);
  }
  while (letters.size() < static_cast<std::size_t>(kTiles)) {
    std::uint32_t r = rng().nextUint32();
    // Remainders 2, 3 and 4 choose a consonant, 0 and 1 a vowel, so about three in five drawn
    // letters are consonants.
    std::string_view pool = (r % 5 >= 2) ? kConsonants : kVowels;
    letters.push_back(pool[static_cast<std::size_t>(rng().nextInt(static_cast<int>(pool.size())))]);
  }
  std::vector<std::string> list;
  for (char c : letters) list.emplace_back(1, c);
  rng().shuffle(list);
  list.resize(kTiles);
  tiles_ = std::move(list);
  found_.clear();
  roundScore_ = {0, 0};
  timer().start(kRoundTime);
}

// Only the first two players have seats. Test for -1 before using the result as an index.
int WordRaceSession::seatOf(const std::string& id) const {
  for (std::size_t i = 0; i < players().size() && i < 2; ++i) {
    if (players()[i] == id) return static_cast<int>(i);
  }
  return -1;
}

// Each tile serves one letter: matches are erased from a copy, so "eel" fails when the tiles hold
// a single e.
bool WordRaceSession::fitsTiles(std::string_view word) const {
  std::vector<std::string> left = tiles_;
  for (char c : word) {
    auto it = std::find(left.begin(), left.end(), std::string(1, c));
    if (it == left.end()) return false;
    left.erase(it);
  }
  return true;
}

// The player must be seated, since the seat is used as an index; apply tests this first. The
// raised number lets a repeated refusal be told from the previous one.
ActionResult WordRaceSession::reject(const std::string& by, const std::string& word,
                                     const char* reason) {
  ++noticeSeq_;
  Json n = Json::object();
  n["seq"] = noticeSeq_;
  n["word"] = word;
  n["ok"] = false;
  n["reason"] = reason;
  n["points"] = 0;
  notices_[static_cast<std::size_t>(seatOf(by))] = std::move(n);
  return ActionResult::rejected(reason);
}

// The first three refusals leave no notice; from the timer test on, each goes through reject and
// shows in the player's view. The order of tests decides the reason: "zz" is too_short even when
// it is also not on the tiles.
ActionResult WordRaceSession::apply(const GameAction& action, const std::string& by) {
  if (finished_) return ActionResult::rejected("finished");
  int seat = seatOf(by);
  if (seat < 0) return ActionResult::rejected("not_a_player");
  if (action.type != "submit") return ActionResult::rejected("bad_action");
  if (timer().isExpired()) return reject(by, "", "time_up");
  auto raw = textArg(action.data, "word");
  if (!raw || utf16Length(*raw) > kMaxRawLength) return reject(by, "", "bad_word");
  std::string word(trimSpace(*raw));
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // all_of is true for an empty range, hence the separate test for an empty word.
  if (word.empty() ||
      !std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
    return reject(by, "", "bad_word");
  }
  if (word.size() > 9) return reject(by, "", "bad_word");
  if (word.size() < 3) return reject(by, word, "too_short");
  if (!fitsTiles(word)) return reject(by, word, "not_on_tiles");
  if (!dictionary().contains(word)) return reject(by, word, "not_a_word");
  // A word scores once per round for both seats together; the reason tells whether the same player
  // or the opponent had it.
  for (const auto& [w, finder] : found_) {
    if (w == word) return reject(by, word, finder == by ? "already_found" : "taken");
  }
  int points = pointsFor(word.size());
  found_.emplace_back(word, by);
  roundScore_[static_cast<std::size_t>(seat)] += points;
  ++noticeSeq_;
  Json n = Json::object();
  n["seq"] = noticeSeq_;
  n["word"] = word;
  n["ok"] = true;
  n["reason"] = "ok";
  n["points"] = points;
  notices_[static_cast<std::size_t>(seat)] = std::move(n);
  return ActionResult::accepted();
}

// A drawn round adds no win but still uses up a round, so the kMaxRounds limit is what ends a
// match of draws.
ActionResult WordRaceSession::onTimeout() {
  if (finished_) return ActionResult::rejected("finished");
  std::int64_t a = roundScore_[0], b = roundScore_[1];
  std::optional<std::string> roundWinner;
  if (a > b) {
    roundWinner = players()[0];
    ++roundWins_[0];
  } else if (b > a) {
    roundWinner = players()[1];
    ++roundWins_[1];
  }
  totalScore_[0] += a;
  totalScore_[1] += b;
  // The summary must be taken before startRound, which clears roundScore_.
  Json summary = Json::object();
  summary["round"] = round_;
  summary["scores"] = seatMap(roundScore_);
  summary["winner"] = roundWinner ? Json(*roundWinner) : Json(nullptr);
  lastRound_ = std::move(summary);
  if (roundWins_[0] < kWinsToEnd && roundWins_[1] < kWinsToEnd && round_ < kMaxRounds) {
    ++round_;
    startRound();
    return ActionResult::accepted();
  }
  return finish();
}

// Round wins decide first, then total points: wins of 1-1 with totals 30 and 28 favour the first
// seat. If both are level, winner_ stays empty and the match is a draw.
ActionResult WordRaceSession::finish() {
  finished_ = true;
  timer().stop();
  winner_.reset();
  if (roundWins_[0] != roundWins_[1]) {
    winner_ = players()[roundWins_[0] > roundWins_[1] ? 0 : 1];
  } else if (totalScore_[0] != totalScore_[1]) {
    winner_ = players()[totalScore_[0] > totalScore_[1] ? 0 : 1];
  }
  recordResult(winner_);
  return ActionResult::ended(winner_);
}

Json WordRaceSession::seatMap(const std::array<std::int64_t, 2>& values) const {
  Json m = Json::object();
  for (std::size_t i = 0; i < players().size() && i < 2; ++i) m[players()[i]] = values[i];
  return m;
}

// restore reads these keys back, except maxRounds, so a key renamed here must be renamed there
// too.
Json WordRaceSession::common() const {
  Json found = Json::array();
  for (const auto& [w, by] : found_) found.push_back(Json{{"word", w}, {"by", by}});
  Json j = Json::object();
  j["round"] = round_;
  j["maxRounds"] = kMaxRounds;
  j["tiles"] = tiles_;
  j["found"] = std::move(found);
  j["roundScore"] = seatMap(roundScore_);
  j["roundWins"] = seatMap(roundWins_);
  j["totalScore"] = seatMap(totalScore_);
  j["lastRound"] = lastRound_;
  j["finished"] = finished_;
  j["winner"] = winner_ ? Json(*winner_) : Json(nullptr);
  return j;
}

// A viewer gets only their own notice; someone without a seat gets null.
Json WordRaceSession::viewFor(const std::string& viewer) const {
  Json j = common();
  int seat = seatOf(viewer);
  j["notice"] = seat < 0 ? Json(nullptr) : notices_[static_cast<std::size_t>(seat)];
  j["timer"] = timer().toJson();
  return j;
}

Json WordRaceSession::snapshot() const {
  Json j = common();
  Json notices = Json::object();
  for (std::size_t i = 0; i < players().size() && i < 2; ++i) {
    if (!notices_[i].is_null()) notices[players()[i]] = notices_[i];
  }
  j["notices"] = std::move(notices);
  j["noticeSeq"] = noticeSeq_;
  writeBaseState(j);
  return j;
}

// Parses into locals and assigns members only after the checks, so a snapshot they refuse leaves
// the running match as it was.
void WordRaceSession::restore(const Json& s) {
  std::int64_t round = readNumberOr(s, "round", 1);
  const Json* tiles = member(s, "tiles");
  if (!tiles || !tiles->is_array()) throwType("tiles", "a list");
  std::vector<std::string> newTiles;
  for (const auto& t : *tiles) {
    if (!t.is_string()) throwType("tiles", "a list of texts");
    newTiles.push_back(t.get<std::string>());
  }
  const Json* found = member(s, "found");
  if (!found || !found->is_array()) throwType("found", "a list");
  std::vector<std::pair<std::string, std::string>> newFound;
  for (const auto& f : *found) {
    if (!f.is_object()) throwType("found", "a list of objects");
    // A missing key becomes an empty text and a non-text value its JSON form, so the number 7
    // becomes "7".
    auto text = [&](const char* key) {
      const Json* v = member(f, key);
      if (!v) return std::string();
      return v->is_string() ? v->get<std::string>() : v->dump();
    };
    newFound.emplace_back(text("word"), text("by"));
  }
  auto seatValues = [&](const char* key) {
    const Json& m = readObject(s, key);
    std::array<std::int64_t, 2> out{0, 0};
    for (std::size_t i = 0; i < players().size() && i < 2; ++i) {
      if (const Json* v = member(m, players()[i])) {
        auto n = truncatedOf(*v);
        if (!n) throwType(key, "a map of numbers");
        out[i] = *n;
      }
    }
    return out;
  };
  auto newRoundScore = seatValues("roundScore");
  auto newRoundWins = seatValues("roundWins");
  auto newTotal = seatValues("totalScore");
  Json newLast = nullptr;
  if (const Json* l = member(s, "lastRound"); l && l->is_object()) newLast = textKeyed(*l);
  std::array<Json, 2> newNotices = {Json(nullptr), Json(nullptr)};
  if (const Json* n = member(s, "notices"); n && n->is_object()) {
    for (std::size_t i = 0; i < players().size() && i < 2; ++i) {
      if (const Json* e = member(*n, players()[i]); e && e->is_object()) newNotices[i] = *e;
    }
  }
  std::int64_t seq = readIntegerOr(s, "noticeSeq", 0);
  bool finished = isTrue(s, "finished");
  std::optional<std::string> winner;
  if (auto it = s.find("winner"); it != s.end() && !it->is_null()) {
    if (!it->is_string()) throwType("winner", "a text or null");
    winner = it->get<std::string>();
  }
  // Both results are dropped: the reads are made here so that bad data is refused before a member
  // changes.
  readRng(s);
  readObject(s, "timer");
  // Deals and word checks index the tiles; rounds index the match.
  if (newTiles.size() != static_cast<std::size_t>(kTiles) ||
      !std::all_of(
          newTiles.begin(), newTiles.end(),
          [](const std::string& t) { return t.size() == 1 && t[0] >= 'a' && t[0] <= 'z'; }) ||
      round < 1 || round > kMaxRounds) {
    badWordRaceSnapshot();
  }
  refuseZeroRng(s, "bad wordrace snapshot");

  round_ = static_cast<int>(round);
  tiles_ = std::move(newTiles);
  found_ = std::move(newFound);
  roundScore_ = newRoundScore;
  roundWins_ = newRoundWins;
  totalScore_ = newTotal;
  lastRound_ = std::move(newLast);
  notices_ = std::move(newNotices);
  noticeSeq_ = seq;
  finished_ = finished;
  winner_ = std::move(winner);
  restoreRng(s);
  restoreTimer(s);
  restoreTally(s);
}

// Built once and kept in a static, so the pointer wordDefinitions hands out stays valid after the
// call.
const GameDefinition& wordraceDefinition() {
  static const GameDefinition def = [] {
    GameDefinition d;
    d.id = "wordrace";
    d.title = "Word Race";
    d.category = GameCategory::competitive;
    // The match needs exactly two players: onTimeout and finish index players 0 and 1 directly.
    d.minPlayers = 2;
    d.maxPlayers = 2;
    d.description = "Race to spell words from nine shared letters. Best of 3.";
    d.kind = GameKind::turnBased;
    d.factory = [](const SessionParams& p) -> std::unique_ptr<GameSession> {
      return std::make_unique<WordRaceSession>(p.players, p.seed, *p.clock);
    };
    return d;
  }();
  return def;
}

}  // namespace qv::games::word

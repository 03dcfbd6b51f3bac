/*
 * Runs the card game as a small state machine: "optin" leads to "card", and each finished or
 * declined set leads to the next "optin" or, after the last, to "ended". apply() is the only way
 * forward; it collects each player's answer in accepted_ or done_ and moves on through nextCard()
 * and nextSet(). common() holds the fields that the view and the snapshot share.
 */
#include "games_engine_content/q36/q36_session.h"

#include <algorithm>

#include "games_core/json_read.h"
#include "games_engine_content/packs/builtin_packs.h"
#include "games_engine_content/session_json.h"

namespace qv::games::content {

// Any number maps to a pack: -1 gives the first and 5 the last.
const ContentPack& q36Pack(int set) {
  static constexpr const char* kPacks[] = {"q36_light", "q36_medium", "q36_deep"};
  return builtinPack(kPacks[std::clamp(set, 0, 2)]);
}

Q36Session::Q36Session(std::vector<std::string> players, std::int64_t seed,
                       const base::Clock& clock)
    : GameSession(std::move(players), seed, clock) {
  timer().stop();
}

bool Q36Session::contains(const std::vector<std::string>& list, const std::string& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// Asks for each player in the list rather than comparing sizes, so order and extra ids don't
// matter.
bool Q36Session::everyone(const std::vector<std::string>& list) const {
  return std::all_of(players().begin(), players().end(),
                     [&](const std::string& p) { return contains(list, p); });
}

ActionResult Q36Session::apply(const GameAction& action, const std::string& by) {
  if (phase_ == "ended") return ActionResult::rejected("finished");
  if (!isPlayer(by)) return ActionResult::rejected("not_a_player");
  if (action.type == "optin") {
    if (phase_ != "optin") return ActionResult::rejected("wrong_phase");
    auto accept = boolArg(action.data, "accept");
    if (!accept) return ActionResult::rejected("bad_data");
    if (contains(accepted_, by)) return ActionResult::rejected("already_answered");
    // One decline drops the set at once, even if the other player has already accepted.
    if (!*accept) return nextSet(true);
    accepted_.push_back(by);
    if (everyone(accepted_)) {
      phase_ = "card";
      card_ = 0;
      done_.clear();
      lastSetSkipped_ = false;
    }
    return ActionResult::accepted();
  }
  if (action.type == "done") {
    if (phase_ != "card") return ActionResult::rejected("wrong_phase");
    if (contains(done_, by)) return ActionResult::rejected("already_done");
    done_.push_back(by);
    // A card counts as answered once, when the last player is done, not once per player.
    if (everyone(done_)) {
      ++answered_;
      return nextCard();
    }
    return ActionResult::accepted();
  }
  if (action.type == "skip") {
    if (phase_ != "card") return ActionResult::rejected("wrong_phase");
    // A skip by either player counts once and discards a Done the other may have given.
    ++skipped_;
    return nextCard();
  }
  return ActionResult::rejected("bad_action");
}

// Cards run from 0 to 11; moving on from 11 makes 12, which closes the set as played, not
// declined.
ActionResult Q36Session::nextCard() {
  done_.clear();
  ++card_;
  if (card_ >= kCardsPerSet) return nextSet(false);
  return ActionResult::accepted();
}

ActionResult Q36Session::nextSet(bool declined) {
  accepted_.clear();
  done_.clear();
  card_ = 0;
  lastSetSkipped_ = declined;
  // From set 1 this moves to set 2, the last. From there set_ stays at 2, so common() can still
  // look up a tone after the end.
  if (set_ + 1 < kSets) {
    ++set_;
    phase_ = "optin";
    return ActionResult::accepted();
  }
  phase_ = "ended";
  timer().stop();
  return ActionResult::ended();
}

Json Q36Session::common() const {
  Json j = Json::object();
  j["phase"] = phase_;
  j["set"] = set_;
  j["setCount"] = kSets;
  j["card"] = card_;
  j["cardCount"] = kCardsPerSet;
  j["tone"] = nameOf(q36Pack(set_).tone());
  j["lastSetSkipped"] = lastSetSkipped_;
  j["answered"] = answered_;
  j["skipped"] = skipped_;
  j["finished"] = isFinished();
  return j;
}

Json Q36Session::viewFor(const std::string& viewer) const {
  Json j = common();
  j["selfAccepted"] = contains(accepted_, viewer);
  j["selfDone"] = contains(done_, viewer);
  j["peerDone"] =
      std::any_of(done_.begin(), done_.end(), [&](const std::string& p) { return p != viewer; });
  // The question text is sent only once both have accepted the set.
  if (phase_ == "card") {
    const auto& items = q36Pack(set_).items();
    // Keeps the index inside a pack shorter than a set: with 10 items, card 11 shows item 9.
    j["text"] = items[std::min<std::size_t>(card_, items.size() - 1)].text;
  }
  j["timer"] = timer().toJson();
  return j;
}

Json Q36Session::snapshot() const {
  Json j = common();
  j["accepted"] = accepted_;
  j["done"] = done_;
  writeBaseState(j);
  return j;
}

// Out-of-range values are pulled back instead of rejected: set 7 becomes 2, and an unknown phase
// becomes "optin".
void Q36Session::restore(const Json& s) {
  std::string phase = readTextOr(s, "phase", "optin");
  phase_ = phase == "card" || phase == "ended" ? phase : "optin";
  set_ = static_cast<int>(std::clamp<std::int64_t>(readIntegerOr(s, "set", 0), 0, kSets - 1));
  card_ =
      static_cast<int>(std::clamp<std::int64_t>(readIntegerOr(s, "card", 0), 0, kCardsPerSet - 1));
  lastSetSkipped_ = isTrue(s, "lastSetSkipped");
  answered_ = readIntegerOr(s, "answered", 0);
  skipped_ = readIntegerOr(s, "skipped", 0);
  accepted_ = readTextList(s, "accepted");
  done_ = readTextList(s, "done");
  restoreRng(s, false);
  restoreTimer(s, false);
  restoreTally(s);
}

const GameDefinition& q36Definition() {
  static const GameDefinition def = [] {
    GameDefinition d;
    d.id = "q36";
    d.title = "36 Questions";
    d.category = GameCategory::bonding;
    d.description = "Three gentle sets of questions to answer together.";
    // The clock pointer is dereferenced, so the parameters must carry one.
    d.factory = [](const SessionParams& p) {
      return std::make_unique<Q36Session>(p.players, p.seed, *p.clock);
    };
    return d;
  }();
  return def;
}

}  // namespace qv::games::content

/*
 * Runs one round of a ranking game as a small state machine held in phase_: "optin" turns to
 * "rank" once all seats have accepted, "rank" turns to "reveal" once all have submitted, and a
 * refusal or a skip leads to "ended". The constructor deals the cards and a shuffled order per
 * seat; apply() then checks an action against the phase before it changes the acting seat's entry.
 * accepted_, orders_ and submitted_ run parallel to players(), so one seat number indexes all
 * three. viewFor() holds back the other orders until the reveal, while snapshot() and restore()
 * carry the full state.
 */
#include "games_engine_content/values/values_session.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "games_core/errors.h"
#include "games_core/json_read.h"
#include "games_engine_content/packs/builtin_packs.h"
#include "games_engine_content/session_json.h"

namespace qv::games::content {

namespace {

// An id that is not in the list gives order.size(), which callers use as "not found": move rejects
// on it, and in overlaps() it fails the top-five test.
std::size_t positionIn(const std::vector<std::string>& order, const std::string& id) {
  return static_cast<std::size_t>(std::find(order.begin(), order.end(), id) - order.begin());
}

// The sizes must be compared first: this form of std::is_permutation takes no end for the second
// range and would read past it if cards were shorter.
bool isPermutationOf(const std::vector<std::string>& order, const std::vector<std::string>& cards) {
  return order.size() == cards.size() &&
         std::is_permutation(order.begin(), order.end(), cards.begin());
}

}  // namespace

const ContentPack& valuesPack() {
  return builtinPack("values-cards");
}

ValuesSortSession::ValuesSortSession(std::vector<std::string> players, std::int64_t seed,
                                     const base::Clock& clock)
    : GameSession(std::move(players), seed, clock) {
  deal();
}

// The order of the random draws matters: one shuffle for the cards, then one per seat in player
// order. Changing it, or the pack's item order, gives a different deal for the same seed.
void ValuesSortSession::deal() {
  std::vector<std::string> ids;
  for (const auto& item : valuesPack().items()) ids.push_back(item.id);
  rng().shuffle(ids);
  // The minimum keeps resize() from padding a smaller pack with empty ids.
  ids.resize(std::min<std::size_t>(ids.size(), kCards));
  cards_ = ids;
  orders_.clear();
  submitted_.clear();
  for (std::size_t i = 0; i < players().size(); ++i) {
    std::vector<std::string> order = cards_;
    rng().shuffle(order);
    orders_.push_back(std::move(order));
    submitted_.push_back(false);
  }
  accepted_.assign(players().size(), false);
  phase_ = "optin";
  reason_.reset();
}

int ValuesSortSession::seatOf(const std::string& id) const {
  for (std::size_t i = 0; i < players().size(); ++i) {
    if (players()[i] == id) return static_cast<int>(i);
  }
  return -1;
}

// A seat without an order falls back to the dealt cards, so alignment() and overlaps() can ask for
// seats 0 and 1 without a range check. The reference lasts only until orders_ or cards_ is
// changed.
const std::vector<std::string>& ValuesSortSession::orderOf(std::size_t seat) const {
  return seat < orders_.size() ? orders_[seat] : cards_;
}

// Unlike the last submit, this path calls no recordResult().
ActionResult ValuesSortSession::end(std::string reason) {
  phase_ = "ended";
  reason_ = std::move(reason);
  timer().stop();
  return ActionResult::ended();
}

ActionResult ValuesSortSession::apply(const GameAction& action, const std::string& by) {
  int seat = seatOf(by);
  if (seat < 0) return ActionResult::rejected("not_a_player");
  if (isFinished()) return ActionResult::rejected("finished");
  if (action.type == "optin") {
    if (phase_ != "optin") return ActionResult::rejected("bad_phase");
    auto accept = boolArg(action.data, "accept");
    if (!accept) return ActionResult::rejected("bad_data");
    // One refusal ends the round at once, even if the other seat has already accepted.
    if (!*accept) return end("declined");
    accepted_[seat] = true;
    if (std::all_of(accepted_.begin(), accepted_.end(), [](bool b) { return b; })) {
      phase_ = "rank";
    }
    return ActionResult::accepted();
  }
  // No phase is required, so a seat can still skip while ranking, even after submitting its own
  // order.
  if (action.type == "skip") return end("passed");
  if (action.type == "move") {
    if (phase_ != "rank") return ActionResult::rejected("bad_phase");
    if (submitted_[seat]) return ActionResult::rejected("already_submitted");
    auto id = textArg(action.data, "id");
    auto dir = intArg(action.data, "dir");
    if (!id || !dir) return ActionResult::rejected("bad_data");
    if (*dir != -1 && *dir != 1) return ActionResult::rejected("bad_data");
    auto& order = orders_[seat];
    std::size_t pos = positionIn(order, *id);
    if (pos == order.size()) return ActionResult::rejected("unknown_card");
    // The sum is made in signed numbers so that moving the first card up gives -1 and is refused
    // instead of wrapping around. In an order A, B, C, moving B with dir -1 gives pos 1 and target
    // 0, and the swap leaves B, A, C.
    std::int64_t target = static_cast<std::int64_t>(pos) + *dir;
    if (target < 0 || target >= static_cast<std::int64_t>(order.size())) {
      return ActionResult::rejected("out_of_range");
    }
    std::swap(order[pos], order[static_cast<std::size_t>(target)]);
    return ActionResult::accepted();
  }
  if (action.type == "submit") {
    if (phase_ != "rank") return ActionResult::rejected("bad_phase");
    if (submitted_[seat]) return ActionResult::rejected("already_submitted");
    submitted_[seat] = true;
    if (std::all_of(submitted_.begin(), submitted_.end(), [](bool b) { return b; })) {
      // isFinished() is true from here on, so the reveal accepts no further action.
      phase_ = "reveal";
      timer().stop();
      recordResult(std::nullopt);
      return ActionResult::ended();
    }
    return ActionResult::accepted();
  }
  return ActionResult::rejected("bad_action");
}

// Sums how far each card lies from its place in the other order. For ten cards the largest sum is
// 50, reached by a full reversal (9+7+5+3+1 twice), hence the 50 in the scale. Swapping two
// neighbours moves two cards by one place each: d is 2 and the score (50-2)*100/50 = 96.
int ValuesSortSession::alignment() const {
  const auto& a = orderOf(0);
  const auto& b = orderOf(1);
  std::int64_t d = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::size_t j = positionIn(b, a[i]);
    d += std::llabs(static_cast<std::int64_t>(i) - static_cast<std::int64_t>(j));
  }
  double score = std::round((50.0 - static_cast<double>(d)) * 100.0 / 50.0);
  return static_cast<int>(std::clamp(score, 0.0, 100.0));
}

std::vector<std::string> ValuesSortSession::overlaps() const {
  const auto& a = orderOf(0);
  const auto& b = orderOf(1);
  auto topA = std::min<std::size_t>(kTop, a.size());
  auto topB = std::min<std::size_t>(kTop, b.size());
  std::vector<std::pair<std::size_t, std::string>> shared;
  for (std::size_t i = 0; i < topA; ++i) {
    std::size_t j = positionIn(b, a[i]);
    // Positions count from 0: a card first in A and fifth in B gets 0+4 = 4 and comes after one
    // that is second in both, with 1+1 = 2. Cards are added in A's order, which the stable sort
    // keeps on equal sums.
    if (j < topB) shared.emplace_back(i + j, a[i]);
  }
  std::stable_sort(shared.begin(), shared.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::string> out;
  for (auto& [sum, id] : shared) out.push_back(std::move(id));
  return out;
}

// Goes into both the player views and the snapshot, so nothing secret, such as a seat's order, may
// be added here.
Json ValuesSortSession::common() const {
  Json accepted = Json::object();
  Json submitted = Json::object();
  for (std::size_t i = 0; i < players().size(); ++i) {
    accepted[players()[i]] = static_cast<bool>(accepted_[i]);
    submitted[players()[i]] = static_cast<bool>(submitted_[i]);
  }
  Json j = Json::object();
  j["phase"] = phase_;
  j["reason"] = orNull(reason_);
  j["finished"] = isFinished();
  j["accepted"] = std::move(accepted);
  j["submitted"] = std::move(submitted);
  j["tone"] = nameOf(valuesPack().tone());
  return j;
}

Json ValuesSortSession::cardInfo() const {
  Json list = Json::array();
  for (const auto& id : cards_) {
    const ContentItem* item = valuesPack().find(id);
    Json c = Json::object();
    c["id"] = id;
    // An id the pack does not know is shown as its own label, with an empty description.
    c["label"] = item ? item->text : id;
    c["desc"] = item && !item->options.empty() ? item->options[0] : std::string();
    list.push_back(std::move(c));
  }
  return list;
}

Json ValuesSortSession::viewFor(const std::string& viewer) const {
  Json j = common();
  if (phase_ == "rank" || phase_ == "reveal") {
    j["cards"] = cardInfo();
    // During ranking a viewer gets just their own order; someone who is not a player gets the
    // cards without one.
    if (int seat = seatOf(viewer); seat >= 0) j["order"] = orders_[seat];
  }
  if (phase_ == "reveal") {
    Json orders = Json::object();
    for (std::size_t i = 0; i < players().size(); ++i) orders[players()[i]] = orders_[i];
    j["orders"] = std::move(orders);
    j["alignment"] = alignment();
    j["overlaps"] = overlaps();
  }
  return j;
}

Json ValuesSortSession::snapshot() const {
  Json j = common();
  // Plain ids, the form restore() reads, whereas the views hold an object per card under the same
  // key. The orders below are written in every phase, so a snapshot must not be shown to a player.
  j["cards"] = cards_;
  Json orders = Json::object();
  for (std::size_t i = 0; i < players().size(); ++i) orders[players()[i]] = orders_[i];
  j["orders"] = std::move(orders);
  writeBaseState(j);
  return j;
}

void ValuesSortSession::restore(const Json& s) {
  std::string phase = readTextOr(s, "phase", "optin");
  auto reason = readOptText(s, "reason");
  if (!member(s, "cards")) throwType("cards", "a list of texts");
  auto cards = readTextList(s, "cards");
  // Ten distinct cards of the pack, or alignment would look up cards that
  // are not there.
  std::set<std::string> distinct(cards.begin(), cards.end());
  bool known = std::all_of(cards.begin(), cards.end(),
                           [](const std::string& id) { return valuesPack().find(id); });
  if (cards.size() != kCards || distinct.size() != cards.size() || !known) {
    throw FormatError("bad values snapshot");
  }
  const Json* accepted = readOptObject(s, "accepted");
  const Json* submitted = readOptObject(s, "submitted");
  const Json* orders = readOptObject(s, "orders");

  // The new state is gathered in locals first, so an error thrown while reading it leaves the
  // present cards, orders and flags untouched. A player without a stored flag counts as not
  // accepted or not submitted.
  std::vector<bool> newAccepted, newSubmitted;
  std::vector<std::vector<std::string>> newOrders;
  for (const auto& p : players()) {
    newAccepted.push_back(accepted && isTrue(*accepted, p));
    newSubmitted.push_back(submitted && isTrue(*submitted, p));
    std::vector<std::string> order = cards;
    if (orders) {
      if (const Json* stored = member(*orders, p); stored && stored->is_array()) {
        auto list = readTextList(*orders, p);
        if (isPermutationOf(list, cards)) order = std::move(list);
      }
    }
    newOrders.push_back(std::move(order));
  }
  phase_ = std::move(phase);
  reason_ = std::move(reason);
  cards_ = std::move(cards);
  accepted_ = std::move(newAccepted);
  submitted_ = std::move(newSubmitted);
  orders_ = std::move(newOrders);
  restoreRng(s);
  restoreTimer(s);
  restoreTally(s);
}

const GameDefinition& valuesDefinition() {
  // Built once, on the first call, so the returned reference stays valid for later callers.
  static const GameDefinition def = [] {
    GameDefinition d;
    d.id = "values";
    d.title = "Values Sort";
    d.category = GameCategory::bonding;
    d.description = "Secretly rank 10 values, then see how aligned you are.";
    // The clock pointer is dereferenced here, so the params must carry one.
    d.factory = [](const SessionParams& p) {
      return std::make_unique<ValuesSortSession>(p.players, p.seed, *p.clock);
    };
    return d;
  }();
  return def;
}

}  // namespace qv::games::content

/*
 * Runs a card game in which two players take turns giving each other a compliment on a drawn
 * trait. A round passes through three phases held in phase_: optin until all have accepted, give
 * for the giver's text, and react for the receiver's sticker or pass. Then the roles swap and a
 * new optin begins, until kRounds rounds are done or someone declines or ends the game. apply
 * makes these moves, and onTimeout goes through it as well. The view and the snapshot are built
 * from the same common part.
 */
#include "games_engine_content/compliments/compliments_session.h"

#include <algorithm>

#include "games_core/json_read.h"
#include "games_core/text_units.h"
#include "games_engine_content/packs/builtin_packs.h"
#include "games_engine_content/session_json.h"
#include "games_engine_content/text_clean.h"

namespace qv::games::content {

const ContentPack& complimentsPack(ToneLevel tone) {
  switch (tone) {
    case ToneLevel::medium:
      return builtinPack("compliments_medium");
    case ToneLevel::deep:
      return builtinPack("compliments_deep");
    case ToneLevel::light:
      break;
  }
  return builtinPack("compliments_light");
}

const std::vector<std::string>& ComplimentsSession::stickers() {
  static const std::vector<std::string> list = {"heart",  "star", "smile", "sun",
                                                "flower", "gift", "crown", "gem"};
  return list;
}

ComplimentsSession::ComplimentsSession(std::vector<std::string> players, std::int64_t seed,
                                       const base::Clock& clock)
    : GameSession(std::move(players), seed, clock) {
  // The parameter hides the method of the same name and has been moved from, so this-> is needed
  // to reach the base class's list.
  stickers_.assign(this->players().size(), 0);
  given_.assign(this->players().size(), 0);
  resetOptIn();
}

int ComplimentsSession::seatOf(const std::string& id) const {
  for (std::size_t i = 0; i < players().size(); ++i) {
    if (players()[i] == id) return static_cast<int>(i);
  }
  return -1;
}

// An index past the end gives the last player, so with one player giver and receiver are the same.
// The empty list is handled first because size() - 1 would wrap around.
const std::string& ComplimentsSession::seat(int index) const {
  static const std::string none;
  if (players().empty()) return none;
  return players()[std::min<std::size_t>(index, players().size() - 1)];
}

const std::string& ComplimentsSession::giver() const {
  return seat(giverIndex_);
}
const std::string& ComplimentsSession::receiver() const {
  return seat(1 - giverIndex_);
}

// Acceptance holds for one round at one tone: it is cleared after a round and when the tone is
// raised, also for the player who raised it.
void ComplimentsSession::resetOptIn() {
  accepted_.assign(players().size(), false);
}

// Reached from optin once all have accepted. The two flags are cleared here and not in draw, or a
// skip would lose its own mark at once.
void ComplimentsSession::startRound() {
  phase_ = "give";
  lastSkipped_ = false;
  lastPassed_ = false;
  draw();
  timer().start(kTurnTime);
}

void ComplimentsSession::draw() {
  const ContentPack& pack = complimentsPack(tone_);
  std::vector<const ContentItem*> candidates;
  for (const auto& item : pack.items()) {
    if (!used_.count(item.id)) candidates.push_back(&item);
  }
  // All cards of this tone have been used, so they become free again, the current one included.
  // Used cards of the other tones stay marked. The pack needs at least one item for the pick
  // below.
  if (candidates.empty()) {
    for (const auto& item : pack.items()) {
      used_.erase(item.id);
      candidates.push_back(&item);
    }
  }
  const ContentItem* item = candidates[rng().nextInt(static_cast<int>(candidates.size()))];
  // The card keeps the tone it was drawn with, since a later change of tone_ must not send its
  // lookup to another pack.
  card_ = Card{item->id, tone_};
  used_.insert(item->id);
  text_.reset();
  reaction_.reset();
}

// Counts the round for the giver before the roles swap. When round_ goes from 11 to 12 the game
// ends and the next optin is not opened. The old text and reaction stay visible until the next
// draw.
ActionResult ComplimentsSession::completeRound() {
  ++given_[giverIndex_];
  ++round_;
  // At least: a restored count must not run past the end.
  if (round_ >= kRounds) return end(std::nullopt);
  giverIndex_ = 1 - giverIndex_;
  resetOptIn();
  phase_ = "optin";
  timer().stop();
  return ActionResult::accepted();
}

ActionResult ComplimentsSession::end(std::optional<std::string> declinedBy) {
  phase_ = "done";
  declinedBy_ = std::move(declinedBy);
  timer().stop();
  return ActionResult::ended();
}

ActionResult ComplimentsSession::apply(const GameAction& action, const std::string& by) {
  if (phase_ == "done") return ActionResult::rejected("finished");
  int seat = seatOf(by);
  if (seat < 0) return ActionResult::rejected("not_a_player");
  const std::string& type = action.type;
  if (type == "tone") {
    auto name = textArg(action.data, "tone");
    auto tone = name ? toneFromName(*name) : std::nullopt;
    if (!tone) return ActionResult::rejected("bad_tone");
    // A higher tone needs new consent, so it is allowed only in optin and clears what was
    // accepted. The comparison relies on ToneLevel being declared from light to deep.
    if (*tone > tone_) {
      if (phase_ != "optin") return ActionResult::rejected("bad_phase");
      tone_ = *tone;
      resetOptIn();
      return ActionResult::accepted();
    }
    // The same or a lower tone is taken in any phase and keeps the acceptances. During give it
    // draws a new card, but the timer runs on.
    tone_ = *tone;
    if (phase_ == "give") draw();
    return ActionResult::accepted();
  }
  if (type == "optin") {
    if (phase_ != "optin") return ActionResult::rejected("bad_phase");
    auto accept = boolArg(action.data, "accept");
    if (!accept) return ActionResult::rejected("bad_accept");
    if (!*accept) return end(by);
    accepted_[seat] = true;
    if (std::all_of(accepted_.begin(), accepted_.end(), [](bool b) { return b; })) startRound();
    return ActionResult::accepted();
  }
  if (type == "give") {
    if (phase_ != "give") return ActionResult::rejected("bad_phase");
    if (seat != giverIndex_) return ActionResult::rejected("not_your_turn");
    auto raw = textArg(action.data, "text");
    // The raw length is limited before any cleaning work is done; the minimum and maximum apply to
    // the cleaned text. Lengths are in UTF-16 units, so an emoji outside the basic plane counts as
    // two.
    if (!raw || utf16Length(*raw) > kMaxRawUnits) return ActionResult::rejected("bad_text");
    std::string clean = sanitizeComplimentText(*raw);
    std::size_t units = utf16Length(clean);
    if (units < kMinUnits) return ActionResult::rejected("too_short");
    if (units > kMaxUnits) return ActionResult::rejected("too_long");
    text_ = std::move(clean);
    phase_ = "react";
    timer().start(kTurnTime);
    return ActionResult::accepted();
  }
  if (type == "skip") {
    if (phase_ != "give") return ActionResult::rejected("bad_phase");
    if (seat != giverIndex_) return ActionResult::rejected("not_your_turn");
    lastSkipped_ = true;
    draw();
    timer().start(kTurnTime);
    return ActionResult::accepted();
  }
  if (type == "react") {
    if (phase_ != "react") return ActionResult::rejected("bad_phase");
    if (seat == giverIndex_) return ActionResult::rejected("not_your_turn");
    auto sticker = textArg(action.data, "sticker");
    const auto& all = stickers();
    if (!sticker || std::find(all.begin(), all.end(), *sticker) == all.end()) {
      return ActionResult::rejected("bad_sticker");
    }
    reaction_ = *sticker;
    // The sticker must be counted before completeRound, which hands giverIndex_ to the other
    // player.
    ++stickers_[giverIndex_];
    return completeRound();
  }
  if (type == "pass") {
    if (phase_ != "react") return ActionResult::rejected("bad_phase");
    if (seat == giverIndex_) return ActionResult::rejected("not_your_turn");
    lastPassed_ = true;
    return completeRound();
  }
  if (type == "end") return end(std::nullopt);
  return ActionResult::rejected("bad_action");
}

// Acts for the player whose move is due, so the usual checks apply. A skip keeps the giver and
// starts the timer again with a new card, while a pass finishes the round without a sticker.
ActionResult ComplimentsSession::onTimeout() {
  if (phase_ == "give") return apply(GameAction("skip"), giver());
  if (phase_ == "react") return apply(GameAction("pass"), receiver());
  return ActionResult::rejected("finished");
}

std::optional<std::string> ComplimentsSession::currentPlayer() const {
  if (phase_ == "give") return giver();
  if (phase_ == "react") return receiver();
  return std::nullopt;
}

Json ComplimentsSession::common() const {
  Json card = nullptr;
  if (card_ && card_->id) {
    // The text is looked up from the pack each time, so an id that the pack does not have shows as
    // no card.
    if (const ContentItem* item = complimentsPack(card_->tone).find(*card_->id)) {
      card = Json{{"id", item->id}, {"text", item->text}, {"tone", nameOf(card_->tone)}};
    }
  }
  Json accepted = Json::object(), stickers = Json::object(), given = Json::object();
  for (std::size_t i = 0; i < players().size(); ++i) {
    accepted[players()[i]] = static_cast<bool>(accepted_[i]);
    stickers[players()[i]] = stickers_[i];
    given[players()[i]] = given_[i];
  }
  Json j = Json::object();
  j["phase"] = phase_;
  j["tone"] = nameOf(tone_);
  j["card"] = std::move(card);
  j["giver"] = giver();
  j["text"] = orNull(text_);
  j["reaction"] = orNull(reaction_);
  j["lastSkipped"] = lastSkipped_;
  j["lastPassed"] = lastPassed_;
  j["round"] = round_;
  j["roundsTotal"] = kRounds;
  j["accepted"] = std::move(accepted);
  j["stickers"] = std::move(stickers);
  j["given"] = std::move(given);
  j["turn"] = orNull(currentPlayer());
  j["finished"] = isFinished();
  j["declinedBy"] = orNull(declinedBy_);
  j["winner"] = nullptr;
  return j;
}

// Both players and onlookers get the same view, as nothing in this game is hidden.
Json ComplimentsSession::viewFor(const std::string&) const {
  Json j = common();
  j["timer"] = timer().toJson();
  return j;
}

Json ComplimentsSession::snapshot() const {
  Json j = common();
  j["used"] = std::vector<std::string>(used_.begin(), used_.end());
  j["giverIndex"] = giverIndex_;
  writeBaseState(j);
  return j;
}

void ComplimentsSession::restore(const Json& s) {
  std::string phase = readTextOr(s, "phase", "optin");
  phase_ = phase == "give" || phase == "react" || phase == "done" ? phase : "optin";
  tone_ = member(s, "tone") ? toneOrLight(s["tone"]) : ToneLevel::light;
  card_.reset();
  if (const Json* card = member(s, "card"); card && card->is_object()) {
    Card c;
    c.id = readOptText(*card, "id");
    const Json* tone = member(*card, "tone");
    auto named = tone && tone->is_string() ? toneFromName(tone->get_ref<const std::string&>())
                                           : std::nullopt;
    // A card without a known tone takes the session's, which is why tone_ is restored first.
    c.tone = named.value_or(tone_);
    card_ = std::move(c);
  }
  auto used = readTextList(s, "used");
  used_ = std::set<std::string>(used.begin(), used.end());
  // The clamp works on 64 bits before the cast, so a huge stored number cannot turn into a wrong
  // seat.
  giverIndex_ = static_cast<int>(std::clamp<std::int64_t>(readIntegerOr(s, "giverIndex", 0), 0, 1));
  text_ = readOptText(s, "text");
  reaction_ = readOptText(s, "reaction");
  lastSkipped_ = isTrue(s, "lastSkipped");
  lastPassed_ = isTrue(s, "lastPassed");
  // Rounds still to play run from 0 to 11; only an ended game shows 12.
  round_ = std::clamp<std::int64_t>(readIntegerOr(s, "round", 0), 0,
                                    phase_ == "done" ? kRounds : kRounds - 1);
  declinedBy_ = readOptText(s, "declinedBy");
  const Json* accepted = readOptObject(s, "accepted");
  const Json* stickers = readOptObject(s, "stickers");
  const Json* given = readOptObject(s, "given");
  for (std::size_t i = 0; i < players().size(); ++i) {
    const std::string& id = players()[i];
    accepted_[i] = accepted && isTrue(*accepted, id);
    stickers_[i] = stickers ? readIntegerOr(*stickers, id, 0) : 0;
    given_[i] = given ? readIntegerOr(*given, id, 0) : 0;
  }
  restoreRng(s);
  restoreTimer(s);
  restoreTally(s);
}

const GameDefinition& complimentsDefinition() {
  static const GameDefinition def = [] {
    GameDefinition d;
    d.id = "compliments";
    d.title = "Compliment Cards";
    d.category = GameCategory::bonding;
    d.description = "Draw a trait card and share how your friend shows it.";
    d.factory = [](const SessionParams& p) {
      return std::make_unique<ComplimentsSession>(p.players, p.seed, *p.clock);
    };
    return d;
  }();
  return def;
}

}  // namespace qv::games::content

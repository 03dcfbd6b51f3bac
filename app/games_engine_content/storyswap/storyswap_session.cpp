/*
 * Runs a story game as a cycle of phases: optin waits for both players, telling gives the teller a
 * prompt and a clock, reacting lets the listener send stickers. Actions arrive in apply() and
 * expired clocks in onTimeout(); both go through completeStory(), so a story ends the same way by
 * hand or by time. phase_ decides which actions are legal, and tellerIndex_ flips after each
 * completed story except the last. common() holds what viewFor() and snapshot() share, and
 * restore() rebuilds the state from a snapshot.
 */
#include "games_engine_content/storyswap/storyswap_session.h"

#include <algorithm>

#include "games_core/json_read.h"
#include "games_engine_content/packs/builtin_packs.h"
#include "games_engine_content/session_json.h"

namespace qv::games::content {

const ContentPack& storyswapPack(ToneLevel tone) {
  switch (tone) {
    case ToneLevel::medium:
      return builtinPack("storyswap-medium");
    case ToneLevel::deep:
      return builtinPack("storyswap-deep");
    case ToneLevel::light:
      break;
  }
  return builtinPack("storyswap-light");
}

const std::vector<std::string>& StoryswapSession::stickers() {
  static const std::vector<std::string> list = {"heart", "laugh", "wow",
                                                "hug",   "cheer", "thinking"};
  return list;
}

StoryswapSession::StoryswapSession(std::vector<std::string> players, std::int64_t seed,
                                   const base::Clock& clock)
    : GameSession(std::move(players), seed, clock) {
  accepts_.assign(this->players().size(), false);
  received_.assign(this->players().size(), 0);
  startOptIn();
}

// Clamps the index to the last player, so with one player seat(1) is seat 0 and that player is
// both teller and listener. The static empty string gives the returned reference something lasting
// to refer to when there are no players.
const std::string& StoryswapSession::seat(int index) const {
  static const std::string none;
  if (players().empty()) return none;
  return players()[std::min<std::size_t>(index, players().size() - 1)];
}

const std::string& StoryswapSession::tellerId() const {
  return seat(tellerIndex_);
}
const std::string& StoryswapSession::listenerId() const {
  return seat(1 - tellerIndex_);
}

// Clears what belonged to one story; tone_, used_ and received_ carry over into the next. The
// clock stops because agreeing has no time limit.
void StoryswapSession::startOptIn() {
  phase_ = "optin";
  prompt_ = nullptr;
  reactions_.clear();
  skipNote_ = false;
  accepts_.assign(players().size(), false);
  timer().stop();
}

void StoryswapSession::startTelling() {
  phase_ = "telling";
  reactions_.clear();
  skipNote_ = false;
  pick();
  timer().start(kTellingTime);
}

// Draws an unused prompt of the current tone with one random number. When the pack is used up,
// only its own ids leave used_, so prompts seen in other tones stay marked. The pack must hold at
// least one item, and prompt_ points into it, so the pack has to outlive the session.
void StoryswapSession::pick() {
  const auto& items = storyswapPack(tone_).items();
  std::vector<const ContentItem*> candidates;
  for (const auto& item : items) {
    if (!used_.count(item.id)) candidates.push_back(&item);
  }
  if (candidates.empty()) {
    for (const auto& item : items) {
      used_.erase(item.id);
      candidates.push_back(&item);
    }
  }
  prompt_ = candidates[rng().nextInt(static_cast<int>(candidates.size()))];
  used_.insert(prompt_->id);
}

// stories_ counts completed stories: the sixth call makes it 6 and ends the game before the roles
// swap, so the closing view keeps the last teller.
ActionResult StoryswapSession::completeStory() {
  ++stories_;
  if (stories_ >= kStories) return finish();
  tellerIndex_ = 1 - tellerIndex_;
  startOptIn();
  return ActionResult::accepted();
}

ActionResult StoryswapSession::finish() {
  finished_ = true;
  phase_ = "done";
  timer().stop();
  return ActionResult::ended();
}

// The finished check comes first, so anything sent after the end, even by a non-player, gets
// "finished". Each rejection returns before a member has changed.
ActionResult StoryswapSession::apply(const GameAction& action, const std::string& by) {
  if (finished_) return ActionResult::rejected("finished");
  if (!isPlayer(by)) return ActionResult::rejected("not_a_player");
  const std::string& type = action.type;
  if (type == "accept") {
    if (phase_ != "optin") return ActionResult::rejected("bad_phase");
    for (std::size_t i = 0; i < players().size(); ++i) {
      if (players()[i] == by) accepts_[i] = true;
    }
    if (std::all_of(accepts_.begin(), accepts_.end(), [](bool b) { return b; })) startTelling();
    return ActionResult::accepted();
  }
  if (type == "decline") {
    if (phase_ != "optin") return ActionResult::rejected("bad_phase");
    return finish();
  }
  if (type == "set_tone") {
    auto name = textArg(action.data, "tone");
    auto tone = name ? toneFromName(*name) : std::nullopt;
    if (!tone) return ActionResult::rejected("bad_tone");
    // Stands before the raise and lower branches, so repeating the current tone neither clears the
    // accepts nor draws a new prompt.
    if (*tone == tone_) return ActionResult::accepted();
    // Relies on ToneLevel ordering light below medium below deep. Raising needs fresh consent:
    // with one accept in, going from light to medium sets both flags back to false.
    if (*tone > tone_) {
      if (phase_ != "optin") return ActionResult::rejected("raise_in_optin");
      tone_ = *tone;
      accepts_.assign(players().size(), false);
      return ActionResult::accepted();
    }
    // Lowering works in every phase before the end and keeps the accepts. During telling the
    // prompt belongs to the old tone, so another is drawn with the full 90 seconds; during
    // reacting the told prompt stays.
    tone_ = *tone;
    if (phase_ == "telling") {
      skipNote_ = false;
      pick();
      timer().start(kTellingTime);
    }
    return ActionResult::accepted();
  }
  if (type == "done") {
    if (phase_ != "telling") return ActionResult::rejected("bad_phase");
    if (by != tellerId()) return ActionResult::rejected("not_teller");
    phase_ = "reacting";
    timer().start(kReactingTime);
    return ActionResult::accepted();
  }
  // Open to both players, while done is the teller's alone.
  if (type == "skip") {
    if (phase_ != "telling") return ActionResult::rejected("bad_phase");
    pick();
    skipNote_ = true;
    timer().start(kTellingTime);
    return ActionResult::accepted();
  }
  if (type == "react") {
    if (phase_ != "reacting") return ActionResult::rejected("bad_phase");
    if (by != listenerId()) return ActionResult::rejected("not_listener");
    auto sticker = textArg(action.data, "sticker");
    const auto& all = stickers();
    if (!sticker || std::find(all.begin(), all.end(), *sticker) == all.end()) {
      return ActionResult::rejected("bad_sticker");
    }
    // Limits one story to 8 stickers, since reactions_ is cleared before the next one; received_
    // keeps the total of the whole game.
    if (static_cast<int>(reactions_.size()) >= kMaxReactions) {
      return ActionResult::rejected("too_many");
    }
    reactions_.push_back(*sticker);
    ++received_[std::min<std::size_t>(tellerIndex_, received_.size() - 1)];
    return ActionResult::accepted();
  }
  if (type == "next") {
    if (phase_ != "reacting") return ActionResult::rejected("bad_phase");
    if (by != listenerId()) return ActionResult::rejected("not_listener");
    return completeStory();
  }
  if (type == "end") return finish();
  return ActionResult::rejected("bad_action");
}

ActionResult StoryswapSession::onTimeout() {
  if (finished_) return ActionResult::rejected("finished");
  if (phase_ == "telling") {
    phase_ = "reacting";
    timer().start(kReactingTime);
    return ActionResult::accepted();
  }
  if (phase_ == "reacting") return completeStory();
  return ActionResult::rejected("timeout");
}

std::optional<std::string> StoryswapSession::currentPlayer() const {
  if (phase_ == "telling") return tellerId();
  if (phase_ == "reacting") return listenerId();
  return std::nullopt;
}

Json StoryswapSession::common() const {
  Json accepts = Json::object();
  Json received = Json::object();
  for (std::size_t i = 0; i < players().size(); ++i) {
    accepts[players()[i]] = static_cast<bool>(accepts_[i]);
    received[players()[i]] = received_[i];
  }
  Json j = Json::object();
  j["phase"] = phase_;
  j["tone"] = nameOf(tone_);
  // Counts from 1 while playing and shows completed stories at the end: 2 completed reads as story
  // 3, but as 2 once somebody ends the game.
  j["story"] = finished_ ? stories_ : stories_ + 1;
  j["total"] = kStories;
  j["teller"] = tellerId();
  j["listener"] = listenerId();
  j["accepts"] = std::move(accepts);
  j["received"] = std::move(received);
  j["reactions"] = reactions_;
  j["skipNote"] = skipNote_;
  j["turn"] = orNull(currentPlayer());
  j["finished"] = finished_;
  j["winner"] = nullptr;
  return j;
}

Json StoryswapSession::viewFor(const std::string&) const {
  Json j = common();
  // Ending a game during telling leaves prompt_ set, so the phase has to be checked as well to
  // keep the prompt out of the closing view.
  if ((phase_ == "telling" || phase_ == "reacting") && prompt_) {
    j["prompt"] = Json{{"id", prompt_->id}, {"text", prompt_->text}};
  } else {
    j["prompt"] = nullptr;
  }
  j["timer"] = timer().toJson();
  return j;
}

Json StoryswapSession::snapshot() const {
  Json j = common();
  j["promptId"] = prompt_ ? Json(prompt_->id) : Json(nullptr);
  j["stories"] = stories_;
  j["tellerIndex"] = tellerIndex_;
  j["used"] = std::vector<std::string>(used_.begin(), used_.end());
  writeBaseState(j);
  return j;
}

void StoryswapSession::restore(const Json& s) {
  const Json* phase = member(s, "phase");
  std::string p = phase && phase->is_string() ? phase->get<std::string>() : "optin";
  phase_ = p == "telling" || p == "reacting" || p == "done" ? p : "optin";
  tone_ = member(s, "tone") ? toneOrLight(s["tone"]) : ToneLevel::light;
  finished_ = isTrue(s, "finished");
  // A stored count past the game's length would never reach it.
  stories_ = std::clamp<std::int64_t>(readNumberOr(s, "stories", 0), 0,
                                      finished_ ? kStories : kStories - 1);
  tellerIndex_ = member(s, "tellerIndex") && readNumber(s, "tellerIndex") == 1 ? 1 : 0;
  skipNote_ = isTrue(s, "skipNote");
  const Json* accepts = member(s, "accepts");
  const Json* received = member(s, "received");
  for (std::size_t i = 0; i < players().size(); ++i) {
    const std::string& id = players()[i];
    accepts_[i] = accepts && accepts->is_object() && isTrue(*accepts, id);
    received_[i] = received && received->is_object() ? readNumberOr(*received, id, 0) : 0;
  }
  reactions_ = readTextList(s, "reactions");
  auto used = readTextList(s, "used");
  used_ = std::set<std::string>(used.begin(), used.end());
  prompt_ = nullptr;
  if (const Json* id = member(s, "promptId"); id && id->is_string()) {
    // Searches all three packs, not just that of tone_, because lowering the tone during reacting
    // keeps a prompt from the higher one.
    for (ToneLevel t : {ToneLevel::light, ToneLevel::medium, ToneLevel::deep}) {
      if (!prompt_) prompt_ = storyswapPack(t).find(id->get_ref<const std::string&>());
    }
  }
  restoreRng(s);
  restoreTimer(s);
  restoreTally(s);
}

const GameDefinition& storyswapDefinition() {
  static const GameDefinition def = [] {
    GameDefinition d;
    d.id = "storyswap";
    d.title = "Story Swap";
    d.category = GameCategory::bonding;
    d.description = "Take turns telling a story from a prompt; react with stickers.";
    d.factory = [](const SessionParams& p) {
      return std::make_unique<StoryswapSession>(p.players, p.seed, *p.clock);
    };
    return d;
  }();
  return def;
}

}  // namespace qv::games::content

#pragma once
// Story swap: the players take turns telling a story from a drawn prompt
// while the other reacts with stickers. Both agree to every story and pick
// its tone; six stories a game; nobody wins.
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "games_core/content_pack.h"
#include "games_core/game_definition.h"
#include "games_core/game_session.h"

namespace qv::games::content {

class StoryswapSession final : public GameSession {
 public:
  static constexpr int kStories = 6;
  static constexpr int kMaxReactions = 8;
  static constexpr auto kTellingTime = std::chrono::seconds(90);
  static constexpr auto kReactingTime = std::chrono::seconds(30);
  static const std::vector<std::string>& stickers();

  StoryswapSession(std::vector<std::string> players, std::int64_t seed,
                   const base::Clock& clock = systemGameClock());

  ActionResult apply(const GameAction& action, const std::string& by) override;
  ActionResult onTimeout() override;
  Json viewFor(const std::string& viewer) const override;
  Json snapshot() const override;
  void restore(const Json& snapshot) override;
  std::optional<std::string> currentPlayer() const override;
  bool isFinished() const override { return finished_; }

  const std::string& tellerId() const;
  const std::string& listenerId() const;

 private:
  void startOptIn();
  void startTelling();
  void pick();
  ActionResult completeStory();
  ActionResult finish();
  Json common() const;
  const std::string& seat(int index) const;

  std::string phase_ = "optin";
  ToneLevel tone_ = ToneLevel::light;
  const ContentItem* prompt_ = nullptr;
  int tellerIndex_ = 0;
  std::int64_t stories_ = 0;
  bool finished_ = false;
  bool skipNote_ = false;
  std::vector<bool> accepts_;           // per seat
  std::vector<std::int64_t> received_;  // per seat
  std::vector<std::string> reactions_;
  std::set<std::string> used_;
};

// The prompt pack of a tone.
const ContentPack& storyswapPack(ToneLevel tone);
const GameDefinition& storyswapDefinition();

}  // namespace qv::games::content

#pragma once
// Would you rather: both agree to each round, then pick A or B in secret
// on the same card; the picks are revealed together with a discussion
// prompt. Counts matches; nobody wins. No time limits.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "games_core/content_pack.h"
#include "games_core/game_definition.h"
#include "games_core/game_session.h"

namespace qv::games::content {

class WyrSession final : public GameSession {
 public:
  static constexpr int kDefaultRounds = 10;
  static constexpr int kMaxRounds = 20;
  static constexpr int kPrompts = 6;
  static const std::array<const char*, kPrompts>& matchedPrompts();
  static const std::array<const char*, kPrompts>& differedPrompts();

  WyrSession(std::vector<std::string> players, std::int64_t seed, int rounds = kDefaultRounds,
             const base::Clock& clock = systemGameClock());
  // "rounds": an integer clamped to 1..20; anything else gives 10.
  static std::unique_ptr<WyrSession> fromSetup(const Json& setup, std::vector<std::string> players,
                                               std::int64_t seed,
                                               const base::Clock& clock = systemGameClock());

  ActionResult apply(const GameAction& action, const std::string& by) override;
  Json viewFor(const std::string& viewer) const override;
  Json snapshot() const override;
  // Throws FormatError("bad wyr snapshot") for a deck that is not a
  // permutation of its pack's positions, a negative cursor, or a card or
  // prompt position out of range.
  void restore(const Json& snapshot) override;
  std::optional<std::string> currentPlayer() const override { return std::nullopt; }
  bool isFinished() const override { return finished_; }

  int rounds() const noexcept { return rounds_; }
  const ContentItem& item() const;

 private:
  // Tones by index: 0 light ("wyr_neutral"), 1 medium ("wyr_playful").
  static const ContentPack& packOf(int tone);
  void draw();
  void resetOptIn();
  bool bothPicked() const;
  bool matched() const;
  ActionResult finish();
  Json common() const;
  int seatOf(const std::string& id) const;

  std::string phase_ = "optin";
  int round_ = 1;
  int rounds_ = kDefaultRounds;
  int tone_ = 0;
  std::vector<bool> accepted_;                     // per seat
  std::vector<std::optional<std::string>> picks_;  // per seat
  std::array<std::vector<int>, 2> deck_;
  std::array<std::int64_t, 2> cursor_{0, 0};
  int current_ = 0;
  int discuss_ = 0;
  std::int64_t matches_ = 0;
  std::int64_t played_ = 0;
  bool finished_ = false;
};

// "wyr_playful" for medium, "wyr_neutral" otherwise.
const ContentPack& wyrPackFor(ToneLevel tone);
const GameDefinition& wyrDefinition();

}  // namespace qv::games::content

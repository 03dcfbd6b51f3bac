#pragma once
// Memory match: each face lies face down twice; the player to act turns up
// two cards. A found pair stays up, scores and keeps the turn; a mismatch
// stays visible for the reveal delay, then turns back and the turn passes.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "games_core/game_definition.h"
#include "games_core/game_session.h"

namespace qv::games::grid {

// Board sizes in wire order; the first is the default.
enum class MemoryVariant { grid4x4, grid4x5 };

int columnsOf(MemoryVariant v) noexcept;
int rowsOf(MemoryVariant v) noexcept;
int pairCountOf(MemoryVariant v) noexcept;
int cardCountOf(MemoryVariant v) noexcept;
// "4x4", "4x5".
std::string wireOf(MemoryVariant v);
// The variant whose wire id equals id; grid4x4 for anything else.
MemoryVariant memoryVariantFromWire(const Json& id);

class MemoryMatchSession final : public GameSession, public RevealFollowUp {
 public:
  static constexpr std::chrono::seconds kTurnTime{30};
  static constexpr std::chrono::milliseconds kRevealDelay{1200};
  // The faces in deal order; their names travel on the wire.
  static const std::array<std::string_view, 24>& faceNames();

  MemoryMatchSession(std::vector<std::string> players, std::int64_t seed,
                     MemoryVariant variant = MemoryVariant::grid4x4,
                     const base::Clock& clock = systemGameClock());
  // The variant from the setup's "variant".
  static std::unique_ptr<MemoryMatchSession> fromSetup(const Json& setup,
                                                       std::vector<std::string> players,
                                                       std::int64_t seed, const base::Clock& clock);

  ActionResult apply(const GameAction& action, const std::string& by) override;
  ActionResult onTimeout() override;
  Json viewFor(const std::string& viewer) const override;
  Json snapshot() const override;
  // Throws TypeError for a missing or mistyped key and FormatError("bad
  // memory snapshot") for faces other than one per card of this session's
  // variant, indices off the board, matched cards that are not whole pairs,
  // more than two cards up (or up twice, or up and matched) and a zero
  // generator state. The variant is this session's own.
  void restore(const Json& snapshot) override;
  std::optional<std::string> currentPlayer() const override;
  bool isFinished() const override { return finished_; }

  bool pendingHide() const override { return up_.size() == 2; }
  std::chrono::milliseconds revealDelay() const override { return kRevealDelay; }
  void hideMismatch() override;

  MemoryVariant variant() const noexcept { return variant_; }
  const std::vector<std::string>& faces() const noexcept { return faces_; }
  const std::vector<int>& up() const noexcept { return up_; }
  bool isMatched(int index) const { return matched_.at(static_cast<std::size_t>(index)); }

 private:
  void deal();
  void passTurn();
  ActionResult finish();
  int cardCount() const noexcept { return static_cast<int>(faces_.size()); }
  std::int64_t pairsOfSeat(std::size_t seat) const noexcept;
  Json common() const;

  MemoryVariant variant_;
  std::vector<std::string> faces_;
  std::vector<bool> matched_;  // by card index
  int matchedCount_ = 0;
  std::vector<int> up_;              // flip order
  std::vector<std::int64_t> pairs_;  // by seat
  std::size_t turn_ = 0;
  bool finished_ = false;
  std::optional<std::string> winner_;
};

const GameDefinition& memoryMatchDefinition();

}  // namespace qv::games::grid

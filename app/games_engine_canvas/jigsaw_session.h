#pragma once
// The shared jigsaw: both players drag the pieces of one picture into
// place, with no turns and no winner. The deal follows from the seed and
// the size alone; the picture itself is painted from sceneSeed.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "games_core/game_definition.h"
#include "games_core/game_session.h"

namespace qv::games::canvas {

class JigsawSession final : public GameSession {
 public:
  static constexpr int kMinSize = 4;
  static constexpr int kMaxSize = 6;
  static constexpr int kMargin = 300;  // board units around the picture
  // Board units between the table's edge and the outer dealt pieces.
  static constexpr int kDealInset = 4;

  JigsawSession(std::vector<std::string> players, std::int64_t seed, int size = kMinSize,
                const base::Clock& clock = systemGameClock());
  // "size" when it is an integer, else the number after a "size" variant,
  // else 4; held to 4..6. Never throws for a bad setup.
  static std::unique_ptr<JigsawSession> fromSetup(const Json& setup,
                                                  std::vector<std::string> players,
                                                  std::int64_t seed,
                                                  const base::Clock& clock = systemGameClock());

  ActionResult apply(const GameAction& action, const std::string& by) override;
  Json viewFor(const std::string& viewer) const override;
  Json snapshot() const override;
  // Throws TypeError for a missing or mistyped key and FormatError("bad
  // jigsaw snapshot") when x, y, lockedBy or order do not hold size²
  // entries, order is no permutation, or the generator state is zero.
  void restore(const Json& snapshot) override;
  std::optional<std::string> currentPlayer() const override { return std::nullopt; }
  bool isFinished() const override { return finished_; }
  void pause() override;
  void resume() override;
  void creditCallTally(ScoreTally& callTally) override;

  int size() const noexcept { return size_; }
  int pieceCount() const noexcept { return size_ * size_; }
  int lockedCount() const noexcept;
  bool isLocked(int piece) const { return lockedBy_[static_cast<std::size_t>(piece)].has_value(); }
  std::uint32_t sceneSeed() const noexcept { return sceneSeed_; }
  // Play time: counts on the clock's monotonic reading while the game is
  // neither paused nor finished.
  std::int64_t elapsedMs() const noexcept;
  int x(int piece) const { return x_[static_cast<std::size_t>(piece)]; }
  int y(int piece) const { return y_[static_cast<std::size_t>(piece)]; }
  const std::vector<int>& order() const noexcept { return order_; }
  // Home centre of a cell.
  int cx(int cell) const noexcept;
  int cy(int cell) const noexcept;
  // Centre, on either axis, of the deal's slot in that row or column: the
  // table (-300..1300) split into size slots of a piece's square each.
  int slotCentre(int slot) const noexcept;

 private:
  void deal();
  void raise(int piece);
  bool near(int piece) const noexcept;
  ActionResult lock(int piece, const std::string& by);
  std::int64_t sinceMs() const noexcept;
  Json common() const;

  const base::Clock& clock_;
  int size_ = kMinSize;
  std::uint32_t sceneSeed_ = 0;
  std::vector<int> x_, y_;
  std::vector<std::optional<std::string>> lockedBy_;
  std::vector<int> order_;
  bool finished_ = false;
  std::int64_t bankedMs_ = 0;
  std::optional<std::int64_t> runningSinceUs_;  // monotonic
  std::int64_t completionMs_ = 0;
  bool creditPending_ = false;
};

const GameDefinition& jigsawDefinition();

}  // namespace qv::games::canvas

// Boards that stage their own moments through the choreography mark their
// view with a ChoreoOwned member; while one is mounted on a stage, that
// stage's liquid reactions leave the board's moments to it. Counted per
// stage (per director), so a board on one stage never silences another.
#pragma once

#include <map>

namespace qv::stage {

class StyleDirector;

class ChoreoOwner {
 public:
  // True while a board of this director's stage owns its moments and the
  // pack has a liquid look.
  static bool owns(const StyleDirector& director);
  static int ownedViews(const StyleDirector& director);

 private:
  friend class ChoreoOwned;
  static std::map<const StyleDirector*, int>& counts();
};

// RAII: counts its board for the stage it is attached to.
class ChoreoOwned {
 public:
  ChoreoOwned() = default;
  explicit ChoreoOwned(const StyleDirector* director) { attach(director); }
  ~ChoreoOwned() { attach(nullptr); }
  ChoreoOwned(const ChoreoOwned&) = delete;
  ChoreoOwned& operator=(const ChoreoOwned&) = delete;

  // Moves the count to another stage's director; null releases it.
  void attach(const StyleDirector* director);
  const StyleDirector* director() const noexcept { return director_; }

 private:
  const StyleDirector* director_ = nullptr;
};

}  // namespace qv::stage

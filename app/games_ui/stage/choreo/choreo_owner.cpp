/*
 * Counts, per stage director, the boards that stage their own moments. ChoreoOwned raises and
 * lowers the count as it moves between directors, and ChoreoOwner answers from it.
 */
#include "games_ui/stage/choreo/choreo_owner.h"

#include "games_ui/stage/style/style_director.h"

namespace qv::stage {

std::map<const StyleDirector*, int>& ChoreoOwner::counts() {
  static std::map<const StyleDirector*, int> map;
  return map;
}

int ChoreoOwner::ownedViews(const StyleDirector& director) {
  const auto& map = counts();
  const auto it = map.find(&director);
  return it == map.end() ? 0 : it->second;
}

bool ChoreoOwner::owns(const StyleDirector& director) {
  return ownedViews(director) > 0 && director.pack().liquid().has_value();
}

void ChoreoOwned::attach(const StyleDirector* director) {
  if (director == director_) return;
  auto& map = ChoreoOwner::counts();
  if (director_ != nullptr) {
    // The entry goes with its last board, so the map keeps no unused director pointers.
    const auto it = map.find(director_);
    if (it != map.end() && --it->second <= 0) map.erase(it);
  }
  director_ = director;
  if (director_ != nullptr) ++map[director_];
}

}  // namespace qv::stage

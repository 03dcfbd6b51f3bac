/*
 * Reduces one 32-bit draw modulo a positive bound; a bad bound throws before drawing.
 */
#include "games_core/seeded_random.h"

#include "games_core/errors.h"

namespace qv::games {

int SeededRandom::nextInt(int max) {
  if (max <= 0) throw ArgumentError("max", "must be > 0");
  return static_cast<int>(nextUint32() % static_cast<std::uint32_t>(max));
}

}  // namespace qv::games

/*
 * Derives a stage's look from the pack id, game id and seed, so the same inputs give the same
 * variant again. The two ids are hashed and mixed with the seed to start one generator, and the
 * game's flavour supplies the tables its draws index. Since the draws share that generator, their
 * order and bounds are part of the result, and so are the order and length of the tables. A
 * variant can then give its hue as a colour matrix and hash itself for lookups.
 */
#include "games_ui/stage/style/style_variant.h"

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "base/utf8.h"
#include "games_ui/stage/model/stage_random.h"

namespace qv::stage {

namespace {

using SE = StageEntrance;
using std::string_view_literals::operator""sv;

// The same two names in opposite order: one drawn index picks a different ring in each.
constexpr std::array kRingsSR = {"sigilCircle"sv, "runeRing"sv};
constexpr std::array kRingsRS = {"runeRing"sv, "sigilCircle"sv};

constexpr std::array kEntCards = {SE::tilt, SE::fan, SE::rise, SE::reveal};
constexpr std::array kAmbCards = {"fireflyMeadow"sv, "bokehDrift"sv, "lightShafts"sv,
                                  "sporeDrift"sv};
constexpr std::array kEntBoards = {SE::zoom, SE::drop, SE::rise, SE::reveal};
constexpr std::array kAmbBoards = {"causticLight"sv, "mistBanks"sv, "starfield"sv, "heatHaze"sv,
                                   "bokehDrift"sv};
constexpr std::array kEntWords = {SE::slideLeft, SE::slideRight, SE::rise};
constexpr std::array kAmbWords = {"bokehDrift"sv, "sporeDrift"sv, "snowfall"sv, "fireflyMeadow"sv};
constexpr std::array kEntTalk = {SE::rise, SE::tilt, SE::slideRight, SE::reveal};
constexpr std::array kAmbTalk = {"fireflyMeadow"sv, "bokehDrift"sv, "snowfall"sv, "lightShafts"sv,
                                 "auroraVeil"sv};
constexpr std::array kEntFast = {SE::zoom, SE::drop};
constexpr std::array kAmbFast = {"starfield"sv, "nebulaDrift"sv, "causticLight"sv, "auroraVeil"sv};
constexpr std::array kEntOther = {SE::rise, SE::zoom, SE::tilt};
constexpr std::array kAmbOther = {"bokehDrift"sv, "fireflyMeadow"sv, "causticLight"sv,
                                  "mistBanks"sv};

// These three tables are indexed by draws with a literal bound of 5, so a change of length needs
// the matching bound changed in StyleVariant::of.
constexpr std::array kCounts = {6, 10, 12, 15, 20};
constexpr std::array kCelebrations = {"fireworks"sv, "confettiBurst"sv, "streamers"sv,
                                      "starShower"sv, "coinShower"sv};
constexpr std::array kTransitions = {"iris"sv, "rippleWipe"sv, "softDigitalDissolve"sv,
                                     "pageCurl"sv, "inkWipe"sv};

bool inList(std::string_view id, std::initializer_list<std::string_view> ids) {
  for (const auto i : ids) {
    if (i == id) return true;
  }
  return false;
}

// XORs in each unit, multiplies, then keeps the low 31 bits, so the next product fits in 64 bits.
void hashUnits(std::uint64_t& h, std::string_view text) {
  // Ids are ASCII in practice; anything else is hashed as UTF-16 units.
  const auto decoded = base::decodeUtf8(text);
  const std::u32string cps = decoded ? *decoded : std::u32string(text.begin(), text.end());
  auto unit = [&h](std::uint64_t c) { h = ((h ^ c) * 16777619ull) & 0x7FFFFFFFull; };
  for (const char32_t cp : cps) {
    if (cp >= 0x10000) {
      // Splits a code point above the 16-bit range into its surrogate pair: 0x1F600 leaves v =
      // 0xF600, which gives 0xD83D and 0xDE00.
      const std::uint32_t v = cp - 0x10000;
      unit(0xD800 + (v >> 10));
      unit(0xDC00 + (v & 0x3FF));
    } else {
      unit(cp);
    }
  }
}

}  // namespace

// An id found in none of the lists, the empty id included, gets the general flavour. The lists
// share no id, so the order of the tests does not matter.
const GameFlavor& GameFlavor::of(std::string_view id) {
  static const GameFlavor kCards{kEntCards, kAmbCards, kRingsSR};
  static const GameFlavor kBoards{kEntBoards, kAmbBoards, kRingsSR};
  static const GameFlavor kWords{kEntWords, kAmbWords, kRingsSR};
  static const GameFlavor kTalk{kEntTalk, kAmbTalk, kRingsSR};
  static const GameFlavor kFast{kEntFast, kAmbFast, kRingsRS};
  static const GameFlavor kOther{kEntOther, kAmbOther, kRingsSR};
  if (inList(id, {"cardduel", "memory", "liarsdice", "twotruths"})) return kCards;
  if (inList(id, {"tictactoe", "battleship", "maze", "jigsaw", "escape"})) return kBoards;
  if (inList(id, {"wordrace", "hangman"})) return kWords;
  if (inList(id, {"trivia", "q36", "knowme", "compliments", "values", "wyr", "storyswap",
                  "pictionary"})) {
    return kTalk;
  }
  if (inList(id, {"rhythm", "cook"})) return kFast;
  return kOther;
}

// The separator keeps the boundary between the ids in the hash; without it "ab" with "c" would
// hash like "a" with "bc".
std::uint64_t StyleVariant::keyHash(std::string_view packId, std::string_view gameId) {
  std::uint64_t h = 2166136261ull;
  hashUnits(h, packId);
  hashUnits(h, "|");
  hashUnits(h, gameId);
  return h;
}

// Adding, removing or moving a draw shifts the values after it and so changes the look of existing
// seeds. A pinned variant keeps the default hue, mirror and scale and skips their draws, so its
// later values differ from the unpinned ones too.
StyleVariant StyleVariant::of(bool pinned, std::string_view gameId, bool lightPack,
                              std::string_view packId, std::int64_t seed) {
  const std::uint64_t h = keyHash(packId, gameId);
  // The cast makes a negative seed wrap in unsigned arithmetic, which is well defined.
  StageRandom rng(h ^ (static_cast<std::uint64_t>(seed) * 7919u));
  const GameFlavor& flavour = GameFlavor::of(gameId);
  StyleVariant v;
  if (!pinned) {
    // A first draw of 0 leaves the hue unturned and takes no second draw. Otherwise the fraction
    // spreads over 56 degrees centred on zero: 0.75 gives 14.
    v.hue = rng.nextInt(4) != 0 ? rng.nextDouble() * 56 - 28 : 0;
    v.mirror = rng.nextBool();
    v.scale = 1 + rng.nextDouble() * 0.16;
  }
  v.entrance = flavour.entrances[static_cast<std::size_t>(
      rng.nextInt(static_cast<int>(flavour.entrances.size())))];
  std::vector<std::string_view> pool;
  // Light packs lose three ambients. For the fast games that leaves causticLight alone; the
  // smaller pool also changes the bound of the later draw.
  for (const auto a : flavour.ambients) {
    if (lightPack && (a == "starfield" || a == "nebulaDrift" || a == "auroraVeil")) continue;
    pool.push_back(a);
  }
  // Steps of 80 ms from 560: a draw of 3 gives 800.
  v.entranceMs = 560 + 80 * rng.nextInt(5);
  v.count = kCounts[static_cast<std::size_t>(rng.nextInt(5))];
  (void)rng.nextInt(5);
  // The unused draws before and after this line still advance the generator; dropping either would
  // shift everything that follows.
  v.angle = rng.nextDouble() * 2 * std::numbers::pi;
  (void)rng.nextDouble();
  // A draw of 0 out of 8 means no ambient, and then the pool draw is skipped as well.
  if (rng.nextInt(8) != 0 && !pool.empty()) {
    v.ambient =
        std::string(pool[static_cast<std::size_t>(rng.nextInt(static_cast<int>(pool.size())))]);
  }
  v.ambientLevel = 0.2 + rng.nextDouble() * 0.12;
  v.ring = std::string(
      flavour.rings[static_cast<std::size_t>(rng.nextInt(static_cast<int>(flavour.rings.size())))]);
  v.celebration = std::string(kCelebrations[static_cast<std::size_t>(rng.nextInt(5))]);
  v.transition = std::string(kTransitions[static_cast<std::size_t>(rng.nextInt(5))]);
  v.direction = rng.nextBool() ? 1 : -1;
  return v;
}

// Four rows of five, for red, green, blue and alpha, with the last column as the offset. At hue 0
// the cosine is 1 and the sine 0, which leaves the identity. The first three entries of each
// colour row add up to 1 at every angle, so greys stay as they are.
std::array<double, 20> StyleVariant::hueMatrix() const {
  const double a = hue * std::numbers::pi / 180;
  const double c = std::cos(a);
  const double s = std::sin(a);
  return {0.213 + c * 0.787 - s * 0.213,
          0.715 - c * 0.715 - s * 0.715,
          0.072 - c * 0.072 + s * 0.928,
          0,
          0,
          0.213 - c * 0.213 + s * 0.143,
          0.715 + c * 0.285 + s * 0.140,
          0.072 - c * 0.072 - s * 0.283,
          0,
          0,
          0.213 - c * 0.213 - s * 0.787,
          0.715 - c * 0.715 + s * 0.715,
          0.072 + c * 0.928 + s * 0.072,
          0,
          0,
          0,
          0,
          0,
          1,
          0};
}

// Leaves out some fields, such as entranceMs, ambientLevel and transition: variants differing only
// there collide, while identical ones still hash alike. A missing ambient hashes as empty text.
std::size_t StyleVariant::hash() const noexcept {
  std::size_t h = 0;
  auto mix = [&h](std::size_t v) { h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2); };
  mix(std::hash<double>{}(hue));
  mix(mirror);
  mix(std::hash<double>{}(scale));
  mix(static_cast<std::size_t>(entrance));
  mix(static_cast<std::size_t>(count));
  mix(std::hash<std::string>{}(ambient.value_or("")));
  mix(std::hash<std::string>{}(ring));
  mix(std::hash<std::string>{}(celebration));
  // The offset turns -1 and 1 into 1 and 3, so the value is positive before the unsigned cast.
  mix(static_cast<std::size_t>(direction + 2));
  mix(std::hash<double>{}(angle));
  return h;
}

}  // namespace qv::stage

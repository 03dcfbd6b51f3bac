/*
 * Decides which visual effects go with a moment in a game, given the style, the quality and the
 * stored effect decisions. Two tables, built once on first use, hold steps by style and by game;
 * FxMap::resolve() picks or joins their lists, filters and caps them, sorts by delay and spaces
 * the flashes. effectsFor() runs resolve() over all moments to collect names, and trailFor() picks
 * a trail under the same allowed() rule. The decisions live in one process-wide store read on each
 * call, so a change takes effect without rebuilding the tables. GameFxMaps::recipeFor() uses a
 * separate table and does not consult the decisions.
 */
#include "games_ui/stage/style/fx_map.h"

#include <algorithm>
#include <utility>

#include "game_fx/fx_catalog.h"

namespace qv::stage {

namespace {

using M = FxMoment;
using T = FxTone;
using L = LiquidStyle;
using Q = fx::FxQuality;

// A step in the tables' notation: name, tone, intensity, then what differs.
struct S {
  // The step being put together. Each setter returns the same object, so calls chain on a
  // temporary and the finished step is copied out before that temporary dies.
  FxStep s;
  // Fields not set here keep the defaults of FxStep until a setter changes them.
  S(const char* name, T tone, double intensity) {
    s.name = name;
    s.tone = tone;
    s.intensity = intensity;
  }
  // The delay orders the steps in resolve(), and spaceFlashes() may still move a flash later than
  // the table says.
  S& d(int ms) {
    s.delayMs = ms;
    return *this;
  }
  // Below medium quality resolve() drops the step. Mq and Hq write the same field, so the last one
  // called counts.
  S& Mq() {
    s.minQuality = Q::medium;
    return *this;
  }
  S& Hq() {
    s.minQuality = Q::high;
    return *this;
  }
  S& C() {
    s.centred = true;
    return *this;
  }
  // A hold other than 0 also takes the step out of flash spacing, since isFlash() passes over held
  // steps.
  S& hold(int ms) {
    s.holdMs = ms;
    return *this;
  }
  S& level(double v) {
    s.params["level"] = v;
    return *this;
  }
  S& off(double x, double y) {
    s.offsetX = x;
    s.offsetY = y;
    return *this;
  }
  S& size(double v) {
    s.size = v;
    return *this;
  }
  // Limits the step to these styles; resolve() skips it for others. A step without this call suits
  // every style.
  S& only(std::set<L> styles) {
    s.styles = std::move(styles);
    return *this;
  }
  // Has to stay implicit: the tables write S values in braces where a list of FxStep is expected.
  operator FxStep() const { return s; }  // NOLINT: table notation
};

using List = FxStepList;

// Holds the lists that vary as a whole from style to style. The other moments are alike but for an
// intensity and are filled in by buildStyleTable(). The rows are positional, so changing the order
// of the fields means changing every row.
struct StyleRow {
  L style;
  List touch, mine, streak2Second, streak3Second, win, lose, draw;
};

double pickFor(L style, double base, std::initializer_list<std::pair<L, double>> differ) {
  for (const auto& [s, v] : differ) {
    if (s == style) return v;
  }
  return base;
}

// Turns the rows into one map of moments per style, adding the moments that share their steps
// across styles.
std::map<L, std::map<M, List>> buildStyleTable() {
  // The order within a list is its priority, not its timing: resolve() cuts from the end before it
  // sorts by delay. Neon's win has four steps; at medium the two marked Hq fall away, leaving
  // sparkBurst and victoryFinisher.
  const std::vector<StyleRow> rows = {
      {L::neon,
       {S("fingerGlow", T::mine, 0.35)},
       {S("shockwave", T::mine, 0.55), S("sparkShower", T::mine, 0.40).d(340).Hq()},
       {S("sparkBurst", T::good, 0.55).d(340).Mq()},
       {S("fireworks", T::good, 0.70).d(400).Mq().off(0, -0.1)},
       {S("sparkBurst", T::good, 0.90).d(350).C(),
        S("victoryFinisher", T::good, 0.90).d(700).Mq().C(),
        S("fireworks", T::good, 0.80).d(1100).Hq().C().off(0, -0.12),
        S("lightShafts", T::good, 0.45).Hq().C().hold(3600)},
       {S("defeatFinisher", T::bad, 0.85).d(350).C(),
        S("rainfall", T::opp, 0.40).Hq().C().hold(3200)},
       {S("pulseRing", T::opp, 0.50).C(), S("mistBanks", T::opp, 0.40).Hq().C().hold(2500)}},
      {L::glass,
       {S("fingerGlow", T::mine, 0.30)},
       {S("rippleField", T::mine, 0.60)},
       {S("starShower", T::good, 0.50).Mq()},
       {S("fireworks", T::good, 0.65).d(400).Mq().off(0, -0.1)},
       {S("starShower", T::good, 0.80).d(350).C(),
        S("victoryFinisher", T::good, 0.85).d(700).Mq().C(),
        S("sparkBurst", T::mine, 0.70).d(1100).Hq().C().off(0.12, -0.08),
        S("lightShafts", T::good, 0.45).Hq().C().hold(3600)},
       {S("defeatFinisher", T::bad, 0.80).d(350).C(),
        S("mistBanks", T::opp, 0.45).Hq().C().hold(3200)},
       {S("pulseRing", T::opp, 0.50).C(), S("mistBanks", T::opp, 0.40).Hq().C().hold(2500)}},
      {L::paper,
       {S("ghostTouch", T::mine, 0.40)},
       {S("touchRipple", T::mine, 0.60)},
       {S("confettiBurst", T::good, 0.55).Mq()},
       {S("streamers", T::good, 0.75).d(200).Mq()},
       {S("confettiBurst", T::good, 0.85).C(), S("streamers", T::mine, 0.75).d(150).Mq().C(),
        S("sparkBurst", T::good, 0.70).d(700).Hq().C()},
       {S("defeatFinisher", T::bad, 0.70).d(350).C()},
       {S("pulseRing", T::opp, 0.50).C()}},
      {L::ink,
       {S("ghostTouch", T::mine, 0.40)},
       {S("touchRipple", T::mine, 0.55)},
       {S("streamers", T::good, 0.50).Mq()},
       {S("streamers", T::good, 0.75).d(200).Mq()},
       {S("streamers", T::good, 0.80).C(), S("victoryFinisher", T::good, 0.85).d(700).Mq().C(),
        S("mandalaBloom", T::good, 0.45).Hq().C().hold(3600)},
       {S("defeatFinisher", T::bad, 0.80).d(350).C(),
        S("inkBleed", T::opp, 0.40).Hq().C().hold(3000)},
       {S("pulseRing", T::opp, 0.50).C(), S("inkBleed", T::opp, 0.35).Hq().C().hold(2200)}},
      {L::candy,
       {S("ghostTouch", T::mine, 0.40)},
       {S("sparkBurst", T::mine, 0.60).size(0.12)},
       {S("confettiBurst", T::good, 0.60).Mq()},
       {S("streamers", T::good, 0.80).d(200).Mq()},
       {S("confettiBurst", T::good, 0.90).C(), S("streamers", T::mine, 0.80).d(150).Mq().C(),
        S("victoryFinisher", T::good, 0.85).d(700).Hq().C()},
       {S("defeatFinisher", T::bad, 0.75).d(350).C()},
       {S("pulseRing", T::opp, 0.50).C()}},
      {L::cosmic,
       {S("fingerGlow", T::mine, 0.30)},
       {S("shockwave", T::mine, 0.50)},
       {S("starShower", T::good, 0.50).Mq()},
       {S("starShower", T::good, 0.75).d(400).Mq()},
       {S("starShower", T::good, 0.85).d(350).C(),
        S("victoryFinisher", T::good, 0.85).d(700).Mq().C(),
        S("nebulaDrift", T::good, 0.45).Hq().C().hold(3600)},
       {S("defeatFinisher", T::bad, 0.80).d(350).C(),
        S("starfield", T::opp, 0.40).Hq().C().hold(3000)},
       {S("pulseRing", T::opp, 0.50).C(), S("auroraVeil", T::opp, 0.40).Hq().C().hold(2500)}},
      {L::holo,
       {S("fingerGlow", T::mine, 0.30)},
       {S("rippleField", T::mine, 0.55)},
       {S("sparkBurst", T::good, 0.50).d(340).Mq()},
       {S("achievementBurst", T::good, 0.70).d(340).Mq()},
       {S("sparkBurst", T::good, 0.85).d(350).C(),
        S("victoryFinisher", T::good, 0.85).d(700).Mq().C(),
        S("holoFoil", T::good, 0.50).Hq().C().hold(3600)},
       {S("defeatFinisher", T::bad, 0.80).d(350).C(),
        S("heatHaze", T::opp, 0.35).Hq().C().hold(3000)},
       {S("pulseRing", T::opp, 0.50).C(), S("shine", T::opp, 0.40).Hq().C().hold(2000)}},
      {L::retro,
       {S("ghostTouch", T::mine, 0.40)},
       {S("sparkBurst", T::mine, 0.55).size(0.1)},
       {S("confettiBurst", T::good, 0.50).Mq()},
       {S("coinShower", T::good, 0.75).d(200).Mq()},
       {S("coinShower", T::good, 0.85).C(), S("confettiBurst", T::good, 0.70).d(300).Mq().C(),
        S("victoryFinisher", T::good, 0.80).d(900).Hq().C()},
       {S("defeatFinisher", T::bad, 0.75).d(350).C()},
       {S("pulseRing", T::opp, 0.50).C()}},
      {L::stained,
       {S("fingerGlow", T::mine, 0.30)},
       {S("touchRipple", T::mine, 0.55)},
       {S("enchantGlow", T::good, 0.40).Mq().C().hold(1600)},
       {S("haloCrown", T::good, 0.50).Mq().C().hold(2600)},
       {S("starShower", T::good, 0.70).d(350).C(),
        S("victoryFinisher", T::good, 0.85).d(700).Mq().C(),
        S("lightShafts", T::good, 0.50).Hq().C().hold(3600)},
       {S("defeatFinisher", T::bad, 0.80).d(350).C(),
        S("mistBanks", T::opp, 0.40).Hq().C().hold(3000)},
       {S("pulseRing", T::opp, 0.50).C(), S("haloCrown", T::opp, 0.40).Hq().C().hold(2500)}},
      {L::clay,
       {S("fingerGlow", T::mine, 0.30)},
       {S("squishField", T::mine, 0.50)},
       {S("confettiBurst", T::good, 0.50).Mq()},
       {S("streamers", T::good, 0.70).d(200).Mq()},
       {S("confettiBurst", T::good, 0.85).C(), S("streamers", T::mine, 0.75).d(150).Mq().C(),
        S("victoryFinisher", T::good, 0.80).d(700).Hq().C()},
       {S("defeatFinisher", T::bad, 0.75).d(350).C()},
       {S("pulseRing", T::opp, 0.50).C()}},
      {L::blueprint,
       {S("proximityGrid", T::mine, 0.35)},
       {S("touchRipple", T::mine, 0.55)},
       {S("runeRing", T::good, 0.40).Mq().C().hold(1800)},
       {S("sigilCircle", T::good, 0.50).Mq().C().hold(2400)},
       {S("edgeCrawl", T::good, 0.80).Hq().C(), S("victoryFinisher", T::good, 0.85).d(700).Mq().C(),
        S("sigilCircle", T::good, 0.50).Hq().C().hold(3200)},
       {S("defeatFinisher", T::bad, 0.80).d(350).C(), S("loseWipe", T::bad, 0.50).d(800).Hq().C()},
       {S("pulseRing", T::opp, 0.50).C(), S("runeRing", T::opp, 0.40).Hq().C().hold(2200)}},
      {L::sunset,
       {S("fingerGlow", T::mine, 0.30)},
       {S("rippleField", T::mine, 0.55)},
       {S("auroraVeil", T::good, 0.40).Mq().C().hold(1800)},
       {S("warp", T::good, 0.45).Mq().C().hold(2400)},
       {S("starShower", T::good, 0.80).d(350).C(),
        S("victoryFinisher", T::good, 0.85).d(700).Mq().C(),
        S("auroraVeil", T::good, 0.50).Hq().C().hold(3600)},
       {S("defeatFinisher", T::bad, 0.80).d(350).C(),
        S("mistBanks", T::opp, 0.40).Hq().C().hold(3000)},
       {S("pulseRing", T::opp, 0.50).C(), S("warp", T::opp, 0.40).Hq().C().hold(2200)}},
      {L::origami,
       {S("ghostTouch", T::mine, 0.40)},
       {S("sparkBurst", T::mine, 0.55).size(0.1)},
       {S("confettiBurst", T::good, 0.55).Mq()},
       {S("streamers", T::good, 0.75).d(200).Mq()},
       {S("confettiBurst", T::good, 0.85).C(), S("streamers", T::mine, 0.75).d(150).Mq().C(),
        S("victoryFinisher", T::good, 0.80).d(700).Hq().C()},
       {S("defeatFinisher", T::bad, 0.75).d(350).C(), S("shatter", T::bad, 0.40).d(800).Hq().C()},
       {S("pulseRing", T::opp, 0.50).C()}},
  };
  std::map<L, std::map<M, List>> table;
  for (const auto& r : rows) {
    const L st = r.style;
    auto& m = table[st];
    m[M::touch] = r.touch;
    m[M::mine] = r.mine;
    // Replaces nothing in the row: these moments come only from here, with the odd styles named in
    // pickFor().
    m[M::opponent] = {
        S("pulseRing", T::opp, pickFor(st, 0.50, {{L::neon, 0.55}, {L::candy, 0.55}}))};
    m[M::good] = {S("feedbackGood", T::good, pickFor(st, 0.70, {{L::candy, 0.75}}))};
    m[M::bad] = {S("feedbackBad", T::bad, pickFor(st, 0.60, {{L::neon, 0.65}}))};
    m[M::nearMiss] = {S("feedbackNearMiss", T::opp, pickFor(st, 0.60, {{L::paper, 0.55}}))};
    m[M::streak1] = {S("comboBurst", T::good, pickFor(st, 0.60, {{L::candy, 0.65}})).level(1.0)};
    // The level rises 1, 3, 5 over the three streaks, and the intensity goes from 0.60 (0.65 for
    // candy) through 0.80 to 1.00.
    List s2 = {S("comboBurst", T::good, 0.80).level(3.0)};
    // The style's own step comes after the shared combo. It is marked Mq in every row, for both
    // streaks, so low quality is left with the combo alone.
    s2.insert(s2.end(), r.streak2Second.begin(), r.streak2Second.end());
    m[M::streak2] = s2;
    List s3 = {S("comboBurst", T::good, 1.00).level(5.0)};
    s3.insert(s3.end(), r.streak3Second.begin(), r.streak3Second.end());
    m[M::streak3] = s3;
    m[M::turn] = {
        S("edgeGlow", T::mine, pickFor(st, 0.35, {{L::neon, 0.40}, {L::candy, 0.40}})).C()};
    m[M::timeoutWarn] = {
        S("timeoutPulse", T::bad, pickFor(st, 0.65, {{L::neon, 0.70}, {L::paper, 0.60}})).C()};
    m[M::win] = r.win;
    m[M::lose] = r.lose;
    m[M::draw] = r.draw;
  }
  return table;
}

// A game's entry in moments replaces the style's list for that moment; one in extra is added
// behind whichever list was chosen. Moments named in neither come from the style unchanged.
std::map<std::string, FxGameMap, std::less<>> buildGameTable() {
  std::map<std::string, FxGameMap, std::less<>> g;
  // Stores an empty list instead of leaving the moment out. resolve() only asks whether the moment
  // is present, so the empty list wins over the style's steps.
  auto silence = [](FxGameMap& m, std::initializer_list<M> moments) {
    for (const M mo : moments) m.moments[mo] = {};
  };
  g["memory"].moments[M::nearMiss] = {S("touchRipple", T::opp, 0.40)};
  {
    auto& t = g["tictactoe"];
    t.moments[M::mine] = {S("touchRipple", T::mine, 0.60)};
    // Extras stand last and are the first to go at the cap. On paper, whose win has three steps,
    // high quality keeps edgeCrawl as the fourth and cuts winWipe; on neon, which already has
    // four, both are cut.
    t.extra[M::win] = {S("edgeCrawl", T::good, 0.80).Hq().C(),
                       S("winWipe", T::good, 0.50).d(1500).Hq().C()};
  }
  {
    auto& t = g["trivia"];
    t.extra[M::lose] = {S("loseWipe", T::bad, 0.50).d(400).Hq().C()};
    // Kept for candy and paper only; with any other style resolve() passes over it.
    t.extra[M::win] = {
        S("victoryFinisher", T::good, 0.90).d(700).Mq().C().only({L::candy, L::paper})};
  }
  {
    auto& t = g["battleship"];
    t.moments[M::good] = {S("shieldHit", T::good, 0.75)};
    t.moments[M::nearMiss] = {S("rippleField", T::opp, 0.60)};
    // Replaces the whole list, so the shared comboBurst does not play for this streak.
    t.moments[M::streak2] = {S("shockwave", T::good, 0.80),
                             S("powerSurge", T::good, 0.50).d(400).Hq().C()};
    t.extra[M::lose] = {S("lightningBolt", T::bad, 0.50).d(800).Hq().off(0, -0.2)};
  }
  {
    auto& t = g["maze"];
    t.moments[M::mine] = {S("fingerGlow", T::mine, 0.40)};
    t.moments[M::good] = {S("lightPillar", T::good, 0.70)};
    t.extra[M::win] = {S("portal", T::good, 0.80).Hq().C()};
  }
  {
    auto& t = g["cardduel"];
    // Follows the style's feedbackGood, and the delay of 340 matches the gap that spaceFlashes()
    // keeps between flashes.
    t.extra[M::good] = {S("cardFlipHighlight", T::good, 0.50).d(340).Mq()};
    t.extra[M::win] = {S("streamers", T::mine, 0.80).d(200).Mq().C().only({L::neon, L::glass})};
    // Takes the place of the style's trail, also for a style that has none.
    t.trail = "flickTrail";
  }
  {
    auto& t = g["liarsdice"];
    t.moments[M::mine] = {S("touchRipple", T::mine, 0.50)};
    t.extra[M::bad] = {S("shatter", T::bad, 0.45).d(340).Hq().C()};
  }
  // Only the trail differs here; the steps all come from the style.
  g["wordrace"].trail = "cometTrail";
  {
    auto& t = g["hangman"];
    t.extra[M::good] = {S("mandalaBloom", T::good, 0.50).Hq()};
    t.extra[M::lose] = {
        S("mistBanks", T::opp, 0.45).Hq().C().hold(3500).only({L::candy, L::paper})};
  }
  {
    auto& t = g["knowme"];
    t.moments[M::good] = {S("enchantGlow", T::good, 0.60)};
    t.moments[M::streak1] = {S("sparkBurst", T::good, 0.50)};
    t.moments[M::streak2] = {S("sparkBurst", T::good, 0.60)};
    t.moments[M::streak3] = {S("sparkBurst", T::good, 0.70)};
    // A win is one edgeGlow in place of the style's finishers, and losing or drawing shows
    // nothing.
    t.moments[M::win] = {S("edgeGlow", T::good, 0.60).C()};
    silence(t, {M::lose, M::draw});
  }
  {
    auto& t = g["q36"];
    // Together with the silenced moments below, this covers each moment the style table fills, so
    // the style adds no steps to this game. Its trail still comes from the style.
    t.moments[M::touch] = {S("ghostTouch", T::mine, 0.30)};
    t.moments[M::mine] = {S("touchRipple", T::mine, 0.40)};
    t.moments[M::opponent] = {S("ghostTouch", T::opp, 0.35)};
    t.moments[M::good] = {S("touchRipple", T::good, 0.40)};
    t.moments[M::streak1] = {S("touchRipple", T::good, 0.40)};
    t.moments[M::streak2] = {S("touchRipple", T::good, 0.45)};
    t.moments[M::streak3] = {S("touchRipple", T::good, 0.50)};
    silence(t, {M::bad, M::nearMiss, M::turn, M::timeoutWarn, M::win, M::lose, M::draw});
  }
  {
    auto& t = g["compliments"];
    t.moments[M::good] = {S("starShower", T::good, 0.50)};
    t.moments[M::streak1] = {S("starShower", T::good, 0.55)};
    t.moments[M::streak2] = {S("starShower", T::good, 0.60)};
    t.moments[M::streak3] = {S("starShower", T::good, 0.70)};
    t.moments[M::win] = {S("edgeGlow", T::good, 0.60).C()};
    // The turn moment is not silenced, so it keeps the style's edgeGlow.
    silence(t, {M::bad, M::nearMiss, M::timeoutWarn, M::lose, M::draw});
    t.trail = "ribbonTrail";
  }
  g["twotruths"].extra[M::good] = {S("shatter", T::good, 0.40).d(340).Hq().C()};
  {
    auto& t = g["values"];
    t.moments[M::good] = {S("mandalaBloom", T::good, 0.60)};
    t.moments[M::nearMiss] = {S("pulseRing", T::opp, 0.50)};
    t.moments[M::streak1] = {S("mandalaBloom", T::good, 0.65)};
    t.moments[M::streak2] = {S("mandalaBloom", T::good, 0.70)};
    t.moments[M::streak3] = {S("mandalaBloom", T::good, 0.80)};
    silence(t, {M::bad, M::timeoutWarn, M::win, M::lose, M::draw});
  }
  {
    auto& t = g["wyr"];
    t.moments[M::good] = {S("enchantGlow", T::good, 0.60)};
    silence(t, {M::win, M::lose, M::draw});
  }
  {
    auto& t = g["storyswap"];
    t.moments[M::good] = {S("wispTrail", T::good, 0.55)};
    t.moments[M::streak1] = {S("wispTrail", T::good, 0.60)};
    t.moments[M::streak2] = {S("wispTrail", T::good, 0.65)};
    t.moments[M::streak3] = {S("wispTrail", T::good, 0.70)};
    t.moments[M::win] = {S("mandalaBloom", T::good, 0.70).C()};
    silence(t, {M::bad, M::nearMiss, M::lose, M::draw});
    t.trail = "ribbonTrail";
  }
  {
    auto& t = g["jigsaw"];
    t.moments[M::good] = {S("sparkBurst", T::good, 0.50).size(0.1)};
    // Takes over streak2 alone; streak1 and streak3 still use the style's comboBurst lists.
    t.moments[M::streak2] = {S("achievementBurst", T::good, 0.70),
                             S("starShower", T::good, 0.50).d(400).Mq()};
  }
  {
    auto& t = g["pictionary"];
    t.extra[M::good] = {S("fireworks", T::good, 0.55).d(400).Hq()};
    t.extra[M::lose] = {S("loseWipe", T::bad, 0.50).d(400).Hq().C()};
    t.extra[M::win] = {S("streamers", T::mine, 0.80).d(200).Mq().C().only({L::neon, L::glass})};
    t.trail = "inkTrail";
  }
  {
    auto& t = g["escape"];
    t.moments[M::good] = {S("lightPillar", T::good, 0.70), S("portal", T::good, 0.50).Hq()};
    t.moments[M::streak1] = {S("achievementBurst", T::good, 0.60)};
    t.extra[M::win] = {S("portal", T::good, 0.80).Hq().C(),
                       S("winWipe", T::good, 0.50).d(1500).Hq().C()};
  }
  {
    auto& t = g["rhythm"];
    t.moments[M::mine] = {S("touchRipple", T::mine, 0.45)};
    // Wrong and nearly right answers pass without any step, whatever the style.
    silence(t, {M::bad, M::nearMiss});
    t.extra[M::streak3] = {S("constellation", T::good, 0.70).Hq().C()};
    t.trail = "flickTrail";
  }
  // Naming the key creates an empty entry: gameTable() finds the game, and all its steps and its
  // trail come from the style.
  g["cook"];
  return g;
}

// Built on the first call and kept until the program ends, so pointers handed out by styleTable()
// stay valid.
const std::map<L, std::map<M, List>>& styles() {
  static const auto table = buildStyleTable();
  return table;
}

// The transparent comparison lets gameTable() look up a string_view without building a string
// first.
const std::map<std::string, FxGameMap, std::less<>>& games() {
  static const auto table = buildGameTable();
  return table;
}

// There is no default case, so a compiler can point out a style that was not added here. Paper has
// no trail of its own.
std::optional<std::string> trailOfStyle(L style) {
  switch (style) {
    case L::neon:
    case L::cosmic:
      return "cometTrail";
    case L::glass:
    case L::candy:
    case L::holo:
    case L::stained:
    case L::sunset:
      return "ribbonTrail";
    case L::paper:
      return std::nullopt;
    case L::ink:
      return "inkTrail";
    case L::retro:
    case L::clay:
    case L::blueprint:
    case L::origami:
      return "flickTrail";
  }
  return std::nullopt;
}

// The one mutable store behind decisions() and setDecisions(). Callers of decisions() get a
// reference, so they see later changes.
fx::FxDecisions& decisionsStore() {
  static fx::FxDecisions d;
  return d;
}

// Tells which steps take part in spacing: those without a hold whose catalogue entry has a flash
// class. A name the catalogue does not know counts as no flash.
bool isFlash(const FxStep& s) {
  if (s.holdMs != 0) return false;
  const fx::FxDescriptor* d = fx::FxCatalog::byName(s.name);
  return d != nullptr && d->flashClass != fx::FxFlashClass::none;
}

using RecipeRow = std::pair<const char*, std::vector<std::pair<StageEvent, const char*>>>;

// Recipes by game and event, for recipeFor() only. A game lists just the events it decides itself;
// the others go on to the pack and the defaults.
const std::vector<RecipeRow>& recipeTable() {
  using E = StageEvent;
  static const std::vector<RecipeRow> kTable = {
      {"memory",
       {{E::match, "bloom"}, {E::miss, "ripple"}, {E::combo, "ribbon"}, {E::win, "fireworks"}}},
      {"tictactoe", {{E::move, "ripple"}, {E::win, "lineburst"}, {E::draw, "vapor"}}},
      {"trivia",
       {{E::hit, "bloom"},
        {E::miss, "ripple"},
        {E::timeoutWarning, "ringburst"},
        {E::win, "fireworks"}}},
      {"battleship",
       {{E::hit, "needle"}, {E::miss, "ripple"}, {E::combo, "slag"}, {E::win, "fireworks"}}},
      {"maze", {{E::move, ""}, {E::milestone, "embers"}, {E::win, "fireworks"}}},
      {"cardduel",
       {{E::move, "ripple"}, {E::hit, "chromatic"}, {E::combo, "ribbon"}, {E::win, "fireworks"}}},
      {"liarsdice", {{E::move, "ripple"}, {E::reveal, "shatter"}, {E::win, "embers"}}},
      {"wordrace",
       {{E::hit, "chromatic"},
        {E::nearMiss, "frost"},
        {E::timeout, "drift"},
        {E::win, "fireworks"}}},
      {"hangman", {{E::hit, "bloom"}, {E::miss, "ink"}, {E::win, "petals"}, {E::lose, "vapor"}}},
      {"knowme", {{E::reveal, "bloom"}, {E::match, "sparkle"}}},
      {"q36", {{E::move, "ripple"}, {E::win, ""}, {E::draw, ""}}},
      {"compliments", {{E::move, "bloom"}}},
      {"twotruths", {{E::move, "ripple"}, {E::hit, "bloom"}, {E::miss, "shatter"}}},
      {"values", {{E::reveal, "bloom"}, {E::match, "bloom"}}},
      {"wyr", {{E::reveal, "bloom"}, {E::combo, "fireworks"}, {E::win, ""}}},
      {"storyswap", {{E::move, "ribbon"}, {E::win, "bloom"}}},
      {"jigsaw", {{E::move, "ripple"}, {E::milestone, "embers"}, {E::win, "fireworks"}}},
      {"pictionary", {{E::hit, "bloom"}, {E::timeoutWarning, "ringburst"}, {E::win, "fireworks"}}},
      {"escape",
       {{E::hit, "chromatic"},
        {E::miss, "ripple"},
        {E::nearMiss, "ripple"},
        {E::win, "fireworks"}}},
      {"rhythm",
       {{E::hit, "ripple"}, {E::combo, "helix"}, {E::milestone, "ribbon"}, {E::miss, ""}}},
      {"cook", {{E::win, "fireworks"}, {E::lose, "drift"}}},
  };
  return kTable;
}

}  // namespace

const fx::FxDecisions& FxMap::decisions() {
  return decisionsStore();
}
void FxMap::setDecisions(fx::FxDecisions decisions) {
  // Replaces all decisions at once, not entry by entry.
  decisionsStore() = std::move(decisions);
}

// An effect is allowed unless something speaks against it: a rejection or a strobe flag on its
// entry. A name with no entry passes.
bool FxMap::allowed(std::string_view name) {
  const auto& d = decisions();
  if (d.isRejected(name)) return false;
  const fx::FxDecisionEntry* e = d.entry(name);
  return e == nullptr || !e->strobeFlag;
}

// Null means the style has no row; resolve() answers that with an empty list.
const std::map<FxMoment, FxStepList>* FxMap::styleTable(LiquidStyle style) {
  const auto it = styles().find(style);
  return it == styles().end() ? nullptr : &it->second;
}

const FxGameMap* FxMap::gameTable(std::string_view gameId) {
  const auto it = games().find(gameId);
  return it == games().end() ? nullptr : &it->second;
}

// An empty list and nullopt mean different things. Empty says that nothing is to be shown; nullopt
// says that several steps were planned, none is left, and a decision had ruled out at least one of
// the base steps.
std::optional<FxStepList> FxMap::resolve(std::optional<LiquidStyle> style, std::string_view gameId,
                                         FxMoment moment, fx::FxQuality quality, bool calm) {
  if (!style) return FxStepList{};
  const auto* table = styleTable(*style);
  if (table == nullptr) return FxStepList{};
  const FxGameMap* game = gameTable(gameId);

  FxStepList base;
  // Tests for presence, not for content, so a silenced moment stops here with its empty list and
  // does not fall through to the style.
  if (game != nullptr && game->moments.contains(moment)) {
    base = game->moments.at(moment);
  } else if (const auto it = table->find(moment); it != table->end()) {
    base = it->second;
  }
  // A copy, because the check for nullopt below looks at the base steps without the extras.
  FxStepList candidates = base;
  if (game != nullptr) {
    if (const auto it = game->extra.find(moment); it != game->extra.end()) {
      candidates.insert(candidates.end(), it->second.begin(), it->second.end());
    }
  }

  FxStepList kept;
  for (const FxStep& s : candidates) {
    if (s.styles && !s.styles->contains(*style)) continue;
    // The step's minimum is inclusive: one marked Mq stays at medium and drops at low.
    if (fx::fxQualityIndex(quality) < fx::fxQualityIndex(s.minQuality)) continue;
    if (!allowed(s.name)) continue;
    kept.push_back(s);
  }
  // Take streak2 at low quality with comboBurst rejected: the style's second step fails on quality
  // and the combo on the decision, so two candidates leave none and the result is nullopt. A lone
  // rejected step gives an empty list instead. The check comes before the calm filter, so steps
  // removed by calm alone do not lead to nullopt.
  if (kept.empty() && candidates.size() >= 2 &&
      std::any_of(base.begin(), base.end(), [](const FxStep& s) { return !allowed(s.name); })) {
    return std::nullopt;
  }
  if (calm) {
    // Stricter than isFlash(): a held step with a flash class goes too, and so does a name missing
    // from the catalogue.
    std::erase_if(kept, [](const FxStep& s) {
      const fx::FxDescriptor* d = fx::FxCatalog::byName(s.name);
      return d == nullptr || d->flashClass != fx::FxFlashClass::none;
    });
  }
  const std::size_t cap = quality == Q::low ? 1 : quality == Q::medium ? 2 : 4;
  // Cut before sorting, so the place in the table decides what survives and not the delay. Sorting
  // first would let an early extra push out a main step.
  if (kept.size() > cap) kept.resize(cap);
  // Stable, so steps with equal delays stay in table order.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const FxStep& a, const FxStep& b) { return a.delayMs < b.delayMs; });
  // Comes after the cap, so flashes that were cut do not push back those that remain.
  spaceFlashes(kept);
  return kept;
}

// Keeps at least 340 ms between the starts of neighbouring flashes. Flashes at 0, 200 and 400 end
// up at 0, 340 and 680, as each is measured from the moved time of the one before. The list must
// be sorted by delay on entry. Other steps keep their times, so a moved flash can start later than
// the step that follows it in the list.
void FxMap::spaceFlashes(FxStepList& sorted) {
  // Far enough back that a first flash with a delay of 0 or more is left where it is.
  int lastFlash = -1000;
  for (FxStep& s : sorted) {
    if (!isFlash(s)) continue;
    if (s.delayMs < lastFlash + 340) s.delayMs = lastFlash + 340;
    lastFlash = s.delayMs;
  }
}

// The game's trail comes before the style's: cardduel on paper gets flickTrail although paper has
// none. If the chosen trail is not allowed the result is none; the style's trail is not tried in
// its place.
std::optional<std::string> FxMap::trailFor(std::optional<LiquidStyle> style,
                                           std::string_view gameId) {
  if (!style) return std::nullopt;
  const FxGameMap* game = gameTable(gameId);
  const std::optional<std::string> name =
      game != nullptr && game->trail ? game->trail : trailOfStyle(*style);
  if (!name || !allowed(*name)) return std::nullopt;
  return name;
}

// Collects each name once, in the order first met, with the trail last. Calm is passed as false,
// so the list also holds flashes that a calm player would not see.
std::vector<std::string> FxMap::effectsFor(std::optional<LiquidStyle> style,
                                           std::string_view gameId, fx::FxQuality quality) {
  std::vector<std::string> names;
  auto add = [&names](const std::string& n) {
    if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  };
  // Relies on the FxMoment values running from 0 to kFxMomentCount - 1 without gaps.
  for (int m = 0; m < kFxMomentCount; ++m) {
    const auto steps = resolve(style, gameId, static_cast<FxMoment>(m), quality, false);
    // A moment that resolves to nullopt adds no names and does not end the search.
    if (!steps) continue;
    for (const auto& s : *steps) add(s.name);
  }
  if (const auto trail = trailFor(style, gameId)) add(*trail);
  return names;
}

// Looks in three places, and the first that names the event wins: the game's own table, the pack's
// map, then the defaults, which exist for reveal and milestone only. A jigsaw reveal, for
// instance, is not in the table, so it takes the pack's recipe or else kRevealDefault.
std::optional<std::string> GameFxMaps::recipeFor(std::string_view gameId, StageEvent event,
                                                 const std::map<StageEvent, std::string>& packFx) {
  std::optional<std::string> name;
  for (const auto& [game, entries] : recipeTable()) {
    if (game != gameId) continue;
    for (const auto& [e, recipe] : entries) {
      if (e == event) name = recipe;
    }
  }
  if (!name) {
    if (const auto it = packFx.find(event); it != packFx.end()) name = it->second;
  }
  if (!name) {
    if (event == StageEvent::reveal) name = kRevealDefault;
    if (event == StageEvent::milestone) name = kMilestoneDefault;
  }
  // An empty recipe counts as found in the steps above, so it holds off the pack and the defaults
  // and ends here as no recipe.
  if (!name || name->empty()) return std::nullopt;
  return name;
}

}  // namespace qv::stage

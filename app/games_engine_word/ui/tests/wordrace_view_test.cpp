/*
 * Plays the word race through its board widgets, in whole matches on flat screens, on hand-made
 * views and on an animated stage. Deals are random, so helpers first search the dictionary for
 * words that the current tiles make, or try tiles until three make none, and the tests then work
 * with what they find. Spelling stays inside the view until the submit button is clicked; settle()
 * then carries the word to the session and the verdict back. On the stage a drawn frame launches
 * waiting flights and advance() lands them, so the order is tap, frame, advance.
 */
#include <gtest/gtest.h>

#include <QGraphicsOpacityEffect>
#include <QTest>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "games_core/game_bests.h"
#include "games_engine_word/ui/tests/word_board_rig.h"
#include "games_engine_word/ui/wordrace_view.h"
#include "games_engine_word/wordrace_session.h"
#include "games_ui/stage/style/style_packs.h"
#include "games_ui/ui/board/game_widgets.h"

namespace qv::games::word {
namespace {

using testing::accessibleName;
using testing::BoardScreen;
using testing::StageBoard;
using testing::WordGame;

WordRaceSession& raceSessionOf(games::testing::Rig& rig) {
  return *dynamic_cast<WordRaceSession*>(rig.a.controller->session());
}

// Words of the dictionary the current tiles make, shortest first.
std::vector<std::string> wordsOnTiles(games::testing::Rig& rig) {
  WordRaceSession& s = raceSessionOf(rig);
  std::vector<std::string> out;
  for (std::string_view w : WordRaceSession::dictionary().words()) {
    if (w.size() >= 3 && w.size() <= 9 && s.fitsTiles(w)) out.emplace_back(w);
  }
  // The sort is stable, so words of one length stay in dictionary order, and words[0] has the
  // smallest length on these tiles.
  std::stable_sort(out.begin(), out.end(),
                   [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
  return out;
}

// Three tiles that make no word.
std::string nonWord(games::testing::Rig& rig) {
  const auto& tiles = raceSessionOf(rig).tiles();
  // The three tiles must differ, since a tile can be used once in a word; equal letters are fine
  // if they lie on two tiles. Three letters also meet the length rule, so a refusal is down to the
  // word list alone. An empty result means that no such triple exists.
  for (std::size_t i = 0; i < tiles.size(); ++i)
    for (std::size_t j = 0; j < tiles.size(); ++j)
      for (std::size_t k = 0; k < tiles.size(); ++k) {
        if (i == j || j == k || i == k) continue;
        const std::string w = tiles[i] + tiles[j] + tiles[k];
        if (!WordRaceSession::dictionary().contains(w)) return w;
      }
  return {};
}

WordraceView* raceOf(const BoardScreen& s) {
  return s.find<WordraceView>();
}

void tapTile(WordraceView* v, int i) {
  QTest::mouseClick(v->tile(i), Qt::LeftButton);
}

// Taps the tiles that spell `word`, each tile once.
void spell(WordraceView* v, const std::string& word) {
  // Tiles already in the row count as used, because tapping one of them would cut the word off
  // there instead of adding a letter.
  std::set<int> used(v->picked().begin(), v->picked().end());
  for (char c : word) {
    for (int i = 0; i < kRaceTileKeys; ++i) {
      RaceTile* t = v->tile(i);
      // Hidden keys are passed over. For a doubled letter the used set sends the second tap to
      // another tile with the same letter.
      if (t->isVisible() && !used.count(i) && t->inputs().letter == QString(QChar(c))) {
        used.insert(i);
        tapTile(v, i);
        break;
      }
    }
  }
  // Compares the whole row, so the row must be empty on entry. It also catches a letter for which
  // no free tile was found.
  ASSERT_EQ(v->word().toStdString(), word);
}

void submitOn(WordGame& g, WordraceView* v, const std::string& word) {
  spell(v, word);
  // Button 3 submits the row; the settle then brings the verdict back to both boards.
  QTest::mouseClick(v->button(3), Qt::LeftButton);
  g.settle();
}

Json raceView(std::vector<std::string> tiles, Json extra = Json::object()) {
  Json v = {{"round", 1},
            {"maxRounds", 3},
            {"tiles", tiles},
            {"found", Json::array()},
            {"roundScore", Json::object()},
            {"roundWins", Json::object()},
            {"lastRound", nullptr},
            {"notice", nullptr}};
  for (auto& [k, x] : extra.items()) v[k] = x;
  return v;
}

TEST(WordraceLayout, TilesTheBoardCanShowAndRefusalTexts) {
  struct Case {
    Json tiles;
    bool shows;
  };
  const std::vector<Case> cases = {
      {nullptr, false},
      {Json::array(), false},
      {Json(std::vector<std::string>(12, "a")), true},
      {Json(std::vector<std::string>(13, "a")), false},
      {Json{"a", "bc"}, false},
      {Json{"a", 3}, false},
  };
  for (const Case& c : cases) {
    Json view = Json::object();
    // A null in the table means that the field is left out of the view, not that it is sent as
    // null.
    if (!c.tiles.is_null()) view["tiles"] = c.tiles;
    EXPECT_EQ(wordraceCanShow(view), c.shows) << view.dump();
  }
  EXPECT_EQ(wordraceRefusal("taken"), "Your opponent found that word first.");
  EXPECT_EQ(wordraceRefusal("time_up"), "Time is up for this round.");
  EXPECT_EQ(wordraceRefusal("mystery"), "Not accepted.");
}

TEST(WordraceLayout, BreakpointsColumnsAndTileSizes) {
  struct Case {
    double width, height;
    bool wide, shortScreen;
    double column, tile;
  };
  // The numbers can be worked out: a width of 700 less 24 is 676, and 0.52 of that is the column
  // of 351.52; three tiles share it less 18, (351.52 - 18) / 3 = 111.17. At 360 by 460 the height
  // decides: (0.52 * 460 - 24) / 3 = 71.73. One pixel less in height makes the screen short, and
  // the tile grows to 81.67. A height of 200 still leaves a tile of 40.
  for (const Case c : {Case{699, 800, false, false, 520, 130.66666666666666},
                       Case{700, 800, true, false, 351.52, 111.17333333333333},
                       Case{360, 459, false, true, 336, 81.666666666666671},
                       Case{360, 460, false, false, 336, 71.733333333333334},
                       Case{360, 200, false, true, 336, 40}}) {
    const RaceLayout l = raceLayout(c.width, c.height);
    EXPECT_EQ(l.wide, c.wide) << c.width;
    EXPECT_EQ(l.shortScreen, c.shortScreen) << c.height;
    EXPECT_NEAR(l.column, c.column, 1e-6) << c.width;
    EXPECT_NEAR(l.tile, std::min(c.tile, 132.0), 1e-6) << c.width << "x" << c.height;
    EXPECT_EQ(l.maxWidth, c.wide ? 1100 : 560);
    EXPECT_EQ(l.padding, c.shortScreen ? 4 : 12);
  }
  // Nine slots share 280, which gives about 31.1 for one. A single slot has far more room in 520
  // and is held at 52.
  EXPECT_NEAR(raceSlotWidth(336, 9), (336 - 24 - 32) / 9.0, 1e-9);
  EXPECT_EQ(raceSlotWidth(520, 1), 52);
}

TEST(WordraceBoard, AWholeMatchBetweenTheHostAndTheGuest) {
  WordGame g("wordrace");
  WordraceView* host = raceOf(*g.host);
  WordraceView* guest = raceOf(*g.guest);
  ASSERT_NE(host, nullptr);
  ASSERT_NE(guest, nullptr);
  EXPECT_EQ(host->roundLine()->text(), "Round 1 / 3");
  EXPECT_EQ(host->foundTitle()->text(), "Words found (0)");
  EXPECT_EQ(accessibleName(host->wordRow()), "Tap tiles to spell a word");
  // Two rounds are enough: the host wins both of the possible three, and that finishes the match.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    const auto words = wordsOnTiles(g.rig);
    ASSERT_GE(words.size(), 2u);
    submitOn(g, host, words[0]);
    EXPECT_TRUE(host->word().isEmpty()) << "accepted: the row empties";
    EXPECT_TRUE(
        host->feedback()->text().startsWith(QString::fromStdString(words[0]).toUpper() + ": +"));
    EXPECT_EQ(accessibleName(guest->chip(0)),
              QString::fromStdString(words[0] + ", found by ") +
                  QString::fromStdString(g.rig.b.controller->peerName()));
    EXPECT_EQ(accessibleName(host->chip(0)), QString::fromStdString(words[0]) + ", found by You");
    submitOn(g, guest, words[0]);
    EXPECT_EQ(guest->feedback()->text(), "Your opponent found that word first.");
    EXPECT_EQ(guest->word().toStdString(), words[0]) << "a refusal keeps the letters";
    // The refused word is still in the row, and spell() needs the row empty.
    guest->clear();
    submitOn(g, guest, nonWord(g.rig));
    EXPECT_EQ(guest->feedback()->text(), "Not in the word list.");
    // Runs out the round's time. The next round brings new tiles, which is why the words are
    // looked up again at the top of the loop.
    g.settle(61000);
    if (round == 1) {
      EXPECT_EQ(host->roundLine()->text(), "Round 2 / 3");
      EXPECT_EQ(host->lastRoundLine()->text(), "Round 1 won by you");
      EXPECT_EQ(guest->lastRoundLine()->text(),
                QString::fromStdString("Round 1 won by " + g.rig.b.controller->peerName()));
      EXPECT_TRUE(guest->word().isEmpty()) << "a new deal clears the row";
      EXPECT_EQ(host->foundTitle()->text(), "Words found (0)");
      EXPECT_TRUE(host->arriving().empty());
    }
  }
  EXPECT_TRUE(g.rig.a.controller->finished());
  for (WordraceView* v : {host, guest}) {
    EXPECT_FALSE(v->lastRoundLine()->isVisible()) << "gone once the game is finished";
    EXPECT_FALSE(v->button(2)->isEnabled());
    EXPECT_FALSE(v->tile(0)->isEnabled());
  }
  testing::saveShot(&g.host->root, "wordrace_flat_finished");
}

TEST(WordraceBoard, EditingTheWordLocally) {
  WordGame g("wordrace", 900, 640);
  // Twelve different letters, so that the word tells exactly which tiles are picked and in what
  // order.
  std::vector<std::string> tiles = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"};
  g.hostState(raceView(tiles));
  WordraceView* v = raceOf(*g.guest);
  ASSERT_NE(v, nullptr);
  EXPECT_FALSE(v->button(0)->isEnabled());
  EXPECT_FALSE(v->button(1)->isEnabled());
  for (int i = 0; i < 9; ++i) tapTile(v, i);
  EXPECT_EQ(v->word(), "abcdefghi");
  tapTile(v, 9);
  EXPECT_EQ(v->picked().size(), 9u) << "a tenth letter changes nothing";
  EXPECT_EQ(accessibleName(v->tile(2)), "Letter c, selected as letter 3");
  // Tile 1 holds the second letter. Tapping it takes out that letter and those after it, so nine
  // letters shrink to one.
  tapTile(v, 1);
  EXPECT_EQ(v->word(), "a");
  EXPECT_FALSE(v->button(3)->isEnabled()) << "below three letters";
  tapTile(v, 3);
  tapTile(v, 4);
  EXPECT_TRUE(v->button(3)->isEnabled());
  EXPECT_TRUE(v->layoutNow().wide);
  testing::saveShot(&g.guest->root, "wordrace_flat_wide_twelve_tiles");
  v->shuffle();
  EXPECT_EQ(v->word(), "ade") << "shuffling moves only the display";
  EXPECT_EQ(std::set<int>(v->order().begin(), v->order().end()).size(), 12u);
  QTest::mouseClick(v->button(0), Qt::LeftButton);
  EXPECT_EQ(v->word(), "ad");
  QTest::mouseClick(v->button(1), Qt::LeftButton);
  EXPECT_TRUE(v->word().isEmpty());
  // One picked letter as a probe: it has to survive a view with the same tiles and go when the
  // tiles change.
  tapTile(v, 0);
  // A notice with a reason this version does not know.
  g.hostState(raceView(tiles, {{"notice", {{"seq", 4}, {"ok", false}, {"reason", "odd"}}}}));
  EXPECT_EQ(v->feedback()->text(), "Not accepted.");
  EXPECT_EQ(v->word(), "a");
  // Shuffled first, or the check for the order 0 to 11 after the new deal would prove nothing.
  v->shuffle();
  tiles[0] = "z";
  g.hostState(raceView(tiles));
  EXPECT_TRUE(v->word().isEmpty()) << "a new deal";
  EXPECT_EQ(v->order(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  // One tile more than the board can show: the placeholder takes the board's place, so v must not
  // be used from here on.
  g.hostState(raceView(std::vector<std::string>(13, "a")));
  EXPECT_EQ(raceOf(*g.guest), nullptr);
  EXPECT_NE(g.guest->find<MissingGameView>(), nullptr);
}

TEST(WordraceBoard, SelfPlayPlaysBothSeatsToTheEnd) {
  games::testing::Rig rig(testing::wordDefs());
  rig.a.host.setDevBuild(true);
  ASSERT_TRUE(rig.a.controller->startSelfPlay("wordrace"));
  BoardScreen screen(*rig.a.controller, 420, 800);
  auto step = [&](int ms) {
    rig.settle(ms);
    QApplication::processEvents();
    screen.frames.drawFrame();
  };
  for (int round = 0; round < 2; ++round) {
    const auto words = wordsOnTiles(rig);
    ASSERT_GE(words.size(), 3u);
    // Seat A outscores seat B: two words against one no longer.
    for (int w : {1, 2}) {
      spell(raceOf(screen), words[w]);
      QTest::mouseClick(raceOf(screen)->button(3), Qt::LeftButton);
      step(100);
    }
    // Both seats may submit at any time, so no turn moves the seat on and the test switches it by
    // hand. The view is looked up again afterwards.
    rig.a.controller->selfPlaySwitchSeat();
    step(100);
    EXPECT_EQ(rig.a.controller->selfId(), "selfplay-b");
    WordraceView* other = raceOf(screen);
    spell(other, words[0]);
    QTest::mouseClick(other->button(3), Qt::LeftButton);
    step(100);
    EXPECT_EQ(other->foundTitle()->text(), "Words found (3)");
    EXPECT_EQ(accessibleName(other->chip(2)), QString::fromStdString(words[0]) + ", found by You");
    // Back to the first seat, with which the next pass of the loop expects to start.
    rig.a.controller->selfPlaySwitchSeat();
    step(61000);
  }
  EXPECT_TRUE(rig.a.controller->finished());
  GameBests::setMuted(false);
}

// --- On a liquid stage ---

WordraceView* stageRace(StageBoard& s) {
  return s.find<WordraceView>();
}

// A stage whose tiles make at least `count` words: a deal is random, and
// about one in fifty makes fewer than eight.
std::unique_ptr<StageBoard> stageWithWords(const char* pack, std::size_t count) {
  // A new try builds a whole new board, because the deal comes with the game. The result is null
  // after 100 tries without luck, so callers assert on it before use.
  for (int deal = 0; deal < 100; ++deal) {
    auto s = std::make_unique<StageBoard>("wordrace", pack);
    if (wordsOnTiles(s->game).size() >= count) return s;
  }
  return nullptr;
}

TEST(WordraceStage, LettersFlyIntoTheRowAndBackOneAfterAnother) {
  StageBoard s("wordrace");
  WordraceView* v = stageRace(s);
  ASSERT_NE(v, nullptr);
  for (int i = 0; i < 4; ++i) tapTile(v, i);
  EXPECT_TRUE(s.host().flights.empty()) << "after the next frame";
  // The taps leave the letters waiting, and this frame launches them together. The way back,
  // further down, needs no frame.
  s.frames.drawFrame();
  ASSERT_EQ(s.host().flights.size(), 4u);
  for (const auto& f : s.host().flights) {
    EXPECT_EQ(f.role, stage::ChoreoRole::mine);
    EXPECT_FALSE(f.strong);
  }
  EXPECT_TRUE(v->landed().empty());
  s.advance(150);
  testing::saveShot(s.stage.view.get(), "wordrace_neon_letters_in_flight");
  // Read while the letters are in the air, so the later rise by one belongs to the landing.
  const int pops = v->slotCue(0).serial();
  s.advance(1000);
  EXPECT_EQ(v->landed(), (std::set<int>{0, 1, 2, 3}));
  EXPECT_EQ(v->slotCue(0).serial(), pops + 1);
  // Tile 1 is the second of four letters, so three go back to their tiles, leaving 0, 30 and 60 ms
  // after the tap. The first letter stays landed.
  tapTile(v, 1);
  EXPECT_EQ(v->picked().size(), 1u);
  ASSERT_EQ(s.host().flights.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_TRUE(s.host().flights[k].quiet);
    EXPECT_EQ(s.host().flights[k].fast, 1.7);
    EXPECT_EQ(s.host().flights[k].delayLeft, 30.0 * static_cast<double>(k));
  }
  EXPECT_EQ(v->landed(), std::set<int>{0});
}

// The dot of an empty word-row slot is a mark: 3:1 on its chip, in every
// pack (the text faded to 35 % read 2.7:1 on paper).
TEST(WordraceStage, EmptySlotsDotReadsInEveryPack) {
  for (std::string_view pack : stage::StylePacks::kIds) {
    if (pack == "flat") continue;
    StageBoard s("wordrace", std::string(pack));
    WordraceView* v = stageRace(s);
    ASSERT_NE(v, nullptr) << pack;
    s.advance(1000);
    s.settle();
    QWidget* slot = v->slotBox(0);
    ASSERT_TRUE(slot->isVisible()) << pack;
    const QRect box(slot->mapTo(s.stage.view.get(), QPoint()), slot->size());
    const QImage shot = s.stage.view->grab(box.adjusted(3, 3, -3, -3)).toImage();
    EXPECT_GE(testing::inkContrast(shot), 3.0) << pack;
  }
}

// A found word's chip is tinted in the pack's good (own) or secondary
// (the partner's) colour; its text must read 4.5:1 on the chip as the
// glass draws it, in every pack: white on paper's good read 4.47:1, and on
// neon's, holo's and sunset's secondary about 3:1.
TEST(WordraceStage, FoundWordChipsReadInEveryPack) {
  for (std::string_view pack : stage::StylePacks::kIds) {
    // The handheld's surfaces are its art's, which this rig does not install.
    if (pack == "flat" || pack == "retro_handheld") continue;
    const auto board = stageWithWords(std::string(pack).c_str(), 2);
    ASSERT_NE(board, nullptr) << pack;
    StageBoard& s = *board;
    WordraceView* v = stageRace(s);
    const auto words = wordsOnTiles(s.game);
    // One word from each player, to get both tints. Playing through the controllers bypasses the
    // tiles, so no letters fly into the row.
    s.game.a.controller->play(GameAction("submit", Json{{"word", words[0]}}));
    s.game.b.controller->play(GameAction("submit", Json{{"word", words[1]}}));
    s.settle(300);
    s.advance(3000);
    s.settle();
    ASSERT_TRUE(v->arriving().empty()) << pack;
    for (int i = 0; i < 2; ++i) {
      QWidget* chip = v->chip(i);
      ASSERT_NE(chip, nullptr) << pack;
      auto* text = chip->findChild<QLabel*>();
      ASSERT_NE(text, nullptr) << pack;
      const QRect box(text->mapTo(s.stage.view.get(), QPoint()), text->size());
      // The ground under the text, the text faded out (the whole view drawn:
      // a part grabbed alone leaves out the stage's layers); the most
      // common colour, five bits a channel as the glass shades it, its mean.
      auto* fade = new QGraphicsOpacityEffect(text);
      fade->setOpacity(0);
      // The label takes ownership of the effect; the later call with nullptr deletes it and brings
      // the text back.
      text->setGraphicsEffect(fade);
      const QImage shot = s.stage.view->grab().toImage().copy(box);
      text->setGraphicsEffect(nullptr);
      std::map<int, std::pair<int, std::array<long, 3>>> buckets;
      for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
          const QRgb p = shot.pixel(x, y);
          // Dropping three bits a channel puts close shades together: red values from 200 to 207
          // all become 25. The three parts are packed into one 15-bit key, and a new bucket starts
          // with zero counts.
          auto& [n, sum] = buckets[(qRed(p) >> 3) << 10 | (qGreen(p) >> 3) << 5 | qBlue(p) >> 3];
          ++n;
          sum[0] += qRed(p);
          sum[1] += qGreen(p);
          sum[2] += qBlue(p);
        }
      // The fullest bucket is taken as the ground. Its sums divided by its count give the mean of
      // the real pixels, which is finer than the bucket's step of 8.
      const auto& [n, sum] = std::max_element(buckets.begin(), buckets.end(), [](auto& a, auto& b) {
                               return a.second.first < b.second.first;
                             })->second;
      const QRgb ground = qRgb(static_cast<int>(sum[0] / n), static_cast<int>(sum[1] / n),
                               static_cast<int>(sum[2] / n));
      const QRgb ink = text->palette().color(QPalette::WindowText).rgb();
      const double la = stage::relativeLuminance(ground | 0xFF000000u);
      const double lb = stage::relativeLuminance(ink | 0xFF000000u);
      // The contrast ratio as WCAG defines it: lighter over darker, so it does not matter which of
      // the two is the ink. White on black gives 1.05 / 0.05 = 21.
      const double ratio = (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
      EXPECT_GE(ratio, 4.5) << pack << " chip " << i << " " << text->text().toStdString() << ": "
                            << QColor(ink).name().toStdString() << " on "
                            << QColor(ground).name().toStdString();
    }
  }
}

TEST(WordraceStage, ARefusalJoltsTheRowAndKeepsTheLetters) {
  StageBoard s("wordrace");
  WordraceView* v = stageRace(s);
  spell(v, nonWord(s.game));
  s.frames.drawFrame();
  s.advance(1000);
  const int jolts = v->wordRowCue().serial();
  QTest::mouseClick(v->button(3), Qt::LeftButton);
  s.settle();
  EXPECT_EQ(v->wordRowCue().serial(), jolts + 1);
  EXPECT_EQ(v->wordRowCue().move(), stage::ChoreoMove::jolt);
  EXPECT_EQ(v->feedback()->text(), "Not in the word list.");
  EXPECT_EQ(v->picked().size(), 3u);
}

TEST(WordraceStage, FoundWordsFlyInOneByOneWithStreaksWithinTwelveSeconds) {
  // Eight words are used up below: two by the partner and six by the host.
  const auto board = stageWithWords("cosmic", 8);
  ASSERT_NE(board, nullptr);
  StageBoard& s = *board;
  WordraceView* v = stageRace(s);
  const auto words = wordsOnTiles(s.game);
  const auto& sig = stage::ChoreoSig::of(stage::LiquidStyle::cosmic);
  const int lands = sig.windUpMs + sig.travelMs;
  auto own = [&](const std::string& w) {
    spell(v, w);
    s.frames.drawFrame();
    s.advance(lands + 200);  // landed and settled
    QTest::mouseClick(v->button(3), Qt::LeftButton);
    s.settle();
  };
  // Two of the partner's words in one view: two flights from its side.
  s.game.b.controller->play(GameAction("submit", Json{{"word", words[0]}}));
  s.game.b.controller->play(GameAction("submit", Json{{"word", words[1]}}));
  s.settle(300);
  EXPECT_EQ(v->arriving(), (std::set<int>{0, 1}));
  s.frames.drawFrame();
  ASSERT_EQ(s.host().flights.size(), 2u);
  for (const auto& f : s.host().flights) {
    EXPECT_EQ(f.role, stage::ChoreoRole::opponent);
    // A point near the top right corner of the 420 by 800 board, at (386.4, 32).
    EXPECT_EQ(f.from, QPointF(0.92 * 420, 0.04 * 800));
  }
  s.advance(lands + 100);
  EXPECT_TRUE(v->arriving().empty());
  s.advance(1000);
  own(words[2]);
  ASSERT_EQ(s.host().flights.size(), 2u) << "the word and its points";
  EXPECT_EQ(s.host().flights[0].role, stage::ChoreoRole::good);
  EXPECT_TRUE(s.host().flights[0].strong);
  EXPECT_TRUE(s.host().flights[1].quiet);
  // The points wait until the word has landed, so they set off one whole flight time later.
  EXPECT_EQ(s.host().flights[1].delayLeft, lands);
  s.advance(300);
  testing::saveShot(s.stage.view.get(), "wordrace_cosmic_word_in_flight");
  s.advance(lands);
  // Own words 1.6 s apart: the streak counts those before within 12 s, at
  // most 3; after a pause of 13 s it starts again.
  for (int w = 3; w <= 6; ++w) {
    own(words[static_cast<std::size_t>(w)]);
    s.advance(lands + 50);
  }
  s.advance(13000);
  own(words[7]);
  s.advance(lands + 50);
  std::vector<int> levels;
  for (const auto& k : v->streaks()) levels.push_back(k.level);
  // The host's first word has none before it and gives no streak. The next four have one, two,
  // three and four before them, which gives 1, 2, 3 and, capped, 3. The word after the pause
  // counts as a first one again and adds no entry.
  EXPECT_EQ(levels, (std::vector<int>{1, 2, 3, 3}));
  EXPECT_TRUE(v->arriving().empty());
  EXPECT_EQ(v->foundTitle()->text(), "Words found (8)");
}

TEST(WordraceStage, GrabsOfBothWidths) {
  for (const auto& [pack, width] :
       {std::pair<const char*, int>{"candy", 900}, std::pair<const char*, int>{"neon", 360}}) {
    StageBoard s("wordrace", pack, {width, 640});
    WordraceView* v = stageRace(s);
    EXPECT_EQ(v->layoutNow().wide, width >= 700);
    const auto words = wordsOnTiles(s.game);
    // The partner's word becomes a chip, while words[1], still free, is spelled in the row and not
    // submitted, so the picture shows both.
    s.game.b.controller->play(GameAction("submit", Json{{"word", words[0]}}));
    s.settle(300);
    s.advance(2000);
    spell(v, words[1]);
    s.frames.drawFrame();
    s.advance(2000);
    testing::saveShot(s.stage.view.get(), QStringLiteral("wordrace_%1_%2").arg(pack).arg(width));
  }
}

}  // namespace
}  // namespace qv::games::word

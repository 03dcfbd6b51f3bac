/*
 * Tests the credits page from manifest text to labels, and its opening and closing on a navigator.
 * Manifests go into a bundle in memory, the shared resolver loads it, and a page built afterwards
 * is searched by object name. Those names, and the exact wording of the lines, are therefore part
 * of what the tests hold fixed. The fixture unloads the packs after each test because the resolver
 * is shared.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <map>
#include <memory>

#include "base/asset_bundle.h"
#include "base/ui/navigator.h"
#include "games_art/art_resolver.h"
#include "games_art/ui/game_credits_page.h"

namespace qv::games_art {
namespace {

const std::string kPacksDir = "packages/quorvanta_games_art/assets/packs/";

// Maps folder names to manifest texts and waits for the load, so a page built next sees exactly
// these packs. The map is taken by value so that the texts can be moved out of it.
void loadPacks(std::map<std::string, std::string> manifests) {
  std::map<std::string, std::string> assets;
  for (auto& [folder, text] : manifests) {
    assets.emplace(kPacksDir + folder + "/manifest.json", std::move(text));
  }
  QCoro::waitFor(
      ArtResolver::instance().load(std::make_shared<base::MemoryAssetBundle>(std::move(assets))));
}

// Pack cards by name: the card class has no meta-object of its own.
QList<QFrame*> cardsOf(const QWidget& page) {
  return page.findChildren<QFrame*>("game-credits-pack");
}

// Labels come back in the order they were created, which on a card is also the order from top to
// bottom.
QStringList cardLines(const QFrame* tile) {
  QStringList lines;
  for (const QLabel* label : tile->findChildren<QLabel*>()) lines << label->text();
  return lines;
}

class GameCreditsPageTest : public ::testing::Test {
 protected:
  void TearDown() override { loadPacks({}); }
};

TEST_F(GameCreditsPageTest, WithoutPacksOnlyTheBuiltInLine) {
  loadPacks({});
  GameCreditsPage page;
  EXPECT_EQ(page.findChild<QLabel*>("game-credits-title")->text(), "Game credits");
  const auto* empty = page.findChild<QLabel*>("game-credits-empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text(), "Built-in, no third-party art");
  EXPECT_TRUE(empty->alignment() & Qt::AlignHCenter);
  // The empty page must have no scroll area at all, not merely an empty one.
  EXPECT_FALSE(page.findChild<QScrollArea*>());
  EXPECT_TRUE(cardsOf(page).isEmpty());
}

// The cards are expected from the highest tier down, not in folder order: tier 2, then the pack
// that states no tier, then tier 0. The kitchen pack's licence and attribution must not appear,
// because its id starts with "cook".
TEST_F(GameCreditsPageTest, EachPackCardShowsItsLinesInOrder) {
  loadPacks({
      {"kitchen", R"({"id":"cook-kitchen","name":"Kitchen art","tier":0,"source":"Our code",
                      "license":"MIT","attribution":"Someone"})"},
      {"plain", R"({"id":"plain","name":"Plain pack"})"},
      {"noname", R"({"id":"nameless","tier":2,"source":"","license":"CC-BY 4.0",
                     "attribution":"<b>A. Artist</b>"})"},
  });
  GameCreditsPage page;
  const QList<QFrame*> tiles = cardsOf(page);
  ASSERT_EQ(tiles.size(), 3);
  // Without a name the card shows the id, the empty source takes no line, and the markup in the
  // attribution stays visible as text.
  EXPECT_EQ(cardLines(tiles[0]),
            QStringList({"nameless", "License: CC-BY 4.0", "Attribution: <b>A. Artist</b>"}));
  EXPECT_EQ(cardLines(tiles[1]), QStringList({"Plain pack"}));
  EXPECT_EQ(cardLines(tiles[2]),
            QStringList({"Kitchen art", "Built-in, no third-party art", "Source: Our code",
                         "Drawn and synthesized in code. No third-party assets."}));
  for (const QLabel* label : tiles[0]->findChildren<QLabel*>()) {
    // Pack texts are shown as they are written, and credit lines can be
    // copied.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    if (label->text().startsWith("License") || label->text().startsWith("Attribution")) {
      EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
    }
  }
  // These numbers repeat the padding and line gap constants of the page's source, so a change
  // there has to be made here too.
  EXPECT_EQ(tiles[0]->layout()->contentsMargins(), QMargins(14, 14, 14, 14));
  EXPECT_EQ(tiles[0]->layout()->spacing(), 4);
}

TEST_F(GameCreditsPageTest, ShowsThePacksOfTheLoadBeforeItWasBuilt) {
  loadPacks({{"a", R"({"id":"a"})"}});
  GameCreditsPage before;
  loadPacks({{"a", R"({"id":"a"})"}, {"b", R"({"id":"b"})"}});
  // The second load brought two packs, but the page built before it still shows one.
  EXPECT_EQ(cardsOf(before).size(), 1);
  GameCreditsPage after;
  EXPECT_EQ(cardsOf(after).size(), 2);
}

TEST_F(GameCreditsPageTest, OpensOnTheNavigatorAndLeavesWithBack) {
  loadPacks({});
  ui::Navigator navigator;
  navigator.push(std::make_unique<ui::Route>("home", ui::Route::Kind::page,
                                             [](QWidget* parent) { return new QWidget(parent); }));
  navigator.resize(400, 300);
  navigator.show();
  // The simulated click needs a navigator that is on screen and laid out.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&navigator));
  QCoro::Task<> shown = showGameCreditsPage(navigator.top()->view());
  // The page is already on top although no event loop has run since the call, so the coroutine
  // pushes before it first suspends.
  ASSERT_EQ(navigator.depth(), 2u);
  auto* page = dynamic_cast<GameCreditsPage*>(navigator.top()->view());
  ASSERT_TRUE(page);
  QTest::mouseClick(page->findChild<QToolButton*>("game-credits-back"), Qt::LeftButton);
  EXPECT_EQ(navigator.depth(), 1u);
  // The wait returns only if closing the page also completed the task; the depth check alone would
  // not show that.
  QCoro::waitFor(std::move(shown));
}

}  // namespace
}  // namespace qv::games_art

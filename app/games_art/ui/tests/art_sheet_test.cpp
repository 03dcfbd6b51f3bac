// Contact sheets of every built-in element in the four skins, and the
// credits page, written to screens/ beside the tests for people to look at.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QPainter>

#include <memory>

#include "base/asset_bundle.h"
#include "games_art/art_keys.h"
#include "games_art/art_painters.h"
#include "games_art/art_resolver.h"
#include "games_art/ui/art.h"
#include "games_art/ui/game_credits_page.h"

namespace qv::games_art {
namespace {

// The folder lies beside the one holding the test program, and is created with its parents when it
// does not exist yet.
QString screensDir() {
  const QString screens = QCoreApplication::applicationDirPath() + "/../screens";
  QDir().mkpath(screens);
  return screens;
}

// Only the saving is asserted; the picture is compared with nothing and is meant to be looked at.
TEST(ArtSheets, EveryElementInFourSkins) {
  constexpr int kCell = 84;
  // Row per skin: back, die 1-6, x, o, tile, lit tile, pad, lit pad,
  // placeholder, then the 24 faces.
  const int columns = 14 + static_cast<int>(kArtIconNames.size());
  QImage sheet(columns * kCell, 4 * kCell, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(QColor(0x05, 0x08, 0x10));
  QPainter p(&sheet);
  p.setRenderHint(QPainter::Antialiasing);
  for (int skin = 0; skin < 4; ++skin) {
    int column = 0;
    // Paints one element centred in the next cell and moves on a column, so the order of the calls
    // is the order on the sheet. An aspect of 0.72 gives 54.72 by 76, placed 14.64 from the left
    // of its cell and 4 from the top.
    const auto cell = [&](double aspect, const std::function<void(QSizeF)>& paint) {
      const QSizeF size = aspect < 1 ? QSizeF(76 * aspect, 76) : QSizeF(76, 76);
      // Saving and restoring keeps one cell's offset, and whatever the painter function changes,
      // out of the next cell.
      p.save();
      p.translate(column * kCell + (kCell - size.width()) / 2,
                  skin * kCell + (kCell - size.height()) / 2);
      paint(size);
      p.restore();
      ++column;
    };
    cell(kCardAspect, [&](QSizeF s) { paintArtCardBack(p, s, skin); });
    for (int value = 1; value <= 6; ++value) {
      cell(1, [&](QSizeF s) { paintArtDie(p, s, value, skin); });
    }
    cell(1, [&](QSizeF s) { paintArtMark(p, s, ArtMarkKind::x, skin); });
    cell(1, [&](QSizeF s) { paintArtMark(p, s, ArtMarkKind::o, skin); });
    cell(1, [&](QSizeF s) { paintArtTile(p, s, skin, false); });
    cell(1, [&](QSizeF s) { paintArtTile(p, s, skin, true); });
    cell(1, [&](QSizeF s) { paintArtPad(p, s, skin, false); });
    cell(1, [&](QSizeF s) { paintArtPad(p, s, skin, true); });
    // A key of 21 characters shows how the placeholder copes with a long text.
    cell(1, [&](QSizeF s) { paintArtPlaceholder(p, s, "word.longerthantwelve", skin); });
    for (std::string_view icon : kArtIconNames) {
      cell(kCardAspect, [&](QSizeF s) { paintArtCardFace(p, s, icon, skin); });
    }
  }
  // Painting is finished before the image is written out.
  p.end();
  ASSERT_TRUE(sheet.save(screensDir() + "/art-elements.png"));
}

TEST(ArtSheets, CreditsPage) {
  std::map<std::string, std::string> assets = {
      {"packages/quorvanta_games_art/assets/packs/cook_kitchen/manifest.json",
       R"({"id":"cook-kitchen","name":"Kitchen art","tier":0,
           "source":"The cook game's kitchens, ingredients and sounds"})"},
      {"packages/quorvanta_games_art/assets/packs/cards/manifest.json",
       R"({"id":"cards","name":"Card art","license":"CC-BY 4.0","source":"Example studio",
           "attribution":"Cards by A. Artist"})"}};
  // The page reads the packs in its constructor, so the load has to be complete before the page is
  // built.
  QCoro::waitFor(
      ArtResolver::instance().load(std::make_shared<base::MemoryAssetBundle>(std::move(assets))));
  GameCreditsPage page;
  page.resize(480, 420);
  ASSERT_TRUE(page.grab().save(screensDir() + "/game-credits.png"));
  // Loading an empty bundle gives the page its other form, and also leaves the shared resolver
  // without packs for the tests that follow.
  QCoro::waitFor(ArtResolver::instance().load(std::make_shared<base::MemoryAssetBundle>()));
  GameCreditsPage empty;
  empty.resize(480, 200);
  ASSERT_TRUE(empty.grab().save(screensDir() + "/game-credits-empty.png"));
}

}  // namespace
}  // namespace qv::games_art

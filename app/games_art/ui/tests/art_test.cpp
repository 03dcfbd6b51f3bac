/*
 * Tests how an art key becomes a widget: the pack's image when there is a readable one, the
 * built-in element when there is not, and a placeholder for unknown keys or a failure while
 * building. Each test installs a root bundle in memory, loads the shared resolver from it and asks
 * for widgets by key. The resolver and the root bundle are global to the process, so the fixture
 * resets both after each test. The last test checks the fitting of an image by its pixels.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoroTask>
#include <QImage>

#include <map>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "base/asset_bundle.h"
#include "games_art/art_resolver.h"
#include "games_art/ui/art.h"
#include "games_art/ui/art_elements.h"

namespace qv::games_art {
namespace {

const std::string kPackDir = "packages/quorvanta_games_art/assets/packs/cards";

// Makes a real encoded PNG of the given size, so a test can recognise the decoded image by its
// dimensions.
std::string pngBytes(QSize size) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(QColor(200, 40, 40));
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return data.toStdString();
}

// Installs a root bundle with one pack and loads it; restores an empty
// root afterwards.
class ArtTest : public ::testing::Test {
 protected:
  void load(std::map<std::string, std::string> assets) {
    auto bundle = std::make_shared<base::MemoryAssetBundle>(std::move(assets));
    base::setRootAssetBundle(bundle);
    // The load without an argument reads the root bundle, so that has to be set first; waiting
    // here lets the tests ask for art straight away.
    QCoro::waitFor(ArtResolver::instance().load());
  }
  // The second load matters as much as the reset: without it the resolver would keep the packs of
  // the finished test.
  void TearDown() override {
    base::setRootAssetBundle(nullptr);
    QCoro::waitFor(ArtResolver::instance().load());
  }
};

template <class T>
T* as(QWidget* widget) {
  // Gives null for a widget of another type, so the tests use it both as a type check and as
  // access to the element.
  return dynamic_cast<T*>(widget);
}

TEST_F(ArtTest, KeysWithoutPacksGiveTheirBuiltInElement) {
  load({});
  std::unique_ptr<QWidget> back(art("card.back"));
  ASSERT_TRUE(as<ArtCardBack>(back.get()));
  EXPECT_EQ(as<ArtCardBack>(back.get())->skin(), 0);
  std::unique_ptr<QWidget> die(art("die.3", 5));
  ASSERT_TRUE(as<ArtDie>(die.get()));
  EXPECT_EQ(as<ArtDie>(die.get())->value(), 3);
  EXPECT_EQ(as<ArtDie>(die.get())->skin(), 5);
  // The doubled dot leaves an empty part in the key, and the heart icon is still found from the
  // last part.
  std::unique_ptr<QWidget> face(art("memory..heart"));
  ASSERT_TRUE(as<ArtCardFace>(face.get()));
  EXPECT_EQ(as<ArtCardFace>(face.get())->icon(), "heart");
  // A die above 6, a die that is no number, an icon name in the wrong case and an empty key are
  // all unknown. The placeholder keeps the key exactly as it was asked for.
  for (const char* key : {"die.7", "die.x", "Heart", ""}) {
    SCOPED_TRACE(key);
    std::unique_ptr<QWidget> widget(art(key, -1));
    ASSERT_TRUE(as<ArtPlaceholder>(widget.get()));
    EXPECT_EQ(as<ArtPlaceholder>(widget.get())->artKey(), key);
  }
  std::unique_ptr<QWidget> mark(art("mark.o"));
  ASSERT_TRUE(as<ArtMark>(mark.get()));
  EXPECT_EQ(as<ArtMark>(mark.get())->kind(), ArtMarkKind::o);
  std::unique_ptr<QWidget> tile(art("tile"));
  ASSERT_TRUE(as<ArtTile>(tile.get()));
  EXPECT_FALSE(as<ArtTile>(tile.get())->highlighted());
  std::unique_ptr<QWidget> pad(art("pad"));
  ASSERT_TRUE(as<ArtPad>(pad.get()));
  EXPECT_FALSE(as<ArtPad>(pad.get())->lit());
}

TEST_F(ArtTest, PackFilesShowTheirImageOrFallBack) {
  load({{kPackDir + "/manifest.json",
         R"({"id":"cards","entries":{"card.back":"back.png","tile":"gone.png",
                                      "die.3":"broken.png","pad":"../escape.png"}})"},
        {kPackDir + "/back.png", pngBytes({30, 60})},
        {kPackDir + "/broken.png", "not an image"},
        {"packages/quorvanta_games_art/assets/escape.png", pngBytes({8, 8})}});
  // The pack's image is used for either skin. The widget asks for a square, 50 high at 50 wide,
  // although the image is 30 by 60.
  for (int skin : {0, 3}) {
    std::unique_ptr<QWidget> back(art("card.back", skin));
    ASSERT_TRUE(as<ArtImage>(back.get()));
    EXPECT_EQ(as<ArtImage>(back.get())->image().size(), QSize(30, 60));
    EXPECT_EQ(back->heightForWidth(50), 50);
  }
  // The manifest names a file the bundle does not have, so the built-in tile appears, in the skin
  // that was asked for.
  std::unique_ptr<QWidget> missing(art("tile", 2));
  ASSERT_TRUE(as<ArtTile>(missing.get()));
  EXPECT_EQ(as<ArtTile>(missing.get())->skin(), 2);
  std::unique_ptr<QWidget> corrupt(art("die.3"));
  EXPECT_TRUE(as<ArtDie>(corrupt.get()));
  // An entry reaching outside its pack is no file.
  std::unique_ptr<QWidget> escaped(art("pad"));
  EXPECT_TRUE(as<ArtPad>(escaped.get()));
}

// A bundle whose image reads fail by throwing.
class ThrowingImages final : public base::AssetBundle {
 public:
  std::vector<std::string> manifest() const override { return {kPackDir + "/manifest.json"}; }

 protected:
  // The manifest can still be read, so the pack loads and lists the tile; the error comes only
  // when its image is fetched.
  std::optional<std::string> read(std::string_view path) const override {
    if (path.ends_with("manifest.json")) return R"({"id":"cards","entries":{"tile":"t.png"}})";
    throw std::runtime_error("disk gone");
  }
};

// An exception is handled differently from a missing file: the result is the placeholder, not the
// built-in tile. It still carries the key and the skin.
TEST_F(ArtTest, AFailureWhileBuildingGivesThePlaceholder) {
  auto bundle = std::make_shared<ThrowingImages>();
  base::setRootAssetBundle(bundle);
  QCoro::waitFor(ArtResolver::instance().load());
  std::unique_ptr<QWidget> widget(art("tile", 1));
  ASSERT_TRUE(as<ArtPlaceholder>(widget.get()));
  EXPECT_EQ(as<ArtPlaceholder>(widget.get())->artKey(), "tile");
  EXPECT_EQ(as<ArtPlaceholder>(widget.get())->skin(), 1);
}

TEST_F(ArtTest, TheImageIsFittedInsideItsSquare) {
  QImage tall(10, 40, QImage::Format_ARGB32);
  tall.fill(Qt::red);
  ArtImage image(tall);
  image.resize(120, 80);
  QImage shot(120, 80, QImage::Format_ARGB32);
  shot.fill(Qt::transparent);
  // Leaving out the window background flag keeps uncovered pixels transparent, which the alpha
  // checks below rely on.
  image.render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
  // The square is 80 high in the middle; the 1:4 image is 20 wide in it.
  EXPECT_EQ(shot.pixelColor(60, 40), QColor(Qt::red));
  EXPECT_EQ(shot.pixelColor(60, 2), QColor(Qt::red));
  // The square spans x 20 to 100 and the image x 50 to 70, so 45 and 75 lie inside the square but
  // beside the image.
  EXPECT_EQ(shot.pixelColor(45, 40).alpha(), 0);
  EXPECT_EQ(shot.pixelColor(75, 40).alpha(), 0);
}

}  // namespace
}  // namespace qv::games_art

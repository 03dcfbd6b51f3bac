/*
 * Runs ArtResolver against asset bundles held in memory, bundles that throw, and the resources
 * built into the program. A load scans the bundle's asset list for manifests, parses them, sorts
 * the packs and raises the revision; fileFor then searches that sorted list. The resolver is one
 * shared instance, so its packs outlive a test, and each test loads what it needs before it looks.
 */
#include <gtest/gtest.h>

#include <QCoroTask>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/asset_bundle.h"
#include "base/qt_asset_bundle.h"
#include "games_art/art_resolver.h"

namespace qv::games_art {
namespace {

const std::string kPacks = "packages/quorvanta_games_art/assets/packs/";

std::string manifestPath(const std::string& folder) {
  return kPacks + folder + "/manifest.json";
}

// Loads a bundle built from path and text pairs, waits for the coroutine to finish, and returns
// the pack ids in the resolver's own order. Some tests call it only for the load.
std::vector<std::string> loadedIds(const std::map<std::string, std::string>& assets) {
  auto bundle = std::make_shared<base::MemoryAssetBundle>(assets);
  QCoro::waitFor(ArtResolver::instance().load(bundle));
  std::vector<std::string> ids;
  for (const ArtPackManifest& pack : *ArtResolver::instance().packs()) ids.push_back(pack.id);
  return ids;
}

TEST(ArtResolver, LoadsValidManifestsInTierThenIdOrder) {
  // Higher tiers come first, and ids sort upwards within a tier. The missing tier and the 2.0 both
  // read as 1, so "a-real", "b-notier" and "valid" share tier 1, after "z-high" with 5 and before
  // "credits" with 0.
  const std::vector<std::string> ids = loadedIds({
      {manifestPath("valid"), R"({"id":"valid","tier":1,"entries":{"tile":"t.png"}})"},
      {manifestPath("notier"), R"({"id":"b-notier"})"},
      {manifestPath("credits"), R"({"id":"credits","tier":0})"},
      {manifestPath("real"), R"({"id":"a-real","tier":2.0})"},
      {manifestPath("high"), R"({"id":"z-high","tier":5})"},
      {manifestPath("emptyid"), R"({"id":"","tier":9})"},
      {manifestPath("noid"), R"({"tier":9})"},
      {manifestPath("array"), R"([{"id":"array"}])"},
      {manifestPath("broken"), R"({"id":"broken")"},
      // Not manifests of the packs folder: never read.
      {kPacks + "stray/other.json", R"({"id":"stray"})"},
      {"packages/elsewhere/packs/x/manifest.json", R"({"id":"elsewhere"})"},
  });
  EXPECT_EQ(ids, (std::vector<std::string>{"z-high", "a-real", "b-notier", "valid", "credits"}));
  const auto packs = ArtResolver::instance().packs();
  // The directory is the manifest's path without its last part.
  EXPECT_EQ(packs->at(3).directory, kPacks + "valid");
}

TEST(ArtResolver, EachLoadReplacesThePacksAndBumpsTheRevision) {
  ArtResolver& resolver = ArtResolver::instance();
  int heard = 0;
  const auto subscription = resolver.revision().listen([&] { ++heard; });
  // Earlier tests may already have raised the shared revision, so only the difference from here is
  // checked.
  const int before = resolver.revision().value();
  loadedIds({{manifestPath("a"), R"({"id":"a"})"}});
  const auto first = resolver.packs();
  // A bundle without manifests still counts as a load: it clears the packs and raises the
  // revision.
  loadedIds({});
  EXPECT_EQ(resolver.revision().value(), before + 2);
  EXPECT_EQ(heard, 2);
  // A holder of the earlier list still sees it whole.
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ(first->front().id, "a");
  EXPECT_TRUE(resolver.packs()->empty());
}

TEST(ArtResolver, FileComesFromTheFirstPackOfTierOneOrMore) {
  // The "bad" pack has the highest tier, so its entries are tried first and its refused paths
  // cannot hide behind another pack.
  loadedIds({
      {manifestPath("low"),
       R"({"id":"a-low","tier":1,"entries":{"tile":"low.png","pad":"p.png"}})"},
      {manifestPath("high"), R"({"id":"z-high","tier":2,"entries":{"tile":"high.png"}})"},
      {manifestPath("twin"), R"({"id":"b-twin","tier":1,"entries":{"pad":"twin.png"}})"},
      {manifestPath("credit"), R"({"id":"credit","tier":0,"entries":{"die.3":"d.png"}})"},
      {manifestPath("bad"),
       R"({"id":"bad","tier":3,"entries":{"mark.x":"../../secret.png","mark.o":"/etc/o.png",
                                          "heart":"a\\b.png","tile.x":"sub/ok.png"}})"},
  });
  const ArtResolver& resolver = ArtResolver::instance();
  // For "tile" both "a-low" and "z-high" have a file, and tier 2 beats tier 1. The refused paths
  // climb out with "..", start at the root or hold a backslash; a plain subfolder is fine.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"tile", kPacks + "high/high.png"},
      {"pad", kPacks + "low/p.png"},  // equal tiers: "a-low" sorts before "b-twin"
      {"die.3", std::nullopt},        // tier 0 supplies no file
      {"card.back", std::nullopt},
      // Paths the bundle refuses are no file at all.
      {"mark.x", std::nullopt},
      {"mark.o", std::nullopt},
      {"heart", std::nullopt},
      {"tile.x", kPacks + "bad/sub/ok.png"},
  };
  for (const auto& [key, file] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(resolver.fileFor(key), file);
  }
}

// Reading "bad" throws; an asset list that throws ends the scan empty.
class FlakyBundle final : public base::AssetBundle {
 public:
  // With true the asset list itself throws; with false only the read of one manifest does.
  explicit FlakyBundle(bool listFails) : listFails_(listFails) {}
  std::vector<std::string> manifest() const override {
    if (listFails_) throw std::runtime_error("no list");
    // The unreadable manifest comes first, so a scan that gave up at the first error would never
    // reach "good".
    return {manifestPath("bad"), manifestPath("good")};
  }

 protected:
  std::optional<std::string> read(std::string_view path) const override {
    // The slashes match "bad" as a folder name only.
    if (path.find("/bad/") != std::string_view::npos) throw std::runtime_error("unreadable");
    return R"({"id":"good"})";
  }

 private:
  bool listFails_;
};

TEST(ArtResolver, SkipsWhatCannotBeRead) {
  QCoro::waitFor(ArtResolver::instance().load(std::make_shared<FlakyBundle>(false)));
  ASSERT_EQ(ArtResolver::instance().packs()->size(), 1u);
  EXPECT_EQ(ArtResolver::instance().packs()->front().id, "good");
  // Taken after the first load, so the failed listing below must add exactly one: it replaces the
  // packs with an empty list and still tells listeners.
  const int revision = ArtResolver::instance().revision().value();
  QCoro::waitFor(ArtResolver::instance().load(std::make_shared<FlakyBundle>(true)));
  EXPECT_TRUE(ArtResolver::instance().packs()->empty());
  EXPECT_EQ(ArtResolver::instance().revision().value(), revision + 1);
}

TEST(ArtResolver, FindsTheShippedKitchenCredit) {
  // Reads the real resources, so this test must change when a pack is added. The one pack has tier
  // 0 and no entries: it gives credit and supplies no image.
  QCoro::waitFor(ArtResolver::instance().load(std::make_shared<base::QtResourceAssetBundle>()));
  const auto packs = ArtResolver::instance().packs();
  ASSERT_EQ(packs->size(), 1u);
  EXPECT_EQ(packs->front().id, "cook-kitchen");
  EXPECT_EQ(packs->front().tier, 0);
  EXPECT_TRUE(packs->front().entries.empty());
}

}  // namespace
}  // namespace qv::games_art

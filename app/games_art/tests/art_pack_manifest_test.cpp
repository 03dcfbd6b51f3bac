/*
 * Pins down how manifest text becomes an ArtPackManifest and which asset paths count as manifests.
 * Parsing has two levels of strictness: broken JSON or a missing id rejects the whole manifest,
 * while a bad optional member only falls back to its default. The directory is not read from the
 * text but passed in by the caller.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "games_art/art_pack_manifest.h"

namespace qv::games_art {
namespace {

TEST(ArtPackManifest, ReadsEveryMemberWithItsDefault) {
  // The unknown member "extra" must not spoil the parse.
  const auto full = ArtPackManifest::tryParse(
      R"({"id":"cards","name":"Card art","tier":3,"license":"CC0","source":"Studio",
          "attribution":"A. Artist","entries":{"card.back":"back.png","tile":"t.png"},
          "extra":[1,2]})",
      "packages/quorvanta_games_art/assets/packs/cards");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->id, "cards");
  EXPECT_EQ(full->name, "Card art");
  EXPECT_EQ(full->tier, 3);
  EXPECT_EQ(full->license, "CC0");
  EXPECT_EQ(full->source, "Studio");
  EXPECT_EQ(full->attribution, "A. Artist");
  EXPECT_EQ(full->entries.size(), 2u);
  EXPECT_EQ(full->entries.at("card.back"), "back.png");
  EXPECT_EQ(full->directory, "packages/quorvanta_games_art/assets/packs/cards");

  // The wrong types here are deliberate: a number for the license, null for the source and an
  // array for the entries all read as empty. An empty name falls back to the id.
  const auto bare = ArtPackManifest::tryParse(
      R"({"id":"p","name":"","license":7,"source":null,"entries":["a"]})", "d");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->name, "p");
  EXPECT_EQ(bare->tier, 1);
  EXPECT_EQ(bare->license, "");
  EXPECT_EQ(bare->source, "");
  EXPECT_TRUE(bare->entries.empty());
}

TEST(ArtPackManifest, TierIsAnIntegerOrOne) {
  // Only a JSON integer counts, so 2.0 falls back to 1 as "2" and true do. Zero and negative tiers
  // are kept, and a number too large for an int is held at 2147483647.
  const std::pair<const char*, int> cases[] = {
      {R"({"id":"p"})", 1},
      {R"({"id":"p","tier":0})", 0},
      {R"({"id":"p","tier":2})", 2},
      {R"({"id":"p","tier":2.0})", 1},
      {R"({"id":"p","tier":"2"})", 1},
      {R"({"id":"p","tier":true})", 1},
      {R"({"id":"p","tier":-2})", -2},
      {R"({"id":"p","tier":99999999999})", 2147483647},
  };
  for (const auto& [text, tier] : cases) {
    SCOPED_TRACE(text);
    const auto pack = ArtPackManifest::tryParse(text, "d");
    // Stops the test here, because reading through an empty optional is undefined.
    ASSERT_TRUE(pack);
    EXPECT_EQ(pack->tier, tier);
  }
}

TEST(ArtPackManifest, RejectsWithoutAnIdOrAnObject) {
  // The case with 70 brackets is balanced JSON with a good id, so its depth alone gets it refused.
  const std::string cases[] = {
      R"({"name":"x"})",
      R"({"id":""})",
      R"({"id":5})",
      R"([{"id":"p"}])",
      R"("p")",
      "",
      "{\"id\":\"p\"",
      "not json",
      R"({"id":"p"} trailing)",
      // Nesting beyond what a manifest needs is refused, not recursed into.
      R"({"id":"p","x":)" + std::string(70, '[') + std::string(70, ']') + "}",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ArtPackManifest::tryParse(text, "d"));
  }
}

TEST(ArtPackManifest, KeepsOnlyEntriesNamingAFile) {
  // Bad entries drop out one by one: the empty name, the number, the null and the object go, and
  // the two file names stay.
  const auto pack = ArtPackManifest::tryParse(
      R"({"id":"p","entries":{"a":"a.png","b":"","c":3,"d":null,"e":{"f":"g"},"h":"h.webp"}})",
      "d");
  ASSERT_TRUE(pack);
  EXPECT_EQ(pack->entries.size(), 2u);
  EXPECT_TRUE(pack->entries.contains("a"));
  EXPECT_TRUE(pack->entries.contains("h"));
}

TEST(ArtPackManifest, ManifestPaths) {
  // The path must start in this package's packs folder and end in exactly manifest.json. Folders
  // may nest, as a/b shows.
  const std::pair<const char*, bool> cases[] = {
      {"packages/quorvanta_games_art/assets/packs/cards/manifest.json", true},
      {"packages/quorvanta_games_art/assets/packs/a/b/manifest.json", true},
      {"packages/quorvanta_games_art/assets/packs/cards/manifest.jsonx", false},
      {"packages/quorvanta_games_art/assets/packs/cards/manifest.json.bak", false},
      {"packages/quorvanta_game_fx/assets/packs/cards/manifest.json", false},
      {"packages/quorvanta_games_art/assets/packs/cards/back.png", false},
  };
  for (const auto& [path, kept] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(isPackManifestPath(path), kept);
  }
}

}  // namespace
}  // namespace qv::games_art

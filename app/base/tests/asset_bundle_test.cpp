/*
 * Pins down which paths an asset bundle accepts, the order of its manifest, when text is cached
 * and how the shared root bundle is replaced. Most lookups use the in-memory bundle;
 * CountingBundle supplies its own read step to show which requests get that far. The root test
 * changes shared state, so it has to end with the empty bundle in place.
 */
#include "base/asset_bundle.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::base {
namespace {

TEST(AssetBundle, FindsOnlyPlainRelativePaths) {
  MemoryAssetBundle bundle({{"a/b.txt", "inside"}, {"top.txt", "top"}});
  struct Case {
    const char* path;
    bool found;
  };
  // Absolute paths, parent steps, backslashes and the empty path must miss, even where resolving
  // them would name an entry: a/../top.txt would lead to top.txt.
  const Case cases[] = {
      {"a/b.txt", true},     {"top.txt", true},      {"/a/b.txt", false}, {"a/../top.txt", false},
      {"../top.txt", false}, {"a/..", false},        {"a\\b.txt", false}, {"", false},
      {"a/..b.txt", false},  {"missing.txt", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bundle.loadString(c.path).has_value(), c.found) << c.path;
    EXPECT_EQ(bundle.loadBytes(c.path).has_value(), c.found) << c.path;
  }
  // ".." inside a name is an ordinary name, not a parent step.
  EXPECT_TRUE(AssetBundle::isPlainPath("a/..b.txt"));
  EXPECT_FALSE(AssetBundle::isPlainPath("a/../b.txt"));
}

TEST(AssetBundle, ManifestIsSortedAndBytesMatchTheText) {
  // The explicit length 2 is needed because the string would otherwise end at its leading zero
  // byte.
  MemoryAssetBundle bundle({{"z.bin", std::string("\0\xff", 2)}, {"a/x", "x"}, {"B", "b"}});
  // Order is by byte value, so the capital B (0x42) comes before a (0x61).
  EXPECT_EQ(bundle.manifest(), (std::vector<std::string>{"B", "a/x", "z.bin"}));
  EXPECT_EQ(*bundle.loadBytes("z.bin"), (std::vector<std::uint8_t>{0x00, 0xff}));
}

// Counts reads, to see what the text cache saves.
class CountingBundle final : public AssetBundle {
 public:
  std::vector<std::string> manifest() const override { return {"one"}; }
  // Mutable because read() is const.
  mutable int reads = 0;

 protected:
  std::optional<std::string> read(std::string_view path) const override {
    ++reads;
    if (path == "one") return std::string("1");
    return std::nullopt;
  }
};

TEST(AssetBundle, TextIsReadOncePerPathWhileMissesAndBytesAskAgain) {
  CountingBundle bundle;
  EXPECT_EQ(bundle.loadString("one"), "1");
  EXPECT_EQ(bundle.loadString("one"), "1");
  EXPECT_EQ(bundle.reads, 1);
  EXPECT_FALSE(bundle.loadString("two"));
  EXPECT_FALSE(bundle.loadString("two"));
  // One read for the cached hit plus one for each miss: 1 + 2 = 3. Misses are not remembered, so
  // an asset that appears later can still be found.
  EXPECT_EQ(bundle.reads, 3);
  // The text of this path is already cached, yet loadBytes reads again, which makes 4.
  EXPECT_TRUE(bundle.loadBytes("one"));
  EXPECT_EQ(bundle.reads, 4);
  // Unsafe paths never reach the bundle.
  EXPECT_FALSE(bundle.loadString("../one"));
  EXPECT_EQ(bundle.reads, 4);
}

TEST(AssetBundle, RootIsEmptyUntilSetAndNullRestoresTheEmptyOne) {
  EXPECT_TRUE(rootAssetBundle()->manifest().empty());
  setRootAssetBundle(
      std::make_shared<MemoryAssetBundle>(std::map<std::string, std::string>{{"k", "v"}}));
  EXPECT_EQ(rootAssetBundle()->loadString("k"), "v");
  setRootAssetBundle(nullptr);
  // Null must not be stored as such: callers dereference the root without checking it.
  ASSERT_TRUE(rootAssetBundle());
  EXPECT_TRUE(rootAssetBundle()->manifest().empty());
}

}  // namespace
}  // namespace qv::base

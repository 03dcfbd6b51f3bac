#include "base/qt_asset_bundle.h"

#include <gtest/gtest.h>

namespace qv::base {
namespace {

// The test binary compiles tests/assets/fixture in under
// ":/assets/fixture/", as a component adds its own assets.
TEST(QtResourceAssetBundle, ReadsResourcesUnderTheAssetPrefix) {
  QtResourceAssetBundle bundle;
  const std::vector<std::string> manifest = bundle.manifest();
  EXPECT_EQ(manifest,
            (std::vector<std::string>{"fixture/empty.json", "fixture/nested/greeting.txt"}));
  EXPECT_EQ(bundle.loadString("fixture/nested/greeting.txt"), "hello");
  EXPECT_EQ(bundle.loadBytes("fixture/empty.json"), (std::vector<std::uint8_t>{'{', '}'}));
  EXPECT_FALSE(bundle.loadString("fixture/missing.txt"));
  EXPECT_FALSE(bundle.loadString("fixture/nested/../empty.json"));
  EXPECT_FALSE(bundle.loadString("/fixture/empty.json"));
}

}  // namespace
}  // namespace qv::base

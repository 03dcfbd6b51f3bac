#include <gtest/gtest.h>

#include "games_engine_cook/content/cook_content.h"

namespace qv::games::cook {
namespace {

TEST(CookContent, BuiltInLevelsAllLoad) {
  EXPECT_TRUE(CookContent::problems().empty()) << CookContent::problems().front();
  ASSERT_EQ(CookContent::levels().size(), 27u);
  const auto& pack = *CookContent::pack();
  EXPECT_EQ(pack.ingredients.size(), 8u);
  EXPECT_EQ(pack.components.size(), 18u);
  EXPECT_EQ(pack.recipes.size(), 11u);
}

}  // namespace
}  // namespace qv::games::cook

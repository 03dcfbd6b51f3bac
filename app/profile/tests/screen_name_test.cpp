/*
 * Checks the screen name rules and the text form of the presence statuses. Each row of a table
 * gives one raw name, the problem text it must produce and its cleaned form, and both functions
 * run on the raw name independently.
 */
#include "profile/screen_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::profile {
namespace {

TEST(ScreenNames, ProblemsAndCleaning) {
  // An empty optional is how screenNameProblem reports an acceptable name.
  const std::optional<std::string> fine;
  const std::string tooLong = "Use 24 characters or fewer.";
  const std::string forbidden = "That name has characters that are not allowed.";
  struct Case {
    std::string name;
    std::optional<std::string> problem;
    std::string cleaned;
  };
  // The limit counts characters, not bytes: the emoji with 23 letters is 24 characters but 27
  // bytes of UTF-8, and passes. Cleaning can also end in an empty string, as for reserved names.
  const std::vector<Case> cases = {
      {"  Ann\u200B  ", forbidden, "Ann"},
      {std::string(24, 'a'), fine, std::string(24, 'a')},
      {std::string(25, 'a'), tooLong, std::string(24, 'a')},
      {std::string(30, 'b'), tooLong, std::string(24, 'b')},
      {"\U0001F600" + std::string(23, 'c'), fine, "\U0001F600" + std::string(23, 'c')},
      {"\U0001F468\u200D\U0001F469", forbidden, "\U0001F468\U0001F469"},
      {"   ", "Enter a screen name.", ""},
      {"Stage\u0007Anchor", forbidden, ""},
      {"stageanchor",
       "This name is reserved for a performer on this server. Please choose another "
       "name.",
       ""},
      {"Quorvanta", "That name is reserved. Please choose another.", ""},
      {"Ann\u202Eevil", forbidden, "Annevil"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(screenNameProblem(c.name), c.problem) << c.name;
    EXPECT_EQ(cleanedScreenName(c.name), c.cleaned) << c.name;
  }
}

TEST(ScreenNames, StatusTexts) {
  for (auto s : {PresenceStatus::online, PresenceStatus::doNotDisturb, PresenceStatus::invisible}) {
    EXPECT_EQ(presenceStatusFrom(presenceStatusText(s)), s);
  }
  EXPECT_EQ(presenceStatusText(PresenceStatus::doNotDisturb), "dnd");
  // Unknown text gives no status rather than a default.
  EXPECT_EQ(presenceStatusFrom("busy"), std::nullopt);
}

}  // namespace
}  // namespace qv::profile

#pragma once
// Shared by the conversation games' tests: two players, virtual time, and
// actions written as JSON text.
#include <gtest/gtest.h>

#include <string>

#include "base/virtual_clock.h"
#include "games_core/game_session.h"

namespace qv::games {

// Readable results in failure messages.
inline void PrintTo(const ActionResult& r, std::ostream* os) {
  *os << (r.ok ? "ok" : "rejected") << (r.reason ? " " + *r.reason : "")
      << (r.finished ? " finished" : "") << (r.winner ? " winner " + *r.winner : "");
}

}  // namespace qv::games

namespace qv::games::content::test {

inline const std::string kA = "alice";
inline const std::string kB = "bob";

inline const char* const kYes = R"({"accept":true})";
inline const char* const kNo = R"({"accept":false})";

inline GameAction act(const std::string& type, const char* data = "{}") {
  return GameAction(type, Json::parse(data));
}

inline ActionResult ok() {
  return ActionResult::accepted();
}
inline ActionResult no(const char* reason) {
  return ActionResult::rejected(reason);
}
inline ActionResult ends(std::optional<std::string> winner = std::nullopt) {
  return ActionResult::ended(std::move(winner));
}

// One scripted step: who sends what, and the expected result.
struct Step {
  std::string by;
  std::string type;
  const char* data;
  ActionResult expect;
};

// Runs steps in order; a rejection must leave the snapshot as it was.
inline void play(GameSession& s, const std::vector<Step>& steps, const char* label = "") {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& st = steps[i];
    std::string before = s.snapshot().dump();
    ActionResult r = s.apply(act(st.type, st.data), st.by);
    EXPECT_EQ(r, st.expect) << label << " step " << i << ": " << st.type << " " << st.data << " by "
                            << st.by;
    if (!r.ok) {
      EXPECT_EQ(s.snapshot().dump(), before) << label << " step " << i;
    }
  }
}

}  // namespace qv::games::content::test

/*
 * Replays recorded input traces through two simulations and holds both against a stored record.
 * The trace supplies level, difficulty, modes and seed for both; inputs go in before the tick they
 * belong to, then the snapshots are compared and hashed. A rule change that alters a snapshot
 * fails at the first tick that differs.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "games_core/fnv32.h"
#include "games_engine_cook/content/cook_content.h"
#include "games_engine_cook/testing/cook_trace.h"

namespace qv::games::cook {
namespace {

std::string readFile(const std::string& name) {
  std::ifstream in(std::string(QV_COOK_GOLDEN_DIR) + "/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Golden {
  std::vector<std::uint32_t> hashes;
  std::string result;
};

// Skips the first two lines unread, then collects hex words as one hash per tick, across line
// breaks, until the line that starts with "result ". A line "0a ff" adds 10 and 255. std::stoul
// throws on a word that is not hex.
Golden parseGolden(const std::string& text) {
  Golden g;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);  // header
  std::getline(in, line);  // ticks
  while (std::getline(in, line)) {
    if (line.rfind("result ", 0) == 0) {
      g.result = line.substr(7);
      break;
    }
    std::istringstream words(line);
    std::string w;
    while (words >> w) g.hashes.push_back(static_cast<std::uint32_t>(std::stoul(w, nullptr, 16)));
  }
  return g;
}

class CookGolden : public ::testing::TestWithParam<const char*> {};

// Two kitchens fed one trace stay byte-identical after every tick, and match
// the recorded hashes and result, so that a change of the rules shows.
TEST_P(CookGolden, TwoKitchensFollowTheRecord) {
  const std::string name = GetParam();
  auto trace = testing::CookTrace::parse(readFile(name + ".trace"));
  ASSERT_TRUE(trace) << name;
  Golden golden = parseGolden(readFile(name + ".golden"));
  ASSERT_FALSE(golden.hashes.empty());

  const CookLevel& level = CookContent::byId(trace->level);
  ASSERT_EQ(level.id, trace->level);
  CookSim a(CookDifficulty::fromId(trace->diff), trace->endless, level, trace->seed,
            trace->competitive);
  CookSim b(CookDifficulty::fromId(trace->diff), trace->endless, level, trace->seed,
            trace->competitive);
  std::size_t next = 0;
  std::size_t tick = 0;
  for (; tick < static_cast<std::size_t>(trace->ticks) && !a.finished; ++tick) {
    while (next < trace->changes.size() && trace->changes[next].tick <= static_cast<int>(tick)) {
      // Kitchen a takes the input by seat, b by player name in encoded form, so the comparison
      // below covers both routes.
      for (int i = 0; i < 2; ++i) {
        a.setInput(i, trace->changes[next].inputs[i]);
        b.applyInput(b.players()[i], trace->changes[next].inputs[i].encode());
      }
      ++next;
    }
    a.tick();
    b.tick();
    auto sa = a.snapshot();
    auto sb = b.snapshot();
    ASSERT_TRUE(std::equal(sa.begin(), sa.end(), sb.begin(), sb.end())) << name << " tick " << tick;
    // Guards the index on the next line when a run outlasts its record; the size check after the
    // loop catches a run that ends too soon.
    ASSERT_LT(tick, golden.hashes.size()) << name;
    ASSERT_EQ(fnv32(sa), golden.hashes[tick]) << name << " tick " << tick;
  }
  EXPECT_EQ(tick, golden.hashes.size());
  EXPECT_EQ(a.resultJson().dump(), golden.result);
  EXPECT_EQ(b.resultJson().dump(), golden.result);
}

INSTANTIATE_TEST_SUITE_P(Traces, CookGolden,
                         ::testing::Values("bistro-01", "diner-04", "dock-04", "festival-04"));

}  // namespace
}  // namespace qv::games::cook

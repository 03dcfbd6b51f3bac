/*
 * Records the inputs of a cook match as a list of changes, and replays such a list into one hash
 * per tick. A trace comes from seeded random play, from two bots or from text; play then runs it
 * on a new simulation and goldenText prints the outcome for comparison. Recording and replay both
 * set the inputs before the tick they belong to, and that order has to stay the same on both sides
 * for the hashes to match.
 */
#include "games_engine_cook/testing/cook_trace.h"

#include <cstdio>
#include <sstream>

#include "games_core/fnv32.h"
#include "games_engine_cook/bot/cook_bot.h"
#include "games_engine_cook/content/cook_content.h"

namespace qv::games::cook::testing {

std::string CookTrace::toText() const {
  std::ostringstream out;
  out << "# cook trace: header lines, then \"tick dx0 dy0 buttons0 dx1 dy1 buttons1\" at every "
         "change\n";
  out << "level " << level << "\nseed " << seed << "\ndiff " << diff << "\nendless "
      << (endless ? 1 : 0) << "\ncompetitive " << (competitive ? 1 : 0) << "\nticks " << ticks
      << "\n";
  // A line such as "12 127 0 0 0 0 1" means that from tick 12 chef 0 pushes the stick along x and
  // chef 1 holds button 1.
  for (const auto& c : changes) {
    out << c.tick;
    for (const auto& in : c.inputs) out << ' ' << in.dx << ' ' << in.dy << ' ' << in.buttons;
    out << '\n';
  }
  return out.str();
}

// Reads headers and changes in any mix and keeps the default of a header that is absent. An
// endless or competitive line without a value counts as 0, while seed, diff and ticks without one
// make the whole parse fail.
std::optional<CookTrace> CookTrace::parse(const std::string& text) {
  CookTrace t;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "level") {
      words >> t.level;
    } else if (key == "seed") {
      words >> t.seed;
    } else if (key == "diff") {
      words >> t.diff;
    } else if (key == "endless") {
      int v = 0;
      words >> v;
      t.endless = v != 0;
    } else if (key == "competitive") {
      int v = 0;
      words >> v;
      t.competitive = v != 0;
    } else if (key == "ticks") {
      words >> t.ticks;
    } else {
      Change c;
      // The key has already been taken from words, so the line is read again from its start to get
      // the tick as a number.
      std::istringstream nums(line);
      nums >> c.tick;
      for (auto& input : c.inputs) nums >> input.dx >> input.dy >> input.buttons;
      // Any unknown key ends up here as well: a line that does not begin with seven whole numbers
      // rejects the text.
      if (!nums) return std::nullopt;
      t.changes.push_back(c);
    }
    if (!words && key != "level") {
      // A header without its value.
      if (key == "seed" || key == "diff" || key == "ticks") return std::nullopt;
    }
  }
  return t;
}

CookTrace CookTrace::random(std::string level, std::int64_t seed, std::string diff, bool endless,
                            bool competitive, int ticks, std::uint32_t inputSeed) {
  CookTrace t;
  t.level = std::move(level);
  t.seed = seed;
  t.diff = std::move(diff);
  t.endless = endless;
  t.competitive = competitive;
  t.ticks = ticks;
  SeededRandom r(inputSeed);
  // Zero is listed twice, so an axis rests in two of eight draws.
  static constexpr int kAxis[] = {-127, -90, -40, 0, 0, 40, 90, 127};
  struct State {
    CookInput in;
    int until = 0;     // stick held until this tick
    int release = -1;  // buttons cleared at this tick
  };
  std::array<State, 2> st{};
  // No axis draw gives 1, so the first tick always differs from this start value and is recorded.
  std::array<CookInput, 2> last{CookInput{1, 1, 1}, CookInput{1, 1, 1}};
  for (int tick = 0; tick < ticks; ++tick) {
    for (auto& s : st) {
      // Releases come before new picks, so a button chosen on this same tick is not cleared again.
      if (tick == s.release) {
        s.in.buttons = 0;
        s.release = -1;
      }
      if (tick >= s.until) {
        s.in.dx = kAxis[r.nextInt(8)];
        s.in.dy = kAxis[r.nextInt(8)];
        // The stick is held for 5 to 40 ticks. The taps below last 1 or 3 ticks and work ends
        // together with the stick, so no button is still down when the next pick is made.
        s.until = tick + 5 + r.nextInt(36);
        // Of the 20 values, 0 to 5 tap, 6 to 9 work, 10 to 12 take one action each, and 13 to 19
        // only move the stick.
        int pick = r.nextInt(20);
        if (pick < 6) {
          s.in.buttons = 1;  // grab, drop, serve
          s.release = tick + 1;
        } else if (pick < 10) {
          s.in.buttons = 2;  // work for a while, standing still
          s.in.dx = s.in.dy = 0;
          s.release = tick + 20 + r.nextInt(120);
          // Moves the next pick to the end of the work, 20 to 139 ticks away; otherwise the chef
          // could walk off in the middle of it.
          s.until = s.release;
        } else if (pick == 10) {
          s.in.buttons = 8;
          s.release = tick + 1;
        } else if (pick == 11) {
          s.in.buttons = 16;
          s.release = tick + 1;
        } else if (pick == 12) {
          // Gives 32, 64 or 96, the numbers 1 to 3 held in the bits from 5 up.
          s.in.buttons = (1 + r.nextInt(3)) << 5;
          s.release = tick + 3;
        }
      }
    }
    if (st[0].in != last[0] || st[1].in != last[1]) {
      t.changes.push_back({tick, {st[0].in, st[1].in}});
      last = {st[0].in, st[1].in};
    }
  }
  return t;
}

CookTrace CookTrace::bots(std::string level, std::int64_t seed, std::string diff, bool endless,
                          bool competitive, int ticks, std::uint32_t botSeed) {
  CookTrace t;
  t.level = std::move(level);
  t.seed = seed;
  t.diff = std::move(diff);
  t.endless = endless;
  t.competitive = competitive;
  t.ticks = ticks;
  // These are the same settings that play uses, so the replay starts from the same kitchen the
  // bots saw.
  CookSim sim(CookDifficulty::fromId(t.diff), endless, CookContent::byId(t.level), seed,
              competitive);
  CookBot a(0, botSeed), b(1, botSeed + 1, CookBotSkill::chef);
  std::array<CookInput, 2> last{CookInput{1, 1, 1}, CookInput{1, 1, 1}};
  for (int tick = 0; tick < ticks && !sim.finished; ++tick) {
    // Both bots decide before either input is set, so the second one does not see what the first
    // chose for this tick.
    std::array<CookInput, 2> in{a.step(sim), b.step(sim)};
    sim.setInput(0, in[0]);
    sim.setInput(1, in[1]);
    if (in != last) {
      t.changes.push_back({tick, in});
      last = in;
    }
    sim.tick();
  }
  // ticks keeps the requested number even if the match ended sooner; play stops at the end of the
  // match too.
  return t;
}

CookRun play(const CookTrace& trace) {
  const CookLevel& level = CookContent::byId(trace.level);
  CookSim sim(CookDifficulty::fromId(trace.diff), trace.endless, level, trace.seed,
              trace.competitive);
  CookRun run;
  run.hashes.reserve(trace.ticks);
  std::size_t next = 0;
  for (int tick = 0; tick < trace.ticks && !sim.finished; ++tick) {
    // Changes must be sorted by tick, since the loop stops at the first later one. If several are
    // due, the last one wins.
    while (next < trace.changes.size() && trace.changes[next].tick <= tick) {
      sim.setInput(0, trace.changes[next].inputs[0]);
      sim.setInput(1, trace.changes[next].inputs[1]);
      ++next;
    }
    sim.tick();
    run.hashes.push_back(fnv32(sim.snapshot()));
  }
  run.result = sim.resultJson().dump();
  return run;
}

std::string goldenText(const CookTrace& trace, const CookRun& run) {
  std::ostringstream out;
  out << "cook " << trace.level << " seed " << trace.seed << " diff " << trace.diff << " endless "
      << (trace.endless ? 1 : 0) << " competitive " << (trace.competitive ? 1 : 0) << "\n";
  // Counts the ticks really played, which is less than trace.ticks when the match ended early.
  out << "ticks " << run.hashes.size() << "\n";
  char buf[16];
  for (std::size_t i = 0; i < run.hashes.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%08x", run.hashes[i]);
    // A line ends after index 7, 15 and so on, and after the last hash, so 10 hashes make rows of
    // 8 and 2.
    out << buf << ((i % 8 == 7 || i + 1 == run.hashes.size()) ? '\n' : ' ');
  }
  out << "result " << run.result << "\n";
  return out.str();
}

}  // namespace qv::games::cook::testing

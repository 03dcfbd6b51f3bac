// cook_sim_run --level ID --seed N --diff D --trace FILE [--endless] [--competitive]
//              [--write-golden FILE]
// cook_sim_run --make-trace FILE --ticks N [--input-seed S] [--bots] (with the match options):
//              records seeded random play, or two partner bots' play
// Plays the trace's inputs on a fresh kitchen and prints, for every tick, the
// fnv32 of the snapshot, then the result map. Options given on the command
// line replace the trace's own header values.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "games_engine_cook/testing/cook_trace.h"

namespace {

int usage() {
  std::fprintf(
      stderr,
      "usage: cook_sim_run --trace FILE [--level ID] [--seed N] [--diff D] [--endless] "
      "[--competitive] [--write-golden FILE]\n"
      "       cook_sim_run --make-trace FILE --ticks N [--input-seed S] [--bots] [--level ID] "
      "[--seed N] [--diff D] [--endless] [--competitive]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using qv::games::cook::testing::CookTrace;
  std::string traceFile, goldenFile, makeFile;
  std::optional<std::string> level, diff;
  std::optional<long long> seed;
  bool endless = false, competitive = false, bots = false;
  int ticks = 0;
  unsigned inputSeed = 1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--endless") {
      endless = true;
    } else if (a == "--bots") {
      bots = true;
    } else if (a == "--competitive") {
      competitive = true;
    } else if ((v = value()) == nullptr) {
      return usage();
    } else if (a == "--trace") {
      traceFile = v;
    } else if (a == "--write-golden") {
      goldenFile = v;
    } else if (a == "--make-trace") {
      makeFile = v;
    } else if (a == "--level") {
      level = v;
    } else if (a == "--diff") {
      diff = v;
    } else if (a == "--seed") {
      seed = std::atoll(v);
    } else if (a == "--ticks") {
      ticks = std::atoi(v);
    } else if (a == "--input-seed") {
      inputSeed = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
    } else {
      return usage();
    }
  }
  if (!makeFile.empty()) {
    if (ticks <= 0) return usage();
    auto make = bots ? &CookTrace::bots : &CookTrace::random;
    CookTrace t = make(level.value_or("bistro-01"), seed.value_or(1), diff.value_or("normal"),
                       endless, competitive, ticks, inputSeed);
    std::ofstream(makeFile) << t.toText();
    return 0;
  }
  if (traceFile.empty()) return usage();
  std::ifstream in(traceFile);
  std::stringstream text;
  text << in.rdbuf();
  auto trace = CookTrace::parse(text.str());
  if (!in || !trace) {
    std::fprintf(stderr, "cook_sim_run: cannot read trace %s\n", traceFile.c_str());
    return 1;
  }
  if (level) trace->level = *level;
  if (diff) trace->diff = *diff;
  if (seed) trace->seed = *seed;
  trace->endless = trace->endless || endless;
  trace->competitive = trace->competitive || competitive;
  std::string golden = goldenText(*trace, play(*trace));
  std::fwrite(golden.data(), 1, golden.size(), stdout);
  if (!goldenFile.empty()) std::ofstream(goldenFile) << golden;
  return 0;
}

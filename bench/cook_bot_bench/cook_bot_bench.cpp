// The partner bot on every built-in level: two bots play a whole match and
// every step is timed on its own. Prints per level the average microseconds
// per step (target at most 5), per step that made a decision (target at most
// 50) and the heap allocations in steps without a decision (target zero).
// Allocations are counted by replacing operator new in this binary.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "games_engine_cook/bot/cook_bot.h"
#include "games_engine_cook/content/cook_content.h"

namespace {
std::atomic<std::uint64_t> gAllocations{0};
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  return operator new(n);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

int main() {
  using namespace qv::games::cook;
  using Clock = std::chrono::steady_clock;
  std::printf("%-12s %10s %12s %12s %14s %8s\n", "level", "steps", "us/step", "us/decision",
              "allocs/plain", "served");
  double worstStep = 0, worstDecision = 0;
  std::uint64_t plainAllocs = 0;
  for (const auto& level : CookContent::levels()) {
    CookSim sim(CookDifficulty::fromId("normal"), false, level, 4242);
    CookBot a(0, 4242), b(1, 4242);
    double plainUs = 0, decideUs = 0;
    long plainSteps = 0, decideSteps = 0;
    std::uint64_t allocs = 0;
    // The first steps size the bots' arrays.
    sim.setInput(0, a.step(sim));
    sim.setInput(1, b.step(sim));
    sim.tick();
    while (!sim.finished) {
      for (CookBot* bot : {&a, &b}) {
        auto decisions = bot->decisions();
        auto before = gAllocations.load(std::memory_order_relaxed);
        auto t0 = Clock::now();
        CookInput in = bot->step(sim);
        auto t1 = Clock::now();
        double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
        if (bot->decisions() != decisions) {
          decideUs += us;
          ++decideSteps;
        } else {
          plainUs += us;
          ++plainSteps;
          allocs += gAllocations.load(std::memory_order_relaxed) - before;
        }
        sim.setInput(bot->index(), in);
      }
      sim.tick();
    }
    double perStep = (plainUs + decideUs) / static_cast<double>(plainSteps + decideSteps);
    double perDecision = decideSteps ? decideUs / static_cast<double>(decideSteps) : 0;
    worstStep = std::max(worstStep, perStep);
    worstDecision = std::max(worstDecision, perDecision);
    plainAllocs += allocs;
    std::printf("%-12s %10ld %12.2f %12.2f %14llu %8d\n", level.id.c_str(),
                plainSteps + decideSteps, perStep, perDecision,
                static_cast<unsigned long long>(allocs), sim.served);
  }
  std::printf(
      "worst: %.2f us/step (target <= 5), %.2f us/decision (target <= 50), "
      "%llu allocations in steps without a decision (target 0)\n",
      worstStep, worstDecision, static_cast<unsigned long long>(plainAllocs));
  return 0;
}

// What a stage runs on: the loop and clocks, the effect programs, the flash
// limiter and the style settings. The product's is the process's; tests
// pass virtual time, a limiter of their own and a program cache without a
// device.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "game_fx/fx_decisions.h"

namespace qv::base {
class Clock;
class Scheduler;
}  // namespace qv::base
namespace qv::fx {
class FlashGovernor;
class FxPrograms;
}  // namespace qv::fx

namespace qv::stage {

class LiquidShader;
class StyleSettings;
struct GameTheme;

struct StageEnv {
  base::Scheduler& scheduler;
  const base::Clock& clock;
  fx::FxPrograms* programs = nullptr;              // null: the process's cache
  LiquidShader* liquidShader = nullptr;            // null: the process's
  fx::FlashGovernor* flashes = nullptr;            // null: the shared limiter
  std::function<double()> flashTime;               // empty: the limiter's process clock
  StyleSettings* settings = nullptr;               // null: the shared settings
  std::function<fx::FxDecisions()> loadDecisions;  // empty: the shipped file
  // Untargeted bursts and particle scatter; none: a fresh seed.
  std::optional<std::uint64_t> seed;
  const GameTheme* surrounding = nullptr;  // null: the web look's theme
  // No GPU behind the stage (a software rasteriser, or no GL at all): the
  // ambient motion runs at a low rate.
  bool softwarePath = false;

  // The Qt loop, the system clocks and the process's shared objects.
  static StageEnv process();
  // Tests only: process() hands out this scheduler and clock (both must
  // outlive every stage made meanwhile) until set back to null.
  static void setProcessTime(base::Scheduler* scheduler, const base::Clock* clock);
};

}  // namespace qv::stage

// The stage engine as the render thread sees it: a table of functions, the
// library's own by default, so that tests can count, refuse or replace
// frames without a GPU stage behind them.
#pragma once

#include <cstdint>

#include "visualizer_plugin/engine/qvv_engine.h"

namespace qvv {

// The size the engine's stage wants to be drawn at and the logical size it
// was given.
struct EngineStageSize {
  int renderWidth = 0;
  int renderHeight = 0;
  float width = 0;
  float height = 0;
  float pixelRatio = 0;
};

struct EngineTable {
  qvv_engine* (*create)(qvv_renderer* renderer, const qvv_engine_desc* desc) = nullptr;
  void (*destroy)(qvv_engine* engine) = nullptr;
  std::int32_t (*render)(qvv_engine* engine, const qvv_engine_target* target,
                         double time) = nullptr;
  // False while the engine has no stage yet.
  bool (*stageSize)(qvv_engine* engine, EngineStageSize* out) = nullptr;
  // A paused frame without a target; true while nothing but a command can
  // change the stage (StageEngine::rest). Null: the engine never rests.
  bool (*rest)(qvv_engine* engine, double time) = nullptr;
  // Before the first frame; -1 when refused. Null: never configured.
  std::int32_t (*configure)(qvv_engine* engine, const qvv_engine_config* config) = nullptr;
  // The render thread's step (FrameGovernor). Null: always full detail.
  void (*setDetail)(qvv_engine* engine, double detail) = nullptr;
};

// The library's stage engine.
EngineTable libraryEngineTable();

}  // namespace qvv

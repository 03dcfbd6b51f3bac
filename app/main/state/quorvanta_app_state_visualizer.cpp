// The composition root's visualizer: the renderer at its step, the reader
// over it, and the stage visibility the user chose in an earlier run.
#include <QCoreApplication>

#include "base/clock.h"
#include "base/qt_scheduler.h"
#include "engine/app_host.h"
#include "main/quorvanta_app.h"
#include "main/state/quorvanta_app_state.h"
#include "main/wiring/visualizer_wiring.h"
#include "native_visualizer/native_visualizer_controller.h"
#include "persistence/app_persistence.h"
#include "persistence/app_persistence_providers.h"

namespace qv::app {

// Builds the visualizer wiring with its renderer, then adds the reader and the saved stage
// visibility. createRenderer has to run first, because the other two steps do nothing while
// visualizer_ is null. The reader's frame-rate label is mirrored into frameRate_, and a visibility
// change comes back through a callback as a new shell state.
void QuorvantaAppState::createRenderer() {
  // Its own scheduler: the renderer's release may finish after the root.
  auto scheduler = std::make_shared<base::QtScheduler>();
  // The scheduler goes in twice: as a reference to work with, and at the end as the shared pointer
  // that keeps that reference valid.
  VisualizerWiring::Context context{*scheduler,
                                    *clock_,
                                    platformRendererBindings(view_.host().messenger()),
                                    [this]() -> persistence::AppPersistence* {
                                      // Looked up on each call, so the callback gives null while
                                      // there is no persistence.
                                      return persistence_ ? persistence_->plain.get() : nullptr;
                                    },
                                    [this](bool visible) {
                                      shell::ShellState::Changes changes;
                                      changes.stageVisible = visible;
                                      setShellState(shellState_.copyWith(changes));
                                    },
                                    QCoreApplication::applicationDirPath().toStdString() + "/data",
                                    scheduler};
  context.liveClientId = instanceId_;
  visualizer_ = std::make_unique<VisualizerWiring>(std::move(context));
  visualizer_->createRenderer();
}

void QuorvantaAppState::createBroadcastReader() {
  if (visualizer_) visualizer_->createReader();
  if (visualizer::NativeVisualizerController* controller =
          visualizer_ ? visualizer_->controller() : nullptr) {
    // Copied before listening, so frameRate_ is right even if the label does not change again.
    frameRate_.set(controller->fpsLabel().value());
    frameRateSub_ = controller->fpsLabel().listen(
        [this, controller] { frameRate_.set(controller->fpsLabel().value()); });
  }
}

void QuorvantaAppState::restoreStageVisibility() {
  if (visualizer_) visualizer_->restoreStageVisibility();
}

}  // namespace qv::app

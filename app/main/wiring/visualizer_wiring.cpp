#include "main/wiring/visualizer_wiring.h"

#include <QObject>
#include <QUuid>

#include "base/detached_task.h"
#include "lifecycle/exit_step_task.h"
#include "native_visualizer/ffi_native_renderer.h"
#include "native_visualizer/native_visualizer_controller.h"
#include "native_visualizer/qt_sentence_pipeline.h"
#include "persistence/app_persistence.h"
#include "reader/reader_controller.h"
#include "reader/ui/reader_paint.h"

namespace qv::app {

QCoro::Task<> UnavailableRenderer::initialize() {
  if (!closed_) events_.emit(visualizer::RendererEvent{false, std::nullopt, reason_});
  co_return;
}

QCoro::Task<> UnavailableRenderer::dispose() {
  closed_ = true;
  co_return;
}

std::shared_ptr<visualizer::NativeRendererApi> createNativeRenderer(
    const RendererBindingsOpener& open, base::Scheduler& scheduler) {
  try {
    if (!open) throw std::runtime_error("no renderer library");
    return std::make_shared<visualizer::FfiNativeRenderer>(open(), scheduler);
  } catch (const std::exception& e) {
    return std::make_shared<UnavailableRenderer>(e.what());
  } catch (...) {
    return std::make_shared<UnavailableRenderer>("unknown error");
  }
}

RendererBindingsOpener platformRendererBindings(engine::BinaryMessenger& messenger) {
  return [&messenger] {
    return visualizer::FfiNativeVisualizerBindings::openForCurrentPlatform(
        std::make_unique<visualizer::MethodChannelNativeVisualizerTextureHost>(messenger));
  };
}

VisualizerWiring::VisualizerWiring(Context context)
    : context_(std::move(context)),
      // Once per run, the same as the room chat's, so the reader knows its own reactions.
      liveClientId_(context_.liveClientId.empty()
                        ? QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()
                        : context_.liveClientId) {}

VisualizerWiring::~VisualizerWiring() {
  guard_.invalidate();
  dispose();
}

void VisualizerWiring::createRenderer() {
  if (!renderer_) renderer_ = createNativeRenderer(context_.openBindings, context_.scheduler);
}

void VisualizerWiring::createReader() {
  if (reader_ || !renderer_) return;
  pipeline_ = std::make_unique<visualizer::QtSentencePipeline>(
      context_.dataFolder.empty() ? QByteArray()
                                  : visualizer::loadSentenceFont(context_.dataFolder));
  auto controller = std::make_unique<visualizer::NativeVisualizerController>(*renderer_);
  controller_ = controller.get();
  reader_ = std::make_unique<reader::ReaderController>(
      std::move(controller), *pipeline_,
      [](const reader::CueBadge& badge, double fontSize) {
        return reader::ui::measureCueBadge(badge, fontSize);
      },
      context_.clock, context_.scheduler);
  reader_->setLiveClientId(liveClientId_);
}

void VisualizerWiring::receiveLiveMap(const nlohmann::json& map) {
  if (reader_ && !disposed_) reader_->receiveLiveMessage(map);
}

std::function<void(const nlohmann::ordered_json&)> VisualizerWiring::liveTap() {
  return [this, alive = guard_.token()](const nlohmann::ordered_json& map) {
    // The maps are small; member order means nothing to the reader.
    if (alive) receiveLiveMap(nlohmann::json::parse(map.dump()));
  };
}

void VisualizerWiring::restoreStageVisibility() {
  base::runDetached(restore(this, guard_.token()), "stage visibility restore");
}

QCoro::Task<> VisualizerWiring::restore(VisualizerWiring* self, base::LifetimeToken alive) {
  persistence::AppPersistence* plain = self->context_.plain ? self->context_.plain() : nullptr;
  if (!plain) co_return;
  std::optional<std::string> stored;
  try {
    QCoro::Task<std::optional<std::string>> reading = plain->read(kStagePreferenceKey);
    stored = co_await std::move(reading);
  } catch (...) {
    co_return;  // the stage keeps its initial visibility
  }
  // The user's choice made while the read was out wins.
  if (!alive || !stored || self->stageChosen_ || self->disposed_) co_return;
  if (self->context_.applyStageVisible) self->context_.applyStageVisible(*stored != "false");
}

void VisualizerWiring::chooseStageVisibility(bool visible) {
  stageChosen_ = true;
  if (context_.applyStageVisible) context_.applyStageVisible(visible);
  base::runDetached(saveStageVisibility(visible), "stage visibility save");
}

QCoro::Task<> VisualizerWiring::saveStageVisibility(bool visible) {
  persistence::AppPersistence* plain = context_.plain ? context_.plain() : nullptr;
  if (!plain) co_return;
  try {
    QCoro::Task<void> writing = plain->write(kStagePreferenceKey, visible ? "true" : "false");
    co_await std::move(writing);
  } catch (...) {
    // A lost preference is not worth a message.
  }
}

namespace {
struct KeptUntilLater final : QObject {
  std::shared_ptr<void> keep;
};

QCoro::Task<> releaseRenderer(std::shared_ptr<visualizer::NativeRendererApi> renderer,
                              std::shared_ptr<void> keep) {
  // Holds the renderer (and what it runs on) until its release has run.
  std::exception_ptr failure;
  try {
    QCoro::Task<> releasing = renderer->dispose();
    co_await std::move(releasing);
  } catch (...) {
    failure = std::current_exception();  // a failed detach, reported below
  }
  renderer.reset();
  // We may be inside a timer of the scheduler kept here: let it go on a
  // later turn, as a deferred delete, which the root flushes before the
  // library is unloaded (a queued call would run our code after that).
  if (keep) {
    auto* holder = new KeptUntilLater;
    holder->keep = std::move(keep);
    holder->deleteLater();
  }
  if (failure) std::rethrow_exception(failure);
}
}  // namespace

AppExitStep VisualizerWiring::exitStep() {
  return exitStepFromTask([this, alive = guard_.token()]() -> QCoro::Task<> {
    if (!alive) return []() -> QCoro::Task<> { co_return; }();
    if (reader_) reader_->reset();
    if (!renderer_) return []() -> QCoro::Task<> { co_return; }();
    return releaseRenderer(renderer_, context_.keep);
  });
}

void VisualizerWiring::dispose() {
  if (disposed_) return;
  disposed_ = true;
  if (reader_) reader_->dispose();
  reader_.reset();
  controller_ = nullptr;
  if (renderer_)
    base::runDetached(releaseRenderer(renderer_, context_.keep), "visualizer renderer release");
}

}  // namespace qv::app

#pragma once
// The composition root's visualizer: the one renderer the stage, the
// broadcast reader and the exit steps share (an unavailable one, carrying
// the reason, when the plug-in's library cannot be opened), the user's
// stage-visibility choice kept across runs, and the broadcast reader over
// the renderer, fed the joined room's live maps. Main loop only.
#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

#include "base/broadcast.h"
#include "base/lifetime_guard.h"
#include "native_visualizer/native_renderer.h"

namespace qv::base {
class Clock;
class Scheduler;
}  // namespace qv::base
namespace qv::engine {
class BinaryMessenger;
}
namespace qv::persistence {
class AppPersistence;
}
namespace qv::reader {
class ReaderController;
}
namespace qv::visualizer {
class FfiNativeVisualizerBindings;
class NativeVisualizerController;
class SentencePipeline;
}  // namespace qv::visualizer

namespace qv::app {

struct AppExitStep;

inline constexpr const char* kStagePreferenceKey = "visualizer.preference.v1";

// Stands in for the renderer when its library is missing: each start
// reports the reason once, until released.
class UnavailableRenderer final : public visualizer::NativeRendererApi {
 public:
  explicit UnavailableRenderer(const std::string& failure)
      : reason_("Native visualizer is unavailable: " + failure) {}
  base::Broadcast<visualizer::RendererEvent>& events() override { return events_; }
  QCoro::Task<> initialize() override;
  QCoro::Task<> dispose() override;
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
  base::Broadcast<visualizer::RendererEvent> events_;
  bool closed_ = false;
};

using RendererBindingsOpener =
    std::function<std::unique_ptr<visualizer::FfiNativeVisualizerBindings>()>;

// Never fails: any failure to open or construct gives the unavailable one.
std::shared_ptr<visualizer::NativeRendererApi> createNativeRenderer(
    const RendererBindingsOpener& open, base::Scheduler& scheduler);
// The plug-in's library, attached through the texture channel of this
// messenger.
RendererBindingsOpener platformRendererBindings(engine::BinaryMessenger& messenger);

class VisualizerWiring {
 public:
  struct Context {
    base::Scheduler& scheduler;
    const base::Clock& clock;
    RendererBindingsOpener openBindings;
    // The plain store once the root has it (null before).
    std::function<persistence::AppPersistence*()> plain;
    // Rebuilds the main screen with this stage visibility.
    std::function<void(bool visible)> applyStageVisible;
    // Where the visualizer's font would be; empty for none.
    std::string dataFolder;
    // Kept until the renderer's release has run, which may be after the
    // root is gone (the scheduler it runs on, for one).
    std::shared_ptr<void> keep;
    // The client id the room chat sends with; empty: one made here.
    std::string liveClientId;
  };

  explicit VisualizerWiring(Context context);
  ~VisualizerWiring();
  VisualizerWiring(const VisualizerWiring&) = delete;
  VisualizerWiring& operator=(const VisualizerWiring&) = delete;

  void createRenderer();
  // Over the renderer; takes the live client id.
  void createReader();
  // Not waited for: a choice the user makes before the read wins.
  void restoreStageVisibility();
  // The stage-visibility intent: applies, remembers the choice and saves it.
  void chooseStageVisibility(bool visible);
  QCoro::Task<> saveStageVisibility(bool visible);

  // The joined room's live maps ("snapshot" and "reader" messages).
  void receiveLiveMap(const nlohmann::json& map);
  // The same, as the room chat transport's tap hands them over.
  std::function<void(const nlohmann::ordered_json&)> liveTap();

  // Resets the reader, then releases the renderer and waits.
  AppExitStep exitStep();
  // The reader goes first; the renderer's release is not waited for.
  void dispose();

  const std::string& liveClientId() const { return liveClientId_; }
  visualizer::NativeRendererApi* renderer() const { return renderer_.get(); }
  reader::ReaderController* reader() const { return reader_.get(); }
  visualizer::NativeVisualizerController* controller() const { return controller_; }

 private:
  static QCoro::Task<> restore(VisualizerWiring* self, base::LifetimeToken alive);

  Context context_;
  std::string liveClientId_;
  std::shared_ptr<visualizer::NativeRendererApi> renderer_;
  std::unique_ptr<visualizer::SentencePipeline> pipeline_;
  std::unique_ptr<reader::ReaderController> reader_;
  visualizer::NativeVisualizerController* controller_ = nullptr;  // owned by the reader
  bool stageChosen_ = false;
  bool disposed_ = false;
  base::LifetimeGuard guard_;  // last: goes first
};

}  // namespace qv::app

// The visualizer controller over a renderer: each intent becomes a checked
// command record for the library-backed renderer (any other renderer takes
// none), and the stage's worker events are folded into notifiers. It never
// owns or releases the renderer.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/subscription.h"
#include "base/value_notifier.h"
#include "native_visualizer/visualizer_controller.h"

namespace qv::visualizer {

// Declared only, so users of this header do not pull in the renderer's headers; the dynamic_cast
// in the source file needs the full types.
class NativeRendererApi;
class FfiNativeRenderer;

// A command's bool tells whether the renderer took it. For resize and setActive, false can also
// mean that nothing changed, so callers cannot read it as a failure.
class NativeVisualizerController final : public VisualizerController {
 public:
  // The controller keeps a plain pointer to the renderer, which therefore has to stay alive for as
  // long as commands may be sent.
  explicit NativeVisualizerController(NativeRendererApi& renderer);
  ~NativeVisualizerController() override;
  // A copy is ruled out because the event callback is bound to this one object's address.
  NativeVisualizerController(const NativeVisualizerController&) = delete;
  NativeVisualizerController& operator=(const NativeVisualizerController&) = delete;

  bool send(const VisualizerMessage& message) override;
  bool cycleBackground() override { return send(VisualizerCycleBackground{}); }
  bool cancelTransition() override { return send(VisualizerCancelTransition{}); }
  bool uploadSentences(std::vector<TextSamples> sentences) override;
  bool triggerSlide(int slide, bool immediate) override {
    return send(VisualizerTriggerSlide{slide, immediate});
  }
  bool startFireworksShow(std::int64_t seed, double duration, double position) override;
  bool syncFireworksShow(double position) override;
  bool finishFireworksShow() override;
  // The reference stays valid as more slots are added, since each notifier has its own allocation.
  base::ValueNotifier<Opacities>& opacity(std::size_t slot) override;
  base::ValueNotifier<std::optional<VisualizerSlideCommitted>>& slideCommitted() override {
    return slideCommitted_;
  }
  base::ValueNotifier<bool>& slideTransitioning() override { return slideTransitioning_; }
  // The size last accepted by the renderer, with the pixel ratio after capping; empty until one is
  // accepted.
  std::optional<VisualizerResize> lastResize() const override { return lastResize_; }
  void dispose() override;

  // The stage's size; sends only a change the renderer has not taken yet.
  bool resize(bool mobile, double width, double height, double devicePixelRatio);
  bool setActive(bool active);
  // The argument is the hidden state, so true means not visible. Unlike setActive, this sends on
  // every call, repeated values included.
  bool setVisibility(bool hidden) { return send(VisualizerVisibility{hidden}); }
  bool pointerDown(std::int64_t pointer, bool flag, double x, double y);
  bool pointerMove(std::int64_t pointer, double x, double y);
  bool pointerUp(std::int64_t pointer);
  bool pointerCancel(std::int64_t pointer);
  bool pointerHover(double x, double y);
  bool pointerClear();

  base::ValueNotifier<std::optional<int>>& fps() { return fps_; }
  base::ValueNotifier<std::optional<std::string>>& fpsLabel() { return fpsLabel_; }
  base::ValueNotifier<std::string>& backgroundLabel() { return backgroundLabel_; }
  base::ValueNotifier<std::string>& clickFxLabel() { return clickFxLabel_; }
  base::ValueNotifier<std::string>& touchFxLabel() { return touchFxLabel_; }
  base::ValueNotifier<std::string>& showStatus() { return showStatus_; }
  base::ValueNotifier<bool>& showRunning() { return showRunning_; }
  base::ValueNotifier<std::optional<VisualizerLayerScheduleEvent>>& layerSchedule() {
    return layerSchedule_;
  }
  const std::vector<TextSamples>& sentences() const { return sentences_; }
  bool disposed() const { return disposed_; }

 private:
  void onWorkerEvent(const VisualizerWorkerEvent& event);
  // Compares before setting, so a repeated label or frame rate does not wake listeners. Events
  // that matter even when equal call set directly instead.
  template <class T>
  static void setIfChanged(base::ValueNotifier<T>& notifier, T value) {
    if (!(notifier.value() == value)) notifier.set(std::move(value));
  }

  FfiNativeRenderer* ffi_;  // null unless the renderer is library-backed
  base::Subscription workerEvents_;
  // Goes from false to true once and never back; send, uploadSentences and onWorkerEvent all test
  // it.
  bool disposed_ = false;
  // Empty until the first setActive, so that call differs from the stored state whether it passes
  // true or false.
  std::optional<bool> active_;
  std::optional<VisualizerResize> lastResize_;
  std::vector<TextSamples> sentences_;
  base::ValueNotifier<std::optional<int>> fps_;
  base::ValueNotifier<std::optional<std::string>> fpsLabel_;
  base::ValueNotifier<std::string> backgroundLabel_;
  base::ValueNotifier<std::string> clickFxLabel_;
  base::ValueNotifier<std::string> touchFxLabel_;
  base::ValueNotifier<std::string> showStatus_;
  base::ValueNotifier<bool> showRunning_{false};
  base::ValueNotifier<bool> slideTransitioning_{false};
  // Empty until the first commit, which lets a listener tell "none yet" from a real slide.
  base::ValueNotifier<std::optional<VisualizerSlideCommitted>> slideCommitted_;
  base::ValueNotifier<std::optional<VisualizerLayerScheduleEvent>> layerSchedule_;
  // Held by pointer because callers keep references: growing the vector moves the pointers, not
  // the notifiers.
  std::vector<std::unique_ptr<base::ValueNotifier<Opacities>>> opacities_;
};

}  // namespace qv::visualizer

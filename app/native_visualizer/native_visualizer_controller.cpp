/*
 * Carries commands out to the renderer and worker events back into notifiers. Commands pass
 * through send, except uploadSentences, which makes the same check and hands its list over
 * directly; both answer false after dispose or without a library-backed renderer. resize and
 * setActive compare with remembered state first, so a repeated value sends nothing. On the way
 * back, onWorkerEvent picks the notifier by the event's type and ignores events once disposed.
 */
#include "native_visualizer/native_visualizer_controller.h"

#include <algorithm>
#include <cmath>

#include "native_visualizer/ffi_native_renderer.h"

namespace qv::visualizer {

NativeVisualizerController::NativeVisualizerController(NativeRendererApi& renderer)
    : ffi_(dynamic_cast<FfiNativeRenderer*>(&renderer)) {
  if (ffi_) {
    // The callback captures this, so the subscription must not outlive the controller.
    workerEvents_ = ffi_->workerEvents().subscribe(
        [this](const VisualizerWorkerEvent& event) { onWorkerEvent(event); });
  }
}

NativeVisualizerController::~NativeVisualizerController() = default;

bool NativeVisualizerController::send(const VisualizerMessage& message) {
  if (disposed_ || !ffi_) return false;
  return ffi_->send(message);
}

bool NativeVisualizerController::resize(bool mobile, double width, double height,
                                        double devicePixelRatio) {
  double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;  // NaN is not above 0
  // A ratio of 3 becomes 1.25 on mobile and 1.75 elsewhere. The cap comes before the comparison
  // below, so on mobile a change from 2 to 3 at the same size sends nothing.
  ratio = std::min(ratio, mobile ? 1.25 : 1.75);
  const VisualizerResize message{width, height, ratio};
  if (!isValid(message)) return false;
  if (lastResize_ && *lastResize_ == message) return false;
  if (!send(message)) return false;
  // Stored only after a successful send, so a refused size is tried again on the next call.
  lastResize_ = message;
  return true;
}

bool NativeVisualizerController::setActive(bool active) {
  if (active_ == active) return false;
  active_ = active;
  if (active) return send(VisualizerResume{});
  // Both results are taken before they are combined: joining the calls with && would skip the
  // release of click effects whenever the pause was refused.
  const bool paused = send(VisualizerPause{});
  const bool released = send(VisualizerReleaseAllClickEffects{});
  return paused && released;
}

bool NativeVisualizerController::pointerDown(std::int64_t pointer, bool flag, double x, double y) {
  return send(VisualizerPointer{VisualizerPointerPhase::down, pointer, x, y, flag});
}
bool NativeVisualizerController::pointerMove(std::int64_t pointer, double x, double y) {
  return send(VisualizerPointer{VisualizerPointerPhase::move, pointer, x, y, false});
}
// Lifting and cancelling identify the pointer only; the position is filled with zeros.
bool NativeVisualizerController::pointerUp(std::int64_t pointer) {
  return send(VisualizerPointer{VisualizerPointerPhase::up, pointer, 0, 0, false});
}
bool NativeVisualizerController::pointerCancel(std::int64_t pointer) {
  return send(VisualizerPointer{VisualizerPointerPhase::cancel, pointer, 0, 0, false});
}
bool NativeVisualizerController::pointerHover(double x, double y) {
  return send(VisualizerPointer{VisualizerPointerPhase::hover, 0, x, y, false});
}
bool NativeVisualizerController::pointerClear() {
  return send(VisualizerPointer{VisualizerPointerPhase::clear, 0, 0, 0, false});
}

bool NativeVisualizerController::startFireworksShow(std::int64_t seed, double duration,
                                                    double position) {
  return send(
      VisualizerFireworksShow{VisualizerShowCommand::start, seed, duration, position, false});
}
// Seed and duration stay empty here, since only the start command carries them.
bool NativeVisualizerController::syncFireworksShow(double position) {
  return send(VisualizerFireworksShow{VisualizerShowCommand::sync, std::nullopt, std::nullopt,
                                      position, false});
}
bool NativeVisualizerController::finishFireworksShow() {
  return send(
      VisualizerFireworksShow{VisualizerShowCommand::finish, std::nullopt, std::nullopt, 0, true});
}

bool NativeVisualizerController::uploadSentences(std::vector<TextSamples> sentences) {
  // Kept before the check, so sentences() returns the latest list even when nothing could be sent.
  sentences_ = std::move(sentences);
  if (disposed_ || !ffi_) return false;
  return ffi_->recomputeCoordinates(sentences_);
}

base::ValueNotifier<VisualizerController::Opacities>& NativeVisualizerController::opacity(
    std::size_t slot) {
  // Slots appear on demand: asking for slot 3 of an empty list creates 0 to 3. There is no upper
  // limit, so the caller must pass a sensible index.
  while (opacities_.size() <= slot) {
    opacities_.push_back(std::make_unique<base::ValueNotifier<Opacities>>());
  }
  return *opacities_[slot];
}

void NativeVisualizerController::dispose() {
  if (disposed_) return;
  disposed_ = true;
  workerEvents_ = {};
}

void NativeVisualizerController::onWorkerEvent(const VisualizerWorkerEvent& event) {
  if (disposed_) return;
  if (const auto* e = std::get_if<VisualizerFpsEvent>(&event)) {
    // setIfChanged deduces T from both arguments, so the value has to be wrapped in the notifier's
    // exact optional type.
    setIfChanged(fps_, std::optional<int>(e->fps));
    setIfChanged(fpsLabel_, std::optional<std::string>(std::to_string(e->fps) + " FPS"));
  } else if (const auto* e = std::get_if<VisualizerLabelEvent>(&event)) {
    auto& target = e->kind == VisualizerLabelKind::background ? backgroundLabel_
                   : e->kind == VisualizerLabelKind::clickFx  ? clickFxLabel_
                                                              : touchFxLabel_;
    setIfChanged(target, e->text);
  } else if (const auto* e = std::get_if<VisualizerSlideCommittedEvent>(&event)) {
    // Every event notifies, even an equal one.
    setIfChanged(slideTransitioning_, false);
    // The transition flag is cleared first, so a listener to the commit already reads
    // slideTransitioning as false.
    slideCommitted_.set(VisualizerSlideCommitted{e->shown, e->left});
  } else if (const auto* e = std::get_if<VisualizerLayerScheduleEvent>(&event)) {
    // Raised before the schedule is published, so its listeners see a transition under way.
    setIfChanged(slideTransitioning_, true);
    layerSchedule_.set(*e);
  } else if (const auto* e = std::get_if<VisualizerCharOpacityEvent>(&event)) {
    // A negative index converted to size_t would be huge and make opacity() grow the list without
    // end.
    if (e->sentence >= 0) opacity(static_cast<std::size_t>(e->sentence)).set(e->opacities);
  } else if (const auto* e = std::get_if<VisualizerShowStatusEvent>(&event)) {
    // An empty text leaves the last status standing, while the running flag is updated regardless.
    if (!e->text.empty()) setIfChanged(showStatus_, e->text);
    setIfChanged(showRunning_, e->running);
  }
}

}  // namespace qv::visualizer

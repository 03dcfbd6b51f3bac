// What application features use of the visualizer: the commands they send
// (text slides, reaction blasts, fireworks shows, background changes) and
// the renderer's events folded into notifiers (character opacities, slide
// commits). The controller over the renderer library implements it; until
// then the product uses the unavailable controller, whose commands go
// nowhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "base/value_notifier.h"
#include "native_visualizer/visualizer_messages.h"

namespace qv::visualizer {

// The slide now shown and, when the renderer names it, the one that left.
struct VisualizerSlideCommitted {
  int shown = 0;
  std::optional<int> left;
  bool operator==(const VisualizerSlideCommitted&) const = default;
};

class VisualizerController {
 public:
  using Opacities = std::vector<double>;

  virtual ~VisualizerController() = default;

  // Every command answers whether the renderer took it; none throws.
  virtual bool send(const VisualizerMessage& message) = 0;
  virtual bool cycleBackground() = 0;
  virtual bool cancelTransition() = 0;
  virtual bool uploadSentences(std::vector<TextSamples> sentences) = 0;
  // Slide 1 keeps the previous sentence on stage; slide 0 replaces it.
  virtual bool triggerSlide(int slide, bool immediate) = 0;
  virtual bool startFireworksShow(std::int64_t seed, double duration, double position) = 0;
  virtual bool syncFireworksShow(double position) = 0;
  virtual bool finishFireworksShow() = 0;

  // The character opacities of a text slot, created on first use; every
  // event notifies.
  virtual base::ValueNotifier<Opacities>& opacity(std::size_t slot) = 0;
  virtual base::ValueNotifier<std::optional<VisualizerSlideCommitted>>& slideCommitted() = 0;
  // True from a layer schedule until the next committed slide.
  virtual base::ValueNotifier<bool>& slideTransitioning() = 0;
  // The size the renderer last accepted; none before the first.
  virtual std::optional<VisualizerResize> lastResize() const = 0;

  virtual void dispose() = 0;
};

// No renderer: every command is refused and no event ever comes.
class UnavailableVisualizerController final : public VisualizerController {
 public:
  bool send(const VisualizerMessage&) override { return false; }
  bool cycleBackground() override { return false; }
  bool cancelTransition() override { return false; }
  bool uploadSentences(std::vector<TextSamples>) override { return false; }
  bool triggerSlide(int, bool) override { return false; }
  bool startFireworksShow(std::int64_t, double, double) override { return false; }
  bool syncFireworksShow(double) override { return false; }
  bool finishFireworksShow() override { return false; }
  base::ValueNotifier<Opacities>& opacity(std::size_t slot) override;
  base::ValueNotifier<std::optional<VisualizerSlideCommitted>>& slideCommitted() override {
    return slideCommitted_;
  }
  base::ValueNotifier<bool>& slideTransitioning() override { return slideTransitioning_; }
  std::optional<VisualizerResize> lastResize() const override { return std::nullopt; }
  void dispose() override {}

 private:
  std::vector<std::unique_ptr<base::ValueNotifier<Opacities>>> opacities_;
  base::ValueNotifier<std::optional<VisualizerSlideCommitted>> slideCommitted_;
  base::ValueNotifier<bool> slideTransitioning_{false};
};

}  // namespace qv::visualizer

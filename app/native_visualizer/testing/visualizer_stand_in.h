// Stand-ins for the visualizer bridge: a controller that records the
// commands it is given and delivers the events a test scripts, and a
// sentence pipeline with fixed metrics whose sampling a test may hold.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/completer.h"
#include "base/scheduler.h"
#include "native_visualizer/sentence_pipeline.h"
#include "native_visualizer/visualizer_controller.h"

namespace qv::visualizer::testing {

class RecordingVisualizerController final : public VisualizerController {
 public:
  bool send(const VisualizerMessage& message) override;
  bool cycleBackground() override { return record("cycleBackground"); }
  bool cancelTransition() override { return record("cancelTransition"); }
  bool uploadSentences(std::vector<TextSamples> sentences) override;
  bool triggerSlide(int slide, bool immediate) override;
  bool startFireworksShow(std::int64_t seed, double duration, double position) override;
  bool syncFireworksShow(double position) override;
  bool finishFireworksShow() override { return record("fireworks finish"); }
  base::ValueNotifier<Opacities>& opacity(std::size_t slot) override;
  base::ValueNotifier<std::optional<VisualizerSlideCommitted>>& slideCommitted() override {
    return slideCommitted_;
  }
  base::ValueNotifier<bool>& slideTransitioning() override { return slideTransitioning_; }
  std::optional<VisualizerResize> lastResize() const override { return lastResize_; }
  void dispose() override { disposed = true; }

  // Events as the renderer would report them.
  void reportOpacity(std::size_t slot, Opacities values) { opacity(slot).set(std::move(values)); }
  void scheduleLayers() { slideTransitioning_.set(true); }
  void commitSlide(int shown, std::optional<int> left);
  void resizeTo(double width, double height, double ratio = 1) {
    lastResize_ = VisualizerResize{width, height, ratio};
  }

  // "blast 120 80 7", "cycleBackground", "upload 2", "slide 1 immediate=false",
  // "fireworks start seed=3 duration=20 at=12.3", ...
  std::vector<std::string> commands;
  std::vector<std::vector<TextSamples>> uploads;
  bool disposed = false;
  int count(const std::string& prefix) const;

 private:
  bool record(std::string command) {
    commands.push_back(std::move(command));
    return true;
  }

  std::vector<std::unique_ptr<base::ValueNotifier<Opacities>>> opacities_;
  base::ValueNotifier<std::optional<VisualizerSlideCommitted>> slideCommitted_;
  base::ValueNotifier<bool> slideTransitioning_{false};
  std::optional<VisualizerResize> lastResize_;
};

// Every grapheme is half the font size wide and lines are 1.38 font sizes
// high; the font size is the preferred one for the width. Words wrap at
// the stage width less 40 and lines are centred. One sample point per
// drawn character, at its centre.
class FixedMetricsSentencePipeline final : public SentencePipeline {
 public:
  explicit FixedMetricsSentencePipeline(base::Scheduler& scheduler) : scheduler_(scheduler) {}

  SentenceLayoutPtr layoutSentence(const std::string& text,
                                   const std::vector<SentenceInlineBox>& boxes, double height,
                                   double width) override;
  QCoro::Task<TextSamples> sampleSentence(SentenceLayoutPtr layout, bool isMobile,
                                          double devicePixelRatio) override;

  // While held, every sampling waits for release().
  bool hold = false;
  // Answers the oldest waiting sampling; false when none waits.
  bool release();
  std::size_t waiting() const { return waiting_.size(); }
  int samplings = 0;
  int layouts = 0;

 private:
  base::Scheduler& scheduler_;
  std::deque<base::Completer<bool>> waiting_;
};

}  // namespace qv::visualizer::testing

// "After the next drawn frame": the host's next-frame callbacks, or in
// tests frames that the test draws.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "base/broadcast.h"

class QWidget;

namespace qv::ui {

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Runs once after the next frame is drawn; asks for that frame.
  virtual void afterNextFrame(std::function<void()> fn) = 0;
};

// Every frame the window draws anyway; asks for none. Measurements that
// follow the layout run here, so an idle window costs nothing.
class DrawnFrames {
 public:
  virtual ~DrawnFrames() = default;
  virtual base::Subscription eachFrame(std::function<void()> fn) = 0;
};

// Frames drawn when the test says so.
class ManualFrames final : public FrameSource, public DrawnFrames {
 public:
  void afterNextFrame(std::function<void()> fn) override { due_.push_back(std::move(fn)); }
  base::Subscription eachFrame(std::function<void()> fn) override {
    return drawn_.subscribe(std::move(fn));
  }
  // Runs what waited for this frame, then the per-frame listeners; what
  // they ask for waits for the next.
  void drawFrame() {
    auto due = std::move(due_);
    due_.clear();
    for (auto& fn : due) fn();
    drawn_.emit();
  }
  bool pending() const { return !due_.empty(); }

 private:
  std::vector<std::function<void()>> due_;
  base::Broadcast<> drawn_;
};

// Over the engine's host: addNextFrameCallback, then scheduleFrame.
class HostFrames final : public FrameSource {
 public:
  using Add = std::function<void(std::function<void()>)>;
  HostFrames(Add add, std::function<void()> request)
      : add_(std::move(add)), request_(std::move(request)) {}
  void afterNextFrame(std::function<void()> fn) override {
    add_(std::move(fn));
    if (request_) request_();
  }

 private:
  Add add_;
  std::function<void()> request_;
};

// The frame source of the nearest scope, or null.
FrameSource* frameSourceOf(const QWidget* widget);
void setFrameSource(QWidget* scope, FrameSource* frames);

// The drawn frames of the nearest scope; without one, those of the
// widget's window (followed through its paint requests, made on first use,
// gone with the window). Null only for a null widget.
DrawnFrames* drawnFramesOf(QWidget* widget);
void setDrawnFrames(QWidget* scope, DrawnFrames* frames);

}  // namespace qv::ui

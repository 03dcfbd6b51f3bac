#include "base/ui/frames.h"

#include <QEvent>
#include <QTimer>

#include "base/ui/scope.h"

namespace qv::ui {
namespace {

// Follows a window's paint requests: the listeners run once the frame the
// request started has been painted.
class WindowFrames final : public QObject, public DrawnFrames {
 public:
  WindowFrames(QWidget* window, QObject* holder) : QObject(holder), window_(window) {
    window->installEventFilter(this);
    // Gone with the window, or with this library: the window may belong to
    // the host and outlive the library, whose code this object runs.
    connect(window, &QObject::destroyed, this, [this] {
      window_ = nullptr;  // a new window at this address is not ours
      deleteLater();
    });
  }
  const QWidget* window() const { return window_; }
  base::Subscription eachFrame(std::function<void()> fn) override {
    return drawn_.subscribe(std::move(fn));
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::UpdateRequest && !queued_) {
      queued_ = true;
      QTimer::singleShot(0, this, [this] {
        queued_ = false;
        drawn_.emit();
      });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  const QWidget* window_;
  bool queued_ = false;
  base::Broadcast<> drawn_;
};

QObject& holder() {
  static QObject frames;
  return frames;
}

}  // namespace

FrameSource* frameSourceOf(const QWidget* widget) {
  return findScope<FrameSource>(widget);
}

void setFrameSource(QWidget* scope, FrameSource* frames) {
  setScope<FrameSource>(scope, frames);
}

DrawnFrames* drawnFramesOf(QWidget* widget) {
  if (widget == nullptr) return nullptr;
  if (auto* scoped = findScope<DrawnFrames>(widget)) return scoped;
  QWidget* window = widget->window();
  for (QObject* child : holder().children()) {
    auto* frames = static_cast<WindowFrames*>(child);
    if (frames->window() == window) return frames;
  }
  return new WindowFrames(window, &holder());
}

void setDrawnFrames(QWidget* scope, DrawnFrames* frames) {
  setScope<DrawnFrames>(scope, frames);
}

}  // namespace qv::ui

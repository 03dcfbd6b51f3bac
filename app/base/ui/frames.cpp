#include "base/ui/frames.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>

#include "base/ui/scope.h"

namespace qv::ui {
namespace {

// Follows a window's paint requests: the listeners run once the frame the
// request started has been painted.
class WindowFrames final : public QObject, public DrawnFrames {
 public:
  explicit WindowFrames(QWidget* window) : QObject(window) {
    setObjectName(QStringLiteral("qv-window-frames"));
    window->installEventFilter(this);
  }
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
  bool queued_ = false;
  base::Broadcast<> drawn_;
};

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
  auto* existing = window->findChild<WindowFrames*>(QStringLiteral("qv-window-frames"),
                                                    Qt::FindDirectChildrenOnly);
  return existing != nullptr ? existing : new WindowFrames(window);
}

void setDrawnFrames(QWidget* scope, DrawnFrames* frames) {
  setScope<DrawnFrames>(scope, frames);
}

}  // namespace qv::ui

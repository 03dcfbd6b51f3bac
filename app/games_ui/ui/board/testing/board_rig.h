// Pointer input with exact timestamps to the widget under a point (the
// press's widget keeps the moves and the release, as the window does), and
// a test game's view for the container.
#pragma once

#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <cstdint>

#include "games_ui/ui/board/game_view_context.h"

namespace qv::games::testing {

class Pointer {
 public:
  explicit Pointer(QWidget* root) : root_(root) {}
  void press(QPointF at, std::uint64_t time);
  void move(QPointF at, std::uint64_t time);
  void release(QPointF at, std::uint64_t time);
  void click(QPointF at, std::uint64_t time) {
    press(at, time);
    release(at, time + 10);
  }
  // What took the last press.
  QWidget* grabbed() const { return grab_; }

 private:
  void send(QWidget* target, QEvent::Type type, QPointF at, Qt::MouseButtons buttons,
            std::uint64_t time);
  QWidget* root_;
  QPointer<QWidget> grab_;
};

void wheel(QWidget* root, QPointF at, int angleY, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// findChild matches any widget for classes without their own meta object.
template <class T>
T* findTyped(const QObject* root) {
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (auto* t = dynamic_cast<T*>(w)) return t;
  }
  return nullptr;
}

// The tapper's board: "taps a:b", "Tap" (sends a tap) and the number of
// redraws it saw.
GameViewBuilders tapperBuilders();

}  // namespace qv::games::testing

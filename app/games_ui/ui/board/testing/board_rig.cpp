/*
 * Sends hand-made mouse and wheel events into a widget tree and builds a small tap-counting board
 * for the container's tests. A press finds its target by a hit test from the root and stores it in
 * grab_; moves and the release go to that stored widget, and the release clears it for the next
 * press. The board reads its state and sends its moves through the view context alone.
 */
#include "games_ui/ui/board/testing/board_rig.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "games_core/game_action.h"

namespace qv::games::testing {

void Pointer::send(QWidget* target, QEvent::Type type, QPointF at, Qt::MouseButtons buttons,
                   std::uint64_t time) {
  // Points come in root_ coordinates. mapFrom needs root_ to be the target or one of its
  // ancestors, which childAt and the fallback in press both give.
  const QPointF local = target->mapFrom(root_, at);
  QMouseEvent e(type, local, root_->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
  e.setTimestamp(time);
  QApplication::sendEvent(target, &e);
}

void Pointer::press(QPointF at, std::uint64_t time) {
  QWidget* target = root_->childAt(at.toPoint());
  if (target == nullptr) target = root_;
  grab_ = target;
  send(target, QEvent::MouseButtonPress, at, Qt::LeftButton, time);
}

void Pointer::move(QPointF at, std::uint64_t time) {
  // Null before a press and after a release, and also when the pressed widget was deleted in
  // between, since grab_ is a QPointer.
  if (grab_.isNull()) return;
  send(grab_, QEvent::MouseMove, at, Qt::LeftButton, time);
}

void Pointer::release(QPointF at, std::uint64_t time) {
  if (grab_.isNull()) return;
  send(grab_, QEvent::MouseButtonRelease, at, Qt::NoButton, time);
  grab_ = nullptr;
}

void wheel(QWidget* root, QPointF at, int angleY, Qt::KeyboardModifiers modifiers) {
  QWidget* target = root->childAt(at.toPoint());
  if (target == nullptr) target = root;
  const QPointF global = root->mapToGlobal(at);
  // Up through the parents until one takes it, as Qt hands on the wheel of
  // the window system (it does not for a sent one).
  for (QWidget* w = target; w != nullptr; w = w->isWindow() ? nullptr : w->parentWidget()) {
    QWheelEvent e(w->mapFromGlobal(global), global, QPoint(), QPoint(0, angleY), Qt::NoButton,
                  modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
    if (e.isAccepted()) return;
  }
}

GameViewBuilders tapperBuilders() {
  GameViewBuilders table;
  table["tapper"] = [](QWidget* parent, const GameViewContext& context) -> QWidget* {
    auto* board = new QWidget(parent);
    board->setObjectName("tapper-board");
    auto* layout = new QVBoxLayout(board);
    auto* label = new QLabel(board);
    label->setObjectName("tapper-taps");
    auto* tap = new QPushButton("Tap", board);
    tap->setObjectName("tapper-tap");
    tap->setMinimumSize(200, 120);
    layout->addWidget(label);
    layout->addWidget(tap);
    auto show = [label, context] {
      const Json& v = context.view();
      // A view without taps leaves the label as it was, which is empty before the first count.
      if (!v.contains("taps")) return;
      label->setText(QString("taps %1:%2 %3")
                         .arg(v["taps"][0].get<int>())
                         .arg(v["taps"][1].get<int>())
                         .arg(context.isMyTurn() ? "mine" : "theirs"));
    };
    show();
    // On the heap because listening must outlast this call; the board's destruction ends it.
    auto* keep = new base::Subscription(context.listen(show));
    QObject::connect(board, &QObject::destroyed, [keep] { delete keep; });
    QObject::connect(tap, &QPushButton::clicked,
                     [context] { context.send(GameAction("tap", Json::object())); });
    return board;
  };
  return table;
}

}  // namespace qv::games::testing

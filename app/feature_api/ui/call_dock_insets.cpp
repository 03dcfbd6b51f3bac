/*
 * Wrapper widgets that publish facts about their child through a shared notifier: DockFlag whether
 * one is mounted, BottomEdgeReporter where its box ends. Mounting and destruction do not touch the
 * notifier directly; they post a check that runs after the next frame, so a widget replaced in
 * between causes no visible change. The reporter also measures after each frame its window draws.
 * Posted checks outlive the widget, so they hold the notifier's address, and the notifier must
 * outlive them.
 */
#include "feature_api/ui/call_dock_insets.h"

#include <QEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "base/ui/frames.h"

namespace qv::feature::ui {
namespace {

// An entry exists only while its count is above 0; the posted checks rely on that when they just
// ask whether the key is present.
std::map<const base::ValueNotifier<bool>*, int>& liveFlags() {
  static std::map<const base::ValueNotifier<bool>*, int> live;
  return live;
}

// Posted work waits on an object of this library: at exit, when the
// library is unloaded, what is still pending goes with it.
QObject& postContext() {
  static QObject context;
  return context;
}

// After the next frame of `frames`; without a frame source (the product
// draws on the Qt loop), on the loop's next turn.
void afterFrame(qv::ui::FrameSource* frames, std::function<void()> fn) {
  if (frames != nullptr) return frames->afterNextFrame(std::move(fn));
  QTimer::singleShot(0, &postContext(), std::move(fn));
}

// Without margins or spacing the wrapper's box is its child's box, so measuring the wrapper gives
// the child's bottom edge.
void wrap(QWidget* self, QWidget* child) {
  auto* layout = new QVBoxLayout(self);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (child != nullptr) layout->addWidget(child);
}

}  // namespace

base::ValueNotifier<double>& CallDockInsets::hapticSwitchBottom() {
  static base::ValueNotifier<double> value(0.0);
  return value;
}

base::ValueNotifier<bool>& CallDockInsets::hapticLaneShown() {
  static base::ValueNotifier<bool> value(false);
  return value;
}

DockFlag::DockFlag(base::ValueNotifier<bool>& notifier, QWidget* child, QWidget* parent)
    : QWidget(parent), notifier_(notifier), child_(child) {
  wrap(this, child);
  // Events sent while the base class is being built do not reach this class's event(), so a parent
  // given to the constructor is handled here. A flag without one counts once it gets a parent.
  if (parent != nullptr) mount();
}

DockFlag::~DockFlag() {
  if (!mounted_) return;
  auto& live = liveFlags();
  auto it = live.find(&notifier_);
  const int count = it == live.end() ? 1 : it->second;
  if (count <= 1) {
    if (it != live.end()) live.erase(it);
  } else {
    it->second = count - 1;
  }
  base::ValueNotifier<bool>* notifier = &notifier_;
  // Decides by the count at that later time: if the last flag dies and a new one mounts before the
  // frame, the key is back and the value stays true.
  afterFrame(frames_, [notifier] {
    if (liveFlags().count(notifier) == 0 && notifier->value()) notifier->set(false);
  });
}

int DockFlag::liveCount(const base::ValueNotifier<bool>& notifier) {
  auto it = liveFlags().find(&notifier);
  return it == liveFlags().end() ? 0 : it->second;
}

bool DockFlag::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange && parentWidget() != nullptr) mount();
  return QWidget::event(event);
}

void DockFlag::mount() {
  if (mounted_) return;
  // A flag counts once, however often it changes parents, until its destructor takes it off again.
  mounted_ = true;
  frames_ = qv::ui::frameSourceOf(this);
  ++liveFlags()[&notifier_];
  base::ValueNotifier<bool>* notifier = &notifier_;
  afterFrame(frames_, [notifier] {
    if (liveFlags().count(notifier) != 0 && !notifier->value()) notifier->set(true);
  });
}

BottomEdgeReporter::BottomEdgeReporter(base::ValueNotifier<double>& notifier, QWidget* child,
                                       QWidget* parent)
    : QWidget(parent), notifier_(notifier), child_(child), measure_(&BottomEdgeReporter::bottomOf) {
  wrap(this, child);
  if (parent != nullptr) follow();
}

BottomEdgeReporter::~BottomEdgeReporter() {
  frames_.cancel();
  // The docks move back once the element is gone.
  base::ValueNotifier<double>* notifier = &notifier_;
  afterFrame(afterFrame_, [notifier] {
    if (notifier->value() != 0.0) notifier->set(0.0);
  });
}

double BottomEdgeReporter::bottomOf(const QWidget& widget) {
  // A widget with a resize still pending has no final geometry, so it reports 0 like a hidden one.
  if (!widget.isVisible() || widget.testAttribute(Qt::WA_PendingResizeEvent)) return 0.0;
  return widget.mapTo(widget.window(), QPoint(0, widget.height())).y();
}

void BottomEdgeReporter::poll() {
  const double measured = measure_(*this);
  // Compared with the published value, not the last measurement, so slow drift adds up: from 100,
  // a move to 100.4 is held back, and 100.8 is published.
  if (std::abs(measured - notifier_.value()) > 0.5) notifier_.set(measured);
}

bool BottomEdgeReporter::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::Show:
      follow();
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

void BottomEdgeReporter::follow() {
  if (parentWidget() == nullptr) return;
  // A scope's frames stay; the window's frames follow the window we are in.
  if (frames_.active() && window_ == window()) return;
  window_ = window();
  if (afterFrame_ == nullptr) afterFrame_ = qv::ui::frameSourceOf(this);
  qv::ui::DrawnFrames* drawn = qv::ui::drawnFramesOf(this);
  frames_ = drawn->eachFrame([this] { poll(); });
}

}  // namespace qv::feature::ui

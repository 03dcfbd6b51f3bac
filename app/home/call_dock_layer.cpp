#include "home/call_dock_layer.h"

#include <QEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "base/ui/frames.h"
#include "base/ui/pointer_layer.h"
#include "feature_api/feature_host.h"
#include "feature_api/ui/feature_host_slots.h"
#include "home/call_insets.h"

namespace qv::home {

base::ValueNotifier<double>& CallInsets::header() {
  static base::ValueNotifier<double> value(0.0);
  return value;
}

base::ValueNotifier<double>& CallInsets::badges() {
  static base::ValueNotifier<double> value(0.0);
  return value;
}

base::ValueNotifier<double>& CallInsets::stageRight() {
  static base::ValueNotifier<double> value(0.0);
  return value;
}

CallDockLayer::CallDockLayer(feature::FeatureHost* host, base::ValueNotifier<int>& pageDepth,
                             base::ValueNotifier<int>& popupCount, QWidget* child, QWidget* parent)
    : QWidget(parent),
      host_(host),
      pageDepth_(pageDepth),
      popupCount_(popupCount),
      child_(child != nullptr ? child : new QWidget) {
  setObjectName(QStringLiteral("call-dock-layer"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(child_);
  if (host_ == nullptr || !host_->hasModules()) return;
  area_ = new DockArea(*host_, this);
  area_->setGeometry(rect());
  area_->raise();
  subscriptions_.push_back(host_->listen([this] { update(); }));
  subscriptions_.push_back(pageDepth_.listen([this] { update(); }));
  subscriptions_.push_back(popupCount_.listen([this] { update(); }));
  update();
}

CallDockLayer::~CallDockLayer() = default;

void CallDockLayer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (area_) area_->setGeometry(rect());
}

void CallDockLayer::update() {
  // Hidden, not rebuilt, under a dialog or a bottom sheet: the docks keep
  // their state.
  area_->setCallPageOnTop(pageDepth_.value() <= 1);
  area_->setVisible(popupCount_.value() == 0);
  if (area_->isVisible()) area_->raise();
}

DockArea::DockArea(feature::FeatureHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  setObjectName(QStringLiteral("call-dock-area"));
  setAttribute(Qt::WA_NoSystemBackground);
  // The pointer reaches the pages wherever no dock shows a control; each
  // dock's own mask follows what it places.
  ui::passPointerBesideChildren(this);
  auto rebuildAll = [this] { rebuild(false); };
  subscriptions_.push_back(CallInsets::header().listen(rebuildAll));
  subscriptions_.push_back(CallInsets::badges().listen(rebuildAll));
  subscriptions_.push_back(CallInsets::stageRight().listen([this] { place(); }));
  subscriptions_.push_back(feature::ui::CallDockInsets::hapticSwitchBottom().listen(rebuildAll));
  subscriptions_.push_back(host_.listen([this] { rebuild(true); }));
  rebuild(true);
}

DockArea::~DockArea() = default;

bool DockArea::event(QEvent* event) {
  if (event->type() == QEvent::Show && !frames_.active()) {
    frames_ = ui::drawnFramesOf(this)->eachFrame([this] { measure(); });
  }
  return QWidget::event(event);
}

void DockArea::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

QRect DockArea::dockRect() const {
  // Beside the chat, not over it: its field and buttons stay in reach.
  const double right = CallInsets::stageRight().value();
  if (right <= 0 || window() == nullptr) return rect();
  const int left = mapTo(window(), QPoint(0, 0)).x();
  return QRect(0, 0, std::clamp(static_cast<int>(std::lround(right)) - left, 0, width()), height());
}

std::vector<QWidget*> DockArea::docks() const {
  std::vector<QWidget*> widgets;
  for (const Dock& dock : docks_) widgets.push_back(dock.widget);
  return widgets;
}

void DockArea::place() {
  for (const Dock& dock : docks_) dock.widget->setGeometry(dockRect());
}

void DockArea::measure() {
  if (!isVisible() || testAttribute(Qt::WA_PendingResizeEvent)) return;
  const double top = mapTo(window(), QPoint(0, 0)).y();
  if (std::abs(top - top_) <= 0.5) return;
  top_ = top;
  rebuild(false);
}

void DockArea::setCallPageOnTop(bool onTop) {
  if (callPageOnTop_ == onTop) return;
  callPageOnTop_ = onTop;
  rebuild(false);
}

void DockArea::rebuild(bool force) {
  const double header = CallInsets::header().value();
  const double badges = CallInsets::badges().value();
  const double topInset = std::max(0.0, std::max(header, badges) - top_);
  const double haptic =
      std::max(0.0, feature::ui::CallDockInsets::hapticSwitchBottom().value() - top_);
  if (!force && built_ && topInset == builtTop_ && haptic == builtHaptic_ &&
      callPageOnTop_ == builtOnTop_) {
    return;
  }
  built_ = true;
  builtTop_ = topInset;
  builtHaptic_ = haptic;
  builtOnTop_ = callPageOnTop_;
  const feature::CallPanelContext context{topInset, haptic, callPageOnTop_};
  // Slot by slot: a dock that takes the new context in place keeps what a
  // person had begun on it (a resize grows the header, and building the
  // game's dock anew took the picker and the board with it). When the host
  // asks again, every builder runs; a placed dock's may hand it back.
  std::vector<Dock> next;
  for (const auto& slot : host_.callDockSlots()) {
    const QString key = feature::ui::callDockKey(slot);
    // Each dock serves one slot, even where a module repeats a slot's id.
    const auto old = std::find_if(docks_.begin(), docks_.end(), [&](const Dock& d) {
      return d.key == key && std::none_of(next.begin(), next.end(),
                                          [&](const Dock& n) { return n.widget == d.widget; });
    });
    auto* placed =
        old != docks_.end() ? dynamic_cast<feature::PlacedCallDock*>(old->widget) : nullptr;
    if (!force && placed != nullptr && !placed->released()) {
      placed->place(context);
      next.push_back(*old);
      continue;
    }
    if (QWidget* built = feature::ui::buildCallDock(host_, slot, this, context)) {
      next.push_back({key, built});
    }
  }
  // Freed on a later turn (a dock may be what notified), but kept in the
  // tree until then, so it goes at once with the area.
  for (const Dock& dock : docks_) {
    const bool kept = std::any_of(next.begin(), next.end(),
                                  [&](const Dock& d) { return d.widget == dock.widget; });
    if (kept) continue;
    if (auto* placed = dynamic_cast<feature::PlacedCallDock*>(dock.widget)) placed->release();
    dock.widget->hide();
    dock.widget->setObjectName(QString());
    dock.widget->deleteLater();
  }
  const bool same = std::equal(next.begin(), next.end(), docks_.begin(), docks_.end(),
                               [](const Dock& a, const Dock& b) { return a.widget == b.widget; });
  docks_ = std::move(next);
  if (same) return;
  for (const Dock& dock : docks_) {
    QWidget* widget = dock.widget;
    widget->setGeometry(dockRect());
    // A dock covers the whole area and places what it shows in it: only that
    // takes the pointer (a game dock shows nothing while a page lies above
    // the call, and took every click on that page).
    ui::passPointerBesideChildren(widget);
    widget->show();
    // Stacked in the slots' order, kept docks among new ones too.
    widget->raise();
  }
}

}  // namespace qv::home

/*
 * Keeps a layer widget's mask equal to the region its visible children cover. An event filter on
 * the layer and its direct child widgets recomputes the mask when a child is added, removed,
 * moved, resized, shown or hidden. A changed mask is passed up to a directly enclosing layer that
 * has its own filter.
 */
#include "base/ui/pointer_layer.h"

#include <QChildEvent>
#include <QEvent>
#include <QRegion>
#include <QWidget>

namespace qv::ui {
namespace {

class ChildrenMask final : public QObject {
 public:
  // The layer owns this object as its QObject parent, so both go together.
  explicit ChildrenMask(QWidget* layer) : QObject(layer), layer_(layer) {
    // The name is how the lookup finds an existing filter, which prevents a second one.
    setObjectName(QStringLiteral("qv-children-mask"));
    layer_->installEventFilter(this);
    // Children that already exist send no further ChildAdded, so they are hooked here.
    for (QObject* child : layer_->children()) {
      if (child->isWidgetType()) child->installEventFilter(this);
    }
    update();
  }

  static ChildrenMask* of(QWidget* w) {
    return w != nullptr ? w->findChild<ChildrenMask*>(QStringLiteral("qv-children-mask"),
                                                      Qt::FindDirectChildrenOnly)
                        : nullptr;
  }

  void update() {
    const QRegion shown = layer_->childrenRegion();
    // An empty mask means no mask at all: a point outside the layer instead.
    const QRegion mask = shown.isEmpty() ? QRegion(-1, -1, 1, 1) : shown;
    // An unchanged mask also ends the climb through nested layers.
    if (layer_->mask() == mask) return;
    layer_->setMask(mask);
    if (ChildrenMask* outer = of(layer_->parentWidget())) outer->update();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::ChildAdded:
        if (watched == layer_) {
          QObject* child = static_cast<QChildEvent*>(event)->child();
          if (child->isWidgetType()) child->installEventFilter(this);
        }
        update();
        break;
      case QEvent::ChildRemoved:
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::ShowToParent:
      case QEvent::HideToParent:
      case QEvent::LayoutRequest:
        // Only the layer's own children count; their children are inside them.
        if (watched == layer_ || static_cast<QObject*>(layer_) == watched->parent()) update();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  QWidget* layer_;
};

}  // namespace

void passPointerBesideChildren(QWidget* layer) {
  if (layer == nullptr || ChildrenMask::of(layer) != nullptr) return;
  new ChildrenMask(layer);
}

}  // namespace qv::ui

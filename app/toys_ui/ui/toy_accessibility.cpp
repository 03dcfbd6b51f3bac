/*
 * Connects the painted toy controls to Qt's accessibility. Qt asks the installed factory for an
 * interface per object; the factory answers with one that reads the control's ToySemantics live,
 * with a blank and invisible one for widgets marked hidden, or with null, which leaves the object
 * to Qt's other factories. Value changes travel the other way, as events sent by the controls.
 */
#include "toys_ui/ui/toy_accessibility.h"

#include <QAccessibleWidget>
#include <QWidget>

namespace qv::toys_ui {

namespace {

class ToyAccessible final : public QAccessibleWidget {
 public:
  ToyAccessible(QWidget* widget, ToySemantics* semantics)
      : QAccessibleWidget(widget, semantics->semanticsRole()), semantics_(semantics) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return semantics_->semanticsValue();
    return QAccessibleWidget::text(t);
  }

  // Increase and decrease are offered only while the control is enabled; doAction repeats the
  // check, since a reader may still hold a list fetched earlier.
  QStringList actionNames() const override {
    QStringList names = QAccessibleWidget::actionNames();
    if (semantics_->adjustable() && widget()->isEnabled()) {
      names << increaseAction() << decreaseAction();
    }
    return names;
  }

  QString localizedActionDescription(const QString& action) const override {
    // The value the step would give, as a reader announces it beforehand.
    if (action == increaseAction()) return semantics_->adjustedValue(+1);
    if (action == decreaseAction()) return semantics_->adjustedValue(-1);
    return QAccessibleWidget::localizedActionDescription(action);
  }

  void doAction(const QString& action) override {
    if (semantics_->adjustable() && widget()->isEnabled()) {
      if (action == increaseAction()) return semantics_->adjust(+1);
      if (action == decreaseAction()) return semantics_->adjust(-1);
    }
    QAccessibleWidget::doAction(action);
  }

 private:
  // Not owned: it is the widget itself, seen through its other base class.
  ToySemantics* semantics_;
};

constexpr const char* kHidden = "qv.a11yHidden";

class HiddenAccessible final : public QAccessibleWidget {
 public:
  explicit HiddenAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}
  QString text(QAccessible::Text) const override { return {}; }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.invisible = true;
    return s;
  }
};

QAccessibleInterface* toyFactory(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  // Checked before ToySemantics, so the hidden mark wins on a control that has both.
  if (widget != nullptr && widget->property(kHidden).toBool()) return new HiddenAccessible(widget);
  auto* semantics = dynamic_cast<ToySemantics*>(object);
  if (widget == nullptr || semantics == nullptr) return nullptr;
  return new ToyAccessible(widget, semantics);
}

}  // namespace

void installToyAccessibility() {
  // Each time: Qt drops its factories with each application (tests make
  // several) and skips one it holds.
  QAccessible::installFactory(&toyFactory);
}

void hideFromAccessibility(QWidget* widget) {
  installToyAccessibility();
  // Qt keeps an interface once it has made it, so the mark must be set before the widget is first
  // queried.
  widget->setProperty(kHidden, true);
}

void announceValueChange(QObject* widget) {
  // With no assistive technology listening, the value text is not even built.
  if (!QAccessible::isActive()) return;
  const auto* semantics = dynamic_cast<const ToySemantics*>(widget);
  QAccessibleValueChangeEvent event(widget, semantics ? semantics->semanticsValue() : QString());
  QAccessible::updateAccessibility(&event);
}

}  // namespace qv::toys_ui

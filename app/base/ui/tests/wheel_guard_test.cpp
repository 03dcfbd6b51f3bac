#include "base/ui/wheel_guard.h"

#include <gtest/gtest.h>

#include <QtTest/qtestspontaneevent.h>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <functional>

namespace qv::ui {
namespace {

// One control at the top of a long page in a short scroll area, as in the
// settings dialog.
struct Page {
  explicit Page(const std::function<QWidget*(QWidget*)>& make) {
    installWheelGuard(*qApp);
    window.resize(300, 200);
    auto* layout = new QVBoxLayout(&window);
    scroll = new QScrollArea(&window);
    scroll->setWidgetResizable(true);
    auto* body = new QWidget();
    body->setMinimumHeight(2000);
    auto* column = new QVBoxLayout(body);
    control = make(body);
    column->addWidget(control);
    column->addStretch(1);
    scroll->setWidget(body);
    layout->addWidget(scroll);
    window.show();
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  // One notch down, as the window system delivers it, over `target`.
  void wheel(QWidget* target) {
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // Only a spontaneous wheel climbs to the parents, and sendEvent clears
    // the flag, so it goes through notify as the window system's would.
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(target, &event);
  }
  int scrolled() const { return scroll->verticalScrollBar()->value(); }

  QWidget window;
  QScrollArea* scroll = nullptr;
  QWidget* control = nullptr;
};

struct ControlCase {
  const char* name;
  std::function<QWidget*(QWidget*)> make;
  std::function<int(QWidget*)> value;
  // What the pointer is over: a spin box's text field, for one.
  std::function<QWidget*(QWidget*)> under = [](QWidget* w) { return w; };
};

std::vector<ControlCase> controlCases() {
  return {
      {"slider",
       [](QWidget* p) {
         auto* s = new QSlider(Qt::Horizontal, p);
         s->setRange(0, 100);
         s->setValue(50);
         return s;
       },
       [](QWidget* w) { return static_cast<QSlider*>(w)->value(); }},
      {"spin box",
       [](QWidget* p) {
         auto* s = new QSpinBox(p);
         s->setRange(0, 100);
         s->setValue(50);
         return s;
       },
       [](QWidget* w) { return static_cast<QSpinBox*>(w)->value(); },
       [](QWidget* w) { return static_cast<QWidget*>(w->findChild<QLineEdit*>()); }},
      {"drop-down",
       [](QWidget* p) {
         auto* c = new QComboBox(p);
         c->addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
         c->setCurrentIndex(1);
         return c;
       },
       [](QWidget* w) { return static_cast<QComboBox*>(w)->currentIndex(); }},
  };
}

TEST(WheelGuard, AWheelOverAnUnfocusedControlScrollsThePage) {
  for (const ControlCase& c : controlCases()) {
    SCOPED_TRACE(c.name);
    Page page(c.make);
    const int before = c.value(page.control);
    page.wheel(c.under(page.control));
    EXPECT_EQ(c.value(page.control), before);
    EXPECT_GT(page.scrolled(), 0);
    // Passing over it does not give it focus either.
    EXPECT_FALSE(page.control->hasFocus());
  }
}

TEST(WheelGuard, AFocusedControlTakesTheWheelAndThePageStays) {
  for (const ControlCase& c : controlCases()) {
    SCOPED_TRACE(c.name);
    Page page(c.make);
    page.control->setFocus();
    ASSERT_TRUE(page.control->hasFocus());
    const int before = c.value(page.control);
    page.wheel(c.under(page.control));
    EXPECT_NE(c.value(page.control), before);
    EXPECT_EQ(page.scrolled(), 0);
  }
}

TEST(WheelGuard, ScrollBarsAreNotValueControls) {
  Page page([](QWidget* p) { return new QWidget(p); });
  EXPECT_FALSE(isWheelGuarded(page.scroll->verticalScrollBar()));
  page.wheel(page.scroll->verticalScrollBar());
  EXPECT_GT(page.scrolled(), 0);
}

}  // namespace
}  // namespace qv::ui

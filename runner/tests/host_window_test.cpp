#include "runner/host_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QElapsedTimer>
#include <QVBoxLayout>

namespace qv::runner {
namespace {

// The activation of a window that was clicked arrives after the click did
// its work: focus that the click moved inside the content (a modal that
// opened) stays there.
TEST(HostWindowFocus, AnActivationKeepsTheFocusInsideTheContent) {
  HostWindow window;
  ASSERT_TRUE(window.create(QStringLiteral("focus"), QPoint(10, 10), QSize(300, 200)));
  auto* content = new QWidget;
  content->setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QVBoxLayout(content);
  auto* field = new QLineEdit(content);
  layout->addWidget(field);
  window.setChildContent(content);
  window.show();
  window.activateWindow();
  QElapsedTimer clock;
  clock.start();
  while (!window.isActiveWindow() && clock.elapsed() < 10000) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  ASSERT_TRUE(window.isActiveWindow());

  field->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), field);
  QEvent activate(QEvent::WindowActivate);
  QApplication::sendEvent(&window, &activate);
  EXPECT_EQ(QApplication::focusWidget(), field);

  // Focus outside the content still goes into it.
  field->clearFocus();
  window.setFocus();
  QApplication::sendEvent(&window, &activate);
  EXPECT_EQ(QApplication::focusWidget(), content);
  window.destroyWindow();
}

}  // namespace
}  // namespace qv::runner

// What screen readers are served for the views.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>

#include "base/ui/accessibility.h"

namespace qv::ui {
namespace {

// A reader counts a scroll area's children while its bar shows, then asks
// for the last one after the page hid: it gets nothing instead of a crash.
TEST(ScrollAreaAccessibility, AChildCountedBeforeTheBarHidIsNoReadPastTheEnd) {
  guardScrollAreaAccessibility();
  QWidget page;
  auto* layout = new QVBoxLayout(&page);
  auto* area = new QScrollArea;
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  area->setWidget(new QLabel(QStringLiteral("a long text")));
  layout->addWidget(area);
  page.resize(200, 100);
  page.show();

  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(area);
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(iface->role(), QAccessible::Client);
  const int counted = iface->childCount();
  ASSERT_EQ(counted, 2);  // the viewport and the bar's container
  QAccessibleInterface* bar = iface->child(1);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(iface->indexOfChild(bar), 1);
  EXPECT_EQ(iface->indexOfChild(iface->child(0)), 0);

  page.hide();
  EXPECT_EQ(iface->childCount(), 1);
  EXPECT_EQ(iface->child(counted - 1), nullptr);
  EXPECT_EQ(iface->child(-1), nullptr);
  EXPECT_EQ(iface->indexOfChild(bar), -1);
}

TEST(ScrollAreaAccessibility, TextViewsKeepTheirOwnInterface) {
  guardScrollAreaAccessibility();
  QTextEdit edit;
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&edit);
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(iface->role(), QAccessible::EditableText);
}

}  // namespace
}  // namespace qv::ui

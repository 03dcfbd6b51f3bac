#include "base/ui/pointer_layer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include "base/ui/hit_audit.h"

namespace qv::ui {
namespace {

// A page with a button, and a full-size layer above it that places one card
// at the bottom right: the shape of a dock area over the call page.
struct Stack {
  Stack() {
    window.resize(300, 200);
    page = new QWidget(&window);
    page->setGeometry(window.rect());
    button = new QPushButton(QStringLiteral("End Call"), page);
    button->setGeometry(20, 20, 100, 40);
    QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
    layer = new QWidget(&window);
    layer->setGeometry(window.rect());
    card = new QPushButton(QStringLiteral("Allow"), layer);
    card->setGeometry(200, 150, 80, 40);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  // A click as the window system delivers it, so Qt's own hit test decides.
  void clickAt(QPoint p) { QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, p); }
  QWidget* at(QPoint p) { return window.childAt(p); }

  QWidget window;
  QWidget* page;
  QPushButton* button;
  QWidget* layer;
  QPushButton* card;
  int clicks = 0;
};

TEST(PointerLayer, ALayerThatOnlyPlacesTakesThePointerOnlyOnWhatItShows) {
  Stack s;
  // As it was: the layer's empty area swallows the click on the page.
  s.clickAt({70, 40});
  EXPECT_EQ(s.clicks, 0);
  ASSERT_EQ(coveredControls(&s.window).size(), 1u);
  EXPECT_EQ(coveredControls(&s.window)[0].control, s.button);
  EXPECT_EQ(coveredControls(&s.window)[0].cover, s.layer);

  passPointerBesideChildren(s.layer);
  s.clickAt({70, 40});
  EXPECT_EQ(s.clicks, 1);
  EXPECT_EQ(s.at({240, 170}), s.card);
  EXPECT_TRUE(coveredControls(&s.window).empty());
}

TEST(PointerLayer, TheMaskFollowsTheChildren) {
  Stack s;
  passPointerBesideChildren(s.layer);
  // Moved over the button, the card is what a person sees there.
  s.card->move(30, 25);
  EXPECT_EQ(s.at({70, 40}), s.card);
  s.card->hide();
  EXPECT_EQ(s.at({70, 40}), s.button);
  EXPECT_EQ(s.at({240, 170}), s.page);
  s.card->show();
  s.card->setGeometry(150, 100, 140, 90);
  EXPECT_EQ(s.at({160, 110}), s.card);
  EXPECT_EQ(s.at({70, 40}), s.button);
  // A child added later counts too.
  auto* more = new QPushButton(QStringLiteral("More"), s.layer);
  more->setGeometry(10, 150, 60, 30);
  more->show();
  EXPECT_EQ(s.at({20, 160}), more);
  delete more;
  EXPECT_EQ(s.at({20, 160}), s.page);
}

TEST(PointerLayer, NestedLayersKeepTheOuterMaskUpToDate) {
  Stack s;
  // The card inside a full-size box inside the layer, as a dock inside the
  // dock area places its controls.
  auto* box = new QWidget(s.layer);
  box->setGeometry(s.layer->rect());
  s.card->setParent(box);
  box->show();
  s.card->show();
  passPointerBesideChildren(box);
  passPointerBesideChildren(s.layer);
  EXPECT_EQ(s.at({70, 40}), s.button);
  s.card->move(30, 25);
  EXPECT_EQ(s.at({70, 40}), s.card);
  s.card->hide();
  EXPECT_EQ(s.at({70, 40}), s.button);
  EXPECT_EQ(s.at({240, 170}), s.page);
}

TEST(HitAudit, WhatCoversAControlAndWhatDoesNot) {
  Stack s;
  passPointerBesideChildren(s.layer);
  // A control above a control is seen; a marked veil covers on purpose.
  s.card->setGeometry(10, 10, 60, 30);
  EXPECT_TRUE(coveredControls(&s.window).empty());
  s.card->setGeometry(200, 150, 80, 40);
  auto* veil = new QWidget(&s.window);
  veil->setGeometry(s.window.rect());
  veil->show();
  ASSERT_EQ(coveredControls(&s.window).size(), 2u);
  markPressBarrier(veil);
  EXPECT_TRUE(coveredControls(&s.window).empty());
  delete veil;
  // Inside a parent that lets the pointer through, a control is reached by
  // nothing; a disabled or hidden one is not a control to reach.
  s.page->setAttribute(Qt::WA_TransparentForMouseEvents);
  ASSERT_EQ(coveredControls(&s.window).size(), 1u);
  EXPECT_EQ(coveredControls(&s.window)[0].control, s.button);
  s.button->setEnabled(false);
  EXPECT_TRUE(coveredControls(&s.window).empty());
}

TEST(HitAudit, ReportsWhereEachPressLandsAndEachCoverOnce) {
  Stack s;
  QStringList lines;
  HitAudit audit([&](const QString& line) { lines << line; });
  qApp->installEventFilter(&audit);
  s.clickAt({70, 40});
  s.clickAt({240, 170});
  qApp->removeEventFilter(&audit);
  ASSERT_EQ(lines.size(), 5);
  EXPECT_TRUE(lines[0].startsWith("hit-audit: press at (")) << lines[0].toStdString();
  EXPECT_TRUE(lines[0].contains("reached QWidget < QWidget")) << lines[0].toStdString();
  EXPECT_TRUE(
      lines[1].startsWith("hit-audit: covered QPushButton [End Call] < QWidget < QWidget at"))
      << lines[1].toStdString();
  EXPECT_EQ(lines[2], "hit-audit: press checked");
  EXPECT_TRUE(lines[3].contains("reached QPushButton [Allow] < QWidget < QWidget"))
      << lines[3].toStdString();
  EXPECT_EQ(lines[4], "hit-audit: press checked");
}

}  // namespace
}  // namespace qv::ui

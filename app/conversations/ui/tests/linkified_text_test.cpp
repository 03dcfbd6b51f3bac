/*
 * Checks the widget from outside: the formatted document, the accessible children, the click path
 * and the context menu. The fixture replaces the launcher with one that records addresses, so
 * opening a link leaves a trace to compare and starts no browser. Clicks and menu choices are made
 * by emitting the signal or triggering the action, without showing a window.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QTextBlock>
#include <QTextDocument>

#include "conversations/ui/linkified_text.h"

namespace qv::conv::ui {
namespace {

const QColor kLinkColor(0x7c, 0xc4, 0xff);

struct LinkifiedTextTest : ::testing::Test {
  LinkifiedText view;
  std::vector<QUrl> opened;
  void SetUp() override {
    view.setLauncher([this](const QUrl& u) {
      opened.push_back(u);
      return true;
    });
    view.resize(360, 40);
  }
  std::vector<QString> menuTexts(QMenu* menu) {
    std::vector<QString> out;
    for (QAction* a : menu->actions()) {
      // The standard items, such as Copy and Select All, are left out, so the comparison covers
      // the link actions alone, in menu order.
      if (a->text().startsWith(u"Open link") || a->text().startsWith(u"Copy link")) {
        out.push_back(a->text());
      }
    }
    return out;
  }
};

TEST_F(LinkifiedTextTest, LinksAreMarkedAndTheRestStaysPlainText) {
  const QString text = QStringLiteral("<b>not bold</b> see example.com and https://a.io/x.");
  view.setContent(text, kLinkColor, true, {{QStringLiteral(" (edited)"), Qt::gray}});
  // The literal tags must survive in the plain text, which shows that the message was escaped and
  // not read as markup.
  EXPECT_EQ(view.toPlainText(), text + QStringLiteral(" (edited)"));
  std::vector<QString> anchors;
  for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat f = it.fragment().charFormat();
      if (!f.isAnchor()) {
        // Had the tag in the message taken effect, its fragment would be heavier than normal.
        EXPECT_FALSE(f.fontWeight() > QFont::Normal);
        continue;
      }
      anchors.push_back(it.fragment().text());
      EXPECT_EQ(f.foreground().color(), kLinkColor);
      EXPECT_TRUE(f.fontUnderline());
    }
  }
  EXPECT_EQ(anchors, (std::vector<QString>{QStringLiteral("example.com"),
                                           QStringLiteral("https://a.io/x")}));

  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&view);
  ASSERT_TRUE(iface);
  std::vector<QString> names;
  for (int i = 0; i < iface->childCount(); ++i) {
    QAccessibleInterface* child = iface->child(i);
    // The text browser has accessible children of its own, so only those with the link role are
    // compared.
    if (child && child->role() == QAccessible::Link)
      names.push_back(child->text(QAccessible::Name));
  }
  EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("Link: example.com"),
                                         QStringLiteral("Link: https://a.io/x")}));

  // Part 0 is the text before the first link, so index 1 is example.com. It opens with https
  // added, although the shown text has no scheme.
  Q_EMIT view.anchorClicked(QUrl(QStringLiteral("qvlink:1")));
  EXPECT_EQ(opened, std::vector<QUrl>{QUrl(QStringLiteral("https://example.com"))});
}

TEST_F(LinkifiedTextTest, TheMenuOffersTheFirstThreeLinks) {
  view.setContent(QStringLiteral("a.io b.io c.io d.io e.io"), kLinkColor, true);
  // The caller owns the menu, so the smart pointer deletes it.
  std::unique_ptr<QMenu> menu(view.createLinkMenu(QPoint(1, 1)));
  ASSERT_TRUE(menu);
  EXPECT_EQ(menuTexts(menu.get()),
            (std::vector<QString>{"Open link (a.io)", "Copy link (a.io)", "Open link (b.io)",
                                  "Copy link (b.io)", "Open link (c.io)", "Copy link (c.io)"}));
  for (QAction* a : menu->actions()) {
    if (a->text() == u"Copy link (b.io)") a->trigger();
    if (a->text() == u"Open link (c.io)") a->trigger();
  }
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://b.io"));
  EXPECT_EQ(opened, std::vector<QUrl>{QUrl(QStringLiteral("https://c.io"))});

  view.setContent(QStringLiteral("a.io"), kLinkColor, false);
  EXPECT_EQ(view.createLinkMenu(QPoint(1, 1)), nullptr);
  // Only when QV_GRAB is set: saves a picture of the widget to the path it holds, for a look by
  // eye. Nothing is asserted here.
  if (qEnvironmentVariableIsSet("QV_GRAB")) {
    view.setContent(
        QStringLiteral("Look at https://example.com/docs (the guide), or mail me@example.com."),
        kLinkColor, true, {{QStringLiteral("  edited"), Qt::gray}});
    view.show();
    view.grab().save(qEnvironmentVariable("QV_GRAB"));
  }
}

}  // namespace
}  // namespace qv::conv::ui

// One person's screen in self-play over the real conversation sessions:
// the controller seats "selfplay-a" and "selfplay-b" on virtual time, the
// conversation boards in a games view container, and helpers that play as
// either seat by clicking that seat's board.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <string>
#include <vector>

#include "games_core/game_bests.h"
#include "games_engine_content/content_definitions.h"
#include "games_engine_content/ui/content_view_builders.h"
#include "games_ui/session/testing/session_rig.h"
#include "games_ui/texts/ui/games_ui_texts_scope.h"
#include "games_ui/ui/board/game_view_container.h"
#include "games_ui/ui/board/game_widgets.h"
#include "games_ui/ui/board/testing/board_rig.h"

namespace qv::games::content::testing {

inline constexpr const char* kA = "selfplay-a";
inline constexpr const char* kB = "selfplay-b";

inline std::vector<GameDefinition> contentDefs() {
  std::vector<GameDefinition> defs;
  for (const GameDefinition* d : contentDefinitions()) defs.push_back(*d);
  return defs;
}

struct SelfPlayBoard {
  explicit SelfPlayBoard(const std::string& gameId, int width = 480, int height = 900)
      : rig(contentDefs()) {
    rig.a.host.setDevBuild(true);
    if (!c().startSelfPlay(gameId)) ADD_FAILURE() << "self-play " << gameId;
    provideGamesUiLocalizations(&root, &texts);
    auto* layout = new QVBoxLayout(&root);
    layout->setContentsMargins(0, 0, 0, 0);
    container = new GameViewContainer(c(), contentViewBuilders(), {}, false, &root);
    layout->addWidget(container);
    // The boards sit on the stage's dark ground.
    QPalette ground = root.palette();
    ground.setColor(QPalette::Window, QColor(0x1b, 0x1f, 0x2a));
    root.setPalette(ground);
    root.setAutoFillBackground(true);
    root.resize(width, height);
    root.show();
    settle();
  }
  ~SelfPlayBoard() {
    rig.a.controller->dispose();
    GameBests::setMuted(false);
  }

  GamesController& c() { return *rig.a.controller; }
  const Json& view() { return c().view(); }
  std::string phase() { return view().value("phase", std::string()); }

  void settle(int ms = 0) {
    if (ms > 0) rig.settle(ms);
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }
  // The screen shows this seat's board.
  void as(const std::string& seat) {
    if (c().selfId() != seat) c().selfPlaySwitchSeat();
    settle();
    EXPECT_EQ(c().selfId(), seat);
  }

  // A shown widget by identifier, or null.
  template <class T = QWidget>
  T* find(const QString& id) {
    for (T* w : root.findChildren<T*>(id)) {
      if (w->isVisibleTo(&root)) return w;
    }
    return nullptr;
  }
  template <class T>
  T* findTyped() {
    for (QWidget* w : root.findChildren<QWidget*>()) {
      if (auto* t = dynamic_cast<T*>(w); t != nullptr && w->isVisibleTo(&root)) return t;
    }
    return nullptr;
  }
  // The shown button with that text or spoken label.
  QAbstractButton* button(const QString& text) {
    for (QAbstractButton* b : root.findChildren<QAbstractButton*>()) {
      if (b->isVisibleTo(&root) && (b->text() == text || b->accessibleName() == text)) return b;
    }
    return nullptr;
  }
  // Clicks it as the user would; fails when it is missing or disabled.
  void click(QAbstractButton* b) {
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(b->isEnabled()) << b->text().toStdString();
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    settle();
  }
  void click(const QString& textOrId) {
    QAbstractButton* b = find<QAbstractButton>(textOrId);
    if (b == nullptr) b = button(textOrId);
    ASSERT_NE(b, nullptr) << textOrId.toStdString();
    click(b);
  }
  void type(QPlainTextEdit* edit, const QString& text) {
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    // Line breaks as the return key; a tab cannot be typed into a field
    // that moves the focus on it, so it comes in as pasted.
    for (const QChar ch : text) {
      if (ch == QLatin1Char('\n')) {
        QTest::keyClick(edit, Qt::Key_Return);
      } else if (ch == QLatin1Char('\t')) {
        edit->insertPlainText(QString(ch));
      } else {
        QTest::keyClicks(edit, QString(ch));
      }
    }
    settle();
  }
  // Every shown text of labels, for "is this said anywhere".
  bool shows(const QString& text) {
    for (QLabel* l : root.findChildren<QLabel*>()) {
      if (l->isVisibleTo(&root) && l->text() == text) return true;
    }
    return false;
  }
  QString textOf(const QString& id) {
    auto* l = find<QLabel>(id);
    return l != nullptr ? l->text() : QStringLiteral("<none: %1>").arg(id);
  }
  void grab(const QString& name) {
    QDir().mkpath(QV_SCREENS_DIR "/games/content");
    settle();
    EXPECT_TRUE(root.grab().save(QStringLiteral(QV_SCREENS_DIR "/games/content/%1.png").arg(name)))
        << name.toStdString();
  }

  games::testing::Rig rig;
  GamesUiLocalizationsEn texts;
  QWidget root;
  GameViewContainer* container;
};

}  // namespace qv::games::content::testing

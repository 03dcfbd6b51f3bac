/*
 * Runs the application's entry function against a fake host and inspects what it leaves there. A
 * successful call returns 0, puts the root view among the descendants of the host's container and
 * sets the host's exit handler. The tests then find the view by type or object name, since the
 * entry function returns only a status. The handler lasts as long as the view: deleting the view
 * clears it.
 */
#include <gtest/gtest.h>

#include <QLabel>

#include "fake_app_host.h"
#include "main/quorvanta_app.h"
#include "main/quorvanta_main.h"
#include "main/state/quorvanta_app_state.h"

namespace qv::app {
namespace {

using testing::FakeAppHost;

TEST(QuorvantaEntry, ShowsTheRootViewWithTitleAndEmptyContent) {
  FakeAppHost host;
  host.container->resize(1280, 720);
  // The space and the empty string show that arguments arrive unsplit and undropped, in order.
  const char* argv[] = {"two words", "", "quorvanta-lantern://join?room=a"};
  ASSERT_EQ(quorvantaMain(&host, 3, argv), 0);

  auto* view = host.container->findChild<QuorvantaApp*>(QStringLiteral("quorvantaApp"));
  ASSERT_NE(view, nullptr);
  // The container is not shown yet, so isVisible() would be false here; isVisibleTo() asks whether
  // the view would appear along with it.
  EXPECT_TRUE(view->isVisibleTo(host.container.get()));
  auto* title = view->findChild<QLabel*>(QStringLiteral("title"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), QStringLiteral("Hushlantern"));
  // Never rich text: later titles come from servers.
  EXPECT_EQ(title->textFormat(), Qt::PlainText);
  ASSERT_NE(view->mainArea(), nullptr);
  // The main area holds the feedback banner; the home is its content, with
  // the navigator inside.
  auto* content = view->mainArea()->findChild<QWidget*>(QStringLiteral("mainContent"));
  ASSERT_NE(content, nullptr);
  auto* home = content->findChild<QWidget*>(QStringLiteral("home-rail-collapse-scope"));
  ASSERT_NE(home, nullptr);
  EXPECT_NE(home->findChild<QWidget*>(QStringLiteral("root-navigator")), nullptr);

  EXPECT_EQ(view->props().arguments,
            (std::vector<std::string>{"two words", "", "quorvanta-lantern://join?room=a"}));
  EXPECT_EQ(view->props().urlScheme, "quorvanta-lantern");
  EXPECT_TRUE(view->state().started());
  EXPECT_GE(host.framesScheduled, 1);

  // The view fills the container.
  host.container->show();
  EXPECT_EQ(view->geometry(), host.container->rect());
}

TEST(QuorvantaEntry, AnswersExitRequestsAndStopsListeningWhenTheViewGoes) {
  FakeAppHost host;
  // Zero arguments with a null array is a valid start.
  ASSERT_EQ(quorvantaMain(&host, 0, nullptr), 0);
  ASSERT_TRUE(static_cast<bool>(host.handlers.exitRequested));
  EXPECT_EQ(host.requestExit(), engine::ExitResponse::exit);

  // Deleting a child widget also detaches it from its parent, so the container will not delete it
  // again.
  delete host.container->findChild<QuorvantaApp*>();
  EXPECT_FALSE(static_cast<bool>(host.handlers.exitRequested));
}

TEST(QuorvantaEntry, RefusesAMissingHost) {
  EXPECT_NE(quorvantaMain(nullptr, 0, nullptr), 0);
}

}  // namespace
}  // namespace qv::app

/*
 * Posts from a second thread and checks that the work waits for the event loop of the poster's own
 * thread, then that work still queued when its poster is destroyed never runs.
 */
#include "base/qt_poster.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <thread>

namespace qv::base {
namespace {

TEST(QtPoster, RunsPostsFromOtherThreadsOnItsOwnThreadAndDropsThemWhenGone) {
  QtPoster poster;
  Qt::HANDLE ranOn = nullptr;
  int ran = 0;
  std::thread t([&] {
    poster.post([&] {
      ranOn = QThread::currentThreadId();
      ++ran;
    });
  });
  // After the join the post is surely queued, so one processEvents() call is enough.
  t.join();
  EXPECT_EQ(ran, 0);  // never inside post()
  QCoreApplication::processEvents();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(ranOn, QThread::currentThreadId());

  bool late = false;
  {
    QtPoster gone;
    gone.post([&] { late = true; });
  }
  QCoreApplication::processEvents();
  EXPECT_FALSE(late);
}

}  // namespace
}  // namespace qv::base

#include "base/qt_fd_wake.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <chrono>
#include <cstdint>
#include <thread>

namespace qv::base {
namespace {

void signal(int fd) {
  const std::uint64_t one = 1;
  ASSERT_EQ(::write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
}

// Runs the loop until `done` holds, for at most five seconds.
template <class F>
bool runUntil(F done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done() && std::chrono::steady_clock::now() < end)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  return done();
}

TEST(QtFdWake, SignalsFromAnotherThreadWakeTheLoopOnceUntilSignalledAgain) {
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  int wakes = 0;
  Qt::HANDLE ranOn = nullptr;
  {
    QtFdWake wake(fd, [&] {
      ++wakes;
      ranOn = QThread::currentThreadId();
    });
    std::thread t([fd] {
      for (int i = 0; i < 3; ++i) signal(fd);
    });
    t.join();
    ASSERT_TRUE(runUntil([&] { return wakes == 1; }));
    EXPECT_EQ(ranOn, QThread::currentThreadId());
    // The three signals were read together: nothing is left to wake for.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(wakes, 1);
    std::uint64_t left = 0;
    EXPECT_EQ(::read(fd, &left, sizeof left), -1);

    signal(fd);
    EXPECT_TRUE(runUntil([&] { return wakes == 2; }));
  }
  // Gone: a signal wakes nobody.
  signal(fd);
  QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  EXPECT_EQ(wakes, 2);
  ::close(fd);
}

}  // namespace
}  // namespace qv::base

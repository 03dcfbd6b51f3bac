#include "base/ui/paint_pool.h"

#include <gtest/gtest.h>

#include <QThread>
#include <QThreadPool>

namespace qv::ui {
namespace {

TEST(PaintPool, RunsOnAPoolThreadAndInPlaceWhenAlreadyThere) {
  QThread* ran = nullptr;
  runOnPaintPool([&] { ran = QThread::currentThread(); });
  ASSERT_NE(ran, nullptr);
  EXPECT_TRUE(QThreadPool::globalInstance()->contains(ran));
  QThread* inner = nullptr;
  QThread* outer = nullptr;
  runOnPaintPool([&] {
    outer = QThread::currentThread();
    runOnPaintPool([&] { inner = QThread::currentThread(); });
  });
  EXPECT_EQ(inner, outer) << "no second handoff from a pool thread";
}

}  // namespace
}  // namespace qv::ui

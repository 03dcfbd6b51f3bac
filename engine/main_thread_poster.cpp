#include "engine/main_thread_poster.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <atomic>
#include <exception>
#include <mutex>

#include "engine/binary_messenger.h"

namespace qv::engine {

struct MainThreadPoster::Core {
  std::mutex mutex;
  QObject* context = nullptr;  // lives on the main thread; null once closed
  std::shared_ptr<std::atomic<bool>> open = std::make_shared<std::atomic<bool>>(true);

  ~Core() {
    // The last copy may go away on a worker thread.
    if (context) context->deleteLater();
  }
};

MainThreadPoster MainThreadPoster::create() {
  MainThreadPoster p;
  p.core_ = std::make_shared<Core>();
  p.core_->context = new QObject;
  if (auto* app = QCoreApplication::instance()) p.core_->context->moveToThread(app->thread());
  return p;
}

bool MainThreadPoster::post(std::function<void()> task) const {
  if (!core_) return false;
  std::lock_guard lock(core_->mutex);
  if (!core_->context) return false;
  auto open = core_->open;
  QMetaObject::invokeMethod(
      core_->context,
      [open, task = std::move(task)] {
        if (!open->load()) return;
        try {
          task();
        } catch (const std::exception& e) {
          reportEngineDiagnostic(std::string("posted task threw: ") + e.what());
        } catch (...) {
          reportEngineDiagnostic("posted task threw");
        }
      },
      Qt::QueuedConnection);
  return true;
}

void MainThreadPoster::close() const {
  if (!core_) return;
  QObject* context = nullptr;
  {
    std::lock_guard lock(core_->mutex);
    core_->open->store(false);
    std::swap(context, core_->context);
  }
  if (!context) return;
  // Queued tasks are destroyed here, outside the lock: their destructors may
  // post again (refused now). close() may run inside one of this queue's own
  // tasks, so the context itself is only deleted later.
  QCoreApplication::removePostedEvents(context);
  context->deleteLater();
}

bool MainThreadPoster::isOpen() const {
  return core_ && core_->open->load();
}

}  // namespace qv::engine

#pragma once
// Turns the library's notification callback into single-flight drains on
// the main loop. The callback runs on the library's thread and only posts;
// the posted work finds its owner through a weak reference, so a late
// notification after the owner is gone does nothing. The cell handed to the
// library as user pointer is freed by freeCell(), which the owner calls only
// after the library's set_notify(null) (or the handle's destruction)
// returned.
#include <functional>
#include <memory>

namespace qv::base {
class ThreadSafePoster;
}

namespace qv::lean {

class LeanDrainScheduler {
 public:
  LeanDrainScheduler(base::ThreadSafePoster& poster, std::function<void()> drain);
  ~LeanDrainScheduler();
  LeanDrainScheduler(const LeanDrainScheduler&) = delete;
  LeanDrainScheduler& operator=(const LeanDrainScheduler&) = delete;

  // The callback and user pointer to register with the library.
  static void notified(void* user);
  void* userPointer() const noexcept { return cell_; }
  // Queues one drain on the next loop turn unless one is queued already.
  void schedule();
  // Drains at once unless stopped or a drain is queued (in a posted call).
  void drainNow();
  // No drains from now on (the owner is disposed).
  void stop() noexcept;
  bool stopped() const noexcept { return stopped_; }
  void freeCell() noexcept;

 private:
  struct Cell;
  base::ThreadSafePoster& poster_;
  std::function<void()> drain_;
  bool scheduled_ = false;
  bool stopped_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // before cell_, which copies it
  Cell* cell_ = nullptr;
};

}  // namespace qv::lean

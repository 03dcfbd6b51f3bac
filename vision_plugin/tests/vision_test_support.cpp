/*
 * Paints synthetic four-byte-per-pixel frames and lets a test thread follow and pause a worker
 * through its result callback. The waiter's static methods share one function-local state, guarded
 * by its mutex, so a sequence number left by one test stays visible until reset. The callback
 * publishes the number first and only then blocks if it is the held one.
 */
#include "vision_test_support.h"

#include <condition_variable>
#include <mutex>

namespace qv::vision::testing {

std::vector<uint8_t> makeFrame(int width, int height, Rgb background,
                               std::initializer_list<Disc> discs, int format) {
  std::vector<uint8_t> px(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  const bool bgra = format == 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      Rgb c = background;
      for (const Disc& d : discs) {
        // Distance is measured from the pixel centre, so pixel 0 is tested at 0.5; where discs
        // overlap, the later one in the list wins.
        const double dx = x + 0.5 - d.x;
        const double dy = y + 0.5 - d.y;
        if (dx * dx + dy * dy <= d.radius * d.radius) c = d.colour;
      }
      uint8_t* p = &px[(static_cast<size_t>(y) * static_cast<size_t>(width) + x) * 4];
      p[0] = bgra ? c.b : c.r;
      p[1] = c.g;
      p[2] = bgra ? c.r : c.b;
      p[3] = 255;
    }
  }
  return px;
}

namespace {

struct WaiterState {
  std::mutex mutex;
  std::condition_variable changed;
  int64_t last = 0;
  int64_t holdSeq = -1;
  bool released = false;
};

WaiterState& waiter() {
  static WaiterState s;
  return s;
}

}  // namespace

void ResultWaiter::callback(int64_t seq) {
  WaiterState& s = waiter();
  std::unique_lock lock(s.mutex);
  if (seq > s.last) s.last = seq;
  s.changed.notify_all();
  // The wait gives up the mutex, so waitFor and last still work while the worker is held, and
  // waitFor already sees this seq.
  if (seq == s.holdSeq) s.changed.wait(lock, [&] { return s.released; });
}

void ResultWaiter::reset() {
  WaiterState& s = waiter();
  std::lock_guard lock(s.mutex);
  s.last = 0;
  s.holdSeq = -1;
  s.released = false;
}

bool ResultWaiter::waitFor(int64_t seq, std::chrono::milliseconds limit) {
  WaiterState& s = waiter();
  std::unique_lock lock(s.mutex);
  return s.changed.wait_for(lock, limit, [&] { return s.last >= seq; });
}

int64_t ResultWaiter::last() {
  WaiterState& s = waiter();
  std::lock_guard lock(s.mutex);
  return s.last;
}

void ResultWaiter::holdAt(int64_t seq) {
  WaiterState& s = waiter();
  std::lock_guard lock(s.mutex);
  s.holdSeq = seq;
  s.released = false;
}

void ResultWaiter::release() {
  WaiterState& s = waiter();
  std::lock_guard lock(s.mutex);
  s.released = true;
  s.changed.notify_all();
}

}  // namespace qv::vision::testing

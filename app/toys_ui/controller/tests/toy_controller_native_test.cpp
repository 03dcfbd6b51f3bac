// The controller over the real engine library with a simulated toy, on the
// Qt loop: scan, automatic enabling, a level that reaches the toy, Stop All.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/detached_task.h"
#include "base/qt_scheduler.h"
#include "base/testing/eventually.h"
#include "toys/native/demo_device_backend.h"
#include "toys/native/native_toy_backend.h"
#include "toys_ui/controller/toy_controller.h"

namespace qv::toys_ui {
namespace {

using namespace std::chrono_literals;

// Guards gLines between the log callback and the test's own counting.
std::mutex gMutex;
std::vector<std::string> gLines;
extern "C" void collect(std::uint32_t, const char* line) {
  std::lock_guard lock(gMutex);
  // Stores a copy of the text, so the library's pointer is not needed after the callback returns.
  gLines.emplace_back(line);
}
int linesWith(const std::string& part) {
  std::lock_guard lock(gMutex);
  int n = 0;
  for (const auto& l : gLines) n += l.find(part) != std::string::npos ? 1 : 0;
  return n;
}

// Turns the Qt event loop while it waits, since the scheduler's work runs there and plain sleeping
// would stall it. Returns false once about 20 seconds pass without the condition holding.
bool waitUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // processEvents returns early when nothing is pending; the short sleep keeps the loop from
    // spinning.
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::atomic<int> gDestroyed{0};
// Filled by the back end factory before the engine is created, so it is set by the time
// countingDestroy can run.
decltype(&::hapticore_destroy) gRealDestroy = nullptr;
extern "C" void countingDestroy(HapticoreEngine e) {
  gRealDestroy(e);
  gDestroyed.fetch_add(1);
}

// Completes the flag when the task ends.
QCoro::Task<> track(QCoro::Task<> task, bool& done) {
  // If the task throws, the flag stays false and the wait on it runs into its time limit. The flag
  // is held by reference and has to outlive the task.
  co_await std::move(task);
  done = true;
}

TEST(ToyControllerNative, ScansEnablesDrivesAndStopsASimulatedToy) {
  void* lib = toys::openHapticoreLibraryAt(QV_HAPTICORE_PATH);
  // The log sink is not part of ToyNative's table, so it is looked up on the handle directly.
  auto sink = reinterpret_cast<decltype(&::toy_set_log_sink)>(dlsym(lib, "toy_set_log_sink"));
  ASSERT_NE(sink, nullptr);
  // Installed before the controller exists, so lines from the engine's start are collected too.
  sink(&collect);
  base::RealClock clock;
  base::QtScheduler scheduler;
  ToyController::Options options;
  options.backendFactory = [&]() -> std::unique_ptr<toys::ToyBackend> {
    toys::ToyNative native(lib);
    gRealDestroy = native.destroy;
    // Changes only this local table, and does so before create() receives it, so the engine is
    // destroyed through the counting wrapper.
    native.destroy = &countingDestroy;
    return std::make_unique<toys::DemoDeviceBackend>(toys::NativeToyBackend::create(
        native, scheduler, {.ble = false, .simulated = {"simulated-2vibe"}}));
  };
  {
    ToyController c(clock, scheduler, options);
    c.setAutoEnable(true);
    bool scanned = false;
    base::runDetached(track(c.startScan(), scanned), "scan");
    // Waits for both, so the test does not depend on whether the scan call or the toy's event
    // comes first.
    ASSERT_TRUE(waitUntil([&] { return scanned && !c.toys().empty(); }));
    EXPECT_FALSE(c.sectionError());
    // A copy, as the controller's list can change while the later waits process events.
    const toys::ToyDevice toy = c.toys().front();
    EXPECT_EQ(toy.name, "Simulated 2-Vibe");
    ASSERT_TRUE(waitUntil([&] { return c.isEnabled(toy.id); }));
    EXPECT_TRUE(c.tickRunning());
    c.drive({toy.id, 0, toys::ToyFeatureKind::vibrate}, 1.0);
    // Full level 1.0 is logged as 10 for this toy; reading it from the library's log shows that
    // the command went all the way through.
    EXPECT_TRUE(waitUntil([] { return linesWith("simulated-2vibe: vibrate feature 0 = 10") > 0; }));
    // Stop lines may already have been logged, so the count before Stop All is the baseline that
    // the later count has to exceed.
    const int stops = linesWith("simulated-2vibe: stop");
    bool stopped = false;
    base::runDetached(track(c.stopAll(), stopped), "stop all");
    ASSERT_TRUE(waitUntil([&] { return stopped; }));
    EXPECT_GT(linesWith("simulated-2vibe: stop"), stops);
    EXPECT_TRUE(c.halted());
    EXPECT_FALSE(c.isEnabled(toy.id));
    EXPECT_FALSE(c.tickRunning());
    EXPECT_FALSE(c.sectionError()) << c.sectionError()->toString();
  }
  // The engine's disposal runs on after the controller; let it finish.
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < until) base::testing::handleEventsOrWait(10);
  // Removed last, so lines logged during disposal still have a receiver; the library stays open
  // after the test and would otherwise keep the callback.
  sink(nullptr);
}

}  // namespace
}  // namespace qv::toys_ui

// The haptic engine over Demo(Native) and the real libhapticore.so: with
// simulated toys, over the BlueZ stand-in, and toyctl run as a process.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>

#include <chrono>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/detached_task.h"
#include "base/qt_scheduler.h"
#include "bluez_mock/mock_bluez.h"
#include "fake_bluez/fake_bluez.h"
#include "toys/engine/hapticore.h"
#include "toys/native/demo_device_backend.h"
#include "toys/native/native_toy_backend.h"

namespace qv::toys {
namespace {

using namespace std::chrono_literals;

// The sink is a plain function without a context argument, so the lines go to a global. The lock
// allows it to be called from a thread other than the test's.
std::mutex gMutex;
std::vector<std::string> gLines;
extern "C" void collectLine(std::uint32_t, const char* line) {
  std::lock_guard lock(gMutex);
  gLines.emplace_back(line);
}
// Counts lines that contain the text anywhere. The tests compare counts from before and after an
// action, since earlier lines stay in the list.
int linesWith(const std::string& part) {
  std::lock_guard lock(gMutex);
  int n = 0;
  for (const auto& l : gLines) n += l.find(part) != std::string::npos ? 1 : 0;
  return n;
}

// Runs the loop until done; bounded, so a hang fails instead of stalling.
bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Timers and coroutines of the Qt scheduler advance on this thread's event loop, so waiting
    // has to run the loop; a plain sleep would never see them finish.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    void* lib = openHapticoreLibraryAt(QV_HAPTICORE_PATH);
    // The sink is looked up by name in the loaded library and set before any backend exists, so
    // the engine's lines are collected from its creation on.
    sink = reinterpret_cast<decltype(&::toy_set_log_sink)>(dlsym(lib, "toy_set_log_sink"));
    ASSERT_NE(sink, nullptr);
    sink(&collectLine);
    native.emplace(lib);
  }
  void TearDown() override {
    // The order matters: the timer calls into core, so it ends first; then the disposal runs to
    // its end on the loop while the engine can still log; the sink and the lines go last. A test
    // that has already reset core skips the disposal.
    tick = {};
    if (core) {
      bool done = false;
      runDispose(done);
      EXPECT_TRUE(waitUntil([&] { return done; }));
    }
    sink(nullptr);
    std::lock_guard lock(gMutex);
    gLines.clear();
  }
  void runDispose(bool& done) { base::runDetached(disposeCore(*core, done), "dispose"); }
  // The coroutine holds references to the core and the flag, so both must stay alive until it sets
  // done. That is why the callers wait for the flag before leaving their scope.
  static QCoro::Task<> disposeCore(Hapticore& c, bool& done) {
    co_await c.dispose();
    done = true;
  }
  void build(NativeToyOptions options) {
    auto demo = std::make_unique<DemoDeviceBackend>(
        NativeToyBackend::create(*native, scheduler, std::move(options)));
    // Taken before the move below hands the backend to core. The pointer does not own it and is
    // valid just as long as core is.
    this->demo = demo.get();
    core = std::make_unique<Hapticore>(std::move(demo), stopwatchClock(), ToyReconnectPolicy{},
                                       scheduler);
    levelSub = this->demo->levels().subscribe([this](double v) { levels.push_back(v); });
    // Nothing else here calls tick, so this timer plays the part of the application's frame loop,
    // at about 60 calls a second.
    tick = scheduler.every(16ms, [this] { core->tick(); });
  }
  // Scan, then connect and enable every toy with a manual level.
  void driveAll(std::size_t toys, double level) {
    bool scanned = false;
    base::runDetached(scan(*core, scanned), "scan");
    // The end of the scan and the registration of the toys are awaited together, so the test
    // relies on neither coming first. The count includes the demo toy.
    ASSERT_TRUE(waitUntil([&] { return scanned && core->registry().size() >= toys; }));
    manual = std::make_shared<ManualSource>(core->clock());
    core->mixer().addSource(manual);
    core->safety().authorizeLocal();
    for (const ToyDevice& d : core->registry().devices()) {
      bool connected = false;
      base::runDetached(connect(*core, d.id, connected), "connect");
      // Waiting inside the loop keeps the flag alive until its coroutine has written it, and
      // connects the toys one after another. A fatal assertion here leaves this helper, not the
      // calling test.
      ASSERT_TRUE(waitUntil([&] { return connected; })) << d.id;
      core->enableDevice(d.id);
      manual->setActuator({d.id, 0, ToyFeatureKind::vibrate}, level);
    }
    core->remapAuto();
  }
  static QCoro::Task<> scan(Hapticore& c, bool& done) {
    co_await c.backend().startScan();
    done = true;
  }
  // The id is taken by value, so the coroutine's frame owns a copy that does not depend on the
  // registry's entry.
  static QCoro::Task<> connect(Hapticore& c, std::string id, bool& done) {
    co_await c.backend().connect(id);
    done = true;
  }
  // The first toy that is not the demo one; an empty string if there is none.
  std::string realToy() const {
    for (const ToyDevice& d : core->registry().devices())
      if (!DemoDeviceBackend::isDemo(d.id)) return d.id;
    return {};
  }

  decltype(&::toy_set_log_sink) sink = nullptr;
  // Members are destroyed in reverse order, so the declarations matter: the timer and the
  // subscription go before core, and core before the scheduler and the bound library it uses. For
  // the same reason levels stands before the subscription that writes to it.
  std::optional<ToyNative> native;
  base::QtScheduler scheduler;
  DemoDeviceBackend* demo = nullptr;
  std::unique_ptr<Hapticore> core;
  std::shared_ptr<ManualSource> manual;
  std::vector<double> levels;
  base::Subscription levelSub;
  base::TimerHandle tick;
};

TEST_F(EndToEnd, AManualLevelReachesTheSimulatedToyCappedAndStopAllStopsIt) {
  build({.ble = false, .simulated = {"simulated-2vibe"}});
  driveAll(2, 1.0);
  ASSERT_FALSE(realToy().empty());
  // 1.0 under the default cap of 0.5 is step 10 of 20.
  EXPECT_TRUE(waitUntil([] { return linesWith("simulated-2vibe: vibrate feature 0 = 10") > 0; }))
      << "no output at half level";
  EXPECT_TRUE(waitUntil([&] { return !levels.empty() && levels.back() == 0.5; }));
  // Counted just before the stop, so that a stop line logged earlier cannot satisfy the check.
  const int stops = linesWith("simulated-2vibe: stop");
  core->safety().stopAll();
  EXPECT_TRUE(waitUntil([&] { return linesWith("simulated-2vibe: stop") > stops; }));
  // Checked without another wait: by the time the simulated toy has logged its stop, the demo
  // toy's level must be down to 0 as well.
  EXPECT_EQ(levels.back(), 0.0);
}

TEST_F(EndToEnd, TheSameOverTheBlueZStandIn) {
  qv::testing::FakeBluez bluez;
  ASSERT_TRUE(bluez.ok()) << bluez.reason();
  bluez.serve();
  bluez.addAdapter();
  qv::testing::FakeToy toy;
  bluez.addToy(toy);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bluez.address().c_str(), 1);
  build({.ble = true, .simulated = {}});
  driveAll(2, 1.0);
  const auto outputsAt = [&](std::uint8_t op) {
    int n = 0;
    for (const auto& w : bluez.writes(toy.address))
      n += !w.bytes.empty() && w.bytes[0] == op ? 1 : 0;
    return n;
  };
  // The same step as in the simulated test: level 1.0 capped to 0.5 of 20 steps is 10, seen here
  // as the fourth byte of the write.
  const auto halfLevel = [&] {
    for (const auto& w : bluez.writes(toy.address))
      if (w.bytes == std::vector<std::uint8_t>{0x01, 0, 1, 10, 0}) return true;
    return false;
  };
  EXPECT_TRUE(waitUntil(halfLevel)) << "no write of step 10";
  const int stops = outputsAt(0x03);
  core->safety().stopAll();
  EXPECT_TRUE(waitUntil([&] { return outputsAt(0x03) > stops; }));
  tick = {};
  bool done = false;
  runDispose(done);
  EXPECT_TRUE(waitUntil([&] { return done; }));
  core.reset();
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// The defaults tell failures apart: exit stays -1 if the process never finished, and done stays
// empty if no such line was written, which differs from a line saying false.
struct ToyctlRun {
  int exit = -1;
  std::vector<nlohmann::json> lines;
  std::optional<bool> done;
  int of(const std::string& type) const {
    int n = 0;
    for (const auto& j : lines) n += j.at("type") == type;
    return n;
  }
};

ToyctlRun toyctl(const QStringList& args, const std::string& systemBus = {}) {
  QProcess p;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("QUORVANTA_HAPTICORE_LIB", QV_HAPTICORE_PATH);
  if (!systemBus.empty()) env.insert("DBUS_SYSTEM_BUS_ADDRESS", QString::fromStdString(systemBus));
  p.setProcessEnvironment(env);
  p.start(QV_TOYCTL_PATH, args);
  ToyctlRun run;
  // After two minutes the run is returned with its defaults, so the caller's checks fail too;
  // QProcess kills the child when it is destroyed.
  if (!p.waitForFinished(120000)) {
    ADD_FAILURE() << p.errorString().toStdString();
    return run;
  }
  run.exit = p.exitCode();
  for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
    if (line.isEmpty()) continue;
    // A line that is not JSON makes parse throw and so fails the test, which holds standard output
    // to JSON alone. The empty piece after the last newline is skipped above.
    run.lines.push_back(nlohmann::json::parse(line.toStdString()));
    if (run.lines.back().at("type") == "done") run.done = run.lines.back().at("ok");
  }
  return run;
}

// Against an independent BlueZ: the Bluetooth toy is driven as asked, and
// without one the run fails instead of saying ok.
TEST(Toyctl, DrivesABluetoothToyOrFails) {
  for (const bool adapter : {true, false}) {
    qv::testing::MockBluezOptions options;
    options.adapter = adapter;
    qv::testing::MockBluez bluez(options);
    ASSERT_TRUE(bluez.ok()) << bluez.reason();
    const ToyctlRun run = toyctl({"--ble", "--level", "1", "--seconds", "1"}, bluez.address());
    if (adapter) {
      EXPECT_EQ(run.exit, 0);
      EXPECT_EQ(run.done, true);
      EXPECT_EQ(run.of("driven"), 2);  // the demo toy and the lantern toy
      bool halfLevel = false;
      for (const auto& w : bluez.entries("write")) halfLevel |= w.detail == "0100010a00 command";
      EXPECT_TRUE(halfLevel) << "no write of step 10";
    } else {
      EXPECT_EQ(run.exit, 1);
      // Even without an adapter a closing line is required, with ok set to false; a missing line
      // would leave the value empty and fail here.
      EXPECT_EQ(run.done, false);
    }
  }
}

TEST(Toyctl, RunsTheStackHeadlessAndReportsAsJsonLines) {
  QProcess p;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("QUORVANTA_HAPTICORE_LIB", QV_HAPTICORE_PATH);
  p.setProcessEnvironment(env);
  p.start(QV_TOYCTL_PATH, {"--simulated", "simulated-2vibe", "--level", "1", "--seconds", "1"});
  ASSERT_TRUE(p.waitForFinished(120000)) << p.errorString().toStdString();
  // Read so that a failed exit code shows what the program reported.
  const QByteArray err = p.readAllStandardError();
  EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
  int devices = 0, levels = 0, outputs = 0;
  std::optional<double> latency;
  bool done = false;
  for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
    if (line.isEmpty()) continue;
    const auto j = nlohmann::json::parse(line.toStdString());
    const std::string type = j.at("type");
    devices += type == "device";
    levels += type == "level";
    outputs += type == "outputLevel";
    // A null latency leaves the optional empty. The check below asks for presence, so a measured 0
    // still passes.
    if (type == "stopAll" && j.at("latencyMs").is_number()) latency = j.at("latencyMs");
    if (type == "done") done = j.at("ok");
  }
  // The demo toy and the simulated one.
  EXPECT_EQ(devices, 2);
  EXPECT_GE(levels, 2);  // up to half, then back to 0
  EXPECT_GE(outputs, 2);
  EXPECT_TRUE(latency);
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace qv::toys

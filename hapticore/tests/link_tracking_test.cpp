// Link tracking between the Bluetooth LE source and the device manager: the
// deny window, the sighting filter, link numbers, the drop rule and the
// closing of every link, on scaled timings plus one real-time case; then a
// whole engine over a scripted Bluetooth LE source.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>
#include <future>
#include <mutex>
#include <thread>

#include "ble_link/link_tracker.h"
#include "bp/connect.h"
#include "diag/log.h"
#include "engine/timings.h"
#include "hapticore/hapticore.h"
#include "hapticore/tests/ble_test_toys.h"
#include "hapticore/tests/test_support.h"

namespace qv::hapticore {
namespace {

using std::chrono::milliseconds;
using testing::BleToySpec;

// Guards gLog, which the sink may extend from another thread while a test searches it.
std::mutex gLogMutex;
std::vector<std::string> gLog;
void logSink(uint32_t, const char* line) {
  std::lock_guard lock(gLogMutex);
  gLog.emplace_back(line);
}
// Matches any part of any line kept since SetUp, and does not consume it. A line logged earlier in
// the same test therefore satisfies a later call with the same text.
bool logged(const std::string& line, milliseconds limit = milliseconds(5000)) {
  return testing::waitUntil(
      [&] {
        std::lock_guard lock(gLogMutex);
        for (const auto& l : gLog)
          if (l.find(line) != std::string::npos) return true;
        return false;
      },
      limit);
}

// A strand served by a thread of its own; tests run their steps on it.
class Strand {
 public:
  // The work guard keeps run() from returning while no task is queued yet. The thread starts in
  // the body, once the context and the strand exist.
  Strand() : work_(io_.get_executor()), exec_(asio::make_strand(io_)) {
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Strand() {
    // The thread must be joined before the context it runs is destroyed. Handlers still queued
    // when stop() takes effect are not run.
    work_.reset();
    io_.stop();
    thread_.join();
  }
  template <class T>
  T run(toydev::async::Task<T> task) {
    // Blocks the calling thread until the task ends, so a call from the strand's own thread would
    // wait for itself. An exception from the task is rethrown by get().
    auto f = asio::co_spawn(exec_, std::move(task), asio::use_future);
    // A task that hangs ends the whole process: returning instead would leave it running with
    // pointers to locals of a caller that has gone on.
    if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) std::abort();
    return f.get();
  }
  template <class F>
  void now(F f) {
    // The handler uses f and p by reference, which holds only because this function waits for it.
    // If f throws, the exception leaves io_.run() on the strand's thread and terminates the
    // process.
    std::promise<void> p;
    asio::post(exec_, [&] {
      f();
      p.set_value();
    });
    p.get_future().wait();
  }
  const toydev::async::Executor& exec() const { return exec_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  toydev::async::Executor exec_;
  std::thread thread_;
};

// Gives each test scaled timings, a new tracker, an empty log and a strand. Toys and tracked
// hardware are made and released on that strand, while the test's own thread waits and checks.
class LinkTracking : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = timings();
    setTimings(saved_.scaled(10));  // deny window 2 s, closes 150 and 300 ms
    // Tests look for link numbers starting at #1, so the tracker must not be shared between them.
    tracker = std::make_shared<LinkTracker>();
    diag::installLogger();
    diag::setSink(logSink);
    // Cleared under the lock, so that lines of an earlier test cannot satisfy a search in this
    // one.
    std::lock_guard lock(gLogMutex);
    gLog.clear();
  }
  void TearDown() override {
    diag::setSink(nullptr);
    // Timings are global to the process; without this the next SetUp would save the scaled values
    // and scale them again.
    setTimings(saved_);
  }

  // Connects a toy through a link-tracking connector; the tracked device.
  std::unique_ptr<toydev::Hardware> connect(const std::shared_ptr<toydev::SimulatedToy>& toy,
                                            std::string* error = nullptr) {
    auto connector = trackLinks(
        strand.exec(),
        std::make_shared<testing::BleToyConnector>(strand.exec(), toy, toy->archetype()), tracker);
    // The lambda captures nothing and takes its inputs as parameters, because a coroutine frame
    // holds its parameters but not the closure's captures.
    return strand.run(
        [](std::shared_ptr<toydev::HardwareConnector> c,
           std::string* error) -> toydev::async::Task<std::unique_ptr<toydev::Hardware>> {
          auto setup = co_await c->connect();
          // Only a setUp failure fills the error text. A null result with the text untouched means
          // that connect itself failed.
          if (!setup) co_return nullptr;
          std::vector<toydev::ProtocolSpecifier> none;
          auto hw = co_await setup.value()->setUp(std::move(none));
          if (!hw) {
            if (error) *error = hw.error().display();
            co_return nullptr;
          }
          co_return std::move(hw.value());
        }(connector, error));
  }
  std::shared_ptr<toydev::SimulatedToy> toy(const std::string& address) {
    std::shared_ptr<toydev::SimulatedToy> t;
    strand.now([&] { t = testing::makeBleToy(strand.exec(), BleToySpec{"HL-Vibe", address}); });
    return t;
  }
  void drop(std::unique_ptr<toydev::Hardware>& hw) {
    // Returns once the hardware's destructor has run. Closing the leftover connection may go on
    // after that, so tests wait for its log line.
    strand.now([&] { hw.reset(); });
  }

  Timings saved_;
  Strand strand;
  std::shared_ptr<LinkTracker> tracker;
};

TEST_F(LinkTracking, ADenialLastsItsWindowAndAUserScanLiftsIt) {
  const std::string a = "BlePeer(12:34:56:78:9A:BC)";
  tracker->deny(a);
  // The log shortens an address to its last pair, so BlePeer(12:34:56:78:9A:BC) is searched for as
  // "..:BC)".
  EXPECT_TRUE(logged("[ble_link] deny ..:BC) for 2s"));
  EXPECT_TRUE(tracker->isDenied(a));
  EXPECT_EQ(tracker->deniedCount(), 1u);
  tracker->allowAll();
  EXPECT_TRUE(logged("[ble_link] allow all (1 entries cleared)"));
  EXPECT_FALSE(tracker->isDenied(a));
  // A second denial, this time left to run out. sleep_for lasts at least the time given, so the
  // window is over when it returns.
  tracker->deny(a);
  std::this_thread::sleep_for(tracker->denyWindow());
  EXPECT_FALSE(tracker->isDenied(a));  // pruned on reading
  EXPECT_EQ(tracker->deniedCount(), 0u);
}

TEST_F(LinkTracking, TheFilterSkipsDeniedSightingsAndWrapsTheRest) {
  const std::string denied = "BlePeer(00:00:00:00:00:01)";
  tracker->deny(denied);
  auto result = strand.run(
      [](toydev::async::Executor exec,
         std::shared_ptr<LinkTracker> tracker) -> toydev::async::Task<std::vector<std::string>> {
        // With room for 256 events in each channel, the three sent here cannot block on a full
        // channel.
        auto in = toydev::async::makeChannel<toydev::SourceEvent>(exec, 256);
        auto out = toydev::async::makeChannel<toydev::SourceEvent>(exec, 256);
        toydev::async::spawn(
            exec, runSightingFilter(exec, std::move(in.second), tracker, std::move(out.first)));
        for (const char* address : {"BlePeer(00:00:00:00:00:01)", "BlePeer(00:00:00:00:00:02)"}) {
          // The sighting goes in with a null connector, so a connector on the relayed event must
          // have come from the filter.
          toydev::SourceEvent e{toydev::DeviceFound{"HL-Vibe", address, nullptr}};
          co_await in.first.send(std::move(e));
        }
        toydev::SourceEvent finished{toydev::ScanningFinished{}};
        co_await in.first.send(std::move(finished));
        // Dropping the sender ends the filter's input. The filter then finishes and releases its
        // output sender, which ends the recv loop below; otherwise that loop would wait until
        // run() aborts.
        in.first.reset();
        std::vector<std::string> relayed;
        while (auto e = co_await out.second.recv()) {
          if (auto* f = std::get_if<toydev::DeviceFound>(&*e))
            relayed.push_back(f->address + (f->connector ? " wrapped" : ""));
          else
            relayed.push_back("finished");
        }
        co_return relayed;
      }(strand.exec(), tracker));
  // Three events went in. The denied sighting is gone, while the other sighting and the end of the
  // scan keep their order.
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0], "BlePeer(00:00:00:00:00:02) wrapped");
  EXPECT_EQ(result[1], "finished");
  EXPECT_TRUE(
      logged("[ble_link] sighting ..:01) (HL-Vibe) skipped: disconnected by the user less "
             "than 2s ago"));
}

TEST_F(LinkTracking, AConnectionToADeniedAddressIsClosedAgain) {
  auto t = toy("BlePeer(12:34:56:78:9A:BC)");
  tracker->deny(t->address());
  std::string error;
  // The denial is checked after the toy has connected, not only when it is sighted: the link is
  // made, then closed, and the caller gets an error instead of hardware.
  auto hw = connect(t, &error);
  EXPECT_FALSE(hw);
  EXPECT_EQ(error, "BlePeer(12:34:56:78:9A:BC) was disconnected by the user");
  EXPECT_TRUE(logged("..:BC) connected while denied: closing it again"));
  EXPECT_FALSE(t->connected());
}

TEST_F(LinkTracking, LinksAreNumberedAndADropNextToANewerLinkKeepsIt) {
  auto t = toy("BlePeer(12:34:56:78:9A:BC)");
  auto other = toy("BlePeer(AA:BB:CC:DD:EE:01)");
  auto first = connect(t);
  ASSERT_TRUE(first);
  EXPECT_TRUE(logged("link ..:BC) tracked (#1)"));
  auto second = connect(other);
  EXPECT_TRUE(logged("link ..:01) tracked (#2)"));
  // The first hardware object is still held, so the same address now has link #1 and the newer
  // link #3.
  auto again = connect(t);  // the toy reconnected
  ASSERT_TRUE(again);
  EXPECT_TRUE(logged("link ..:BC) tracked (#3)"));
  // Link #1 is no longer the newest for its address. Closing the toy here would cut the connection
  // that #3 is using, so the drop leaves it alone.
  drop(first);
  EXPECT_TRUE(logged("drop #1 ..:BC): a newer link owns it, not closing"));
  EXPECT_TRUE(t->connected());
  EXPECT_EQ(tracker->liveLink(t->address()).get() != nullptr, true);
  drop(again);  // no newer link: the leftover connection is closed
  EXPECT_TRUE(logged("drop #3 ..:BC): closing leftovers: disconnected"));
  EXPECT_FALSE(t->connected());
  drop(second);
}

TEST_F(LinkTracking, ALeftoverThatDoesNotCloseIsLeftAfterItsLimit) {
  auto t = toy("BlePeer(12:34:56:78:9A:BC)");
  // This fault keeps Disconnect from answering, so the close can end only by its time limit.
  t->setFault(toydev::SimulatedToy::Op::Disconnect, {0, "", true});
  auto hw = connect(t);
  ASSERT_TRUE(hw);
  // Taken before the drop, because the limit starts to run during it. The elapsed time is read
  // only after the log line has appeared, so it covers the whole wait.
  const auto start = std::chrono::steady_clock::now();
  drop(hw);
  EXPECT_TRUE(logged("drop #1 ..:BC): closing leftovers: no answer within 300 ms"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(300));
  t->clearFaults();
}

TEST_F(LinkTracking, ClosingEveryLinkSpendsItsLimitOnEachThatHangs) {
  for (int scale : {10, 1}) {  // scaled, then the real 1.5 s per link
    setTimings(saved_.scaled(scale));
    // Each round starts with an empty table, so links from the scaled round cannot add to the time
    // measured in the real one.
    tracker = std::make_shared<LinkTracker>();
    std::vector<std::shared_ptr<toydev::SimulatedToy>> toys;
    std::vector<std::unique_ptr<toydev::Hardware>> links;
    for (const char* a : {"BlePeer(00:00:00:00:00:01)", "BlePeer(00:00:00:00:00:02)"}) {
      toys.push_back(toy(a));
      toys.back()->setFault(toydev::SimulatedToy::Op::Disconnect, {0, "", true});
      links.push_back(connect(toys.back()));
      ASSERT_TRUE(links.back());
    }
    const auto start = std::chrono::steady_clock::now();
    strand.run(tracker->closeAllLinks());
    const auto took = std::chrono::steady_clock::now() - start;
    // Links are closed one after another, so the limits add up: two hanging links take at least
    // 300 ms when scaled by 10 and at least 3 s at real timings.
    EXPECT_GE(took, 2 * timings().closeLinkLimit) << scale;
    // A link leaves the table even though its disconnect never answered.
    EXPECT_FALSE(tracker->liveLink(toys[0]->address()));  // the table is empty
    for (auto& t : toys) t->clearFaults();
    // The hardware objects are destroyed on the strand, as in drop().
    strand.now([&] { links.clear(); });
  }
}

// A whole engine with its Bluetooth LE source replaced by scripted toys.
class EngineOverScriptedBle : public LinkTracking {
 protected:
  void SetUp() override {
    LinkTracking::SetUp();
    // The factory must be in place before hapticore_create, so that the engine gets the scripted
    // source. It captures this fixture, so TearDown has to remove it before the fixture goes.
    setBluetoothManagerFactory([this](const toydev::async::Executor& exec,
                                      toydev::async::Sender<toydev::SourceEvent> sink, bool,
                                      AdapterStateSink) {
      // Each engine gets a toy of its own at the same address, made on that engine's executor.
      auto t = testing::makeBleToy(exec, BleToySpec{"HL-Vibe", address});
      {
        // The factory may run on an engine thread while the test's thread uses the shelf.
        std::lock_guard lock(shelf.mutex);
        shelf.toys.push_back(t);
      }
      return std::make_unique<testing::ScriptedBleSource>(
          exec, std::move(sink), std::vector<std::shared_ptr<toydev::SimulatedToy>>{t});
    });
    ToyConfigStruct c{};
    c.struct_size = sizeof c;
    c.flags = TOY_CONFIG_USE_BLUETOOTH;
    char text[96];
    ASSERT_EQ(hapticore_create(&c, &engine, text, sizeof text), 0) << text;
  }
  void TearDown() override {
    // The order matters: the shelf lets go first, then the engine is destroyed while the sink and
    // the scaled timings are still in place, and the base class restores those last.
    releaseShelf();
    hapticore_destroy(engine);
    setBluetoothManagerFactory(nullptr);
    LinkTracking::TearDown();
  }
  // The toys run on their engine's strand: the shelf lets go of them while
  // that engine lives, so the engine frees them before its executor goes.
  void releaseShelf() {
    std::lock_guard lock(shelf.mutex);
    shelf.toys.clear();
  }
  std::optional<ToyEventStruct> waitFor(uint32_t kind, milliseconds limit = milliseconds(5000)) {
    std::optional<ToyEventStruct> found;
    testing::waitUntil(
        [&] {
          ToyEventStruct e;
          // Polling removes events, and those of other kinds are thrown away. A test must
          // therefore wait for kinds in the order they arrive: an event passed over by one wait
          // cannot be found by the next.
          while (toy_poll_event(engine, &e) == 1)
            if (e.kind == kind) {
              found = e;
              return true;
            }
          return false;
        },
        limit);
    return found;
  }

  const std::string address = "BlePeer(12:34:56:78:9A:BC)";
  testing::BleToyShelf shelf;
  HapticoreEngine engine = 0;
};

TEST_F(EngineOverScriptedBle, AUserDisconnectKeepsTheToyAwayUntilAUserScan) {
  ASSERT_EQ(toy_start_scan(engine), 0);
  auto added = waitFor(TOY_EVENT_DEVICE_ADDED);
  ASSERT_TRUE(added);
  EXPECT_STREQ(added->text, "Lantern Vibe");
  const uint32_t id = added->device;
  // A plain toy_start_scan counts as the user's own scan; toy_start_scan_ex with 0 counts as an
  // automatic one.
  EXPECT_TRUE(logged("[bp] scan start (user=true, restart=true, denied=0)"));
  ASSERT_EQ(toy_disconnect_device(engine, id), 0);
  auto done = waitFor(TOY_EVENT_DISCONNECTED);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->value, 0);
  EXPECT_TRUE(logged("[ble_link] disconnect ..:BC): link closed"));
  EXPECT_FALSE(shelf.find(address)->connected());

  // A background rescan sees the toy but leaves it alone.
  ASSERT_EQ(toy_start_scan_ex(engine, 0), 0);
  EXPECT_TRUE(logged("skipped: disconnected by the user less than 2s ago"));
  // 300 ms lies well inside the 2 s window, so the missing event is due to the denial and the test
  // does not wait for it to expire.
  EXPECT_FALSE(waitFor(TOY_EVENT_DEVICE_ADDED, milliseconds(300)));

  // The user's own scan lifts the deny.
  ASSERT_EQ(toy_start_scan(engine), 0);
  EXPECT_TRUE(logged("allow all (1 entries cleared)"));
  auto back = waitFor(TOY_EVENT_DEVICE_ADDED);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->device, id);  // the device keeps its number
}

TEST_F(EngineOverScriptedBle, AnAutomaticRescanRestartsScanningAtMostOncePerWindow) {
  // The timings are changed before the new engine is created, and the old engine is destroyed in
  // between. The factory stays installed, so the new engine also gets a scripted source.
  setTimings(saved_);  // the real ten seconds: both rescans fall inside it
  releaseShelf();
  hapticore_destroy(engine);
  ToyConfigStruct c{};
  c.struct_size = sizeof c;
  c.flags = TOY_CONFIG_USE_BLUETOOTH;
  // The same member holds the new handle, so TearDown destroys this engine.
  ASSERT_EQ(hapticore_create(&c, &engine, nullptr, 0), 0);
  ASSERT_EQ(toy_start_scan_ex(engine, 0), 0);
  EXPECT_TRUE(logged("[bp] scan start (user=false, restart=true, denied=0)"));
  // The second request comes at once, far inside the ten seconds, so it is accepted but does not
  // restart the scan.
  ASSERT_EQ(toy_start_scan_ex(engine, 0), 0);
  EXPECT_TRUE(logged("[bp] scan start (user=false, restart=false, denied=0)"));
  ASSERT_EQ(toy_stop_scan(engine), 0);
  EXPECT_TRUE(logged("[bp] scan stop"));
}

TEST_F(EngineOverScriptedBle, TheDenyEndsWithItsWindow) {
  ASSERT_EQ(toy_start_scan(engine), 0);
  auto added = waitFor(TOY_EVENT_DEVICE_ADDED);
  ASSERT_TRUE(added);
  ASSERT_EQ(toy_disconnect_device(engine, added->device), 0);
  ASSERT_TRUE(waitFor(TOY_EVENT_DISCONNECTED));
  // Counted from the disconnect event, so it covers the window as long as the denial began no
  // later than that event.
  std::this_thread::sleep_for(timings().denyWindow);
  // An automatic scan does not lift denials, so the toy's return shows that the window itself ran
  // out.
  ASSERT_EQ(toy_start_scan_ex(engine, 0), 0);
  EXPECT_TRUE(waitFor(TOY_EVENT_DEVICE_ADDED));
}

}  // namespace
}  // namespace qv::hapticore

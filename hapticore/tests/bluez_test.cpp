// The Bluetooth LE hardware manager over our BlueZ central, against the
// BlueZ stand-in on a private bus, on scaled timings: the adapter search,
// connects, the connected device, and whole engines with Bluetooth on.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "carnodex/carnodex.h"
#include "diag/classify.h"
#include "diag/log.h"
#include "engine/run_engine.h"
#include "engine/runtime.h"
#include "engine/timings.h"
#include "fake_bluez/fake_bluez.h"
#include "hapticore/hapticore.h"
#include "hapticore/tests/fault_backend.h"
#include "hapticore/tests/test_support.h"
#include "toydev/lantern_protocol.h"

namespace qv::hapticore {
namespace {

using namespace std::chrono_literals;
using qv::testing::FakeBluez;
using qv::testing::FakeToy;
using Clock = std::chrono::steady_clock;

constexpr const char* kToy = "12:34:56:78:9A:BC";

std::mutex gMutex;
std::vector<std::string> gLines;
void collect(uint32_t, const char* line) {
  std::lock_guard lock(gMutex);
  gLines.emplace_back(line);
}
// Counts lines, not occurrences, since the last clearLines. Tests that expect a line once compare
// this with 1 after the wait for a later line.
int linesWith(const std::string& part) {
  std::lock_guard lock(gMutex);
  int n = 0;
  for (const auto& l : gLines) n += l.find(part) != std::string::npos ? 1 : 0;
  return n;
}
// Position of the last line with the text, or -1.
int lastIndexOf(const std::string& part) {
  std::lock_guard lock(gMutex);
  // i runs one above the index, so the unsigned counter can stop at 0 instead of wrapping below
  // it.
  for (size_t i = gLines.size(); i > 0; --i)
    if (gLines[i - 1].find(part) != std::string::npos) return static_cast<int>(i - 1);
  return -1;
}
void clearLines() {
  std::lock_guard lock(gMutex);
  gLines.clear();
}
// A line logged before the call satisfies the wait at once. To wait for a repeat, clear the lines
// first or compare counts, as the tests below do.
bool waitLine(const std::string& part, std::chrono::milliseconds limit = 10s) {
  return testing::waitUntil([&] { return linesWith(part) > 0; }, limit);
}

// ---- Pure pieces ----

TEST(CarnodexNames, MakersAddressesAndAdapterIdentity) {
  EXPECT_EQ(carnodex::adapterMaker("USB\\VID_8087&PID_0A2B"), "Intel");
  EXPECT_EQ(carnodex::adapterMaker("USB\\VID_8087&VID_0A12"), "Cambridge Silicon Radio (CSR)");
  // The match is case-sensitive: the same id in lower case is not recognised.
  EXPECT_EQ(carnodex::adapterMaker("usb\\vid_8087"), "Unknown Manufacturer");
  EXPECT_EQ(carnodex::quoted("A\\B\"C"), "\"A\\\\B\\\"C\"");
  // The digits after v, p and d become VID, PID and REV in upper case, the form adapterMaker
  // reads.
  EXPECT_EQ(bluez::adapterIdFromModalias("usb:v8087p0a2bd0001"), "USB\\VID_8087&PID_0A2B&REV_0001");
  EXPECT_EQ(bluez::adapterIdFromModalias(""), "");
  const bluez::Address a = *bluez::parseAddress("12:34:56:78:9a:bc");
  EXPECT_EQ(bluez::peerIdText(a), "BlePeer(12:34:56:78:9A:BC)");
  // The label is two dots and the last four characters, here ":BC)". The log lines these tests
  // wait for name the toy this way, closing bracket included.
  EXPECT_EQ(diag::shortLabel(bluez::peerIdText(a)), "..:BC)");
  EXPECT_FALSE(bluez::parseAddress("12:34:56:78:9A"));
}

TEST(OfferedList, ExpiresAtSixSecondsAndTellsAdvertsApart) {
  // A made-up time: prune is handed its now, so the six seconds pass without sleeping.
  const Clock::time_point t0{};
  carnodex::PeripheralInfo info{
      std::string("HL-Vibe"), {1, 2, 3, 4, 5, 6}, {{7, {1}}}, {"a", "b"}, t0};
  carnodex::OfferedList list;
  list.add(info);
  // The limit belongs to the expired side: an age of 5999 ms is kept, one of exactly 6000 ms is
  // dropped.
  list.prune(t0 + 5999ms, 6s);
  EXPECT_TRUE(list.contains(info));  // 5.9 s: not again
  list.prune(t0 + 6000ms, 6s);
  EXPECT_FALSE(list.contains(info));  // 6.0 s: offered again

  list.add(info);
  carnodex::PeripheralInfo other = info;
  other.manufacturerData[7] = {2};
  EXPECT_FALSE(list.contains(other));
  other = info;
  // The services are compared in order, so {a, b} and {b, a} are different adverts.
  other.services = {"b", "a"};
  EXPECT_FALSE(list.contains(other));
  other = info;
  other.seenAt = t0 + 1s;  // the time takes no part
  EXPECT_TRUE(list.contains(other));
  carnodex::PeripheralInfo second = info;
  second.peripheralId = {9, 9, 9, 9, 9, 9};
  list.add(second);
  // Takes the entry by address, whatever its other fields; the second entry differs in the address
  // alone and stays.
  list.removeAddress(info.peripheralId);
  EXPECT_FALSE(list.contains(info));
  EXPECT_TRUE(list.contains(second));
}

// ---- Against the stand-in ----

class OverFakeBluez : public ::testing::Test {
 protected:
  // Gives the test a private bus with nothing on it yet: org.bluez appears when the test calls
  // serve. The bus address and the timings are set before an engine or central is made, and the
  // lines of an earlier test are cleared.
  void SetUp() override {
    ASSERT_TRUE(bluez.ok()) << bluez.reason();
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bluez.address().c_str(), 1);
    // Kept unscaled for TearDown, and for tests that need one timing too long to run out.
    saved = timings();
    setTimings(saved.scaled(10));
    // An engine installs the logger; the central's own tests make none.
    diag::installLogger();
    toy_set_log_sink(collect);
    clearLines();
  }
  void TearDown() override {
    if (engine != 0) hapticore_destroy(engine);
    toy_set_log_sink(nullptr);
    setTimings(saved);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

  void createEngine(uint32_t rate = 0) {
    ToyConfigStruct c{};
    c.struct_size = sizeof c;
    c.flags = 1;
    c.rate_limit_hz = rate;
    char text[96] = {};
    ASSERT_EQ(hapticore_create(&c, &engine, text, sizeof text), 0) << text;
  }
  // Drops the events that come before the match. Waits must follow the order in which events
  // arrive, or an event is lost to an earlier wait; those after the match stay queued.
  std::optional<ToyEventStruct> waitFor(uint32_t kind, std::chrono::milliseconds limit = 10s) {
    std::optional<ToyEventStruct> found;
    testing::waitUntil(
        [&] {
          ToyEventStruct e;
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
  // Puts the whole scene on the bus: the name, an adapter and one toy. The toy's script can be
  // changed later with setScript, so a test calls this once.
  void served(const FakeToy& toy = FakeToy{}) {
    bluez.serve();
    bluez.addAdapter();
    bluez.addToy(toy);
  }

  FakeBluez bluez;
  Timings saved;
  HapticoreEngine engine = 0;
};

TEST_F(OverFakeBluez, AMissingAdapterIsWarnedOfOnceAndALateOneIsFoundAndNamed) {
  bluez.serve();  // org.bluez without an adapter
  createEngine();
  ASSERT_TRUE(waitLine("Bluetooth LE adapter not found"));
  // Three polls without an adapter: a warning on each would raise the count checked at the end
  // above 1.
  std::this_thread::sleep_for(timings().adapterPoll * 3);
  bluez.addAdapter("usb:v8087p0a2bd0001");
  ASSERT_TRUE(waitLine("Bluetooth LE adapter found."));
  // quoted doubles the backslash of the ID, and the C++ literal doubles both again, hence four
  // here.
  EXPECT_TRUE(
      waitLine("[carnodex_adapter_task] Windows Bluetooth Adapter ID: "
               "\"USB\\\\VID_8087&PID_0A2B&REV_0001\""));
  EXPECT_TRUE(waitLine("Windows Bluetooth Adapter Manufacturer: Intel"));
  EXPECT_EQ(linesWith("Bluetooth LE adapter not found"), 1);
}

// Destroy lets the engine thread go while its back end still shuts down;
// the central's D-Bus objects are freed after that. A process that exits at
// once must not destroy static objects (sdbus-c++'s own) under that thread.
// A static made before destroy is destroyed after every later one: when it
// goes, no engine thread may be left.
struct NoEngineThreadAtStaticTeardown {
  // Reads each thread's name from /proc. The check leaves with _Exit, as exit must not be called
  // again while statics are being destroyed; code 7 tells this failure from those of
  // destroyThenExit. A thread that ends during the walk leaves an empty name, which does not
  // match.
  ~NoEngineThreadAtStaticTeardown() {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      if (name == "hapticore" || name == "hapticore-rt") std::_Exit(7);
    }
  }
};

// Runs in the death test's child. It returns 3 without a bus, 4 when the engine cannot be created
// and 5 when the adapter is not named in time; the good path does not return but ends in
// std::exit.
int destroyThenExit() {
  static NoEngineThreadAtStaticTeardown witness;
  {
    FakeBluez bluez;
    if (!bluez.ok()) return 3;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bluez.address().c_str(), 1);
    setTimings(timings().scaled(10));
    diag::installLogger();
    toy_set_log_sink(collect);
    bluez.serve();
    bluez.addAdapter();
    // Holds the shutdown back for half its limit, so the engine thread still has work after
    // destroy, yet the limit is not reached. Installed before the engine is created, whose back
    // end it wraps.
    setBackendWrapper([](std::shared_ptr<Backend> inner) {
      auto slow = std::make_shared<testing::FaultBackend>(std::move(inner));
      testing::Fault late;
      late.delay =
          std::chrono::duration_cast<std::chrono::milliseconds>(timings().shutdownBackendLimit / 2);
      slow->set(testing::Op::Shutdown, late);
      return slow;
    });
    ToyConfigStruct c{};
    c.struct_size = sizeof c;
    c.flags = 1;
    HapticoreEngine engine = 0;
    char text[96] = {};
    if (hapticore_create(&c, &engine, text, sizeof text) != 0) return 4;
    // The adapter's properties are parsed: the central holds variants.
    if (!waitLine("Windows Bluetooth Adapter Manufacturer: Intel")) return 5;
    hapticore_destroy(engine);
    toy_set_log_sink(nullptr);
  }  // the stand-in and its bus go first, as a test fixture's do
  // std::exit runs the static destructors, the witness among them; _Exit would skip them and prove
  // nothing.
  std::exit(0);
}

TEST(EngineExit, AProcessExitingRightAfterDestroyLetsTheEngineThreadEndFirst) {
  // The threadsafe style starts the test binary afresh for the child instead of going on from a
  // fork, so threads and locks of earlier tests cannot disturb it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(destroyThenExit()), ::testing::ExitedWithCode(0), "");
}

TEST_F(OverFakeBluez, AFailingListingIsReportedOnceEvenWhenAnEmptyOneFollows) {
  createEngine();  // nobody owns org.bluez yet
  ASSERT_TRUE(waitLine("Error retreiving BTLE adapters: "));
  // From here the listing succeeds but is empty. The error has already been told, so the not-found
  // warning must stay away, as the counts below check.
  bluez.serve();
  std::this_thread::sleep_for(timings().adapterPoll * 3);
  bluez.addAdapter("");
  ASSERT_TRUE(waitLine("Windows Bluetooth Adapter ID: \"\""));
  EXPECT_EQ(linesWith("Error retreiving BTLE adapters"), 1);
  EXPECT_EQ(linesWith("Bluetooth LE adapter not found"), 0);
  EXPECT_EQ(linesWith("Manufacturer: Unknown Manufacturer"), 1);
}

TEST_F(OverFakeBluez, AToyIsOfferedConnectedAnnouncedAndDrivenAtThePacedRate) {
  served();
  createEngine(20);  // one send per 50 ms
  ASSERT_EQ(toy_start_scan(engine), 0);
  std::optional<ToyEventStruct> added = waitFor(TOY_EVENT_DEVICE_ADDED);
  ASSERT_TRUE(added);
  EXPECT_STREQ(added->text, "Lantern Vibe");
  EXPECT_TRUE(waitLine("sighting ..:BC) (HL-Vibe) offered to the device manager"));
  EXPECT_TRUE(waitLine("connect ..:BC) succeeded"));
  std::optional<ToyEventStruct> battery = waitFor(TOY_EVENT_BATTERY);
  ASSERT_TRUE(battery);
  EXPECT_EQ(battery->value, 87);

  // Picks out the output commands by their first byte, so other writes to the toy do not count
  // against the rate.
  const auto outputs = [&] {
    std::vector<qv::testing::FakeWrite> out;
    for (const auto& w : bluez.writes(kToy))
      if (!w.bytes.empty() && w.bytes[0] == static_cast<uint8_t>(toydev::lantern::Op::Output))
        out.push_back(w);
    return out;
  };
  const auto start = Clock::now();
  // Sixty commands 5 ms apart take at least 300 ms. The level alternates between 0.5 and 0.75, so
  // no command repeats the one before it.
  for (int i = 1; i <= 60; ++i) {
    ASSERT_EQ(toy_send_scalar(engine, added->device, 0, TOY_OUTPUT_VIBRATE, i % 2 ? 0.5f : 0.75f),
              0);
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(testing::waitUntil([&] { return outputs().size() >= 2; }));
  // At 300 ms the bound below is 300 / 50 + 2 = 8 sends for 60 commands. The 2 leaves room for the
  // send at the start and for one that lands between this clock reading and the copy.
  const auto elapsed = Clock::now() - start;
  const std::vector<qv::testing::FakeWrite> sent = outputs();
  // Never more than one send per interval, however the commands came.
  EXPECT_LE(static_cast<int64_t>(sent.size()), elapsed / 50ms + 2);
  const auto last = toydev::lantern::decode(sent.back().bytes);
  ASSERT_TRUE(last);
  // 0.5 of 20 steps is 10 and 0.75 is 15; which one went out last depends on the pacing.
  EXPECT_TRUE(last->value == 10 || last->value == 15);  // steps of 0..20
}

TEST_F(OverFakeBluez, AUserDisconnectKeepsTheToyAwayUntilAUserScan) {
  // The window itself is timed by the link-tracking tests; here it cannot
  // run out, so only a user scan can bring the toy back.
  Timings t = timings();
  t.denyWindow = saved.denyWindow;
  setTimings(t);
  served();
  createEngine();
  ASSERT_EQ(toy_start_scan(engine), 0);
  std::optional<ToyEventStruct> added = waitFor(TOY_EVENT_DEVICE_ADDED);
  ASSERT_TRUE(added);
  ASSERT_EQ(toy_disconnect_device(engine, added->device), 0);
  std::optional<ToyEventStruct> gone = waitFor(TOY_EVENT_DISCONNECTED);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->value, 0);
  ASSERT_TRUE(testing::waitUntil([&] { return !bluez.connected(kToy); }));
  // It keeps advertising: offered again at once (its link went down), and
  // held back by link tracking.
  ASSERT_TRUE(testing::waitUntil([&] {
    // Sent anew on each try, as an advert that comes before the link loss is handled may not be
    // offered.
    bluez.advertise(kToy);
    return linesWith("sighting ..:BC) (HL-Vibe) skipped: disconnected by the user") > 0;
  }));
  EXPECT_EQ(bluez.calls(kToy, "Connect"), 1);
  ASSERT_EQ(toy_start_scan(engine), 0);  // a user scan lifts the deny
  EXPECT_TRUE(testing::waitUntil([&] {
    bluez.advertise(kToy);
    return bluez.calls(kToy, "Connect") == 2;
  }));
  EXPECT_TRUE(waitFor(TOY_EVENT_DEVICE_ADDED));
}

// ---- Connect and the connected device, driven directly ----

class CarnodexDirect : public OverFakeBluez {
 protected:
  void SetUp() override {
    OverFakeBluez::SetUp();
    runtime = std::make_unique<Runtime>(1, "carnodex-test");
  }
  void TearDown() override {
    // Everything of the central goes on its own strand, before the runtime.
    on([&]() -> toydev::async::Task<void> {
      events = {};
      hw.reset();
      peripheral.reset();
      handle = {};
      co_return;
    });
    runtime.reset();
    OverFakeBluez::TearDown();
  }
  // Blocks the test thread until the coroutine has ended. That is why the lambdas may capture
  // locals by reference. f holds those captures and lives as a parameter until then; a coroutine
  // made from a capturing lambda must not outlive the lambda object.
  template <class F>
  void on(F f) {
    runtime->runToCompletion(f());
  }
  // The adapter, scanning, and the toy's peripheral once it is seen.
  toydev::async::Task<void> find() {
    // Checks with EXPECT and leaves with co_return, because the plain return inside ASSERT does
    // not compile in a coroutine.
    auto central = bluez::Central::create(runtime->executor());
    EXPECT_TRUE(central) << central.error.text();
    if (!central) co_return;
    handle.central = *central.value;
    auto adapters = co_await handle.central->adapters();
    EXPECT_TRUE(adapters && !adapters.value->empty());
    if (!adapters || adapters.value->empty()) co_return;
    handle.adapter = adapters.value->front();
    co_await handle.adapter->startScan();
    const bluez::Address a = *bluez::parseAddress(kToy);
    // At most 500 waits of 10 ms, about five seconds; the loop ends as soon as the adapter knows
    // the address.
    for (int i = 0; i < 500 && !peripheral; ++i) {
      peripheral = handle.adapter->peripheral(a);
      if (!peripheral) co_await toydev::async::sleepFor(10ms);
    }
    EXPECT_TRUE(peripheral);
  }
  // Needs find to have filled peripheral and handle. A new creator is made for each connect.
  std::shared_ptr<carnodex::CarnodexHardwareCreator> creator() {
    return std::make_shared<carnodex::CarnodexHardwareCreator>(
        "HL-Vibe", std::map<uint16_t, bluez::Bytes>{}, std::vector<std::string>{}, peripheral,
        handle, false);
  }
  toydev::Result<std::unique_ptr<toydev::HardwareSetup>> connect() {
    toydev::Result<std::unique_ptr<toydev::HardwareSetup>> out;
    // Held in a local so that the creator lives until its coroutine has finished.
    auto c = creator();
    on([&]() -> toydev::async::Task<void> { out = co_await c->connect(); });
    return out;
  }
  static toydev::BluetoothLeSpecifier lantern() {
    toydev::BluetoothLeSpecifier s;
    s.services[toydev::lantern::kServiceUuid] = {{"tx", toydev::lantern::kTxUuid},
                                                 {"rx", toydev::lantern::kRxUuid}};
    return s;
  }
  // The full path to a usable device: serve, find, connect, set up. On failure it returns null
  // after recording why, so callers assert on the result. It calls served, hence once per test;
  // later devices are made with setScript and connect.
  std::unique_ptr<toydev::Hardware> setUpToy(const FakeToy& toy) {
    served(toy);
    on([&] { return find(); });
    auto setup = connect();
    EXPECT_TRUE(setup) << setup.error().debug();
    if (!setup) return nullptr;
    toydev::Result<std::unique_ptr<toydev::Hardware>> hw;
    on([&]() -> toydev::async::Task<void> {
      std::vector<toydev::ProtocolSpecifier> specs{lantern()};
      hw = co_await setup.value()->setUp(std::move(specs));
    });
    EXPECT_TRUE(hw) << hw.error().debug();
    return hw ? std::move(hw.value()) : nullptr;
  }

  std::unique_ptr<Runtime> runtime;
  std::unique_ptr<toydev::Hardware> hw;
  toydev::async::Receiver<toydev::HardwareEvent> events;
  carnodex::AdapterHandle handle;
  std::shared_ptr<bluez::Peripheral> peripheral;
};

TEST_F(CarnodexDirect, FailedConnectsAreReleasedAndReportedWithTheirTexts) {
  struct Case {
    const char* what;
    FakeToy toy;
    const char* error;
    const char* line;
    bool releaseHangs = false;
  };
  FakeToy noServices;
  noServices.gatt = false;
  FakeToy discovery;
  discovery.failDiscovery = true;
  FakeToy refused;
  refused.connect = FakeToy::Connect::Fail;
  refused.connectError = "org.bluez.Error.NotAuthorized";
  FakeToy hangs;
  hangs.connect = FakeToy::Connect::Hang;
  FakeToy refusedAndStuck = refused;
  refusedAndStuck.disconnectHangs = true;
  const Case cases[] = {
      {"no services", noServices, "the device offered no services",
       "connect ..:BC) failed: DeviceConnectionError(the device offered no services)"},
      {"discovery", discovery, "Carnodex error discovering characteristics: ",
       "[carnodex_hardware] Carnodex error discovering characteristics: "},
      {"refused", refused, "carnodex error: permission denied (org.bluez.Error.NotAuthorized",
       "connect ..:BC) failed: DeviceSpecificError(carnodex error: permission denied"},
      {"hangs", hangs, "connecting timed out", "connect ..:BC) timed out after 2s"},
      {"release hangs", refusedAndStuck, "carnodex error: permission denied",
       "connect ..:BC) failed: DeviceSpecificError(carnodex error: permission denied", true},
  };
  served(FakeToy{});
  on([&] { return find(); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bluez.setScript(c.toy);
    const int disconnects = bluez.calls(kToy, "Disconnect");
    const auto start = Clock::now();
    auto r = connect();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().display().find(c.error), std::string::npos) << r.error().display();
    // A release that hangs adds its whole limit before the pause.
    EXPECT_GE(Clock::now() - start,
              timings().releasePause + (c.releaseHangs ? timings().releaseTimeout : 0ms));
    EXPECT_GE(linesWith(c.line), 1) << c.line;
    EXPECT_EQ(bluez.calls(kToy, "Disconnect"), disconnects + 1);  // released
    // Frees the hanging calls and takes the link down, so the next case does not start with a
    // stale link and its extra Disconnect.
    bluez.releaseHeld();
    bluez.dropLink(kToy);
  }
  // Counted over all five cases: the discovery failure is logged by one case, once.
  EXPECT_EQ(linesWith("[carnodex_hardware] Carnodex error discovering characteristics"), 1);
}

TEST_F(CarnodexDirect, AStaleLinkIsDroppedFirstAndAFailedLinkQueryIsPassedOver) {
  FakeToy stale;
  stale.alreadyConnected = true;
  FakeToy query;
  // One query whether the toy is connected fails; the connect must go on as if there were no link.
  query.failConnectedQueries = 1;
  const struct {
    FakeToy toy;
    int staleLines;
    int disconnects;
  } cases[] = {{stale, 1, 1}, {query, 0, 0}};
  bool first = true;
  for (const auto& c : cases) {
    // served puts the adapter on the bus and must run once; the second case reuses the peripheral
    // and changes the script.
    if (first) {
      served(c.toy);
      on([&] { return find(); });
      first = false;
    } else {
      // The first case ends connected, which would look like a stale link to the second.
      bluez.dropLink(kToy);
      bluez.setScript(c.toy);
    }
    clearLines();
    const int disconnects = bluez.calls(kToy, "Disconnect");
    const int connects = bluez.calls(kToy, "Connect");
    auto r = connect();
    ASSERT_TRUE(r) << r.error().debug();
    EXPECT_EQ(linesWith("stale link found, dropping it before connecting"), c.staleLines);
    EXPECT_EQ(bluez.calls(kToy, "Disconnect"), disconnects + c.disconnects);
    EXPECT_EQ(bluez.calls(kToy, "Connect"), connects + 1);
    EXPECT_EQ(linesWith("connect ..:BC) succeeded"), 1);
    EXPECT_EQ(linesWith("failed"), 0);
  }
}

// A person waits 20 s, then the 2 s pause after the release; the test waits
// a tenth of both (every timing of the engine scales alike, so what comes
// first stays first).
TEST_F(CarnodexDirect, AConnectThatNeverCompletesEndsAfterTheTimeOutAndThePause) {
  // Pins the real values, so the scaled wait below stands for a known one: 20 s and 2 s become 2 s
  // and 0.2 s, at least 2.2 s in all.
  EXPECT_EQ(saved.connectTimeout, 20s);
  EXPECT_EQ(saved.releasePause, 2s);
  FakeToy hangs;
  hangs.connect = FakeToy::Connect::Hang;
  served(hangs);
  on([&] { return find(); });
  const auto start = Clock::now();
  auto r = connect();
  const auto took = Clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "connecting timed out");
  EXPECT_EQ(r.error().kind, toydev::Error::Kind::Connection);
  EXPECT_GE(took, timings().connectTimeout + timings().releasePause);
  EXPECT_EQ(linesWith("connect ..:BC) timed out after 2s; releasing the peripheral"), 1);
  bluez.releaseHeld();
}

TEST_F(CarnodexDirect, TheManagerFrontTellsTheAdapterStateAndFollowsBluetoothdComingBack) {
  bluez.serve();  // no adapter yet
  std::unique_ptr<carnodex::CarnodexCommunicationManager> manager;
  toydev::async::Receiver<toydev::SourceEvent> sink;
  std::mutex statesMutex;
  std::vector<AdapterState> states;
  // The callback may add a state while the test reads, so the last one is copied out under the
  // lock; empty means none told yet.
  const auto lastState = [&] {
    std::lock_guard lock(statesMutex);
    return states.empty() ? std::optional<AdapterState>() : states.back();
  };
  on([&]() -> toydev::async::Task<void> {
    auto channel = toydev::async::makeChannel<toydev::SourceEvent>(runtime->executor(), 256);
    sink = std::move(channel.second);
    // The callback refers to states and statesMutex, locals of the test, so the manager is reset
    // before the test ends.
    manager = std::make_unique<carnodex::CarnodexCommunicationManager>(
        runtime->executor(), std::move(channel.first), false, [&](AdapterState a) {
          std::lock_guard lock(statesMutex);
          states.push_back(a);
        });
    co_return;
  });
  ASSERT_TRUE(waitLine("Bluetooth LE adapter not found"));
  EXPECT_FALSE(manager->canScan());
  EXPECT_EQ(lastState(), AdapterState::missing);
  EXPECT_EQ(manager->name(), "CarnodexCommunicationManager");
  toydev::Status st;
  const auto start = [&] {
    on([&]() -> toydev::async::Task<void> { st = co_await manager->startScanning(); });
    return st;
  };
  // No adapter: the start says so at once, in words the classes read.
  ASSERT_FALSE(start());
  EXPECT_EQ(classify(st.error().display()), kClassNoAdapter);
  EXPECT_FALSE(manager->scanningStatus());

  bluez.addAdapter();
  ASSERT_TRUE(waitLine("Bluetooth LE adapter found."));
  EXPECT_TRUE(testing::waitUntil([&] { return manager->canScan(); }));
  EXPECT_TRUE(testing::waitUntil([&] { return lastState() == AdapterState::usable; }));
  on([&]() -> toydev::async::Task<void> {
    // Called and awaited apart, to look at the status in between: it is set by the call itself,
    // not by its completion.
    toydev::async::Task<toydev::Status> starting = manager->startScanning();
    EXPECT_TRUE(manager->scanningStatus());  // before the command is delivered
    st = co_await std::move(starting);
  });
  EXPECT_TRUE(st);
  EXPECT_TRUE(bluez.discovering());

  // Powered off: the state is told and a start fails as Bluetooth being off.
  bluez.setPowered(false);
  // The change arrives in its own time; a start before it could still find the adapter usable.
  EXPECT_TRUE(testing::waitUntil([&] { return lastState() == AdapterState::poweredOff; }));
  ASSERT_FALSE(start());
  EXPECT_EQ(classify(st.error().display()), kClassBluetoothOff);
  EXPECT_FALSE(manager->scanningStatus());
  bluez.setPowered(true);
  EXPECT_TRUE(testing::waitUntil([&] { return lastState() == AdapterState::usable; }));

  // bluetoothd goes and comes back: the task looks for the adapter again.
  bluez.stopServing();
  ASSERT_TRUE(waitLine("Bluetooth LE adapter lost; polling for it again."));
  EXPECT_TRUE(testing::waitUntil([&] { return lastState() == AdapterState::missing; }));
  ASSERT_FALSE(start());
  EXPECT_EQ(classify(st.error().display()), kClassNoAdapter);
  // The found line of the first adapter is still recorded and would satisfy the next wait at once.
  clearLines();
  bluez.serve();
  ASSERT_TRUE(waitLine("Bluetooth LE adapter found."));
  EXPECT_TRUE(testing::waitUntil([&] { return lastState() == AdapterState::usable; }));
  EXPECT_TRUE(start());
  EXPECT_TRUE(testing::waitUntil([&] { return bluez.discovering(); }));
  on([&]() -> toydev::async::Task<void> { st = co_await manager->stopScanning(); });
  EXPECT_TRUE(st);

  on([&]() -> toydev::async::Task<void> {
    manager.reset();
    sink = {};
    co_return;
  });
}

TEST_F(CarnodexDirect, SetUpMapsTheSpecifierAndToleratesAMissingCharacteristic) {
  FakeToy noRx;
  // The service lacks rx while the specifier still asks for it; set-up skips it with a log line
  // and keeps tx.
  noRx.withRx = false;
  hw = setUpToy(noRx);
  ASSERT_TRUE(hw);
  EXPECT_EQ(hw->endpoints(), std::vector<toydev::Endpoint>{"tx"});
  EXPECT_EQ(hw->address(), "BlePeer(12:34:56:78:9A:BC)");
  EXPECT_EQ(linesWith("Characteristic rx (6e7c0003-51a5-4d2e-9c2b-8f3e7a1c0d01) not found"), 1);

  // Without a Bluetooth LE specifier the set-up fails and lets go.
  auto again = connect();
  ASSERT_TRUE(again);
  toydev::Result<std::unique_ptr<toydev::Hardware>> none;
  on([&]() -> toydev::async::Task<void> {
    none = co_await again.value()->setUp(std::vector<toydev::ProtocolSpecifier>{});
  });
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().display().find("Can't find btle protocol specifier mapping for device "
                                        "HL-Vibe BlePeer(12:34:56:78:9A:BC)"),
            std::string::npos);
  EXPECT_TRUE(waitLine("setting up ..:BC) failed: "));
  on([&]() -> toydev::async::Task<void> { co_await hw->disconnect(); });
}

TEST_F(CarnodexDirect, WritesFallBackByTheCharacteristicsFlags) {
  hw = setUpToy(FakeToy{});
  ASSERT_TRUE(hw);
  // flags are what the toy's tx offers, withResponse is what the caller asks for, written is the
  // D-Bus write type that must arrive.
  struct Row {
    std::vector<std::string> flags;
    bool withResponse;
    const char* written;
    const char* line;  // nullptr: none
  };
  // The offered kind wins over the asked one: asking without a response on a tx with write alone
  // sends a request and logs the fall-back. With neither flag the asked kind is sent as it is.
  const Row rows[] = {
      {{"write"}, true, "request", nullptr},
      {{"write-without-response"}, true, "command", "Falling back to write-without-response!"},
      {{}, true, "request", "doesn't support write-with-response! No fallback available!"},
      {{"write-without-response"}, false, "command", nullptr},
      {{"write"}, false, "request", "Falling back to write-with-response!"},
      {{}, false, "command", "doesn't support write-without-response! No fallback available!"},
  };
  for (const Row& row : rows) {
    // The flags are read at set-up: set up a new device for each row.
    FakeToy t;
    t.txFlags = row.flags;
    bluez.setScript(t);
    // The old device is disconnected and freed on its strand before the next connect, so there is
    // no link left for that connect to drop.
    on([&]() -> toydev::async::Task<void> {
      co_await hw->disconnect();
      hw.reset();
    });
    auto setup = connect();
    ASSERT_TRUE(setup);
    toydev::Result<std::unique_ptr<toydev::Hardware>> next;
    on([&]() -> toydev::async::Task<void> {
      std::vector<toydev::ProtocolSpecifier> specs{lantern()};
      next = co_await setup.value()->setUp(std::move(specs));
    });
    ASSERT_TRUE(next);
    hw = std::move(next.value());
    // Lines pile up over the rows, so the check is for one more than before this write.
    const int before = row.line ? linesWith(row.line) : 0;
    toydev::Status st;
    on([&]() -> toydev::async::Task<void> {
      std::vector<uint8_t> stop{0x03};
      st = co_await hw->write("tx", std::move(stop), row.withResponse);
    });
    ASSERT_TRUE(st);
    EXPECT_EQ(bluez.writes(kToy).back().type, row.written);
    if (row.line) {
      EXPECT_EQ(linesWith(row.line), before + 1) << row.line;
    }
  }
  // A failed write is the device's own error and names the write.
  FakeToy failing;
  failing.writeError = "org.bluez.Error.Failed";
  bluez.setScript(failing);
  toydev::Status st;
  on([&]() -> toydev::async::Task<void> {
    std::vector<uint8_t> stop{0x03};
    st = co_await hw->write("tx", std::move(stop), true);
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().kind, toydev::Error::Kind::DeviceSpecific);
  EXPECT_EQ(classify(st.error().display()), kClassWriteFailed);
  EXPECT_EQ(linesWith("Carnodex device write error: "), 1);
}

TEST_F(CarnodexDirect, SubscriptionsAreIdempotentAndDisconnectAlwaysSucceeds) {
  hw = setUpToy(FakeToy{});
  ASSERT_TRUE(hw);
  on([&]() -> toydev::async::Task<void> {
    // Taken before the first subscription so the notification below is not missed.
    events = hw->eventStream();
    EXPECT_TRUE(co_await hw->unsubscribe("rx"));  // never subscribed: no call
    EXPECT_TRUE(co_await hw->subscribe("rx"));
    EXPECT_TRUE(co_await hw->subscribe("rx"));
  });
  // The unsubscribe without a subscription reached no StopNotify, and the two subscribes made one
  // StartNotify.
  EXPECT_EQ(bluez.calls(kToy, "StopNotify"), 0);
  EXPECT_EQ(bluez.calls(kToy, "StartNotify"), 1);
  bluez.notify(kToy, {0x85, 1, 3, 7, 0, 0, 0});
  std::optional<toydev::HardwareEvent> note;
  on([&]() -> toydev::async::Task<void> { note = co_await events.recv(); });
  ASSERT_TRUE(note);
  EXPECT_EQ(note->kind, toydev::HardwareEvent::Kind::Notification);
  EXPECT_EQ(note->endpoint, "rx");
  EXPECT_EQ(note->data, (std::vector<uint8_t>{0x85, 1, 3, 7, 0, 0, 0}));
  on([&]() -> toydev::async::Task<void> {
    EXPECT_TRUE(co_await hw->unsubscribe("rx"));
    EXPECT_TRUE(co_await hw->subscribe("rx"));
  });
  EXPECT_EQ(bluez.calls(kToy, "StopNotify"), 1);
  EXPECT_EQ(bluez.calls(kToy, "StartNotify"), 2);

  // A toy that never answers the disconnect: success once the limit passed.
  FakeToy hangs;
  hangs.disconnectHangs = true;
  bluez.setScript(hangs);
  const auto start = Clock::now();
  toydev::Status st;
  on([&]() -> toydev::async::Task<void> { st = co_await hw->disconnect(); });
  EXPECT_TRUE(st);
  EXPECT_GE(Clock::now() - start, timings().peripheralDisconnect);
  EXPECT_TRUE(waitLine("disconnect ..:BC) (was connected): timed out"));
  // Not connected: success, no call, no line.
  bluez.releaseHeld();
  bluez.setScript(FakeToy{});
  bluez.dropLink(kToy);
  const int calls = bluez.calls(kToy, "Disconnect");
  on([&]() -> toydev::async::Task<void> { st = co_await hw->disconnect(); });
  EXPECT_TRUE(st);
  EXPECT_EQ(bluez.calls(kToy, "Disconnect"), calls);
  EXPECT_EQ(linesWith("(was connected)"), 1);
  // The link went down: the device says so and its event task ends.
  std::optional<toydev::HardwareEvent> down;
  // The notification was taken above, so the next event must be the link loss; nothing came in
  // between.
  on([&]() -> toydev::async::Task<void> { down = co_await events.recv(); });
  ASSERT_TRUE(down);
  EXPECT_EQ(down->kind, toydev::HardwareEvent::Kind::Disconnected);
  EXPECT_TRUE(
      waitLine("Exiting carnodex notification/event loop for device BlePeer(12:34:56:78:9A:BC)"));
}

TEST_F(CarnodexDirect, TheAdapterTaskOffersAgainAfterAScanStartOrADropAndWaitsOnAFullSink) {
  Timings t = timings();
  t.offerExpiry = saved.offerExpiry;  // no offer ages out during the test
  setTimings(t);
  constexpr const char* kOther = "12:34:56:78:9A:CD";
  const std::string toyText = "BlePeer(12:34:56:78:9A:BC)",
                    otherText = "BlePeer(12:34:56:78:9A:CD)";
  served(FakeToy{});
  FakeToy other;
  other.address = kOther;
  other.name = std::string("HL-Sense");
  bluez.addToy(other);
  // Neither a name nor services, whatever its maker data: never offered
  // (any offer of it would show up below in place of the others).
  FakeToy silent;
  silent.address = "12:34:56:78:9A:DE";
  silent.name.reset();
  silent.manufacturerData[0x0F0F] = {7};
  bluez.addToy(silent);
  toydev::async::Sender<carnodex::AdapterCommand> commands;
  toydev::async::Receiver<toydev::SourceEvent> sink;
  auto present = std::make_shared<std::atomic<bool>>(false);
  on([&]() -> toydev::async::Task<void> {
    const toydev::async::Executor exec = runtime->executor();
    auto c = toydev::async::makeChannel<carnodex::AdapterCommand>(exec, 256);
    auto out = toydev::async::makeChannel<toydev::SourceEvent>(exec, 1);  // full after one
    commands = std::move(c.first);
    sink = std::move(out.second);
    // The task owns both channel ends it is given; the test keeps the sending side of the commands
    // and the receiving side of the offers.
    toydev::async::spawn(exec, carnodex::runAdapterTask(exec, std::move(out.first),
                                                        std::move(c.second), present, false, {}));
    co_return;
  });
  ASSERT_TRUE(waitLine("Bluetooth LE adapter found."));
  // Returns once the command is in its channel, which has room for 256, not once the task has
  // handled it; so it does not block while the task is stuck on a full sink.
  const auto command = [&](carnodex::AdapterCommand::Kind kind) {
    on([&]() -> toydev::async::Task<void> {
      carnodex::AdapterCommand c{kind, std::nullopt};
      toydev::async::Task<bool> sending = commands.send(std::move(c));
      co_await std::move(sending);
    });
  };
  // The address of the next offer (empty after ten seconds without one).
  const auto next = [&] {
    std::string address;
    on([&]() -> toydev::async::Task<void> {
      // Two layers: the outer is empty on a time-out, the inner when the channel has ended. An
      // event that is not a DeviceFound also leaves the address empty, so it fails the comparison.
      std::optional<std::optional<toydev::SourceEvent>> e =
          co_await toydev::async::withTimeout(sink.recv(), toydev::async::Duration(10s));
      if (e && *e)
        if (auto* found = std::get_if<toydev::DeviceFound>(&**e)) address = found->address;
    });
    return address;
  };
  // Keeps the toy's name and changes the one maker byte, which makes it a new advert to the
  // offered list.
  const auto changeData = [&](const char* address, uint8_t value) {
    bluez.changeAdvert(address, std::string(address == kToy ? "HL-Vibe" : "HL-Sense"),
                       {{0x0F0F, {value}}}, {});
  };

  command(carnodex::AdapterCommand::Kind::StartScanning);
  EXPECT_EQ(next(), toyText);
  EXPECT_EQ(next(), otherText);
  // The same advert again is not offered; a change is, at once. (Events
  // are taken in order, so the second offer shows the first was skipped.)
  bluez.advertise(kToy);
  bluez.advertise(silent.address);
  // If the repeat or the silent toy had been offered, its address would be read here before the
  // other toy's.
  changeData(kOther, 1);
  EXPECT_EQ(next(), otherText);
  // A scan start forgets every offer.
  command(carnodex::AdapterCommand::Kind::StartScanning);
  bluez.advertise(kToy);
  EXPECT_EQ(next(), toyText);
  bluez.advertise(kOther);
  EXPECT_EQ(next(), otherText);
  // A dropped link forgets that toy's offers only.
  // The task reads the drop from its own stream: the adverts go out only
  // once it has handled it, or the toy's could still count as offered.
  bluez.linkUp(kToy);
  bluez.dropLink(kToy);
  ASSERT_TRUE(waitLine("link of ..:BC) reported down"));
  // Sent first on purpose: had the drop cleared the other toy's offer too, next would return it
  // before the toy's.
  bluez.advertise(kOther);
  bluez.advertise(kToy);
  EXPECT_EQ(next(), toyText);
  EXPECT_EQ(linesWith("link of ..:BC) reported down"), 1);

  // A full sink holds the task, and the commands wait behind it. The
  // other toy was offered before: wait for its new offer's line.
  const std::string otherOffered = "sighting ..:CD) (HL-Sense) offered to the device manager";
  const int otherOffers = linesWith(otherOffered);
  // This offer fills the one place in the sink; the next one is logged and then waits to be sent,
  // with the task behind it.
  changeData(kToy, 2);
  changeData(kOther, 2);
  ASSERT_TRUE(testing::waitUntil([&] { return linesWith(otherOffered) > otherOffers; }));
  const int starts = linesWith("scan start requested");
  command(carnodex::AdapterCommand::Kind::StartScanning);
  // The command is in its channel but the task, still waiting on the sink, has not read it.
  EXPECT_EQ(linesWith("scan start requested"), starts);
  EXPECT_EQ(next(), toyText);
  EXPECT_EQ(next(), otherText);
  EXPECT_TRUE(testing::waitUntil([&] { return linesWith("scan start requested") == starts + 1; }));

  // A closed sink: the offer's line, then the failure.
  on([&]() -> toydev::async::Task<void> {
    // Dropping the receiver closes the channel, so the next send fails instead of waiting.
    sink = {};
    co_return;
  });
  // A new byte is needed, as an advert already offered would not reach the sink.
  changeData(kToy, 3);
  ASSERT_TRUE(waitLine("Device manager receiver dropped, cannot send device found message."));
  // Compares the last offer line, as the toy was offered several times before.
  EXPECT_LT(lastIndexOf("sighting ..:BC) (HL-Vibe) offered to the device manager"),
            lastIndexOf("Device manager receiver dropped"));
  on([&]() -> toydev::async::Task<void> {
    commands = {};
    co_return;
  });
}

}  // namespace
}  // namespace qv::hapticore

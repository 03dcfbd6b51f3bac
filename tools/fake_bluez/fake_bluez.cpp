/*
 * Plays BlueZ on a private bus, so that a client can scan, connect, write and be notified without
 * a radio. The constructor starts dbus-daemon and then a thread that opens the connection and runs
 * loop(). Public calls hand a closure to run(), which queues it for that thread and waits, and
 * D-Bus handlers run there too, so the adapter and toy state needs no lock. A toy is a script plus
 * live link state: a scan or an advert publishes its device object, Connect publishes its GATT
 * objects and linkDown() withdraws them. serve() goes before addAdapter(), as in main, so that the
 * object manager exists when objects announce themselves.
 */
#include "fake_bluez.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <sdbus-c++/sdbus-c++.h>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "service_env/service_env.h"

namespace qv::testing {

namespace {

constexpr const char* kAdapterIface = "org.bluez.Adapter1";
constexpr const char* kDeviceIface = "org.bluez.Device1";
constexpr const char* kServiceIface = "org.bluez.GattService1";
constexpr const char* kCharIface = "org.bluez.GattCharacteristic1";
constexpr const char* kAdapterPath = "/org/bluez/hci0";
constexpr const char* kServiceUuid = "6e7c0001-51a5-4d2e-9c2b-8f3e7a1c0d01";
// Tx and rx are named from the client's side: it writes to tx and is notified on rx.
constexpr const char* kTxUuid = "6e7c0002-51a5-4d2e-9c2b-8f3e7a1c0d01";
constexpr const char* kRxUuid = "6e7c0003-51a5-4d2e-9c2b-8f3e7a1c0d01";

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;
using Options = std::map<std::string, sdbus::Variant>;

// D-Bus path elements allow only letters, digits and underscores, so 12:34:56:78:9A:BC becomes
// /org/bluez/hci0/dev_12_34_56_78_9A_BC.
std::string devicePath(const std::string& address) {
  std::string p = std::string(kAdapterPath) + "/dev_" + address;
  for (char& c : p)
    if (c == ':') c = '_';
  return p;
}

// Little-endian, with no bounds check: the caller makes sure that four bytes exist from the given
// index. The bytes 57 00 00 00 give 87. The sum is built unsigned so that a set top bit is not
// shifted into a sign.
int32_t readI32(const Bytes& b, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
  return static_cast<int32_t>(v);
}

// Seven bytes, the value last and little-endian: -2 ends in FE FF FF FF. readI32() at index 3 is
// the inverse.
Bytes valueMessage(uint8_t op, uint8_t feature, uint8_t type, int32_t value) {
  const auto u = static_cast<uint32_t>(value);
  return Bytes{op,
               feature,
               type,
               static_cast<uint8_t>(u),
               static_cast<uint8_t>(u >> 8),
               static_cast<uint8_t>(u >> 16),
               static_cast<uint8_t>(u >> 24)};
}

}  // namespace

// The mutex guards only the posted queue and the stop flag. Timers are unlocked, because they are
// added and run on the fake's thread alone.
struct FakeBluez::State {
  // A null object pointer means that the object is not on the bus. The script can be replaced at
  // any time while the link state and the records beside it stay.
  struct Toy {
    FakeToy script;
    std::unique_ptr<sdbus::IObject> device;
    std::unique_ptr<sdbus::IObject> service;
    std::unique_ptr<sdbus::IObject> tx;
    std::unique_ptr<sdbus::IObject> rx;
    bool connected = false;
    bool resolved = false;
    bool notifying = false;
    int16_t rssi = -60;
    Bytes rxValue;
    std::vector<FakeWrite> writes;
    std::map<std::string, int> calls;
    std::map<std::pair<uint8_t, uint8_t>, int32_t> values;  // input readings
  };

  std::thread thread;
  // An eventfd in the poll set of loop(): writing to it ends a wait that may have no timeout.
  int wakeFd = -1;
  std::mutex mutex;
  std::deque<std::function<void()>> posted;
  bool stop = false;
  // Sorted by due time, so begin() is the next to run; a multimap keeps two that fall due at the
  // same instant.
  std::multimap<Clock::time_point, std::function<void()>> timers;

  // Owned by the fake's thread.
  std::unique_ptr<sdbus::IConnection> conn;
  std::unique_ptr<sdbus::IObject> root;
  std::unique_ptr<sdbus::IObject> adapter;
  std::string modalias;
  bool powered = true;
  bool discoveringNow = false;
  std::string scanError;
  std::map<std::string, Toy> toys;
  std::vector<std::shared_ptr<void>> held;  // calls a script never answers

  // Runs the function from loop(), not before the delay has passed. Call it on the fake's thread
  // only. The function should look its toy up again, since the link may have changed by then.
  void after(std::chrono::milliseconds d, std::function<void()> fn) {
    timers.emplace(Clock::now() + d, std::move(fn));
  }

  // Modalias and power state must be set before this, as the registration reads the first and the
  // announcement carries both.
  void createAdapter() {
    adapter = sdbus::createObject(*conn, kAdapterPath);
    // Any filter is accepted and ignored, so it does not change which toys appear.
    adapter->registerMethod("SetDiscoveryFilter")
        .onInterface(kAdapterIface)
        .implementedAs([](const Options&) {});
    adapter->registerMethod("StartDiscovery").onInterface(kAdapterIface).implementedAs([this] {
      // A scripted error wins over the one for a powered-off adapter.
      if (!scanError.empty()) throw sdbus::Error(scanError, "scanning refused");
      if (!powered) throw sdbus::Error("org.bluez.Error.NotReady", "Resource Not Ready");
      // The field changes before the signal, which takes the property's value from the getter.
      discoveringNow = true;
      adapter->emitPropertiesChangedSignal(kAdapterIface, {"Discovering"});
      // Toys that already have a device object are passed over and not announced a second time.
      for (auto& [address, toy] : toys)
        if (!toy.device) createDevice(toy);
    });
    adapter->registerMethod("StopDiscovery").onInterface(kAdapterIface).implementedAs([this] {
      discoveringNow = false;
      adapter->emitPropertiesChangedSignal(kAdapterIface, {"Discovering"});
    });
    adapter->registerProperty("Address").onInterface(kAdapterIface).withGetter([] {
      return std::string("00:1A:7D:DA:71:13");
    });
    adapter->registerProperty("Powered").onInterface(kAdapterIface).withGetter([this] {
      return powered;
    });
    adapter->registerProperty("Discovering").onInterface(kAdapterIface).withGetter([this] {
      return discoveringNow;
    });
    // With an empty modalias the property does not exist at all, which a client can tell from an
    // empty value.
    if (!modalias.empty())
      adapter->registerProperty("Modalias").onInterface(kAdapterIface).withGetter([this] {
        return modalias;
      });
    adapter->finishRegistration();
    adapter->emitInterfacesAddedSignal();
  }

  // Null for an unknown address. Map nodes do not move, so the pointer stays valid when other toys
  // are added.
  Toy* toy(const std::string& address) {
    auto it = toys.find(address);
    return it == toys.end() ? nullptr : &it->second;
  }

  // The handlers capture the address and look the toy up on each call, so they follow a script
  // that setScript() replaces later.
  void createDevice(Toy& t) {
    const std::string address = t.script.address;
    t.device = sdbus::createObject(*conn, devicePath(address));
    sdbus::IObject& d = *t.device;
    // Taking a Result makes this an asynchronous method: the reply can be withheld without
    // blocking the thread.
    d.registerMethod("Connect")
        .onInterface(kDeviceIface)
        .implementedAs(
            [this, address](sdbus::Result<>&& result) { connect(address, std::move(result)); });
    d.registerMethod("Disconnect")
        .onInterface(kDeviceIface)
        .implementedAs([this, address](sdbus::Result<>&& result) {
          Toy* t = toy(address);
          ++t->calls["Disconnect"];
          if (t->script.disconnectHangs) {
            // Returning without a reply leaves the client's call pending while the thread goes on
            // serving others.
            held.push_back(std::make_shared<sdbus::Result<>>(std::move(result)));
            return;
          }
          // The link goes down before the reply, so the client receives the property change first
          // and the answer after it.
          linkDown(*t);
          result.returnResults();
        });
    d.registerProperty("Address").onInterface(kDeviceIface).withGetter([address] {
      return address;
    });
    d.registerProperty("Adapter").onInterface(kDeviceIface).withGetter([] {
      return sdbus::ObjectPath(kAdapterPath);
    });
    // Whether the property exists is settled here, once: a toy published without a name does not
    // gain the property through a later script.
    if (t.script.name)
      d.registerProperty("Name").onInterface(kDeviceIface).withGetter([this, address] {
        return toy(address)->script.name.value_or("");
      });
    d.registerProperty("ManufacturerData").onInterface(kDeviceIface).withGetter([this, address] {
      std::map<uint16_t, sdbus::Variant> out;
      // Each company's bytes are wrapped in a variant, giving the a{qv} type that BlueZ uses for
      // this property.
      for (const auto& [company, bytes] : toy(address)->script.manufacturerData)
        out[company] = sdbus::Variant(bytes);
      return out;
    });
    d.registerProperty("UUIDs").onInterface(kDeviceIface).withGetter([this, address] {
      return toy(address)->script.advertisedServices;
    });
    d.registerProperty("RSSI").onInterface(kDeviceIface).withGetter([this, address] {
      return toy(address)->rssi;
    });
    d.registerProperty("Connected").onInterface(kDeviceIface).withGetter([this, address] {
      Toy* t = toy(address);
      // Each failed read uses up one count: with 2, two reads fail and the third tells the real
      // state.
      if (t->script.failConnectedQueries > 0) {
        --t->script.failConnectedQueries;
        throw sdbus::Error("org.bluez.Error.Failed", "the query failed");
      }
      return t->connected;
    });
    d.registerProperty("ServicesResolved").onInterface(kDeviceIface).withGetter([this, address] {
      return toy(address)->resolved;
    });
    d.finishRegistration();
    d.emitInterfacesAddedSignal();
  }

  // On success the order is: Connected signal, GATT objects, reply, and 5 ms later
  // ServicesResolved. A client that goes by the reply alone is therefore early and has to wait for
  // the property.
  void connect(const std::string& address, sdbus::Result<>&& result) {
    Toy* t = toy(address);
    ++t->calls["Connect"];
    switch (t->script.connect) {
      case FakeToy::Connect::Hang:
        held.push_back(std::make_shared<sdbus::Result<>>(std::move(result)));
        return;
      case FakeToy::Connect::Fail:
        result.returnError(sdbus::Error(t->script.connectError, "connect refused"));
        return;
      case FakeToy::Connect::Ok:
        break;
    }
    // A link that is already up, from linkUp() or alreadyConnected, gets no second signal but
    // still gets its GATT objects and resolves.
    if (!t->connected) {
      t->connected = true;
      t->device->emitPropertiesChangedSignal(kDeviceIface, {"Connected"});
    }
    // Objects left from an earlier Connect on the same link are kept, since creating them again
    // would claim their paths twice.
    if (t->script.gatt && !t->script.failDiscovery && !t->service) createGatt(*t);
    result.returnResults();
    // The link can drop within the 5 ms, so the toy is looked up and its state checked again.
    after(std::chrono::milliseconds(5), [this, address] {
      Toy* t = toy(address);
      if (t == nullptr || !t->connected) return;
      // Connect has already been answered with success here; the client only learns of the failure
      // from the dropped link.
      if (t->script.failDiscovery) {
        linkDown(*t);
        return;
      }
      t->resolved = true;
      t->device->emitPropertiesChangedSignal(kDeviceIface, {"ServicesResolved"});
    });
  }

  // Publishes the service first and then its characteristics, each path below its parent's. The
  // toy must have no service yet; linkDown() takes the objects away again.
  void createGatt(Toy& t) {
    const std::string address = t.script.address;
    const std::string base = devicePath(address) + "/service0010";
    t.service = sdbus::createObject(*conn, base);
    t.service->registerProperty("UUID").onInterface(kServiceIface).withGetter([] {
      return std::string(kServiceUuid);
    });
    t.service->registerProperty("Primary").onInterface(kServiceIface).withGetter([] {
      return true;
    });
    t.service->finishRegistration();
    t.service->emitInterfacesAddedSignal();

    t.tx = sdbus::createObject(*conn, base + "/char0011");
    t.tx->registerMethod("WriteValue")
        .onInterface(kCharIface)
        .implementedAs([this, address](const Bytes& value, const Options& options) {
          write(address, value, options);
        });
    t.tx->registerProperty("UUID").onInterface(kCharIface).withGetter([] {
      return std::string(kTxUuid);
    });
    t.tx->registerProperty("Flags").onInterface(kCharIface).withGetter([this, address] {
      return toy(address)->script.txFlags;
    });
    t.tx->finishRegistration();
    t.tx->emitInterfacesAddedSignal();

    // Without rx the pointer stays null, and notifyNow() then sends nothing.
    if (!t.script.withRx) return;
    t.rx = sdbus::createObject(*conn, base + "/char0013");
    t.rx->registerMethod("ReadValue")
        .onInterface(kCharIface)
        .implementedAs([this, address](const Options&) {
          Toy* t = toy(address);
          ++t->calls["ReadValue"];
          // Answers with the latest message, whether a read request in write() prepared it or a
          // notification carried it.
          return t->rxValue;
        });
    t.rx->registerMethod("StartNotify").onInterface(kCharIface).implementedAs([this, address] {
      Toy* t = toy(address);
      ++t->calls["StartNotify"];
      t->notifying = true;
    });
    t.rx->registerMethod("StopNotify").onInterface(kCharIface).implementedAs([this, address] {
      Toy* t = toy(address);
      ++t->calls["StopNotify"];
      t->notifying = false;
    });
    t.rx->registerProperty("UUID").onInterface(kCharIface).withGetter([] {
      return std::string(kRxUuid);
    });
    t.rx->registerProperty("Flags").onInterface(kCharIface).withGetter([this, address] {
      return toy(address)->script.rxFlags;
    });
    t.rx->registerProperty("Value").onInterface(kCharIface).withGetter([this, address] {
      return toy(address)->rxValue;
    });
    t.rx->finishRegistration();
    t.rx->emitInterfacesAddedSignal();
  }

  // Records a write and then plays the toy's side of the protocol. An exception thrown here goes
  // back to the client as the D-Bus error reply.
  void write(const std::string& address, const Bytes& value, const Options& options) {
    Toy* t = toy(address);
    ++t->calls["WriteValue"];
    std::string type = "request";
    auto it = options.find("type");
    // A missing type, or one that is not a string, is recorded as "request".
    if (it != options.end() && it->second.containsValueOfType<std::string>())
      type = it->second.get<std::string>();
    // Recorded before the scripted refusal, so writes() also shows the attempts that failed.
    t->writes.push_back(FakeWrite{value, type, Clock::now()});
    if (!t->script.writeError.empty()) throw sdbus::Error(t->script.writeError, "write refused");
    // The lantern protocol's reads and subscriptions.
    if (value.size() == 3 && value[0] == 0x04) {
      // A read request only prepares the answer; the client fetches it with ReadValue. With
      // nothing stored, 04 01 00 leaves 84 01 00 57 00 00 00, which is 87, and 04 01 02 leaves a
      // zero value.
      const auto key = std::make_pair(value[1], value[2]);
      const int32_t v = t->values.count(key) ? t->values[key] : (value[2] == 0 ? 87 : 0);
      t->rxValue = valueMessage(0x84, value[1], value[2], v);
    } else if (value.size() == 4 && value[0] == 0x05 && value[3] == 1) {
      // A subscription is answered at once with the current value, provided that StartNotify came
      // first. A last byte other than 1 is recorded and has no further effect.
      const auto key = std::make_pair(value[1], value[2]);
      notifyNow(*t, valueMessage(0x85, value[1], value[2], t->values[key]));
    }
  }

  // Without rx or StartNotify the message is dropped whole: neither the readable value nor the
  // stored readings change.
  void notifyNow(Toy& t, const Bytes& bytes) {
    if (!t.rx || !t.notifying) return;
    t.rxValue = bytes;
    // Keeps later read requests in step with what was notified: 85 01 02 0A 00 00 00 stores 10 for
    // the pair 1, 2.
    if (bytes.size() == 7 && bytes[0] == 0x85) t.values[{bytes[1], bytes[2]}] = readI32(bytes, 3);
    // BlueZ delivers a notification as a change of the Value property, so this signal is the
    // notification.
    t.rx->emitPropertiesChangedSignal(kCharIface, {"Value"});
  }

  // Shared by Disconnect, dropLink() and a failed discovery. Calling it on a link that is already
  // down does no harm, as each step checks for its object or for the earlier state.
  void linkDown(Toy& t) {
    t.notifying = false;
    // The removal signals need the objects alive, so all of them go out before the first reset.
    if (t.rx) t.rx->emitInterfacesRemovedSignal();
    if (t.tx) t.tx->emitInterfacesRemovedSignal();
    if (t.service) t.service->emitInterfacesRemovedSignal();
    t.rx.reset();
    t.tx.reset();
    t.service.reset();
    // Remembered so that the change is signalled only if there was a link, and after both fields
    // have their new values.
    const bool was = t.connected;
    t.connected = false;
    t.resolved = false;
    if (was && t.device)
      t.device->emitPropertiesChangedSignal(kDeviceIface, {"Connected", "ServicesResolved"});
  }
};

// If the daemon does not start, no thread is made, ok_ stays false and reason_ keeps what
// startDaemon() put there.
FakeBluez::FakeBluez() : state_(std::make_unique<State>()) {
  startDaemon();
  if (daemon_ < 0) return;
  // Made before the thread, which polls it from its first round.
  state_->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The connection is made on the fake's own thread, which alone uses it.
  std::promise<std::string> opened;
  std::future<std::string> result = opened.get_future();
  state_->thread = std::thread([this, &opened] {
    std::string error;
    // The socket file can exist before the daemon accepts on it, so a failed attempt is repeated
    // every 20 ms for about ten seconds.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
      try {
        state_->conn = sdbus::createSessionBusConnectionWithAddress(address_);
        break;
      } catch (const sdbus::Error& e) {
        error = e.what();
      }
      if (Clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // An empty string stands for success, and the constructor derives ok_ from that.
    opened.set_value(state_->conn ? std::string() : "cannot connect to the private bus: " + error);
    if (state_->conn) loop();
  });
  reason_ = result.get();
  ok_ = reason_.empty();
}

// Teardown goes from the inside out: bus objects, thread, connection, daemon, folder.
FakeBluez::~FakeBluez() {
  if (state_->thread.joinable()) {
    // The objects belong to the connection, so they are destroyed on its thread while it still
    // exists.
    run([this] {
      state_->held.clear();
      state_->toys.clear();
      state_->adapter.reset();
      state_->root.reset();
    });
    {
      std::lock_guard lock(state_->mutex);
      // Set only after the cleanup has run: loop() checks this flag before it takes tasks, so an
      // earlier stop would leave the cleanup undone.
      state_->stop = true;
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(state_->wakeFd, &one, sizeof one);
    state_->thread.join();
  }
  state_->conn.reset();
  if (state_->wakeFd >= 0) ::close(state_->wakeFd);
  if (daemon_ > 0) {
    kill(daemon_, SIGTERM);
    // Collects the ended child, which would otherwise remain as a zombie until the test process
    // exits.
    waitpid(daemon_, nullptr, 0);
  }
  if (!dir_.empty()) {
    // The overload with an error code does not throw, which matters in a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

// The folder must exist. The stream closes on return, so the file is complete before a daemon is
// started on it.
std::string writePrivateBusConfig(const std::filesystem::path& dir) {
  const std::string address = "unix:path=" + (dir / "bus").string();
  std::ofstream config(dir / "bus.conf");
  config << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>"
         << address
         << "</listen><auth>EXTERNAL</auth>"
            "<policy context=\"default\"><allow send_destination=\"*\"/>"
            "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n";
  return address;
}

// On failure daemon_ is negative and reason_ says why; the constructor tests the former.
void FakeBluez::startDaemon() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qvbluez-XXXXXX").string();
  // mkdtemp() replaces the X characters in place, so the string then holds the real folder name.
  if (mkdtemp(tmpl.data()) == nullptr) {
    reason_ = "no temporary folder";
    return;
  }
  dir_ = tmpl;
  address_ = writePrivateBusConfig(dir_);
  std::string program = "dbus-daemon";
  std::string configArg = "--config-file=" + (dir_ / "bus.conf").string();
  // Keeps the daemon as our direct child, so that daemon_ is the process to signal and wait for.
  std::string nofork = "--nofork";
  char* argv[] = {program.data(), configArg.data(), nofork.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // An environment of its own: the bus hands it to anything it runs.
  std::vector<std::string> env = qv::testing::serviceEnvironment(dir_ / "home", dir_ / "run");
  const auto envp = qv::testing::pointersTo(env);
  const int rc = posix_spawnp(&daemon_, argv[0], &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // After a failed spawn the pid is unspecified, so it is set back to the value that means no
    // daemon.
    daemon_ = -1;
    reason_ = "dbus-daemon could not be started (is it installed?)";
    return;
  }
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  // Running out of time is not reported here; the connection attempts that follow then fail and
  // supply the reason.
  while (!std::filesystem::exists(dir_ / "bus") && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Returns once the function has run, so closures may capture the caller's locals by reference.
// Never call it from the fake's own thread, which would wait for itself.
void FakeBluez::run(std::function<void()> fn) {
  if (!state_->thread.joinable()) return;
  // Shared because std::function needs a copyable closure and a promise can only be moved.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  {
    std::lock_guard lock(state_->mutex);
    state_->posted.push_back([fn = std::move(fn), done] {
      // A throwing task must still fulfil the promise, or the caller would wait forever. The error
      // itself is dropped.
      try {
        fn();
      } catch (...) {
      }
      done->set_value();
    });
  }
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(state_->wakeFd, &one, sizeof one);
  finished.wait();
}

// Each round runs posted tasks, then due timers, then pending D-Bus messages, and sleeps until the
// socket, the eventfd or the nearest deadline wakes it.
void FakeBluez::loop() {
  State& s = *state_;
  for (;;) {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(s.mutex);
      if (s.stop) return;
      // Taken in one swap and run outside the lock, so other threads can post meanwhile; what they
      // add waits for the next round.
      tasks.swap(s.posted);
    }
    for (auto& t : tasks) t();
    while (!s.timers.empty() && s.timers.begin()->first <= Clock::now()) {
      // Moved out and erased before the call, because the function may itself add timers.
      auto fn = std::move(s.timers.begin()->second);
      s.timers.erase(s.timers.begin());
      try {
        fn();
      } catch (...) {
      }
    }
    try {
      // Drained before polling: messages already read into the connection's buffer would not make
      // the descriptor readable again.
      while (s.conn->processPendingRequest()) {
      }
    } catch (...) {
    }
    const sdbus::IConnection::PollData pd = s.conn->getEventLoopPollData();
    int timeoutMs = -1;
    // The deadline is absolute, in microseconds of the monotonic clock, and the maximum value
    // means none. The rest is rounded up, so 1500 us left gives 2 ms; rounding down would wake too
    // early and spin.
    if (pd.timeout_usec != std::numeric_limits<uint64_t>::max()) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      const uint64_t nowUs = static_cast<uint64_t>(now.tv_sec) * 1000000u + now.tv_nsec / 1000;
      timeoutMs =
          pd.timeout_usec <= nowUs ? 0 : static_cast<int>((pd.timeout_usec - nowUs + 999) / 1000);
    }
    if (!s.timers.empty()) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(s.timers.begin()->first - Clock::now());
      const int ms = std::max<int>(0, static_cast<int>(left.count()));
      // A timeout of -1 means wait without limit, so it must not go into the minimum.
      timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
    }
    pollfd fds[2] = {{s.wakeFd, POLLIN, 0}, {pd.fd, pd.events, 0}};
    ::poll(fds, 2, timeoutMs);
    if ((fds[0].revents & POLLIN) != 0) {
      // Reading resets the counter, without which poll would return at once every time. Several
      // wake-ups may merge into one, since a round takes the whole queue.
      uint64_t v = 0;
      [[maybe_unused]] ssize_t n = ::read(s.wakeFd, &v, sizeof v);
    }
  }
}

void FakeBluez::serve() {
  run([this] {
    state_->conn->requestName("org.bluez");
    state_->root = sdbus::createObject(*state_->conn, "/");
    // One object manager at the root covers every path below it, adapter, devices and GATT objects
    // alike.
    state_->root->addObjectManager();
  });
}

// Only the name goes. The objects and the toys' state remain as they were.
void FakeBluez::stopServing() {
  run([this] { state_->conn->releaseName("org.bluez"); });
}

// Needs a published device and a link that is down, else nothing happens. No GATT objects appear
// and the services stay unresolved until the client calls Connect.
void FakeBluez::linkUp(const std::string& address) {
  run([this, address] {
    State::Toy* t = state_->toy(address);
    if (t == nullptr || t->connected || !t->device) return;
    t->connected = true;
    t->device->emitPropertiesChangedSignal(kDeviceIface, {"Connected"});
  });
}

void FakeBluez::addAdapter(const std::string& modalias, bool powered) {
  run([this, modalias, powered] {
    state_->modalias = modalias;
    state_->powered = powered;
    state_->createAdapter();
  });
}

void FakeBluez::setPowered(bool powered) {
  run([this, powered] {
    state_->powered = powered;
    if (state_->adapter) state_->adapter->emitPropertiesChangedSignal(kAdapterIface, {"Powered"});
  });
}

void FakeBluez::setScanError(const std::string& dbusError) {
  run([this, dbusError] { state_->scanError = dbusError; });
}

bool FakeBluez::discovering() {
  bool d = false;
  run([&] { d = state_->discoveringNow; });
  return d;
}

// During a scan the toy is published at once, otherwise by the next StartDiscovery. With
// alreadyConnected its device first appears with Connected already true.
void FakeBluez::addToy(const FakeToy& toy) {
  run([this, toy] {
    State::Toy& t = state_->toys[toy.address];
    t.script = toy;
    t.connected = toy.alreadyConnected;
    if (state_->discoveringNow && state_->adapter) state_->createDevice(t);
  });
}

// Replaces the script alone: link state, recorded writes and call counts stay, and an unknown
// address is ignored.
void FakeBluez::setScript(const FakeToy& toy) {
  run([this, toy] {
    if (State::Toy* t = state_->toy(toy.address)) t->script = toy;
  });
}

// Has no effect outside a scan. The first sighting publishes the device, later ones only signal a
// new signal strength.
void FakeBluez::advertise(const std::string& address) {
  run([this, address] {
    State::Toy* t = state_->toy(address);
    if (t == nullptr || !state_->discoveringNow) return;
    if (!t->device) {
      state_->createDevice(*t);
      return;
    }
    // Switches between -60 and -61 so that each sighting carries a changed value.
    t->rssi = static_cast<int16_t>(t->rssi == -60 ? -61 : -60);
    t->device->emitPropertiesChangedSignal(kDeviceIface, {"RSSI"});
  });
}

// The signal goes out for a published device even when no scan runs. It does not list the name,
// which a client sees only by reading the property.
void FakeBluez::changeAdvert(const std::string& address, std::optional<std::string> name,
                             std::map<uint16_t, std::vector<uint8_t>> manufacturerData,
                             std::vector<std::string> services) {
  run([=, this] {
    State::Toy* t = state_->toy(address);
    if (t == nullptr) return;
    t->script.name = name;
    t->script.manufacturerData = manufacturerData;
    t->script.advertisedServices = services;
    if (t->device)
      t->device->emitPropertiesChangedSignal(kDeviceIface,
                                             std::vector<std::string>{"ManufacturerData", "UUIDs"});
  });
}

// Goes through the same steps as a client's Disconnect but is not counted in calls().
void FakeBluez::dropLink(const std::string& address) {
  run([this, address] {
    if (State::Toy* t = state_->toy(address)) state_->linkDown(*t);
  });
}

void FakeBluez::notify(const std::string& address, const std::vector<uint8_t>& bytes) {
  run([this, address, bytes] {
    if (State::Toy* t = state_->toy(address)) state_->notifyNow(*t, bytes);
  });
}

void FakeBluez::releaseHeld() {
  run([this] { state_->held.clear(); });
}

// The copy is made on the fake's thread, so the caller gets a snapshot that later writes do not
// change.
std::vector<FakeWrite> FakeBluez::writes(const std::string& address) {
  std::vector<FakeWrite> out;
  run([&] {
    if (State::Toy* t = state_->toy(address)) out = t->writes;
  });
  return out;
}

// Methods that were not called, or are not counted, give 0, and so does an unknown address.
int FakeBluez::calls(const std::string& address, const std::string& method) {
  int n = 0;
  run([&] {
    if (State::Toy* t = state_->toy(address)) n = t->calls[method];
  });
  return n;
}

bool FakeBluez::connected(const std::string& address) {
  bool c = false;
  run([&] {
    if (State::Toy* t = state_->toy(address)) c = t->connected;
  });
  return c;
}

bool FakeBluez::notifying(const std::string& address) {
  bool c = false;
  run([&] {
    if (State::Toy* t = state_->toy(address)) c = t->notifying;
  });
  return c;
}

}  // namespace qv::testing

/*
 * Builds the toy-device stack from the bottom up and hands back one back end over it:
 * configuration, link tracker, device manager with its sources, server, client, then the directory
 * and the event forwarder. Later layers are made from earlier ones, so the order is fixed, and a
 * step that fails ends the build with a text in error and no backend. The Bluetooth source comes
 * from a process-wide factory that can be swapped under a mutex.
 */
#include "bp/connect.h"

#include <mutex>

#include "toydev/device_config.h"
#include "toydev/device_manager.h"
#include "toydev/simulated.h"

namespace qv::hapticore {

namespace {
std::mutex gFactoryMutex;
// The pointer is set once and its target is never deleted, so no destructor runs on it at exit. An
// empty function inside means there is no override.
BleManagerFactory* gFactoryOverride = new BleManagerFactory;
}  // namespace

BleManagerFactory defaultBluetoothManagerFactory();

BleManagerFactory bluetoothManagerFactory() {
  std::lock_guard lock(gFactoryMutex);
  // Returned by value while the lock is held, so the caller works on its own copy when the
  // override changes later.
  if (*gFactoryOverride) return *gFactoryOverride;
  return defaultBluetoothManagerFactory();
}

void setBluetoothManagerFactory(BleManagerFactory factory) {
  std::lock_guard lock(gFactoryMutex);
  *gFactoryOverride = std::move(factory);
}

toydev::async::Task<ConnectResult> connectBackend(toydev::async::Executor exec, StartSettings start,
                                                  NoticeSender notices) {
  ConnectResult out;
  // 1. The built-in base database, no base or user configuration.
  auto builder = toydev::DeviceConfigurationBuilder::load(std::nullopt, std::nullopt);
  if (!builder) {
    out.error = "base device config: " + builder.error().display();
    co_return out;
  }
  // 2.-3. Simulated devices, checked when the configuration is finished.
  for (const std::string& name : start.simulatedDevices) {
    toydev::SimulatedDeviceEntry entry;
    entry.archetype = name;
    builder.value().addSimulated(std::move(entry));
  }
  auto config = builder.value().finish();
  if (!config) {
    out.error = "device config: " + config.error().display();
    co_return out;
  }
  // 4. A user-device record for every simulated device before the server starts.
  for (const toydev::SimulatedDeviceEntry& e : config.value()->simulatedDevices()) {
    const toydev::UserDeviceIdentifier id{e.address.value_or(""), "simulated", e.identifier};
    config.value()->deviceDefinition(id);
  }
  // 5.-9. Link tracker, device manager and its sources.
  auto tracker = std::make_shared<LinkTracker>();
  toydev::DeviceManagerBuilder managerBuilder(config.value());
  if (start.bluetooth) {
    // The sink captures its own copy of notices, since it can outlive this coroutine and notices
    // is moved away in the last step.
    AdapterStateSink states = [notices](AdapterState state) {
      notices.send(notice::AdapterState{static_cast<uint8_t>(state)});
    };
    managerBuilder.addSource(std::make_unique<LinkTrackingBuilder>(
        tracker, false, bluetoothManagerFactory(), std::move(states)));
  }
  if (!config.value()->simulatedDevices().empty())
    managerBuilder.addSource(
        std::make_unique<toydev::SimulatedCommunicationManagerBuilder>(config.value()));
  auto manager = managerBuilder.finish(exec);
  if (!manager) {
    out.error = "device manager: " + manager.error().display();
    co_return out;
  }
  // 10.-12. Server under the library's default name, its device manager, the connector.
  auto server = toydev::Server::create(exec, manager.value());
  if (!server) {
    out.error = "server: " + server.error().display();
    co_return out;
  }
  std::shared_ptr<toydev::DeviceManager> managerHandle = server.value()->deviceManager();
  toydev::InProcessConnector connector(server.value());
  // 13.-14. The client and its handshake.
  auto client = toydev::Client::create(exec, kClientName);
  // Taken before the handshake; the forwarder that drains it starts only once connect has
  // succeeded.
  toydev::async::Receiver<toydev::ClientEvent> events = client->takeEvents();
  toydev::Status connected = co_await client->connect(connector);
  if (!connected) {
    out.error = "connect: " + connected.error().display();
    co_return out;
  }
  // 15.-17. Directory, forwarder, back end.
  auto directory = std::make_shared<DeviceDirectory>();
  // Forwarder and back end share one directory and one tracker, so a change made by either is seen
  // by the other.
  toydev::async::spawn(
      exec, runClientEvents(exec, std::move(events), managerHandle, notices, directory, tracker));
  out.backend = std::make_shared<ToydevBackend>(client, directory, tracker, managerHandle,
                                                std::move(notices));
  co_return out;
}

}  // namespace qv::hapticore

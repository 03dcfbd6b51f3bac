/*
 * Lets tests meet simulated toys by way of a scan. A source, once told to scan, sends a find for
 * each toy that is not connected; the find carries a connector, and connecting yields a simulated
 * setup over that same toy. Because source, connector and shelf share the toy objects, a test
 * thread can look a toy up by its address and watch the very one the engine talks to.
 */
#pragma once

// Test toys offered as Bluetooth LE peripherals: simulated toys speaking the
// lantern protocol, sighted under a lantern advert by a scripted source.

#include <mutex>
#include <string>
#include <vector>

#include "toydev/device_database.h"
#include "toydev/hardware.h"
#include "toydev/lantern_protocol.h"
#include "toydev/simulated.h"

namespace qv::hapticore::testing {

struct BleToySpec {
  std::string name;     // the advertised name
  std::string address;  // the address text
};

class BleToyConnector final : public toydev::HardwareConnector {
 public:
  BleToyConnector(toydev::async::Executor exec, std::shared_ptr<toydev::SimulatedToy> toy,
                  std::string advertised)
      : exec_(std::move(exec)), toy_(std::move(toy)), advertised_(std::move(advertised)) {}
  std::string debugText() const override { return "BleToyConnector{" + toy_->address() + "}"; }
  // The advert pairs the advertised name with the lantern service id, so the toy is recognised as
  // a lantern device.
  toydev::CommunicationSpecifier specifier() const override {
    return toydev::BluetoothLeSpecifier::fromAdvert(advertised_, {},
                                                    {toydev::lantern::kServiceUuid});
  }
  // Each call builds a new setup around the shared toy, so the toy's state carries over from one
  // connection to the next.
  toydev::async::Task<toydev::Result<std::unique_ptr<toydev::HardwareSetup>>> connect() override {
    co_return toydev::makeSimulatedSetup(exec_, toy_, std::chrono::milliseconds(0), false);
  }

 private:
  toydev::async::Executor exec_;
  std::shared_ptr<toydev::SimulatedToy> toy_;
  std::string advertised_;
};

// Offers every toy at each start of scanning.
class ScriptedBleSource final : public toydev::HardwareCommunicationManager {
 public:
  ScriptedBleSource(toydev::async::Executor exec, toydev::async::Sender<toydev::SourceEvent> sink,
                    std::vector<std::shared_ptr<toydev::SimulatedToy>> toys)
      : exec_(std::move(exec)), sink_(std::move(sink)), toys_(std::move(toys)) {}
  std::string name() const override { return "ScriptedBleSource"; }
  // All finds are sent before the call returns, in list order.
  toydev::async::Task<toydev::Status> startScanning() override {
    scanning_ = true;
    for (const auto& toy : toys_) {
      // A connected toy is not offered again; once it has disconnected, the next start of scanning
      // offers it.
      if (toy->connected()) continue;
      toydev::SourceEvent found{
          toydev::DeviceFound{toy->archetype(), toy->address(),
                              std::make_shared<BleToyConnector>(exec_, toy, toy->archetype())}};
      co_await sink_.send(std::move(found));
    }
    co_return toydev::okStatus();
  }
  // Only lowers the flag; finds already sent stay with the receiver.
  toydev::async::Task<toydev::Status> stopScanning() override {
    scanning_ = false;
    co_return toydev::okStatus();
  }
  bool scanningStatus() const override { return scanning_; }
  bool canScan() const override { return true; }

 private:
  toydev::async::Executor exec_;
  toydev::async::Sender<toydev::SourceEvent> sink_;
  std::vector<std::shared_ptr<toydev::SimulatedToy>> toys_;
  bool scanning_ = false;
};

// The toys the scripted sources made, for the test thread.
struct BleToyShelf {
  // Guards toys; whoever adds one must hold it, since find may run on another thread.
  std::mutex mutex;
  std::vector<std::shared_ptr<toydev::SimulatedToy>> toys;
  std::shared_ptr<toydev::SimulatedToy> find(const std::string& address) {
    std::lock_guard lock(mutex);
    // Searches from the newest, so if two toys share an address, the one added last is returned.
    for (auto it = toys.rbegin(); it != toys.rend(); ++it)
      if ((*it)->address() == address) return *it;
    return nullptr;
  }
};

// The spec's name must be one the built-in lantern protocol defines, because the definition found
// for it is used without a check.
inline std::shared_ptr<toydev::SimulatedToy> makeBleToy(const toydev::async::Executor& exec,
                                                        const BleToySpec& spec) {
  auto db = toydev::DeviceDatabase::builtIn();
  const toydev::ProtocolDefinition* lantern = db.value().protocol("lantern");
  auto def = lantern->definitionFor(spec.name);
  return std::make_shared<toydev::SimulatedToy>(exec, spec.name, spec.address, *def);
}

}  // namespace qv::hapticore::testing

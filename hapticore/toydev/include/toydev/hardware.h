#pragma once

// The hardware-manager interface: how device sources (Bluetooth LE, the
// simulated toys) offer devices to the device manager and how the device
// manager talks to a connected device.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "toydev/async.h"
#include "toydev/result.h"
#include "toydev/types.h"

namespace qv::toydev {

struct HardwareEvent {
  enum class Kind { Notification, Disconnected };
  Kind kind = Kind::Notification;
  std::string address;
  Endpoint endpoint;
  std::vector<uint8_t> data;
};

struct HardwareReading {
  Endpoint endpoint;
  std::vector<uint8_t> data;
};

// The operations behind a connected device, supplied by its source.
class HardwareInternal {
 public:
  virtual ~HardwareInternal() = default;
  virtual async::Receiver<HardwareEvent> eventStream() = 0;
  virtual async::Task<Status> disconnect() = 0;
  virtual async::Task<Result<HardwareReading>> read(Endpoint endpoint) = 0;
  virtual async::Task<Status> write(Endpoint endpoint, std::vector<uint8_t> data,
                                    bool withResponse) = 0;
  virtual async::Task<Status> subscribe(Endpoint endpoint) = 0;
  virtual async::Task<Status> unsubscribe(Endpoint endpoint) = 0;
};

// A connected device as the device manager holds it.
class Hardware {
 public:
  Hardware(std::string name, std::string address, std::vector<Endpoint> endpoints,
           std::chrono::milliseconds messageGap, bool keepAlive,
           std::optional<UserDeviceIdentifier> identifier,
           std::unique_ptr<HardwareInternal> internal)
      : name_(std::move(name)),
        address_(std::move(address)),
        endpoints_(std::move(endpoints)),
        messageGap_(messageGap),
        keepAlive_(keepAlive),
        identifier_(std::move(identifier)),
        internal_(std::move(internal)) {}

  const std::string& name() const { return name_; }
  const std::string& address() const { return address_; }
  const std::vector<Endpoint>& endpoints() const { return endpoints_; }
  std::chrono::milliseconds messageGap() const { return messageGap_; }
  bool keepAlive() const { return keepAlive_; }
  const std::optional<UserDeviceIdentifier>& identifier() const { return identifier_; }
  bool hasEndpoint(const Endpoint& e) const;

  async::Receiver<HardwareEvent> eventStream() { return internal_->eventStream(); }
  async::Task<Status> disconnect() { return internal_->disconnect(); }
  async::Task<Result<HardwareReading>> read(Endpoint e) { return internal_->read(std::move(e)); }
  async::Task<Status> write(Endpoint e, std::vector<uint8_t> data, bool withResponse) {
    return internal_->write(std::move(e), std::move(data), withResponse);
  }
  async::Task<Status> subscribe(Endpoint e) { return internal_->subscribe(std::move(e)); }
  async::Task<Status> unsubscribe(Endpoint e) { return internal_->unsubscribe(std::move(e)); }

 private:
  std::string name_;
  std::string address_;
  std::vector<Endpoint> endpoints_;
  std::chrono::milliseconds messageGap_;
  bool keepAlive_;
  std::optional<UserDeviceIdentifier> identifier_;
  std::unique_ptr<HardwareInternal> internal_;
};

// Made by a connector: maps the chosen protocol onto the device.
class HardwareSetup {
 public:
  virtual ~HardwareSetup() = default;
  virtual async::Task<Result<std::unique_ptr<Hardware>>> setUp(
      std::vector<ProtocolSpecifier> specifiers) = 0;
};

using CommunicationSpecifier = std::variant<BluetoothLeSpecifier, SimulatedSpecifier>;

// What a source offers with each device it found.
class HardwareConnector {
 public:
  virtual ~HardwareConnector() = default;
  virtual std::string debugText() const = 0;
  virtual CommunicationSpecifier specifier() const = 0;
  virtual async::Task<Result<std::unique_ptr<HardwareSetup>>> connect() = 0;
};

struct DeviceFound {
  std::string name;
  std::string address;
  std::shared_ptr<HardwareConnector> connector;
};
struct ScanningFinished {};
using SourceEvent = std::variant<DeviceFound, ScanningFinished>;

class HardwareCommunicationManager {
 public:
  virtual ~HardwareCommunicationManager() = default;
  virtual std::string name() const = 0;
  virtual async::Task<Status> startScanning() = 0;
  virtual async::Task<Status> stopScanning() = 0;
  virtual bool scanningStatus() const = 0;
  virtual bool canScan() const = 0;
};

class HardwareCommunicationManagerBuilder {
 public:
  virtual ~HardwareCommunicationManagerBuilder() = default;
  virtual std::unique_ptr<HardwareCommunicationManager> finish(
      const async::Executor& exec, async::Sender<SourceEvent> events) = 0;
};

// Whether the calling thread is running a handler of this executor (so a
// task may be started from a destructor).
bool runningInThisThread(const async::Executor& exec);

}  // namespace qv::toydev

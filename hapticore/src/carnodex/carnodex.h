#pragma once

// The engine's Bluetooth LE hardware manager over our BlueZ central: the
// manager front, its adapter task (adapter search, scans, offers), the
// connector that connects an offered peripheral and the connected device.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ble_link/link_tracker.h"
#include "bluez/central.h"
#include "toydev/async.h"
#include "toydev/hardware.h"

namespace qv::hapticore::carnodex {

inline constexpr const char* kAdapterTarget =
    "vellamor_server_hwmgr_carnodex::carnodex_adapter_task";
inline constexpr const char* kManagerTarget =
    "vellamor_server_hwmgr_carnodex::carnodex_comm_manager";
inline constexpr const char* kHardwareTarget = "vellamor_server_hwmgr_carnodex::carnodex_hardware";
inline constexpr const char* kManagerName = "CarnodexCommunicationManager";

// The fingerprint of one offer; seenAt takes no part in equality.
struct PeripheralInfo {
  std::optional<std::string> name;
  bluez::Address peripheralId{};
  std::map<uint16_t, bluez::Bytes> manufacturerData;
  std::vector<std::string> services;
  std::chrono::steady_clock::time_point seenAt{};
  bool operator==(const PeripheralInfo& o) const {
    return name == o.name && peripheralId == o.peripheralId &&
           manufacturerData == o.manufacturerData && services == o.services;
  }
  std::string debug() const;
};

// The offers of the last expiry window, oldest first.
class OfferedList {
 public:
  // Drops every fingerprint aged `expiry` or more.
  void prune(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration expiry);
  bool contains(const PeripheralInfo& info) const;
  void add(PeripheralInfo info) { items_.push_back(std::move(info)); }
  void removeAddress(const bluez::Address& address);
  void clear() { items_.clear(); }
  size_t size() const { return items_.size(); }

 private:
  std::vector<PeripheralInfo> items_;
};

// The maker named by the first tag of the table found in the identifier.
std::string adapterMaker(const std::string& identifier);
// Enclosed in double quotes, backslashes and quotes escaped.
std::string quoted(const std::string& text);

// The adapter handle that connectors and devices share: the central keeps
// the bus alive.
struct AdapterHandle {
  std::shared_ptr<bluez::Central> central;
  std::shared_ptr<bluez::Adapter> adapter;
};

// A scan command and where its outcome goes: a scan that the adapter could
// not start (powered off, gone) fails its caller instead of only the log.
struct AdapterCommand {
  enum class Kind { StartScanning, StopScanning };
  Kind kind = Kind::StartScanning;
  std::optional<toydev::async::Sender<toydev::Status>> reply;
};

// Adapter states as they are reported, by the error class they stand for.
inline constexpr const char* kNoAdapterText = "no bluetooth adapter is available";

toydev::async::Task<void> runAdapterTask(toydev::async::Executor exec,
                                         toydev::async::Sender<toydev::SourceEvent> sink,
                                         toydev::async::Receiver<AdapterCommand> commands,
                                         std::shared_ptr<std::atomic<bool>> adapterPresent,
                                         bool keepAlive, AdapterStateSink states);

class CarnodexCommunicationManager final : public toydev::HardwareCommunicationManager {
 public:
  CarnodexCommunicationManager(const toydev::async::Executor& exec,
                               toydev::async::Sender<toydev::SourceEvent> sink, bool keepAlive,
                               AdapterStateSink states = {});
  std::string name() const override { return kManagerName; }
  toydev::async::Task<toydev::Status> startScanning() override;
  toydev::async::Task<toydev::Status> stopScanning() override;
  bool scanningStatus() const override { return scanning_->load(); }
  bool canScan() const override { return adapterPresent_->load(); }

 private:
  toydev::async::Executor exec_;
  toydev::async::Sender<AdapterCommand> commands_;
  std::shared_ptr<std::atomic<bool>> scanning_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> adapterPresent_ = std::make_shared<std::atomic<bool>>(false);
};

class CarnodexHardwareCreator final : public toydev::HardwareConnector {
 public:
  CarnodexHardwareCreator(std::string name, std::map<uint16_t, bluez::Bytes> manufacturerData,
                          std::vector<std::string> services,
                          std::shared_ptr<bluez::Peripheral> peripheral, AdapterHandle adapter,
                          bool keepAlive)
      : name_(std::move(name)),
        manufacturerData_(std::move(manufacturerData)),
        services_(std::move(services)),
        peripheral_(std::move(peripheral)),
        adapter_(std::move(adapter)),
        keepAlive_(keepAlive) {}
  std::string debugText() const override;
  toydev::CommunicationSpecifier specifier() const override;
  toydev::async::Task<toydev::Result<std::unique_ptr<toydev::HardwareSetup>>> connect() override;

 private:
  toydev::async::Task<toydev::Result<std::unique_ptr<toydev::HardwareSetup>>> connectInner(
      std::string label);

  std::string name_;
  std::map<uint16_t, bluez::Bytes> manufacturerData_;
  std::vector<std::string> services_;
  std::shared_ptr<bluez::Peripheral> peripheral_;
  AdapterHandle adapter_;
  bool keepAlive_;
};

class CarnodexHardwareSetup final : public toydev::HardwareSetup {
 public:
  CarnodexHardwareSetup(std::string name, std::shared_ptr<bluez::Peripheral> peripheral,
                        AdapterHandle adapter, bool keepAlive)
      : name_(std::move(name)),
        peripheral_(std::move(peripheral)),
        adapter_(std::move(adapter)),
        keepAlive_(keepAlive) {}
  toydev::async::Task<toydev::Result<std::unique_ptr<toydev::Hardware>>> setUp(
      std::vector<toydev::ProtocolSpecifier> specifiers) override;

 private:
  std::string name_;
  std::shared_ptr<bluez::Peripheral> peripheral_;
  AdapterHandle adapter_;
  bool keepAlive_;
};

class CarnodexHardware final : public toydev::HardwareInternal {
 public:
  CarnodexHardware(toydev::async::Executor exec, std::shared_ptr<bluez::Peripheral> peripheral,
                   AdapterHandle adapter,
                   std::map<toydev::Endpoint, bluez::Characteristic> endpoints);
  ~CarnodexHardware() override;
  toydev::async::Receiver<toydev::HardwareEvent> eventStream() override;
  toydev::async::Task<toydev::Status> disconnect() override;
  toydev::async::Task<toydev::Result<toydev::HardwareReading>> read(
      toydev::Endpoint endpoint) override;
  toydev::async::Task<toydev::Status> write(toydev::Endpoint endpoint, std::vector<uint8_t> data,
                                            bool withResponse) override;
  toydev::async::Task<toydev::Status> subscribe(toydev::Endpoint endpoint) override;
  toydev::async::Task<toydev::Status> unsubscribe(toydev::Endpoint endpoint) override;

  std::shared_ptr<toydev::async::Broadcast<toydev::HardwareEvent>> events() const {
    return events_;
  }

 private:
  toydev::async::Executor exec_;
  std::shared_ptr<bluez::Peripheral> peripheral_;
  AdapterHandle adapter_;
  std::map<toydev::Endpoint, bluez::Characteristic> endpoints_;
  std::shared_ptr<toydev::async::Broadcast<toydev::HardwareEvent>> events_;
  std::set<toydev::Endpoint> subscribed_;  // touched on the strand only
};

// Bounded disconnect whose outcome is ignored.
toydev::async::Task<void> release(std::shared_ptr<bluez::Peripheral> peripheral);

// The device error of a failed BLE call: "carnodex error: " and its text.
toydev::Error carnodexError(const bluez::BleError& e);

}  // namespace qv::hapticore::carnodex

#pragma once

// Our Bluetooth LE central over BlueZ's D-Bus interface: adapters
// (Adapter1), peripherals (Device1) with their advertised properties, GATT
// services and characteristics, scans, connects, reads, writes and
// notifications. Everything runs on the engine's strand.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bluez/bus.h"
#include "toydev/async.h"

namespace qv::hapticore::bluez {

using Bytes = std::vector<uint8_t>;
using Address = std::array<uint8_t, 6>;  // most significant byte first

// "BlePeer(0A:1B:2C:3D:4E:5F)"
std::string peerIdText(const Address& a);
// "0A:1B:2C:3D:4E:5F"
std::string colonForm(const Address& a);
std::optional<Address> parseAddress(const std::string& text);
// "usb:v8087p0A2Bd0001" becomes "USB\VID_8087&PID_0A2B&REV_0001"; empty
// without one.
std::string adapterIdFromModalias(const std::string& modalias);

struct AdvertProperties {
  Address address{};
  std::optional<std::string> localName;
  std::map<uint16_t, Bytes> manufacturerData;
  std::vector<std::string> services;  // lower-case UUIDs, in the advertised order
};

struct Characteristic {
  std::string uuid;
  std::string serviceUuid;
  std::string path;
  uint8_t properties = 0;  // 0x02 read, 0x04 write without response, 0x08 write, 0x10 notify
};

struct Service {
  std::string uuid;
  std::string path;
  std::vector<Characteristic> characteristics;
};

struct CentralEvent {
  enum class Kind {
    DeviceDiscovered,
    DeviceUpdated,
    DeviceConnected,
    DeviceDisconnected,
    ServicesChanged,
    AdapterStateUpdate,
  };
  Kind kind = Kind::DeviceDiscovered;
  Address address{};
  std::string debug() const;
};

struct Notification {
  std::string uuid;
  Bytes value;
};

class Central;

class Peripheral {
 public:
  Peripheral(std::weak_ptr<Central> central, std::string path, Address address)
      : central_(std::move(central)), path_(std::move(path)), address_(address) {}
  const Address& address() const { return address_; }
  std::string idText() const { return peerIdText(address_); }
  const std::string& path() const { return path_; }

  toydev::async::Task<BleResult<AdvertProperties>> properties();
  toydev::async::Task<BleResult<bool>> isConnected();
  toydev::async::Task<BleResult<Done>> connect();
  // Waits until BlueZ has resolved the services, then reads them.
  toydev::async::Task<BleResult<Done>> discoverServices();
  const std::vector<Service>& services() const { return services_; }
  toydev::async::Task<BleResult<Done>> disconnect();

  toydev::async::Task<BleResult<Bytes>> read(const Characteristic& c);
  toydev::async::Task<BleResult<Done>> write(const Characteristic& c, Bytes data,
                                             bool withResponse);
  toydev::async::Task<BleResult<Done>> subscribe(const Characteristic& c);
  toydev::async::Task<BleResult<Done>> unsubscribe(const Characteristic& c);
  // Value changes of this peripheral's characteristics.
  toydev::async::Receiver<Notification> notifications();

 private:
  friend class Central;
  std::weak_ptr<Central> central_;
  std::string path_;
  Address address_;
  std::vector<Service> services_;
  std::unique_ptr<toydev::async::Broadcast<Notification>> notifications_;
};

class Adapter {
 public:
  Adapter(std::weak_ptr<Central> central, std::string path)
      : central_(std::move(central)), path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  std::string identifier() const;  // from the modalias
  // Its Powered property; none while the adapter is not known.
  std::optional<bool> powered() const;
  toydev::async::Receiver<CentralEvent> events();
  toydev::async::Task<BleResult<Done>> startScan();
  toydev::async::Task<BleResult<Done>> stopScan();
  std::shared_ptr<Peripheral> peripheral(const Address& address);

 private:
  std::weak_ptr<Central> central_;
  std::string path_;
};

// The object tree of org.bluez, kept up to date from its signals.
class Central : public std::enable_shared_from_this<Central> {
 public:
  static BleResult<std::shared_ptr<Central>> create(const toydev::async::Executor& exec);
  ~Central();
  Central(const Central&) = delete;
  Central& operator=(const Central&) = delete;

  // Reads the whole tree again and answers its adapters.
  toydev::async::Task<BleResult<std::vector<std::shared_ptr<Adapter>>>> adapters();

  const toydev::async::Executor& executor() const { return exec_; }

  // For the peripherals and adapters.
  struct Object;
  const Object* object(const std::string& path) const;
  std::shared_ptr<Peripheral> peripheral(const std::string& adapterPath, const Address& address);
  toydev::async::Receiver<CentralEvent> events(const std::string& adapterPath);
  Bus& bus() { return *bus_; }
  toydev::async::Task<BleResult<Done>> refresh();
  // Wakes whoever waits for a property change.
  toydev::async::Task<void> changed();
  std::vector<Service> servicesOf(const std::string& devicePath) const;

 private:
  explicit Central(toydev::async::Executor exec);
  void onSignal(sdbus::Message& m);
  void deviceChanged(const std::string& path, const std::vector<std::string>& names, bool added);
  void valueChanged(const std::string& path);
  void notifyChange();
  void serviceGone();

  toydev::async::Executor exec_;
  std::shared_ptr<Bus> bus_;
  std::map<std::string, std::unique_ptr<Object>> objects_;
  std::map<std::string, std::unique_ptr<toydev::async::Broadcast<CentralEvent>>> adapterEvents_;
  std::map<std::string, std::weak_ptr<Peripheral>> peripherals_;
  std::shared_ptr<toydev::async::Event> changed_;
  bool gone_ = false;  // bluetoothd left the bus: every stream has ended
};

}  // namespace qv::hapticore::bluez

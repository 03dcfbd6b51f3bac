#pragma once

// What the toy-device client reports, as the engine's own client notices:
// the forwarder turns client events into notices (with complete snapshot
// entries), reading readers turn a device's readings into notices, and the
// main loop applies them.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "engine/shared_state.h"
#include "model/device_entry.h"
#include "toydev/async.h"
#include "toydev/client.h"

namespace qv::hapticore {

class LinkTracker;

namespace notice {
struct DeviceAdded {
  DeviceEntry entry;
};
struct DeviceRemoved {
  uint32_t device = 0;
};
struct ScanFinished {};
struct ServerLost {};
struct ClientError {
  std::string text;
};
// The Bluetooth adapter's state changed (the error class it stands for,
// 0 when usable).
struct AdapterState {
  uint8_t state = 0;
};
struct Reading {
  uint32_t device = 0;
  uint32_t index = 0;
  uint8_t type = 0;
  int32_t value = 0;
};
}  // namespace notice

using ClientNotice =
    std::variant<notice::DeviceAdded, notice::DeviceRemoved, notice::ScanFinished,
                 notice::ServerLost, notice::ClientError, notice::Reading, notice::AdapterState>;

// A notice sender also rings the engine task's doorbell.
class NoticeSender {
 public:
  NoticeSender() = default;
  NoticeSender(toydev::async::Sender<ClientNotice> tx, std::shared_ptr<SharedState> state)
      : tx_(std::move(tx)), state_(std::move(state)) {}
  bool send(ClientNotice n) const;
  void reset() { tx_.reset(); }

 private:
  toydev::async::Sender<ClientNotice> tx_;
  std::shared_ptr<SharedState> state_;
};

// The back end's device directory: client devices by device number.
struct DeviceDirectory {
  std::mutex mutex;
  std::map<uint32_t, std::shared_ptr<toydev::ClientDevice>> devices;

  std::shared_ptr<toydev::ClientDevice> find(uint32_t device);
  void put(uint32_t device, std::shared_ptr<toydev::ClientDevice> d);
  bool remove(uint32_t device);
  void clear();
};

// The snapshot entry of a device as the client describes it.
DeviceEntry buildEntry(const toydev::ClientDevice& device, std::optional<std::string> address);

// Readings as the engine carries them: battery, button one byte, rssi
// signed, the others unsigned and capped at 2147483647.
int32_t convertReading(const toydev::InputReading& r);

toydev::async::Task<void> runClientEvents(toydev::async::Executor exec,
                                          toydev::async::Receiver<toydev::ClientEvent> events,
                                          std::shared_ptr<toydev::DeviceManager> manager,
                                          NoticeSender notices,
                                          std::shared_ptr<DeviceDirectory> directory,
                                          std::shared_ptr<LinkTracker> tracker);

toydev::async::Task<void> runReadingReader(uint32_t device,
                                           toydev::async::Receiver<toydev::InputReading> readings,
                                           NoticeSender notices);

}  // namespace qv::hapticore

#pragma once

#include <memory>
#include <string>

#include "ble_link/link_tracker.h"
#include "bp/toydev_backend.h"
#include "engine/notices.h"
#include "engine/shared_state.h"

namespace qv::hapticore {

struct ConnectResult {
  std::shared_ptr<ToydevBackend> backend;
  std::string error;
};

// Builds the toy-device stack of one engine (configuration, device manager
// with its sources, server, connector, client "quorvanta_toys") and the
// back end over it.
toydev::async::Task<ConnectResult> connectBackend(toydev::async::Executor exec, StartSettings start,
                                                  NoticeSender notices);

// The engine's own Bluetooth LE manager, used when the Bluetooth flag is set.
BleManagerFactory bluetoothManagerFactory();
// Tests only: a different Bluetooth LE source for the engines created from
// now on (empty: back to the library's own).
void setBluetoothManagerFactory(BleManagerFactory factory);

inline constexpr const char* kClientName = "quorvanta_toys";

}  // namespace qv::hapticore

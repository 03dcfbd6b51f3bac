// Until the engine has a Bluetooth LE central: a source that never sees an
// adapter.
#include "bp/connect.h"
#include "diag/log.h"

namespace qv::hapticore {

namespace {
class NoBluetoothManager final : public toydev::HardwareCommunicationManager {
 public:
  std::string name() const override { return "NoBluetoothManager"; }
  toydev::async::Task<toydev::Status> startScanning() override {
    diag::log(diag::Level::Warn, "hapticore::bp", "no Bluetooth LE central in this build");
    co_return toydev::okStatus();
  }
  toydev::async::Task<toydev::Status> stopScanning() override { co_return toydev::okStatus(); }
  bool scanningStatus() const override { return false; }
  bool canScan() const override { return false; }
};
}  // namespace

BleManagerFactory defaultBluetoothManagerFactory() {
  return [](const toydev::async::Executor&, toydev::async::Sender<toydev::SourceEvent>, bool) {
    return std::make_unique<NoBluetoothManager>();
  };
}

}  // namespace qv::hapticore

/*
 * Declares the back end that serves the engine's operations through the toy-device client. It
 * holds shared pointers to the client, the directory that resolves device numbers, the link
 * tracker and the device manager, so these live at least as long as it does. The only member its
 * operations reassign is the time of the last scan restart, which has its own mutex.
 */
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "bp/backend.h"
#include "engine/notices.h"
#include "toydev/client.h"

namespace qv::hapticore {

// A forward declaration is enough, because the header only handles shared pointers to it; the
// source file includes the full type.
class LinkTracker;

// The back end over the toy-device client.
class ToydevBackend final : public Backend, public std::enable_shared_from_this<ToydevBackend> {
 public:
  ToydevBackend(std::shared_ptr<toydev::Client> client, std::shared_ptr<DeviceDirectory> directory,
                std::shared_ptr<LinkTracker> tracker,
                std::shared_ptr<toydev::DeviceManager> deviceManager, NoticeSender notices);

  Call<Unit> startScan(bool user) override;
  Call<Unit> stopScan() override;
  Call<Unit> sendOutput(uint32_t device, uint32_t feature, uint32_t outputType, double value,
                        uint32_t durationMs) override;
  std::shared_ptr<const DeviceHandle> deviceHandle(uint32_t device) override;
  Call<Unit> sendOutputCached(std::shared_ptr<const DeviceHandle> handle, uint32_t device,
                              uint32_t feature, uint32_t outputType, double value,
                              uint32_t durationMs) override;
  Call<Unit> stopDevice(uint32_t device) override;
  Call<Unit> stopAll() override;
  Call<uint8_t> readBattery(uint32_t device) override;
  Call<int32_t> readSensor(uint32_t device, uint32_t index, uint32_t sensorType) override;
  Call<Unit> subscribeSensor(uint32_t device, uint32_t index, uint32_t sensorType) override;
  Call<Unit> unsubscribeSensor(uint32_t device, uint32_t index, uint32_t sensorType) override;
  Call<Unit> disconnectDevice(uint32_t device) override;
  Call<Unit> shutdown() override;

  const std::shared_ptr<toydev::DeviceManager>& deviceManager() const { return deviceManager_; }
  const std::shared_ptr<LinkTracker>& tracker() const { return tracker_; }

  // Null when the directory has no such device. The result shares ownership, so it stays usable if
  // the device is removed meanwhile.
  std::shared_ptr<toydev::ClientDevice> findDevice(uint32_t device) const;
  // The feature of that index, or "unknown device {}" / "unknown feature {}".
  const toydev::ClientFeature* findFeature(const std::shared_ptr<toydev::ClientDevice>& device,
                                           uint32_t index) const;

 private:
  std::shared_ptr<toydev::Client> client_;
  std::shared_ptr<DeviceDirectory> directory_;
  std::shared_ptr<LinkTracker> tracker_;
  std::shared_ptr<toydev::DeviceManager> deviceManager_;
  NoticeSender notices_;
  std::mutex scanMutex_;
  // Guarded by scanMutex_. Empty until a scan has gone out with restart set, so the first scan
  // restarts whoever asked for it.
  std::optional<std::chrono::steady_clock::time_point> lastRestart_;
};

}  // namespace qv::hapticore

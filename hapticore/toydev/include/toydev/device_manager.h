#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "toydev/async.h"
#include "toydev/device_config.h"
#include "toydev/hardware.h"
#include "toydev/result.h"

namespace qv::toydev {

// A connected device as the server drives it: the protocol handler turns
// commands into messages to the device and keeps the device's message gap
// between any two of them.
class ServerDevice : public std::enable_shared_from_this<ServerDevice> {
 public:
  ServerDevice(const async::Executor& exec, uint32_t index, DeviceDefinition definition,
               std::unique_ptr<Hardware> hardware);
  ~ServerDevice();

  uint32_t index() const { return index_; }
  const std::string& name() const { return definition_.name; }
  const std::optional<std::string>& displayName() const { return definition_.displayName; }
  const std::vector<FeatureSpec>& features() const { return definition_.features; }
  const std::string& address() const { return hardware_->address(); }
  std::chrono::milliseconds messageGap() const { return hardware_->messageGap(); }

  // level in 0..1 (rotate: -1..1, the sign is the direction).
  async::Task<Status> output(uint32_t feature, OutputType type, double level, uint32_t durationMs);
  // Every output to rest and every input subscription ended.
  async::Task<Status> stop();
  async::Task<Result<InputReading>> readInput(uint32_t feature, InputType type);
  async::Task<Status> subscribeInput(uint32_t feature, InputType type);
  async::Task<Status> unsubscribeInput(uint32_t feature, InputType type);
  async::Task<Status> disconnect();

  async::Receiver<InputReading> readings() { return readings_.subscribe(); }

  // Reads the device's events until it disconnects; then calls gone().
  async::Task<void> pumpEvents(std::function<void()> gone);

 private:
  using OutputKey = std::pair<uint32_t, OutputType>;
  const InputSpec* findInput(uint32_t feature, InputType type) const;
  // In turn, with the message gap before it. An output that a stop (or a
  // zero of the same output) overtook while it waited is dropped: written
  // afterwards it would start the toy again.
  async::Task<Status> send(std::vector<uint8_t> message, bool withResponse,
                           std::optional<OutputKey> output = std::nullopt);
  // At once, past a write that hangs: stops and zero levels.
  async::Task<Status> sendAtOnce(std::vector<uint8_t> message, bool withResponse);
  async::Task<void> endSubscriptions();

  async::Executor exec_;
  uint32_t index_;
  DeviceDefinition definition_;
  std::unique_ptr<Hardware> hardware_;
  async::Mutex gate_;
  std::optional<async::Clock::time_point> lastSend_;
  uint64_t stops_ = 0;
  std::map<OutputKey, uint64_t> zeros_;
  std::set<std::pair<uint32_t, InputType>> subscribed_;
  bool notifying_ = false;
  async::Broadcast<InputReading> readings_;
};

class DeviceManager : public std::enable_shared_from_this<DeviceManager> {
 public:
  struct Event {
    enum class Kind { DeviceAdded, DeviceRemoved, ScanningFinished };
    Kind kind = Kind::ScanningFinished;
    uint32_t index = 0;
  };

  DeviceManager(const async::Executor& exec, std::shared_ptr<DeviceConfiguration> config);
  ~DeviceManager();

  // The event stream; taken once (by the server).
  async::Receiver<Event> takeEvents();

  async::Task<Status> startScanning();
  // Stops every source's scan and starts it again; the scan never counts as
  // finished in between.
  async::Task<Status> restartScanning();
  async::Task<Status> stopScanning();
  async::Task<Status> stopAllDevices();

  std::shared_ptr<ServerDevice> device(uint32_t index) const;
  std::vector<std::shared_ptr<ServerDevice>> devices() const;
  std::optional<std::string> addressOf(uint32_t index) const;
  std::vector<std::string> sourceNames() const;
  const std::shared_ptr<DeviceConfiguration>& configuration() const { return config_; }

 private:
  friend class DeviceManagerBuilder;
  void start(std::vector<std::unique_ptr<HardwareCommunicationManager>> sources,
             async::Receiver<SourceEvent> events);
  static async::Task<void> runSourceEvents(std::weak_ptr<DeviceManager> self,
                                           async::Receiver<SourceEvent> events);
  static async::Task<void> connectDevice(std::weak_ptr<DeviceManager> self, DeviceFound found);
  void deviceGone(uint32_t index, const ServerDevice* device);
  void maybeScanningFinished();
  uint32_t indexFor(const std::string& address);

  async::Executor exec_;
  std::shared_ptr<DeviceConfiguration> config_;
  std::vector<std::unique_ptr<HardwareCommunicationManager>> sources_;
  async::Sender<Event> eventTx_;
  async::Receiver<Event> eventRx_;
  std::map<uint32_t, std::shared_ptr<ServerDevice>> devices_;
  std::set<std::string> connecting_;
  std::map<std::string, uint32_t> indices_;  // a device keeps its number across reconnects
  uint32_t nextIndex_ = 0;
  bool scanning_ = false;
};

class DeviceManagerBuilder {
 public:
  explicit DeviceManagerBuilder(std::shared_ptr<DeviceConfiguration> config)
      : config_(std::move(config)) {}
  DeviceManagerBuilder& addSource(std::unique_ptr<HardwareCommunicationManagerBuilder> source);
  size_t sourceCount() const { return sources_.size(); }
  // Fails when two sources share a name.
  Result<std::shared_ptr<DeviceManager>> finish(const async::Executor& exec);

 private:
  std::shared_ptr<DeviceConfiguration> config_;
  std::vector<std::unique_ptr<HardwareCommunicationManagerBuilder>> sources_;
};

}  // namespace qv::toydev

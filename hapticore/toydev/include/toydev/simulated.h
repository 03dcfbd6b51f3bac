#pragma once

// Simulated toys: a device source that "finds" the configuration's
// simulated devices, each speaking the lantern protocol. Every toy records
// what it gets, logs its outputs at debug under "hapticore::sim", answers
// reads and streams readings, and takes scripted faults. Toys are shared
// with tests from any thread.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "toydev/device_config.h"
#include "toydev/hardware.h"
#include "toydev/lantern_protocol.h"

namespace qv::toydev {

class SimulatedLink;

class SimulatedToy : public std::enable_shared_from_this<SimulatedToy> {
 public:
  enum class Op { Output, Position, Stop, Read, Subscribe, Connect, Disconnect };

  // fail: the next `times` calls fail with `text`; hang: calls do not end
  // until the faults are cleared; delay: calls take that long first.
  struct Fault {
    int failTimes = 0;
    std::string failText = "simulated write failed";
    bool hang = false;
    std::chrono::milliseconds delay{0};
  };

  struct Received {
    std::chrono::steady_clock::time_point at;
    lantern::Message message;
  };

  SimulatedToy(const async::Executor& exec, std::string archetype, std::string address,
               DeviceDefinition definition);

  const std::string& archetype() const { return archetype_; }
  const std::string& address() const { return address_; }
  const DeviceDefinition& definition() const { return definition_; }

  std::vector<Received> received() const;
  std::vector<Received> received(lantern::Op op) const;
  void clearReceived();
  void setFault(Op op, Fault fault);
  // Also lets hung calls go on.
  void clearFaults();
  int calls(Op op) const;

  // What a read of that input answers (battery 87 until set); a new
  // subscription is sent this value at once.
  void setValue(uint32_t feature, InputType type, int64_t value);
  int64_t value(uint32_t feature, InputType type) const;
  // A reading sent to the host when that input is subscribed.
  void emitReading(uint32_t feature, InputType type, int64_t value);
  bool subscribed(uint32_t feature, InputType type) const;
  bool connected() const;
  // The toy goes out of range: its link reports Disconnected.
  void dropLink();

  // Every toy alive in the process, newest last.
  static std::vector<std::shared_ptr<SimulatedToy>> all();
  static std::shared_ptr<SimulatedToy> newest(const std::string& archetype);

  // Used by the link.
  struct Decision {
    bool hang = false;
    std::chrono::milliseconds delay{0};
    std::optional<std::string> failure;
  };
  Decision decide(Op op);
  void deliver(const lantern::Message& m);
  std::vector<uint8_t> readAnswer() const;
  // Strand only: what hung calls wait on.
  std::shared_ptr<async::Event> hangRelease();
  void attach(std::shared_ptr<SimulatedLink> link);
  void detach(const SimulatedLink* link);
  async::Executor executor() const { return exec_; }

 private:
  async::Executor exec_;
  std::string archetype_;
  std::string address_;
  DeviceDefinition definition_;
  mutable std::mutex mutex_;
  std::vector<Received> received_;
  std::map<Op, Fault> faults_;
  std::map<Op, int> calls_;
  std::map<std::pair<uint32_t, InputType>, int64_t> values_;
  std::set<std::pair<uint32_t, InputType>> subscribed_;
  std::vector<uint8_t> lastAnswer_;
  std::weak_ptr<SimulatedLink> link_;
  std::shared_ptr<async::Event> release_;  // strand only
};

class SimulatedCommunicationManagerBuilder final : public HardwareCommunicationManagerBuilder {
 public:
  explicit SimulatedCommunicationManagerBuilder(std::shared_ptr<DeviceConfiguration> config)
      : config_(std::move(config)) {}
  std::unique_ptr<HardwareCommunicationManager> finish(const async::Executor& exec,
                                                       async::Sender<SourceEvent> events) override;

 private:
  std::shared_ptr<DeviceConfiguration> config_;
};

inline constexpr const char* kSimulatedManagerName = "SimulatedCommunicationManager";

// The set-up step of a toy's connection: for test sources that offer
// simulated toys under other specifiers (Bluetooth LE adverts).
std::unique_ptr<HardwareSetup> makeSimulatedSetup(const async::Executor& exec,
                                                  std::shared_ptr<SimulatedToy> toy,
                                                  std::chrono::milliseconds messageGap,
                                                  bool keepAlive);

}  // namespace qv::toydev

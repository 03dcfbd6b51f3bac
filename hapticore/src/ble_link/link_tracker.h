#pragma once

// Link tracking between the engine's Bluetooth LE hardware manager and the
// device manager: addresses the user disconnected are denied for a window,
// every connection let through is numbered as a link, and leftover
// connections are closed when the device manager lets go of a device.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "toydev/async.h"
#include "toydev/hardware.h"

namespace qv::hapticore {

inline constexpr const char* kLinkTarget = "hapticore::ble_link";

class LinkTracker : public std::enable_shared_from_this<LinkTracker> {
 public:
  LinkTracker();

  void deny(const std::string& address);
  void allowAll();
  // Both first forget denials older than the window.
  size_t deniedCount();
  bool isDenied(const std::string& address);

  void pruneLinks();
  std::shared_ptr<toydev::Hardware> liveLink(const std::string& address);
  void forgetLink(const std::string& address);
  // Records a new link of the address, replacing an older one.
  uint64_t track(const std::string& address, const std::shared_ptr<toydev::Hardware>& device);
  // Whether a link other than n owns the address and is still alive.
  bool newerLinkOwns(const std::string& address, uint64_t n);
  toydev::async::Task<void> closeAllLinks();

  std::chrono::milliseconds denyWindow() const { return denyWindow_; }
  uint64_t denyWindowSeconds() const { return static_cast<uint64_t>(denyWindow_.count() / 1000); }

 private:
  struct Link {
    uint64_t number = 0;
    std::weak_ptr<toydev::Hardware> device;
  };
  void pruneLocked();
  void pruneDenied();

  std::mutex linksMutex_;
  std::map<std::string, Link> links_;
  std::mutex denyMutex_;
  std::map<std::string, std::chrono::steady_clock::time_point> denied_;
  std::atomic<uint64_t> nextLink_{1};
  const std::chrono::milliseconds denyWindow_;
};

// What the Bluetooth LE source tells of its adapter, by the error class
// each state stands for (0: usable).
enum class AdapterState : uint8_t { usable = 0, poweredOff = 2, missing = 3 };
using AdapterStateSink = std::function<void(AdapterState)>;

// Builds the engine's Bluetooth LE source for a channel of sightings.
using BleManagerFactory = std::function<std::unique_ptr<toydev::HardwareCommunicationManager>(
    const toydev::async::Executor& exec, toydev::async::Sender<toydev::SourceEvent> sightings,
    bool keepAlive, AdapterStateSink states)>;

// The device source the device manager gets when Bluetooth is on: the
// Bluetooth LE manager behind a sighting filter and link-tracking
// connectors.
class LinkTrackingBuilder final : public toydev::HardwareCommunicationManagerBuilder {
 public:
  LinkTrackingBuilder(std::shared_ptr<LinkTracker> tracker, bool keepAlive,
                      BleManagerFactory factory, AdapterStateSink states = {})
      : tracker_(std::move(tracker)),
        keepAlive_(keepAlive),
        factory_(std::move(factory)),
        states_(std::move(states)) {}
  std::unique_ptr<toydev::HardwareCommunicationManager> finish(
      const toydev::async::Executor& exec,
      toydev::async::Sender<toydev::SourceEvent> events) override;

 private:
  std::shared_ptr<LinkTracker> tracker_;
  bool keepAlive_;
  BleManagerFactory factory_;
  AdapterStateSink states_;
};

// A link-tracking connector around a source's connector.
std::shared_ptr<toydev::HardwareConnector> trackLinks(
    const toydev::async::Executor& exec, std::shared_ptr<toydev::HardwareConnector> inner,
    std::shared_ptr<LinkTracker> tracker);

toydev::async::Task<void> runSightingFilter(toydev::async::Executor exec,
                                            toydev::async::Receiver<toydev::SourceEvent> sightings,
                                            std::shared_ptr<LinkTracker> tracker,
                                            toydev::async::Sender<toydev::SourceEvent> manager);

}  // namespace qv::hapticore

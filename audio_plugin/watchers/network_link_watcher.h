#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "watchers/network_link.h"

class QSocketNotifier;

namespace qv::audio {

// Follows the network link: rtnetlink messages (links, addresses, routes)
// mark it dirty, and the next poll classifies the link that carries the
// route to the internet and reports it when it changed. Platform thread.
class NetworkLinkWatcher {
 public:
  struct Options {
    std::string netRoot = "/sys/class/net";
    // Where NetworkManager is asked whether the connection is metered;
    // empty: the system bus.
    std::string meteredBusAddress;
    // The interface of the best route (tests replace it).
    std::function<std::string()> routeInterface = &bestRouteInterface;
  };

  explicit NetworkLinkWatcher(Options options);
  ~NetworkLinkWatcher();
  NetworkLinkWatcher(const NetworkLinkWatcher&) = delete;
  NetworkLinkWatcher& operator=(const NetworkLinkWatcher&) = delete;

  void start();
  void stop();
  bool started() const { return fd_ >= 0; }
  // The next poll reports even an unchanged link.
  void markForced();
  // Called on the platform thread whenever the link may have changed.
  void setDirtyListener(std::function<void()> listener) { dirtyListener_ = std::move(listener); }
  bool poll(LinkSnapshot& out);
  LinkSnapshot classify();

 private:
  void drain();
  bool metered();

  Options options_;
  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::atomic<bool> dirty_{false};
  std::atomic<bool> forced_{false};
  bool haveLast_ = false;
  LinkSnapshot last_;
  int busSerial_ = 0;
  std::function<void()> dirtyListener_;
};

}  // namespace qv::audio

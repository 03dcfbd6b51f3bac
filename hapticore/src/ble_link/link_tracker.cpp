/*
 * Puts a filter and a chain of wrappers between the Bluetooth LE source and the device manager,
 * with LinkTracker as the state they share. LinkTrackingBuilder sends sightings through
 * runSightingFilter, which drops denied addresses and wraps the connector of the others.
 * Connecting leads through TrackingSetup, which tracks the link and returns a Hardware backed by a
 * TrackedDevice. Dropping that device disconnects the link unless a newer one has taken over its
 * address. Denials and links have separate mutexes, and no method holds both.
 */
#include "ble_link/link_tracker.h"

#include "diag/log.h"
#include "engine/timings.h"

namespace qv::hapticore {

namespace {

using diag::Level;
using diag::shortLabel;
using toydev::async::Task;

// The connected device the device manager holds: the live link behind it,
// and the drop rule when the device manager lets go.
class TrackedDevice final : public toydev::HardwareInternal {
 public:
  TrackedDevice(toydev::async::Executor exec, std::string address,
                std::shared_ptr<toydev::Hardware> inner, std::shared_ptr<LinkTracker> tracker,
                uint64_t number)
      : exec_(std::move(exec)),
        address_(std::move(address)),
        inner_(std::move(inner)),
        tracker_(std::move(tracker)),
        number_(number) {}

  // An old wrapper can outlive its link: if #1 is dropped while #2 is alive for the same address,
  // disconnecting #1 could cut the connection #2 uses, so the tracker is asked first. Nothing may
  // escape a destructor, hence the catch-all.
  ~TrackedDevice() override {
    try {
      const std::string label = shortLabel(address_);
      if (tracker_->newerLinkOwns(address_, number_)) {
        diag::log(Level::Info, kLinkTarget, "drop #{} {}: a newer link owns it, not closing",
                  number_, label);
        return;
      }
      // A destructor can't await the disconnect, so a coroutine does it, and only when the drop
      // happens on the executor's own thread.
      if (!toydev::runningInThisThread(exec_)) return;
      toydev::async::spawn(exec_, closeLeftovers(inner_, number_, label));
    } catch (...) {
    }
  }

  toydev::async::Receiver<toydev::HardwareEvent> eventStream() override {
    return inner_->eventStream();
  }
  Task<toydev::Status> disconnect() override { return inner_->disconnect(); }
  Task<toydev::Result<toydev::HardwareReading>> read(toydev::Endpoint e) override {
    return inner_->read(std::move(e));
  }
  Task<toydev::Status> write(toydev::Endpoint e, std::vector<uint8_t> data, bool resp) override {
    return inner_->write(std::move(e), std::move(data), resp);
  }
  Task<toydev::Status> subscribe(toydev::Endpoint e) override {
    return inner_->subscribe(std::move(e));
  }
  Task<toydev::Status> unsubscribe(toydev::Endpoint e) override {
    return inner_->unsubscribe(std::move(e));
  }

 private:
  // Static and fed with copies because the TrackedDevice is gone while this runs; the shared
  // pointer keeps the connection object alive until the attempt ends.
  static Task<void> closeLeftovers(std::shared_ptr<toydev::Hardware> device, uint64_t number,
                                   std::string label) {
    std::string outcome;
    auto r =
        co_await toydev::async::withTimeout(device->disconnect(), timings().leftoverCloseLimit);
    if (!r)
      outcome = "no answer within " + std::to_string(timings().leftoverCloseLimit.count()) + " ms";
    else if (r->ok())
      outcome = "disconnected";
    else
      outcome = "disconnect failed: " + r->error().display();
    diag::log(Level::Info, kLinkTarget, "drop #{} {}: closing leftovers: {}", number, label,
              outcome);
  }

  toydev::async::Executor exec_;
  std::string address_;
  std::shared_ptr<toydev::Hardware> inner_;
  std::shared_ptr<LinkTracker> tracker_;
  uint64_t number_;
};

class TrackingSetup final : public toydev::HardwareSetup {
 public:
  TrackingSetup(toydev::async::Executor exec, std::unique_ptr<toydev::HardwareSetup> inner,
                std::shared_ptr<LinkTracker> tracker)
      : exec_(std::move(exec)), inner_(std::move(inner)), tracker_(std::move(tracker)) {}

  Task<toydev::Result<std::unique_ptr<toydev::Hardware>>> setUp(
      std::vector<toydev::ProtocolSpecifier> specifiers) override {
    auto result = co_await inner_->setUp(std::move(specifiers));
    if (!result) co_return result.error();
    std::unique_ptr<toydev::Hardware> hw = std::move(result.value());
    const std::string address = hw->address();
    // Checked again because deny() may be called after the sighting was passed on but before the
    // connection was ready. Without this the device would come back right after the user
    // disconnected it.
    if (tracker_->isDenied(address)) {
      diag::log(Level::Info, kLinkTarget, "{} connected while denied: closing it again",
                shortLabel(address));
      co_await hw->disconnect();
      hw.reset();
      co_return toydev::makeError(toydev::Error::Kind::Connection,
                                  address + " was disconnected by the user");
    }
    // Shared from here on: the TrackedDevice holds the link strongly and the tracker only weakly,
    // so an entry alone does not keep a connection alive.
    std::shared_ptr<toydev::Hardware> shared(std::move(hw));
    const uint64_t n = tracker_->track(address, shared);
    co_return std::make_unique<toydev::Hardware>(
        shared->name(), address, shared->endpoints(), shared->messageGap(), shared->keepAlive(),
        shared->identifier(), std::make_unique<TrackedDevice>(exec_, address, shared, tracker_, n));
  }

 private:
  toydev::async::Executor exec_;
  std::unique_ptr<toydev::HardwareSetup> inner_;
  std::shared_ptr<LinkTracker> tracker_;
};

class TrackingConnector final : public toydev::HardwareConnector {
 public:
  TrackingConnector(toydev::async::Executor exec, std::shared_ptr<toydev::HardwareConnector> inner,
                    std::shared_ptr<LinkTracker> tracker)
      : exec_(std::move(exec)), inner_(std::move(inner)), tracker_(std::move(tracker)) {}
  std::string debugText() const override { return inner_->debugText(); }
  toydev::CommunicationSpecifier specifier() const override { return inner_->specifier(); }
  Task<toydev::Result<std::unique_ptr<toydev::HardwareSetup>>> connect() override {
    auto result = co_await inner_->connect();
    if (!result) co_return result.error();
    co_return std::unique_ptr<toydev::HardwareSetup>(
        std::make_unique<TrackingSetup>(exec_, std::move(result.value()), tracker_));
  }

 private:
  toydev::async::Executor exec_;
  std::shared_ptr<toydev::HardwareConnector> inner_;
  std::shared_ptr<LinkTracker> tracker_;
};

}  // namespace

LinkTracker::LinkTracker() : denyWindow_(timings().denyWindow) {}

// Denying again restarts the window: with a window of 10 s, denials at 0 s and 6 s last until 16
// s. This only records the address; an open link stays open.
void LinkTracker::deny(const std::string& address) {
  diag::log(Level::Info, kLinkTarget, "deny {} for {}s", shortLabel(address), denyWindowSeconds());
  std::lock_guard lock(denyMutex_);
  denied_[address] = std::chrono::steady_clock::now();
}

void LinkTracker::allowAll() {
  size_t count = 0;
  {
    std::lock_guard lock(denyMutex_);
    count = denied_.size();
    denied_.clear();
  }
  if (count > 0) diag::log(Level::Info, kLinkTarget, "allow all ({} entries cleared)", count);
}

// The caller must hold denyMutex_. An entry exactly as old as the window is already dropped, and
// the steady clock makes the window independent of changes to the system time.
void LinkTracker::pruneDenied() {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(denied_, [&](const auto& e) { return now - e.second >= denyWindow_; });
}

size_t LinkTracker::deniedCount() {
  std::lock_guard lock(denyMutex_);
  pruneDenied();
  return denied_.size();
}

bool LinkTracker::isDenied(const std::string& address) {
  std::lock_guard lock(denyMutex_);
  pruneDenied();
  return denied_.count(address) > 0;
}

// The caller must hold linksMutex_.
void LinkTracker::pruneLocked() {
  std::erase_if(links_, [](const auto& e) { return e.second.device.expired(); });
}

void LinkTracker::pruneLinks() {
  std::lock_guard lock(linksMutex_);
  pruneLocked();
}

// Null both for an unknown address and for a link whose device is gone. A non-null result keeps
// the link from expiring while it is held.
std::shared_ptr<toydev::Hardware> LinkTracker::liveLink(const std::string& address) {
  std::lock_guard lock(linksMutex_);
  auto it = links_.find(address);
  return it == links_.end() ? nullptr : it->second.device.lock();
}

void LinkTracker::forgetLink(const std::string& address) {
  std::lock_guard lock(linksMutex_);
  links_.erase(address);
}

// One counter serves every address: tracking A, B and A again gives #1, #2 and #3, and A's entry
// then names #3. That is how the wrapper holding #1 learns that it was replaced.
uint64_t LinkTracker::track(const std::string& address,
                            const std::shared_ptr<toydev::Hardware>& device) {
  const uint64_t n = nextLink_.fetch_add(1);
  std::lock_guard lock(linksMutex_);
  pruneLocked();
  links_[address] = Link{n, device};
  diag::log(Level::Info, kLinkTarget, "link {} tracked (#{})", shortLabel(address), n);
  return n;
}

bool LinkTracker::newerLinkOwns(const std::string& address, uint64_t n) {
  std::lock_guard lock(linksMutex_);
  auto it = links_.find(address);
  // False when n itself is the entry, when the address was forgotten, or when the other link has
  // expired; the caller then still has to close its own device.
  return it != links_.end() && it->second.number != n && !it->second.device.expired();
}

Task<void> LinkTracker::closeAllLinks() {
  // Keeps the tracker alive across the awaits below. The tracker must already be owned by a
  // shared_ptr, or shared_from_this throws.
  auto self = shared_from_this();
  std::vector<std::shared_ptr<toydev::Hardware>> live;
  {
    // Strong references are collected under the lock and awaited after its release, since the
    // mutex must not be held while the coroutine is suspended.
    std::lock_guard lock(linksMutex_);
    pruneLocked();
    for (auto& [address, link] : links_)
      if (auto d = link.device.lock()) live.push_back(std::move(d));
    links_.clear();
  }
  // One at a time, each with its own limit, so three links that don't answer take about three
  // times closeLinkLimit.
  for (const auto& device : live)
    co_await toydev::async::withTimeout(device->disconnect(), timings().closeLinkLimit);
}

std::shared_ptr<toydev::HardwareConnector> trackLinks(
    const toydev::async::Executor& exec, std::shared_ptr<toydev::HardwareConnector> inner,
    std::shared_ptr<LinkTracker> tracker) {
  return std::make_shared<TrackingConnector>(exec, std::move(inner), std::move(tracker));
}

Task<void> runSightingFilter(toydev::async::Executor exec,
                             toydev::async::Receiver<toydev::SourceEvent> sightings,
                             std::shared_ptr<LinkTracker> tracker,
                             toydev::async::Sender<toydev::SourceEvent> manager) {
  for (;;) {
    std::optional<toydev::SourceEvent> event = co_await sightings.recv();
    if (!event) co_return;
    if (auto* found = std::get_if<toydev::DeviceFound>(&*event)) {
      if (tracker->isDenied(found->address)) {
        diag::log(Level::Info, kLinkTarget,
                  "sighting {} ({}) skipped: disconnected by the user less than {}s ago",
                  shortLabel(found->address), found->name, tracker->denyWindowSeconds());
        // Dropped, not kept for later: once the window is over, it takes a fresh sighting to bring
        // the device to the manager.
        continue;
      }
      diag::log(Level::Debug, kLinkTarget, "sighting {} ({}) passed on", shortLabel(found->address),
                found->name);
      found->connector = trackLinks(exec, std::move(found->connector), tracker);
    }
    if (!co_await manager.send(std::move(*event))) co_return;
  }
}

std::unique_ptr<toydev::HardwareCommunicationManager> LinkTrackingBuilder::finish(
    const toydev::async::Executor& exec, toydev::async::Sender<toydev::SourceEvent> events) {
  // The source gets the sending end of this channel instead of the manager's, so its sightings
  // reach the manager only through the filter.
  auto channel = toydev::async::makeChannel<toydev::SourceEvent>(exec, 256);
  toydev::async::spawn(
      exec, runSightingFilter(exec, std::move(channel.second), tracker_, std::move(events)));
  return factory_(exec, std::move(channel.first), keepAlive_, states_);
}

}  // namespace qv::hapticore

/*
 * Connects an offered Bluetooth LE peripheral, maps its characteristics to the engine's endpoints
 * and then runs reads, writes, subscriptions and events for the connected device. Control passes
 * in three stages: connect() hands back a set-up object, its setUp() builds the CarnodexHardware,
 * and setUp() also spawns eventTask. That task turns notifications and adapter events into
 * HardwareEvents on a Broadcast it shares with the hardware, until the link goes. The same
 * peripheral pointer travels through all stages, and a failed connect or set-up releases it before
 * returning the error.
 */
#include <asio/experimental/awaitable_operators.hpp>
#include <random>

#include "carnodex/carnodex.h"
#include "diag/log.h"
#include "engine/timings.h"

namespace qv::hapticore::carnodex {

namespace {

using Level = diag::Level;
using toydev::Error;
using toydev::Result;
using toydev::Status;
using SetupResult = Result<std::unique_ptr<toydev::HardwareSetup>>;

// Drops the call's result so that release() can put a time limit on a void task. The pointer is
// taken by value, so the coroutine itself keeps the peripheral alive while it waits.
toydev::async::Task<void> disconnectIgnored(std::shared_ptr<bluez::Peripheral> p) {
  co_await p->disconnect();
}

// Writes the bytes in decimal, for the trace logs: {1, 255} gives "[1, 255]" and an empty vector
// gives "[]".
std::string hexBytes(const std::vector<uint8_t>& b) {
  std::string out = "[";
  for (size_t i = 0; i < b.size(); ++i) out += (i ? ", " : "") + std::to_string(b[i]);
  return out + "]";
}

}  // namespace

Error carnodexError(const bluez::BleError& e) {
  return toydev::makeError(Error::Kind::DeviceSpecific, "carnodex error: " + e.text());
}

// Gives up waiting after releaseTimeout and reports nothing, so callers on an error path go on to
// return their own error.
toydev::async::Task<void> release(std::shared_ptr<bluez::Peripheral> peripheral) {
  co_await toydev::async::withTimeoutVoid(disconnectIgnored(peripheral), timings().releaseTimeout);
}

// ---- Connector ----

std::string CarnodexHardwareCreator::debugText() const {
  return "CarnodexHardwareCreator { name: " + quoted(name_) +
         ", address: " + peripheral_->idText() + " }";
}

toydev::CommunicationSpecifier CarnodexHardwareCreator::specifier() const {
  return toydev::BluetoothLeSpecifier::fromAdvert(name_, manufacturerData_, services_);
}

// Does the connecting steps without cleaning up after itself: on an error or a timeout, connect()
// releases the peripheral. Keep that split when adding a step that can fail here.
toydev::async::Task<SetupResult> CarnodexHardwareCreator::connectInner(std::string label) {
  bluez::BleResult<bool> connected = co_await peripheral_->isConnected();
  // A failed query counts as not connected, so the attempt goes straight on to connect() and lets
  // that call report the trouble.
  if (connected && *connected.value) {
    diag::log(Level::Warn, kHardwareTarget,
              "connect {}: stale link found, dropping it before connecting", label);
    co_await release(peripheral_);
  }
  bluez::BleResult<bluez::Done> up = co_await peripheral_->connect();
  if (!up) co_return carnodexError(up.error);
  // Services are read from the peripheral only after this step; setUp() later matches its endpoint
  // table against the same list. A discovery failure becomes a Connection error, while a failed
  // connect above is a DeviceSpecific one.
  bluez::BleResult<bluez::Done> discovered = co_await peripheral_->discoverServices();
  if (!discovered) {
    const std::string text =
        "Carnodex error discovering characteristics: " + discovered.error.text();
    diag::log(Level::Error, kHardwareTarget, "{}", text);
    co_return toydev::makeError(Error::Kind::Connection, text);
  }
  if (peripheral_->services().empty())
    co_return toydev::makeError(Error::Kind::Connection, "the device offered no services");
  // Declared as a pointer to the base class because that is the type SetupResult holds.
  std::unique_ptr<toydev::HardwareSetup> setup =
      std::make_unique<CarnodexHardwareSetup>(name_, peripheral_, adapter_, keepAlive_);
  co_return SetupResult(std::move(setup));
}

// Runs connectInner() under connectTimeout. An empty optional means the time ran out, a filled one
// carries either the set-up object or the error. Both kinds of failure share the release and pause
// at the end.
toydev::async::Task<SetupResult> CarnodexHardwareCreator::connect() {
  const std::string label = diag::shortLabel(peripheral_->idText());
  diag::log(Level::Info, kHardwareTarget, "connect {} ({}) started", label, name_);
  // One copy serves the time limit, its log text and the pause, so the three agree within an
  // attempt.
  const Timings t = timings();
  std::optional<SetupResult> inner =
      co_await toydev::async::withTimeout(connectInner(label), t.connectTimeout);
  if (inner && inner->ok()) {
    diag::log(Level::Info, kHardwareTarget, "connect {} succeeded", label);
    co_return std::move(*inner);
  }
  Error error =
      inner ? inner->error() : toydev::makeError(Error::Kind::Connection, "connecting timed out");
  // The timeout is logged in whole seconds by integer division: a count of 1500 would print as 1s.
  if (inner)
    diag::log(Level::Warn, kHardwareTarget, "connect {} failed: {}; releasing the peripheral",
              label, error.debug());
  else
    diag::log(Level::Warn, kHardwareTarget,
              "connect {} timed out after {}s; releasing the peripheral", label,
              static_cast<long long>(t.connectTimeout.count() / 1000));
  // The order matters: the link is let go first, then releasePause passes, and only then does the
  // caller see the error, so a retry made on that error cannot start before the pause is over.
  co_await release(peripheral_);
  co_await toydev::async::sleepFor(t.releasePause);
  co_return error;
}

// ---- Set-up ----

namespace {

// Pumps both streams of one device into the broadcast. The arguments are taken by value because
// the task outlives setUp(). It holds the Broadcast and not the CarnodexHardware, so it does not
// keep the device object from being destroyed.
toydev::async::Task<void> eventTask(
    std::string addressText, std::string name, bluez::Address address,
    std::map<std::string, toydev::Endpoint> byUuid,
    toydev::async::Receiver<bluez::Notification> notifications,
    toydev::async::Receiver<bluez::CentralEvent> adapterEvents,
    std::shared_ptr<toydev::async::Broadcast<toydev::HardwareEvent>> out) {
  using namespace asio::experimental::awaitable_operators;
  bool reportedUnmapped = false;
  std::minstd_rand random(std::random_device{}());
  for (;;) {
    // Picks at random which stream is polled first in this pass, so that when both have items
    // waiting neither has a fixed priority over the other.
    const bool notificationFirst = (random() & 1) != 0;
    std::optional<bluez::Notification> n;
    std::optional<bluez::CentralEvent> e;
    // Takes at most one item per pass. With notificationFirst false, k = 0 polls the adapter
    // events, and k = 1 polls the notifications only if that gave nothing.
    for (int k = 0; k < 2 && !n && !e; ++k) {
      if ((k == 0) == notificationFirst)
        n = notifications.tryRecv();
      else
        e = adapterEvents.tryRecv();
    }
    if (n) {
      auto it = byUuid.find(n->uuid);
      // A notification whose UUID has no endpoint is dropped and the loop goes on. The flag keeps
      // a device that sends many of these from filling the log: the error is written once per
      // task.
      if (it == byUuid.end()) {
        if (!reportedUnmapped)
          diag::log(Level::Error, kHardwareTarget,
                    "Endpoint for UUID {} not found in map, assuming device has disconnected.",
                    n->uuid);
        reportedUnmapped = true;
        continue;
      }
      // With nobody listening the notification is discarded, which is not an error. A send that
      // fails although a receiver was counted ends the loop instead.
      if (out->receiverCount() == 0) continue;
      toydev::HardwareEvent ev{toydev::HardwareEvent::Kind::Notification, addressText, it->second,
                               std::move(n->value)};
      if (!out->send(ev)) {
        diag::log(Level::Error, kHardwareTarget,
                  "Cannot send notification, device object disappeared: {}", addressText);
        break;
      }
      continue;
    }
    // The adapter's stream ends when the adapter or bluetoothd goes: the
    // link went with it.
    const bool adapterGone = !e && adapterEvents.ended();
    // Reached only when no notification was taken in this pass, so notifications already waiting
    // are passed on before an ended adapter stream is treated as a disconnect.
    if (e || adapterGone) {
      // The adapter stream also carries events of other kinds and for other devices; these are
      // skipped. An ended stream has no event to compare and goes straight on to the disconnect.
      if (e && (e->kind != bluez::CentralEvent::Kind::DeviceDisconnected || e->address != address))
        continue;
      diag::log(Level::Info, kHardwareTarget, "Device {} disconnected", quoted(name));
      if (out->receiverCount() > 0) {
        toydev::HardwareEvent ev{toydev::HardwareEvent::Kind::Disconnected, addressText, {}, {}};
        if (!out->send(ev))
          diag::log(Level::Error, kHardwareTarget,
                    "Cannot send notification, device object disappeared: {}", addressText);
      }
      break;
    }
    // An ended stream is not waited on again.
    if (!notifications.ended())
      co_await (notifications.ready() || adapterEvents.ready());
    else
      co_await adapterEvents.ready();
  }
  diag::log(Level::Info, kHardwareTarget, "Exiting carnodex notification/event loop for device {}",
            addressText);
}

}  // namespace

// Finds the Bluetooth LE specifier, resolves its endpoints against the discovered services and
// starts the event task. Errors are collected in failure rather than returned at once, so one
// block below releases the peripheral for all of them.
toydev::async::Task<Result<std::unique_ptr<toydev::Hardware>>> CarnodexHardwareSetup::setUp(
    std::vector<toydev::ProtocolSpecifier> specifiers) {
  using HwResult = Result<std::unique_ptr<toydev::Hardware>>;
  const std::string addressText = peripheral_->idText();
  std::optional<Error> failure;
  const toydev::BluetoothLeSpecifier* ble = nullptr;
  // The first Bluetooth LE specifier wins. If none matches, the last get_if leaves ble null, which
  // the check below relies on.
  for (const toydev::ProtocolSpecifier& s : specifiers)
    if ((ble = std::get_if<toydev::BluetoothLeSpecifier>(&s)) != nullptr) break;
  std::map<toydev::Endpoint, bluez::Characteristic> endpoints;
  std::map<std::string, toydev::Endpoint> byUuid;
  if (ble == nullptr) {
    diag::log(Level::Error, kHardwareTarget,
              "Can't find btle protocol specifier mapping for device {} {}", name_, addressText);
    std::string text =
        "Can't find btle protocol specifier mapping for device " + name_ + " " + addressText;
    failure = toydev::makeError(Error::Kind::Connection, std::move(text));
  } else {
    // Walks the specifier's services, not the device's, so whatever the device offers beyond the
    // table is ignored. A service the device lacks adds no endpoints and does not fail the set-up.
    for (const auto& [serviceUuid, table] : ble->services) {
      for (const bluez::Service& service : peripheral_->services()) {
        if (service.uuid != serviceUuid) continue;
        diag::log(Level::Debug, kHardwareTarget, "Found required service {} {}", serviceUuid,
                  service.path);
        for (const auto& [endpoint, charUuid] : table) {
          const bluez::Characteristic* found = nullptr;
          for (const bluez::Characteristic& c : service.characteristics)
            if (c.uuid == charUuid) found = &c;
          // A missing characteristic costs just its own endpoint: it stays out of both maps, and
          // later calls on it return InvalidEndpoint.
          if (found == nullptr) {
            diag::log(Level::Error, kHardwareTarget,
                      "Characteristic {} ({}) not found, may cause issues in connection.", endpoint,
                      charUuid);
            continue;
          }
          diag::log(Level::Debug, kHardwareTarget, "Found characteristic {} for endpoint {}",
                    charUuid, endpoint);
          // The two maps serve opposite directions: endpoints takes a call to its characteristic,
          // byUuid takes a notification back to its endpoint. If two endpoints name the same UUID,
          // notifications are reported under the one stored last.
          endpoints[endpoint] = *found;
          byUuid[charUuid] = endpoint;
        }
      }
    }
  }
  toydev::async::Receiver<bluez::CentralEvent> adapterEvents;
  if (!failure) {
    // Fetched before anything is built, because without this stream eventTask could not learn of a
    // disconnect; an empty receiver therefore fails the set-up.
    adapterEvents = adapter_.adapter->events();
    if (!adapterEvents)
      failure = toydev::makeError(Error::Kind::Connection,
                                  "cannot read adapter events: the central is gone");
  }
  if (failure) {
    diag::log(Level::Warn, kHardwareTarget, "setting up {} failed: {}; releasing the peripheral",
              diag::shortLabel(addressText), failure->debug());
    co_await release(peripheral_);
    co_return *failure;
  }
  const toydev::async::Executor exec = co_await asio::this_coro::executor;
  // The endpoints are copied here, since the list of names is built from the local map afterwards.
  // The event task must take internal->events() before internal is moved into the Hardware.
  auto internal = std::make_unique<CarnodexHardware>(exec, peripheral_, adapter_, endpoints);
  toydev::async::spawn(
      exec, eventTask(addressText, name_, peripheral_->address(), byUuid,
                      peripheral_->notifications(), std::move(adapterEvents), internal->events()));
  std::vector<toydev::Endpoint> names;
  for (const auto& [endpoint, c] : endpoints) names.push_back(endpoint);
  auto hw = std::make_unique<toydev::Hardware>(name_, addressText, std::move(names),
                                               timings().bleMessageGap, keepAlive_, std::nullopt,
                                               std::move(internal));
  co_return HwResult(std::move(hw));
}

// ---- The connected device ----

CarnodexHardware::CarnodexHardware(toydev::async::Executor exec,
                                   std::shared_ptr<bluez::Peripheral> peripheral,
                                   AdapterHandle adapter,
                                   std::map<toydev::Endpoint, bluez::Characteristic> endpoints)
    : exec_(exec),
      peripheral_(std::move(peripheral)),
      adapter_(std::move(adapter)),
      endpoints_(std::move(endpoints)),
      events_(std::make_shared<toydev::async::Broadcast<toydev::HardwareEvent>>(exec_, 256)) {}

namespace {

// Disconnects if the link is up and returns Ok whether that worked, failed or timed out; the
// outcome goes to the log alone. The keep argument holds the adapter and its central in the
// coroutine until the disconnect is over, even if the device object is gone by then.
toydev::async::Task<Status> boundedDisconnect(std::shared_ptr<bluez::Peripheral> p,
                                              AdapterHandle keep) {
  const std::string label = diag::shortLabel(p->idText());
  bluez::BleResult<bool> connected = co_await p->isConnected();
  // No link, or no answer about it, leaves nothing to disconnect and counts as success.
  if (!connected || !*connected.value) co_return toydev::okStatus();
  std::optional<bluez::BleResult<bluez::Done>> r =
      co_await toydev::async::withTimeout(p->disconnect(), timings().peripheralDisconnect);
  std::string outcome;
  if (!r)
    outcome = "timed out after " + std::to_string(timings().peripheralDisconnect.count()) + " ms";
  else if (!*r)
    outcome = "failed: " + r->error.text();
  else
    outcome = "disconnected";
  diag::log(Level::Info, kHardwareTarget, "disconnect {} (was connected): {}", label, outcome);
  (void)keep;
  co_return toydev::okStatus();
}

// Discards the status, which gives the destructor a void task to spawn.
toydev::async::Task<void> disconnectInBackground(std::shared_ptr<bluez::Peripheral> p,
                                                 AdapterHandle keep) {
  co_await boundedDisconnect(std::move(p), std::move(keep));
}

}  // namespace

CarnodexHardware::~CarnodexHardware() {
  // A dropped device lets go of its link in the background.
  try {
    // The task gets its own copies of the pointers, as this object is gone before the task
    // finishes. An exception leaving a destructor would end the program, so a failed spawn is
    // swallowed.
    toydev::async::spawn(exec_, disconnectInBackground(peripheral_, adapter_));
  } catch (...) {
  }
}

// Subscribe before events are expected: eventTask discards those that arrive while there is no
// receiver, including the disconnect.
toydev::async::Receiver<toydev::HardwareEvent> CarnodexHardware::eventStream() {
  return events_->subscribe();
}

toydev::async::Task<Status> CarnodexHardware::disconnect() {
  // The returned task owns copies of the peripheral and adapter, so it does not refer back to this
  // object.
  return boundedDisconnect(peripheral_, adapter_);
}

toydev::async::Task<Result<toydev::HardwareReading>> CarnodexHardware::read(
    toydev::Endpoint endpoint) {
  auto it = endpoints_.find(endpoint);
  if (it == endpoints_.end()) co_return toydev::makeError(Error::Kind::InvalidEndpoint, endpoint);
  // Copied into the coroutine, so the value stays valid across the wait without relying on the map
  // entry.
  const bluez::Characteristic c = it->second;
  bluez::BleResult<bluez::Bytes> r = co_await peripheral_->read(c);
  if (!r) {
    diag::log(Level::Error, kHardwareTarget, "Carnodex device read error: {}", r.error.text());
    co_return carnodexError(r.error);
  }
  diag::log(Level::Trace, kHardwareTarget, "Got reading: {}", hexBytes(*r.value));
  toydev::HardwareReading reading{endpoint, std::move(*r.value)};
  co_return reading;
}

toydev::async::Task<Status> CarnodexHardware::write(toydev::Endpoint endpoint,
                                                    std::vector<uint8_t> data, bool withResponse) {
  auto it = endpoints_.find(endpoint);
  if (it == endpoints_.end()) co_return toydev::makeError(Error::Kind::InvalidEndpoint, endpoint);
  const bluez::Characteristic c = it->second;
  // These are the GATT property bits for write (0x08) and write without response (0x04). With
  // properties 0x04, a request for a response is sent without one; with 0x08, the reverse. With
  // 0x02 neither mode is offered: the error is logged, and the write is still tried in the mode
  // asked for, leaving the peripheral's result to decide.
  const bool canRequest = (c.properties & 0x08) != 0;
  const bool canCommand = (c.properties & 0x04) != 0;
  bool asResponse = withResponse;
  if (withResponse && !canRequest) {
    if (canCommand) {
      diag::log(Level::Warn, kHardwareTarget,
                "Carnodex device doesn't support write-with-response! Falling back to "
                "write-without-response!");
      asResponse = false;
    } else {
      diag::log(Level::Error, kHardwareTarget,
                "Carnodex device doesn't support {}! No fallback available!",
                "write-with-response");
    }
  } else if (!withResponse && !canCommand) {
    if (canRequest) {
      diag::log(Level::Warn, kHardwareTarget,
                "Carnodex device doesn't support write-without-response! Falling back to "
                "write-with-response!");
      asResponse = true;
    } else {
      diag::log(Level::Error, kHardwareTarget,
                "Carnodex device doesn't support {}! No fallback available!",
                "write-without-response");
    }
  }
  // The text is made before data is moved into the write, since the trace line after it still
  // needs the bytes.
  const std::string bytes = hexBytes(data);
  bluez::BleResult<bluez::Done> r = co_await peripheral_->write(c, std::move(data), asResponse);
  if (!r) {
    diag::log(Level::Error, kHardwareTarget, "Carnodex device write error: {}", r.error.text());
    co_return carnodexError(r.error);
  }
  diag::log(Level::Trace, kHardwareTarget, "Sent write: {}, {} to {}", bytes,
            asResponse ? "WithResponse" : "WithoutResponse", c.uuid);
  co_return toydev::okStatus();
}

toydev::async::Task<Status> CarnodexHardware::subscribe(toydev::Endpoint endpoint) {
  if (subscribed_.count(endpoint) > 0) {
    diag::log(Level::Debug, kHardwareTarget,
              "Endpoint {} already subscribed, ignoring and returning Ok.", endpoint);
    co_return toydev::okStatus();
  }
  auto it = endpoints_.find(endpoint);
  if (it == endpoints_.end()) co_return toydev::makeError(Error::Kind::InvalidEndpoint, endpoint);
  const bluez::Characteristic c = it->second;
  bluez::BleResult<bluez::Done> r = co_await peripheral_->subscribe(c);
  if (!r) co_return carnodexError(r.error);
  // Recorded after the call succeeds, so a failed subscription can be tried again instead of being
  // taken for an existing one.
  subscribed_.insert(endpoint);
  co_return toydev::okStatus();
}

toydev::async::Task<Status> CarnodexHardware::unsubscribe(toydev::Endpoint endpoint) {
  // This check comes before the endpoint lookup, so an endpoint the device does not have returns
  // Ok here, whereas subscribe() answers InvalidEndpoint for it.
  if (subscribed_.count(endpoint) == 0) {
    diag::log(Level::Debug, kHardwareTarget,
              "Endpoint {} already unsubscribed, ignoring and returning Ok.", endpoint);
    co_return toydev::okStatus();
  }
  auto it = endpoints_.find(endpoint);
  if (it == endpoints_.end()) co_return toydev::makeError(Error::Kind::InvalidEndpoint, endpoint);
  const bluez::Characteristic c = it->second;
  bluez::BleResult<bluez::Done> r = co_await peripheral_->unsubscribe(c);
  if (!r) co_return carnodexError(r.error);
  // Removed after success only; when the call fails the entry stays, and a later unsubscribe
  // reaches the device again.
  subscribed_.erase(endpoint);
  co_return toydev::okStatus();
}

}  // namespace qv::hapticore::carnodex

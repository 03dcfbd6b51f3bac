/*
 * Runs the Bluetooth LE source as one long coroutine: it finds an adapter, takes scan commands and
 * adapter events in turn, and offers suitable advertisements to the device manager. The manager
 * front only sends commands over a channel and awaits a one-time answer, while an atomic flag
 * tells it whether an adapter is there. When the adapter's event stream ends, the task searches
 * again; when the command channel ends, the task finishes. Adapter and offered list belong to one
 * pass, so a new adapter starts with an empty list.
 */
#include <asio/experimental/awaitable_operators.hpp>
#include <cstdio>
#include <random>

#include "bp/connect.h"
#include "carnodex/carnodex.h"
#include "diag/log.h"
#include "engine/timings.h"

namespace qv::hapticore::carnodex {

namespace {

using Level = diag::Level;

std::string hex(const bluez::Bytes& b) {
  std::string out;
  char buf[4];
  for (uint8_t v : b) {
    // Two digits and the terminator fit the buffer; the bytes 10 and 255 give "0aff".
    std::snprintf(buf, sizeof buf, "%02x", v);
    out += buf;
  }
  return out;
}

}  // namespace

std::string PeripheralInfo::debug() const {
  std::string out = "PeripheralInfo { name: ";
  out += name ? quoted(*name) : "None";
  out += ", peripheral_id: " + bluez::peerIdText(peripheralId) + ", manufacturer_data: {";
  bool first = true;
  for (const auto& [company, bytes] : manufacturerData) {
    out += (first ? "" : ", ") + std::to_string(company) + ": " + hex(bytes);
    first = false;
  }
  out += "}, services: [";
  for (size_t i = 0; i < services.size(); ++i) out += (i ? ", " : "") + services[i];
  return out + "] }";
}

void OfferedList::prune(std::chrono::steady_clock::time_point now,
                        std::chrono::steady_clock::duration expiry) {
  std::erase_if(items_, [&](const PeripheralInfo& p) {
    // A stamp later than now counts as age zero instead of a negative age. An entry exactly as old
    // as expiry is already removed.
    const auto age = now > p.seenAt ? now - p.seenAt : std::chrono::steady_clock::duration::zero();
    return age >= expiry;
  });
}

bool OfferedList::contains(const PeripheralInfo& info) const {
  for (const PeripheralInfo& p : items_)
    if (p == info) return true;
  return false;
}

void OfferedList::removeAddress(const bluez::Address& address) {
  std::erase_if(items_, [&](const PeripheralInfo& p) { return p.peripheralId == address; });
}

// Searches for the vendor tag anywhere in the identifier, case-sensitively, and takes the first
// table row that matches.
std::string adapterMaker(const std::string& id) {
  static const std::pair<const char*, const char*> table[] = {
      {"VID_0A12", "Cambridge Silicon Radio (CSR)"},
      {"VID_0A5C", "Broadcom"},
      {"VID_8087", "Intel"},
      {"VID_0BDA", "RealTek"},
      {"VID_0B05", "Asus"},
      {"VID_13D3", "IMC"},
      {"VID_10D7", "Actions Semi"},
  };
  for (const auto& [tag, maker] : table)
    if (id.find(tag) != std::string::npos) return maker;
  return "Unknown Manufacturer";
}

// Escapes backslash and double quote only, so the closing quote stays unambiguous: a"b is written
// as "a\"b". Other characters pass unchanged.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Not in the anonymous namespace: the task's frame holds one.
namespace detail {
// What the handlers of one adapter pass share. They take it by reference, which holds because
// runAdapterTask owns it and awaits each handler before going on.
struct TaskState {
  toydev::async::Executor exec;
  toydev::async::Sender<toydev::SourceEvent> sink;
  bool keepAlive = false;
  AdapterHandle adapter;
  OfferedList offered;
};
}  // namespace detail

namespace {

using detail::TaskState;

// Turns one sighting into at most one DeviceFound. A missing peripheral or unreadable properties
// end this sighting only; the adapter loop carries on.
toydev::async::Task<void> offerCheck(TaskState& s, bluez::Address address) {
  std::shared_ptr<bluez::Peripheral> p = s.adapter.adapter->peripheral(address);
  const std::string addressText = bluez::peerIdText(address);
  if (!p) {
    diag::log(Level::Error, kAdapterTarget, "Peripheral with address {} not found.", addressText);
    co_return;
  }
  bluez::BleResult<bluez::AdvertProperties> props = co_await p->properties();
  if (!props) {
    diag::log(Level::Error, kAdapterTarget, "Cannot retreive peripheral properties for {}.",
              addressText);
    co_return;
  }
  const bluez::AdvertProperties& a = *props.value;
  const std::string name = a.localName.value_or("");
  PeripheralInfo info{a.localName, address, a.manufacturerData, a.services, {}};
  const auto now = std::chrono::steady_clock::now();
  // Expired entries go before the comparison, so a device that is still advertising after
  // offerExpiry is offered once more.
  s.offered.prune(now, timings().offerExpiry);
  // Skips a sighting with neither name nor service, and one whose like is already in the list; a
  // nameless device with a service passes. A repeat does not renew the stored stamp, so the expiry
  // runs from the offer and not from the last sighting.
  if ((name.empty() && a.services.empty()) || s.offered.contains(info)) {
    diag::log(Level::Trace, kAdapterTarget, "Device {} found, no advertised name, ignoring.",
              bluez::colonForm(address));
    co_return;
  }
  diag::log(Level::Debug, kAdapterTarget, "Found new bluetooth device advertisement: {}",
            info.debug());
  diag::log(Level::Info, kAdapterTarget, "sighting {} ({}) offered to the device manager",
            diag::shortLabel(addressText), name);
  // Stamped only when stored. The comparison above ran without a stamp, so an equality that
  // counted seenAt would never find a repeat.
  info.seenAt = now;
  s.offered.add(info);
  auto connector = std::make_shared<CarnodexHardwareCreator>(name, a.manufacturerData, a.services,
                                                             p, s.adapter, s.keepAlive);
  toydev::SourceEvent found = toydev::DeviceFound{name, addressText, std::move(connector)};
  const bool sent = co_await s.sink.send(std::move(found));
  if (!sent)
    diag::log(Level::Error, kAdapterTarget,
              "Device manager receiver dropped, cannot send device found message.");
}

// Replies at most once, since the slot is cleared afterwards, and passes over a command without
// one. Nothing is awaited here, so a caller that stopped listening cannot hold up the adapter
// task.
void answer(AdapterCommand& command, toydev::Status status) {
  if (command.reply) command.reply->trySend(std::move(status));
  command.reply.reset();
}

toydev::Status scanError(const bluez::BleError& e) {
  return toydev::makeError(toydev::Error::Kind::Connection, e.text());
}

toydev::async::Task<void> handleCommand(TaskState& s, AdapterCommand command) {
  if (command.kind == AdapterCommand::Kind::StartScanning) {
    // Forgetting earlier offers lets a new scan report devices again that the previous one had
    // already offered.
    s.offered.clear();
    diag::log(Level::Info, kAdapterTarget, "scan start requested");
    bluez::BleResult<bluez::Done> r = co_await s.adapter.adapter->startScan();
    if (!r) {
      diag::log(Level::Error, kAdapterTarget,
                "Start scanning request failed. Ensure Bluetooth is enabled and permissions are "
                "granted: {}",
                r.error.text());
      answer(command, scanError(r.error));
      co_return;
    }
  } else {
    bluez::BleResult<bluez::Done> r = co_await s.adapter.adapter->stopScan();
    if (!r) {
      diag::log(Level::Error, kAdapterTarget, "Stop scanning request failed: {}", r.error.text());
      answer(command, scanError(r.error));
      co_return;
    }
  }
  answer(command, toydev::okStatus());
}

toydev::async::Task<void> handleEvent(TaskState& s, const bluez::CentralEvent& e) {
  using Kind = bluez::CentralEvent::Kind;
  switch (e.kind) {
    case Kind::DeviceDiscovered:
    // Updates go through the same check as discoveries, because a name or service may only arrive
    // in a later advertisement.
    case Kind::DeviceUpdated:
      break;
    case Kind::DeviceDisconnected:
      diag::log(Level::Debug, kAdapterTarget, "Carnodex Device disconnected: {}",
                bluez::peerIdText(e.address));
      diag::log(Level::Info, kAdapterTarget, "link of {} reported down",
                diag::shortLabel(bluez::peerIdText(e.address)));
      // Without its entry the device can be offered again on its next advertisement, without
      // waiting for the expiry.
      s.offered.removeAddress(e.address);
      co_return;
    default:
      diag::log(Level::Trace, kAdapterTarget, "Unhandled carnodex central event: {}", e.debug());
      co_return;
  }
  co_await offerCheck(s, e.address);
}

// Commands that come while there is no adapter: a scan cannot start.
void refuseWaiting(toydev::async::Receiver<AdapterCommand>& commands) {
  // Empties the queue without waiting, so that senders get an answer during a long search. A stop
  // is answered with success, as no scan is running without an adapter.
  while (std::optional<AdapterCommand> c = commands.tryRecv()) {
    if (c->kind == AdapterCommand::Kind::StartScanning)
      answer(*c, toydev::makeError(toydev::Error::Kind::Connection, kNoAdapterText));
    else
      answer(*c, toydev::okStatus());
  }
}

// Passes on changes only: a search that fails on every poll sends missing once. last starts out
// empty, so the first state is always reported.
void report(const AdapterStateSink& states, std::optional<AdapterState>& last, AdapterState now) {
  if (last == now) return;
  last = now;
  if (states) states(now);
}

// Finds the adapter; nothing when the manager went away meanwhile. The
// central is made again after bluetoothd left the bus.
toydev::async::Task<std::optional<AdapterHandle>> searchAdapter(
    toydev::async::Executor exec, toydev::async::Receiver<AdapterCommand>& commands,
    std::atomic<bool>& present, const AdapterStateSink& states,
    std::optional<AdapterState>& reported) {
  std::shared_ptr<bluez::Central> central;
  for (;;) {
    // Read once per pass, because it decides two things. A true value skips the wait, so the first
    // look happens at once, and it lets a failure be logged; the failure then clears the flag, so
    // later passes poll quietly.
    const bool wasPresent = present.load();
    refuseWaiting(commands);
    if (!wasPresent) {
      // Polled, and looked at again at once when org.bluez changes hands
      // (NameOwnerChanged: bluetoothd is back) or sends anything else.
      using namespace asio::experimental::awaitable_operators;
      if (central)
        co_await (toydev::async::sleepFor(timings().adapterPoll) || commands.ready() ||
                  central->changed());
      else
        co_await (toydev::async::sleepFor(timings().adapterPoll) || commands.ready());
      // Drained a second time, because a new command may be what ended the wait.
      refuseWaiting(commands);
    }
    if (commands.ended()) co_return std::nullopt;
    std::optional<bluez::BleError> failure;
    std::vector<std::shared_ptr<bluez::Adapter>> adapters;
    // Kept for the later passes of this search once it was made. A failed attempt leaves it empty,
    // so the next pass tries again; a new search begins without one.
    if (!central) {
      bluez::BleResult<std::shared_ptr<bluez::Central>> c = bluez::Central::create(exec);
      if (c)
        central = *c.value;
      else
        failure = c.error;
    }
    if (central) {
      bluez::BleResult<std::vector<std::shared_ptr<bluez::Adapter>>> listed =
          co_await central->adapters();
      if (listed)
        adapters = std::move(*listed.value);
      else
        failure = listed.error;
    }
    if (failure) {
      report(states, reported, AdapterState::missing);
      if (wasPresent) {
        present.store(false);
        diag::log(Level::Error, kAdapterTarget, "Error retreiving BTLE adapters: {}",
                  failure->text());
      }
      continue;
    }
    if (adapters.empty()) {
      report(states, reported, AdapterState::missing);
      if (wasPresent) {
        present.store(false);
        diag::log(Level::Warn, kAdapterTarget,
                  "Bluetooth LE adapter not found, will not be using bluetooth scanning until "
                  "found. Vellamor will continue polling for the adapter, but no more warning "
                  "messages will be posted.");
      }
      continue;
    }
    // With several adapters the first one listed is used. The central goes into the handle too, so
    // it is not lost when this search returns.
    co_return AdapterHandle{central, adapters.front()};
  }
}

AdapterState stateOf(const bluez::Adapter& adapter) {
  // An unknown power state counts as usable; only a definite "off" is reported as poweredOff.
  return adapter.powered().value_or(true) ? AdapterState::usable : AdapterState::poweredOff;
}

}  // namespace

toydev::async::Task<void> runAdapterTask(toydev::async::Executor exec,
                                         toydev::async::Sender<toydev::SourceEvent> sink,
                                         toydev::async::Receiver<AdapterCommand> commands,
                                         std::shared_ptr<std::atomic<bool>> adapterPresent,
                                         bool keepAlive, AdapterStateSink states) {
  using namespace asio::experimental::awaitable_operators;
  std::optional<AdapterState> reported;
  // Set before the search, so its first pass looks for an adapter without a poll delay, and
  // startScanning sends its command instead of refusing at once.
  adapterPresent->store(true);
  std::minstd_rand random(std::random_device{}());
  // One pass per adapter: when it goes (removed, bluetoothd gone), the
  // search starts again and scanning works once one is back.
  for (;;) {
    std::optional<AdapterHandle> adapter =
        co_await searchAdapter(exec, commands, *adapterPresent, states, reported);
    // No adapter here means the command channel has ended, so the whole task finishes.
    if (!adapter) co_return;
    // A late adapter makes scanning possible again.
    adapterPresent->store(true);
    diag::log(Level::Info, kAdapterTarget, "Bluetooth LE adapter found.");
    const std::string id = adapter->adapter->identifier();
    diag::log(Level::Info, kAdapterTarget, "Windows Bluetooth Adapter ID: {}", quoted(id));
    diag::log(Level::Info, kAdapterTarget, "Windows Bluetooth Adapter Manufacturer: {}",
              adapterMaker(id));
    // The event receiver is taken before the power state is read, so a change between the two can
    // still arrive as an event and correct the report.
    toydev::async::Receiver<bluez::CentralEvent> events = adapter->adapter->events();
    report(states, reported, stateOf(*adapter->adapter));

    // The handle is moved in, so from here on the adapter is reached through s. exec and sink are
    // copied, since the next pass needs them again.
    TaskState s{exec, sink, keepAlive, std::move(*adapter), {}};
    for (;;) {
      // Neither source has priority: take from a random one first.
      const bool commandFirst = (random() & 1) != 0;
      std::optional<AdapterCommand> command;
      std::optional<bluez::CentralEvent> event;
      // Tries each source at most once. With commandFirst true, k = 0 looks at commands and k = 1
      // at events; with false it is the other way round. The first find ends the loop, so the
      // other source keeps its item for a later round, and the ended checks below are reached only
      // when both tries came back empty.
      for (int k = 0; k < 2 && !command && !event; ++k) {
        if ((k == 0) == commandFirst)
          command = commands.tryRecv();
        else
          event = events.tryRecv();
      }
      if (command) {
        // Awaited in place, so commands and events are handled strictly one after another and
        // never touch s at the same time.
        co_await handleCommand(s, std::move(*command));
      } else if (event) {
        // A power change is reported here; handleEvent then only logs it, as it falls into its
        // default branch.
        if (event->kind == bluez::CentralEvent::Kind::AdapterStateUpdate)
          report(states, reported, stateOf(*s.adapter.adapter));
        co_await handleEvent(s, *event);
      } else if (commands.ended()) {
        diag::log(Level::Debug, kAdapterTarget,
                  "Command stream closed. Exiting carnodex adapter loop.");
        co_return;
      } else if (events.ended()) {
        diag::log(Level::Error, kAdapterTarget, "Event stream closed. Exiting loop.");
        // Leaves this adapter's loop only; the outer loop marks the adapter missing and searches
        // again.
        break;
      } else {
        co_await (commands.ready() || events.ready());
      }
    }
    // The adapter or bluetoothd went: look for one again, every poll.
    adapterPresent->store(false);
    report(states, reported, AdapterState::missing);
    diag::log(Level::Warn, kAdapterTarget, "Bluetooth LE adapter lost; polling for it again.");
  }
}

// ---- The manager front ----

CarnodexCommunicationManager::CarnodexCommunicationManager(
    const toydev::async::Executor& exec, toydev::async::Sender<toydev::SourceEvent> sink,
    bool keepAlive, AdapterStateSink states)
    : exec_(exec) {
  // The front keeps the sending end and the task the receiving end. Once the manager and its
  // pending commands have let go of their senders, the task sees the channel end and exits.
  auto channel = toydev::async::makeChannel<AdapterCommand>(exec, 256);
  commands_ = std::move(channel.first);
  // The task is given the shared flag and the channel ends, not the manager itself, so it may
  // still be running when the manager is destroyed.
  toydev::async::spawn(exec, runAdapterTask(exec, std::move(sink), std::move(channel.second),
                                            adapterPresent_, keepAlive, std::move(states)));
}

namespace {

toydev::async::Task<toydev::Status> readyStatus(toydev::Status status) {
  co_return status;
}

// A coroutine that works on copies instead of the manager, so a pending command does not need the
// manager to stay alive.
toydev::async::Task<toydev::Status> sendCommand(toydev::async::Executor exec,
                                                toydev::async::Sender<AdapterCommand> commands,
                                                AdapterCommand::Kind kind,
                                                std::shared_ptr<std::atomic<bool>> scanning) {
  const bool start = kind == AdapterCommand::Kind::StartScanning;
  auto channel = toydev::async::Oneshot<toydev::Status>::make(exec);
  AdapterCommand command{kind, std::move(channel.first)};
  // Sent from a named task: GCC 12 destroys an aggregate made inside a
  // co_await expression twice.
  toydev::async::Task<bool> sending = commands.send(std::move(command));
  const bool sent = co_await std::move(sending);
  if (!sent) {
    if (start) {
      diag::log(Level::Error, kManagerTarget,
                "Error starting scan, cannot send to carnodex event loop.");
      // Takes back the true that startScanning set before the command was sent.
      scanning->store(false);
      co_return toydev::makeError(toydev::Error::Kind::Connection,
                                  "Cannot send start scanning request to event loop.");
    }
    diag::log(Level::Error, kManagerTarget,
              "Error stopping scan, cannot send to carnodex event loop.");
    co_return toydev::makeError(toydev::Error::Kind::Connection,
                                "Cannot send stop scanning request to event loop.");
  }
  // The adapter task answers every command it takes (callers bound the wait).
  std::optional<toydev::Status> outcome = co_await channel.second.recv();
  // A reply slot that closes without an answer counts as success, and scanning keeps the value the
  // caller gave it.
  if (!outcome) co_return toydev::okStatus();
  // Only a refused start corrects the flag. After a failed stop it stays false, as stopScanning
  // left it.
  if (start && !*outcome) scanning->store(false);
  co_return std::move(*outcome);
}

}  // namespace

// A plain function returning a task, not a coroutine itself, so the flag changes at the call and
// not when the task is first awaited.
toydev::async::Task<toydev::Status> CarnodexCommunicationManager::startScanning() {
  if (!adapterPresent_->load()) {
    // Nothing would scan: say so instead of waiting for an adapter.
    scanning_->store(false);
    return readyStatus(toydev::makeError(toydev::Error::Kind::Connection, kNoAdapterText));
  }
  scanning_->store(true);  // at once, before the command is delivered
  return sendCommand(exec_, commands_, AdapterCommand::Kind::StartScanning, scanning_);
}

toydev::async::Task<toydev::Status> CarnodexCommunicationManager::stopScanning() {
  // Cleared whatever the answer will be. There is no adapter check as in startScanning, because
  // the task answers a stop during its search as well.
  scanning_->store(false);
  return sendCommand(exec_, commands_, AdapterCommand::Kind::StopScanning, scanning_);
}

}  // namespace qv::hapticore::carnodex

namespace qv::hapticore {

BleManagerFactory defaultBluetoothManagerFactory() {
  // Creating the manager already spawns the adapter task, so the search for an adapter begins
  // before a scan is asked for.
  return [](const toydev::async::Executor& exec, toydev::async::Sender<toydev::SourceEvent> sink,
            bool keepAlive,
            AdapterStateSink states) -> std::unique_ptr<toydev::HardwareCommunicationManager> {
    return std::make_unique<carnodex::CarnodexCommunicationManager>(exec, std::move(sink),
                                                                    keepAlive, std::move(states));
  };
}

}  // namespace qv::hapticore

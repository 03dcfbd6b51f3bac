/*
 * Turns what the toy-device client reports into notices for the engine's main loop.
 * runClientEvents reads the client's event stream, keeps the shared device directory in step and
 * starts a runReadingReader for a device with sensors; both post through NoticeSender, which wakes
 * the loop. Either coroutine ends when its channel yields nothing more. They take their arguments
 * by value, since these must outlive each suspension.
 */
#include "engine/notices.h"

#include <algorithm>
#include <limits>

#include "ble_link/link_tracker.h"
#include "diag/log.h"
#include "model/records.h"

namespace qv::hapticore {

bool NoticeSender::send(ClientNotice n) const {
  const bool sent = tx_.trySend(std::move(n));
  // Rung after the notice is in the channel, so the woken loop finds it. A default-built sender
  // has no state, hence the check.
  if (sent && state_) state_->bell.ring();
  return sent;
}

std::shared_ptr<toydev::ClientDevice> DeviceDirectory::find(uint32_t device) {
  std::lock_guard lock(mutex);
  auto it = devices.find(device);
  // The caller shares ownership, so the object stays alive even if the device is removed
  // meanwhile.
  return it == devices.end() ? nullptr : it->second;
}

void DeviceDirectory::put(uint32_t device, std::shared_ptr<toydev::ClientDevice> d) {
  std::lock_guard lock(mutex);
  devices[device] = std::move(d);
}

bool DeviceDirectory::remove(uint32_t device) {
  std::lock_guard lock(mutex);
  return devices.erase(device) > 0;
}

void DeviceDirectory::clear() {
  std::lock_guard lock(mutex);
  devices.clear();
}

DeviceEntry buildEntry(const toydev::ClientDevice& device, std::optional<std::string> address) {
  DeviceEntry entry;
  entry.id = device.index();
  entry.name = device.name();
  entry.displayName = device.displayName().value_or("");
  entry.connected = device.connected();
  entry.enabled = true;
  entry.battery = -1;
  entry.hardwareId = address ? hardwareId(*address) : 0;
  for (const toydev::ClientFeature& f : device.features()) {
    FeatureEntry fe;
    fe.index = f.index();
    fe.description = f.spec().description;
    // Looping over the type numbers outside puts the outputs in ascending type order, and the
    // first spec of a type wins if the feature lists it twice.
    for (uint32_t t = 1; t <= 9; ++t) {
      for (const toydev::OutputSpec& o : f.spec().outputs) {
        if (static_cast<uint32_t>(o.type) != t) continue;
        fe.outputs.push_back(OutputEntry{
            t, o.steps.min, o.steps.max,
            t == 8 && o.durationMs ? static_cast<uint32_t>(std::max(0, o.durationMs->max)) : 0u});
        break;
      }
    }
    for (uint32_t t = 1; t <= 6; ++t) {
      for (const toydev::InputSpec& i : f.spec().inputs) {
        // The client's input types are numbered one lower than the engine's sensor types.
        if (static_cast<uint32_t>(i.type) + 1 != t) continue;
        const SensorRange range = i.ranges.empty() ? defaultSensorRange(t)
                                                   : SensorRange{i.ranges[0].min, i.ranges[0].max};
        fe.sensors.push_back(SensorEntry{t, range.min, range.max, i.read, i.subscribe});
        // Bit t - 1 stands for type t: types 1 and 3 give 1 | 4 = 5.
        fe.sensorMask |= 1u << (t - 1);
        break;
      }
    }
    entry.features.push_back(std::move(fe));
  }
  std::sort(entry.features.begin(), entry.features.end(),
            [](const FeatureEntry& a, const FeatureEntry& b) { return a.index < b.index; });
  return entry;
}

// Narrowing wraps instead of clamping: a battery value of 300 keeps its low byte, 44, and an rssi
// of 200 becomes -56. In the default case -1 turns into 4294967295 and is capped.
int32_t convertReading(const toydev::InputReading& r) {
  switch (r.type) {
    case toydev::InputType::Battery:
    case toydev::InputType::Button:
      return static_cast<uint8_t>(r.value);
    case toydev::InputType::Rssi:
      return static_cast<int8_t>(r.value);
    default: {
      const auto v = static_cast<uint32_t>(r.value);
      return v > 2147483647u ? 2147483647 : static_cast<int32_t>(v);
    }
  }
}

toydev::async::Task<void> runReadingReader(uint32_t device,
                                           toydev::async::Receiver<toydev::InputReading> readings,
                                           NoticeSender notices) {
  for (;;) {
    std::optional<toydev::InputReading> r = co_await readings.recv();
    if (!r) co_return;
    notices.send(notice::Reading{device, r->feature,
                                 static_cast<uint8_t>(static_cast<int>(r->type) + 1),
                                 convertReading(*r)});
  }
}

toydev::async::Task<void> runClientEvents(toydev::async::Executor exec,
                                          toydev::async::Receiver<toydev::ClientEvent> events,
                                          std::shared_ptr<toydev::DeviceManager> manager,
                                          NoticeSender notices,
                                          std::shared_ptr<DeviceDirectory> directory,
                                          std::shared_ptr<LinkTracker> tracker) {
  using Kind = toydev::ClientEvent::Kind;
  for (;;) {
    std::optional<toydev::ClientEvent> e = co_await events.recv();
    if (!e) co_return;
    switch (e->kind) {
      case Kind::ScanningFinished:
        notices.send(notice::ScanFinished{});
        break;
      case Kind::DeviceAdded: {
        const uint32_t n = e->device->index();
        DeviceEntry entry = buildEntry(*e->device, manager->addressOf(n));
        diag::log(diag::Level::Info, "hapticore::bp", "device #{} ({}) added, connected={}", n,
                  entry.name, entry.connected);
        const bool sensors = std::any_of(entry.features.begin(), entry.features.end(),
                                         [](const FeatureEntry& f) { return !f.sensors.empty(); });
        if (sensors)
          toydev::async::spawn(exec, runReadingReader(n, e->device->readings(), notices));
        // Stored before the notice goes out, so the main loop can find the device as soon as it
        // handles the notice. The entry is moved last, after the log line and the sensor test have
        // read it.
        directory->put(n, e->device);
        notices.send(notice::DeviceAdded{std::move(entry)});
        break;
      }
      case Kind::DeviceRemoved:
        tracker->pruneLinks();
        diag::log(diag::Level::Info, "hapticore::bp", "device #{} removed (link gone)", e->index);
        // The notice depends on the device having been in the directory, so a repeated removal, or
        // one that follows a ServerDisconnect, stays silent.
        if (directory->remove(e->index)) notices.send(notice::DeviceRemoved{e->index});
        break;
      case Kind::ServerDisconnect:
        // Empties the directory without a DeviceRemoved for each device; the single ServerLost
        // covers them.
        directory->clear();
        notices.send(notice::ServerLost{});
        break;
      case Kind::Error:
        notices.send(notice::ClientError{e->error ? e->error->display() : std::string()});
        break;
    }
  }
}

}  // namespace qv::hapticore

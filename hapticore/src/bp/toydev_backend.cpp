/*
 * Carries out the back-end operations on the toy-device client. Methods that name a device look it
 * up at once, then either return an already finished call or hand shared pointers and copies to a
 * free coroutine, which awaits the library and turns its status into an outcome. Because those
 * coroutines own what they use, they do not touch the ToydevBackend object while they run. Scans,
 * outputs and sensor calls go through the client side; a user disconnect works on the link
 * tracker, the device manager and the directory instead.
 */
#include "bp/toydev_backend.h"

#include "ble_link/link_tracker.h"
#include "diag/log.h"
#include "engine/timings.h"

namespace qv::hapticore {

namespace {

constexpr const char* kBpTarget = "hapticore::bp";
using toydev::async::Task;

// Our own device handles: the device's features as the client gave them.
class ToydevHandle final : public DeviceHandle {
 public:
  // The address of a static serves as the kind: it is unique in the process, and sendOutputCached
  // compares it before casting a handle to this class.
  static const void* tag() {
    static const char kTag = 0;
    return &kTag;
  }
  explicit ToydevHandle(std::shared_ptr<toydev::ClientDevice> d) : device(std::move(d)) {}
  const void* kind() const override { return tag(); }
  // Shared ownership keeps the client device alive for as long as a caller holds the handle, even
  // after the directory has dropped it.
  std::shared_ptr<toydev::ClientDevice> device;
};

Done fromStatus(const toydev::Status& s) {
  if (s) return done();
  return Done::failure(classifiedError(s.error().display()));
}

Call<Unit> scanBody(std::shared_ptr<toydev::Client> client, bool restart) {
  // A restart is one scan: its stop is not reported as the end of scanning.
  // (Results are named: GCC 12 destroys a failed one twice when it is a
  // temporary of the co_await expression.)
  const toydev::Status st = co_await client->startScanning(restart);
  co_return fromStatus(st);
}

Call<Unit> stopScanBody(std::shared_ptr<toydev::Client> client) {
  const toydev::Status st = co_await client->stopScanning();
  co_return fromStatus(st);
}

// The unnamed first parameter still lives in the coroutine frame and keeps the device alive while
// the output is under way. The feature is taken by value, so the frame does not depend on the
// pointer the caller looked up.
Call<Unit> outputBody(std::shared_ptr<toydev::ClientDevice>, toydev::ClientFeature feature,
                      uint32_t outputType, double value, uint32_t durationMs) {
  const auto type = static_cast<toydev::OutputType>(outputType);
  // Only output type 8 carries a duration. With outputType 2 and durationMs 500 the feature is
  // given 0.
  const toydev::Status st = co_await feature.output(type, value, outputType == 8 ? durationMs : 0);
  co_return fromStatus(st);
}

Call<Unit> stopDeviceBody(std::shared_ptr<toydev::ClientDevice> device) {
  const toydev::Status st = co_await device->stop();
  co_return fromStatus(st);
}

Call<Unit> stopAllBody(std::shared_ptr<toydev::Client> client) {
  const toydev::Status st = co_await client->stopAllDevices();
  co_return fromStatus(st);
}

Call<uint8_t> batteryBody(std::shared_ptr<toydev::ClientDevice> device) {
  toydev::Result<uint8_t> r = co_await device->battery();
  // A protocol error gets its own fixed text, so a caller can tell an unusable reply from a read
  // that failed for another reason, which carries the library's text.
  if (!r && r.error().kind == toydev::Error::Kind::Protocol) {
    diag::log(diag::Level::Warn, kBpTarget, "battery of #{}: {}; the last level stays",
              device->index(), r.error().display());
    co_return Outcome<uint8_t>::failure(ClassifiedError{kMalformedBattery, kClassOther});
  }
  if (!r) co_return Outcome<uint8_t>::failure(classifiedError(r.error().display()));
  // The level is capped, not rejected: a reply of 130 comes back as 100.
  co_return Outcome<uint8_t>::success(std::min<uint8_t>(r.value(), 100));
}

// Sensor types 1 to 6 are shifted down by one before the cast, so 3 becomes the InputType with
// value 2. Both 0 and anything above 6 fall back to Battery.
toydev::InputType inputOf(uint32_t sensorType) {
  return sensorType >= 1 && sensorType <= 6 ? static_cast<toydev::InputType>(sensorType - 1)
                                            : toydev::InputType::Battery;
}

Call<int32_t> readBody(std::shared_ptr<toydev::ClientDevice>, toydev::ClientFeature feature,
                       uint32_t sensorType) {
  toydev::Result<toydev::InputReading> r = co_await feature.readInput(inputOf(sensorType));
  if (!r) co_return Outcome<int32_t>::failure(classifiedError(r.error().display()));
  co_return Outcome<int32_t>::success(convertReading(r.value()));
}

Call<Unit> subscribeBody(std::shared_ptr<toydev::ClientDevice>, toydev::ClientFeature feature,
                         uint32_t sensorType, bool on) {
  toydev::Status st;
  if (on) {
    st = co_await feature.subscribe(inputOf(sensorType));
  } else {
    st = co_await feature.unsubscribe(inputOf(sensorType));
  }
  co_return fromStatus(st);
}

// The user disconnect: deny the address for the window, close its live
// link, forget the device.
Call<Unit> userDisconnectBody(uint32_t device, std::string address,
                              std::shared_ptr<LinkTracker> tracker,
                              std::shared_ptr<DeviceDirectory> directory, NoticeSender notices,
                              std::shared_ptr<toydev::DeviceManager> manager) {
  const std::string label = diag::shortLabel(address);
  // Denying comes before closing: a device that advertises again as soon as its link drops could
  // otherwise be taken back before the denial is in place.
  tracker->deny(address);
  std::shared_ptr<toydev::Hardware> link = tracker->liveLink(address);
  if (!link) {
    diag::log(diag::Level::Info, kLinkTarget, "disconnect {}: no live link known", label);
    tracker->forgetLink(address);
    // A device that never had a tracked link (a simulated one) is still
    // held by the device manager: disconnect it there, or it stays on.
    if (auto held = manager->device(device)) {
      toydev::Status closed = co_await held->disconnect();
      if (!closed) co_return Done::failure(classifiedError(closed.error().display()));
    }
  } else {
    toydev::Status closed = co_await link->disconnect();
    diag::log(diag::Level::Info, kLinkTarget, "disconnect {}: {}", label,
              closed ? "link closed" : "close failed, kept for a retry");
    // A failed close leaves early, so the link stays tracked, the directory keeps the device and
    // no DeviceRemoved goes out. The same disconnect can then be asked for again.
    if (!closed) co_return Done::failure(classifiedError(closed.error().display()));
    tracker->forgetLink(address);
  }
  // The notice depends on what remove returns, so a device whose entry was already taken out is
  // not announced a second time.
  if (directory->remove(device)) notices.send(notice::DeviceRemoved{device});
  co_return done();
}

Call<Unit> shutdownBody(std::shared_ptr<toydev::Client> client,
                        std::shared_ptr<LinkTracker> tracker) {
  // The links are closed whether or not the client was still connected, and no result of its
  // disconnect is looked at.
  if (client->connected()) co_await client->disconnect();
  co_await tracker->closeAllLinks();
  co_return done();
}

std::string unknownDevice(uint32_t device) {
  return "unknown device " + std::to_string(device);
}
std::string unknownFeature(uint32_t feature) {
  return "unknown feature " + std::to_string(feature);
}

}  // namespace

ToydevBackend::ToydevBackend(std::shared_ptr<toydev::Client> client,
                             std::shared_ptr<DeviceDirectory> directory,
                             std::shared_ptr<LinkTracker> tracker,
                             std::shared_ptr<toydev::DeviceManager> deviceManager,
                             NoticeSender notices)
    : client_(std::move(client)),
      directory_(std::move(directory)),
      tracker_(std::move(tracker)),
      deviceManager_(std::move(deviceManager)),
      notices_(std::move(notices)) {}

std::shared_ptr<toydev::ClientDevice> ToydevBackend::findDevice(uint32_t device) const {
  return directory_->find(device);
}

// Matches the feature's own index, not its position in the list. The pointer refers to an element
// of the device's features, which is why the callers pass a copy of the feature on to their
// coroutines.
const toydev::ClientFeature* ToydevBackend::findFeature(
    const std::shared_ptr<toydev::ClientDevice>& device, uint32_t index) const {
  for (const toydev::ClientFeature& f : device->features())
    if (f.index() == index) return &f;
  return nullptr;
}

// A user scan lifts all denials and restarts in any case. Another scan restarts only when the last
// restart is at least scanRestartWindow ago; inside the window lastRestart_ stays as it was, so
// repeated calls cannot push the window along. With a window of 10 s and a restart at 0 s, calls
// at 4 s and 8 s do not restart and one at 10 s does.
Call<Unit> ToydevBackend::startScan(bool user) {
  bool restart = true;
  {
    // One lock covers both the check and the update, so two scans arriving together cannot both
    // act on the old time.
    std::lock_guard lock(scanMutex_);
    const auto now = std::chrono::steady_clock::now();
    if (user) {
      tracker_->allowAll();
      lastRestart_ = now;
    } else if (lastRestart_ && now - *lastRestart_ < timings().scanRestartWindow) {
      restart = false;
    } else {
      lastRestart_ = now;
    }
  }
  diag::log(diag::Level::Info, kBpTarget, "scan start (user={}, restart={}, denied={})", user,
            restart, tracker_->deniedCount());
  return scanBody(client_, restart);
}

Call<Unit> ToydevBackend::stopScan() {
  diag::log(diag::Level::Info, kBpTarget, "scan stop");
  return stopScanBody(client_);
}

Call<Unit> ToydevBackend::sendOutput(uint32_t device, uint32_t feature, uint32_t outputType,
                                     double value, uint32_t durationMs) {
  auto d = findDevice(device);
  if (!d) return readyError(unknownDevice(device));
  const toydev::ClientFeature* f = findFeature(d, feature);
  // A feature without outputs is answered like an index that does not exist.
  if (f == nullptr || f->spec().outputs.empty()) return readyError(unknownFeature(feature));
  return outputBody(d, *f, outputType, value, durationMs);
}

// Gives null for a device the directory does not have; sendOutputCached accepts that and does the
// full lookup.
std::shared_ptr<const DeviceHandle> ToydevBackend::deviceHandle(uint32_t device) {
  auto d = findDevice(device);
  if (!d) return nullptr;
  return std::make_shared<ToydevHandle>(std::move(d));
}

Call<Unit> ToydevBackend::sendOutputCached(std::shared_ptr<const DeviceHandle> handle,
                                           uint32_t device, uint32_t feature, uint32_t outputType,
                                           double value, uint32_t durationMs) {
  // A null or foreign handle falls back to the lookup by number. The kind check is what makes the
  // static_cast below valid, so it has to stay in front of it.
  if (!handle || handle->kind() != ToydevHandle::tag())
    return sendOutput(device, feature, outputType, value, durationMs);
  const auto& own = static_cast<const ToydevHandle&>(*handle);
  const toydev::ClientFeature* f = findFeature(own.device, feature);
  if (f == nullptr || f->spec().outputs.empty()) return readyError(unknownFeature(feature));
  // The directory is not asked on this path and the device number goes unused: the command goes to
  // the device inside the handle.
  return outputBody(own.device, *f, outputType, value, durationMs);
}

Call<Unit> ToydevBackend::stopDevice(uint32_t device) {
  auto d = findDevice(device);
  // Not stopped: gone. The stop task tells the two apart.
  if (!d) return ready(Done::failure(ClassifiedError{kDeviceGone, kClassDisconnected}));
  return stopDeviceBody(std::move(d));
}

Call<Unit> ToydevBackend::stopAll() {
  return stopAllBody(client_);
}

Call<uint8_t> ToydevBackend::readBattery(uint32_t device) {
  auto d = findDevice(device);
  if (!d) return readyByteError(unknownDevice(device));
  return batteryBody(std::move(d));
}

Call<int32_t> ToydevBackend::readSensor(uint32_t device, uint32_t index, uint32_t sensorType) {
  auto d = findDevice(device);
  if (!d) return readyIntError(unknownDevice(device));
  const toydev::ClientFeature* f = findFeature(d, index);
  // Only the index is checked here; whether the feature offers this sensor type is left to the
  // client's answer.
  if (f == nullptr) return readyIntError(unknownFeature(index));
  return readBody(d, *f, sensorType);
}

Call<Unit> ToydevBackend::subscribeSensor(uint32_t device, uint32_t index, uint32_t sensorType) {
  auto d = findDevice(device);
  if (!d) return readyError(unknownDevice(device));
  const toydev::ClientFeature* f = findFeature(d, index);
  if (f == nullptr) return readyError(unknownFeature(index));
  return subscribeBody(d, *f, sensorType, true);
}

Call<Unit> ToydevBackend::unsubscribeSensor(uint32_t device, uint32_t index, uint32_t sensorType) {
  auto d = findDevice(device);
  if (!d) return readyError(unknownDevice(device));
  const toydev::ClientFeature* f = findFeature(d, index);
  if (f == nullptr) return readyError(unknownFeature(index));
  return subscribeBody(d, *f, sensorType, false);
}

Call<Unit> ToydevBackend::disconnectDevice(uint32_t device) {
  const std::optional<std::string> address = deviceManager_->addressOf(device);
  // A device number without a known address counts as already disconnected: the call succeeds and
  // changes nothing.
  if (!address) return readyDone();
  return userDisconnectBody(device, *address, tracker_, directory_, notices_, deviceManager_);
}

Call<Unit> ToydevBackend::shutdown() {
  return shutdownBody(client_, tracker_);
}

}  // namespace qv::hapticore

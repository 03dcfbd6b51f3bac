/*
 * Connects sighted toys that have a known protocol and carries commands and readings between them
 * and the program. A DeviceFound event passes from a source's channel through runSourceEvents to
 * connectDevice, which stores a ServerDevice under its index and announces it; the device's
 * pumpEvents then forwards readings and reports a lost link to deviceGone. These background loops
 * hold weak pointers, so they do not keep their owner alive while they wait. Members are touched
 * without locks, so the work has to run on one serial executor.
 */
#include "toydev/device_manager.h"

#include <algorithm>
#include <asio/strand.hpp>
#include <cmath>

#include "toydev/lantern_protocol.h"
#include "toydev/logging.h"

namespace qv::toydev {

namespace {
constexpr const char* kManagerTarget = "toydev::device_manager";
using logging::Level;
}  // namespace

bool Hardware::hasEndpoint(const Endpoint& e) const {
  return std::find(endpoints_.begin(), endpoints_.end(), e) != endpoints_.end();
}

// Recognises two strand types and the bare io_context executor. For other kinds the answer is
// false even on the right thread, so false does not prove that the caller is elsewhere.
bool runningInThisThread(const async::Executor& exec) {
  if (auto* s = exec.target<asio::strand<asio::io_context::executor_type>>())
    return s->running_in_this_thread();
  if (auto* s = exec.target<asio::strand<asio::any_io_executor>>())
    return s->running_in_this_thread();
  if (auto* e = exec.target<asio::io_context::executor_type>()) return e->running_in_this_thread();
  return false;
}

ServerDevice::ServerDevice(const async::Executor& exec, uint32_t index, DeviceDefinition definition,
                           std::unique_ptr<Hardware> hardware)
    : exec_(exec),
      index_(index),
      definition_(std::move(definition)),
      hardware_(std::move(hardware)),
      gate_(exec),
      readings_(exec, 256) {}

ServerDevice::~ServerDevice() = default;

// The queued path to the toy: writes pass gate_ one at a time, spaced by the message gap. A
// message with an output key is dropped, with an ok status, if a stop or a zero for that key came
// in while it waited; one without a key is sent regardless.
async::Task<Status> ServerDevice::send(std::vector<uint8_t> message, bool withResponse,
                                       std::optional<OutputKey> output) {
  auto self = shared_from_this();
  // Noted before the first wait; read after the lock, the counters would already include the stop
  // that should cancel this message.
  const uint64_t stops = stops_;
  const uint64_t zeros = output ? zeros_[*output] : 0;
  const auto overtaken = [&] { return output && (stops_ != stops || zeros_[*output] != zeros); };
  async::Mutex::Guard guard = co_await gate_.lock();
  const auto gap = hardware_->messageGap();
  if (lastSend_ && gap.count() > 0) {
    // With a 100 ms gap and the last write 30 ms ago, this sleeps about 70 ms. The guard stays
    // held, so later messages queue behind.
    const auto due = *lastSend_ + gap;
    if (due > async::Clock::now()) co_await async::sleepFor(due - async::Clock::now());
  }
  if (overtaken()) co_return okStatus();
  lastSend_ = async::Clock::now();
  co_return co_await hardware_->write(lantern::kTx, std::move(message), withResponse);
}

// Skips gate_ and the gap, so a stop or a zero overtakes whatever is queued. It still moves
// lastSend_, so a queued message that works out its wait afterwards keeps its distance from this
// write.
async::Task<Status> ServerDevice::sendAtOnce(std::vector<uint8_t> message, bool withResponse) {
  auto self = shared_from_this();
  lastSend_ = async::Clock::now();
  co_return co_await hardware_->write(lantern::kTx, std::move(message), withResponse);
}

// Turns a level into whole steps and picks the path: a zero goes at once, other values queue.
// Level 0.5 on steps 0..20 gives 10; Rotate at -0.5 on -20..20 gives -10.
async::Task<Status> ServerDevice::output(uint32_t feature, OutputType type, double level,
                                         uint32_t durationMs) {
  if (feature >= definition_.features.size())
    co_return makeError(Error::Kind::Unsupported, "unknown feature " + std::to_string(feature));
  const FeatureSpec& f = definition_.features[feature];
  const auto it = std::find_if(f.outputs.begin(), f.outputs.end(),
                               [&](const OutputSpec& o) { return o.type == type; });
  if (it == f.outputs.end())
    co_return makeError(Error::Kind::Unsupported, "feature " + std::to_string(feature) +
                                                      " does not support " + outputName(type));
  // NaN compares false with both bounds, so clamp would let it through to the integer cast, which
  // is undefined for it.
  if (std::isnan(level)) level = 0;
  level = std::clamp(level, type == OutputType::Rotate ? -1.0 : 0.0, 1.0);
  lantern::Message m;
  m.feature = static_cast<uint8_t>(feature);
  m.type = static_cast<uint8_t>(type);
  const double steps = std::round(std::fabs(level) * it->steps.max);
  if (type == OutputType::PositionWithDuration) {
    m.op = lantern::Op::Position;
    m.value = static_cast<int32_t>(steps);
    m.durationMs = durationMs;
    // With limits of 100..5000 ms, a request for 50 becomes 100; without limits the caller's
    // duration goes out unchanged.
    if (it->durationMs)
      m.durationMs = std::clamp<uint32_t>(durationMs, it->durationMs->min, it->durationMs->max);
  } else {
    m.op = lantern::Op::Output;
    // steps holds the size alone, so the sign is put back here if the range reaches below zero; on
    // 0..20 a Rotate of -0.5 goes out as 10.
    const int32_t signedSteps =
        level < 0 && it->steps.min < 0 ? -static_cast<int32_t>(steps) : static_cast<int32_t>(steps);
    m.value = std::clamp(signedSteps, it->steps.min, it->steps.max);
  }
  const OutputKey key{feature, type};
  // Tests the rounded value: 0.02 on 20 steps is 0.4, which rounds to 0 and counts as off.
  // Position is left out because its zero is a place to move to, not a halt.
  if (m.op == lantern::Op::Output && type != OutputType::Position && m.value == 0) {
    // Raised before sending, so levels still queued for this feature and type are dropped on their
    // turn instead of switching it on again.
    ++zeros_[key];
    co_return co_await sendAtOnce(lantern::encode(m), false);
  }
  co_return co_await send(lantern::encode(m), false, key);
}

// Cancels waiting outputs by raising stops_, then writes the stop past the queue and asks for a
// response. If that write fails, the recorded subscriptions are left alone.
async::Task<Status> ServerDevice::stop() {
  auto self = shared_from_this();
  ++stops_;
  const lantern::Message stopMessage{lantern::Op::Stop};
  Status s = co_await sendAtOnce(lantern::encode(stopMessage), true);
  if (!s) co_return s;
  // The stop ended the toy's subscriptions itself; ours follow in turn, so
  // a write that hangs does not hold up the stop's own answer.
  if (!subscribed_.empty()) async::spawn(exec_, endSubscriptions());
  co_return okStatus();
}

async::Task<void> ServerDevice::endSubscriptions() {
  auto self = shared_from_this();
  // A copy, because unsubscribeInput erases from subscribed_ and would invalidate this loop's
  // iterator.
  const auto subscribed = subscribed_;
  for (const auto& [feature, type] : subscribed) {
    Status u = co_await unsubscribeInput(feature, type);
    if (!u) co_return;
  }
}

const InputSpec* ServerDevice::findInput(uint32_t feature, InputType type) const {
  if (feature >= definition_.features.size()) return nullptr;
  for (const InputSpec& i : definition_.features[feature].inputs)
    if (i.type == type) return &i;
  return nullptr;
}

async::Task<Result<InputReading>> ServerDevice::readInput(uint32_t feature, InputType type) {
  auto self = shared_from_this();
  const InputSpec* spec = findInput(feature, type);
  if (spec == nullptr || !spec->read)
    co_return makeError(
        Error::Kind::Unsupported,
        "feature " + std::to_string(feature) + " does not support reading " + inputName(type));
  lantern::Message ask{lantern::Op::Read, static_cast<uint8_t>(feature),
                       static_cast<uint8_t>(type)};
  Status s = co_await send(lantern::encode(ask), true);
  if (!s) co_return s.error();
  Result<HardwareReading> r = co_await hardware_->read(lantern::kRx);
  if (!r) co_return r.error();
  const auto m = lantern::decode(r.value().data);
  // The answer must name the feature and type that were asked for; otherwise the caller gets a
  // Protocol error rather than another input's value.
  if (!m || m->op != lantern::Op::ReadAnswer || m->feature != feature ||
      m->type != static_cast<uint8_t>(type))
    co_return makeError(Error::Kind::Protocol, "the device gave no reading");
  co_return InputReading{feature, type, lantern::readingValue(type, m->value)};
}

async::Task<Status> ServerDevice::subscribeInput(uint32_t feature, InputType type) {
  auto self = shared_from_this();
  const InputSpec* spec = findInput(feature, type);
  if (spec == nullptr || !spec->subscribe)
    co_return makeError(Error::Kind::Unsupported, "feature " + std::to_string(feature) +
                                                      " does not support subscribing to " +
                                                      inputName(type));
  // Inputs share the notifications on kRx, so these are turned on once, and before the toy is told
  // to report, lest its first readings go unheard. The flag is set after success, so the next call
  // retries a failed attempt.
  if (!notifying_) {
    Status n = co_await hardware_->subscribe(lantern::kRx);
    if (!n) co_return n;
    notifying_ = true;
  }
  lantern::Message m{lantern::Op::Subscribe, static_cast<uint8_t>(feature),
                     static_cast<uint8_t>(type)};
  m.on = true;
  Status s = co_await send(lantern::encode(m), true);
  if (s) subscribed_.insert({feature, type});
  co_return s;
}

async::Task<Status> ServerDevice::unsubscribeInput(uint32_t feature, InputType type) {
  auto self = shared_from_this();
  const InputSpec* spec = findInput(feature, type);
  if (spec == nullptr || !spec->subscribe)
    co_return makeError(Error::Kind::Unsupported, "feature " + std::to_string(feature) +
                                                      " does not support subscribing to " +
                                                      inputName(type));
  lantern::Message m{lantern::Op::Subscribe, static_cast<uint8_t>(feature),
                     static_cast<uint8_t>(type)};
  m.on = false;
  Status s = co_await send(lantern::encode(m), true);
  if (!s) co_return s;
  // Erased once the toy has been told; after a failed write the entry stays, and with it the
  // notifications on kRx.
  subscribed_.erase({feature, type});
  if (subscribed_.empty() && notifying_) {
    // Cleared before the wait, so a subscribeInput that runs meanwhile turns notifications on
    // again instead of relying on ones that are ending.
    notifying_ = false;
    co_return co_await hardware_->unsubscribe(lantern::kRx);
  }
  co_return okStatus();
}

async::Task<Status> ServerDevice::disconnect() {
  auto self = shared_from_this();
  co_return co_await hardware_->disconnect();
}

// Forwards readings until the link ends, then calls gone. A closed event stream counts as a
// disconnect, but if the device object itself has been destroyed, gone is not called.
async::Task<void> ServerDevice::pumpEvents(std::function<void()> gone) {
  std::weak_ptr<ServerDevice> weak = weak_from_this();
  async::Receiver<HardwareEvent> events = hardware_->eventStream();
  for (;;) {
    std::optional<HardwareEvent> e = co_await events.recv();
    // Locked anew for each event and released at the end of the pass; a strong pointer held over
    // recv() would keep the device alive as long as the pump waits.
    auto self = weak.lock();
    if (!self) co_return;
    if (!e || e->kind == HardwareEvent::Kind::Disconnected) break;
    if (e->endpoint != lantern::kRx) continue;
    const auto m = lantern::decode(e->data);
    if (!m || m->op != lantern::Op::Reading) continue;
    const auto type = static_cast<InputType>(m->type);
    readings_.send(InputReading{m->feature, type, lantern::readingValue(type, m->value)});
  }
  gone();
}

DeviceManager::DeviceManager(const async::Executor& exec,
                             std::shared_ptr<DeviceConfiguration> config)
    : exec_(exec), config_(std::move(config)) {
  auto [tx, rx] = async::makeChannel<Event>(exec_);
  eventTx_ = std::move(tx);
  eventRx_ = std::move(rx);
}

DeviceManager::~DeviceManager() = default;

// Moves the receiver out, so it is to be called once.
async::Receiver<DeviceManager::Event> DeviceManager::takeEvents() {
  return std::move(eventRx_);
}

void DeviceManager::start(std::vector<std::unique_ptr<HardwareCommunicationManager>> sources,
                          async::Receiver<SourceEvent> events) {
  sources_ = std::move(sources);
  async::spawn(exec_, runSourceEvents(weak_from_this(), std::move(events)));
}

async::Task<void> DeviceManager::runSourceEvents(std::weak_ptr<DeviceManager> weak,
                                                 async::Receiver<SourceEvent> events) {
  for (;;) {
    std::optional<SourceEvent> e = co_await events.recv();
    if (!e) co_return;
    auto self = weak.lock();
    if (!self) co_return;
    if (std::holds_alternative<ScanningFinished>(*e)) {
      self->maybeScanningFinished();
      continue;
    }
    // Each sighting gets its own task, so a slow connection does not hold up the events behind it.
    async::spawn(self->exec_, connectDevice(weak, std::move(std::get<DeviceFound>(*e))));
  }
}

// Reports the end of a scan once. With two sources, the first to finish returns inside the loop;
// the second clears scanning_ and sends the event, and later calls stop at the flag.
void DeviceManager::maybeScanningFinished() {
  if (!scanning_) return;
  for (const auto& s : sources_)
    if (s->scanningStatus()) return;
  scanning_ = false;
  eventTx_.trySend(Event{Event::Kind::ScanningFinished, 0});
}

// deviceGone leaves indices_ alone, so a toy that comes back under the same address gets its old
// index.
uint32_t DeviceManager::indexFor(const std::string& address) {
  auto it = indices_.find(address);
  if (it != indices_.end()) return it->second;
  const uint32_t index = nextIndex_++;
  indices_.emplace(address, index);
  return index;
}

// Takes one sighting through protocol lookup, connection, setup and definition. The manager is not
// held during connect() or setUp(), so it has to be locked again after them and may be gone by
// then. Once the address is in connecting_, each way out must erase it while the manager lives, or
// later sightings of that toy would be ignored.
async::Task<void> DeviceManager::connectDevice(std::weak_ptr<DeviceManager> weak,
                                               DeviceFound found) {
  {
    auto self = weak.lock();
    if (!self) co_return;
    const bool connected = std::any_of(self->devices_.begin(), self->devices_.end(), [&](auto& d) {
      return d.second->address() == found.address;
    });
    // The insert tests and marks in one step: a second sighting during a slow connection finds the
    // address there and is dropped.
    if (connected || !self->connecting_.insert(found.address).second) {
      logging::log(Level::Debug, kManagerTarget, "{} is already connected or connecting",
                   found.address);
      co_return;
    }
  }
  std::optional<DeviceConfiguration::Match> match;
  {
    auto self = weak.lock();
    if (!self) co_return;
    const CommunicationSpecifier spec = found.connector->specifier();
    if (const auto* ble = std::get_if<BluetoothLeSpecifier>(&spec))
      match = self->config_->protocolFor(*ble);
    else
      match = self->config_->protocolForSimulated(std::get<SimulatedSpecifier>(spec).address);
  }
  if (!match) {
    logging::log(Level::Debug, kManagerTarget, "no protocol for {} ({})", found.address,
                 found.name);
    if (auto self = weak.lock()) self->connecting_.erase(found.address);
    co_return;
  }
  Result<std::unique_ptr<HardwareSetup>> setup = co_await found.connector->connect();
  if (!setup) {
    logging::log(Level::Warn, kManagerTarget, "connecting {} failed: {}", found.address,
                 setup.error().debug());
    if (auto self = weak.lock()) self->connecting_.erase(found.address);
    co_return;
  }
  Result<std::unique_ptr<Hardware>> hw =
      co_await setup.value()->setUp(match->protocol->specifiers());
  if (!hw) {
    logging::log(Level::Warn, kManagerTarget, "setting up {} failed: {}", found.address,
                 hw.error().debug());
    if (auto self = weak.lock()) self->connecting_.erase(found.address);
    co_return;
  }
  auto self = weak.lock();
  if (!self) co_return;
  // No co_await lies between this and the entry in devices_, so on a serial executor a repeat
  // sighting cannot slip in between the two.
  self->connecting_.erase(found.address);
  const UserDeviceIdentifier id{found.address, match->protocol->name, match->identifier};
  std::optional<DeviceDefinition> def = self->config_->deviceDefinition(id);
  if (!def) {
    logging::log(Level::Warn, kManagerTarget, "no device definition for {}", found.address);
    co_return;
  }
  const uint32_t index = self->indexFor(found.address);
  auto device =
      std::make_shared<ServerDevice>(self->exec_, index, std::move(*def), std::move(hw.value()));
  self->devices_[index] = device;
  logging::log(Level::Info, kManagerTarget, "device {} ({}) connected as #{}", found.address,
               device->name(), index);
  std::weak_ptr<ServerDevice> weakDevice = device;
  // raw is an identity for deviceGone to compare and is not dereferenced.
  async::spawn(self->exec_, device->pumpEvents([weak, index, raw = device.get()] {
    if (auto dm = weak.lock()) dm->deviceGone(index, raw);
  }));
  // Sent after the device is stored, so whoever receives the event can look up the index.
  self->eventTx_.trySend(Event{Event::Kind::DeviceAdded, index});
}

void DeviceManager::deviceGone(uint32_t index, const ServerDevice* device) {
  auto it = devices_.find(index);
  // Indices are reused for a returning address, so a late notice from an earlier device must not
  // remove its successor.
  if (it == devices_.end() || it->second.get() != device) return;
  logging::log(Level::Info, kManagerTarget, "device #{} disconnected", index);
  // Letting go of the device drops its hardware link.
  devices_.erase(it);
  eventTx_.trySend(Event{Event::Kind::DeviceRemoved, index});
}

async::Task<Status> DeviceManager::startScanning() {
  auto self = shared_from_this();
  // Set before the sources start, since maybeScanningFinished ignores a source that ends while the
  // flag is down.
  scanning_ = true;
  for (auto& s : sources_) {
    Status st = co_await s->startScanning();
    if (!st) co_return st;
  }
  co_return okStatus();
}

async::Task<Status> DeviceManager::restartScanning() {
  auto self = shared_from_this();
  scanning_ = true;
  for (auto& s : sources_) {
    co_await s->stopScanning();  // a scan that was not running fails: fine
    Status st = co_await s->startScanning();
    if (!st) co_return st;
  }
  co_return okStatus();
}

// Goes on to the remaining sources after a failure and returns the first error at the end.
async::Task<Status> DeviceManager::stopScanning() {
  auto self = shared_from_this();
  std::optional<Error> failed;
  for (auto& s : sources_) {
    Status st = co_await s->stopScanning();
    if (!st && !failed) failed = st.error();
  }
  maybeScanningFinished();
  if (failed) co_return *failed;
  co_return okStatus();
}

async::Task<Status> DeviceManager::stopAllDevices() {
  auto self = shared_from_this();
  std::optional<Error> failed;
  // devices() returns its own list of shared pointers, so a toy that drops out during a wait
  // neither upsets this loop nor is destroyed under it. A failed stop does not keep the others
  // from being stopped.
  for (const auto& device : devices()) {
    Status st = co_await device->stop();
    if (!st && !failed) failed = st.error();
  }
  if (failed) co_return *failed;
  co_return okStatus();
}

std::shared_ptr<ServerDevice> DeviceManager::device(uint32_t index) const {
  auto it = devices_.find(index);
  return it == devices_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<ServerDevice>> DeviceManager::devices() const {
  std::vector<std::shared_ptr<ServerDevice>> out;
  for (const auto& [i, d] : devices_) out.push_back(d);
  return out;
}

std::optional<std::string> DeviceManager::addressOf(uint32_t index) const {
  auto it = devices_.find(index);
  if (it == devices_.end()) return std::nullopt;
  return it->second->address();
}

std::vector<std::string> DeviceManager::sourceNames() const {
  std::vector<std::string> out;
  for (const auto& s : sources_) out.push_back(s->name());
  return out;
}

DeviceManagerBuilder& DeviceManagerBuilder::addSource(
    std::unique_ptr<HardwareCommunicationManagerBuilder> source) {
  sources_.push_back(std::move(source));
  return *this;
}

// Builds the sources around one shared channel and starts the manager last, so a source that comes
// out null or repeats a name fails the whole build before anything is pumped.
Result<std::shared_ptr<DeviceManager>> DeviceManagerBuilder::finish(const async::Executor& exec) {
  auto manager = std::make_shared<DeviceManager>(exec, config_);
  // Sources wait while this channel is full, so a burst of sightings slows
  // the sources down instead of growing without bound.
  auto [tx, rx] = async::makeChannel<SourceEvent>(exec, 256);
  std::vector<std::unique_ptr<HardwareCommunicationManager>> built;
  std::set<std::string> names;
  for (auto& b : sources_) {
    std::unique_ptr<HardwareCommunicationManager> m = b->finish(exec, tx);
    if (!m) return makeError(Error::Kind::DeviceManager, "a device source could not be built");
    if (!names.insert(m->name()).second)
      return makeError(Error::Kind::DeviceManager,
                       "the device source " + m->name() + " was added twice");
    built.push_back(std::move(m));
  }
  // Lets go of the local sender, so that it is not what keeps the channel open; runSourceEvents
  // ends when recv() yields nothing.
  tx.reset();
  manager->start(std::move(built), std::move(rx));
  return manager;
}

}  // namespace qv::toydev

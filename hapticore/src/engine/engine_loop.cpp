/*
 * Waits for whichever comes first of a wake flag, a client notice, a subscribe result, a finished
 * output batch or a deadline, then does one full round of work. A round applies notices, closes
 * finished batches, drains the command queue and starts the outputs that are due, in that order.
 * Commands don't send levels themselves: they leave a value in a device's slot, and the output
 * pass turns slots into calls, at most one paced batch per device at a time. The device and
 * subscription tables belong to the loop and need no lock, while the snapshot shared with other
 * threads is touched under its mutex.
 */
#include "engine/engine_loop.h"

#include <algorithm>
#include <asio/bind_cancellation_slot.hpp>
#include <cmath>

#include "engine/bell_wait.h"
#include "engine/event.h"
#include "engine/timings.h"

namespace qv::hapticore {

namespace {

// Packs three values into one code: op in bits 0 to 7, the index cut to 16 bits above it, and the
// type in the top byte. For op 2, index 3 and type 4 the result is 0x04000302. Op is not masked,
// so a value above 255 would run into the index.
uint32_t sensorErrorCode(uint32_t op, uint32_t index, uint32_t type) {
  return op | ((index & 0xFFFFu) << 8) | (type << 24);
}

// The index is cut to 23 bits, so bit 31 stays clear for a type below 256 and the code is not
// negative when read as a signed number. Type 4 with index 3 gives 0x304.
uint32_t readingCode(uint32_t type, uint32_t index) {
  return type | ((index & 0x7FFFFFu) << 8);
}

// Builds the table in a fixed order, by feature and then by type, so that deviceAdded() can
// compare two tables directly whatever order the features were listed in. The last field is true
// only for a rotate output whose range goes below zero.
std::vector<OutputItem> outputTable(const DeviceEntry& entry) {
  std::vector<OutputItem> items;
  for (const FeatureEntry& f : entry.features)
    for (const OutputEntry& o : f.outputs)
      items.push_back(OutputItem{o.type, f.index, o.type == TOY_OUTPUT_ROTATE && o.rangeMin < 0});
  std::sort(items.begin(), items.end(), [](const OutputItem& a, const OutputItem& b) {
    return a.feature != b.feature ? a.feature < b.feature : a.type < b.type;
  });
  // unique() drops only neighbours that are equal, so it relies on the sort above.
  items.erase(std::unique(items.begin(), items.end()), items.end());
  return items;
}

// Tells whether the last levels sent leave something running, which is what the watchdog asks.
// Position outputs are passed over because their value is a target, not a running level: a toy
// resting at 0.7 is not active.
bool activeOutput(const DeviceRecord& r) {
  for (size_t i = 0; i < r.outputs.size(); ++i) {
    const uint32_t t = r.outputs[i].type;
    if (t == TOY_OUTPUT_POSITION || t == TOY_OUTPUT_POSITION_WITH_DURATION) continue;
    if (r.lastSent[i] != 0.0f) return true;  // NaN counts as running
  }
  return false;
}

// Makes room for at least 8 sends: 3 slots reserve 8, 12 slots reserve 12. A batch can outgrow
// this when zero levels join it, and the vector then simply grows.
void reserveInFlight(DeviceRecord& r) {
  r.inFlight.reserve(std::max<size_t>(8, r.slots.size()));
}

// Owns a share of the pending record, so it can still write its result after sendCompletion() has
// timed the send out and let go of its own share. An exception becomes a failed result, so the
// batch is always able to finish.
toydev::async::Task<void> runSend(std::shared_ptr<PendingSend> pending, Call<Unit> call,
                                  std::shared_ptr<SharedState> state) {
  try {
    pending->result = co_await std::move(call);
  } catch (...) {
    pending->result = Done::failure(ClassifiedError{"output task panicked", kClassEngine});
  }
  // The result must be in place before finished is set, and finished before the bell rings,
  // because the loop reads the result as soon as it sees the flag.
  pending->finished = true;
  state->bell.ring();
}

}  // namespace

EngineLoop::EngineLoop(toydev::async::Executor exec, std::shared_ptr<SharedState> state,
                       std::shared_ptr<Backend> backend,
                       toydev::async::Receiver<ClientNotice> notices)
    : exec_(exec),
      state_(state),
      backend_(backend),
      calls_{exec, state, backend},
      notices_(std::move(notices)),
      random_(std::random_device{}()) {
  // The sending half goes to the subscribe calls and the receiving half stays here, so their
  // outcomes come back to the loop instead of changing the table from another task.
  auto channel = toydev::async::makeChannel<SubscribeResult>(exec_);
  resultsTx_ = ResultsSender(std::move(channel.first), state_);
  results_ = std::move(channel.second);
}

EngineLoop::~EngineLoop() = default;

// ---- The loop ----

bool EngineLoop::sourceReady(int source, Clock::time_point now,
                             std::optional<Clock::time_point> deadline) const {
  switch (source) {
    case kWake:
      return state_->wakePending.load(std::memory_order_seq_cst);
    case kNotice:
      // An ended channel counts as ready so that run() can see the end and clear noticesOpen_.
      // Without that flag in the test it would stay ready forever and the loop would spin.
      return noticesOpen_ && (notices_.size() > 0 || notices_.ended());
    case kResult:
      return results_.size() > 0;
    case kSends:
      return someBatchFinished();
    default:
      return deadline && now >= *deadline;
  }
}

// Returns one ready source, checking before it sleeps, so something that became ready during the
// last round is not missed. After a wait it scans again, since waking up doesn't tell which source
// caused it.
toydev::async::Task<int> EngineLoop::waitForSource(BellWaiter& waiter,
                                                   std::optional<Clock::time_point> deadline) {
  for (;;) {
    // No source has precedence: each wait starts at a random one.
    const int start = static_cast<int>(random_() % 5);
    // One time for the whole scan, so the deadline is judged alike wherever the scan starts.
    const Clock::time_point now = Clock::now();
    for (int k = 0; k < 5; ++k) {
      const int source = (start + k) % 5;
      if (!sourceReady(source, now, deadline)) continue;
      // Cleared before run() drains the queue: a producer that sets the flag during the drain
      // causes another round. Clearing it afterwards could wipe out that wake-up and leave a
      // command lying there.
      if (source == kWake) state_->wakePending.store(false, std::memory_order_seq_cst);
      co_return source;
    }
    // Reads the clock afresh on each call, because the time taken for the scan above may be old by
    // the time the waiter checks again. It leaves the wake flag alone; only the scan clears it.
    const std::function<bool()> anyReady = [this, deadline] {
      const Clock::time_point t = Clock::now();
      for (int s = 0; s < 5; ++s)
        if (sourceReady(s, t, deadline)) return true;
      return false;
    };
    co_await waiter.wait(anyReady, deadline);
  }
}

// The deadline is worked out anew in each round, after the previous output pass, since slots,
// batches and held readings may have changed by then.
toydev::async::Task<void> EngineLoop::run() {
  BellWaiter waiter(exec_, *state_);
  for (;;) {
    const std::optional<Clock::time_point> deadline = nextWakeup(Clock::now());
    const int source = co_await waitForSource(waiter, deadline);
    // The other three sources need no branch: the drain, sendCompletion() and outputPass() below
    // run in every round and cover them.
    if (source == kNotice) {
      if (std::optional<ClientNotice> n = notices_.tryRecv())
        handleNotice(*n);
      else if (notices_.ended())
        noticesOpen_ = false;
    } else if (source == kResult) {
      if (std::optional<SubscribeResult> r = results_.tryRecv()) handleSubscribeResult(*r);
    }
    // The notices already waiting, in a batch (not the ones they bring on).
    for (size_t n = notices_.size(); noticesOpen_ && n > 0; --n)
      if (std::optional<ClientNotice> more = notices_.tryRecv()) handleNotice(*more);
    // Goes before the drain and the output pass, so a batch that has just finished frees its
    // device and the next one can start in this same round.
    sendCompletion(Clock::now());
    if (drain(*state_, *this)) {
      co_await shutdownSequence();
      co_return;
    }
    outputPass(Clock::now());
  }
}

namespace {

// Drops the outcome so that the stop fits a timeout wrapper that takes a task without a value.
toydev::async::Task<void> stopEverythingIgnored(std::shared_ptr<SharedState> state,
                                                std::shared_ptr<Backend> backend) {
  co_await stopEverything(std::move(state), std::move(backend), 0);
}

toydev::async::Task<void> shutdownIgnored(std::shared_ptr<Backend> backend) {
  MakeCall<Unit> make = [backend] { return backend->shutdown(); };
  co_await guardedCall<Unit>("shutdown panicked", std::move(make), 0);
}

}  // namespace

// Ends the engine in steps, with a time limit on both backend calls so that one that hangs can't
// hold up the end. The outputs are stopped before done is set, so whoever waits on done is
// released after the stop has finished or used up its limit.
toydev::async::Task<void> EngineLoop::shutdownSequence() {
  co_await toydev::async::withTimeoutVoid(stopEverythingIgnored(state_, backend_),
                                          timings().shutdownStopLimit);
  state_->done.set();  // destroy may return from here on
  co_await toydev::async::withTimeoutVoid(shutdownIgnored(backend_),
                                          timings().shutdownBackendLimit);
  state_->pushEvent(makeEvent(TOY_EVENT_ENGINE_STOPPED, 0, 0, 0));
  // Stored with release order after the final event, so a thread that reads false with acquire
  // order also sees what was written before it.
  state_->running.store(false, std::memory_order_release);
  devices_.clear();
  subscriptions_.clear();
}

// ---- Client notices and the device table ----

void EngineLoop::handleNotice(ClientNotice& n) {
  // The notice is taken by non-const reference because deviceAdded() moves the entry out of it
  // into the snapshot.
  if (auto* added = std::get_if<notice::DeviceAdded>(&n)) {
    deviceAdded(added->entry);
  } else if (auto* removed = std::get_if<notice::DeviceRemoved>(&n)) {
    deviceRemoved(removed->device);
  } else if (std::holds_alternative<notice::ScanFinished>(n)) {
    state_->pushEvent(makeEvent(TOY_EVENT_SCAN_FINISHED, 0, 0, 0));
  } else if (std::holds_alternative<notice::ServerLost>(n)) {
    serverLost();
  } else if (auto* error = std::get_if<notice::ClientError>(&n)) {
    state_->pushEvent(
        makeEvent(TOY_EVENT_ERROR, TOY_NO_DEVICE, classify(error->text), 0, error->text));
  } else if (auto* r = std::get_if<notice::Reading>(&n)) {
    reading(*r);
  } else if (auto* a = std::get_if<notice::AdapterState>(&n)) {
    state_->pushEvent(makeEvent(TOY_EVENT_ADAPTER, TOY_NO_DEVICE, a->state, 0));
  }
}

// Handles both a new device and a repeated notice for a known one. A known device keeps its
// record, with its enabled state and the batch in flight. The steps run in order: record,
// snapshot, event, battery read, then the subscriptions left over from an earlier connection.
void EngineLoop::deviceAdded(DeviceEntry& entry) {
  const uint32_t n = entry.id;
  std::shared_ptr<const DeviceHandle> handle = backend_->deviceHandle(n);
  std::vector<OutputItem> table = outputTable(entry);
  auto it = devices_.find(n);
  if (it != devices_.end()) {
    DeviceRecord& r = it->second;
    if (table != r.outputs) {
      // Carries slots over by type and feature, not by position. If the old table held features 0
      // and 1 and the new one holds only 1, new slot 0 takes over old slot 1 with its waiting
      // value and last level. Outputs without a match start idle at 0. The batch in flight needs
      // no change, since its items store type and feature instead of a slot number.
      std::vector<OutputSlot> slots(table.size());
      std::vector<float> lastSent(table.size(), 0.0f);
      for (size_t i = 0; i < table.size(); ++i) {
        for (size_t j = 0; j < r.outputs.size(); ++j) {
          if (r.outputs[j].type == table[i].type && r.outputs[j].feature == table[i].feature) {
            slots[i] = r.slots[j];
            lastSent[i] = r.lastSent[j];
            break;
          }
        }
      }
      r.outputs = std::move(table);
      r.slots = std::move(slots);
      r.lastSent = std::move(lastSent);
      reserveInFlight(r);
    }
    r.handle = std::move(handle);
  } else {
    DeviceRecord r;
    r.outputs = std::move(table);
    // slots and lastSent run parallel to outputs and must keep its length, as the three are read
    // with the same index.
    r.slots.assign(r.outputs.size(), OutputSlot{});
    r.lastSent.assign(r.outputs.size(), 0.0f);
    r.lastCommandAt = Clock::now();
    r.handle = std::move(handle);
    reserveInFlight(r);
    it = devices_.emplace(n, std::move(r)).first;
  }
  // The record decides, so a repeated notice doesn't switch a disabled device back on in the
  // snapshot.
  entry.enabled = it->second.enabled;
  const bool battery = std::any_of(entry.features.begin(), entry.features.end(),
                                   [](const FeatureEntry& f) { return (f.sensorMask & 1u) != 0; });
  std::vector<FeatureEntry> features = entry.features;  // for the renewals below
  // Copied because the entry is moved into the snapshot before the event needs its name.
  const std::string name = entry.name;
  {
    std::lock_guard lock(state_->snapshotMutex);
    std::optional<int32_t> oldBattery;
    for (const DeviceEntry& d : state_->snapshot)
      if (d.id == n) oldBattery = d.battery;
    std::erase_if(state_->snapshot, [&](const DeviceEntry& d) { return d.id == n; });
    // A negative level means that the notice brought none. If the old entry said 80, the snapshot
    // goes on showing 80 until a new reading arrives.
    if (entry.battery < 0 && oldBattery) entry.battery = *oldBattery;
    state_->snapshot.push_back(std::move(entry));
  }
  // Sent after the snapshot is updated and the lock released, so a client that looks the device up
  // on this event can find it.
  state_->pushEvent(makeEvent(TOY_EVENT_DEVICE_ADDED, n, 0, 0, name));
  it->second.battery = battery;
  it->second.nextBatteryRead.reset();
  if (battery) {
    startBatteryRead(calls_, n);
    it->second.nextBatteryRead = Clock::now() + timings().batteryPoll;
  }

  // Renews the subscriptions that suspendSubscriptions() kept for this device, provided the sensor
  // is still there and can be subscribed.
  for (auto s = subscriptions_.begin(); s != subscriptions_.end();) {
    // A copy, because the error event still needs the key after the entry has been erased.
    const SubscriptionKey key = s->first;
    if (key.device != n || s->second.state != Subscription::State::Suspended) {
      ++s;
      continue;
    }
    const bool still = std::any_of(features.begin(), features.end(), [&](const FeatureEntry& f) {
      return f.index == key.index && std::any_of(f.sensors.begin(), f.sensors.end(), [&](auto& x) {
               return x.type == key.type && x.subscribable;
             });
    });
    if (still) {
      // A fresh number ties the entry to this attempt; handleSubscribeResult() drops outcomes that
      // carry another one.
      s->second.generation = ++subscriptionCounter_;
      s->second.state = Subscription::State::Pending;
      startSubscribe(calls_, resultsTx_, key, s->second.generation, 1);
      ++s;
    } else {
      s = subscriptions_.erase(s);
      state_->pushEvent(makeEvent(TOY_EVENT_ERROR, n, kClassUnsupported,
                                  sensorErrorCode(TOY_OP_SENSOR_SUBSCRIBE, key.index, key.type),
                                  "the sensor is gone after reconnecting"));
    }
  }
}

// Keeps the entries so that deviceAdded() can renew them when the device returns. A held value is
// dropped, or flushReadings() would report it for a device that is gone.
void EngineLoop::suspendSubscriptions(uint32_t device) {
  for (auto& [key, s] : subscriptions_) {
    if (key.device != device) continue;
    s.generation = ++subscriptionCounter_;  // late results of the old attempt are ignored
    s.state = Subscription::State::Suspended;
    s.held = false;
  }
}

// Erasing the record also drops its batch, while running sends live on through their own share of
// the pending record. Their outcomes are then no longer reported.
void EngineLoop::deviceRemoved(uint32_t device) {
  devices_.erase(device);
  suspendSubscriptions(device);
  {
    std::lock_guard lock(state_->snapshotMutex);
    std::erase_if(state_->snapshot, [&](const DeviceEntry& d) { return d.id == device; });
  }
  state_->pushEvent(makeEvent(TOY_EVENT_DEVICE_REMOVED, device, 0, 0));
}

// Treats the loss as the removal of every device in the table. The ids are copied first because
// they are needed for the events after the table is cleared.
void EngineLoop::serverLost() {
  std::vector<uint32_t> ids;
  for (const auto& [id, r] : devices_) ids.push_back(id);
  for (uint32_t id : ids) suspendSubscriptions(id);
  devices_.clear();
  {
    std::lock_guard lock(state_->snapshotMutex);
    state_->snapshot.clear();
  }
  state_->pushEvent(makeEvent(TOY_EVENT_ERROR, TOY_NO_DEVICE, kClassDisconnected, 0,
                              "the Bluetooth backend disconnected"));
  for (uint32_t id : ids) state_->pushEvent(makeEvent(TOY_EVENT_DEVICE_REMOVED, id, 0, 0));
}

// The least time between two reading events of one subscription. A rate of 30 gives 33333
// microseconds; 0 and 1 both give a second, which also keeps zero out of the division.
EngineLoop::Clock::duration EngineLoop::readingSpacing() const {
  const uint32_t rate = clampRate(state_->settings.sensorRateHz);
  if (rate <= 1) return std::chrono::seconds(1);
  return std::chrono::microseconds(1000000 / rate);
}

void EngineLoop::reading(const notice::Reading& r) {
  if (r.type == TOY_SENSOR_BATTERY) {
    // A toy that tells its battery by itself: the level follows at once.
    batteryLevel(r.device, std::clamp(r.value, 0, 100));
    return;
  }
  auto it = subscriptions_.find(SubscriptionKey{r.device, r.index, r.type});
  // A pending subscription is accepted too, so a reading that overtakes the subscribe result is
  // not lost.
  if (it == subscriptions_.end() || it->second.state == Subscription::State::Suspended) return;
  int32_t value = r.value;
  // A minimum above the maximum marks an empty range. If no sensor matches, it stays that way and
  // the value goes through without clamping.
  int32_t min = 1, max = 0;
  {
    std::lock_guard lock(state_->snapshotMutex);
    for (const DeviceEntry& d : state_->snapshot) {
      if (d.id != r.device) continue;
      for (const FeatureEntry& f : d.features) {
        if (f.index != r.index) continue;
        for (const SensorEntry& s : f.sensors)
          if (s.type == r.type) {
            min = s.rangeMin;
            max = s.rangeMax;
          }
      }
    }
  }
  if (max >= min) value = std::clamp(value, min, max);
  Subscription& s = it->second;
  const Clock::time_point now = Clock::now();
  // Inside the spacing only the newest value is kept. At 10 readings a second, values arriving at
  // 0, 30 and 60 ms lead to an event for the first at once and one for the third at about 100 ms;
  // the second is overwritten.
  if (s.lastEmitted && now < *s.lastEmitted + readingSpacing()) {
    s.held = true;
    s.heldValue = value;
    return;
  }
  // Any older held value is now out of date, and flushReadings() would otherwise send it after
  // this newer one.
  s.held = false;
  s.lastEmitted = now;
  state_->pushEvent(makeEvent(TOY_EVENT_READING, r.device, value, readingCode(r.type, r.index)));
}

void EngineLoop::batteryLevel(uint32_t device, int32_t percent) {
  {
    std::lock_guard lock(state_->snapshotMutex);
    bool known = false;
    for (DeviceEntry& d : state_->snapshot)
      if (d.id == device) {
        d.battery = percent;
        known = true;
      }
    // A level for a device that has left the snapshot is dropped, with no event.
    if (!known) return;
  }
  state_->pushEvent(makeEvent(TOY_EVENT_BATTERY, device, percent, 0));
}

void EngineLoop::batteryReads(Clock::time_point now) {
  for (auto& [id, r] : devices_) {
    if (!r.battery || !r.nextBatteryRead || now < *r.nextBatteryRead) continue;
    // Counted from now, not from the missed time, so a loop that was held up makes one read
    // instead of a burst to catch up.
    r.nextBatteryRead = now + timings().batteryPoll;
    startBatteryRead(calls_, id);
  }
}

// Sends the values that reading() held back once their spacing has passed, so the last value of a
// burst still arrives when no further reading follows.
void EngineLoop::flushReadings(Clock::time_point now) {
  for (auto& [key, s] : subscriptions_) {
    if (!s.held || (s.lastEmitted && *s.lastEmitted + readingSpacing() > now)) continue;
    state_->pushEvent(
        makeEvent(TOY_EVENT_READING, key.device, s.heldValue, readingCode(key.type, key.index)));
    s.held = false;
    s.lastEmitted = now;
  }
}

// Must use the same due time as flushReadings(). If it were earlier, the loop would wake, find
// nothing to flush and wake again at once.
std::optional<EngineLoop::Clock::time_point> EngineLoop::nextHeldReading() const {
  std::optional<Clock::time_point> next;
  for (const auto& [key, s] : subscriptions_) {
    if (!s.held) continue;
    const Clock::time_point due = s.lastEmitted ? *s.lastEmitted + readingSpacing() : Clock::now();
    if (!next || due < *next) next = due;
  }
  return next;
}

// ---- Commands ----

bool EngineLoop::executeCommand(const Command& c) {
  // For 1 to 9 the command number is itself the output type that setOutput() looks up. Only the
  // shutdown command returns true, which makes run() leave its loop; unknown numbers are ignored.
  switch (c.number) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
      setOutput(c);
      return false;
    case TOY_CMD_STOP_DEVICE:
      silenceDevice(c.a);
      return false;
    case TOY_CMD_STOP_ALL:
      silenceAll();
      return false;
    case TOY_CMD_READ_BATTERY:
      startBatteryRead(calls_, c.a);
      return false;
    case TOY_CMD_READ_SENSOR:
      if (c.a == TOY_SENSOR_BATTERY)
        startBatteryRead(calls_, c.b);
      else
        sensorRead(c);
      return false;
    case TOY_CMD_SUBSCRIBE:
      // A battery needs no subscription: its level comes from the regular reads and from
      // reading(), which handles it before it looks at the table.
      if (c.a != TOY_SENSOR_BATTERY) subscribe(c);
      return false;
    case TOY_CMD_UNSUBSCRIBE:
      unsubscribe(c);
      return false;
    case TOY_CMD_SCAN_USER:
      startScan(calls_, ScanMode::User);
      return false;
    case TOY_CMD_SCAN_AUTO:
      startScan(calls_, ScanMode::Automatic);
      return false;
    case TOY_CMD_STOP_SCAN:
      startScan(calls_, ScanMode::Stop);
      return false;
    case TOY_CMD_SET_ENABLED:
      setEnabled(c);
      return false;
    case TOY_CMD_DISCONNECT:
      disconnect(c.a);
      return false;
    case TOY_CMD_SHUTDOWN:
      state_->shutdown.store(true, std::memory_order_release);
      return true;
    default:
      return false;
  }
}

// Stores the level in a slot and sends nothing. A second command before the next pass overwrites
// the first, so a flood of levels ends in one send with the latest value. Unknown or disabled
// devices and missing outputs are counted as rejected.
void EngineLoop::setOutput(const Command& c) {
  const Clock::time_point now = Clock::now();
  auto it = devices_.find(c.a);
  if (it == devices_.end() || !it->second.enabled) return reject();
  DeviceRecord& r = it->second;
  const auto find = [&](uint32_t type) -> std::optional<size_t> {
    for (size_t i = 0; i < r.outputs.size(); ++i)
      if (r.outputs[i].feature == c.b && r.outputs[i].type == type) return i;
    return std::nullopt;
  };
  std::optional<size_t> slot = find(c.number);
  // A device with plain position only still takes a timed move; the duration is then left at 0.
  if (!slot && c.number == TOY_OUTPUT_POSITION_WITH_DURATION) slot = find(TOY_OUTPUT_POSITION);
  if (!slot) return reject();
  float value = c.level();
  // NaN is caught first because clamp() would let it through.
  value = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
  const OutputItem& item = r.outputs[*slot];
  uint32_t duration = 0;
  bool stop = false;
  if (item.type == TOY_OUTPUT_ROTATE) {
    // Decided from the level before its sign changes. On an output with a direction, level 0.5
    // with a last argument of 0 becomes -0.5; without one it stays 0.5.
    stop = value == 0.0f;
    if (item.direction && c.d == 0) value = -value;
  } else if (item.type == TOY_OUTPUT_POSITION) {
    // Position 0 is a place to move to, not a stop, so it waits its turn like other positions.
    stop = false;
  } else if (item.type == TOY_OUTPUT_POSITION_WITH_DURATION) {
    // A duration that is negative as a signed number becomes 0: 500 stays 500, 0xFFFFFFFF turns
    // into 0.
    duration = static_cast<int32_t>(c.d) < 0 ? 0 : c.d;
  } else {
    stop = value == 0.0f;
  }
  // Only accepted commands get here, so rejected ones do not put off the watchdog.
  r.lastCommandAt = now;
  OutputSlot& s = r.slots[*slot];
  s.value = value;
  s.extra = duration;
  // A stop may pass the rate limit and join a batch in flight; other values wait for both.
  s.state = stop ? kSlotNow : kSlotWaiting;
}

// Checks the request against the snapshot. A refusal is counted and reported as an error event, so
// callers just return on false.
bool EngineLoop::checkSensorRequest(uint32_t device, uint32_t index, uint32_t type, uint32_t op,
                                    bool forSubscribe) {
  // Points to string literals, so the text outlives the lock and the event can be pushed after the
  // mutex is released.
  const char* failure = nullptr;
  uint8_t cls = kClassUnsupported;
  {
    std::lock_guard lock(state_->snapshotMutex);
    const DeviceEntry* d = nullptr;
    for (const DeviceEntry& e : state_->snapshot)
      if (e.id == device) d = &e;
    if (d == nullptr) {
      failure = "unknown device";
      cls = kClassDisconnected;
    } else {
      const SensorEntry* sensor = nullptr;
      for (const FeatureEntry& f : d->features)
        if (f.index == index)
          for (const SensorEntry& s : f.sensors)
            if (s.type == type) sensor = &s;
      if (sensor == nullptr)
        failure = "the feature has no such sensor";
      else if (!forSubscribe && !sensor->readable)
        failure = "the sensor cannot be read";
      else if (forSubscribe && !sensor->subscribable)
        failure = "the sensor cannot be subscribed";
    }
  }
  if (failure == nullptr) return true;
  reject();
  state_->pushEvent(
      makeEvent(TOY_EVENT_ERROR, device, cls, sensorErrorCode(op, index, type), failure));
  return false;
}

void EngineLoop::sensorRead(const Command& c) {
  const uint32_t type = c.a, device = c.b, index = c.c;
  if (!checkSensorRequest(device, index, type, TOY_OP_SENSOR_READ, false)) return;
  int32_t min = 1, max = 0;
  {
    std::lock_guard lock(state_->snapshotMutex);
    for (const DeviceEntry& d : state_->snapshot)
      if (d.id == device)
        for (const FeatureEntry& f : d.features)
          if (f.index == index)
            for (const SensorEntry& s : f.sensors)
              if (s.type == type) {
                min = s.rangeMin;
                max = s.rangeMax;
              }
  }
  startSensorRead(calls_, device, index, type, min, max);
}

void EngineLoop::subscribe(const Command& c) {
  const SubscriptionKey key{c.b, c.c, c.a};
  if (!checkSensorRequest(key.device, key.index, key.type, TOY_OP_SENSOR_SUBSCRIBE, true)) return;
  auto it = subscriptions_.find(key);
  // A repeated request for a pending or active subscription does nothing and sends no event.
  if (it != subscriptions_.end() && it->second.state != Subscription::State::Suspended) return;
  Subscription s;
  s.generation = ++subscriptionCounter_;
  subscriptions_[key] = s;
  startSubscribe(calls_, resultsTx_, key, s.generation, 0);
}

// Reports the end at once, without waiting for the backend. With the entry gone, a late subscribe
// result finds nothing to activate. The backend is called only for a connected device whose
// subscription wasn't suspended.
void EngineLoop::unsubscribe(const Command& c) {
  const SubscriptionKey key{c.b, c.c, c.a};
  auto it = subscriptions_.find(key);
  if (it == subscriptions_.end()) return;
  const bool suspended = it->second.state == Subscription::State::Suspended;
  subscriptions_.erase(it);
  state_->pushEvent(
      makeEvent(TOY_EVENT_SUBSCRIPTION, key.device, 0, readingCode(key.type, key.index)));
  if (!suspended && devices_.count(key.device) > 0) startUnsubscribe(calls_, key);
}

void EngineLoop::handleSubscribeResult(const SubscribeResult& m) {
  // Accepts an outcome only for the attempt still pending. If a client unsubscribes and subscribes
  // again, attempt 5 may report while the entry already holds 6, and it is then ignored.
  auto it = subscriptions_.find(m.key);
  if (it == subscriptions_.end() || it->second.generation != m.generation ||
      it->second.state != Subscription::State::Pending)
    return;
  if (m.outcome.ok()) {
    it->second.state = Subscription::State::Active;
    // The value is resumed plus one, so 0 stays free for the end that unsubscribe() reports.
    state_->pushEvent(makeEvent(TOY_EVENT_SUBSCRIPTION, m.key.device, m.resumed + 1,
                                readingCode(m.key.type, m.key.index)));
    return;
  }
  subscriptions_.erase(it);
  state_->pushEvent(makeEvent(TOY_EVENT_ERROR, m.key.device, m.outcome.error.cls,
                              sensorErrorCode(TOY_OP_SENSOR_SUBSCRIBE, m.key.index, m.key.type),
                              m.outcome.error.text));
}

void EngineLoop::setEnabled(const Command& c) {
  auto it = devices_.find(c.a);
  if (it == devices_.end()) return;
  const bool enable = c.b != 0;
  if (enable) {
    // Once disconnect() has set gone, the device can't be enabled while the flag stands.
    if (it->second.gone->load()) return reject();
    it->second.enabled = true;
  } else {
    it->second.enabled = false;
    silenceDevice(c.a);
  }
  {
    std::lock_guard lock(state_->snapshotMutex);
    for (DeviceEntry& d : state_->snapshot)
      if (d.id == c.a) d.enabled = enable;
  }
  state_->pushEvent(makeEvent(TOY_EVENT_ENABLED, c.a, enable ? 1 : 0, 0));
}

// Blocks new output first, then asks for a stop and hands its completion to the disconnect call.
// The record stays in the table until a removal notice arrives. For an unknown device the event is
// sent straight away.
void EngineLoop::disconnect(uint32_t device) {
  auto it = devices_.find(device);
  if (it == devices_.end()) {
    state_->pushEvent(makeEvent(TOY_EVENT_DISCONNECTED, device, 1, 0));
    return;
  }
  DeviceRecord& r = it->second;
  r.enabled = false;
  r.gone->store(true);
  for (OutputSlot& s : r.slots) s.state = kSlotIdle;
  std::fill(r.lastSent.begin(), r.lastSent.end(), 0.0f);
  // A send already on its way may land after the stop and start the toy again, so sendCompletion()
  // asks for another stop once the batch is over.
  if (!r.inFlight.empty()) r.restop = true;
  {
    std::lock_guard lock(state_->snapshotMutex);
    for (DeviceEntry& d : state_->snapshot)
      if (d.id == device) d.enabled = false;
  }
  std::optional<toydev::async::Receiver<Unit>> completion =
      stop(static_cast<int32_t>(device), true);
  startDisconnect(calls_, device, r.gone, std::move(completion));
}

// ---- Stops ----

std::optional<toydev::async::Receiver<Unit>> EngineLoop::stop(int32_t target, bool completion) {
  return requestStop(calls_, target, completion);
}

// Empties the slots so that no waiting level follows the stop, and zeroes the last levels so that
// the watchdog doesn't fire for a device already stopped. The stop is requested even if the device
// isn't in the table.
void EngineLoop::silenceDevice(uint32_t device) {
  auto it = devices_.find(device);
  if (it != devices_.end()) {
    DeviceRecord& r = it->second;
    for (OutputSlot& s : r.slots) s.state = kSlotIdle;
    std::fill(r.lastSent.begin(), r.lastSent.end(), 0.0f);
    if (!r.inFlight.empty()) r.restop = true;
  }
  stop(static_cast<int32_t>(device), false);
}

// Clears the slots of all devices before it requests the first stop. The stop for all devices is
// requested even when the table is empty.
void EngineLoop::silenceAll() {
  for (auto& [id, r] : devices_) {
    for (OutputSlot& s : r.slots) s.state = kSlotIdle;
    std::fill(r.lastSent.begin(), r.lastSent.end(), 0.0f);
    if (!r.inFlight.empty()) r.restop = true;
  }
  for (auto& [id, r] : devices_) stop(static_cast<int32_t>(id), false);
  stop(StopBook::kAllDevices, false);
}

// ---- Output pacing and watchdog ----

EngineLoop::Clock::duration EngineLoop::rateInterval() const {
  // A rate of 20 gives 50000 microseconds between paced batches; 0 and 1 give one second and stay
  // out of the division.
  const uint32_t rate = state_->rateLimitHz.load(std::memory_order_relaxed);
  if (rate < 2) return std::chrono::seconds(1);
  return std::chrono::microseconds(1000000 / rate);
}

// Starts one send and adds it to the device's batch. The caller has already set the slot idle and
// noted the level in lastSent.
void EngineLoop::startSend(DeviceRecord& r, uint32_t device, size_t j) {
  const OutputItem& item = r.outputs[j];
  OutputSlot& slot = r.slots[j];
  auto pending = std::make_shared<PendingSend>();
  try {
    Call<Unit> call = backend_->sendOutputCached(r.handle, device, item.feature, item.type,
                                                 slot.value, slot.extra);
    asio::co_spawn(exec_, runSend(pending, std::move(call), state_),
                   asio::bind_cancellation_slot(pending->cancel.slot(), [](std::exception_ptr) {}));
  } catch (...) {
    // A call that fails to start is entered as a finished failure and takes the same path as
    // others. The bell needn't ring, as the loop checks for finished batches before it sleeps.
    pending->finished = true;
    pending->result = Done::failure(ClassifiedError{"output task panicked", kClassEngine});
  }
  r.inFlight.push_back(InFlight{Done{}, std::move(pending), item.type, item.feature});
}

// Sends what is due now: held readings, battery reads, then outputs. Watchdog stops are gathered
// on the way and requested after the loop over the devices.
void EngineLoop::outputPass(Clock::time_point now) {
  flushReadings(now);
  batteryReads(now);
  const uint32_t watchdog = state_->watchdogMs.load(std::memory_order_relaxed);
  const uint32_t timeout = state_->settings.callTimeoutMs;
  const Clock::duration interval = rateInterval();
  std::vector<uint32_t> watchdogStops;
  for (auto& [id, r] : devices_) {
    // Fires when something runs, no accepted command has come for the set time and no slot waits.
    // With 2000 ms and a last command at 10 s, that is at 12 s. Zeroing lastSent below makes it
    // fire once, not in each pass.
    if (watchdog != 0 && activeOutput(r) &&
        now >= r.lastCommandAt + std::chrono::milliseconds(watchdog) &&
        std::all_of(r.slots.begin(), r.slots.end(),
                    [](const OutputSlot& s) { return s.state == kSlotIdle; })) {
      std::fill(r.lastSent.begin(), r.lastSent.end(), 0.0f);
      if (!r.inFlight.empty()) r.restop = true;
      watchdogStops.push_back(id);
      continue;
    }
    if (!r.inFlight.empty()) {
      // One batch at a time, but a zero level does not wait for a batch
      // that hangs: it joins the batch in flight.
      for (size_t j = 0; j < r.slots.size(); ++j) {
        if (r.slots[j].state != kSlotNow) continue;
        r.slots[j].state = kSlotIdle;
        r.lastSent[j] = r.slots[j].value;
        // Shares the deadline the batch already has; joining doesn't extend it.
        startSend(r, id, j);
      }
      continue;
    }
    // Paced levels need the full interval since the last paced batch; the loop below lets stops
    // through regardless.
    const bool due = !r.lastSendAt || now >= *r.lastSendAt + interval;
    bool started = false;
    bool paced = false;
    for (size_t j = 0; j < r.slots.size(); ++j) {
      OutputSlot& s = r.slots[j];
      if (s.state == kSlotIdle || (!due && s.state != kSlotNow)) continue;
      // Must be read before the slot is set idle on the next line.
      paced |= s.state == kSlotWaiting;
      s.state = kSlotIdle;
      r.lastSent[j] = s.value;
      startSend(r, id, j);
      started = true;
    }
    if (started) {
      // A batch of stops alone leaves the time as it was, so a stop doesn't delay the next level.
      // The very first batch sets it in either case.
      if (paced || !r.lastSendAt) r.lastSendAt = now;
      // A timeout of 0 means no deadline, and the batch then stays open until its sends finish by
      // themselves.
      r.sendDeadline =
          timeout == 0 ? std::nullopt : std::optional(now + std::chrono::milliseconds(timeout));
    }
  }
  for (uint32_t id : watchdogStops) {
    state_->pushEvent(makeEvent(TOY_EVENT_WATCHDOG, id, 0, 0));
    stop(static_cast<int32_t>(id), false);
  }
}

bool EngineLoop::someBatchFinished() const {
  for (const auto& [id, r] : devices_) {
    if (r.inFlight.empty()) continue;
    // The whole batch must be done. Counting a single finished send would wake the loop for a
    // batch that sendCompletion() can't close yet.
    if (std::all_of(r.inFlight.begin(), r.inFlight.end(),
                    [](const InFlight& f) { return !f.pending || f.pending->finished; }))
      return true;
  }
  return false;
}

// Collects finished sends and closes a batch when nothing is pending or its deadline has passed,
// which frees the device for the next batch.
void EngineLoop::sendCompletion(Clock::time_point now) {
  std::vector<uint32_t> restops;
  for (auto& [id, r] : devices_) {
    if (r.inFlight.empty()) continue;
    for (InFlight& f : r.inFlight)
      if (f.pending && f.pending->finished) {
        f.result = std::move(f.pending->result);
        f.pending.reset();
      }
    const bool pending = std::any_of(r.inFlight.begin(), r.inFlight.end(),
                                     [](const InFlight& f) { return f.pending != nullptr; });
    if (pending) {
      if (!r.sendDeadline || now < *r.sendDeadline) continue;
      for (InFlight& f : r.inFlight) {
        if (!f.pending) continue;
        // Cancelled before the share is dropped, since the signal lives in the pending record. The
        // send counts as timed out even if it succeeds later.
        f.pending->cancel.emit(asio::cancellation_type::terminal);
        f.pending.reset();
        f.result = Done::failure(ClassifiedError{kTimedOut, kClassTimedOut});
      }
    }
    r.sendDeadline.reset();
    // Failed positions are reported one by one with their feature, while failed levels of a batch
    // share one event with the first error.
    std::optional<ClassifiedError> levelError;
    for (InFlight& f : r.inFlight) {
      if (f.result.ok()) continue;
      if (f.type == TOY_OUTPUT_POSITION || f.type == TOY_OUTPUT_POSITION_WITH_DURATION) {
        state_->pushEvent(makeEvent(TOY_EVENT_ERROR, id, f.result.error.cls,
                                    TOY_POSITION_ERROR_CODE(f.feature), f.result.error.text));
      } else if (!levelError) {
        levelError = f.result.error;
      }
    }
    r.inFlight.clear();
    if (levelError) {
      // The same text is not reported again until a batch without level errors resets it. Three
      // batches failing alike give one event; a good one and then another failure give a second.
      if (r.lastSendError != levelError->text)
        state_->pushEvent(
            makeEvent(TOY_EVENT_ERROR, id, levelError->cls, TOY_OP_OUTPUT, levelError->text));
      r.lastSendError = levelError->text;
    } else {
      r.lastSendError.reset();
    }
    // Carries out the second stop that was noted while this batch was in flight.
    if (r.restop) {
      r.restop = false;
      restops.push_back(id);
    }
  }
  for (uint32_t id : restops) stop(static_cast<int32_t>(id), false);
}

// Finds the earliest time at which a pass has something to do; no value means the loop sleeps
// until another source wakes it.
std::optional<EngineLoop::Clock::time_point> EngineLoop::nextWakeup(Clock::time_point now) const {
  std::optional<Clock::time_point> next;
  const auto consider = [&](Clock::time_point t) {
    if (!next || t < *next) next = t;
  };
  const uint32_t watchdog = state_->watchdogMs.load(std::memory_order_relaxed);
  const Clock::duration interval = rateInterval();
  for (const auto& [id, r] : devices_) {
    if (r.battery && r.nextBatteryRead) consider(std::max(now, *r.nextBatteryRead));
    if (!r.inFlight.empty()) {
      if (r.sendDeadline) consider(*r.sendDeadline);
      // Only stops can join a running batch. Other waiting slots set no time here, because the end
      // of the batch wakes the loop anyway.
      for (const OutputSlot& s : r.slots)
        if (s.state == kSlotNow) consider(now);
    } else {
      bool waiting = false, immediate = false;
      for (const OutputSlot& s : r.slots) {
        waiting |= s.state != kSlotIdle;
        immediate |= s.state == kSlotNow;
      }
      // With a last paced batch at 100 ms and an interval of 50 ms, a waiting level is due at 150
      // ms; a stop or a first send is due now.
      if (waiting) consider(immediate || !r.lastSendAt ? now : *r.lastSendAt + interval);
    }
    if (watchdog != 0 && activeOutput(r)) {
      // Only while it can still fire: a watchdog held back by a waiting
      // output waits for that output's own wake-up instead of spinning.
      const Clock::time_point due = r.lastCommandAt + std::chrono::milliseconds(watchdog);
      if (due > now) consider(due);
    }
  }
  if (auto held = nextHeldReading()) consider(*held);
  return next;
}

}  // namespace qv::hapticore

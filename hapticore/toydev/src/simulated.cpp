/*
 * Plays the part of toys in memory, so that the device stack can scan, connect, write and read
 * without hardware. The builder makes toys from the configured entries, and a scan offers those
 * not yet connected; connecting leads through a setup step to a hardware object that shares a link
 * with its toy. Written bytes are decoded, run through scripted faults and recorded, while
 * readings go back as link events. A mutex guards the toy's data, whereas outside calls that touch
 * the link or the hang event are posted to the executor.
 */
#include "toydev/simulated.h"

#include <algorithm>
#include <set>

#include "toydev/logging.h"

namespace qv::toydev {

namespace {

constexpr const char* kSimTarget = "hapticore::sim";
using logging::Level;

// Lets all() and newest() find toys that were made deep inside a stack. The pointers are weak, so
// being listed does not keep a toy alive.
struct ToyRegistry {
  std::mutex mutex;
  std::vector<std::weak_ptr<SimulatedToy>> toys;
  static ToyRegistry& instance() {
    static ToyRegistry* r = new ToyRegistry;
    return *r;
  }
};

SimulatedToy::Op opOf(const lantern::Message& m) {
  switch (m.op) {
    case lantern::Op::Output:
      return SimulatedToy::Op::Output;
    case lantern::Op::Position:
      return SimulatedToy::Op::Position;
    case lantern::Op::Stop:
      return SimulatedToy::Op::Stop;
    case lantern::Op::Read:
      return SimulatedToy::Op::Read;
    default:
      return SimulatedToy::Op::Subscribe;
  }
}

// Carries out what decide() chose, in a fixed order: wait, then hang, then fail. The toy comes in
// as a shared_ptr by value, so the coroutine keeps it alive while suspended. An empty result means
// the operation may go on.
async::Task<std::optional<Error>> apply(std::shared_ptr<SimulatedToy> toy,
                                        SimulatedToy::Decision d) {
  if (d.delay.count() > 0) co_await async::sleepFor(d.delay);
  if (d.hang) {
    // The local reference is needed because clearFaults() takes the event out of the toy before
    // setting it.
    std::shared_ptr<async::Event> release = toy->hangRelease();
    co_await release->wait();
  }
  if (d.failure) co_return makeError(Error::Kind::Io, *d.failure);
  co_return std::nullopt;
}

}  // namespace

// The live connection of one toy: owned by its hardware record.
class SimulatedLink : public std::enable_shared_from_this<SimulatedLink> {
 public:
  SimulatedLink(const async::Executor& exec, std::shared_ptr<SimulatedToy> toy)
      : toy_(std::move(toy)), events_(exec, 256) {}
  std::shared_ptr<SimulatedToy> toy() const { return toy_; }
  async::Broadcast<HardwareEvent>& events() { return events_; }
  bool up = true;
  // Set by subscribing to kRx. This is separate from the toy's own subscriptions, and a reading
  // from emitReading() needs both to get through.
  bool notifying = false;

  void notify(std::vector<uint8_t> bytes) {
    if (!up || !notifying) return;
    events_.send(HardwareEvent{HardwareEvent::Kind::Notification, toy_->address(), lantern::kRx,
                               std::move(bytes)});
  }
  // Can be reached repeatedly for one link, from dropLink(), disconnect() and the hardware
  // destructor, so the flag is cleared first and listeners get a single Disconnected event.
  void goDown() {
    if (!up) return;
    up = false;
    events_.send(HardwareEvent{HardwareEvent::Kind::Disconnected, toy_->address(), {}, {}});
    toy_->detach(this);
  }

 private:
  std::shared_ptr<SimulatedToy> toy_;
  async::Broadcast<HardwareEvent> events_;
};

// Gives every input in the definition a starting value, keyed by feature index and type: 87 for a
// battery, 0 for the rest.
SimulatedToy::SimulatedToy(const async::Executor& exec, std::string archetype, std::string address,
                           DeviceDefinition definition)
    : exec_(exec),
      archetype_(std::move(archetype)),
      address_(std::move(address)),
      definition_(std::move(definition)) {
  for (uint32_t f = 0; f < definition_.features.size(); ++f)
    for (const InputSpec& i : definition_.features[f].inputs)
      values_[{f, i.type}] = i.type == InputType::Battery ? 87 : 0;
}

std::vector<SimulatedToy::Received> SimulatedToy::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<SimulatedToy::Received> SimulatedToy::received(lantern::Op op) const {
  std::lock_guard lock(mutex_);
  std::vector<Received> out;
  for (const Received& r : received_)
    if (r.message.op == op) out.push_back(r);
  return out;
}

void SimulatedToy::clearReceived() {
  std::lock_guard lock(mutex_);
  received_.clear();
}

void SimulatedToy::setFault(Op op, Fault fault) {
  std::lock_guard lock(mutex_);
  faults_[op] = std::move(fault);
}

// Drops the faults first and then frees the calls already hanging, so a call made after the
// release does not hang again.
void SimulatedToy::clearFaults() {
  {
    std::lock_guard lock(mutex_);
    faults_.clear();
  }
  asio::post(exec_, [self = shared_from_this()] {
    // release_ has no lock and belongs to the executor, hence the post. Swapping in null makes the
    // next hang create a fresh event instead of waiting on one already set.
    if (self->release_) std::exchange(self->release_, nullptr)->set();
  });
}

// Calls that hang at the same time share one event, so a single clearFaults() lets them all go.
std::shared_ptr<async::Event> SimulatedToy::hangRelease() {
  if (!release_) release_ = std::make_shared<async::Event>(exec_);
  return release_;
}

// Counts attempts as decide() sees them, so failed and still hanging calls are included, whereas
// received() lists only delivered messages.
int SimulatedToy::calls(Op op) const {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

void SimulatedToy::setValue(uint32_t feature, InputType type, int64_t value) {
  std::lock_guard lock(mutex_);
  values_[{feature, type}] = value;
}

// Sends a reading without changing the stored value. The subscription is checked when the posted
// step runs, not when the caller asks.
void SimulatedToy::emitReading(uint32_t feature, InputType type, int64_t value) {
  asio::post(exec_, [self = shared_from_this(), feature, type, value] {
    {
      std::lock_guard lock(self->mutex_);
      if (self->subscribed_.count({feature, type}) == 0) return;
    }
    auto link = self->link_.lock();
    if (!link) return;
    lantern::Message m{lantern::Op::Reading, static_cast<uint8_t>(feature),
                       static_cast<uint8_t>(type), static_cast<int32_t>(value)};
    link->notify(lantern::encode(m));
  });
}

int64_t SimulatedToy::value(uint32_t feature, InputType type) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find({feature, type});
  return it == values_.end() ? 0 : it->second;
}

bool SimulatedToy::subscribed(uint32_t feature, InputType type) const {
  std::lock_guard lock(mutex_);
  return subscribed_.count({feature, type}) > 0;
}

// The toy holds its link weakly while the link holds the toy strongly, which avoids an ownership
// cycle. The result turns false once goDown() detaches the link, even if the hardware object lives
// on.
bool SimulatedToy::connected() const {
  std::lock_guard lock(mutex_);
  return !link_.expired();
}

void SimulatedToy::dropLink() {
  asio::post(exec_, [self = shared_from_this()] {
    if (auto link = self->link_.lock()) link->goDown();
  });
}

// Returns live toys in the order they were registered. Each lock() is still tested because a toy
// may die just after the expired ones are swept out.
std::vector<std::shared_ptr<SimulatedToy>> SimulatedToy::all() {
  ToyRegistry& r = ToyRegistry::instance();
  std::lock_guard lock(r.mutex);
  std::vector<std::shared_ptr<SimulatedToy>> out;
  std::erase_if(r.toys, [](const auto& w) { return w.expired(); });
  for (const auto& w : r.toys)
    if (auto t = w.lock()) out.push_back(t);
  return out;
}

// Searches from the back, so toys of an earlier stack in the same process do not hide the latest
// one. Returns null when there is none.
std::shared_ptr<SimulatedToy> SimulatedToy::newest(const std::string& archetype) {
  auto toys = all();
  for (auto it = toys.rbegin(); it != toys.rend(); ++it)
    if ((*it)->archetype() == archetype) return *it;
  return nullptr;
}

// Counts the attempt and uses up one scripted failure. With failTimes at 2, the first two calls
// get failText and the third does not; delay and hang apply to each call until the fault is
// replaced or cleared. The result is a copy, so apply() can wait without holding the mutex.
SimulatedToy::Decision SimulatedToy::decide(Op op) {
  std::lock_guard lock(mutex_);
  ++calls_[op];
  Decision d;
  auto it = faults_.find(op);
  if (it == faults_.end()) return d;
  Fault& f = it->second;
  d.delay = f.delay;
  d.hang = f.hang;
  if (f.failTimes > 0) {
    --f.failTimes;
    d.failure = f.failText;
  }
  return d;
}

void SimulatedToy::deliver(const lantern::Message& m) {
  {
    std::lock_guard lock(mutex_);
    received_.push_back(Received{std::chrono::steady_clock::now(), m});
    // Stop silences the sensors too: emitReading() sends nothing until a new Subscribe arrives.
    if (m.op == lantern::Op::Stop) subscribed_.clear();
    if (m.op == lantern::Op::Subscribe) {
      if (m.on)
        subscribed_.insert({m.feature, static_cast<InputType>(m.type)});
      else
        subscribed_.erase({m.feature, static_cast<InputType>(m.type)});
    }
    if (m.op == lantern::Op::Read) {
      auto it = values_.find({m.feature, static_cast<InputType>(m.type)});
      const int64_t v = it == values_.end() ? 0 : it->second;
      // A read takes two steps: this message prepares the answer, and read() on the hardware
      // fetches it. Another Read overwrites an answer not yet fetched. The cast keeps the low 32
      // bits, so 4000000000 goes out with the bits of -294967296.
      lastAnswer_ = lantern::encode(
          lantern::Message{lantern::Op::ReadAnswer, m.feature, m.type, static_cast<int32_t>(v)});
    }
  }
  // Logged after the lock is released, so a slow logger does not hold up other users of the toy.
  switch (m.op) {
    case lantern::Op::Output:
      logging::log(Level::Debug, kSimTarget, "{} {}: {} feature {} = {}", address_, archetype_,
                   outputName(static_cast<OutputType>(m.type)), m.feature, m.value);
      break;
    case lantern::Op::Position:
      logging::log(Level::Debug, kSimTarget, "{} {}: position feature {} = {} in {} ms", address_,
                   archetype_, m.feature, m.value, m.durationMs);
      break;
    case lantern::Op::Stop:
      logging::log(Level::Debug, kSimTarget, "{} {}: stop", address_, archetype_);
      break;
    default:
      break;
  }
}

std::vector<uint8_t> SimulatedToy::readAnswer() const {
  std::lock_guard lock(mutex_);
  return lastAnswer_;
}

// Subscriptions belong to a connection, so a new link starts with none.
void SimulatedToy::attach(std::shared_ptr<SimulatedLink> link) {
  std::lock_guard lock(mutex_);
  link_ = link;
  subscribed_.clear();
}

// Compares first, because a late goDown() of an old link must not detach the one that replaced it.
void SimulatedToy::detach(const SimulatedLink* link) {
  std::lock_guard lock(mutex_);
  if (link_.lock().get() == link) link_.reset();
}

namespace {

class SimulatedHardware final : public HardwareInternal {
 public:
  explicit SimulatedHardware(std::shared_ptr<SimulatedLink> link) : link_(std::move(link)) {}
  ~SimulatedHardware() override {
    // The manager let go of the device: the link goes with it.
    link_->goDown();
  }
  async::Receiver<HardwareEvent> eventStream() override { return link_->events().subscribe(); }
  async::Task<Status> disconnect() override {
    // The copy in the coroutine frame keeps the link alive if this object is destroyed during the
    // wait, after which no member is used. A scripted failure leaves the link up.
    auto link = link_;
    if (auto e = co_await apply(link->toy(), link->toy()->decide(SimulatedToy::Op::Disconnect)))
      co_return *e;
    link->goDown();
    co_return okStatus();
  }
  async::Task<Result<HardwareReading>> read(Endpoint endpoint) override {
    auto link = link_;
    if (!link->up) co_return makeError(Error::Kind::NotConnected, "device not connected");
    if (endpoint != lantern::kRx) co_return makeError(Error::Kind::InvalidEndpoint, endpoint);
    co_return HardwareReading{endpoint, link->toy()->readAnswer()};
  }
  // The order of checks matters: a wrong endpoint or a malformed message is refused before
  // decide(), so it is not counted in calls() and uses up no failure.
  async::Task<Status> write(Endpoint endpoint, std::vector<uint8_t> data, bool) override {
    auto link = link_;
    if (endpoint != lantern::kTx) co_return makeError(Error::Kind::InvalidEndpoint, endpoint);
    const auto m = lantern::decode(data);
    if (!m) co_return makeError(Error::Kind::Protocol, "malformed message");
    if (auto e = co_await apply(link->toy(), link->toy()->decide(opOf(*m)))) co_return *e;
    // Tested after the wait because the link can drop during a delay or a hang. If it is still up,
    // a message that hung is delivered once released.
    if (!link->up) co_return makeError(Error::Kind::NotConnected, "device not connected");
    link->toy()->deliver(*m);
    if (m->op == lantern::Op::Subscribe && m->on) {
      const auto type = static_cast<InputType>(m->type);
      const lantern::Message now{lantern::Op::Reading, m->feature, m->type,
                                 static_cast<int32_t>(link->toy()->value(m->feature, type))};
      link->notify(lantern::encode(now));
    }
    co_return okStatus();
  }
  async::Task<Status> subscribe(Endpoint endpoint) override {
    if (endpoint != lantern::kRx) co_return makeError(Error::Kind::InvalidEndpoint, endpoint);
    link_->notifying = true;
    co_return okStatus();
  }
  async::Task<Status> unsubscribe(Endpoint endpoint) override {
    if (endpoint != lantern::kRx) co_return makeError(Error::Kind::InvalidEndpoint, endpoint);
    link_->notifying = false;
    co_return okStatus();
  }

 private:
  std::shared_ptr<SimulatedLink> link_;
};

class SimulatedSetup final : public HardwareSetup {
 public:
  // The toy is copied into the delegated call, not moved, because another argument reads its
  // definition and the evaluation order of arguments is not fixed.
  SimulatedSetup(async::Executor exec, std::shared_ptr<SimulatedToy> toy)
      : SimulatedSetup(std::move(exec), toy, toy->definition().messageGap, false) {}
  SimulatedSetup(async::Executor exec, std::shared_ptr<SimulatedToy> toy,
                 std::chrono::milliseconds gap, bool keepAlive)
      : exec_(std::move(exec)), toy_(std::move(toy)), gap_(gap), keepAlive_(keepAlive) {}
  // Makes a new link for each connection. The toy counts as connected from attach() on, and the
  // hardware object becomes the link's lasting owner.
  async::Task<Result<std::unique_ptr<Hardware>>> setUp(std::vector<ProtocolSpecifier>) override {
    auto link = std::make_shared<SimulatedLink>(exec_, toy_);
    toy_->attach(link);
    co_return std::make_unique<Hardware>(
        toy_->definition().name, toy_->address(), std::vector<Endpoint>{lantern::kTx, lantern::kRx},
        gap_, keepAlive_, UserDeviceIdentifier{toy_->address(), "simulated", toy_->archetype()},
        std::make_unique<SimulatedHardware>(link));
  }

 private:
  async::Executor exec_;
  std::shared_ptr<SimulatedToy> toy_;
  std::chrono::milliseconds gap_;
  bool keepAlive_;
};

class SimulatedConnector final : public HardwareConnector {
 public:
  SimulatedConnector(async::Executor exec, std::shared_ptr<SimulatedToy> toy)
      : exec_(std::move(exec)), toy_(std::move(toy)) {}
  std::string debugText() const override {
    return "SimulatedConnector{address: " + toy_->address() + "}";
  }
  CommunicationSpecifier specifier() const override { return SimulatedSpecifier{toy_->address()}; }
  // The fault applies before a link exists, so a failed connect leaves the toy unattached and a
  // later scan can offer it again.
  async::Task<Result<std::unique_ptr<HardwareSetup>>> connect() override {
    auto toy = toy_;
    if (auto e = co_await apply(toy, toy->decide(SimulatedToy::Op::Connect))) co_return *e;
    co_return std::unique_ptr<HardwareSetup>(std::make_unique<SimulatedSetup>(exec_, toy));
  }

 private:
  async::Executor exec_;
  std::shared_ptr<SimulatedToy> toy_;
};

class SimulatedCommunicationManager final : public HardwareCommunicationManager {
 public:
  SimulatedCommunicationManager(async::Executor exec, async::Sender<SourceEvent> events,
                                std::vector<std::shared_ptr<SimulatedToy>> toys)
      : exec_(std::move(exec)), events_(std::move(events)), toys_(std::move(toys)) {}
  std::string name() const override { return kSimulatedManagerName; }
  async::Task<Status> startScanning() override {
    scanning_ = true;
    for (const auto& toy : toys_) {
      if (toy->connected()) continue;
      // Built outside the co_await: GCC 12 mishandles aggregate
      // temporaries inside one.
      SourceEvent found{DeviceFound{toy->definition().name, toy->address(),
                                    std::make_shared<SimulatedConnector>(exec_, toy)}};
      co_await events_.send(std::move(found));
    }
    // Cleared before the event goes out, so whoever reacts to ScanningFinished already sees
    // scanningStatus() false.
    scanning_ = false;
    SourceEvent finished{ScanningFinished{}};
    co_await events_.send(std::move(finished));
    co_return okStatus();
  }
  async::Task<Status> stopScanning() override {
    scanning_ = false;
    co_return okStatus();
  }
  bool scanningStatus() const override { return scanning_; }
  bool canScan() const override { return true; }

 private:
  async::Executor exec_;
  async::Sender<SourceEvent> events_;
  std::vector<std::shared_ptr<SimulatedToy>> toys_;
  bool scanning_ = false;
};

}  // namespace

// Lets the caller choose the message gap and keep-alive, where the connector path takes the gap
// from the definition and turns keep-alive off.
std::unique_ptr<HardwareSetup> makeSimulatedSetup(const async::Executor& exec,
                                                  std::shared_ptr<SimulatedToy> toy,
                                                  std::chrono::milliseconds messageGap,
                                                  bool keepAlive) {
  return std::make_unique<SimulatedSetup>(exec, std::move(toy), messageGap, keepAlive);
}

std::unique_ptr<HardwareCommunicationManager> SimulatedCommunicationManagerBuilder::finish(
    const async::Executor& exec, async::Sender<SourceEvent> events) {
  std::vector<std::shared_ptr<SimulatedToy>> toys;
  ToyRegistry& r = ToyRegistry::instance();
  for (const SimulatedDeviceEntry& e : config_->simulatedDevices()) {
    const DeviceDefinition* def = config_->database().archetype(e.archetype);
    // An archetype missing from the database is skipped, so there can be fewer toys than entries.
    if (def == nullptr) continue;
    auto toy = std::make_shared<SimulatedToy>(exec, e.archetype, e.address.value_or(""), *def);
    {
      std::lock_guard lock(r.mutex);
      // The registry gets a weak reference; the manager built below is what keeps the toys alive.
      r.toys.push_back(toy);
    }
    toys.push_back(std::move(toy));
  }
  return std::make_unique<SimulatedCommunicationManager>(exec, std::move(events), std::move(toys));
}

}  // namespace qv::toydev

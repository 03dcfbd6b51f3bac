/*
 * Builds the engine's parts around one back end and lets construction order settle who hears its
 * events first. Each part gets references to parts built before it, and the sensor source is
 * shared: the mixer reads it and the sensor hub holds a reference to it. From then on tick drives
 * the output, mapSensor and remapAuto change what the mixer reads, and dispose ends it all.
 */
#include "toys/engine/hapticore.h"

#include <random>

namespace qv::toys {

namespace {

ToyLinkSupervisor::RandomSource seededRandom() {
  auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
  // The shift keeps 53 bits, as many as a double's significand holds, so the result is at least 0
  // and below 1. Copies of the returned function share one engine and continue one sequence.
  return [engine] { return static_cast<double>((*engine)() >> 11) * 0x1.0p-53; };
}

}  // namespace

Hapticore::Hapticore(std::unique_ptr<ToyBackend> backend, Clock clock, ToyReconnectPolicy policy,
                     base::Scheduler& scheduler, ToyLinkSupervisor::RandomSource random)
    : innerBackend_(std::move(backend)),
      clock_(std::move(clock)),
      scheduler_(scheduler),
      backend_(*innerBackend_, scheduler_),
      registry_(),
      safety_(backend_, clock_, scheduler_),
      health_(),
      links_(attachEarlyParts(), policy, registry_, safety_, scheduler_,
             random ? std::move(random) : seededRandom()),
      channel_(backend_, clock_, registry_, safety_),
      mixer_(channel_, clock_),
      sensorSource_(std::make_shared<SensorSource>(clock_)),
      sensors_(backend_, clock_, registry_, *sensorSource_) {
  mixer_.addSource(sensorSource_);
  sensors_.attach(backend_.events());
  restoredSubscription_ = links_.restored().subscribe(
      [this](const ToyRestored& r) { sensors_.onRestored(r.previousId, r.deviceId); });
}

Hapticore::~Hapticore() = default;

// Runs inside the links_ initialiser, when the back end, registry, safety controller and health
// exist but the supervisor does not. It returns the back end so that the call can stand as a
// constructor argument; reordering the members would break this.
ResilientToyBackend& Hapticore::attachEarlyParts() {
  // The registry, then the safety controller, then health hear every event
  // before the link supervisor, whose constructor subscribes next.
  registry_.attach(backend_.events());
  safety_.attach(backend_.events());
  backend_.setCanSend([this](const std::string& id) { return safety_.canSend(id); });
  health_.attach(backend_.events());
  return backend_;
}

void Hapticore::tick() {
  mixer_.tick();
  safety_.checkWatchdog();
}

std::optional<Mapping> Hapticore::mapSensor(const SensorMappingRequest& request) {
  if (!sensors_.subscribe(request.deviceId, request.sensorIndex)) return std::nullopt;
  Mapping m;
  // The id comes from the sensor and the actuator, so mapping the same pair again replaces the
  // earlier mapping with the new gain and curve instead of adding a second one.
  m.id = sensorMappingId(request.deviceId, request.sensorIndex, request.actuator);
  m.sourceId = sensorSource_->id();
  m.signal = sensorSignalKey(request.deviceId, request.sensorIndex);
  m.actuator = request.actuator;
  m.gain = request.gain;
  m.curve = request.curve;
  m.bipolar = request.bipolar;
  // Keeps the mapping through remapAuto, which drops those marked automatic.
  m.isAuto = false;
  return mixer_.addMapping(std::move(m));
}

std::vector<Mapping> Hapticore::sensorMappings() const {
  std::vector<Mapping> out;
  for (auto& m : mixer_.mappings()) {
    if (m.sourceId == sensorSource_->id()) out.push_back(std::move(m));
  }
  return out;
}

void Hapticore::remapAuto() {
  const auto sources = mixer_.sources();
  std::vector<const SignalSource*> view;
  view.reserve(sources.size());
  // The raw pointers stay valid during build because `sources` holds shared ownership until the
  // function returns.
  for (const auto& s : sources) view.push_back(s.get());
  mixer_.replaceAutoMappings(autoMapper_.build(registry_.devices(), view));
}

QCoro::Task<> Hapticore::dispose() {
  if (disposed_) co_return;
  // Set before the first suspension, so a second call returns at once even while the first still
  // awaits the back end. The engine must stay alive until that wait ends, as the back end is its
  // member.
  disposed_ = true;
  safety_.setStopRepeat(std::nullopt);
  safety_.stopAll();
  links_.dispose();
  sensors_.dispose();
  health_.dispose();
  safety_.dispose();
  registry_.dispose();
  co_await backend_.dispose();
}

}  // namespace qv::toys

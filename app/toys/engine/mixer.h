// Turns named signal values into actuator levels: every tick each source
// advances, each mapping whose signal has a fresh value contributes, the
// contributions of each actuator are blended by priority and blend mode,
// and the result goes to the output channel, which is then pumped.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "toys/core/mapping.h"
#include "toys/core/ordered_map.h"
#include "toys/core/signal_source.h"
#include "toys/engine/toy_channel.h"

namespace qv::toys {

class Mixer {
 public:
  Mixer(ToyChannel& channel, Clock clock);
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  // Stores the source under its id, replacing one with the same id.
  std::shared_ptr<SignalSource> addSource(std::shared_ptr<SignalSource> source);
  SignalSource* source(const std::string& id) const;
  std::vector<std::shared_ptr<SignalSource>> sources() const;
  // The source and every mapping that reads it.
  void removeSource(const std::string& id);

  // A mapping with the same id is replaced in place.
  const Mapping& addMapping(Mapping mapping);
  const Mapping* mapping(const std::string& id) const;
  std::vector<Mapping> mappings() const;
  void removeMapping(const std::string& id);
  void removeMappingsFor(const std::string& deviceId);
  // Drops every automatic mapping, then adds the list in order.
  void replaceAutoMappings(const std::vector<Mapping>& list);

  void tick();

 private:
  struct Entry {
    Mapping mapping;
    std::string actuatorKey;
  };
  struct Contribution {
    int priority;
    BlendMode blend;
    const std::string* sourceId;
    double level;
    std::optional<int> durationMs;
  };
  struct Slot {
    ActuatorRef actuator;
    std::vector<Contribution> contributions;
    bool mapped = false;     // a mapping targets it this tick
    bool wasMapped = false;  // and did last tick
  };

  std::size_t slotFor(const std::string& key);
  void apply(Slot& slot);
  double blend(std::vector<Contribution>& contributions) const;
  void releaseUnmapped();

  ToyChannel& channel_;
  Clock clock_;
  OrderedMap<std::string, std::shared_ptr<SignalSource>> sources_;
  OrderedMap<std::string, Entry> mappings_;
  // Actuators in the order mappings first registered them, kept across
  // ticks so a tick allocates nothing.
  std::vector<Slot> slots_;
  std::unordered_map<std::string, std::size_t> slotIndex_;
  std::vector<std::size_t> order_;
};

}  // namespace qv::toys

/*
 * Builds the default mappings by walking connected devices, their features and the signal sources
 * as nested loops. For each pair of feature and source it first takes a signal named after the
 * actuator itself, then the signals listed for that kind of feature and source. The order of the
 * result follows the order of the inputs, and nothing is kept between calls.
 */
#include "toys/core/auto_mapper.h"

#include <algorithm>
#include <utility>

namespace qv::toys {

namespace {

struct KindSignal {
  SourceKind source;
  const char* signal;
};

// A source kind may appear twice: a video source that has both "amp" and "value" gives two
// mappings to the same vibrate actuator.
std::vector<KindSignal> signalsFor(ToyFeatureKind kind) {
  using S = SourceKind;
  switch (kind) {
    case ToyFeatureKind::vibrate:
      return {{S::audio, "energy"},
              {S::voice, "level"},
              {S::video, "amp"},
              {S::video, "value"},
              {S::pattern, "value"}};
    case ToyFeatureKind::oscillate:
      return {{S::audio, "low"}, {S::video, "speed"}, {S::pattern, "value"}};
    case ToyFeatureKind::constrict:
      return {{S::video, "pos"}, {S::pattern, "value"}};
    case ToyFeatureKind::rotate:
      return {{S::video, "speed"}, {S::pattern, "value"}};
    case ToyFeatureKind::linear:
      return {{S::video, "pos"}, {S::pattern, "stroke"}};
  }
  return {};
}

}  // namespace

std::vector<Mapping> AutoMapper::build(const std::vector<ToyDevice>& devices,
                                       const std::vector<const SignalSource*>& sources) const {
  std::vector<Mapping> out;
  for (const auto& device : devices) {
    if (!device.connected()) continue;
    for (const auto& feature : device.features) {
      const ActuatorRef actuator{device.id, feature.index, feature.kind};
      const std::string a = actuator.key();
      for (const SignalSource* source : sources) {
        if (!source) continue;
        const auto add = [&](const std::string& signal, bool bipolar) {
          Mapping m;
          m.id = autoMappingId(source->id(), signal, a);
          m.sourceId = source->id();
          m.signal = signal;
          m.actuator = actuator;
          m.bipolar = bipolar;
          m.isAuto = true;
          // Only linear features take a duration, and only where the source offers one beside the
          // signal: "stroke" is paired with "stroke.dur".
          if (feature.kind == ToyFeatureKind::linear && source->has(signal + ".dur")) {
            m.durationSignal = signal + ".dur";
          }
          out.push_back(std::move(m));
        };
        // Only a rotate signal named after its actuator is taken as bipolar; the general signals
        // below are added as one-sided, also for rotate.
        if (source->has(a)) add(a, feature.kind == ToyFeatureKind::rotate);
        for (const auto& [kind, signal] : signalsFor(feature.kind)) {
          if (source->kind() == kind && source->has(signal)) add(signal, false);
        }
      }
    }
  }
  return out;
}

}  // namespace qv::toys

/*
 * Shapes a level with a response curve and joins id parts into text. The ids depend on nothing but
 * their parts, so the same parts give the same id again.
 */
#include "toys/core/mapping.h"

#include <cmath>

namespace qv::toys {

std::string ActuatorRef::toString() const {
  return "ActuatorRef(" + key() + ", " + std::string(nameOf(kind)) + ")";
}

double applyCurve(Curve curve, double x) noexcept {
  switch (curve) {
    case Curve::linear:
      return x;
    case Curve::easeIn:
      return x * x;
    case Curve::easeOut:
      return std::sqrt(x);
    case Curve::smooth:
      return x * x * (3 - 2 * x);
    case Curve::cubic:
      return x * x * x;
  }
  // Reached only by a value outside the enum, which then acts as linear.
  return x;
}

std::string autoMappingId(const std::string& sourceId, const std::string& signal,
                          const std::string& actuatorKey) {
  return "auto:" + sourceId + ":" + signal + "->" + actuatorKey;
}

std::string remoteMappingId(const std::string& remoteSourceId, const std::string& actuatorKey) {
  return "remote:" + remoteSourceId + ":" + actuatorKey;
}

std::string sensorSignalKey(const std::string& deviceId, int sensorIndex) {
  return "s:" + deviceId + "/" + std::to_string(sensorIndex);
}

std::string sensorMappingId(const std::string& deviceId, int sensorIndex,
                            const ActuatorRef& actuator) {
  return "sensor:" + sensorSignalKey(deviceId, sensorIndex) + "->" + actuator.key();
}

}  // namespace qv::toys

// A received toy body: the first byte picks the reader (control, grant,
// pattern, ball, status, or every kind's validator), the rest is the JSON
// text. What reads must write again and read back the same; a fitted
// status must fit its kind.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "toys/core/toy_json.h"
#include "toys_ui/wire/control_wire.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv::toys_ui;
  if (size == 0) return 0;
  const int which = data[0] % 6;
  const auto parsed = qv::toys::parseBoundedJson(
      std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  if (!parsed) return 0;
  const WireJson body = WireJson(*parsed);
  try {
    switch (which) {
      case 0: {
        const auto cmds = parseControl(body);
        check(cmds.size() <= kMaxCommandsPerBody);
        check(parseControl(controlPayload(cmds)) == cmds);
        break;
      }
      case 1:
        parseGrant(body);
        break;
      case 2: {
        const PatternParams p = PatternParams::parse(body);
        check(p.speed >= 0 && p.speed <= 1 && p.level >= 0 && p.level <= 1);
        check(PatternParams::parse(p.toJson()) == p);
        break;
      }
      case 3:
        if (const auto s = BallSample::parse(body)) {
          const auto again = BallSample::parse(s->toJson());
          check(again.has_value() && again->seq == s->seq && again->active == s->active);
          for (int k = 0; k < 5; ++k) {
            const double v = s->valueFor(static_cast<qv::toys::ToyFeatureKind>(k));
            check(v >= 0 && v <= 1);
          }
        }
        break;
      case 4: {
        const auto list = parseStatus(body);
        check(parseStatus(statusPayload(list)) == list);
        const auto fitted = fitStatusForWire(list);
        check(wireBytes(statusPayload(fitted)) <= kStatusMaxBytes);
        break;
      }
      default: {
        statusKindSpec().validate(body);
        for (const auto& k : controlSignalingKinds()) k.validate(body);
        break;
      }
    }
  } catch (const qv::toys::ToyFormatError&) {
    // A body that does not read is ignored whole.
  }
  return 0;
}

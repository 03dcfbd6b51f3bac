// First byte even: the rest is a peer's module message (JSON) delivered to
// the signalling service; odd: the rest is a stored namespace file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "account_docs/doc_state.h"
#include "base/bounded_json.h"
#include "base/virtual_clock.h"
#include "feature_api/room_consent_registry.h"
#include "feature_api/signaling_service.h"
#include "feature_api/testing/fake_transport.h"

namespace {

using namespace qv;

// Members are built in declaration order, so clock and consents exist before service takes them,
// and subscription, declared last, is released before the service it came from.
struct Receiver {
  Receiver() {
    for (const char* name : {"TOY_CTRL", "TOY_STOP", "GAME_STATE"}) {
      feature::SignalingKind kind;
      kind.name = name;
      // At this rate the one microsecond the clock advances per input is worth one message.
      kind.ratePerSecond = 1e6;
      kind.burst = 1 << 20;
      kind.maxBytes = 4096;
      kind.always = std::string_view(name) == "TOY_STOP";
      kind.consent = std::string_view(name) == "GAME_STATE";
      kind.validate = [](const feature::Json& p) { return p.size() < 64; };
      // The first four characters are the registering name: both TOY kinds go under "TOY_",
      // GAME_STATE under "GAME". The grant below names only "TOY_".
      service.registerKinds(std::string(name).substr(0, 4), {kind});
    }
    consents.grant("r1", "TOY_");
    service.attachTransport(&transport);
    subscription = service.incoming().subscribe([](const feature::InboundSignal& s) {
      (void)feature::SignalingService::fitsWire(s.payload, 4096);
    });
  }
  base::VirtualClock clock;
  feature::RoomConsentRegistry consents;
  feature::testing::FakeTransport transport;
  // Reports the same room id that the constructor's grant names.
  feature::SignalingService service{consents, [] { return std::optional<std::string>("r1"); },
                                    clock};
  base::Subscription subscription;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 1) {
    docs::DocState state;
    // Only an accepted file is encoded again, and the result is dropped.
    if (docs::decodeDocFile(text, state)) (void)docs::encodeDocFile(state);
    return 0;
  }
  // Built on the first even input and kept, so clock and service state carry over between inputs.
  static Receiver receiver;
  const auto parsed = app::parseJsonBounded(text);
  if (!parsed) return 0;
  receiver.clock.advance(base::Micros(1));
  receiver.transport.receive("peer", feature::Json(*parsed));
  return 0;
}

/*
 * Turns the user setting, the call flag and the queried output route into one mode number, and
 * hands it to the voice core when it differs from the mode last accepted. bind and update start
 * refreshRoute as a detached task; it stores the route answer and ends in apply, which calls the
 * library's setter. The read functions stand apart from this state: each calls the opener again
 * and answers none when a step fails.
 */
#include "audio/aec_route_policy.h"

#include <cstdio>

#include "audio/platform_voice_processing.h"
#include "base/detached_task.h"

namespace qv::audio {

namespace {

const char* trueFalse(bool b) {
  return b ? "true" : "false";
}

}  // namespace

// Leaves the fields that are not packed in the word untouched. For example 0x0C040007 gives
// howlActive true, guardEvents 3, toggles 2 and ceilingDb -12.
void AecStatusReadout::unpack(std::int32_t word, AecStatusReadout& into) {
  const auto w = static_cast<std::uint32_t>(word);
  into.howlActive = (w & 1u) != 0;
  into.guardEvents = static_cast<int>((w >> 1) & 0xFFFFu);
  into.toggles = static_cast<int>((w >> 17) & 0x7Fu);
  into.ceilingDb = -static_cast<int>((w >> 24) & 0x3Fu);
}

AecRoutePolicy::AecRoutePolicy(AudioLibraryOpener open)
    : open_(std::move(open)), debug_([](std::string_view line) {
        // The precision argument bounds the print, since a string_view need not end in a null
        // character.
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
      }) {}

AecRoutePolicy& AecRoutePolicy::instance() {
  static AecRoutePolicy policy;
  return policy;
}

int AecRoutePolicy::desiredMode() const {
  return userEnabled_ && loudspeaker_ && callRunning_ ? 1 : 0;
}

std::string AecRoutePolicy::path() const {
  if (!userEnabled_) return "off";
  return desiredMode() == 1 ? "software" : "off";
}

void AecRoutePolicy::bind(PlatformVoiceProcessing& platformVoice) {
  if (bound_) return;
  bound_ = true;
  // Runs once at once and then on each reported change. The comparison drops reports that leave
  // the setting as it was, so they cause no notification or route query. platformVoice is held by
  // reference and must outlive the subscription.
  auto sync = [this, &platformVoice] {
    if (platformVoice.echoCancellation() == userEnabled_) return;
    userEnabled_ = platformVoice.echoCancellation();
    notify();
    base::runDetached(refreshRoute(), "echo route refresh");
  };
  sync();
  platformVoiceChanges_ = platformVoice.listen(sync);
}

void AecRoutePolicy::update(std::optional<bool> callRunning, std::optional<bool> speechProfile) {
  const bool running = callRunning.value_or(callRunning_);
  const bool speech = speechProfile.value_or(true);
  // An omitted profile counts as speech, so update(true) during a running call stops here, while
  // update(true, false) queries the route again.
  if (running == callRunning_ && speech) return;
  callRunning_ = running;
  speechProfile_ = speech;
  base::runDetached(refreshRoute(), "echo route refresh");
}

QCoro::Task<void> AecRoutePolicy::refreshRoute() {
  // Taken before the first suspension, because the policy may be destroyed while the query is
  // pending.
  auto alive = alive_.token();
  bool speaker = false;
  if (routeQuery_) {
    // The local copy keeps the callable alive across the await even if setRouteQuery replaces the
    // member meanwhile.
    RouteQuery query = routeQuery_;
    try {
      const auto route = co_await query();
      if (route) {
        const auto* value = engine::findKey(*route, "loudspeaker");
        speaker = value != nullptr && *value == engine::EncodableValue(true);
      }
    } catch (...) {
      // A failed query counts as no loudspeaker, as do a missing answer and an unset query, so the
      // desired mode falls to 0.
      speaker = false;
    }
    // Must come before any member is touched again.
    if (!alive) co_return;
  }
  if (speaker != loudspeaker_) {
    loudspeaker_ = speaker;
    notify();
  }
  apply();
}

bool AecRoutePolicy::apply() {
  const int mode = desiredMode();
  // Tracked apart from appliedMode_, so retries after a refused setter call do not repeat the
  // line.
  if (mode != loggedMode_) {
    loggedMode_ = mode;
    if (debug_) {
      debug_(std::string("aec.route ") + (mode == 1 ? "engage" : "disengage") +
             " loudspeaker=" + trueFalse(loudspeaker_) + " call=" + trueFalse(callRunning_) +
             " speech=" + trueFalse(speechProfile_) + " user=" + trueFalse(userEnabled_) +
             " path=" + path());
    }
  }
  // Both start at 0, so the library is not opened for the setter until mode 1 is first wanted.
  if (mode == appliedMode_) return true;
  if (!bindingTried_) {
    // Set before the attempt: a failed lookup is not repeated, and later mode changes answer
    // false.
    bindingTried_ = true;
    try {
      setterLibrary_ = open_();
      setter_ = setterLibrary_->find<std::int32_t(std::uint32_t)>("quorvanta_audio_set_aec_mode");
    } catch (...) {
      setter_ = nullptr;
    }
  }
  // A nonzero result leaves appliedMode_ alone, so the next apply tries again.
  if (setter_ == nullptr || setter_(static_cast<std::uint32_t>(mode)) != 0) return false;
  appliedMode_ = mode;
  return true;
}

std::shared_ptr<NativeLibrary> AecRoutePolicy::openFresh() const {
  try {
    return open_();
  } catch (...) {
    return nullptr;
  }
}

std::optional<SelfEchoReadout> AecRoutePolicy::readSelfEcho() const {
  // This local reference keeps the library object alive while fn runs.
  const auto library = openFresh();
  if (!library) return std::nullopt;
  auto* fn =
      library->find<std::int32_t(std::int32_t*, std::int32_t*, std::int32_t*, std::int32_t*)>(
          "quorvanta_audio_get_self_echo");
  if (fn == nullptr) return std::nullopt;
  std::int32_t v[4] = {};
  if (fn(&v[0], &v[1], &v[2], &v[3]) != 0) return std::nullopt;
  // The native order differs from the struct's, and two values arrive in hundredths: 50 in v[2]
  // becomes a corr of 0.5.
  return SelfEchoReadout{v[2] / 100.0, v[0], v[1], v[3] / 100.0};
}

std::optional<SendGateReadout> AecRoutePolicy::readSendGate() const {
  const auto library = openFresh();
  if (!library) return std::nullopt;
  auto* fn =
      library->find<std::int32_t(std::int32_t*, std::int32_t*, std::int32_t*, std::int32_t*)>(
          "quorvanta_audio_get_send_gate");
  if (fn == nullptr) return std::nullopt;
  std::int32_t v[4] = {};
  if (fn(&v[0], &v[1], &v[2], &v[3]) != 0) return std::nullopt;
  return SendGateReadout{v[1], v[3] != 0, v[0], v[2]};
}

std::optional<AecStatusReadout> AecRoutePolicy::readStatus() const {
  const auto library = openFresh();
  if (!library) return std::nullopt;
  auto* fn =
      library
          ->find<std::int32_t(std::int32_t*, std::int32_t*, float*, float*, float*, std::int32_t*)>(
              "quorvanta_audio_get_aec_status");
  if (fn == nullptr) return std::nullopt;
  std::int32_t mode = 0, engaged = 0, word = 0;
  float farEnd = 0, coherence = 0, erle = 0;
  if (fn(&mode, &engaged, &farEnd, &coherence, &erle, &word) != 0) return std::nullopt;
  AecStatusReadout out;
  out.engaged = engaged;
  out.coherence = coherence;
  out.erleDb = erle;
  AecStatusReadout::unpack(word, out);
  return out;
}

}  // namespace qv::audio

#include "games_ui/sounds/canberra_system_sounds.h"

#include <canberra.h>

namespace qv::games {

CanberraSystemSounds::CanberraSystemSounds() {
  if (ca_context_create(&context_) != CA_SUCCESS) context_ = nullptr;
}

CanberraSystemSounds::~CanberraSystemSounds() {
  if (context_ != nullptr) ca_context_destroy(context_);
}

void CanberraSystemSounds::play(const char* eventId) {
  if (context_ == nullptr) return;
  // Failures (no theme, no device) are ignored.
  (void)ca_context_play(context_, 0, CA_PROP_EVENT_ID, eventId, nullptr);
}

void CanberraSystemSounds::alert() {
  play("bell");
}
void CanberraSystemSounds::click() {
  play("button-pressed");
}

}  // namespace qv::games

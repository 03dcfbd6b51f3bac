#include "games_ui/sounds/canberra_system_sounds.h"

#include <canberra.h>
#include <dlfcn.h>

namespace qv::games {
namespace {

// The three calls used, from the system's libcanberra (by its soname, as
// a link would find it), opened once and kept.
struct Canberra {
  decltype(&ca_context_create) create = nullptr;
  decltype(&ca_context_destroy) destroy = nullptr;
  decltype(&ca_context_play) play = nullptr;
};

const Canberra* canberra() {
  static const Canberra* api = []() -> const Canberra* {
    void* dl = dlopen("libcanberra.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (dl == nullptr) return nullptr;
    static Canberra found;
    found.create = reinterpret_cast<decltype(found.create)>(dlsym(dl, "ca_context_create"));
    found.destroy = reinterpret_cast<decltype(found.destroy)>(dlsym(dl, "ca_context_destroy"));
    found.play = reinterpret_cast<decltype(found.play)>(dlsym(dl, "ca_context_play"));
    if (!found.create || !found.destroy || !found.play) return nullptr;
    return &found;
  }();
  return api;
}

}  // namespace

CanberraSystemSounds::~CanberraSystemSounds() {
  if (context_ != nullptr) canberra()->destroy(context_);
}

bool CanberraSystemSounds::available() {
  if (!tried_) {
    tried_ = true;
    const Canberra* api = canberra();
    if (api == nullptr || api->create(&context_) != CA_SUCCESS) context_ = nullptr;
  }
  return context_ != nullptr;
}

void CanberraSystemSounds::play(const char* eventId) {
  if (!available()) return;
  // Failures (no theme, no device) are ignored.
  (void)canberra()->play(context_, 0, CA_PROP_EVENT_ID, eventId, nullptr);
}

void CanberraSystemSounds::alert() {
  play("bell");
}
void CanberraSystemSounds::click() {
  play("button-pressed");
}

}  // namespace qv::games

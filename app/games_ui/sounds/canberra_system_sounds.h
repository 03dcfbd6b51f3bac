// The system sounds on Linux: the freedesktop sound theme through
// libcanberra ("bell" for the alert, "button-pressed" for the click).
// libcanberra (and what it brings) is loaded at the first sound.
#pragma once

#include "games_ui/sounds/game_sounds.h"

struct ca_context;

namespace qv::games {

class CanberraSystemSounds final : public SystemSounds {
 public:
  CanberraSystemSounds() = default;
  ~CanberraSystemSounds() override;
  CanberraSystemSounds(const CanberraSystemSounds&) = delete;
  CanberraSystemSounds& operator=(const CanberraSystemSounds&) = delete;

  void alert() override;
  void click() override;
  // False when no context could be made (no libcanberra, no sound
  // server); plays nothing. Makes the context when none was tried yet.
  bool available();

 private:
  void play(const char* eventId);
  ca_context* context_ = nullptr;
  bool tried_ = false;
};

}  // namespace qv::games

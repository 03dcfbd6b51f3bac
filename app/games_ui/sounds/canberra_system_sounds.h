// The system sounds on Linux: the freedesktop sound theme through
// libcanberra ("bell" for the alert, "button-pressed" for the click).
#pragma once

#include "games_ui/sounds/game_sounds.h"

struct ca_context;

namespace qv::games {

class CanberraSystemSounds final : public SystemSounds {
 public:
  CanberraSystemSounds();
  ~CanberraSystemSounds() override;
  CanberraSystemSounds(const CanberraSystemSounds&) = delete;
  CanberraSystemSounds& operator=(const CanberraSystemSounds&) = delete;

  void alert() override;
  void click() override;
  // False when no context could be made (no sound server); plays nothing.
  bool available() const noexcept { return context_ != nullptr; }

 private:
  void play(const char* eventId);
  ca_context* context_ = nullptr;
};

}  // namespace qv::games

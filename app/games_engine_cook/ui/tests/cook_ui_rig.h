#pragma once
// What the cook screen tests run on: virtual time, a manual frame ticker,
// the cue player over an engine without a device, a fresh bests table, and
// helpers for key events with native keysyms and for grabs.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QWidget>

#include <memory>

#include "base/virtual_scheduler.h"
#include "games_art/cook/cook_art.h"
#include "games_core/game_bests.h"
#include "games_engine_cook/audio/cook_audio_player.h"
#include "games_engine_cook/ui/cook_screen_env.h"
#include "games_ui/sounds/game_sounds.h"
#include "sound_engine/null_sound_engine.h"

namespace qv::games::cook::testing {

struct CookUiRig {
  CookUiRig() {
    GameBests::clear();
    GameBests::setMuted(false);
    games_art::CookArt::reduceMotion = true;
    env.clock = &scheduler.clock();
    env.scheduler = &scheduler;
    env.audio = &player;
    env.system = &system;
    env.manualFrames = true;
    env.seed = 12345;
  }
  ~CookUiRig() {
    GameBests::clear();
    cookCueHook() = {};
  }

  base::VirtualScheduler scheduler;
  sound::NullSoundEngine engine{scheduler.clock()};
  SilentSystemSounds system;
  CookAudioPlayer player{engine, system, scheduler};
  CookScreenEnv env;
};

// A key event as X delivers it: keysym and scan code included.
inline void sendKey(QWidget* to, QEvent::Type type, int qtKey, quint32 keysym, quint32 scan,
                    bool repeat = false, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent event(type, qtKey, mods, scan, keysym, 0, QString(), repeat);
  QApplication::sendEvent(to, &event);
}

// Saves a grab of the widget to build/screens/<name>.png.
inline bool saveGrab(QWidget& widget, const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + "/../screens";
  QDir().mkpath(dir);
  return widget.grab().save(dir + "/" + name + ".png");
}

}  // namespace qv::games::cook::testing

#include "games_ui/stage/style/ui/web_game_theme.h"

#include "feature_api/ui/web/web_theme.h"

namespace qv::stage {

GameTheme webGameTheme() {
  namespace c = web::colors;
  GameTheme t;
  GameColorScheme& s = t.scheme;
  s.brightness = Brightness::dark;
  s.primary = c::accent.rgba();
  s.onPrimary = QColor(0x05, 0x08, 0x10).rgba();
  s.secondary = c::rangeAccent.rgba();
  s.onSecondary = QColor(0x05, 0x08, 0x10).rgba();
  // The web look has no container roles but these two: a raised surface
  // and, for tense moments, a dim amber.
  s.surfaceContainerHighest = c::controlBackground.rgba();
  s.tertiaryContainer = QColor(0x4A, 0x3A, 0x12).rgba();
  s.error = QColor(0xC6, 0x28, 0x28).rgba();
  s.surface = c::surface.rgba();
  s.onSurface = c::mainText.rgba();
  s.outline = c::modalBorder.rgba();
  t.text.colour = s.onSurface;
  return t;
}

}  // namespace qv::stage

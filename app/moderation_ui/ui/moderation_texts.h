// The moderation texts registered for a screen (next to the application's
// own texts), or English without a registration.
#pragma once

#include "base/ui/scope.h"
#include "moderation_ui/moderation_localizations.h"

namespace qv::moderation_ui {

inline void registerModerationTexts(QWidget* scope,
                                    const moderation::ModerationLocalizations* texts) {
  ui::setScope<const moderation::ModerationLocalizations>(scope, texts);
}

inline const moderation::ModerationLocalizations& moderationTexts(const QWidget* context) {
  return moderation::ModerationL10n::moderationL10n(
      ui::findScope<const moderation::ModerationLocalizations>(context));
}

}  // namespace qv::moderation_ui

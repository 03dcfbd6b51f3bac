/*
 * Lists the games the controller offers, grouped by kind, and turns a tap into an invitation, at
 * once or after a version or lobby setup is picked. toggle() and choose() store the user's state
 * in expanded_ and chosen_, then call refresh(), which builds a new body from those fields and
 * retires the old one. Only the lobby widget is carried from body to body, so it has to leave the
 * old one first. The callbacks carry copies of ids and versions, so they do not need a definition
 * to outlive the refresh.
 */
#include "games_ui/ui/shell/game_picker.h"

#include <QVBoxLayout>

#include "games_ui/session/game_signaling.h"
#include "games_ui/session/games_controller.h"
#include "games_ui/texts/ui/games_ui_texts_scope.h"
#include "games_ui/ui/board/game_widgets.h"

namespace qv::games {

namespace {

const char* categoryLabel(GameCategory category) {
  switch (category) {
    case GameCategory::competitive:
      return "Compete";
    case GameCategory::bonding:
      return "Get to know each other";
    case GameCategory::cooperative:
      return "Team up";
  }
  return "";
}

}  // namespace

// A snapshot of one choice: nothing in this widget updates the hint or the play button after a
// tap. The tap goes to onChange, and the owner builds a new chooser around the new version.
VariantChooser::VariantChooser(const GameDefinition& definition, const GameVariant& chosen,
                               std::function<void(const GameVariant&)> onChange,
                               std::function<void()> onStart, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("variant-chooser"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 8);
  column->setSpacing(0);
  auto* heading = plainLabel(QStringLiteral("Choose a version"), TextRole::labelMedium, this);
  heading->setAccessibleName(heading->text());
  setAccessibleRole(heading, QAccessible::Heading);
  column->addWidget(heading);
  column->addSpacing(4);
  auto* chips = new QWidget(this);
  chips->setObjectName(QStringLiteral("variant-chips"));
  chips->setAccessibleName(QStringLiteral("Choose a version"));
  setAccessibleRole(chips, QAccessible::Grouping);
  auto* wrap = new WrapLayout(8, 4, chips);
  for (const GameVariant& variant : definition.variants) {
    auto* chip = new ChoiceChip(
        qstr(variant.label), variant.id == chosen.id, [onChange, variant] { onChange(variant); },
        chips);
    chip->setObjectName(qstr("variant-" + variant.id));
    // A tooltip needs a pointer resting on the chip, so the hint goes into the accessible name
    // too: label "Short" with hint "5 rounds" gives "Short, 5 rounds".
    chip->setAccessibleName(variant.hint.empty() ? qstr(variant.label)
                                                 : qstr(variant.label + ", " + variant.hint));
    if (!variant.hint.empty()) chip->setToolTip(qstr(variant.hint));
    wrap->addWidget(chip);
  }
  column->addWidget(chips);
  if (!chosen.hint.empty()) {
    column->addSpacing(4);
    auto* hint = plainLabel(qstr(chosen.hint), TextRole::bodySmall, this);
    hint->setObjectName(QStringLiteral("variant-hint"));
    column->addWidget(hint);
  }
  column->addSpacing(4);
  const auto& texts = gamesUiLocalizationsOf(parent);
  auto* play = new GameButton(ButtonLook::filled, qstr(texts.variantStart(chosen.label)),
                              std::move(onStart), this);
  play->setObjectName(QStringLiteral("variant-play"));
  column->addWidget(play, 0, Qt::AlignLeft);
}

GamePicker::GamePicker(GamesController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  setObjectName(QStringLiteral("game-picker"));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  refresh();
}

// Simple means nothing is left to decide before inviting. A single version counts as simple too,
// since a choice needs two; a registered lobby rules it out whatever the versions.
bool GamePicker::isSimple(const GameDefinition& definition) {
  return definition.variants.size() < 2 && !GameExtensions::lobbies().contains(definition.id);
}

std::string GamePicker::playerRange(const GameDefinition& definition) {
  return std::to_string(definition.minPlayers) + " to " + std::to_string(definition.maxPlayers) +
         " players";
}

// A remembered id that the definition does not have falls back to the first version: with versions
// a and b, a remembered c gives a. Null comes back only for a game without versions. The pointer
// leads into definition.variants and is valid no longer than that list.
const GameVariant* GamePicker::chosenVariant(const GameDefinition& definition) const {
  if (definition.variants.empty()) return nullptr;
  if (const auto it = chosen_.find(definition.id); it != chosen_.end()) {
    for (const GameVariant& v : definition.variants) {
      if (v.id == it->second) return &v;
    }
  }
  return &definition.variants.front();
}

void GamePicker::choose(const std::string& gameId, const std::string& variantId) {
  chosen_[gameId] = variantId;
  refresh();
}

// One optional id holds the unfolded game, so opening a second game folds the first.
void GamePicker::toggle(const std::string& gameId) {
  if (expanded_ == gameId) {
    expanded_.reset();
  } else {
    expanded_ = gameId;
  }
  refresh();
}

// Gives the part under an unfolded tile. A lobby builder goes before versions, so a game with both
// shows its lobby. Null means there is nothing to unfold, and refresh() then adds no widget.
QWidget* GamePicker::unfolded(const GameDefinition& definition) {
  const std::string id = definition.id;
  const auto& lobbies = GameExtensions::lobbies();
  if (const auto it = lobbies.find(id); it != lobbies.end() && it->second) {
    // The same game gets its existing lobby back, state included; one is built only when there is
    // none or it belongs to another game.
    if (lobby_ == nullptr || lobbyFor_ != id) {
      if (lobby_ != nullptr) retire(lobby_);
      lobby_ = it->second(this, definition,
                          [this, id](const Json& setup) { controller_.invite(id, false, setup); });
      lobbyFor_ = id;
    }
    return lobby_;
  }
  if (definition.variants.size() >= 2) {
    const GameVariant* chosen = chosenVariant(definition);
    // With two or more versions chosen cannot be null. The start callback keeps the id chosen at
    // this build, which stays right because choose() refreshes and so replaces the chooser.
    return new VariantChooser(
        definition, *chosen, [this, id](const GameVariant& v) { choose(id, v.id); },
        [this, id, variant = chosen->id] {
          controller_.invite(id, false, Json{{"variant", variant}});
        },
        this);
  }
  return nullptr;
}

void GamePicker::refresh() {
  // The lobby survives; everything else is built again.
  if (lobby_ != nullptr) {
    // Destroying a widget destroys its children, so the lobby moves out before the old body is
    // retired. Changing the parent also hides it, hence the show() once it is placed again.
    layout_->removeWidget(lobby_);
    lobby_->setParent(this);
  }
  QWidget* old = body_;
  body_ = new QWidget(this);
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const auto& texts = gamesUiLocalizationsOf(this);
  const std::vector<const GameDefinition*> games = controller_.availableGames();
  bool lobbyShown = false;
  if (games.empty()) {
    auto* none = plainLabel(qstr(texts.noGamesAvailable()), TextRole::body, body_);
    none->setObjectName(QStringLiteral("picker-none"));
    column->addWidget(none);
  } else {
    auto* title = plainLabel(qstr(texts.pickGame()), TextRole::titleSmall, body_);
    title->setObjectName(QStringLiteral("picker-title"));
    column->addWidget(title);
    for (const GameCategory category :
         {GameCategory::competitive, GameCategory::bonding, GameCategory::cooperative}) {
      // The heading is added with the first game of its kind, so a kind without games leaves
      // neither heading nor gap.
      bool labelled = false;
      for (const GameDefinition* def : games) {
        if (def->category != category) continue;
        if (!labelled) {
          column->addSpacing(8);
          auto* label =
              plainLabel(QString::fromUtf8(categoryLabel(category)), TextRole::labelLarge, body_);
          label->setObjectName(qstr("picker-category-" + std::string(nameOf(category))));
          label->setAccessibleName(label->text());
          setAccessibleRole(label, QAccessible::Heading);
          column->addWidget(label);
          labelled = true;
        }
        // A refusal takes the subtitle's place and leaves onTap empty, so the tile gives the
        // reason in place of an action.
        const std::optional<std::string> refusal = controller_.realtimeRefusal(*def);
        std::string subtitle = refusal                     ? *refusal
                               : !def->description.empty() ? def->description
                                                           : playerRange(*def);
        const std::string id = def->id;
        const bool simple = isSimple(*def);
        std::function<void()> onTap;
        if (!refusal) {
          if (simple) {
            onTap = [this, id] { controller_.invite(id); };
          } else {
            onTap = [this, id] { toggle(id); };
          }
        }
        auto* tile = new GameListTile(qstr(def->title), qstr(subtitle), std::move(onTap), body_);
        tile->setObjectName(qstr("picker-game-" + id));
        const GameIcon icon =
            simple ? GameIcon::play : (expanded_ == id ? GameIcon::foldUp : GameIcon::tune);
        tile->setTrailing(new GameGlyph(icon, 24));
        column->addWidget(tile);
        if (expanded_ == id) {
          if (QWidget* part = unfolded(*def)) {
            if (part == lobby_) lobbyShown = true;
            part->setParent(body_);
            column->addWidget(part);
            part->show();
          }
        }
      }
    }
  }
  // The lobby found no place in this pass: its game was folded, gave way to another or is no
  // longer offered. Its state goes with it, and unfolding that game again starts a new lobby.
  if (!lobbyShown && lobby_ != nullptr) {
    retire(lobby_);
    lobby_ = nullptr;
    lobbyFor_.clear();
  }
  column->addStretch(1);
  layout_->addWidget(body_);
  body_->show();
  // A tap on a chip or tile of the old body can be what led here, so that body is retired rather
  // than deleted on the spot, under its own running callback. It is null on the constructor's
  // call.
  if (old != nullptr) {
    layout_->removeWidget(old);
    retire(old);
  }
}

}  // namespace qv::games

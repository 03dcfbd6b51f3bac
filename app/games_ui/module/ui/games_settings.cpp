/*
 * Builds the "Games" settings section as a column of rows: sounds, visual style, solo games,
 * self-play and credits. The section listens to the games controller and its style block to the
 * style settings, and each builds its body again from that source on a notice. A control therefore
 * writes to the settings or the module and leaves its own display to the rebuild. Rows are buttons
 * that can pass a click on to the control they hold.
 */
#include "games_ui/module/ui/games_settings.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <string_view>
#include <utility>
#include <vector>

#include "base/detached_task.h"
#include "feature_api/ui/web/web_forms.h"
#include "games_art/ui/game_credits_page.h"
#include "games_ui/module/games_module.h"
#include "games_ui/session/games_controller.h"
#include "games_ui/stage/lab/style_lab_page.h"
#include "games_ui/stage/lab/style_swatch.h"
#include "games_ui/stage/style/style_packs.h"
#include "games_ui/stage/style/style_settings.h"
#include "games_ui/stage/ui/text/stage_text.h"
#include "games_ui/ui/board/game_widgets.h"
#include "games_ui/ui/shell/self_play_page.h"

namespace qv::games {

namespace {

using stage::StyleMode;
using stage::StylePacks;

// The length is passed along because a string_view need not end in a zero byte.
QString qs(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

// The thirteen packs the user can choose: the list without "flat".
std::vector<std::string_view> choosablePacks() {
  // Skips the first id, so "flat" has to stay first in kIds. The order of the rest gives the
  // numbers the user sees.
  return {StylePacks::kIds.begin() + 1, StylePacks::kIds.end()};
}

// A pack's name from its id ("retro_handheld" is "Retro handheld"): a
// number alone named nothing a user could pick again.
QString packName(std::string_view id) {
  QString name = qs(id).replace(QLatin1Char('_'), QLatin1Char(' '));
  // The guard keeps name[0] from being read on an empty id. The first letter alone is raised, so
  // later words stay lower case.
  if (!name.isEmpty()) name[0] = name[0].toUpper();
  return name;
}

// Checks ids that come from the stored settings: unknown ones fail, and so does "flat", although
// it is a pack.
bool choosable(const std::string& id) {
  return id != "flat" && StylePacks::isPackId(id);
}

// Constructing the layout with `w` installs it there, which is why rebuild() can later reach it
// through layout(). Use it once per widget.
QVBoxLayout* column(QWidget* w) {
  auto* l = new QVBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  return l;
}

// A drop-down of (value, label) entries; `onChoose` hears every choice,
// the shown one too, and never an empty one.
QComboBox* dropDown(const QString& key, const std::vector<std::pair<QVariant, QString>>& items,
                    int shown, std::function<void(const QVariant&)> onChoose) {
  // Created without a parent; the row it is handed to takes it over.
  auto* combo = new QComboBox();
  combo->setObjectName(key);
  for (const auto& [value, label] : items) combo->addItem(label, value);
  combo->setCurrentIndex(shown);
  combo->setMinimumHeight(44);
  // activated is sent for a choice by the user, even of the entry already shown, and not for
  // setCurrentIndex(), so building the list changes no setting.
  QObject::connect(combo, &QComboBox::activated, combo,
                   [combo, onChoose = std::move(onChoose)](int index) {
                     const QVariant value = combo->itemData(index);
                     // An entry without a value is skipped. An empty string is still a valid
                     // value, so "Random (default)" gets through and arrives as empty text.
                     if (!value.isValid()) return;
                     onChoose(value);
                   });
  return combo;
}

// The pack swatches as drop-down entries, numbered from 1, after `first`.
QComboBox* packDropDown(const QString& key, std::optional<QString> first, const std::string& shown,
                        std::function<void(const QVariant&)> onChoose, QWidget* context) {
  std::vector<std::pair<QVariant, QString>> items;
  if (first) items.emplace_back(QString(), *first);
  // Stays 0 when `shown` matches no pack, which selects the first entry: `first` if it was given,
  // otherwise the first pack.
  int index = 0;
  int n = 0;
  for (std::string_view id : choosablePacks()) {
    ++n;
    // The size before the entry is added is the index it will get. With `first` present, pack 1
    // lands at index 1; without it, at 0.
    if (id == shown) index = static_cast<int>(items.size());
    items.emplace_back(qs(id), QStringLiteral("Style %1 · %2").arg(n).arg(packName(id)));
  }
  QComboBox* combo = dropDown(key, items, index, std::move(onChoose));
  // Icons are set by position, so they shift by one when `first` takes index 0, which keeps no
  // icon.
  const int offset = first ? 1 : 0;
  for (std::size_t i = 0; i < choosablePacks().size(); ++i) {
    combo->setItemIcon(
        static_cast<int>(i) + offset,
        QIcon(stage::styleSwatchDots(StylePacks::resolve(choosablePacks()[i]), context)));
  }
  return combo;
}

}  // namespace

// ---- Rows.

GameSettingsRow::GameSettingsRow(const QString& title, const QString& subtitle, QWidget* control,
                                 QWidget* parent)
    : QAbstractButton(parent), control_(control) {
  // The button's own text is not painted; the labels below show it.
  setText(title);
  setAccessibleName(title);
  setAccessibleDescription(subtitle);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 6, 0, 6);
  row->setSpacing(12);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  texts->addWidget(web::webLabelText(title, this));
  if (!subtitle.isEmpty()) {
    QLabel* hint = web::fieldHint(subtitle, this);
    hint->setWordWrap(true);
    texts->addWidget(hint);
  }
  row->addLayout(texts, 1);
  // A row may have no control, as the fold header has. Otherwise the row becomes the control's
  // parent and so its owner.
  if (control_ != nullptr) {
    control_->setParent(this);
    control_->setMaximumWidth(kMaxControlWidth);
    row->addWidget(control_, 0, Qt::AlignRight | Qt::AlignVCenter);
  }
  setMinimumHeight(44);
  // Maximum caps the row at the height of its size hint, so spare height in the column does not
  // stretch it.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
}

// An empty function turns the long press off: no timer is started, and a context menu request goes
// to the base class.
void GameSettingsRow::setOnLongPress(std::function<void()> onLongPress) {
  onLongPress_ = std::move(onLongPress);
}

QSize GameSettingsRow::sizeHint() const {
  return layout() ? layout()->sizeHint() : QSize(200, 44);
}

// The override is required, as QAbstractButton leaves painting to its subclasses. Nothing is drawn
// because the child labels and the control show the row.
void GameSettingsRow::paintEvent(QPaintEvent*) {}

void GameSettingsRow::mousePressEvent(QMouseEvent* event) {
  // Clears a mark left by an earlier long press whose release did not arrive here, so that it
  // cannot swallow this tap.
  swallowRelease_ = false;
  if (onLongPress_ && event->button() == Qt::LeftButton) {
    // At most one timer runs at a time; 0 means none. Overwriting the id without killing the old
    // timer would leave it ticking with no way to stop it.
    if (pressTimer_ != 0) killTimer(pressTimer_);
    pressTimer_ = startTimer(kLongPressMs);
  }
  QAbstractButton::mousePressEvent(event);
}

void GameSettingsRow::mouseReleaseEvent(QMouseEvent* event) {
  // A release before the time is up stops the timer, and the press goes on as an ordinary click.
  if (pressTimer_ != 0) {
    killTimer(pressTimer_);
    pressTimer_ = 0;
  }
  if (swallowRelease_) {
    // The press was a long press: no tap.
    swallowRelease_ = false;
    // The base handler is skipped so that no click is sent, but it would also have lifted the
    // button, so that is done here.
    setDown(false);
    event->accept();
    return;
  }
  QAbstractButton::mouseReleaseEvent(event);
}

void GameSettingsRow::timerEvent(QTimerEvent* event) {
  if (event->timerId() != pressTimer_) {
    QAbstractButton::timerEvent(event);
    return;
  }
  // Qt timers repeat, so it is killed on its first tick. The release is marked as swallowed before
  // the callback runs, because the callback may open a page and the release can come at any point
  // after that.
  killTimer(pressTimer_);
  pressTimer_ = 0;
  swallowRelease_ = true;
  if (onLongPress_) onLongPress_();
}

void GameSettingsRow::contextMenuEvent(QContextMenuEvent* event) {
  if (!onLongPress_) {
    QAbstractButton::contextMenuEvent(event);
    return;
  }
  // A context menu request, such as a right click, does the same as a long press, at once and
  // without the timer.
  event->accept();
  onLongPress_();
}

GameSettingsSwitch::GameSettingsSwitch(bool on, std::function<void(bool)> onTap, QWidget* parent)
    : QAbstractButton(parent) {
  setCheckable(true);
  setChecked(on);
  // Focus comes by Tab alone, so a click on the switch does not take it from another widget.
  setFocusPolicy(Qt::TabFocus);
  connect(this, &QAbstractButton::clicked, this,
          [this, onTap = std::move(onTap)] { onTap(!isChecked()); });
}

void GameSettingsSwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The track runs from x = 4 to 40 and is centred in the height. The 16-pixel knob keeps 2 pixels
  // to the edge: 6 to 22 when off, 40 - 18 = 22 to 38 when on.
  const QRectF track(4, height() / 2.0 - 10, 36, 20);
  const QPalette& pal = palette();
  p.setPen(Qt::NoPen);
  p.setBrush(isChecked() ? pal.color(QPalette::Highlight) : pal.color(QPalette::Mid));
  p.drawRoundedRect(track, 10, 10);
  p.setBrush(pal.color(QPalette::Base));
  const double x = isChecked() ? track.right() - 18 : track.left() + 2;
  p.drawEllipse(QRectF(x, track.top() + 2, 16, 16));
}

// ---- The style block.

StyleSettingsSection::StyleSettingsSection(const std::vector<GameDefinition>& definitions,
                                           stage::StyleSettings& settings, QWidget* parent)
    : QWidget(parent), definitions_(definitions), settings_(settings) {
  setObjectName(QStringLiteral("games-style-settings"));
  // The layout has to exist before the first rebuild(), which adds the body to it.
  column(this);
  // Changes made elsewhere, such as a style synced from another device, come through the same
  // notice as those made on this page.
  settingsSub_ = settings_.listen([this] { rebuild(); });
  rebuild();
}

// Replaces the whole body, as the mode decides which rows exist. It often runs inside a signal of
// one of the old controls, so the old body is given to retire() instead of being deleted on the
// spot.
void StyleSettingsSection::rebuild() {
  if (body_ != nullptr) retire(body_);
  body_ = new QWidget(this);
  QVBoxLayout* rows = column(body_);
  // The handlers below capture this reference and outlive the call. They reach the settings object
  // itself, which therefore has to outlive the section.
  stage::StyleSettings& s = settings_;
  auto addRow = [&](const QString& key, const QString& title, const QString& subtitle,
                    QWidget* control) {
    auto* row = new GameSettingsRow(title, subtitle, control, body_);
    row->setObjectName(key);
    rows->addWidget(row);
    return row;
  };
  // The field is passed as a pointer to member, so one helper serves the four boolean settings.
  auto addSwitch = [&](const QString& key, const QString& title, const QString& subtitle,
                       bool stage::StyleSettings::*field) {
    auto* toggle = new GameSettingsSwitch(s.*field, [&s, field](bool on) {
      s.*field = on;
      // The notice rebuilds this section and retires the switch that was clicked, so the handler
      // touches no widget after it.
      s.notify();
    });
    toggle->setObjectName(key + QStringLiteral("-switch"));
    toggle->setAccessibleName(title);
    GameSettingsRow* row = addRow(key, title, subtitle, toggle);
    // A click anywhere on the row is passed on to its switch, so both take the same path.
    QObject::connect(row, &QAbstractButton::clicked, toggle, &QAbstractButton::click);
  };

  // 1. How packs are picked.
  const int mode = static_cast<int>(s.mode);
  // The mode's number serves directly as the index, so the entries have to keep the order of the
  // StyleMode enum: shuffle, pin, perGame.
  addRow(QStringLiteral("games-style-mode"), QStringLiteral("Visual style"), QString(),
         dropDown(QStringLiteral("games-style-mode-choice"),
                  {{QStringLiteral("shuffle"), QStringLiteral("Random (default)")},
                   {QStringLiteral("pin"), QStringLiteral("Pin one style")},
                   {QStringLiteral("perGame"), QStringLiteral("Choose per game")}},
                  mode, [&s](const QVariant& v) {
                    const auto m = stage::styleModeNamed(v.toString().toStdString());
                    // A name that is no mode leaves the settings as they are, and nobody is
                    // notified.
                    if (!m) return;
                    s.mode = *m;
                    s.notify();
                  }));

  // 2. The pinned pack; one that is not among the thirteen shows the first.
  if (s.mode == StyleMode::pin) {
    // The fallback affects the display alone. A stored pin of "flat", for example, stays in the
    // settings until the user picks a pack.
    const std::string shown = choosable(s.pin) ? s.pin : std::string(choosablePacks().front());
    addRow(QStringLiteral("games-style-pin"), QStringLiteral("Pinned style"), QString(),
           packDropDown(
               QStringLiteral("games-style-pin-choice"), std::nullopt, shown,
               [&s](const QVariant& v) {
                 s.pin = v.toString().toStdString();
                 s.notify();
               },
               this));
  }

  // 3. A pack per game.
  if (s.mode == StyleMode::perGame) {
    auto* group = new QWidget(body_);
    group->setObjectName(QStringLiteral("games-style-per-game"));
    QVBoxLayout* groupRows = column(group);
    auto* header =
        new GameSettingsRow(QStringLiteral("Choose per game"), QString(), nullptr, group);
    header->setObjectName(QStringLiteral("games-style-per-game-header"));
    header->setCheckable(true);
    groupRows->addWidget(header);
    auto* games = new QWidget(group);
    games->setObjectName(QStringLiteral("games-style-per-game-list"));
    QVBoxLayout* gameRows = column(games);
    gameRows->setContentsMargins(16, 0, 0, 0);
    for (const GameDefinition& def : definitions_) {
      // Copied, because the handler runs long after the loop and should not depend on the
      // definition it came from.
      const std::string id = def.id;
      auto it = s.per.find(id);
      // A game with no pack, or with one that cannot be chosen, gives empty text. That matches no
      // pack id, so the drop-down shows "Random (default)".
      const std::string shown = it != s.per.end() && choosable(it->second) ? it->second : "";
      QComboBox* combo = packDropDown(
          QStringLiteral("games-style-per-") + qs(id), QStringLiteral("Random (default)"), shown,
          [&s, id](const QVariant& v) {
            const std::string pack = v.toString().toStdString();
            // Empty text stands for the random entry. The game's entry is then removed, so the map
            // holds just the games that have a pack of their own.
            if (pack.empty()) {
              s.per.erase(id);
            } else {
              s.per[id] = pack;
            }
            s.notify();
          },
          this);
      // The drop-down fills the row's control width.
      combo->setMinimumWidth(GameSettingsRow::kMaxControlWidth);
      auto* row = new GameSettingsRow(qs(def.title), QString(), combo, games);
      row->setObjectName(QStringLiteral("games-style-per-row-") + qs(id));
      gameRows->addWidget(row);
    }
    // The open state lives in the section, not in the widgets, because choosing a pack rebuilds
    // the body; otherwise the list would fold after each choice.
    games->setVisible(perGameOpen_);
    header->setChecked(perGameOpen_);
    QObject::connect(header, &QAbstractButton::clicked, games, [this, games, header] {
      // Folding is no setting, so nobody is notified and nothing is rebuilt. The header's check
      // mark is set from the same flag as the list, so the two cannot drift apart.
      perGameOpen_ = !perGameOpen_;
      games->setVisible(perGameOpen_);
      header->setChecked(perGameOpen_);
    });
    groupRows->addWidget(games);
    rows->addWidget(group);
  }

  // 4. The turn display.
  {
    std::vector<std::pair<QVariant, QString>> items{
        {QStringLiteral("auto"), QStringLiteral("Auto")}};
    // Index 0 is Auto and stays selected when the setting matches none of the variants.
    int shown = 0;
    for (stage::TurnVariant v :
         {stage::TurnVariant::classic, stage::TurnVariant::banner, stage::TurnVariant::panels,
          stage::TurnVariant::bars, stage::TurnVariant::ring, stage::TurnVariant::duel}) {
      // Compared before the entry is added, so the size is its index: classic gets 1, banner 2,
      // and so on.
      if (s.turn == v) shown = static_cast<int>(items.size());
      items.emplace_back(qs(stage::nameOf(v)),
                         QString::fromStdString(stage::StageText::variant(v)));
    }
    addRow(
        QStringLiteral("games-style-turn"), QStringLiteral("Turn display"), QString(),
        dropDown(QStringLiteral("games-style-turn-choice"), items, shown, [&s](const QVariant& v) {
          s.turn = stage::turnVariantNamed(v.toString().toStdString());
          s.notify();
        }));
  }

  // 5. The effects level.
  {
    const std::vector<std::pair<QVariant, QString>> items{
        {QStringLiteral("auto"), QStringLiteral("Auto")},
        {QStringLiteral("full"), QStringLiteral("High")},
        {QStringLiteral("lite"), QStringLiteral("Medium")},
        {QStringLiteral("minimal"), QStringLiteral("Low")}};
    // Auto takes index 0, so a set level moves up by one: the enum value 0 selects entry 1,
    // "High". The entries have to follow the order of the enum.
    const int shown = s.quality ? static_cast<int>(*s.quality) + 1 : 0;
    addRow(QStringLiteral("games-style-quality"), QStringLiteral("Effects level"), QString(),
           dropDown(QStringLiteral("games-style-quality-choice"), items, shown,
                    [&s](const QVariant& v) {
                      s.quality = stage::stageQualityNamed(v.toString().toStdString());
                      s.notify();
                    }));
  }

  // 6.-9. The switches.
  addSwitch(QStringLiteral("games-style-full"), QStringLiteral("Full effects"),
            QStringLiteral("Punchier slams, shake and brighter bursts (never more than 3 flashes "
                           "per second). Off keeps flashes gentle."),
            &stage::StyleSettings::full);
  addSwitch(QStringLiteral("games-style-rm"), QStringLiteral("Reduce motion"),
            QStringLiteral("Follows your system setting; this switch turns it on in the app too."),
            &stage::StyleSettings::rm);
  addSwitch(QStringLiteral("games-style-hap"), QStringLiteral("Game haptics"),
            QStringLiteral("Phone vibration on placements and reactions. Separate from the sound "
                           "mute; off with reduce motion."),
            &stage::StyleSettings::hap);
  addSwitch(QStringLiteral("games-style-pause"),
            QStringLiteral("Pause call background while playing"),
            QStringLiteral("Saves battery; the background returns when you minimize the game."),
            &stage::StyleSettings::pause);
  // The outer layout stays and only the body changes. Adding it to the layout also makes it
  // visible when the section is already on screen.
  layout()->addWidget(body_);
}

// ---- The section.

GamesSettings::GamesSettings(GamesModule& module, GamesController& controller,
                             bool developerOptions, Pages pages, QWidget* parent)
    : QWidget(parent),
      module_(module),
      controller_(controller),
      developerOptions_(developerOptions),
      pages_(std::move(pages)) {
  setObjectName(QStringLiteral("games-settings"));
  // Pages that were not supplied get the real ones, so the handlers in rebuild() can call both
  // without checking for an empty function.
  if (!pages_.lab) {
    pages_.lab = [](QWidget* context) {
      // Opening the page is a coroutine and a click handler cannot await it, so it runs detached,
      // with a name to tell it by.
      base::runDetached(stage::StyleLabPage::open(context), "style lab");
    };
  }
  if (!pages_.credits) {
    pages_.credits = [](QWidget* context) {
      base::runDetached(games_art::showGameCreditsPage(context), "game credits");
    };
  }
  // As in the style block, the layout comes before the first rebuild(), which needs it.
  column(this);
  controllerSub_ = controller_.listen([this] { rebuild(); });
  rebuild();
}

// Runs on each notice of the controller, so the sound switch follows a mute that was changed
// elsewhere. The body is replaced as a whole, the style block included.
void GamesSettings::rebuild() {
  if (body_ != nullptr) retire(body_);
  body_ = new QWidget(this);
  QVBoxLayout* rows = column(body_);

  // 1. The sounds; a long press opens the style lab.
  auto* sounds = new GameSettingsSwitch(!controller_.soundMuted,
                                        [this](bool on) { module_.setSoundMuted(!on); });
  // The switch shows whether sounds are on, while the controller and the module deal in muted, so
  // the value is inverted both when read and when written.
  sounds->setObjectName(QStringLiteral("games-sounds-switch"));
  sounds->setAccessibleName(QStringLiteral("Game sounds"));
  auto* soundRow = new GameSettingsRow(
      QStringLiteral("Game sounds"),
      QStringLiteral("Short tones for turns and results. Call audio is never changed."), sounds,
      body_);
  soundRow->setObjectName(QStringLiteral("games-sounds"));
  QObject::connect(soundRow, &QAbstractButton::clicked, sounds, &QAbstractButton::click);
  // The row drops the click after a long press, so opening the lab does not also change the
  // sounds.
  soundRow->setOnLongPress([this] { pages_.lab(this); });
  rows->addWidget(soundRow);

  // 2. The style block.
  rows->addWidget(new StyleSettingsSection(module_.definitions(), module_.style(), body_));

  // 3. The solo games.
  for (const SoloGame& game : module_.soloGames()) {
    // The glyph has no parent yet; the row takes it over as its control.
    auto* play = new GameGlyph(GameIcon::play, 20);
    const QString title = QStringLiteral("Play ") + qs(game.title) + QStringLiteral(" alone");
    auto* row = new GameSettingsRow(title, qs(game.subtitle), play, body_);
    row->setObjectName(QStringLiteral("games-solo-") + qs(game.id));
    // The handler keeps the id, not a reference to the game, and looks the game up again when
    // clicked. If it is no longer in the list, nothing opens.
    const std::string id = game.id;
    QObject::connect(row, &QAbstractButton::clicked, this, [this, id] {
      for (const SoloGame& g : module_.soloGames()) {
        if (g.id == id) module_.openSolo(this, g);
      }
    });
    rows->addWidget(row);
  }

  // 4. Self-play, only with the developer options.
  if (developerOptions_) {
    // Ids are copied out, so the self-play block gets the solo games as plain strings.
    std::vector<std::string> soloIds;
    for (const SoloGame& g : module_.soloGames()) soloIds.push_back(g.id);
    rows->addWidget(new DevSelfPlaySection(
        module_.definitions(), soloIds,
        [this](QWidget* context, const GameDefinition& definition,
               std::optional<std::string> variant) {
          // The module makes its own check of the developer options and can still refuse; the
          // result is not used here.
          module_.openSelfPlay(context, definition, std::move(variant));
        },
        body_));
  }

  // 5. The credits of the game art.
  auto* chevron = new QLabel(QStringLiteral("\u203A"));
  auto* credits = new GameSettingsRow(QStringLiteral("Game credits"), QString(), chevron, body_);
  credits->setObjectName(QStringLiteral("games-credits"));
  QObject::connect(credits, &QAbstractButton::clicked, this, [this] { pages_.credits(this); });
  rows->addWidget(credits);
  // Takes up the spare height at the bottom, so the rows stay together at the top.
  rows->addStretch(1);
  layout()->addWidget(body_);
}

}  // namespace qv::games

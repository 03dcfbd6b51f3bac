/*
 * Shows the solo menu with its four tabs (campaign, endless, daily and chefs) and starts runs from
 * it. The choices of tab, difficulty, bot and endless level live in the page's fields, while
 * stars, bests and skins are read from the stored progress. A handler changes one of these and
 * calls rebuild, which makes the whole content again, so the widgets are not updated one by one.
 * Starting a run goes through play, which pushes a CookPlayPage route with the current choices,
 * waits for it to end and rebuilds to show the new results.
 */
#include "games_engine_cook/ui/cook_solo_page.h"

#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QVBoxLayout>

#include "base/detached_task.h"
#include "base/ui/accessibility.h"
#include "base/ui/navigator.h"
#include "games_core/game_bests.h"
#include "games_engine_cook/content/cook_content.h"
#include "games_engine_cook/ui/cook_play_page.h"
#include "games_engine_cook/ui/cook_settings_page.h"
#include "games_engine_cook/ui/cook_widgets.h"

namespace qv::games::cook {

namespace {

QString text(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Gives three characters, the filled stars first: 2 is two filled and one empty. A number below 0
// shows none filled, one above 3 shows all three.
QString stars(int filled) {
  QString out;
  for (int i = 0; i < 3; ++i) out += i < filled ? QChar(0x2605) : QChar(0x2606);
  return out;
}

// The scroll area takes ownership of the holder, so the pages can make theirs without a parent.
// The holder should have its layout by then, as QScrollArea expects it before setWidget.
QScrollArea* scrolling(QWidget* holder, QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setStyleSheet(
      QStringLiteral("QScrollArea,QScrollArea>QWidget>QWidget{background:transparent;}"));
  scroll->setWidget(holder);
  return scroll;
}

// The unlock chain's position of a theme, -1 outside it.
int chainIndex(std::string_view theme) {
  const auto& chain = CookProgress::themes();
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (chain[i] == theme) return static_cast<int>(i);
  }
  return -1;
}

// A theme opens with 6 stars in the one before it: the theme at position 2 looks at the stars of
// position 1. The first theme (0) and those outside the chain (-1) are not locked.
bool themeLocked(std::string_view theme) {
  const int at = chainIndex(theme);
  return at > 0 && CookProgress::themeStarsOf(CookProgress::themes()[at - 1]) < 6;
}

// A card the pointer can tap (open levels only).
class LevelCard : public QFrame {
 public:
  // A closed level drops its handler here, and that empty function is the card's only mark of
  // being closed: open(), tap() and the cursor all go by it.
  LevelCard(bool open, std::function<void()> onTap, QWidget* parent)
      : QFrame(parent), onTap_(open ? std::move(onTap) : nullptr) {
    setAttribute(Qt::WA_StyledBackground);
    setObjectName(QStringLiteral("cook-level"));
    setStyleSheet(QStringLiteral("#cook-level{background:%1;border-radius:12px;}")
                      .arg(open ? QStringLiteral("#3C3B47") : QStringLiteral("#33323C")));
    if (onTap_) setCursor(Qt::PointingHandCursor);
  }
  bool open() const { return static_cast<bool>(onTap_); }
  void tap() {
    if (onTap_) onTap_();
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    // The release counts only inside the card, so a press can be called off by dragging away.
    if (rect().contains(e->position().toPoint())) tap();
  }

 private:
  std::function<void()> onTap_;
};

// Unlike LevelCard it has no notion of open or closed: the caller passes an empty function for a
// tile that must not react.
class ChefTile : public QFrame {
 public:
  ChefTile(std::function<void()> onTap, QWidget* parent)
      : QFrame(parent), onTap_(std::move(onTap)) {}
  void tap() {
    if (onTap_) onTap_();
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (rect().contains(e->position().toPoint())) tap();
  }

 private:
  std::function<void()> onTap_;
};

}  // namespace

CookSoloPage::CookSoloPage(CookScreenEnv env, QWidget* parent) : QWidget(parent), env_(env) {
  ui::identify(this, "cook-solo-page");
  setAccessibleName(QStringLiteral("Cook"));
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#cook-solo-page{background:#2B2A33;}"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  // Comes last because rebuild adds its content to column_.
  rebuild();
}

std::unique_ptr<ui::Route> CookSoloPage::route(CookScreenEnv env) {
  return std::make_unique<ui::Route>(
      QStringLiteral("cook:solo"), ui::Route::Kind::page,
      [env](QWidget* parent) { return new CookSoloPage(env, parent); });
}

void CookSoloPage::setTab(int tab) {
  // Numbers outside the tabs go to the nearest one: 7 opens tab 3, -1 opens tab 0.
  tab_ = std::clamp(tab, 0, 3);
  rebuild();
}

// The level chosen in the list if it is open, otherwise the last open one, which is also the
// answer before a choice is made. Null when no level is open, so callers must check.
const CookLevel* CookSoloPage::endlessLevel() const {
  const auto open = CookProgress::openLevels();
  if (open.empty()) return nullptr;
  for (const CookLevel* level : open) {
    if (endlessLevelId_ && level->id == *endlessLevelId_) return level;
  }
  return open.back();
}

// Makes the top row, the tabs and the current page again from the fields and the stored progress.
// Call it after changing either, or the screen keeps the old values.
void CookSoloPage::rebuild() {
  if (content_) {
    // The tapped control may be inside: it goes after its handler.
    content_->hide();
    content_->setParent(nullptr);
    content_->deleteLater();
  }
  // Set before the builders below run, because topRow uses content_ as a parent and the pages hand
  // it to their scroll areas.
  content_ = new QWidget(this);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(topRow());
  auto* tabs = new QTabBar(content_);
  ui::identify(tabs, "cook-tabs");
  tabs->setFocusPolicy(Qt::NoFocus);
  tabs->setExpanding(true);
  // The order must match the tab numbers used in the switch below, since the bar reports only an
  // index.
  for (const char* name : {"Campaign", "Endless", "Daily", "Chefs"})
    tabs->addTab(QString::fromLatin1(name));
  tabs->setCurrentIndex(tab_);
  tabs->setStyleSheet(QStringLiteral(
      "QTabBar::tab{color:rgba(255,255,255,0.7);background:transparent;padding:10px 18px;"
      "border-bottom:2px solid transparent;}QTabBar::tab:selected{color:white;"
      "border-bottom:2px solid #FFB300;}"));
  // Connected after the tabs are added and the index is set, as both can emit currentChanged. With
  // tab_ at 2, adding the first tab would report 0 and throw the page back to the campaign.
  connect(tabs, &QTabBar::currentChanged, this, [this](int index) {
    if (index != tab_) setTab(index);
  });
  column->addWidget(tabs);
  QWidget* page = nullptr;
  switch (tab_) {
    case campaign:
      page = campaignPage();
      break;
    case endless:
      page = endlessPage();
      break;
    case daily:
      page = dailyPage();
      break;
    default:
      page = chefsPage();
      break;
  }
  // The stretch gives the page all the height that the top row and the tabs leave.
  column->addWidget(page, 1);
  column_->addWidget(content_);
  content_->show();
}

QWidget* CookSoloPage::topRow() {
  auto* row = new QWidget(content_);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(8, 8, 12, 4);
  line->addWidget(cookIconButton(
      QStringLiteral("\u2715"), QStringLiteral("Close"), "cook-solo-close",
      [this] {
        if (auto* nav = ui::Navigator::of(this)) nav->popIfTopHolds(this);
      },
      row));
  auto* title = cookLabel(QStringLiteral("Cook"), row, 22, true);
  ui::identify(title, "cook-solo-title");
  line->addWidget(title);
  line->addStretch(1);
  line->addWidget(cookIconButton(
      QStringLiteral("\u2699"), QStringLiteral("Cook settings"), "cook-solo-settings",
      [this] {
        if (auto* nav = ui::Navigator::of(this)) nav->push(cookSettingsRoute());
      },
      row));
  auto* star = cookLabel(QString(QChar(0x2605)), row, 18, false, kCookAmber);
  line->addWidget(star);
  const QString total = QString::number(CookProgress::totalStars());
  auto* count = cookLabel(total, row, 16, true);
  ui::identify(count, "cook-total-stars");
  // The star beside it is a label of its own, so the bare number gets its unit for screen readers.
  count->setAccessibleName(total + QStringLiteral(" stars"));
  line->addWidget(count);
  return row;
}

// Shared by the campaign, endless and daily pages. The choices are kept in the page's fields, so
// they hold across tabs and apply to the next run, whichever tab starts it.
QWidget* CookSoloPage::diffBar(QWidget* parent) {
  auto* bar = new QWidget(parent);
  ui::identify(bar, "cook-diff-bar");
  auto* column = new QVBoxLayout(bar);
  column->setContentsMargins(0, 4, 0, 8);
  column->setSpacing(8);
  std::vector<CookSegments::Segment> levels;
  const char* ids[] = {"cook-diff-relaxed", "cook-diff-normal", "cook-diff-chef"};
  // The position i serves as label index, segment value and, after the cast in the handler, as
  // CookDifficulty::Value, so ids must stay in the order of that enum.
  for (int i = 0; i < 3; ++i) levels.push_back({text(cookDifficultyLabel(i)), i, ids[i]});
  column->addWidget(new CookSegments(
                        levels, static_cast<int>(difficulty_.value),
                        [this](int v) {
                          difficulty_ = CookDifficulty::of(static_cast<CookDifficulty::Value>(v));
                          rebuild();
                        },
                        bar),
                    0, Qt::AlignLeft);
  auto* row = new QHBoxLayout();
  row->addWidget(cookLabel(QString::fromUtf8("\xF0\x9F\xA4\x96"), bar, 18));
  row->addWidget(cookLabel(QStringLiteral("Play with bot"), bar, 15));
  // The skill is offered only while the bot is on; botSkill_ keeps its value meanwhile, so turning
  // the bot off and on again brings the same skill back.
  if (withBot_) {
    // The values 0 and 1 are cast straight to CookBotSkill and back, so they have to equal its
    // numbers for relaxed and chef.
    std::vector<CookSegments::Segment> skills = {
        {text(skillInfo(CookBotSkill::relaxed).label), 0, "cook-bot-relaxed"},
        {text(skillInfo(CookBotSkill::chef).label), 1, "cook-bot-chef"}};
    row->addWidget(new CookSegments(
        skills, static_cast<int>(botSkill_),
        [this](int v) {
          botSkill_ = static_cast<CookBotSkill>(v);
          rebuild();
        },
        bar));
  }
  row->addStretch(1);
  row->addWidget(new CookSwitch(
      withBot_, QStringLiteral("Play with bot"), "cook-with-bot",
      [this](bool on) {
        withBot_ = on;
        rebuild();
      },
      bar));
  column->addLayout(row);
  return bar;
}

// Goes once through the levels in content order and puts a theme header before the first level of
// each group, which needs the levels of a group to be adjacent.
QWidget* CookSoloPage::campaignPage() {
  auto* holder = new QWidget();
  auto* list = new QVBoxLayout(holder);
  list->setContentsMargins(16, 8, 16, 16);
  list->setSpacing(8);
  list->setAlignment(Qt::AlignTop);
  list->addWidget(diffBar(holder));
  const auto& levels = CookContent::levels();
  // Starts without a value, which differs from every group name, so the first level gets its
  // header too.
  std::optional<std::string> theme;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const CookLevel& level = levels[i];
    const std::string group(level.group());
    if (group != theme) {
      theme = group;
      auto* header = new QWidget(holder);
      ui::identify(header, ("cook-theme-" + group).c_str());
      auto* line = new QHBoxLayout(header);
      line->setContentsMargins(4, 10, 4, 0);
      const bool locked = themeLocked(group);
      if (locked) line->addWidget(cookLabel(QStringLiteral("\U0001F512"), header, 13));
      line->addWidget(cookLabel(QString::fromStdString(themeDisplayName(group)), header, 17, true));
      line->addStretch(1);
      QString note;
      const int at = chainIndex(group);
      if (locked) {
        // A locked theme has a position above 0, so at - 1 names a theme of the chain: the one
        // whose stars are missing.
        note = QStringLiteral("Needs 6 stars in ") +
               QString::fromStdString(themeDisplayName(CookProgress::themes()[at - 1]));
      } else if (group != "tutorial") {
        note = QStringLiteral("%1 stars").arg(CookProgress::themeStarsOf(group));
      }
      auto* side = cookLabel(note, header, 12, false, 0xB3FFFFFF);
      ui::identify(side, "cook-theme-note");
      line->addWidget(side);
      header->setAccessibleName(QString::fromStdString(themeDisplayName(group)) +
                                (note.isEmpty() ? QString() : QStringLiteral(", ") + note));
      list->addWidget(header);
    }
    // Openness goes by the position in the whole level list, not by the position within the theme.
    const bool open = CookProgress::levelOpen(static_cast<int>(i));
    const std::int64_t best = GameBests::of(cookBestKey(level.id));
    const int reached = level.starsFor(best);
    // The handler keeps a reference to the level, so the level list must stay in place for as long
    // as the card exists.
    auto* card = new LevelCard(
        open, [this, &level] { play(level); }, holder);
    ui::identify(card, ("cook-level-" + level.id).c_str());
    auto* line = new QHBoxLayout(card);
    line->setContentsMargins(12, 8, 12, 8);
    // The number runs on through all themes: the level at index 0 shows 1, and a new theme does
    // not start again at 1. A closed level shows a lock instead.
    auto* badge =
        cookLabel(open ? QString::number(i + 1) : QStringLiteral("\U0001F512"), card, 14, true);
    badge->setFixedSize(32, 32);
    badge->setAlignment(Qt::AlignCenter);
    // setStyleSheet replaces the old sheet, so the label's present style is put in front to keep
    // it.
    badge->setStyleSheet(badge->styleSheet() +
                         QStringLiteral("background:rgba(255,255,255,0.12);border-radius:16px;"));
    line->addWidget(badge);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(cookLabel(QString::fromStdString(level.name), card, 15, true,
                               open ? 0xFFFFFFFF : 0x61FFFFFF));
    QString subtitle;
    if (open) {
      subtitle = best < 1 ? QStringLiteral("Not played yet") : QStringLiteral("Best %1").arg(best);
    } else if (themeLocked(level.group())) {
      subtitle = QStringLiteral("Theme locked");
    } else {
      // Relies on the first level being open, as index 0 has no level before it to name.
      subtitle = QStringLiteral("Earn a star on ") + QString::fromStdString(levels[i - 1].name);
    }
    auto* sub = cookLabel(subtitle, card, 12, false, 0xB3FFFFFF);
    ui::identify(sub, "cook-level-subtitle");
    texts->addWidget(sub);
    line->addLayout(texts, 1);
    line->addWidget(cookLabel(stars(reached), card, 20, false, kCookAmber));
    card->setAccessibleName(QString::fromStdString(level.name) + QStringLiteral(", ") + subtitle +
                            QStringLiteral(", %1 of 3 stars").arg(reached));
    list->addWidget(card);
  }
  return scrolling(holder, content_);
}

QWidget* CookSoloPage::endlessPage() {
  auto* holder = new QWidget();
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(16, 12, 16, 16);
  column->setSpacing(10);
  column->setAlignment(Qt::AlignTop);
  auto* intro =
      cookLabel(QStringLiteral("Orders never stop. Five missed orders end the run."), holder, 15);
  intro->setWordWrap(true);
  column->addWidget(intro);
  column->addWidget(diffBar(holder));
  // Null when nothing is open; the best score and the start button are then left out and the
  // choice list stays empty.
  const CookLevel* shown = endlessLevel();
  auto* choice = new QComboBox(holder);
  ui::identify(choice, "cook-endless-level");
  choice->setAccessibleName(QStringLiteral("Level"));
  choice->setFocusPolicy(Qt::NoFocus);
  for (const CookLevel* level : CookProgress::openLevels()) {
    choice->addItem(QString::fromStdString(themeDisplayName(level->group())) +
                        QStringLiteral(": ") + QString::fromStdString(level->name),
                    QString::fromStdString(level->id));
    // Compares addresses, so openLevels must give the same pointer for a level on each call. The
    // item just added is the last one, at count() - 1.
    if (level == shown) choice->setCurrentIndex(choice->count() - 1);
  }
  // activated comes only from a choice by the user, not from setCurrentIndex above. The rebuild
  // then shows the best score of the chosen level and ties the start button to it.
  connect(choice, &QComboBox::activated, this, [this, choice](int index) {
    endlessLevelId_ = choice->itemData(index).toString().toStdString();
    rebuild();
  });
  column->addWidget(choice);
  if (shown) {
    const std::int64_t best = GameBests::of(cookEndlessKey(shown->id));
    auto* line =
        cookLabel(best < 1 ? QStringLiteral("No run yet") : QStringLiteral("Best run %1").arg(best),
                  holder, 15);
    ui::identify(line, "cook-endless-best");
    column->addWidget(line);
    column->addWidget(cookButton(
                          QStringLiteral("Start endless run"), "cook-endless-start",
                          [this, shown] { play(*shown, CookMode::endless); }, holder),
                      0, Qt::AlignLeft);
  }
  return scrolling(holder, content_);
}

QWidget* CookSoloPage::dailyPage() {
  auto* holder = new QWidget();
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(16, 12, 16, 16);
  column->setSpacing(10);
  column->setAlignment(Qt::AlignTop);
  // The day is read once per build and copied into the start handler, so the title, the level, the
  // best score and the run belong to the same day even if midnight passes while the page is open.
  // This tab needs env_.clock to be set.
  const std::string day = cookToday(*env_.clock);
  const CookLevel& level = CookContent::byId(CookDaily::levelIdFor(day));
  auto* title =
      cookLabel(QStringLiteral("Daily kitchen, ") + QString::fromStdString(day), holder, 22, true);
  ui::identify(title, "cook-daily-title");
  column->addWidget(title);
  auto* about =
      cookLabel(QString::fromStdString(themeDisplayName(level.group())) + QStringLiteral(": ") +
                    QString::fromStdString(level.name) + QString::fromUtf8(kDailyNote),
                holder, 15);
  about->setWordWrap(true);
  ui::identify(about, "cook-daily-about");
  column->addWidget(about);
  column->addWidget(diffBar(holder));
  const std::int64_t best = GameBests::of(cookDailyKey(day));
  auto* line = cookLabel(
      best < 1 ? QStringLiteral("Not played today") : QStringLiteral("Today's best %1").arg(best),
      holder, 15);
  ui::identify(line, "cook-daily-best");
  column->addWidget(line);
  column->addWidget(cookButton(
                        QStringLiteral("Play today's kitchen"), "cook-daily-start",
                        [this, &level, day] { play(level, CookMode::daily, day); }, holder),
                    0, Qt::AlignLeft);
  return scrolling(holder, content_);
}

QWidget* CookSoloPage::chefsPage() {
  auto* holder = new QWidget();
  auto* grid = new QGridLayout(holder);
  grid->setContentsMargins(16, 12, 16, 16);
  grid->setSpacing(12);
  const int open = CookProgress::skinsOpen();
  const int chosen = CookProgress::chosenSkin();
  const auto& skins = cookSkins();
  for (int i = 0; i < static_cast<int>(skins.size()); ++i) {
    // Skins open in list order, so a count is enough: with 3 open, tiles 0, 1 and 2 can be chosen.
    const bool isOpen = i < open;
    // Choosing stores the index, and the rebuild asks chosenSkin again to move the white border. A
    // closed skin gets an empty function, so tapping it does nothing.
    auto* tile = new ChefTile(isOpen ? std::function<void()>([this, i] {
                                GameBests::set("cook:skin", i);
                                rebuild();
                              })
                                     : std::function<void()>(),
                              holder);
    ui::identify(tile, ("cook-chef-" + std::to_string(i)).c_str());
    tile->setAttribute(Qt::WA_StyledBackground);
    // Selecting by the tile's own name keeps the border off the labels inside. The other tiles
    // have a transparent border of the same width, so their content does not shift when the choice
    // moves.
    tile->setStyleSheet(
        QStringLiteral("#%1{border:%2;border-radius:12px;}")
            .arg(tile->objectName(), i == chosen ? QStringLiteral("2px solid white")
                                                 : QStringLiteral("2px solid transparent")));
    auto* column = new QVBoxLayout(tile);
    column->setContentsMargins(8, 8, 8, 8);
    auto* preview = new ChefPreviewWidget(i, tile);
    preview->setMinimumSize(72, 72);
    if (!isOpen) {
      auto* dim = new QGraphicsOpacityEffect(preview);
      dim->setOpacity(0.35);
      preview->setGraphicsEffect(dim);
    }
    column->addWidget(preview, 1);
    // A closed skin shows its price in place of its name, six stars for each position: skin 3
    // reads "18 stars". This has to agree with the rule behind skinsOpen.
    const QString label = isOpen ? text(skins[i].name) : QStringLiteral("%1 stars").arg(6 * i);
    auto* name = cookLabel(label, tile, 12, false, isOpen ? 0xFFFFFFFF : 0x80FFFFFF);
    name->setAlignment(Qt::AlignCenter);
    ui::identify(name, "cook-chef-label");
    column->addWidget(name);
    tile->setAccessibleName(label + (i == chosen ? QStringLiteral(", chosen") : QString()));
    // Three tiles in a row: tile 4 goes to row 1, column 1.
    grid->addWidget(tile, i / 3, i % 3);
  }
  return scrolling(holder, content_);
}

// Starts a run with the difficulty and bot now selected; without a navigator it does nothing. Only
// the daily page passes a day.
void CookSoloPage::play(const CookLevel& level, CookMode mode, std::string day) {
  ui::Navigator* navigator = ui::Navigator::of(this);
  if (navigator == nullptr) return;
  // An empty optional means no partner bot; botSkill_ counts only while withBot_ is on.
  CookPlayPage::Args args{level.id, difficulty_, mode,
                          withBot_ ? std::optional(botSkill_) : std::nullopt, std::move(day)};
  // The page can be destroyed during the wait, so the token is taken before the run starts and
  // checked before the rebuild.
  auto run = [](ui::Navigator* nav, std::unique_ptr<ui::Route> route, base::LifetimeToken alive,
                CookSoloPage* page) -> QCoro::Task<> {
    co_await nav->pushAndWait(std::move(route));
    // New bests, stars and openings show at once.
    if (alive) page->rebuild();
  };
  base::runDetached(
      run(navigator, CookPlayPage::route(std::move(args), env_), guard_.token(), this),
      "cook play");
}

}  // namespace qv::games::cook

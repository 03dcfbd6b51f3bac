/*
 * Builds the form for setting up a cook match and turns its choices into the map handed to
 * onStart_. Each setter stores one choice and calls rebuild, which makes a fresh body from the
 * fields, so no control has to be kept in step by hand. The drop-down, the invite button's text
 * and the setup map all take their level from shownLevel.
 */
#include "games_engine_cook/ui/cook_lobby.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/ui/accessibility.h"
#include "base/ui/navigator.h"
#include "games_engine_cook/progress/cook_progress.h"
#include "games_engine_cook/ui/cook_settings_page.h"
#include "games_engine_cook/ui/cook_widgets.h"

namespace qv::games::cook {

namespace {

// A string_view need not end in a zero byte, so the length is passed along.
QString text(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Title and subtitle on the left, the switch on the right.
QWidget* switchRow(const QString& title, const QString& subtitle, bool on, const char* id,
                   std::function<void(bool)> onTap, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 2, 0, 2);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(0);
  auto* heading = cookLabel(title, row, 14);
  heading->setWordWrap(true);
  texts->addWidget(heading);
  auto* sub = cookLabel(subtitle, row, 12, false, 0xB3FFFFFF);
  sub->setWordWrap(true);
  texts->addWidget(sub);
  // The stretch of 1 gives the texts all the spare width, which pushes the switch to the right
  // edge.
  line->addLayout(texts, 1);
  line->addWidget(new CookSwitch(on, title, id, std::move(onTap), row), 0, Qt::AlignVCenter);
  return row;
}

}  // namespace

CookLobby::CookLobby(OnStart onStart, QWidget* parent)
    : QWidget(parent), onStart_(std::move(onStart)) {
  ui::identify(this, "cook-lobby");
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(16, 4, 16, 12);
  rebuild();
}

const CookLevel* CookLobby::shownLevel() const {
  // Computed afresh: a level a solo game opened meanwhile is offered.
  const std::vector<const CookLevel*> open = CookProgress::openLevels();
  // Null means that no level is open at all; setup and rebuild both allow for it.
  if (open.empty()) return nullptr;
  if (levelId_) {
    for (const CookLevel* level : open) {
      if (level->id == *levelId_) return level;
    }
  }
  return open.back();
}

Json CookLobby::setup() const {
  Json setup = Json::object();
  const CookLevel* level = shownLevel();
  // The fixed id keeps "level" in the map even when no level is open.
  setup["level"] = level ? level->id : std::string("bistro-01");
  setup["diff"] = std::string(difficulty_.name());
  if (endless_) setup["mode"] = "endless";
  if (swap_) setup["swap"] = 1;
  if (tips_) setup["scoring"] = "competitive";
  return setup;
}

void CookLobby::invite() {
  // Calling an empty std::function throws, hence the test.
  if (onStart_) onStart_(setup());
}

void CookLobby::setLevel(std::string id) {
  // The id is stored without a check; shownLevel passes over one that is not among the open
  // levels.
  levelId_ = std::move(id);
  rebuild();
}

void CookLobby::setDifficulty(CookDifficulty::Value value) {
  difficulty_ = CookDifficulty::of(value);
  rebuild();
}

void CookLobby::setEndless(bool on) {
  endless_ = on;
  rebuild();
}

void CookLobby::setSwap(bool on) {
  swap_ = on;
  rebuild();
}

void CookLobby::setTips(bool on) {
  tips_ = on;
  rebuild();
}

void CookLobby::openSettings() {
  if (ui::Navigator* navigator = ui::Navigator::of(this)) navigator->push(cookSettingsRoute());
}

void CookLobby::rebuild() {
  // The old body is kept aside until the new one is in the layout, since body_ is overwritten at
  // once.
  QWidget* old = body_;
  body_ = new QWidget(this);
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  const CookLevel* shown = shownLevel();
  auto* levels = new QComboBox(body_);
  ui::identify(levels, "cook-lobby-level");
  levels->setAccessibleName(QStringLiteral("Level"));
  for (const CookLevel* level : CookProgress::openLevels()) {
    levels->addItem(text(themeDisplayName(level->group())) + QStringLiteral(": ") +
                        QString::fromStdString(level->name),
                    QString::fromStdString(level->id));
    // Levels are compared by address, so this relies on openLevels handing out the same CookLevel
    // objects on each call. The item just added has the index count() - 1.
    if (level == shown) levels->setCurrentIndex(levels->count() - 1);
  }
  // activated fires on a user's choice and not on setCurrentIndex, so filling the box above does
  // not lead back into setLevel and an endless rebuild.
  connect(levels, &QComboBox::activated, this, [this, levels](int index) {
    setLevel(levels->itemData(index).toString().toStdString());
  });
  column->addWidget(levels, 0, Qt::AlignLeft);

  std::vector<CookSegments::Segment> difficulties;
  const char* ids[] = {"cook-lobby-relaxed", "cook-lobby-normal", "cook-lobby-chef"};
  // The index i is the segment's value and is later cast to CookDifficulty::Value, so the ids and
  // labels must stay in the order of that enum.
  for (int i = 0; i < 3; ++i) difficulties.push_back({text(cookDifficultyLabel(i)), i, ids[i]});
  column->addWidget(
      new CookSegments(
          difficulties, static_cast<int>(difficulty_.value),
          [this](int v) { setDifficulty(static_cast<CookDifficulty::Value>(v)); }, body_),
      0, Qt::AlignLeft);
  column->addWidget(new CookSegments(
                        {{QStringLiteral("Campaign"), 0, "cook-lobby-campaign"},
                         {QStringLiteral("Endless"), 1, "cook-lobby-endless"}},
                        endless_ ? 1 : 0, [this](int v) { setEndless(v == 1); }, body_),
                    0, Qt::AlignLeft);

  // The title tells which chef the player now has, so it changes with the switch; the rebuild in
  // setSwap brings the new text.
  column->addWidget(switchRow(
      swap_ ? QStringLiteral("You are Chef 2 (orange), your friend Chef 1 (blue)")
            : QStringLiteral("You are Chef 1 (blue), your friend Chef 2 (orange)"),
      QStringLiteral("Swap seats"), swap_, "cook-lobby-swap", [this](bool on) { setSwap(on); },
      body_));
  column->addWidget(switchRow(
      QStringLiteral("Tip jars"),
      QStringLiteral("Team score for the stars, speed tips go to who served"), tips_,
      "cook-lobby-tips", [this](bool on) { setTips(on); }, body_));

  auto* settings = cookButton(
      QString::fromUtf8("\xE2\x9A\x99  Cook settings"), "cook-lobby-settings",
      [this] { openSettings(); }, body_, false);
  settings->setAccessibleName(QStringLiteral("Cook settings"));
  column->addWidget(settings, 0, Qt::AlignLeft);

  // This local hides the member function of the same name, which is why the lambda has to write
  // this->invite().
  auto* invite = cookButton(
      QStringLiteral("Invite to ") + (shown ? QString::fromStdString(shown->name) : QString()),
      "cook-lobby-invite", [this] { this->invite(); }, body_);
  invite->setMinimumSize(44, 44);
  column->addWidget(invite, 0, Qt::AlignLeft);

  column_->addWidget(body_);
  // A child added to a parent that is already visible stays hidden until it is shown explicitly.
  body_->show();
  if (old != nullptr) {
    // Deleted later: the old body holds the control whose signal got us here.
    column_->removeWidget(old);
    old->hide();
    // Without a parent the old body is out of the lobby's child tree at once, though its deletion
    // waits for the event loop.
    old->setParent(nullptr);
    old->deleteLater();
  }
}

}  // namespace qv::games::cook

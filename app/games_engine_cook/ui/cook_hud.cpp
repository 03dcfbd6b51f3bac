/*
 * Builds the bar over a cook kitchen and keeps it in step with the simulation. The constructor
 * lays out the widgets once and subscribes refresh() to the repaint broadcast. From then on each
 * broadcast turns the kitchen's present values into texts, colours and order chips. The bar reads
 * the simulation through a const reference and gives button presses to the callbacks it was
 * handed, so it changes no kitchen state itself. Both the simulation and its recipe pack are held
 * by reference and must outlive these widgets.
 */
#include "games_engine_cook/ui/cook_hud.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "base/ui/accessibility.h"
#include "games_engine_cook/controls/cook_settings.h"
#include "games_engine_cook/ui/cook_widgets.h"

namespace qv::games::cook {

namespace {

// Skips the text and accessible name when nothing changed, since this runs for five labels on
// every repaint. Visibility is set on each call: a label built with an empty text compares equal
// the first time and still has to be hidden.
void setIfChanged(QLabel* label, const QString& text) {
  if (label->text() != text) {
    label->setText(text);
    label->setAccessibleName(text);
  }
  label->setVisible(!text.isEmpty());
}

}  // namespace

// The bottom margin of 9 keeps the icon and labels clear of the time bar, which paintEvent draws
// in the last 8 pixels of the 46.
CookOrderChip::CookOrderChip(const CookPack& pack, int recipe, double fraction, QWidget* parent)
    : QWidget(parent), pack_(pack) {
  ui::identify(this, "cook-order");
  setFixedSize(kWidth, 46);
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(6, 4, 6, 9);
  line->setSpacing(4);
  icon_ = new ItemIconWidget(pack, kNoItem, this);
  icon_->setFixedSize(26, 26);
  line->addWidget(icon_);
  name_ = cookLabel(QString(), this, 11, true);
  line->addWidget(name_, 1);
  hurry_ = cookLabel(QStringLiteral("!"), this, 14, true, 0xFFEF5350);
  hurry_->setToolTip(QStringLiteral("Hurry"));
  hurry_->setAccessibleName(QStringLiteral("Hurry"));
  line->addWidget(hurry_);
  set(recipe, fraction);
}

// Lets one chip serve different orders over its life. Icon and name are rebuilt only for a new
// recipe, and a changed fraction repaints the bar.
void CookOrderChip::set(int recipe, double fraction) {
  fraction = std::clamp(fraction, 0.0, 1.0);
  if (recipe != recipe_) {
    recipe_ = recipe;
    // A recipe index outside the pack gives an empty icon and name instead of reading past the
    // vector.
    const bool known = recipe >= 0 && recipe < static_cast<int>(pack_.recipes.size());
    const CookRecipe* r = known ? &pack_.recipes[recipe] : nullptr;
    icon_->setCode(r ? r->plateMask * 256 + kPlate : kNoItem);
    const QString name = r ? QString::fromStdString(r->name) : QString();
    // The visible name is cut to 60 pixels, while the accessible name below keeps it whole.
    name_->setText(name_->fontMetrics().elidedText(name, Qt::ElideRight, 60));
    setAccessibleName(name);
  }
  if (fraction != fraction_) {
    fraction_ = fraction;
    update();
  }
  hurry_->setVisible(hurry());
}

// Shares the 0.25 limit with barColour(), so the mark appears exactly when the bar turns red; at
// 0.25 itself both apply.
bool CookOrderChip::hurry() const noexcept {
  return fraction_ <= 0.25;
}

QRgb CookOrderChip::barColour() const noexcept {
  if (fraction_ > 0.5) return 0xFF66BB6A;
  if (fraction_ > 0.25) return 0xFFFFCA28;
  return 0xFFEF5350;
}

void CookOrderChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x3C, 0x3B, 0x47));
  p.drawRoundedRect(QRectF(rect()), 8, 8);
  const QRectF bar(6, height() - 8, width() - 12, 5);
  p.setBrush(QColor(0, 0, 0, 110));
  p.drawRoundedRect(bar, 2.5, 2.5);
  p.setBrush(QColor::fromRgba(barColour()));
  // The fill is a share of the track: the chip is 110 wide, the track 98, so a fraction of 0.5
  // fills 49 pixels.
  p.drawRoundedRect(QRectF(bar.left(), bar.top(), bar.width() * fraction_, bar.height()), 2.5, 2.5);
}

// `paused` and `selfIndex` shape the buttons here and refresh() leaves those alone, so a change of
// either needs a new CookHud.
CookHud::CookHud(const CookSim& sim, base::Broadcast<>& repaint, int selfIndex, bool paused,
                 Actions actions, QWidget* parent)
    : QWidget(parent), sim_(sim), self_(selfIndex) {
  ui::identify(this, "cook-hud");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 6, 8, 4);
  column->setSpacing(4);
  auto* row = new QHBoxLayout();
  row->setSpacing(10);
  column->addLayout(row);
  row->addWidget(cookIconButton(QStringLiteral("\u2715"), QStringLiteral("Close"), "cook-close",
                                actions.close, this));
  const CookLevel& level = sim.level();
  auto* name = cookLabel(QString::fromStdString(level.name), this, 16, true);
  ui::identify(name, "cook-level-name");
  name->setMinimumWidth(40);
  // Ignored width keeps a long level name from widening the row; it takes the space left over,
  // down to 40 pixels.
  name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(name, 1);
  combo_ = cookLabel(QString(), this, 15, true, kCookAmber);
  ui::identify(combo_, "cook-combo");
  row->addWidget(combo_);
  missed_ = cookLabel(QString(), this, 14, false, 0xFFFF8A80);
  ui::identify(missed_, "cook-missed");
  row->addWidget(missed_);
  dash_ = cookLabel(QStringLiteral("\u26A1 Dash"), this, 13);
  ui::identify(dash_, "cook-dash");
  dash_->setAccessibleName(QStringLiteral("Dash"));
  dash_->setVisible(level.dash);
  row->addWidget(dash_);
  wind_ = cookLabel(QStringLiteral("\u2248 Wind"), this, 13);
  ui::identify(wind_, "cook-wind");
  wind_->setAccessibleName(QStringLiteral("Wind"));
  wind_->setVisible(level.hazards.wind.has_value());
  row->addWidget(wind_);
  score_ = cookLabel(QString(), this, 15, true);
  ui::identify(score_, "cook-score");
  row->addWidget(score_);
  clock_ = cookLabel(QString(), this, 15, true);
  ui::identify(clock_, "cook-clock");
  row->addWidget(clock_);
  if (actions.switchChef) {
    auto* swap = cookIconButton(QStringLiteral("\u21C4"), QStringLiteral("Switch chef"),
                                "cook-switch", actions.switchChef, this);
    swap->setStyleSheet(swap->styleSheet() + (selfIndex == 0
                                                  ? QStringLiteral("QPushButton{color:#64B5F6;}")
                                                  : QStringLiteral("QPushButton{color:#FFB74D;}")));
    row->addWidget(swap);
  }
  row->addWidget(cookIconButton(paused ? QStringLiteral("\u25B6") : QStringLiteral("\u23F8"),
                                paused ? QStringLiteral("Resume") : QStringLiteral("Pause"),
                                "cook-pause", actions.pause, this));

  auto* scroll = new QScrollArea(this);
  scroll->setFixedHeight(52);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  scroll->setStyleSheet(
      QStringLiteral("QScrollArea,QScrollArea>QWidget>QWidget{background:transparent;}"));
  auto* holder = new QWidget(scroll);
  strip_ = new QHBoxLayout(holder);
  strip_->setContentsMargins(0, 2, 0, 2);
  strip_->setSpacing(6);
  next_ = cookLabel(QString(), holder, 12, false, 0xFF80DEEA);
  ui::identify(next_, "cook-next-order");
  strip_->addWidget(next_);
  // The strip's order is chips, next-order note, stretch; refresh() inserts chips by index and
  // relies on the note coming after them.
  strip_->addStretch(1);
  scroll->setWidget(holder);
  column->addWidget(scroll);

  repaint_ = repaint.subscribe([this] { refresh(); });
  // Fills the labels and chips at once, without waiting for the first broadcast.
  refresh();
}

// At 30 ticks a second, an endless run counts up in whole seconds passed, and a timed one counts
// down rounded up. So 1801 ticks left give 1830 / 30 = 61, shown as "1:01", and "0:00" appears
// only once no tick is left.
QString CookHud::clockOf(const CookSim& sim) {
  const int seconds =
      sim.endless() ? sim.currentTick() / 30 : std::max(0, (sim.timeLeft + 29) / 30);
  return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Empty below a combo of 2, which hides the label. The shown factor stops at 5, so a combo of 8
// reads "x5".
QString CookHud::comboText() const {
  return sim_.combo > 1 ? QStringLiteral("x%1").arg(std::min(sim_.combo, 5)) : QString();
}

QString CookHud::missedText() const {
  return sim_.endless() ? QStringLiteral("Missed %1/5").arg(sim_.missed) : QString();
}

QString CookHud::scoreText() const {
  return QStringLiteral("Score %1").arg(sim_.score);
}

QString CookHud::clockText() const {
  return clockOf(sim_);
}

// Rounds the wait up: 31 ticks give 60 / 30 = 2 s, and an overdue order shows 0. With four orders
// open a note replaces the countdown.
QString CookHud::nextOrderText() const {
  if (!CookSettings::nextOrderPreview() || sim_.finished) return {};
  if (sim_.orders().size() >= 4) return QStringLiteral("Orders full");
  const int s = std::max(0, (sim_.nextOrderTick - sim_.currentTick() + 29) / 30);
  return QStringLiteral("Next order %1 s").arg(s);
}

void CookHud::refresh() {
  setIfChanged(combo_, comboText());
  setIfChanged(missed_, missedText());
  setIfChanged(score_, scoreText());
  setIfChanged(clock_, clockText());
  setIfChanged(next_, nextOrderText());
  // Any index other than 1 falls back to chef 0, which keeps the array access in range.
  const CookChef& own = sim_.chefs[self_ == 1 ? 1 : 0];
  dash_->setStyleSheet(own.dashCooldown == 0 ? QStringLiteral("color:#FFEB3B;")
                                             : QStringLiteral("color:rgba(255,255,255,0.35);"));
  wind_->setStyleSheet(sim_.gusting() ? QStringLiteral("color:#81D4FA;")
                                      : QStringLiteral("color:rgba(255,255,255,0.35);"));
  const auto& orders = sim_.orders();
  const auto& ticks = sim_.orderTicks();
  const CookPack& pack = *sim_.level().pack;
  // Chips match orders by position, not identity. When the first order leaves, the last chip is
  // deleted and the others take over the recipe and time of their new place.
  while (chips_.size() > orders.size()) {
    delete chips_.back();
    chips_.pop_back();
  }
  for (std::size_t i = 0; i < orders.size(); ++i) {
    // The floor of 1 avoids dividing by zero. With a full time of 900 ticks and 225 left, the
    // fraction is 0.25 and the chip starts to show its hurry mark.
    const int full = std::max(1, sim_.ttlFull(orders[i]));
    const double fraction = static_cast<double>(ticks[i]) / full;
    if (i < chips_.size()) {
      chips_[i]->set(orders[i], fraction);
    } else {
      auto* chip = new CookOrderChip(pack, orders[i], fraction, next_->parentWidget());
      strip_->insertWidget(static_cast<int>(i), chip);
      chips_.push_back(chip);
    }
  }
}

}  // namespace qv::games::cook

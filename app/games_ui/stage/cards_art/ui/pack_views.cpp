/*
 * Keeps icons, card faces and dice in step with the stage around them. A refresh finds the scope,
 * subscribes to it, reads its pack and calls the view's restyle, which builds a candidate painter
 * and asks for a repaint if that differs from the current one. Without a pack the icon paints its
 * fallback directly, while the face and the die put a game-art child widget over themselves and
 * paint nothing.
 */
#include "games_ui/stage/cards_art/ui/pack_views.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "games_art/ui/art_elements.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/ui/stage_scope.h"

namespace qv::stage {

namespace {

// Two empty painters count as equal, so a view that stays off the stage asks for no repaint.
// Comparing the style is enough for the pack, because PackContext builds it from the style alone.
bool sameIcon(const std::optional<IconPainter>& a, const std::optional<IconPainter>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->pack.style == b->pack.style && a->name == b->name && a->cue == b->cue);
}

bool sameFace(const std::optional<FacePainter>& a, const std::optional<FacePainter>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->pack.style == b->pack.style && a->name == b->name && a->cue == b->cue);
}

bool sameDie(const std::optional<DiePainter>& a, const std::optional<DiePainter>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->pack.style == b->pack.style && a->face == b->face && a->cue == b->cue &&
                a->marked == b->marked);
}

template <class Art>
void fit(Art* art, const QWidget* host) {
  if (art != nullptr) art->setGeometry(host->rect());
}

}  // namespace

// Gives no pack in three cases: no scope above the widget, a scope without a director, or a pack
// without a liquid look.
std::optional<Pack> PackContext::of(const QWidget* context) {
  const StageScope* scope = StageScope::maybeOf(context);
  if (scope == nullptr || scope->director() == nullptr) return std::nullopt;
  const auto spec = scope->director()->pack().liquid();
  if (!spec) return std::nullopt;
  return Pack::ofStyle(spec->style);
}

PackView::PackView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
}

// Refreshes before the base class handles the event, so the painter already matches the new
// surroundings.
bool PackView::event(QEvent* e) {
  // Built off the tree, or moved under another stage since.
  if (e->type() == QEvent::ParentChange || e->type() == QEvent::Show) refresh();
  return QWidget::event(e);
}

void PackView::attach(StageScope* scope) {
  // Refresh runs from these very subscriptions, so an unchanged scope must keep them instead of
  // subscribing again on each notice.
  if (scope == scope_) return;
  scope_ = scope;
  // Both are released before the null check, so a view taken off the stage stops listening to its
  // former scope.
  scopeSub_ = {};
  builtSub_ = {};
  if (scope_ == nullptr) return;
  scopeSub_ = scope_->listen([this] { refresh(); });
  builtSub_ = scope_->listenBuilt([this] { refresh(); });
}

// The order matters: restyle reads the pack stored just before it. The scope is attached even when
// it yields no pack, so a later switch from flat to a liquid look still reaches the view.
void PackView::refresh() {
  attach(StageScope::maybeOf(this));
  pack_ = PackContext::of(this);
  restyle();
}

void PackView::repaintForStyle() {
  ++restyles_;
  update();
}

PackIcon::PackIcon(std::string name, PackCue cue, double size, QIcon fallback, QWidget* parent)
    : PackView(parent),
      name_(std::move(name)),
      cue_(cue),
      size_(size),
      fallback_(std::move(fallback)) {
  const int side = static_cast<int>(std::ceil(size_));
  setFixedSize(side, side);
  // Called here and not in PackView's constructor, where the pure virtual restyle has no override
  // yet.
  refresh();
}

void PackIcon::set(std::string name, PackCue cue) {
  name_ = std::move(name);
  cue_ = cue;
  restyle();
}

QSize PackIcon::sizeHint() const {
  const int side = static_cast<int>(std::ceil(size_));
  return {side, side};
}

void PackIcon::restyle() {
  std::optional<IconPainter> next;
  if (pack()) next = IconPainter{*pack(), name_, cue_};
  if (sameIcon(next, painter_)) return;
  painter_ = std::move(next);
  repaintForStyle();
}

void PackIcon::paintEvent(QPaintEvent*) {
  QPainter canvas(this);
  if (painter_) {
    // Uses the exact size, while the widget is rounded up: a size of 30.5 paints at 30.5 inside a
    // 31 px box.
    painter_->paint(canvas, QSizeF(size_, size_));
  } else {
    fallback_.paint(&canvas, QRect(0, 0, width(), height()));
  }
}

PackFaceArt::PackFaceArt(std::string name, PackCue cue, QWidget* parent)
    : PackView(parent), name_(std::move(name)), cue_(cue) {
  setAccessibleName(QString::fromStdString(name_));
  refresh();
}

void PackFaceArt::set(std::string name, PackCue cue) {
  name_ = std::move(name);
  cue_ = cue;
  setAccessibleName(QString::fromStdString(name_));
  restyle();
}

void PackFaceArt::restyle() {
  std::optional<FacePainter> next;
  if (pack()) next = FacePainter{*pack(), name_, cue_};
  // The fallback is settled before the painters are compared. Without a pack both painters are
  // empty and compare equal, so an early return would leave the child missing or showing the old
  // name.
  if (!next) {
    const QString icon = QString::fromStdString(name_);
    if (fallback_ == nullptr) {
      fallback_ = new games_art::ArtCardFace(icon, 0, this);
      fit(fallback_, this);
      // Qt does not show a child by itself when it is added to a parent that is already visible.
      fallback_->show();
    } else {
      fallback_->setIcon(icon);
    }
  } else if (fallback_ != nullptr) {
    delete fallback_;
    fallback_ = nullptr;
  }
  if (sameFace(next, painter_)) return;
  painter_ = std::move(next);
  repaintForStyle();
}

void PackFaceArt::paintEvent(QPaintEvent*) {
  if (!painter_) return;
  QPainter canvas(this);
  painter_->paint(canvas, size());
}

void PackFaceArt::resizeEvent(QResizeEvent*) {
  // The child is in no layout, so its size has to follow by hand; with a pack there is no child
  // and this does nothing.
  fit(fallback_, this);
}

int PackDie::clampFace(int face) noexcept {
  return std::clamp(face, 1, 6);
}

PackDie::PackDie(int face, PackCue cue, bool counts, QWidget* parent)
    : PackView(parent), face_(face), cue_(cue), counts_(counts) {
  refresh();
}

void PackDie::set(int face, PackCue cue, bool counts) {
  face_ = face;
  cue_ = cue;
  counts_ = counts;
  restyle();
}

void PackDie::restyle() {
  const int shown = clampFace(face_);
  // The clamped value, as the game-art die announces it: a 7 is drawn and
  // read as six.
  setAccessibleName(QStringLiteral("Die %1").arg(shown));
  std::optional<DiePainter> next;
  // The painter gets the clamped face, so going from 7 to 9 compares equal and repaints nothing.
  // The fallback die gets the raw value.
  if (pack()) next = DiePainter{*pack(), shown, cue_, counts_};
  if (!next) {
    if (fallback_ == nullptr) {
      fallback_ = new games_art::ArtDie(face_, 0, this);
      fit(fallback_, this);
      fallback_->show();
    } else {
      fallback_->setValue(face_);
    }
  } else if (fallback_ != nullptr) {
    delete fallback_;
    fallback_ = nullptr;
  }
  if (sameDie(next, painter_)) return;
  painter_ = std::move(next);
  repaintForStyle();
}

void PackDie::paintEvent(QPaintEvent*) {
  if (!painter_) return;
  QPainter canvas(this);
  painter_->paint(canvas, size());
}

void PackDie::resizeEvent(QResizeEvent*) {
  fit(fallback_, this);
}

}  // namespace qv::stage

/*
 * Keeps a named widget registered with the hero choreographer of the stage it sits on. The
 * constructor, the setters and the parent-change and show events all lead to sync(), which looks
 * the choreographer up again and then registers or leaves. The destructor leaves too, so no
 * registration outlives the widget.
 */
#include "games_ui/stage/hero/ui/hero_anchor.h"

#include <QEvent>
#include <QVBoxLayout>

#include "games_ui/stage/hero/hero_choreo.h"
#include "games_ui/stage/ui/stage_scope.h"

namespace qv::stage {

HeroAnchor::HeroAnchor(std::string name, bool active, QWidget* child, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), active_(active) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child != nullptr) layout->addWidget(child);
  sync();
}

HeroAnchor::~HeroAnchor() {
  if (hero_ != nullptr) hero_->unanchor(name_, this);
}

void HeroAnchor::setName(std::string name) {
  if (name == name_) return;
  if (hero_ != nullptr) hero_->unanchor(name_, this);
  name_ = std::move(name);
  sync();
}

void HeroAnchor::setActive(bool active) {
  active_ = active;
  sync();
}

void HeroAnchor::sync() {
  StageScope* scope = StageScope::maybeOf(this);
  HeroChoreo* hero = scope != nullptr ? scope->hero() : nullptr;
  // Leaves the old choreographer while hero_ still points to it; the next line overwrites the
  // pointer.
  if (hero != hero_ && hero_ != nullptr) hero_->unanchor(name_, this);
  hero_ = hero;
  if (hero_ == nullptr) return;
  if (active_) {
    hero_->anchor(name_, this);
  } else {
    hero_->unanchor(name_, this);
  }
}

bool HeroAnchor::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) sync();
  return QWidget::event(event);
}

}  // namespace qv::stage

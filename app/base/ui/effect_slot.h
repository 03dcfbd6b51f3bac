// A widget holds one graphics effect, and installing one deletes the one
// before, so two owners of one widget's effect would each keep a pointer
// the other may have freed. A slot knows only the effect it installed: it
// sees when that effect was deleted by anyone, and never removes or
// replaces an effect it did not install.
#pragma once

#include <QGraphicsEffect>
#include <QPointer>
#include <QWidget>

namespace qv::ui {

template <class E>
class EffectSlot {
 public:
  explicit EffectSlot(QWidget* target) : target_(target) {}
  EffectSlot(const EffectSlot&) = delete;
  EffectSlot& operator=(const EffectSlot&) = delete;

  // The installed effect; null when none is, or when it was deleted or
  // displaced since.
  E* get() const noexcept {
    if (effect_.isNull() || target_.isNull() || target_->graphicsEffect() != effect_.data()) {
      return nullptr;
    }
    return effect_.data();
  }
  explicit operator bool() const noexcept { return get() != nullptr; }
  E* operator->() const noexcept { return get(); }

  // Installs `make()` unless this slot's effect is in place. While another
  // owner's effect holds the widget nothing is installed and null comes
  // back: that owner's drawing wins until it lets go.
  template <class Make>
  E* ensure(Make&& make) {
    if (E* mine = get()) return mine;
    effect_ = nullptr;
    if (target_.isNull() || target_->graphicsEffect() != nullptr) return nullptr;
    E* made = make();
    target_->setGraphicsEffect(made);  // the widget owns it
    effect_ = made;
    return made;
  }

  // Another widget from now on; an effect left on the old one stays there.
  void retarget(QWidget* target) {
    target_ = target;
    effect_ = nullptr;
  }

  // Removes (deletes) this slot's effect if it is still installed.
  void clear() {
    if (get() != nullptr) target_->setGraphicsEffect(nullptr);
    effect_ = nullptr;
  }

 private:
  QPointer<QWidget> target_;
  QPointer<E> effect_;
};

}  // namespace qv::ui

// The stage layer hero moments are painted on: it repaints on every move
// of the hero clock and when moments start or end, and draws nothing while
// there are none. It never takes the pointer.
#pragma once

#include <QWidget>

#include "base/subscription.h"

namespace qv::stage {

class HeroChoreo;

class HeroLayer final : public QWidget {
 public:
  explicit HeroLayer(HeroChoreo& choreo, QWidget* parent = nullptr);
  HeroChoreo& choreo() const noexcept { return choreo_; }
  int paints() const noexcept { return paints_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  HeroChoreo& choreo_;
  base::Subscription revisionSub_, clockSub_;
  int paints_ = 0;
};

}  // namespace qv::stage

#include "games_ui/ui/board/following_board.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QVBoxLayout>

#include <algorithm>

#include "base/subscription.h"
#include "games_ui/ui/board/game_view_container.h"
#include "games_ui/ui/board/game_widgets.h"

namespace qv::games {
namespace {

class FollowFrame final : public QWidget {
 public:
  FollowFrame(GameViewBuilder build, BoardCanShow shows, const GameViewContext& context,
              QWidget* parent)
      : QWidget(parent), build_(std::move(build)), shows_(std::move(shows)), context_(context) {
    setObjectName(QStringLiteral("board-frame"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    rebuild();
    // The frame alone listens: a board replaced here is never called again.
    sub_ = context_.listen([this] { follow(); });
  }

 private:
  bool shows() const { return shows_ && shows_(context_.view()); }

  // A button of the board held down by the pointer or a key: a board built
  // again under it would take the press away (the release reaches a new
  // button that never saw it, and nothing is played). A button hidden
  // under a press keeps its down state: only one the pointer or the
  // keyboard still holds counts.
  QAbstractButton* heldButton() const {
    if (child_ == nullptr) return nullptr;
    const bool pointerDown = QGuiApplication::mouseButtons() != Qt::NoButton;
    for (QAbstractButton* b : child_->findChildren<QAbstractButton*>()) {
      if (b->isDown() && (pointerDown || b->hasFocus())) return b;
    }
    return nullptr;
  }

  void follow() {
    QAbstractButton* held = heldButton();
    // Followed once the press is over; a release that never came is over
    // at the next change.
    if (waiting_ && held != nullptr) return;
    waiting_ = false;
    if (held != nullptr) {
      waiting_ = true;
      const auto resume = [this] {
        if (!waiting_) return;
        waiting_ = false;
        follow();
      };
      // Queued: after the release has clicked (or the press left the
      // button), and never into a frame going away.
      constexpr auto once =
          static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection);
      connect(held, &QAbstractButton::released, this, resume, once);
      connect(held, &QObject::destroyed, this, resume, once);
      return;
    }
    auto* board = dynamic_cast<FollowingBoard*>(child_);
    if (shows() && board != nullptr) {
      board->refresh();
      return;
    }
    const bool placeholder = dynamic_cast<MissingGameView*>(child_) != nullptr;
    if (placeholder && !shows()) return;
    rebuild();
  }

  void rebuild() {
    if (child_ != nullptr) {
      layout_->removeWidget(child_);
      retire(child_);
    }
    child_ = build_ ? build_(this, context_) : nullptr;
    if (child_ == nullptr) child_ = new MissingGameView(this);
    layout_->addWidget(child_);
    child_->show();
  }

  GameViewBuilder build_;
  BoardCanShow shows_;
  GameViewContext context_;
  QVBoxLayout* layout_;
  QWidget* child_ = nullptr;
  bool waiting_ = false;
  base::Subscription sub_;
};

}  // namespace

SizedByWidth::SizedByWidth(QWidget* parent) : QWidget(parent) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void SizedByWidth::setChild(QWidget* child) {
  if (child_ != nullptr && child_ != child) retire(child_);
  child_ = child;
  if (child_ != nullptr) {
    child_->setParent(this);
    placeChild();
    child_->show();
  }
  updateGeometry();
}

int SizedByWidth::childWidth(int width) const {
  return child_ != nullptr ? std::min(width, child_->maximumWidth()) : width;
}

int SizedByWidth::heightForWidth(int width) const {
  return child_ != nullptr ? child_->heightForWidth(childWidth(width)) : 0;
}

void SizedByWidth::placeChild() {
  if (child_ == nullptr) return;
  const int w = childWidth(width());
  child_->setGeometry((width() - w) / 2, 0, w, height());
}

QSize SizedByWidth::sizeHint() const {
  return child_ != nullptr ? child_->sizeHint() : QSize();
}

void SizedByWidth::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeChild();
}

void relayoutAbove(QWidget* board) {
  for (QWidget* w = board; w != nullptr; w = w->parentWidget()) w->updateGeometry();
}

GameViewBuilder followView(GameViewBuilder build, BoardCanShow shows) {
  return [build = std::move(build), shows = std::move(shows)](
             QWidget* parent, const GameViewContext& context) -> QWidget* {
    return new FollowFrame(build, shows, context, parent);
  };
}

}  // namespace qv::games

/*
 * Keeps a game's board in step with its session. followView wraps a builder so that it yields a
 * FollowFrame, which on a change refreshes its board in place if it can and otherwise builds it
 * anew. SizedByWidth and relayoutAbove carry a board's height for its width up to the layouts
 * above it.
 */
#include "games_ui/ui/board/following_view.h"

#include <QVBoxLayout>

#include "base/subscription.h"
#include "games_ui/ui/board/game_view_container.h"
#include "games_ui/ui/board/game_widgets.h"

namespace qv::games {
namespace {

class FollowFrame final : public QWidget {
 public:
  FollowFrame(const QString& name, CanShow canShow, GameViewBuilder build,
              const GameViewContext& context, QWidget* parent)
      : QWidget(parent), canShow_(std::move(canShow)), build_(std::move(build)), context_(context) {
    setObjectName(name);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    // Built before listening, so child_ is set by the time a change calls follow.
    rebuild();
    // The frame alone listens: a board replaced here is never called again.
    sub_ = context_.listen([this] { follow(); });
  }

 private:
  // An empty check counts as no, so a board is then rebuilt on a change and not refreshed.
  bool shows() const { return canShow_ && canShow_(context_.view()); }

  void follow() {
    // A cross-cast: it finds a board that derives from both QWidget and FollowingBoard, and gives
    // null for other widgets, which are rebuilt instead.
    auto* board = dynamic_cast<FollowingBoard*>(child_);
    if (shows() && board != nullptr) {
      board->refresh();
      return;
    }
    const bool placeholder = dynamic_cast<MissingGameView*>(child_) != nullptr;
    // A placeholder stays as it is while the view still cannot be shown.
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

  CanShow canShow_;
  GameViewBuilder build_;
  GameViewContext context_;
  QVBoxLayout* layout_;
  QWidget* child_ = nullptr;
  // Declared last, so it is destroyed first, before the members its callback uses.
  base::Subscription sub_;
};

}  // namespace

SizedByWidth::SizedByWidth(QWidget* parent) : QWidget(parent) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void SizedByWidth::setChild(QWidget* child) {
  // Setting the same child again must not retire it.
  if (child_ != nullptr && child_ != child) retire(child_);
  child_ = child;
  if (child_ != nullptr) {
    child_->setParent(this);
    child_->setGeometry(rect());
    child_->show();
  }
  updateGeometry();
}

int SizedByWidth::heightForWidth(int width) const {
  return child_ != nullptr ? child_->heightForWidth(width) : 0;
}

QSize SizedByWidth::sizeHint() const {
  return child_ != nullptr ? child_->sizeHint() : QSize();
}

void SizedByWidth::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (child_ != nullptr) child_->setGeometry(rect());
}

void relayoutAbove(QWidget* board) {
  for (QWidget* w = board; w != nullptr; w = w->parentWidget()) w->updateGeometry();
}

GameViewBuilder followView(QString frameName, CanShow canShow, GameViewBuilder build) {
  return [frameName = std::move(frameName), canShow = std::move(canShow),
          build = std::move(build)](QWidget* parent, const GameViewContext& context) -> QWidget* {
    // The captures are copied, not moved, so the builder can make further frames.
    return new FollowFrame(frameName, canShow, build, context, parent);
  };
}

}  // namespace qv::games

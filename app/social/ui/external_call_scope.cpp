/*
 * Shows one child widget from a caller's builder and replaces it when the guard's active flag
 * differs from the one last shown; the constructor starts the watch, listens and builds once, and
 * the destructor undoes both.
 */
#include "social/ui/external_call_scope.h"

#include <QVBoxLayout>

#include "audio/lean_audio_adaptation.h"

namespace qv::chats::ui {

ExternalCallScope::ExternalCallScope(Builder builder, audio::ExternalCallGuard* guard,
                                     QWidget* parent)
    : QWidget(parent),
      builder_(std::move(builder)),
      guard_(guard ? *guard : audio::ExternalCallGuard::instance()) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  stopWatching_ = guard_.watch([] {});
  changes_ = guard_.listen([this] {
    if (guard_.active() != shownActive_) rebuild();
  });
  rebuild();
}

ExternalCallScope::~ExternalCallScope() {
  changes_.cancel();
  if (stopWatching_) stopWatching_();
}

void ExternalCallScope::rebuild() {
  // Recorded first, so a later notification with the same value rebuilds nothing.
  shownActive_ = guard_.active();
  if (content_) {
    layout()->removeWidget(content_);
    delete content_;
    content_ = nullptr;
  }
  if (builder_) content_ = builder_(this, shownActive_);
  if (content_) layout()->addWidget(content_);
}

}  // namespace qv::chats::ui

/*
 * Reduces each playback snapshot to one behind-live flag and asks the builder for a composer when
 * that flag flips. The constructor builds from the current snapshot before it subscribes, so later
 * snapshots are compared with a state already on screen. Changing the source follows the same
 * path.
 */
#include "listening/ui/live_chat_gate.h"

#include <QLabel>
#include <QVBoxLayout>

namespace qv::listening {

// Stopped is tested first and wins over a rewound or paused phase. Otherwise exactly 3.0 seconds
// still counts as live and 3.1 as behind.
bool LiveChatGate::behindLive(const ListeningSnapshot& snapshot) {
  if (snapshot.mode == ListeningMode::stopped) return false;
  if (snapshot.phase == PlaybackPhase::rewound || snapshot.phase == PlaybackPhase::paused) {
    return true;
  }
  // A value that is not a number never counts as behind.
  return snapshot.telemetry.behindLiveSeconds > 3.0;
}

LiveChatGate::LiveChatGate(ListeningSnapshotSource& source, Builder builder, QWidget* parent)
    : QWidget(parent),
      source_(&source),
      builder_(std::move(builder)),
      layout_(new QVBoxLayout(this)),
      notice_(new QLabel(QString::fromUtf8(kNoticeText), this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(6);
  notice_->setObjectName(kNoticeName);
  notice_->setTextFormat(Qt::PlainText);
  notice_->setWordWrap(true);
  layout_->addWidget(notice_);
  // The full width, only the height it needs.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  behind_ = behindLive(source_->snapshot());
  rebuild();
  listen();
}

LiveChatGate::~LiveChatGate() {
  // The callback holds a bare pointer to this gate.
  changes_.cancel();
}

void LiveChatGate::setSource(ListeningSnapshotSource& source) {
  if (&source == source_) return;
  // The old source is let go before the new one is read, so its snapshots cannot alter the flag in
  // between.
  changes_.cancel();
  source_ = &source;
  const bool behind = behindLive(source_->snapshot());
  if (behind != behind_) {
    behind_ = behind;
    rebuild();
  }
  listen();
}

void LiveChatGate::listen() {
  changes_ = source_->subscribeChanges([this](const ListeningSnapshot& s) { onSnapshot(s); });
}

void LiveChatGate::onSnapshot(const ListeningSnapshot& snapshot) {
  const bool behind = behindLive(snapshot);
  if (behind == behind_) return;
  behind_ = behind;
  rebuild();
}

void LiveChatGate::rebuild() {
  ++builds_;
  notice_->setVisible(behind_);
  QWidget* next = builder_ ? builder_(composer_, this, !behind_) : nullptr;
  if (next != composer_) {
    if (composer_ != nullptr) {
      layout_->removeWidget(composer_);
      // Deletion waits for the event loop, so a handler of the old composer that led here can
      // still finish.
      composer_->deleteLater();
    }
    composer_ = next;
    if (composer_ != nullptr) layout_->addWidget(composer_);
  }
}

}  // namespace qv::listening

#pragma once
// Keeps a listener who is behind the live broadcast out of the live chat:
// while behind, a notice sits above the composer and the composer is built
// disabled. The composer is rebuilt only when that changes.
#include <QWidget>

#include <functional>

#include "base/subscription.h"
#include "listening/listening_snapshot.h"

class QLabel;
class QVBoxLayout;

namespace qv::listening {

class LiveChatGate : public QWidget {
 public:
  static constexpr const char* kNoticeName = "chat-behind-live";
  static constexpr const char* kNoticeText =
      "Paused behind live \u2014 live chat unavailable until you catch up.";

  // Given the composer built last time (null the first time), the gate
  // itself as parent and whether posting is allowed, gives the composer to
  // show; giving the same widget back keeps it.
  using Builder = std::function<QWidget*(QWidget* previous, QWidget* parent, bool enabled)>;

  // The source must outlive the gate, or be replaced first.
  LiveChatGate(ListeningSnapshotSource& source, Builder builder, QWidget* parent = nullptr);
  ~LiveChatGate() override;

  void setSource(ListeningSnapshotSource& source);
  bool behind() const { return behind_; }
  QWidget* composer() const { return composer_; }
  int builds() const { return builds_; }

  static bool behindLive(const ListeningSnapshot& snapshot);

 private:
  void listen();
  void onSnapshot(const ListeningSnapshot& snapshot);
  void rebuild();

  ListeningSnapshotSource* source_;
  Builder builder_;
  QVBoxLayout* layout_;
  QLabel* notice_;
  QWidget* composer_ = nullptr;
  bool behind_ = false;
  int builds_ = 0;
  base::Subscription changes_;
};

}  // namespace qv::listening

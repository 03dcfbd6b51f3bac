// Rebuilds its content whenever another application's call starts or stops
// holding the audio, telling the content which it is.
#pragma once

#include <QWidget>

#include <functional>

#include "base/subscription.h"

namespace qv::audio {
class ExternalCallGuard;
}

namespace qv::chats::ui {

class ExternalCallScope : public QWidget {
 public:
  using Builder = std::function<QWidget*(QWidget* parent, bool externalCallActive)>;

  // Null guard: the process-wide one, which must outlive the scope.
  explicit ExternalCallScope(Builder builder, audio::ExternalCallGuard* guard = nullptr,
                             QWidget* parent = nullptr);
  ~ExternalCallScope() override;

  QWidget* content() const { return content_; }

 private:
  void rebuild();

  Builder builder_;
  audio::ExternalCallGuard& guard_;
  std::function<void()> stopWatching_;
  base::Subscription changes_;
  QWidget* content_ = nullptr;
  bool shownActive_ = false;
};

}  // namespace qv::chats::ui

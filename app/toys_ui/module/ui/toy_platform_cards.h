// The platform hints of the "Haptic devices" section: an information card
// (title, text, actions) and the two cards built on the keep-alive and the
// platform. On this platform the battery card is empty and the
// notification card shows only while the keep-alive asks it to.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QFrame>
#include <QString>

#include "base/lifetime_guard.h"
#include "base/subscription.h"

class QLabel;
class QVBoxLayout;

namespace qv::toys_ui {

class ToyBackgroundKeepAlive;
class ToyPlatform;

class ToyInfoCard : public QFrame {
 public:
  // key: the card's object name; actions are laid out in a row under the
  // text.
  ToyInfoCard(const QString& key, const QString& title, const QString& text,
              std::vector<QWidget*> actions, QWidget* parent = nullptr);
};

class BatteryRestrictionCard : public QWidget {
 public:
  BatteryRestrictionCard(ToyPlatform& platform, QWidget* parent = nullptr);
  const std::optional<std::string>& status() const noexcept { return status_; }

 private:
  std::optional<std::string> status_;
  base::LifetimeGuard guard_;
};

class NotificationPermissionCard : public QWidget {
 public:
  NotificationPermissionCard(ToyBackgroundKeepAlive& keepAlive, QWidget* parent = nullptr);

 private:
  void rebuild();
  ToyBackgroundKeepAlive& keepAlive_;
  QVBoxLayout* layout_;
  ToyInfoCard* card_ = nullptr;
  base::Subscription sub_;
  base::LifetimeGuard guard_;
};

}  // namespace qv::toys_ui

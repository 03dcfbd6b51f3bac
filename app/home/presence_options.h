// The presence status friends see: three choices side by side and a line
// explaining the chosen one. It shows what the screen-name service holds
// and asks the service to change it; it never changes by itself.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include <array>
#include <memory>

#include "base/subscription.h"
#include "profile/screen_name.h"

class QLabel;

namespace qv::profile {
class ScreenNameService;
}

namespace qv::home {

struct PresenceLook {
  profile::PresenceStatus status;
  const char* label;
  QColor colour;
  const char* hint;
  const char* key;  // "online", "dnd", "invisible"
};
const PresenceLook& presenceLook(profile::PresenceStatus status);
const std::array<PresenceLook, 3>& presenceLooks();

class PresenceOption : public QAbstractButton {
 public:
  PresenceOption(const PresenceLook& look, QWidget* parent);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const PresenceLook& look_;
};

class PresenceOptions : public QWidget {
 public:
  explicit PresenceOptions(std::shared_ptr<profile::ScreenNameService> service,
                           QWidget* parent = nullptr);
  PresenceOption* option(profile::PresenceStatus status) const;

 private:
  void sync();

  std::shared_ptr<profile::ScreenNameService> service_;
  std::array<PresenceOption*, 3> options_{};
  QLabel* hint_;
  base::Subscription changes_;
};

}  // namespace qv::home

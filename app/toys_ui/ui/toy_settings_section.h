// The "Haptic devices" section of the settings dialog: stops that were not
// confirmed, Stop All and scanning, the platform cards, what went wrong
// with its fixes, the reconnect option, scan results, and a card for every
// listed and remembered device. It keeps no state: it follows the
// controller and calls it for every action. Its rows and cards stay in
// place across changes, so focus and typing survive a rebuild.
#pragma once

#include <QWidget>

#include <string>

#include "base/lifetime_guard.h"
#include "base/subscription.h"
#include "toys_ui/ui/toy_elements.h"

class QLabel;
class QVBoxLayout;

namespace qv::web {
class Notice;
class SettingsBtn;
class SettingsCheckRow;
}  // namespace qv::web

namespace qv::toys_ui {

class ToyBackgroundKeepAlive;
class ToyCard;
class ToyController;
class ToyPlatform;

// A remembered device that is not listed: its name, "Not connected",
// Connect and Forget, the last connect note and a second Connect.
class KnownDeviceCard : public ToyPanel {
 public:
  KnownDeviceCard(ToyController& controller, std::string id, QWidget* parent = nullptr);
  void refresh();

 private:
  ToyController& controller_;
  std::string id_;
  QLabel* name_;
  web::SettingsBtn* connect_;
  web::SettingsBtn* forget_;
  QLabel* note_;
};

// One discovered device with its Pair button.
class FoundDeviceRow : public ToyPanel {
 public:
  FoundDeviceRow(ToyController& controller, std::string id, QWidget* parent = nullptr);
  void refresh(const std::string& name, bool connecting);

 private:
  ToyController& controller_;
  std::string id_;
  QLabel* name_;
  web::SettingsBtn* pair_;
};

class ToySettingsSection : public QWidget {
 public:
  // keepAlive may be null.
  ToySettingsSection(ToyController& controller, ToyPlatform& platform,
                     ToyBackgroundKeepAlive* keepAlive, QWidget* parent = nullptr);
  void refresh();
  int refreshes() const { return refreshes_; }
  bool reconnectAsked() const { return reconnectAsked_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refreshError();
  ToyController& controller_;
  base::Subscription sub_;
  ToyAlert* stopFailed_;
  web::Notice* reconnecting_;
  QLabel* stoppedHint_;
  web::SettingsBtn* stopAll_;
  web::SettingsBtn* scan_;
  ToyAlert* error_;
  web::SettingsBtn* retry_;
  web::SettingsBtn* openSettings_;
  web::SettingsBtn* dismiss_;
  web::SettingsCheckRow* resume_;
  QLabel* scanning_;
  QWidget* foundBox_;
  KeyedWidgets<FoundDeviceRow> found_;
  QWidget* devicesBox_;
  KeyedWidgets<ToyCard> cards_;
  QWidget* knownBox_;
  KeyedWidgets<KnownDeviceCard> known_;
  QLabel* empty_;
  bool reconnectAsked_ = false;
  int refreshes_ = 0;
  base::LifetimeGuard guard_;
};

}  // namespace qv::toys_ui

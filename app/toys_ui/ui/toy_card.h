// One listed haptic device in the "Haptic devices" section: its name (to
// rename), state and battery, link trouble with Retry, the demo device's
// live level, Connect, Test and Forget, the Safe preset offer and the
// intensity cap. Everything shown comes from the controller; the name
// being typed and the cap being dragged are the card's own until let go.
#pragma once

#include <QLineEdit>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "base/subscription.h"
#include "toys/core/toy_error.h"
#include "toys/core/toy_model.h"
#include "toys/engine/toy_link_supervisor.h"
#include "toys_ui/ui/toy_elements.h"

class QLabel;

namespace qv::web {
class SettingsBtn;
class WebGlyph;
class WebRangeSlider;
}  // namespace qv::web

namespace qv::toys_ui {

class ToyController;

// The state text next to the name, and its colour.
struct ToyStateLabel {
  QString text;
  QColor color;
};
ToyStateLabel toyStateLabel(const toys::ToyDevice& device, bool enabled,
                            const toys::ToyLinkInfo& link);

// What the status line says of the link, and whether it offers Retry;
// none while the link is up.
struct ToyLinkLine {
  QString text;
  bool retry = false;
};
std::optional<ToyLinkLine> toyLinkLine(const toys::ToyLinkInfo& link);

// One line, at most 40 characters; Enter and losing focus submit. While it
// has no focus it shows the device's name.
class NameField : public QLineEdit {
 public:
  static constexpr int kMaxLength = 40;
  NameField(const QString& key, std::function<void(const QString&)> onSubmit,
            QWidget* parent = nullptr);
  void showName(const QString& name);
};

// The intensity cap: "label: value" above a stepped slider. A drag changes
// only what is shown; letting go (or a key step) reports the value.
class CapSlider : public QWidget {
 public:
  CapSlider(const QString& key, const QString& label, double step,
            std::function<void(double)> onFinal, QWidget* parent = nullptr);
  // Takes an outside value unless the user is dragging.
  void showValue(double value);
  double shownValue() const;
  bool dragging() const;
  web::WebRangeSlider* slider() const { return slider_; }
  QLabel* text() const { return text_; }

 private:
  double valueAt(int position) const;
  void showText(double value);
  QString label_;
  int divisions_;
  web::WebRangeSlider* slider_;
  QLabel* text_;
};

// "Demo Test Device: n%" and a thin bar; follows the demo level alone.
class DemoLevelReadout : public QWidget {
 public:
  explicit DemoLevelReadout(ToyController& controller, QWidget* parent = nullptr);
  QLabel* text() const { return text_; }

 private:
  void show(double level);
  ToyController& controller_;
  QLabel* text_;
  QWidget* bar_;
  base::Subscription sub_;
};

class ToyCard : public QWidget {
 public:
  ToyCard(ToyController& controller, std::string id, QWidget* parent = nullptr);
  void refresh();
  const std::string& id() const { return id_; }
  NameField* nameField() const { return name_; }
  CapSlider* capSlider() const { return cap_; }

 private:
  void refreshStatus();
  ToyController& controller_;
  std::string id_;
  ToyPanel* panel_;
  NameField* name_;
  QLabel* state_;
  web::WebGlyph* batteryIcon_;
  QLabel* battery_;
  QWidget* statusLine_;
  QWidget* linkLine_;
  QLabel* linkText_;
  web::SettingsBtn* retry_;
  QWidget* errorLine_;
  QLabel* errorText_;
  web::SettingsBtn* dismiss_;
  DemoLevelReadout* demo_;
  QLabel* note_;
  web::SettingsBtn* connect_;
  web::SettingsBtn* test_;
  web::SettingsBtn* forget_;
  QWidget* safeOffer_;
  CapSlider* cap_;
};

}  // namespace qv::toys_ui

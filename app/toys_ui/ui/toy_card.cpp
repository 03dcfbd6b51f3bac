/*
 * Builds the widgets of one device's card once and afterwards only updates them: refresh() reads
 * the controller again and shows, hides or refills the rows. Two free functions turn the
 * connection state and the link state into words, a colour and a retry flag. User input goes the
 * other way: the name field, the cap slider and the buttons call the controller with the card's
 * id, and the result appears at a later refresh. The name field and the slider turn down new
 * values while the user is busy with them, so a refresh can come at any moment. The demo readout
 * follows its level through a subscription of its own, without a refresh of the card.
 */
#include "toys_ui/ui/toy_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "base/detached_task.h"
#include "feature_api/ui/web/web_buttons.h"
#include "feature_api/ui/web/web_forms.h"
#include "feature_api/ui/web/web_glyph.h"
#include "feature_api/ui/web/web_theme.h"
#include "toys/core/toy_error.h"
#include "toys/native/demo_device_backend.h"
#include "toys_ui/controller/toy_controller.h"
#include "toys_ui/ui/toy_accessibility.h"
#include "toys_ui/ui/toy_controls.h"
#include "toys_ui/ui/toy_glyphs.h"
#include "toys_ui/ui/toys_ui_localizations.h"

namespace qv::toys_ui {

namespace {

using toys::ToyConnectionState;
using toys::ToyLinkState;

class ThinBar final : public QWidget {
 public:
  explicit ThinBar(QWidget* parent) : QWidget(parent) { setFixedHeight(6); }
  void setLevel(double level) {
    // std::clamp would let NaN through to the fill width, so NaN is shown as an empty bar.
    level_ = std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 1.0);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3B, 0x3B, 0x3B));
    p.drawRoundedRect(QRectF(rect()), 3, 3);
    p.setBrush(toy_colors::green);
    p.drawRoundedRect(QRectF(0, 0, level_ * width(), height()), 3, 3);
  }

 private:
  double level_ = 0;
};

// The button starts without an action; the caller supplies one through setAction or, on each
// refresh, through updateButton.
web::SettingsBtn* cardButton(const QString& key, const QString& label, bool danger,
                             QWidget* parent) {
  auto* b = new web::SettingsBtn(label, nullptr, true, std::nullopt, danger, parent);
  b->setObjectName(key);
  return b;
}

}  // namespace

// Being enabled matters only to the calm states: it turns their colour green and, for a connected
// device, changes the word. Connected and enabled gives a green "On"; connected but not enabled
// gives a grey-blue "Connected". Red and yellow states look the same either way.
ToyStateLabel toyStateLabel(const toys::ToyDevice& d, bool enabled, const toys::ToyLinkInfo& link) {
  const QColor calm = enabled ? toy_colors::green : toy_colors::greyBlue;
  switch (d.state) {
    case ToyConnectionState::discovered:
      return {QStringLiteral("Found"), calm};
    case ToyConnectionState::connecting:
      return {QStringLiteral("Connecting"), calm};
    case ToyConnectionState::connected:
      return {enabled ? QStringLiteral("On") : QStringLiteral("Connected"), calm};
    case ToyConnectionState::disconnected:
      return {QStringLiteral("Disconnected"), toy_colors::red};
    case ToyConnectionState::reconnecting:
      // An attempt of 0 leaves the counter out. Attempt 2 of 5 reads "Reconnecting 2/5".
      return {link.attempt > 0
                  ? QStringLiteral("Reconnecting %1/%2").arg(link.attempt).arg(link.maxAttempts)
                  : QStringLiteral("Reconnecting"),
              toy_colors::yellow};
    case ToyConnectionState::failed:
      return {QStringLiteral("Connection failed"), toy_colors::red};
  }
  return {QString(), calm};
}

// Gives no line for a working link. Retry is offered once reconnecting has stopped or failed, but
// not while attempts are still running.
std::optional<ToyLinkLine> toyLinkLine(const toys::ToyLinkInfo& link) {
  switch (link.state) {
    case ToyLinkState::stopped:
      return ToyLinkLine{QStringLiteral("Reconnecting was cancelled. Press Retry to try again."),
                         true};
    case ToyLinkState::failed: {
      // A lost connection gets practical advice; another error its own hint.
      const QString advice =
          !link.lastError || link.lastError->kind() == toys::ToyErrorKind::connectionLost
              ? QStringLiteral("Switch the haptic device on and move closer, then press Retry.")
              : qs(std::string(link.lastError->hint()));
      // A failure without a stored error gets the advice for a lost connection. With maxAttempts
      // at 5 the text starts "Could not reconnect after 5 attempts." and the advice follows.
      return ToyLinkLine{
          QStringLiteral("Could not reconnect after %1 attempts. ").arg(link.maxAttempts) + advice,
          true};
    }
    case ToyLinkState::reconnecting:
      return ToyLinkLine{link.attempt > 0 ? QStringLiteral("Connection lost. Reconnecting (attempt "
                                                           "%1 of %2)...")
                                                .arg(link.attempt)
                                                .arg(link.maxAttempts)
                                          : QStringLiteral("Connection lost. Reconnecting..."),
                         false};
    case ToyLinkState::connected:
      break;
  }
  return std::nullopt;
}

// ---- Name field.

NameField::NameField(const QString& key, std::function<void(const QString&)> onSubmit,
                     QWidget* parent)
    : QLineEdit(parent) {
  setObjectName(key);
  setMaxLength(kMaxLength);
  setAccessibleName(QStringLiteral("Haptic device name"));
  web::webInputDecoration(this);
  // Enter and losing the focus both end the edit.
  connect(this, &QLineEdit::editingFinished, this, [this, onSubmit] { onSubmit(text()); });
}

// A refresh in the middle of typing must not replace what the user has entered, so a focused field
// keeps its text. An equal name is skipped too, because setText would move the cursor and clear
// the undo history for nothing.
void NameField::showName(const QString& name) {
  if (!hasFocus() && text() != name) setText(name);
}

// ---- Cap slider.

CapSlider::CapSlider(const QString& key, const QString& label, double step,
                     std::function<void(double)> onFinal, QWidget* parent)
    : QWidget(parent),
      label_(label),
      divisions_(std::max(1, static_cast<int>(std::lround(1.0 / step)))) {
  // The slider works in whole positions, and rounding absorbs the floating-point error of 1 /
  // step. A step of 0.05 gives 20 divisions, so position 13 means 0.65. A step above 2 would round
  // to 0 divisions; the lower bound of 1 keeps valueAt from dividing by zero.
  setObjectName(key);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 12);
  layout->setSpacing(4);
  text_ = plainLabel(QString(), 14.4, web::colors::mainText, false, this);
  slider_ = new web::WebRangeSlider(this);
  slider_->setRange(0, divisions_);
  layout->addWidget(text_);
  layout->addWidget(slider_);
  // During a drag only the text follows the handle, so the controller is not called for each
  // position passed. The release handler below then submits the last one.
  connect(slider_, &QSlider::valueChanged, this, [this, onFinal](int position) {
    showText(valueAt(position));
    // A key or wheel step is a whole change; a drag ends on release.
    if (!slider_->isSliderDown() && onFinal) onFinal(valueAt(position));
  });
  connect(slider_, &QSlider::sliderReleased, this,
          [this, onFinal] { onFinal(valueAt(slider_->value())); });
  // The slider already stands at 0 and so sends no signal; this call writes the first text and
  // accessible name.
  showValue(0);
}

double CapSlider::valueAt(int position) const {
  return static_cast<double>(position) / divisions_;
}

void CapSlider::showText(double value) {
  const QString valueText = percentText(value, false);
  text_->setText(label_ + QStringLiteral(": ") + valueText);
  slider_->setAccessibleName(label_ + QLatin1Char(' ') + valueText);
}

// Shows a value from outside without reporting it back. A drag in progress wins, or a refresh
// would pull the handle out of the user's hand. Values are limited to 0..1, with NaN as 0, and
// snap to the nearest position: 0.62 with 20 divisions gives 12.4, so position 12, shown as 0.6.
void CapSlider::showValue(double value) {
  if (dragging()) return;
  const double v = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
  const int position = static_cast<int>(std::lround(v * divisions_));
  {
    // Without the blocker, setValue would run the valueChanged handler, which would pass this
    // value to onFinal as if the user had chosen it.
    const QSignalBlocker quiet(slider_);
    slider_->setValue(position);
  }
  // With the signals blocked the handler does not update the text, so it is set here, from the
  // snapped position and not from the value passed in.
  showText(valueAt(position));
}

double CapSlider::shownValue() const {
  return valueAt(slider_->value());
}

bool CapSlider::dragging() const {
  return slider_->isSliderDown();
}

// ---- Demo readout.

DemoLevelReadout::DemoLevelReadout(ToyController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 6, 0, 0);
  layout->setSpacing(4);
  text_ = toyText(QString(), ToyTextStyle::muted, false, this);
  text_->setObjectName(QStringLiteral("toy-demo-percent"));
  auto* bar = new ThinBar(this);
  bar->setObjectName(QStringLiteral("toy-demo-meter"));
  bar_ = bar;
  // The readout speaks for both parts.
  hideFromAccessibility(text_);
  hideFromAccessibility(bar_);
  layout->addWidget(text_);
  layout->addWidget(bar_);
  sub_ = controller_.demoLevelValue().listen([this] { show(controller_.demoLevel()); });
  // The listener covers later changes; this call fills in the level that holds now.
  show(controller_.demoLevel());
}

void DemoLevelReadout::show(double level) {
  const int n = percentOf(level);
  // arg() replaces only %1 and the last percent sign stays as it is, so 42 reads "Demo Test
  // Device: 42%".
  text_->setText(QStringLiteral("Demo Test Device: %1%").arg(n));
  static_cast<ThinBar*>(bar_)->setLevel(level);
  setAccessibleName(QStringLiteral("Demo Test Device output %1 percent").arg(n));
}

// ---- Card.

ToyCard::ToyCard(ToyController& controller, std::string id, QWidget* parent)
    : QWidget(parent), controller_(controller), id_(std::move(id)) {
  const QString qid = qs(id_);
  // The id becomes part of the object names, which keeps the widgets of several cards apart when
  // they are looked up by name.
  setObjectName(QStringLiteral("toy-card-") + qid);
  const ToysUiLocalizations& t = toysL10n(parent);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  panel_ = new ToyPanel(this);
  outer->addWidget(panel_);
  QVBoxLayout* body = panel_->body();

  // 1. Name and state.
  auto* top = new QHBoxLayout();
  top->setSpacing(12);
  name_ = new NameField(QStringLiteral("toy-name-") + qid, [this](const QString& text) {
    controller_.rename(id_, text.toStdString());
  });
  top->addWidget(name_, 1);
  auto* stateBox = new QHBoxLayout();
  stateBox->setSpacing(6);
  state_ = plainLabel(QString(), 13.6, toy_colors::greyBlue, true, this);
  state_->setObjectName(QStringLiteral("toy-state"));
  batteryIcon_ = new web::WebGlyph(glyphs::kBattery, 14, toy_colors::greyBlue, this);
  battery_ = plainLabel(QString(), 13.6, toy_colors::greyBlue, false, this);
  battery_->setObjectName(QStringLiteral("toy-battery"));
  stateBox->addWidget(state_);
  stateBox->addWidget(batteryIcon_);
  stateBox->addWidget(battery_);
  top->addLayout(stateBox);
  body->addLayout(top);

  // 2. Status line.
  statusLine_ = new QWidget(this);
  // The link line and the error line share this container, so refreshStatus() can hide both
  // together and leave no gap.
  statusLine_->setObjectName(QStringLiteral("toy-status-line-") + qid);
  auto* status = new QVBoxLayout(statusLine_);
  status->setContentsMargins(0, 0, 0, 0);
  status->setSpacing(4);
  linkLine_ = new QWidget(statusLine_);
  auto* link = new QHBoxLayout(linkLine_);
  link->setContentsMargins(0, 4, 0, 0);
  link->setSpacing(8);
  linkText_ = web::fieldHint(QString(), linkLine_);
  linkText_->setObjectName(QStringLiteral("toy-link-") + qid);
  retry_ =
      cardButton(QStringLiteral("toy-retry-") + qid, QStringLiteral("Retry"), false, linkLine_);
  retry_->setAccessibleName(QStringLiteral("Retry connecting"));
  retry_->setAction([this] { controller_.retryToy(id_); });
  link->addWidget(linkText_, 1);
  link->addWidget(retry_, 0, Qt::AlignVCenter);
  errorLine_ = new QWidget(statusLine_);
  auto* error = new QHBoxLayout(errorLine_);
  error->setContentsMargins(0, 4, 0, 0);
  error->setSpacing(8);
  errorText_ = web::fieldHint(QString(), errorLine_);
  errorText_->setObjectName(QStringLiteral("toy-device-error-") + qid);
  dismiss_ = cardButton(QStringLiteral("toy-device-error-dismiss-") + qid,
                        QStringLiteral("Dismiss"), false, errorLine_);
  dismiss_->setAction([this] { controller_.dismissDeviceError(id_); });
  error->addWidget(errorText_, 1);
  error->addWidget(dismiss_, 0, Qt::AlignVCenter);
  status->addWidget(linkLine_);
  status->addWidget(errorLine_);
  body->addWidget(statusLine_);

  // 3. The demo device's level.
  demo_ = new DemoLevelReadout(controller_, this);
  body->addWidget(demo_);

  // 4. The last connect attempt's note.
  note_ = web::fieldHint(QString(), this);
  note_->setObjectName(QStringLiteral("toy-connect-note-") + qid);
  note_->setContentsMargins(0, 6, 0, 0);
  body->addWidget(note_);

  // 5. Buttons.
  body->addSpacing(16);
  auto* buttons = new WrapLayout(8, 8);
  // These three get their actions in refresh(), since what a press may do depends on the device's
  // state. Retry, Dismiss and the two preset buttons keep the actions set here.
  connect_ = cardButton(QStringLiteral("toy-connect-") + qid, qs(t.connect()), false, this);
  test_ = cardButton(QStringLiteral("toy-test-") + qid, qs(t.test()), false, this);
  forget_ = cardButton(QStringLiteral("toy-remove-") + qid, qs(t.forgetDevice()), true, this);
  buttons->addWidget(connect_);
  buttons->addWidget(test_);
  buttons->addWidget(forget_);
  body->addLayout(buttons);
  body->addSpacing(12);

  // 6. The Safe preset offer.
  safeOffer_ = new QWidget(this);
  safeOffer_->setObjectName(QStringLiteral("toy-safe-offer-") + qid);
  auto* offer = new QVBoxLayout(safeOffer_);
  offer->setContentsMargins(0, 0, 0, 12);
  offer->setSpacing(6);
  offer->addWidget(
      web::fieldHint(QStringLiteral("Start with the Safe preset (60% cap)?"), safeOffer_));
  auto* offerButtons = new QHBoxLayout();
  offerButtons->setSpacing(8);
  auto* use =
      cardButton(QStringLiteral("toy-safe-use-") + qid, qs(t.useSafePreset()), false, safeOffer_);
  // Neither this button nor the next hides the offer. It goes at a refresh once
  // shouldOfferSafePreset says no for this id.
  use->setAction([this] { controller_.applySafePreset(id_); });
  auto* skip =
      cardButton(QStringLiteral("toy-safe-skip-") + qid, qs(t.notNow()), false, safeOffer_);
  skip->setAction([this] { controller_.rememberCaps(id_); });
  offerButtons->addWidget(use);
  offerButtons->addWidget(skip);
  offerButtons->addStretch(1);
  offer->addLayout(offerButtons);
  body->addWidget(safeOffer_);

  // 7. The intensity cap.
  cap_ = new CapSlider(
      QStringLiteral("toy-cap-") + qid, qs(t.intensityCap()), 0.05,
      [this](double v) { controller_.setIntensityCap(id_, v); }, this);
  body->addWidget(cap_);
  // Has to come last, because it touches the widgets created above.
  refresh();
}

void ToyCard::refresh() {
  // A missing engine and an id the registry does not know end the same way: no device. Only the
  // panel is hidden then and the rest keeps its old content, so the card can return if the device
  // does.
  toys::Hapticore* engine = controller_.engine();
  const std::optional<toys::ToyDevice> device =
      engine ? engine->registry()[id_] : std::optional<toys::ToyDevice>();
  panel_->setVisible(device.has_value());
  if (!device) return;
  const ToysUiLocalizations& t = toysL10n(this);
  const bool enabled = controller_.isEnabled(id_);
  const toys::ToyCaps caps = controller_.capsFor(id_);
  const QString name = qs(controller_.nameOf(*device));
  const toys::ToyLinkInfo link = controller_.linkInfo(id_);

  // The field may decline the name while it has the focus; the labels below are updated
  // regardless.
  name_->showName(name);
  const ToyStateLabel state = toyStateLabel(*device, enabled, link);
  const QColor color = state.color;
  state_->setText(state.text);
  setLabelColor(state_, color);
  // The charge is optional, and without one both the icon and the number go. When present they
  // take the state's colour, so a failed device shows its battery in red as well.
  batteryIcon_->setVisible(device->battery.has_value());
  battery_->setVisible(device->battery.has_value());
  if (device->battery) {
    battery_->setText(percentText(*device->battery, false));
    batteryIcon_->setColor(color);
    setLabelColor(battery_, color);
  }

  refreshStatus();
  demo_->setVisible(toys::DemoDeviceBackend::isDemo(id_) && device->connected());
  const auto note = controller_.connectNote(id_);
  note_->setVisible(note.has_value());
  note_->setText(note ? qs(*note) : QString());

  // Connect is offered only for a device that is disconnected or failed. While it is connecting or
  // reconnecting the button stays hidden, so a press cannot start a second attempt beside the
  // running one.
  const bool away = device->state == ToyConnectionState::disconnected ||
                    device->state == ToyConnectionState::failed;
  connect_->setVisible(away);
  if (away) {
    const bool busy = controller_.isConnectBusy(id_);
    // During a busy connect the label changes and the action is empty. Otherwise the press starts
    // userEnable as a detached task, and the card does not wait for it.
    updateButton(
        connect_, qs(busy ? t.connecting() : t.connect()), qs(t.connectDevice()) + name,
        busy ? std::function<void()>()
             : [this] { base::runDetached(controller_.userEnable(id_), "toy enable"); });
  }
  // Testing needs an enabled device and a controller that is not halted; otherwise the button is
  // given an empty action.
  const bool testable = enabled && !controller_.halted();
  updateButton(test_, qs(t.test()), qs(t.testDevice()) + name,
               testable ? std::function<void()>([this] { controller_.test(id_); })
                        : std::function<void()>());
  // Set again on each refresh, because the longer text contains the device's name and a rename
  // must reach it.
  updateButton(forget_, qs(t.forgetDevice()), qs(t.forgetDevice()) + QLatin1Char(' ') + name,
               [this] { base::runDetached(controller_.remove(id_), "toy forget"); });
  safeOffer_->setVisible(controller_.shouldOfferSafePreset(id_));
  // This sends nothing back to the controller, and it has no effect while the user is dragging the
  // slider.
  cap_->showValue(caps.intensityCap);
}

void ToyCard::refreshStatus() {
  const toys::ToyLinkInfo link = controller_.linkInfo(id_);
  const std::optional<toys::ToyError> error = controller_.deviceError(id_);
  const std::optional<ToyLinkLine> line = toyLinkLine(link);
  const QString linkText = line ? line->text : QString();
  const bool retry = line && line->retry;
  linkLine_->setVisible(!linkText.isEmpty());
  linkText_->setText(linkText);
  retry_->setVisible(retry);
  // A device error is shown only over a working link. toyLinkLine has no text for that state and
  // has one for the others, so at most one of the two lines is visible. After a failed reconnect
  // the link line may carry the last error's hint instead.
  const bool showError = error && link.state == ToyLinkState::connected;
  errorLine_->setVisible(showError);
  if (showError) {
    errorText_->setText(qs(std::string(error->message())) + QLatin1Char(' ') +
                        qs(std::string(error->hint())));
  }
  // The container goes when both lines are empty, so its margins and spacing take no room in the
  // card.
  statusLine_->setVisible(!linkText.isEmpty() || showError);
}

}  // namespace qv::toys_ui

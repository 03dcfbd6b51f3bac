/*
 * Builds the device section of the settings once, in a fixed order, and afterwards only updates
 * it. Each controller change calls refresh(), which rereads the controller's state, sets texts,
 * actions and visibility, and syncs three keyed lists: scan results, listed devices and remembered
 * devices. Most buttons start a detached controller task and do not wait for it; what comes of it
 * arrives through the same change subscription. The first time the section is shown, it also asks
 * the controller to reconnect the known devices.
 */
#include "toys_ui/ui/toy_settings_section.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <set>

#include "base/detached_task.h"
#include "base/ui/frames.h"
#include "feature_api/ui/web/web_buttons.h"
#include "feature_api/ui/web/web_forms.h"
#include "feature_api/ui/web/web_theme.h"
#include "toys/core/toy_error.h"
#include "toys_ui/controller/toy_controller.h"
#include "toys_ui/module/ui/toy_platform_cards.h"
#include "toys_ui/ui/toy_card.h"
#include "toys_ui/ui/toy_controls.h"
#include "toys_ui/ui/toys_ui_localizations.h"

namespace qv::toys_ui {

namespace {

// The key becomes the object name. The action is set afterwards, by setAction() or updateButton(),
// and a button made without a parent is handed to a container by the caller.
web::SettingsBtn* sectionButton(const QString& key, const QString& label, bool danger = false,
                                QWidget* parent = nullptr) {
  auto* b = new web::SettingsBtn(label, nullptr, true, std::nullopt, danger, parent);
  b->setObjectName(key);
  return b;
}

// Passing the widget to the layout's constructor installs it, which is why refresh() can later
// fetch the layout from the box and cast it to QBoxLayout.
QVBoxLayout* plainColumn(QWidget* w, int spacing = 0) {
  auto* l = new QVBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(spacing);
  return l;
}

// Names the error kinds for which a trip to the system settings is offered; for the others
// refreshError() hides that button.
bool settingsCanFix(toys::ToyErrorKind kind) {
  return kind == toys::ToyErrorKind::permissionDenied || kind == toys::ToyErrorKind::adapterOff ||
         kind == toys::ToyErrorKind::adapterUnavailable;
}

}  // namespace

// ---- Remembered device.

KnownDeviceCard::KnownDeviceCard(ToyController& controller, std::string id, QWidget* parent)
    : ToyPanel(parent), controller_(controller), id_(std::move(id)) {
  // The device id goes into the object names, so the parts of several cards can be told apart.
  const QString qid = qs(id_);
  setObjectName(QStringLiteral("toy-known-") + qid);
  const ToysUiLocalizations& t = toysL10n(parent);
  auto* row = new QHBoxLayout();
  row->setSpacing(12);
  name_ = toyText(QString(), ToyTextStyle::normal, true, this);
  name_->setWordWrap(false);
  auto* state = toyText(qs(t.notConnected()), ToyTextStyle::muted, false, this);
  state->setObjectName(QStringLiteral("toy-known-state-") + qid);
  state->setWordWrap(false);
  connect_ = sectionButton(QStringLiteral("toy-connect-") + qid, qs(t.connect()), false, this);
  forget_ = sectionButton(QStringLiteral("toy-forget-") + qid, qs(t.forgetDevice()), true, this);
  row->addWidget(name_);
  row->addWidget(state);
  row->addWidget(connect_);
  row->addWidget(forget_);
  row->addStretch(1);
  body()->addLayout(row);
  note_ = web::fieldHint(QString(), this);
  note_->setObjectName(QStringLiteral("toy-connect-note-") + qid);
  note_->setContentsMargins(0, 6, 0, 0);
  body()->addWidget(note_);
  // Comes last because it fills widgets that must all exist by then.
  refresh();
}

// Looks the device up by id on each call. If the controller no longer knows it, the card keeps its
// last contents.
void KnownDeviceCard::refresh() {
  const ToysUiLocalizations& t = toysL10n(this);
  const KnownToy* known = nullptr;
  for (const auto& k : controller_.knownDevices()) {
    if (k.id == id_) known = &k;
  }
  if (known == nullptr) return;
  const KnownToy k = *known;
  const QString name = qs(controller_.nameOf(k));
  name_->setText(name);
  // While a connect is running the button reads "connecting" and gets an empty action, so a second
  // press has no second connect to start.
  const bool busy = controller_.isConnectBusy(id_);
  const QString label = qs(busy ? t.connecting() : t.connect());
  // One Connect: it resumes control, connects and enables the device.
  updateButton(
      connect_, label, qs(t.connectDevice()) + name, busy ? std::function<void()>() : [this] {
        base::runDetached(controller_.userEnable(id_), "toy enable");
      });
  // The longer text adds the device's name, since the visible label is the same on every card.
  updateButton(forget_, qs(t.forgetDevice()), qs(t.forgetDevice()) + QLatin1Char(' ') + name,
               [this] { base::runDetached(controller_.remove(id_), "toy forget"); });
  // Without a note the line is hidden and its old text cleared.
  const auto note = controller_.connectNote(id_);
  note_->setVisible(note.has_value());
  note_->setText(note ? qs(*note) : QString());
}

// ---- Scan result.

FoundDeviceRow::FoundDeviceRow(ToyController& controller, std::string id, QWidget* parent)
    : ToyPanel(parent), controller_(controller), id_(std::move(id)) {
  const QString qid = qs(id_);
  setObjectName(QStringLiteral("toy-found-") + qid);
  setSpaceAbove(8);
  auto* row = new QHBoxLayout();
  row->setSpacing(12);
  name_ = toyText(QString(), ToyTextStyle::normal, false, this);
  // Name and action stay empty here. Unlike KnownDeviceCard, the row does not fill itself, so its
  // creator has to call refresh() after making it.
  pair_ =
      sectionButton(QStringLiteral("toy-pair-") + qid, qs(toysL10n(parent).pair()), false, this);
  row->addWidget(name_, 1);
  row->addWidget(pair_);
  body()->addLayout(row);
}

// Name and state come from the caller, which already walks the discovered list, so the row needs
// no lookup of its own. While connecting, the label stays the same and only the action is emptied.
void FoundDeviceRow::refresh(const std::string& name, bool connecting) {
  const ToysUiLocalizations& t = toysL10n(this);
  name_->setText(qs(name));
  updateButton(
      pair_, qs(t.pair()), qs(t.pairDevice()) + qs(name),
      connecting ? std::function<void()>()
                 : [this] { base::runDetached(controller_.pair(id_), "toy pair"); });
}

// ---- Section.

ToySettingsSection::ToySettingsSection(ToyController& controller, ToyPlatform& platform,
                                       ToyBackgroundKeepAlive* keepAlive, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  setObjectName(QStringLiteral("toy-section"));
  const ToysUiLocalizations& t = toysL10n(parent);
  // The order of the addWidget() calls below is the order on screen; later updates show and hide
  // these widgets but do not move them.
  QVBoxLayout* layout = plainColumn(this);

  // 1. Stops that were not confirmed.
  stopFailed_ = new ToyAlert(QStringLiteral("toy-stop-failed"), this);
  layout->addWidget(stopFailed_);
  layout->addSpacing(8);

  // 2. The safety row.
  reconnecting_ = new web::Notice(QStringLiteral("Reconnecting your haptic devices..."),
                                  web::NoticeKind::feedback, this);
  reconnecting_->setObjectName(QStringLiteral("toy-reconnecting"));
  layout->addWidget(reconnecting_);
  stoppedHint_ =
      web::fieldHint(QStringLiteral("Stopped. Press Connect below to use your devices again."));
  stoppedHint_->setObjectName(QStringLiteral("toy-stopped-hint"));
  stoppedHint_->setContentsMargins(0, 0, 0, 12);
  layout->addWidget(stoppedHint_);
  auto* safety = new QWidget(this);
  auto* safetyRow = new WrapLayout(8, 8, safety);
  safetyRow->setContentsMargins(0, 0, 0, 12);
  stopAll_ = sectionButton(QStringLiteral("toy-section-stop-all"), qs(t.stopAll()), true, safety);
  stopAll_->setAccessibleName(qs(t.stopAllSemantics()));
  // This action is the same in every state and is set once. The scan button gets its action in
  // refresh(), because it switches between start and stop.
  stopAll_->setAction([this] { base::runDetached(controller_.stopAll(), "toy stop all"); });
  scan_ =
      sectionButton(QStringLiteral("toy-scan"), QStringLiteral("Scan for devices"), false, safety);
  safetyRow->addWidget(stopAll_);
  safetyRow->addWidget(scan_);
  layout->addWidget(safety);

  // 3, 4. The platform's cards.
  layout->addWidget(new BatteryRestrictionCard(platform, this));
  // Without a keep-alive object there is no notification card at all, not a hidden one.
  if (keepAlive != nullptr) layout->addWidget(new NotificationPermissionCard(*keepAlive, this));

  // 5. What went wrong.
  error_ = new ToyAlert(QStringLiteral("toy-section-error"), this);
  error_->title()->setObjectName(QStringLiteral("toy-error"));
  error_->body()->setObjectName(QStringLiteral("toy-error-hint"));
  // The three error buttons are made without a parent and handed to the alert by setActions()
  // below.
  retry_ = sectionButton(QStringLiteral("toy-error-retry"), QStringLiteral("Retry"));
  retry_->setAction([this] { base::runDetached(controller_.retry(), "toy retry"); });
  openSettings_ = sectionButton(QStringLiteral("toy-error-settings"),
                                QStringLiteral("Open Bluetooth settings"));
  openSettings_->setAction(
      [this] { base::runDetached(controller_.openSettings(), "toy settings"); });
  dismiss_ = sectionButton(QStringLiteral("toy-error-dismiss"), QStringLiteral("Dismiss"));
  dismiss_->setAction([this] { controller_.dismissError(); });
  error_->setActions({retry_, openSettings_, dismiss_});
  layout->addWidget(error_);
  layout->addSpacing(8);

  // 6. The reconnect option.
  QLabel* resumeText = toyText(qs(t.resumeAfterReconnect()));
  resumeText->setWordWrap(false);
  // The row writes to the controller, and refresh() reads the value back from there, so the box
  // follows changes made elsewhere too.
  resume_ = new web::SettingsCheckRow(
      controller_.resumeAfterReconnect(),
      [this](bool on) { controller_.setResumeAfterReconnect(on); }, resumeText, false, this);
  resume_->setObjectName(QStringLiteral("toy-resume-after-reconnect"));
  layout->addWidget(resume_, 0, Qt::AlignLeft);
  layout->addSpacing(8);

  // 7. Scan results.
  scanning_ = toyText(qs(t.scanningForDevices()), ToyTextStyle::muted, false, this);
  scanning_->setObjectName(QStringLiteral("toy-scanning"));
  scanning_->setContentsMargins(0, 0, 0, 4);
  layout->addWidget(scanning_);
  foundBox_ = new QWidget(this);
  plainColumn(foundBox_);
  layout->addWidget(foundBox_);

  // 8. The devices.
  devicesBox_ = new QWidget(this);
  QVBoxLayout* devices = plainColumn(devicesBox_);
  devices->addWidget(web::settingsHeading(QStringLiteral("Your haptic devices"), 12, 8));
  auto* cardsBox = new QWidget(devicesBox_);
  // This box is not kept in a member: refresh() finds it by this name and uses the result
  // unchecked, so both places must change together.
  cardsBox->setObjectName(QStringLiteral("toy-cards"));
  plainColumn(cardsBox);
  devices->addWidget(cardsBox);
  knownBox_ = new QWidget(devicesBox_);
  plainColumn(knownBox_);
  devices->addWidget(knownBox_);
  layout->addWidget(devicesBox_);
  empty_ = web::fieldHint(QStringLiteral("No devices yet."), this);
  empty_->setObjectName(QStringLiteral("toy-no-devices"));
  layout->addWidget(empty_);

  // Subscribed only after all widgets exist, because refresh() touches nearly every one of them.
  // The call that follows fills in the first state without waiting for a change.
  sub_ = controller_.changes().subscribe([this] { refresh(); });
  refresh();
}

void ToySettingsSection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (reconnectAsked_) return;
  // Set when the request is queued, not when it runs, and not cleared afterwards, so showing the
  // section again queues no second one.
  reconnectAsked_ = true;
  // Once per appearance, after the first frame, and only if still shown.
  auto ask = [this, alive = guard_.token()] {
    if (!alive || !isVisible()) return;
    base::runDetached(controller_.reconnectKnown(), "toy reconnect");
  };
  if (ui::FrameSource* frames = ui::frameSourceOf(this)) {
    frames->afterNextFrame(ask);
  } else {
    // A zero timer runs once control is back in the event loop. Its context object is not the
    // section, so Qt does not cancel it with the section and the token has to.
    QTimer::singleShot(0, &toyPostContext(), ask);
  }
}

void ToySettingsSection::refresh() {
  ++refreshes_;
  const ToysUiLocalizations& t = toysL10n(this);

  // 1.
  const bool powerOff = controller_.stopFailedPowerOff();
  // Power-off counts as a failure even when stopFailed() is false. It is also checked first below,
  // so its text wins when both are true.
  const bool failed = controller_.stopFailed() || powerOff;
  stopFailed_->setVisible(failed);
  if (powerOff) {
    stopFailed_->setTexts(QStringLiteral("Stop FAILED \u2013 power off the device."),
                          QStringLiteral("The haptic device engine stopped, so the stop could not "
                                         "be confirmed and nothing retries it. Switch every "
                                         "haptic device off by hand."));
  } else if (failed) {
    QStringList names;
    // Two names "A" and "B" read "Stop not confirmed for A, B."
    for (const auto& n : controller_.unconfirmedStopNames()) names << qs(n);
    // Nothing retries a stop whose device went before it got through.
    stopFailed_->setTexts(
        QStringLiteral("Stop not confirmed for ") + names.join(QStringLiteral(", ")) +
            QLatin1Char('.'),
        controller_.stopRetrying()
            ? QStringLiteral("The app keeps trying. If a haptic device keeps moving, switch it "
                             "off by hand.")
            : QStringLiteral("It was disconnected before the stop reached it. If a haptic "
                             "device keeps moving, switch it off by hand."));
  }

  // 2.
  const bool userHalted = controller_.userHalted();
  // A halt by the user outranks reconnecting, so the two messages do not appear together.
  reconnecting_->setVisible(controller_.reconnectingAfterBackground() && !userHalted);
  // "Stopped" only when every stop got through.
  stoppedHint_->setVisible(userHalted && !failed);
  const auto toys = controller_.toys();
  // Hidden only when nothing is listed, nothing is remembered and the controller has no haptics of
  // its own to stop.
  stopAll_->setVisible(!toys.empty() || !controller_.knownDevices().empty() ||
                       controller_.hasOwnHapticToStop());
  const bool scanning = controller_.scanning();
  const QString scanLabel =
      scanning ? QStringLiteral("Stop scanning") : QStringLiteral("Scan for devices");
  // The action captures the scanning state that the label shows, so a press does what the button
  // says. Each refresh replaces both together.
  updateButton(scan_, scanLabel, scanLabel, [this, scanning] {
    base::runDetached(scanning ? controller_.stopScan() : controller_.startScan(), "toy scan");
  });

  // 5.
  refreshError();

  // 6.
  resume_->setValue(controller_.resumeAfterReconnect());

  // 7.
  scanning_->setVisible(scanning);
  const auto discovered = controller_.discovered();
  std::vector<std::string> foundIds;
  for (const auto& d : discovered) foundIds.push_back(d.id);
  // The sync goes by id and calls the factory for ids that need a row. Names and states are not
  // part of it, so the loop below has to bring them in.
  found_.sync(
      static_cast<QBoxLayout*>(foundBox_->layout()), 0, foundIds,
      [this](const std::string& id) { return new FoundDeviceRow(controller_, id, foundBox_); });
  for (const auto& d : discovered) {
    // at() throws for an unknown key, so this must follow a sync made with the ids of the same
    // list.
    if (auto* row = found_.byKey().at(d.id)) {
      row->refresh(controller_.nameOf(d), d.state == toys::ToyConnectionState::connecting);
    }
  }
  foundBox_->setVisible(!discovered.empty());

  // 8.
  const auto unlisted = controller_.knownUnlisted();
  // Listed devices get a full card and remembered ones that are not listed get the short card,
  // each in its own box with the listed ones first.
  std::vector<std::string> cardIds, knownIds;
  for (const auto& d : toys) cardIds.push_back(d.id);
  for (const auto& k : unlisted) knownIds.push_back(k.id);
  auto* cardsBox = devicesBox_->findChild<QWidget*>(QStringLiteral("toy-cards"));
  cards_.sync(
      static_cast<QBoxLayout*>(cardsBox->layout()), 0, cardIds,
      [this, cardsBox](const std::string& id) { return new ToyCard(controller_, id, cardsBox); });
  for (auto& [id, card] : cards_.byKey()) card->refresh();
  known_.sync(
      static_cast<QBoxLayout*>(knownBox_->layout()), 0, knownIds,
      [this](const std::string& id) { return new KnownDeviceCard(controller_, id, knownBox_); });
  for (auto& [id, card] : known_.byKey()) card->refresh();
  // Scan results do not count here: with three found devices and none listed or remembered, the
  // empty hint is still shown.
  const bool any = !cardIds.empty() || !knownIds.empty();
  devicesBox_->setVisible(any);
  empty_->setVisible(!any);
  (void)t;
}

void ToySettingsSection::refreshError() {
  const std::optional<toys::ToyError> error = controller_.sectionError();
  error_->setVisible(error.has_value());
  // The alert is hidden by now, so its old texts can stay until the next error replaces them.
  if (!error) return;
  QString body = qs(std::string(error->hint()));
  // A failed attempt to open the settings adds a second line under the hint instead of replacing
  // the original error.
  if (const auto& failure = controller_.settingsOpenError())
    body += QLatin1Char('\n') + qs(*failure);
  error_->setTexts(qs(std::string(error->message())), body);
  const bool canOpen = controller_.hasBluetoothSettings() || controller_.hasPermissionSettings();
  // Two conditions must hold: the error is of a kind settings can help with, and the controller
  // has a settings page to open.
  const bool offerSettings = settingsCanFix(error->kind()) && canOpen;
  openSettings_->setVisible(offerSettings);
  if (offerSettings) {
    const QString label =
        error->kind() == toys::ToyErrorKind::permissionDenied && controller_.hasPermissionSettings()
            ? QStringLiteral("Open app settings")
            : QStringLiteral("Open Bluetooth settings");
    updateButton(openSettings_, label, label,
                 [this] { base::runDetached(controller_.openSettings(), "toy settings"); });
  }
  // After an engine crash the error cannot be dismissed, while the Retry button is left as it is.
  dismiss_->setVisible(!controller_.engineCrashed());
}

}  // namespace qv::toys_ui

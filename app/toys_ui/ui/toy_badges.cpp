/*
 * Shows the toy controller's state as a stop button and as status badges. The button and the
 * participant badge subscribe to the controller's changes and read its state anew on each one, so
 * no state is passed along with the notice. The participant badge picks the entries of its own
 * participant and hands them to a plain status badge, which knows nothing of the controller and
 * draws only what it was last given. The controller is held by reference and must outlive the
 * widgets.
 */
#include "toys_ui/ui/toy_badges.h"

#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>
#include <optional>

#include "base/detached_task.h"
#include "feature_api/ui/web/web_glyph.h"
#include "toys/core/toy_enum.h"
#include "toys_ui/controller/toy_controller.h"
#include "toys_ui/ui/toy_elements.h"
#include "toys_ui/ui/toy_glyphs.h"
#include "toys_ui/ui/toys_ui_localizations.h"

namespace qv::toys_ui {

namespace {

// Takes the controller as a parameter because the base class is built from these options before
// controller_ is set. The label starts empty; refresh() fills it.
web::IconBtnOptions stopOptions(ToyController& controller) {
  web::IconBtnOptions o;
  o.glyph = QString::fromLatin1(ToyStopAllButton::kIcon);
  o.label = QString();
  o.alert = true;
  o.smallCorners = true;
  // Runs detached, so the click handler returns at once and does not wait for the stop to finish.
  o.action = [&controller] { base::runDetached(controller.stopAll(), "toy stop all"); };
  return o;
}

}  // namespace

ToyStopAllButton::ToyStopAllButton(ToyController& controller, QWidget* parent)
    : web::IconBtn(stopOptions(controller), parent), controller_(controller) {
  setObjectName(QStringLiteral("toy-stop-all"));
  sub_ = controller_.changes().subscribe([this] { refresh(); });
  refresh();
}

void ToyStopAllButton::refresh() {
  const ToysUiLocalizations& t = toysL10n(this);
  std::string label, tip, spoken;
  // The most serious state is tested first: a failure that calls for switching the device off
  // hides a plain failure, and either hides the halted state. Being halted changes only the label;
  // tooltip and spoken name stay those of the stop action.
  if (controller_.stopFailedPowerOff()) {
    label = t.stopFailedPowerOff();
    tip = t.stopFailedPowerOffTooltip();
    spoken = t.stopFailedPowerOffSemantics();
  } else if (controller_.stopFailed()) {
    label = t.stopFailed();
    tip = t.stopFailedTooltip();
    spoken = t.stopFailedSemantics();
  } else {
    label = controller_.userHalted() ? t.stopped() : t.stopAll();
    tip = t.stopAllTooltip();
    spoken = t.stopAllSemantics();
  }
  const QString shown = qs(label);
  // The controller may report changes that leave the label as it was; the text and the layout are
  // touched only when it differs.
  if (shown != label_) {
    label_ = shown;
    setText(shown);
    if (auto* text = findChild<QLabel*>()) text->setText(shown);
    updateGeometry();
  }
  setPlainToolTip(this, qs(tip));
  setAccessibleName(qs(spoken));
}

// ---- Status badge.

ToyStatusBadge::ToyStatusBadge(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("toy-status-badge"));
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(3);
  icon_ = new web::WebGlyph(glyphs::kVibration, 16, toy_colors::green, this);
  batteryIcon_ = new web::WebGlyph(glyphs::kBattery, 13, toy_colors::green, this);
  battery_ = plainLabel(QString(), 12, toy_colors::green, false, this);
  battery_->setObjectName(QStringLiteral("toy-status-battery"));
  count_ = plainLabel(QString(), 12, toy_colors::green, false, this);
  count_->setObjectName(QStringLiteral("toy-status-count"));
  for (QWidget* w : std::initializer_list<QWidget*>{icon_, batteryIcon_, battery_, count_}) {
    row_->addWidget(w);
  }
  // Starts collapsed, so a badge without devices takes no room.
  setEntries({});
}

QString ToyStatusBadge::batteryText() const {
  // The label keeps its old text while hidden, so visibility decides. isVisibleTo() also holds
  // before the badge's window is on screen.
  return battery_->isVisibleTo(this) ? battery_->text() : QString();
}

QString ToyStatusBadge::countText() const {
  // With a single device the text is set but hidden, so this gives an empty string and not " x1".
  return count_->isVisibleTo(this) ? count_->text() : QString();
}

// Sums up the devices in one word, colour and battery. Example: one device connected and enabled
// with battery 0.8, another connected but not enabled with 0.3, give the active word in green, the
// lowest battery 0.3 and the count " x2".
void ToyStatusBadge::setEntries(const std::vector<toys::ToyStatusEntry>& entries) {
  const ToysUiLocalizations& t = toysL10n(this);
  if (entries.empty()) {
    word_.clear();
    setFixedSize(0, 0);
    for (QWidget* w : std::initializer_list<QWidget*>{icon_, batteryIcon_, battery_, count_}) {
      w->hide();
    }
    setToolTip(QString());
    setAccessibleName(QString());
    return;
  }
  // Undoes the fixed zero size of the empty state; without this a badge that was once empty would
  // stay collapsed.
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  bool anyConnected = false, anyActive = false, anyReconnecting = false, anyFailed = false;
  std::optional<double> lowest;
  for (const auto& e : entries) {
    if (e.connected) {
      anyConnected = true;
      if (e.enabled) anyActive = true;
      // Only connected devices count towards the lowest battery. The tooltip below still lists the
      // battery of a disconnected one if its entry carries it.
      if (e.battery) lowest = lowest ? std::min(*lowest, *e.battery) : *e.battery;
    }
    if (e.state == toys::ToyLinkStatus::reconnecting) anyReconnecting = true;
    if (e.state == toys::ToyLinkStatus::failed) anyFailed = true;
  }
  std::string word;
  // The best state of any device wins: with one device reconnecting and one failed, the badge
  // shows reconnecting in yellow, and the failure appears only in the tooltip.
  if (anyActive) {
    word = t.statusActive();
    color_ = toy_colors::green;
  } else if (anyConnected) {
    word = t.statusConnected();
    color_ = toy_colors::badgeGrey;
  } else if (anyReconnecting) {
    word = t.statusReconnecting();
    color_ = toy_colors::yellow;
  } else if (anyFailed) {
    word = t.statusConnectionFailed();
    color_ = toy_colors::red;
  } else {
    word = t.statusDisconnected();
    color_ = toy_colors::red;
  }
  word_ = qs(word);
  icon_->setColor(color_);
  icon_->show();
  batteryIcon_->setColor(color_);
  batteryIcon_->setVisible(lowest.has_value());
  battery_->setVisible(lowest.has_value());
  if (lowest) battery_->setText(percentText(*lowest, false));
  setLabelColor(battery_, color_);
  count_->setVisible(entries.size() >= 2);
  count_->setText(qs(t.toyStatusX(static_cast<std::int64_t>(entries.size()))));
  setLabelColor(count_, color_);

  // One line per device; names come from the peer, so the tip is plain.
  QStringList lines;
  for (const auto& e : entries) {
    // A device that is not connected shows the name of its link state, which comes from the enum
    // and not from the localized texts.
    std::string state = e.connected && e.enabled ? t.statusOn()
                        : e.connected            ? t.statusConnected()
                                                 : std::string(toys::nameOf(e.state));
    QString line = qs(e.name) + QStringLiteral(": ") + qs(state);
    if (e.battery) line += qs(t.statusBattery()) + percentText(*e.battery, false);
    lines << line;
  }
  setPlainToolTip(this, lines.join(QLatin1Char('\n')));
  // The spoken name carries the summary word and the lowest battery, but not the count or the
  // single devices.
  QString spoken = qs(t.statusHapticDevice()) + word_;
  if (lowest) spoken += qs(t.statusBattery()) + percentText(*lowest, false);
  setAccessibleName(spoken);
}

// ---- Participant badge.

ParticipantToyBadge::ParticipantToyBadge(ToyController& controller,
                                         feature::ParticipantRef participant, QWidget* parent)
    : QWidget(parent), controller_(controller), participant_(std::move(participant)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  badge_ = new ToyStatusBadge(this);
  layout->addWidget(badge_);
  sub_ = controller_.changes().subscribe([this] { refresh(); });
  refresh();
}

// The local participant's devices come from the controller's own list, the others' from the peer
// map. A peer without an entry gets an empty list, which collapses the badge, so devices that go
// away do not leave an old status behind.
void ParticipantToyBadge::refresh() {
  if (participant_.isLocal) {
    badge_->setEntries(controller_.localStatus());
    return;
  }
  const auto& peers = controller_.peerStatus();
  const auto it = peers.find(participant_.id);
  badge_->setEntries(it == peers.end() ? std::vector<toys::ToyStatusEntry>{} : it->second);
}

}  // namespace qv::toys_ui

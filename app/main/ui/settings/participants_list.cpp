/*
 * Shows the people in a session as a column of rows under a heading, and sends mutes and volumes
 * back through callbacks. New inputs, a drive mode change or a voice effect change run rebuild,
 * which sorts the participants and compares a text key of what each row shows with the key it was
 * built from. A matching row keeps its widget, so a slider being dragged survives; a differing one
 * is replaced. Speaking is left out of the key and updated in place, and a volume change rewrites
 * the key without a rebuild.
 */
#include "main/ui/settings/participants_list.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "audio/drive_mode.h"
#include "audio/voice_signals.h"
#include "base/detached_task.h"
#include "feature_api/feature_host.h"
#include "feature_api/ui/feature_host_slots.h"
#include "feature_api/ui/web/web_buttons.h"
#include "feature_api/ui/web/web_forms.h"
#include "feature_api/ui/web/web_theme.h"
#include "main/ui/safety/safety_menu.h"
#include "main/ui/settings/participants_model.h"
#include "main/ui/settings/settings_text.h"
#include "main/ui/settings/voice_sections.h"

namespace qv::settings {

namespace {

const QColor kRowIndicatorOn{0x4C, 0xAF, 0x50};
const QColor kRowIndicatorOff{0x9E, 0x9E, 0x9E};
const QColor kRowAmber{0xFF, 0xB3, 0x00};
const QColor kRowPoor{0xE5, 0x39, 0x35};

QColor healthColor(NetworkHealth health) {
  switch (health) {
    case NetworkHealth::good:
      return kRowIndicatorOn;
    case NetworkHealth::degraded:
      return kRowAmber;
    case NetworkHealth::poor:
      return kRowPoor;
    case NetworkHealth::unknown:
      break;
  }
  return kRowIndicatorOff;
}

QFont symbolFont() {
  QFont font = web::WebTheme::text(14);
  font.setFamilies({QStringLiteral("Segoe UI Symbol"), QStringLiteral("Segoe UI Emoji"),
                    QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Color Emoji")});
  return font;
}

// A symbol with its label for screen readers and as its tooltip.
void showIndicator(QLabel* symbol, const QString& label, const QColor& color, bool on) {
  symbol->setAccessibleName(label);
  symbol->setToolTip(label);
  symbol->setStyleSheet(QStringLiteral("color:%1;").arg(web::css(color)));
  // The cast holds because the indicators get no effect but the one made here. The label owns its
  // effect, and setting null deletes it, which brings back full strength.
  auto* effect = static_cast<QGraphicsOpacityEffect*>(symbol->graphicsEffect());
  if (on) {
    if (effect != nullptr) symbol->setGraphicsEffect(nullptr);
    return;
  }
  if (effect == nullptr) {
    effect = new QGraphicsOpacityEffect(symbol);
    symbol->setGraphicsEffect(effect);
  }
  effect->setOpacity(0.35);
}

QLabel* indicator(const QString& symbol, const char* id, QWidget* parent) {
  auto* label = new QLabel(symbol, parent);
  label->setObjectName(QString::fromUtf8(id));
  label->setTextFormat(Qt::PlainText);
  label->setFont(symbolFont());
  return label;
}

QLabel* chip(const QString& text, const QString& css, const char* id, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromUtf8(id));
  label->setTextFormat(Qt::PlainText);
  label->setFont(web::WebTheme::text(11, QFont::Bold));
  label->setStyleSheet(css);
  label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return label;
}

// Takes the task by value, so the coroutine frame owns it until it ends, and a failed call ends
// quietly instead of reaching runDetached.
QCoro::Task<> swallowFailure(QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (...) {
    // The next session snapshot shows what the session did.
  }
}

}  // namespace

// The list owns the Row but the widget belongs to its Qt parent, so the QPointer turns null if the
// widget is deleted elsewhere. key describes what the widget currently shows.
struct ParticipantsList::Row {
  std::string key;
  QPointer<QWidget> widget;
};

ParticipantsList::ParticipantsList(ParticipantsListInputs inputs,
                                   audio::DriveModeSettings& driveMode,
                                   audio::VoiceFxCallFlag& voiceFx, QWidget* parent)
    : QWidget(parent), in_(std::move(inputs)), driveMode_(driveMode), voiceFx_(voiceFx) {
  setObjectName(QStringLiteral("participants-list"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(6);
  driveSub_ = driveMode_.listen([this] { rebuild(); });
  fxSub_ = voiceFx_.listen([this] { rebuild(); });
  rebuild();
}

// Defined here because rows_ holds unique pointers to Row, which is complete only in this file.
ParticipantsList::~ParticipantsList() = default;

void ParticipantsList::setInputs(ParticipantsListInputs inputs) {
  in_ = std::move(inputs);
  rebuild();
}

std::string ParticipantsList::rowKey(const room_media::ParticipantState& p, bool own) const {
  // Everything a row shows but the speaking indicator, which follows in place.
  std::string key = p.participantId;
  // The separator keeps neighbouring fields apart: without it "ab" then "c" would give the same
  // key as "a" then "bc".
  auto add = [&key](const std::string& part) {
    key += '\x1f';
    key += part;
  };
  add(p.displayName);
  // One digit for each flag: a host who is not muted and receives data starts with 1001.
  add(std::to_string(p.isHost) + std::to_string(p.localMuted) + std::to_string(p.moderatorMuted) +
      std::to_string(p.receiving) + std::to_string(static_cast<int>(p.health)) +
      std::to_string(own));
  // A dash stands for no measurement, which a real 0 must not match.
  add(p.rttMs ? std::to_string(*p.rttMs) : "-");
  // The volume counts just while the details are open, since a closed row doesn't show it.
  const bool expanded = expanded_.contains(p.participantId);
  add(expanded ? "open" : "shut");
  if (expanded) {
    auto it = overrides_.find(p.participantId);
    add(volumePercent(shownVolume(p, it != overrides_.end() ? &it->second : nullptr)));
  }
  // buildRow works out the same drive and effects conditions for its chips; a change to one must
  // be made in both, or a chip goes stale.
  const bool drive =
      own ? driveMode_.mic()
          : driveMode_.listening(p.participantId) || driveMode_.remoteMic(p.participantId);
  const bool fx = !own && voiceFx_.remote(p.participantId) != audio::VoiceFxKind::none;
  add(std::to_string(drive) + std::to_string(fx));
  return key;
}

void ParticipantsList::rebuild() {
  const std::vector<room_media::ParticipantState> sorted = sortParticipants(in_.participants);
  // With nobody left the whole list hides and the rows go, but expanded_ and overrides_ stay, so
  // someone who comes back has the details open or shut as before.
  if (sorted.empty()) {
    for (auto& [id, row] : rows_) {
      if (row->widget) row->widget->deleteLater();
    }
    rows_.clear();
    if (heading_) heading_->deleteLater();
    hide();
    return;
  }
  show();
  if (!heading_) {
    heading_ = web::settingsHeading(QStringLiteral("Participants"), 0, 4, this);
    heading_->setObjectName(QStringLiteral("participants-heading"));
    column_->insertWidget(0, heading_);
    heading_->show();
  }
  // Rows move from rows_ to kept as their participants are met, so what is left in rows_ after the
  // loop belongs to people who are gone.
  std::map<std::string, std::unique_ptr<Row>> kept;
  // Index 0 holds the heading.
  int at = 1;
  for (const room_media::ParticipantState& p : sorted) {
    const bool own = in_.localId && *in_.localId == p.participantId;
    std::string key = rowKey(p, own);
    auto found = rows_.find(p.participantId);
    std::unique_ptr<Row> row;
    if (found != rows_.end()) {
      row = std::move(found->second);
      rows_.erase(found);
    } else {
      row = std::make_unique<Row>();
    }
    // A null widget also counts as changed. The old widget is hidden at once but deleted later,
    // because the rebuild may have started from a click on a button inside it, as with
    // toggleDetails.
    if (!row->widget || row->key != key) {
      if (row->widget) {
        row->widget->hide();
        row->widget->deleteLater();
      }
      row->widget = buildRow(p, own, this);
      row->key = std::move(key);
      ++rowBuilds_;
    }
    // Runs for kept and new rows alike; a new one gets the first colour and label of its symbol
    // here.
    showSpeaking(row->widget, in_.speakingIds.contains(p.participantId));
    // Moves the row to its place (a no-op when it is there already).
    if (column_->indexOf(row->widget) != at) {
      column_->removeWidget(row->widget);
      column_->insertWidget(at, row->widget);
    }
    row->widget->show();
    ++at;
    kept.emplace(p.participantId, std::move(row));
  }
  for (auto& [id, row] : rows_) {
    if (!row->widget) continue;
    row->widget->hide();
    row->widget->deleteLater();
  }
  rows_ = std::move(kept);
}

void ParticipantsList::showSpeaking(QWidget* row, bool speaking) {
  auto* vad = row->findChild<QLabel*>(QStringLiteral("participant-vad"));
  // A new label has no such property, and an invalid QVariant equals neither true nor false, so
  // the first call goes through; later ones act when the state flips.
  if (vad == nullptr || vad->property("speaking") == QVariant(speaking)) return;
  vad->setProperty("speaking", speaking);
  showIndicator(vad, speaking ? QStringLiteral("Speaking") : QStringLiteral("Quiet"),
                speaking ? kRowIndicatorOn : kRowIndicatorOff, speaking);
}

// Builds the row from the current state. The speaking symbol and the volume are updated later in
// place; anything else newly shown here must also go into rowKey, or a change to it won't replace
// the row.
QWidget* ParticipantsList::buildRow(const room_media::ParticipantState& p, bool own,
                                    QWidget* parent) {
  const std::string id = p.participantId;
  const std::string name = shownName(p);
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("participant-") + qs(id));
  row->setToolTip(qs(networkSummary(p)));
  auto* col = new QVBoxLayout(row);
  col->setContentsMargins(0, 2, 0, 2);
  col->setSpacing(4);

  auto* line = new QHBoxLayout();
  line->setSpacing(6);
  // U+FE0E asks for the plain text form of the symbol, which takes the style sheet's colour, where
  // an emoji form keeps its own.
  auto* vad = indicator(QString::fromUtf8("\U0001F399\uFE0E"), "participant-vad", row);
  line->addWidget(vad);
  auto* data = indicator(QString::fromUtf8("\u21C4"), "participant-data", row);
  showIndicator(data,
                p.receiving ? QStringLiteral("Data receiving") : QStringLiteral("No data received"),
                p.receiving ? kRowIndicatorOn : kRowIndicatorOff, p.receiving);
  line->addWidget(data);
  auto* network = indicator(QString::fromUtf8("\u25B0"), "participant-network", row);
  // Without rttMs the health is taken as unknown, so the symbol is grey whatever p.health says; it
  // is not faded in either case.
  showIndicator(network, qs(networkLabel(p)),
                healthColor(p.rttMs ? p.health : NetworkHealth::unknown), true);
  line->addWidget(network);

  auto* nameLabel = settingsLabel(qs(" " + name), 14, web::colors::mainText, QFont::Bold, row,
                                  "participant-name");
  nameLabel->setWordWrap(false);
  line->addWidget(nameLabel);
  if (own && p.moderatorMuted) {
    auto* muted = settingsLabel(QString::fromUtf8(" \u00b7 Muted by host"), 11, kRowAmber,
                                QFont::Normal, row, "participant-availability");
    muted->setWordWrap(false);
    line->addWidget(muted);
  }
  if (feature::FeatureHost* host = feature::ui::featureHostOf(parent);
      host != nullptr && host->hasModules()) {
    for (QWidget* badge : feature::ui::buildParticipantBadges(
             *host, row, feature::ParticipantRef{id, name, own, p.isHost})) {
      line->addWidget(badge);
    }
  }
  const bool drive = own ? driveMode_.mic() : driveMode_.listening(id) || driveMode_.remoteMic(id);
  if (drive) line->addWidget(driveModeChip(row));
  if (!own && voiceFx_.remote(id) != audio::VoiceFxKind::none) {
    line->addWidget(chip(QStringLiteral("Voice effects"),
                         QStringLiteral("background:#7E57C2;color:white;border-radius:4px;"
                                        "padding:1px 6px;"),
                         "voice-fx-peer-chip", row));
  }
  if (p.isHost) {
    line->addWidget(chip(QStringLiteral("Host / Performer"),
                         QStringLiteral("background:#FFB300;color:#1A1A1A;border-radius:4px;"
                                        "padding:1px 6px;"),
                         "participant-host-badge", row));
  }
  line->addStretch(1);

  // The handler holds copies of perform and the id, so it needs nothing from the list or from p
  // once the row is built.
  auto perform = in_.perform;
  auto* mute = new web::SettingsBtn(
      p.localMuted ? QStringLiteral("Unmute") : QStringLiteral("Mute"),
      [perform, id] {
        if (!perform) return;
        QCoro::Task<> task = perform(id, ParticipantAction::mute);
        base::runDetached(swallowFailure(std::move(task)), "participant mute");
      },
      true, std::nullopt, p.localMuted, row);
  mute->setObjectName(QStringLiteral("participant-mute-") + qs(id));
  line->addWidget(mute);
  auto* gear = new web::SettingsBtn(
      QString::fromUtf8("\u2699"), [this, id] { toggleDetails(id); }, true,
      QStringLiteral("Show latency details"), false, row);
  gear->setObjectName(QStringLiteral("participant-gear-") + qs(id));
  gear->setToolTip(QStringLiteral("Show latency details"));
  line->addWidget(gear);
  if (!own) {
    safety_ui::SafetyTarget target;
    target.userId = id;
    target.displayName = name;
    target.kind = v2::ReportKind::participant;
    auto* menu = new safety_ui::SafetyOverflowButton(target, 20, row);
    menu->setObjectName(QStringLiteral("participant-safety-") + qs(id));
    line->addWidget(menu);
  }
  col->addLayout(line);

  if (expanded_.contains(id)) {
    auto* details = new QWidget(row);
    details->setObjectName(QStringLiteral("participant-details-") + qs(id));
    auto* dl = new QVBoxLayout(details);
    dl->setContentsMargins(24, 0, 0, 0);
    auto* volumeRow = new QHBoxLayout();
    volumeRow->addWidget(
        settingsLabel(QStringLiteral("Volume"), 13, web::colors::mainText, QFont::Normal, details));
    auto it = overrides_.find(id);
    const double value = shownVolume(p, it != overrides_.end() ? &it->second : nullptr);
    auto* slider = new web::WebRangeSlider(details);
    slider->setObjectName(QStringLiteral("participant-volume-") + qs(id));
    // The slider moves in whole steps, and position times kVolumeStep is the volume. Rounding
    // matters because a quotient such as 39.9999 would be cut to 39 and lose the last step.
    const int steps = static_cast<int>(std::lround(kVolumeMax / kVolumeStep));
    slider->setRange(0, steps);
    // Set before valueChanged is connected, so opening the details sends no gain.
    slider->setValue(static_cast<int>(std::lround(value / kVolumeStep)));
    slider->setAccessibleName(qs("Volume for " + name + " " + volumePercent(value)));
    volumeRow->addWidget(slider, 1);
    auto* percent = settingsLabel(qs(volumePercent(value)), 13, web::colors::secondaryText,
                                  QFont::Normal, details, "participant-volume-value");
    percent->setWordWrap(false);
    percent->setFixedWidth(48);
    volumeRow->addWidget(percent);
    // Updates the text in place while setVolume rewrites the key, so the row on screen matches its
    // key and isn't replaced in the middle of a drag. The connection ends with the slider.
    QObject::connect(slider, &QSlider::valueChanged, slider,
                     [this, id, name, slider, percent](int position) {
                       const double v = position * kVolumeStep;
                       percent->setText(qs(volumePercent(v)));
                       slider->setAccessibleName(qs("Volume for " + name + " " + volumePercent(v)));
                       setVolume(id, v);
                     });
    dl->addLayout(volumeRow);
    if (own) {
      dl->addWidget(new DriveModeMicSwitch(driveMode_, details));
    } else {
      dl->addWidget(new DriveModeListenerSwitch(driveMode_, id, details));
    }
    col->addWidget(details);
  }
  return row;
}

// Stores the choice in overrides_ first, since rowKey reads it there. A participant missing from
// the current inputs has no key to renew, but the gain is still sent, clamped to 0 through
// kVolumeMax.
void ParticipantsList::setVolume(const std::string& id, double value) {
  overrides_[id] = value;
  // The row's key follows the override, so the next snapshot keeps the row.
  for (const auto& p : in_.participants) {
    if (p.participantId != id) continue;
    auto row = rows_.find(id);
    if (row != rows_.end()) row->second->key = rowKey(p, in_.localId && *in_.localId == id);
  }
  if (in_.setGain) {
    QCoro::Task<> task = in_.setGain(id, std::clamp(value, 0.0, kVolumeMax));
    base::runDetached(swallowFailure(std::move(task)), "participant gain");
  }
}

// erase returns 0 when the details were shut, and then the id is inserted. The changed key makes
// rebuild replace this row.
void ParticipantsList::toggleDetails(const std::string& id) {
  if (!expanded_.erase(id)) expanded_.insert(id);
  rebuild();
}

}  // namespace qv::settings

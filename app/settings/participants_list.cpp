/*
 * Shows one row per participant under a shared heading. A new set of inputs, a drive mode or voice
 * effects change and a press on a row's gear all end in rebuild, which sorts the participants and
 * compares a key of what shapes each row with the key it was built from. A matching row keeps its
 * widgets and any other is built afresh; either way its indicators, tooltip and volume are then
 * filled in place. Mute clicks and slider moves leave through callbacks in the inputs as detached
 * tasks. Which rows are open and which volumes were chosen is kept by participant id, so both
 * outlive a row's widgets.
 */
#include "settings/participants_list.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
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
#include "safety/ui/safety_menu.h"
#include "settings/participants_model.h"
#include "settings/settings_text.h"
#include "settings/voice_sections.h"

namespace qv::settings {

namespace {

const QColor kRowIndicatorOn{0x4C, 0xAF, 0x50};
const QColor kRowIndicatorOff{0x9E, 0x9E, 0x9E};
const QColor kRowAmber{0xFF, 0xB3, 0x00};
const QColor kRowPoor{0xE5, 0x39, 0x35};

// There is no default case: unknown, and any value added later without a case of its own, ends at
// the grey return.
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

// The families are tried in order, so the plain symbol fonts come before the colour emoji font,
// whose glyphs would not take the pen colour.
QFont symbolFont() {
  QFont font = web::WebTheme::text(14);
  font.setFamilies({QStringLiteral("Segoe UI Symbol"), QStringLiteral("Segoe UI Emoji"),
                    QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Color Emoji")});
  return font;
}

// A label drawn in its own palette colour: the modal's style sheet gives
// every label the main text colour, and a style sheet per label costs a
// style pass on rows that come and go with every session.
class RowText : public QLabel {
 public:
  RowText(const QString& text, double size, const QColor& color, int weight, const char* id,
          QWidget* parent)
      : QLabel(text, parent) {
    setObjectName(QString::fromUtf8(id));
    setTextFormat(Qt::PlainText);
    setFont(web::WebTheme::text(size, weight));
    setColor(color);
  }
  void setColor(const QColor& color) {
    // rebuild sets every indicator again on each pass, so an unchanged colour must not cost a
    // repaint. A new label holds an invalid colour, which differs from any real one, so the
    // constructor's call gets through.
    if (color_ == color) return;
    color_ = color;
    update();
  }
  QColor color() const { return color_; }
  // A stroke across the text: an indicator's off state.
  void setStruck(bool struck) {
    if (struck_ == struck) return;
    struck_ = struck;
    update();
  }
  bool struck() const { return struck_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    // This replaces QLabel's own painting entirely, which is what keeps the style sheet's text
    // colour out. Only plain left-aligned text is drawn; a pixmap or rich text set on the label
    // would not appear.
    QPainter p(this);
    p.setFont(font());
    p.setPen(color_);
    // drawText reports here the rectangle the text really took, so the stroke spans the glyph and
    // not the whole label, which a layout may have made wider. Empty text leaves it empty and gets
    // no stroke.
    QRect drawn;
    p.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, text(), &drawn);
    if (struck_ && !drawn.isEmpty()) {
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(QPen(color_, 1.5, Qt::SolidLine, Qt::RoundCap));
      // Pulls the stroke's ends in by 1 at the sides and 2 above and below. A glyph 14 wide and 18
      // high gets a diagonal 12 wide and 14 high, rising from bottom left to top right.
      const QRectF r = QRectF(drawn).adjusted(1, 2, -1, -2);
      p.drawLine(r.bottomLeft(), r.topRight());
    }
  }

 private:
  QColor color_;
  bool struck_ = false;
};

QLabel* rowLabel(const QString& text, double size, const QColor& color, int weight, const char* id,
                 QWidget* parent) {
  return new RowText(text, size, color, weight, id, parent);
}

// A small rounded badge.
class RowChip : public QLabel {
 public:
  RowChip(const QString& text, const QColor& background, const QColor& foreground, const char* id,
          QWidget* parent)
      : QLabel(text, parent), background_(background), foreground_(foreground) {
    setObjectName(QString::fromUtf8(id));
    setTextFormat(Qt::PlainText);
    setFont(web::WebTheme::text(11, QFont::Bold));
    // The margins are the badge's padding: the background fills the whole rect, while the text is
    // centred in what the margins leave. They count towards the size hint, which the fixed policy
    // below then holds to.
    setContentsMargins(6, 1, 6, 1);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(background_);
    p.drawRoundedRect(QRectF(rect()), 4, 4);
    p.setFont(font());
    p.setPen(foreground_);
    p.drawText(contentsRect(), Qt::AlignCenter, text());
  }

 private:
  QColor background_;
  QColor foreground_;
};

// A symbol with its label for screen readers and as its tooltip; only
// what changed is touched. Off is the grey at full strength with a stroke
// across it: faded, it read 2.5:1 on the dialog, and the stroke tells it
// from on without its colour.
void showIndicator(QLabel* symbol, const QString& label, const QColor& color, bool on) {
  if (symbol->accessibleName() != label) {
    symbol->setAccessibleName(label);
    symbol->setToolTip(label);
  }
  // The symbol must come from indicator(), which makes a RowText. RowText declares no meta-object
  // of its own, so findChild can only look it up as a QLabel and the cast here relies on the
  // object name having picked the right one.
  auto* text = static_cast<RowText*>(symbol);
  text->setColor(color);
  text->setStruck(!on);
}

// Starts grey and without a stroke, which is no real state yet: rebuild calls showRowValues
// straight after buildRow to set colour, stroke and label.
QLabel* indicator(const QString& symbol, const char* id, QWidget* parent) {
  auto* label = new RowText(symbol, 14, kRowIndicatorOff, QFont::Normal, id, parent);
  label->setFont(symbolFont());
  return label;
}

// Wraps a task that nobody waits for, so that an exception ends here and does not reach
// runDetached. The task is taken by value because it has to live in this coroutine's frame until
// it finishes, long after the caller has returned.
QCoro::Task<> swallowFailure(QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (...) {
    // The next session snapshot shows what the session did.
  }
}

}  // namespace

// What rebuild remembers of one participant between passes. The plain pointers are children of
// widget and valid only as long as it is, so they are looked up again whenever widget is replaced.
struct ParticipantsList::Row {
  // The rowKey the present widget was built from; empty until the first build.
  std::string key;
  QPointer<QWidget> widget;
  // The parts that follow in place, found once per build.
  QLabel* vad = nullptr;
  // The three indicators are in every row, but volume and percent exist only while the row is open
  // and are null otherwise.
  QLabel* data = nullptr;
  QLabel* network = nullptr;
  QSlider* volume = nullptr;
  QLabel* percent = nullptr;
  // The summary last set by showRowValues, kept so that an unchanged one is not set again.
  QString tooltip;
};

ParticipantsList::ParticipantsList(ParticipantsListInputs inputs,
                                   audio::DriveModeSettings& driveMode,
                                   audio::VoiceFxCallFlag& voiceFx, QWidget* parent)
    : QWidget(parent), in_(std::move(inputs)), driveMode_(driveMode), voiceFx_(voiceFx) {
  setObjectName(QStringLiteral("participants-list"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(6);
  // Both listeners rebuild the whole list, yet only rows whose chip appears or goes get new
  // widgets, since rowKey holds the drive and effects flags.
  driveSub_ = driveMode_.listen([this] { rebuild(); });
  fxSub_ = voiceFx_.listen([this] { rebuild(); });
  rebuild();
}

// Defined here because destroying the rows needs the complete Row type, which only this file has.
ParticipantsList::~ParticipantsList() = default;

// Replaces participants, speakers and callbacks together. Rows whose key stays the same keep their
// widgets, so a slider being dragged is not taken away by a snapshot that only changes live
// values.
void ParticipantsList::setInputs(ParticipantsListInputs inputs) {
  in_ = std::move(inputs);
  rebuild();
}

// Whatever buildRow reads that can change must be either in this key or refreshed by
// showRowValues, or a kept row goes on showing the old state. For example, id p7, name Ana, host,
// own row, not muted and closed, with no chips, gives the parts p7, Ana, 1001, shut and 00.
std::string ParticipantsList::rowKey(const room_media::ParticipantState& p, bool own) const {
  // What shapes the row; the indicators, the tooltip and the volume follow
  // in place (showRowValues).
  std::string key = p.participantId;
  auto add = [&key](const std::string& part) {
    // A control character stands between the parts so that the end of one cannot pass for the
    // start of the next: without it, id "a" with name "bc" and id "ab" with name "c" would give
    // the same text.
    key += '\x1f';
    key += part;
  };
  add(p.displayName);
  add(std::to_string(p.isHost) + std::to_string(p.localMuted) +
      std::to_string(own && p.moderatorMuted) + std::to_string(own));
  add(expanded_.contains(p.participantId) ? "open" : "shut");
  // The same tests decide the chips in buildRow; the two places have to change together.
  const bool drive =
      own ? driveMode_.mic()
          : driveMode_.listening(p.participantId) || driveMode_.remoteMic(p.participantId);
  const bool fx = !own && voiceFx_.remote(p.participantId) != audio::VoiceFxKind::none;
  add(std::to_string(drive) + std::to_string(fx));
  return key;
}

void ParticipantsList::rebuild() {
  const std::vector<room_media::ParticipantState> sorted = sortParticipants(in_.participants);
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
  std::map<std::string, std::unique_ptr<Row>> kept;
  // Position 0 in the column belongs to the heading, so rows start at 1.
  int at = 1;
  for (const room_media::ParticipantState& p : sorted) {
    // With no local id nobody counts as own, and every row is built as someone else's.
    const bool own = in_.localId && *in_.localId == p.participantId;
    std::string key = rowKey(p, own);
    auto found = rows_.find(p.participantId);
    std::unique_ptr<Row> row;
    if (found != rows_.end()) {
      row = std::move(found->second);
      // Rows taken over leave the old map, so what remains in it after the loop belongs to
      // participants who have gone.
      rows_.erase(found);
    } else {
      row = std::make_unique<Row>();
    }
    if (!row->widget || row->key != key) {
      if (row->widget) {
        row->widget->hide();
        // Deletion has to wait for the event loop: a rebuild can start in the click handler of
        // this very row's gear, and deleting at once would destroy the button while its handler
        // runs. The row is hidden first so that old and new are not seen together.
        row->widget->deleteLater();
      }
      row->widget = buildRow(p, own, this);
      // The search starts at the row and not at the list, because these names are the same in
      // every row.
      row->vad = row->widget->findChild<QLabel*>(QStringLiteral("participant-vad"));
      row->data = row->widget->findChild<QLabel*>(QStringLiteral("participant-data"));
      row->network = row->widget->findChild<QLabel*>(QStringLiteral("participant-network"));
      row->volume = row->widget->findChild<QSlider*>(QStringLiteral("participant-volume-") +
                                                     qs(p.participantId));
      row->percent = row->widget->findChild<QLabel*>(QStringLiteral("participant-volume-value"));
      // Forgets the old widget's tooltip, so that the comparison in showRowValues is made afresh
      // for the new one.
      row->tooltip.clear();
      row->key = std::move(key);
      ++rowBuilds_;
    }
    showRowValues(*row, p);
    // Moves the row to its place (a no-op when it is there already).
    if (column_->indexOf(row->widget) != at) {
      // Positions before this one are already settled, so the row is either further down or not in
      // the column yet, and taking it out does not shift the target. Replaced rows awaiting
      // deletion are still in the column and get pushed towards its end.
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

// Runs for each row on every rebuild, new or kept, so it must stay cheap and must not set off the
// row's own handlers.
void ParticipantsList::showRowValues(Row& row, const room_media::ParticipantState& p) {
  QString summary = qs(networkSummary(p));
  if (row.tooltip != summary) {
    row.widget->setToolTip(summary);
    row.tooltip = std::move(summary);
  }
  if (row.vad != nullptr) {
    const bool speaking = in_.speakingIds.contains(p.participantId);
    showIndicator(row.vad, speaking ? QStringLiteral("Speaking") : QStringLiteral("Quiet"),
                  speaking ? kRowIndicatorOn : kRowIndicatorOff, speaking);
  }
  if (row.data != nullptr) {
    showIndicator(
        row.data,
        p.receiving ? QStringLiteral("Data receiving") : QStringLiteral("No data received"),
        p.receiving ? kRowIndicatorOn : kRowIndicatorOff, p.receiving);
  }
  if (row.network != nullptr) {
    // Without an rttMs the health value is disregarded and the grey of unknown is shown. This
    // indicator passes on as true throughout, so it speaks by colour and label and is never struck
    // through.
    showIndicator(row.network, qs(networkLabel(p)),
                  healthColor(p.rttMs ? p.health : NetworkHealth::unknown), true);
  }
  if (row.volume == nullptr || row.percent == nullptr) return;
  // A volume chosen here is passed along with the participant's state, so that shownVolume can
  // take account of it; null means none was chosen.
  auto it = overrides_.find(p.participantId);
  const double value = shownVolume(p, it != overrides_.end() ? &it->second : nullptr);
  // Without the blocker, setValue would fire valueChanged, and merely showing a volume would
  // record it as the user's choice and send it out through setGain.
  const QSignalBlocker block(row.volume);
  // While the user holds the handle its position is theirs; moving it here would pull it from
  // under the pointer.
  if (!row.volume->isSliderDown()) {
    // Rounds because the division can fall just short of a whole step: with a step of 0.1, 0.3 /
    // 0.1 gives 2.9999999999999996, which a bare cast would turn into position 2 instead of 3.
    row.volume->setValue(static_cast<int>(std::lround(value / kVolumeStep)));
  }
  row.percent->setText(qs(volumePercent(value)));
  row.volume->setAccessibleName(qs("Volume for " + shownName(p) + " " + volumePercent(value)));
}

// Makes the widgets for one participant as things stand now. Object names matter here: rebuild
// finds the parts to update by them. The percent text is left empty and the indicators neutral for
// showRowValues to fill.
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
  // The trailing U+FE0E asks for the text form of the symbol, since an emoji glyph brings its own
  // colours and would not show the indicator's.
  line->addWidget(indicator(QString::fromUtf8("\U0001F399\uFE0E"), "participant-vad", row));
  line->addWidget(indicator(QString::fromUtf8("\u21C4"), "participant-data", row));
  line->addWidget(indicator(QString::fromUtf8("\u25B0"), "participant-network", row));
  line->addWidget(
      rowLabel(qs(" " + name), 14, web::colors::mainText, QFont::Bold, "participant-name", row));
  if (own && p.moderatorMuted) {
    line->addWidget(rowLabel(QString::fromUtf8(" \u00b7 Muted by host"), 11, kRowAmber,
                             QFont::Normal, "participant-availability", row));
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
    line->addWidget(new RowChip(QStringLiteral("Voice effects"), QColor(0x7E, 0x57, 0xC2),
                                Qt::white, "voice-fx-peer-chip", row));
  }
  if (p.isHost) {
    line->addWidget(new RowChip(QStringLiteral("Host / Performer"), kRowAmber,
                                QColor(0x1A, 0x1A, 0x1A), "participant-host-badge", row));
  }
  line->addStretch(1);

  // The click handler keeps its own copy of the callback. Muting and unmuting send the same
  // action; only the button's text and look depend on localMuted, which is in the key, so a
  // changed state brings a new button.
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
  // The gear opens the participant's volume: it says so, and whether open.
  const bool open = expanded_.contains(id);
  const QString details = (open ? QStringLiteral("Hide volume and details for ")
                                : QStringLiteral("Show volume and details for ")) +
                          qs(name);
  auto* gear = new web::SettingsBtn(
      QString::fromUtf8("\u2699"), [this, id] { toggleDetails(id); }, true, details, false, row);
  gear->setObjectName(QStringLiteral("participant-gear-") + qs(id));
  gear->setToolTip(details);
  gear->setCheckable(true);
  gear->setChecked(open);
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
    volumeRow->addWidget(rowLabel(QStringLiteral("Volume"), 13, web::colors::mainText,
                                  QFont::Normal, "participant-volume-label", details));
    auto* slider = new web::WebRangeSlider(details);
    slider->setObjectName(QStringLiteral("participant-volume-") + qs(id));
    // The slider works in whole steps, position times kVolumeStep being the volume. The range is
    // set before valueChanged is connected, so building a row never sends a gain.
    slider->setRange(0, static_cast<int>(std::lround(kVolumeMax / kVolumeStep)));
    volumeRow->addWidget(slider, 1);
    auto* percent = rowLabel(QString(), 13, web::colors::secondaryText, QFont::Normal,
                             "participant-volume-value", details);
    percent->setFixedWidth(48);
    volumeRow->addWidget(percent);
    // The slider is the context object, so the connection goes when the slider does. The text and
    // accessible name are updated here at once because a slider move does not cause a rebuild.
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

void ParticipantsList::setVolume(const std::string& id, double value) {
  // Recorded before the request goes out and whether or not setGain is set, so the next
  // showRowValues already works from the user's choice and not only from the participant's
  // reported state.
  overrides_[id] = value;
  if (in_.setGain) {
    // The clamp takes care of rounding at the top of the range, where position times step may land
    // a hair above the maximum, as 3 * 0.1 gives 0.30000000000000004. The override keeps the value
    // as it came.
    QCoro::Task<> task = in_.setGain(id, std::clamp(value, 0.0, kVolumeMax));
    base::runDetached(swallowFailure(std::move(task)), "participant gain");
  }
}

void ParticipantsList::toggleDetails(const std::string& id) {
  // erase returns how many entries it removed: 1 means the row was open and is now closed, 0 means
  // it was closed and is opened. The open flag is in the key, so the rebuild replaces just this
  // row.
  if (!expanded_.erase(id)) expanded_.insert(id);
  rebuild();
}

}  // namespace qv::settings

// The microphone and output columns of the settings dialog.
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "audio/method_channel_quorvanta_audio.h"
#include "base/detached_task.h"
#include "feature_api/ui/web/web_forms.h"
#include "settings/calibration_wizard.h"
#include "settings/settings_modal.h"
#include "settings/settings_model.h"
#include "settings/settings_text.h"
#include "settings/voice_setup_section.h"

namespace qv::settings {

namespace {

// One line, cut with an ellipsis.
class ElidedLine : public QLabel {
 public:
  ElidedLine(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // With the Ignored policy the text's width plays no part in the layout, so a long line cannot
    // widen the column.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setWordWrap(false);
  }

 protected:
  // Cuts the text anew for the current width at each paint, while text() keeps the full string.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(font());
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(text(), Qt::ElideRight, width()));
  }
};

// The widget owns the effect: installing another one, or nullptr, deletes it.
void setOpacity(QWidget* w, double opacity) {
  auto* effect = new QGraphicsOpacityEffect(w);
  effect->setOpacity(opacity);
  w->setGraphicsEffect(effect);
}

// "System default" carries no id; a bool marks it among the ids.
QVariant deviceKey(const std::optional<std::string>& id) {
  // The id and the "no id" case differ by variant type, so an empty string would still count as an
  // id.
  return id ? QVariant(qs(*id)) : QVariant(false);
}
std::optional<std::string> deviceIdOf(const QVariant& key) {
  // Without this test the marker would turn into the string "false" and be taken for a device id.
  if (key.typeId() == QMetaType::Bool) return std::nullopt;
  return key.toString().toStdString();
}

web::WebSelect::Items deviceItems(const DeviceSelect& select) {
  web::WebSelect::Items items;
  for (const auto& [id, name] : select.items) items.emplace_back(deviceKey(id), qs(name));
  return items;
}

const QString kMasterVolume = QStringLiteral("Master Volume");

// Gives a device drop-down new items, selection and identity in place:
// building a column anew costs milliseconds of style and font work.
void refillDeviceSelect(QWidget* holder, const DeviceSelect& select) {
  // The cast is unchecked, so holder must be null or a WebSelect.
  auto* field = holder != nullptr ? static_cast<web::WebSelect*>(holder)->field() : nullptr;
  if (field == nullptr) return;
  // Clearing, filling and selecting would otherwise emit index changes that look like a choice
  // made by the user.
  const QSignalBlocker block(field);
  field->clear();
  // Stays -1 when the selected id is not among the items, which leaves the drop-down without a
  // selection.
  int selected = -1;
  const QVariant value = deviceKey(select.value);
  for (const auto& [id, name] : select.items) {
    const QVariant key = deviceKey(id);
    // Read before the item is added, the count is the index the item will get: with two items
    // present, the third gets index 2.
    if (key == value) selected = field->count();
    field->addItem(qs(name), key);
  }
  field->setCurrentIndex(selected);
  field->setObjectName(qs(select.key));
}

// What a control built without a change action looks like: the drop-down
// disabled at 60 %, the check row disabled with its box at half opacity.
void lockSelect(QComboBox* field, bool locked) {
  // Returns when the field is already in the wanted state (enabled and not to be locked, or the
  // reverse), so repeated calls do not replace the effect.
  if (field == nullptr || field->isEnabled() != locked) return;
  field->setEnabled(!locked);
  if (locked) {
    setOpacity(field, 0.6);
  } else {
    field->setGraphicsEffect(nullptr);
  }
}

// The route and its note, or nothing.
void showRoute(QWidget* box, const audio_setup::AudioSetupState& s) {
  auto* label =
      box != nullptr ? box->findChild<QLabel*>(QStringLiteral("active-audio-route")) : nullptr;
  if (label == nullptr) return;
  const QString text = qs(routeText(s));
  // Setting the text just when it differs spares a new layout on state updates that leave the
  // route alone.
  if (label->text() != text) label->setText(text);
  box->setVisible(!text.isEmpty());
}

// Follows the same early exit as lockSelect, but dims the box alone, so the row's label stays
// fully readable.
void lockCheckRow(web::SettingsCheckRow* row, bool locked) {
  if (row == nullptr || row->isEnabled() != locked) return;
  row->setEnabled(!locked);
  row->setCursor(locked ? Qt::ArrowCursor : Qt::PointingHandCursor);
  if (locked) {
    setOpacity(row->box(), 0.5);
  } else {
    row->box()->setGraphicsEffect(nullptr);
  }
}

}  // namespace

// Both the lock display and the quality drop-down's change handler ask this, so what looks locked
// and what is refused follow one rule. Quality is stricter than the other controls, which lock on
// the busy flag alone.
bool SettingsModal::qualityLocked(CalibrationStep step) const {
  return busy_ || step == CalibrationStep::measuringNoise ||
         step == CalibrationStep::measuringVoice;
}

void SettingsModal::showColumnLocks() {
  if (!mic_ || !output_ || in_.audio == nullptr) return;
  const bool busy = busy_;
  // The device drop-downs are reached through the kept pointers, since refillDeviceSelect changes
  // the object names of their fields; the quality field keeps its name and can be looked up.
  auto fieldOf = [](QWidget* select) {
    return select != nullptr ? static_cast<web::WebSelect*>(select)->field() : nullptr;
  };
  lockSelect(mic_->findChild<QComboBox*>(QStringLiteral("audio-quality")),
             qualityLocked(in_.audio->state().step));
  lockSelect(fieldOf(inputSelect_), busy);
  lockSelect(fieldOf(outputSelect_), busy);
  lockCheckRow(mic_->findChild<web::SettingsCheckRow*>(QStringLiteral("settings-monitoring")),
               busy);
  if (auto* master = output_->findChild<web::SettingsRange*>(QStringLiteral("master-volume"))) {
    master->slider()->setEnabled(!busy);
  }
}

// Runs on each change that may affect the columns. It sums up what they show in two keys and
// prepares the voice setup inputs; then it either updates the existing widgets where a key changed
// or, when there are no columns yet, builds them.
void SettingsModal::rebuildColumns() {
  if (columnsHolder_ == nullptr || in_.audio == nullptr) return;
  const audio_setup::AudioSetupState& s = in_.audio->state();
  // Built once; everything they show follows in place (the voice setup
  // section moves the refine values itself): building them anew costs
  // milliseconds of style and font work per event.
  const DeviceSelect input = inputDeviceSelect(s);
  const std::optional<DeviceSelect> output = outputDeviceSelect(s);
  std::string valuesKey;
  // The separator after each part keeps neighbours apart: "ab" then "c" gives a different key from
  // "a" then "bc".
  auto addValue = [&valuesKey](const std::string& part) {
    valuesKey += part;
    valuesKey += '\x1f';
  };
  for (const auto& d : s.devices) addValue(d.id + "\x1e" + d.name + (d.isInput ? "i" : "o"));
  // "\x01" stands for no chosen device, which keeps that case distinct from an empty id.
  addValue(s.preferences.inputDeviceId.value_or("\x01"));
  addValue(s.preferences.outputDeviceId.value_or("\x01"));
  addValue(std::to_string(s.preferences.outputVolume));
  addValue(std::to_string(s.preferences.monitoring));
  addValue(std::string(audio_setup::storedName(s.preferences.quality)));
  // qualityTier is used without a null check, so it has to be set whenever audio is.
  addValue(in_.qualityTier->value());
  addValue(routeText(s));
  addValue(std::to_string(dvrWindow_));
  addValue(std::to_string(visualizerEnabled_));
  // The busy flag and the step only lock or unlock controls, in place too.
  const std::string locksKey = std::to_string(busy_) + std::to_string(qualityLocked(s.step));
  const bool calibrated = isCalibrated(s);
  VoiceSetupInputs voice;
  voice.calibrated = calibrated;
  voice.refine = s.preferences.voiceDsp;
  voice.onChange = [this](const SessionRefineSettings& next) {
    // The coroutine can outlive this lambda object, so it captures nothing and takes the settings
    // by value, which puts a copy in its own frame.
    auto apply = [](SettingsAudio& audio, SessionRefineSettings settings) -> QCoro::Task<> {
      try {
        // Starting the call and awaiting it both sit inside the try, so a failure in either one
        // ends here and does not reach runDetached.
        QCoro::Task<> task = audio.setVoiceDspSettings(settings);
        co_await std::move(task);
      } catch (...) {
        // The service shows "Voice DSP settings could not be applied."
      }
    };
    base::runDetached(apply(*in_.audio, next), "settings refine");
  };
  voice.onCalibrate = [this] {
    // A supplied openWizard replaces the built-in wizard entirely; the code below is then not
    // reached.
    if (in_.openWizard) {
      in_.openWizard(this);
      return;
    }
    // Left empty when in_.join is not set, so the wizard can tell that there is nothing to join.
    std::function<QCoro::Task<>()> join;
    if (in_.join) join = [this] { return this->join(); };
    base::runDetached(showCalibrationWizard(this, join, in_.microphonePermission, *in_.audio),
                      "calibration wizard");
  };
  voice.speakingInSession = in_.shell.speakingInSession;
  voice.locked = voiceSetupLocked(busy_, s.step);
  voice.status = voiceSetupStatus(s);

  // The usual path once the columns exist. Values and locks are compared separately, so a busy
  // change does not refill the drop-downs.
  if (columns_ && mic_ && output_) {
    if (valuesKey != valuesKey_) {
      valuesKey_ = valuesKey;
      showColumnValues(input, output);
    }
    if (locksKey != locksKey_) {
      locksKey_ = locksKey;
      showColumnLocks();
    }
    // Passed on even when both keys are unchanged, because the refine settings, the calibration
    // result and the speaking flag are not part of either key.
    voiceSetup_->setInputs(std::move(voice));
    return;
  }
  // Stored before building, so the next event with the same values finds nothing to do.
  valuesKey_ = valuesKey;
  locksKey_ = locksKey;
  ++columnBuilds_;
  // The voice setup section lives on across rebuilds (its "Refine" state).
  if (voiceSetup_) {
    // Taken out of the old microphone column first; as its child, the section would be deleted
    // along with it below.
    voiceSetup_->setParent(nullptr);
    voiceSetup_->setInputs(std::move(voice));
  } else {
    voiceSetup_ = new VoiceSetupSection(std::move(voice));
  }
  // Kept aside because mic_ and output_ are overwritten before the old columns are released.
  QWidget* oldMic = mic_;
  QWidget* oldOutput = output_;
  inputSelect_ = nullptr;
  outputSelect_ = nullptr;
  dvrSelect_ = nullptr;
  visualizer_ = nullptr;
  mic_ = micColumn(columnsHolder_);
  output_ = outputColumn(columnsHolder_);
  for (QWidget* old : {oldMic, oldOutput}) {
    if (old == nullptr) continue;
    old->hide();
    // Deletion waits for the event loop, so a control whose signal led here still exists until its
    // handler has returned.
    old->deleteLater();
  }
  stacked_.reset();
  placeColumns();
  // Has to come last: the columns are built unlocked, and this call needs both mic_ and output_ in
  // place.
  showColumnLocks();
}

// Puts the existing columns into a new frame, one above the other or side by side, without
// building their controls again. A window exactly kStackedUpTo wide is still stacked.
void SettingsModal::placeColumns() {
  if (!mic_ || !output_) return;
  const bool stacked = windowWidth() <= kStackedUpTo;
  stacked_ = stacked;
  QWidget* old = columns_;
  auto* frame = new QWidget(columnsHolder_);
  frame->setObjectName(stacked ? QStringLiteral("settings-columns-stacked")
                               : QStringLiteral("settings-columns-side"));
  QBoxLayout* layout = stacked ? static_cast<QBoxLayout*>(new QVBoxLayout(frame))
                               : static_cast<QBoxLayout*>(new QHBoxLayout(frame));
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(stacked ? 24 : 0);
  // Moving both columns to the new frame before the old one is released keeps them from being
  // deleted with it.
  mic_->setParent(frame);
  output_->setParent(frame);
  if (stacked) {
    // Clears the 20-pixel inner margin that an earlier side-by-side placement may have left.
    mic_->layout()->setContentsMargins(0, 0, 0, 0);
    output_->layout()->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(mic_);
    layout->addWidget(output_);
  } else {
    // Two equal halves of equal height, a 1-pixel divider between them.
    mic_->layout()->setContentsMargins(0, 0, 20, 0);
    // With the margin of the other column and the divider, the contents stand 20 + 1 + 20 = 41
    // pixels apart.
    output_->layout()->setContentsMargins(20, 0, 0, 0);
    layout->addWidget(mic_, 1);
    auto* divider = new QFrame(frame);
    divider->setObjectName(QStringLiteral("settings-columns-divider"));
    divider->setFixedWidth(1);
    divider->setStyleSheet(QStringLiteral("background:%1;").arg(web::css(web::colors::divider)));
    layout->addWidget(divider);
    layout->addWidget(output_, 1);
  }
  if (old != nullptr) {
    old->hide();
    old->deleteLater();
  }
  columns_ = frame;
  columnsHolder_->layout()->addWidget(frame);
  // Changing a widget's parent hides it, so the columns have to be shown again.
  mic_->show();
  output_->show();
  frame->show();
}

// Expects voiceSetup_ to exist already, since the section is placed into this column;
// rebuildColumns creates it first. The object names set here are what showColumnLocks and
// showColumnValues later search for.
QWidget* SettingsModal::micColumn(QWidget* parent) {
  const audio_setup::AudioSetupState& s = in_.audio->state();
  auto* column = new QWidget(parent);
  column->setObjectName(QStringLiteral("settings-mic-column"));
  auto* col = new QVBoxLayout(column);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  web::WebSelect::Items qualities;
  for (const QualityChoice& c : kQualityChoices) {
    // The quality is stored as an int; the change handler casts it back, and showColumnValues
    // finds the entry by the same int.
    qualities.emplace_back(QVariant(static_cast<int>(c.quality)), QString::fromUtf8(c.label));
  }
  // Built unlocked; showColumnLocks locks what the busy flag and the step
  // lock.
  auto* quality = new web::WebSelect(
      QStringLiteral("Audio quality"), QVariant(static_cast<int>(s.preferences.quality)), qualities,
      [this](const QVariant& v) {
        // Asked again at the time of the change, because the step may have moved on since the
        // drop-down was last locked or unlocked.
        if (qualityLocked(in_.audio->state().step)) return;
        const auto q = static_cast<AudioQuality>(v.toInt());
        run([this, q] { return in_.audio->setQuality(q); });
      },
      QString(), 4, QStringLiteral("audio-quality"), column);
  col->addWidget(quality);
  auto* line = new ElidedLine(qs(qualityLine(in_.qualityTier->value())), column);
  line->setObjectName(QStringLiteral("audio-quality-line"));
  line->setFont(web::WebTheme::text(13));
  setOpacity(line, 0.75);
  col->addWidget(line);

  col->addWidget(web::settingsHeading(QStringLiteral("Microphone Settings"), 20, 10, column));
  const DeviceSelect input = inputDeviceSelect(s);
  auto* inputSelect = new web::WebSelect(
      QStringLiteral("Input Device"), deviceKey(input.value), deviceItems(input),
      [this](const QVariant& v) {
        auto id = deviceIdOf(v);
        // The id is captured by value, as the local variable is gone once this handler returns.
        run([this, id] { return in_.audio->setInputDevice(id); });
      },
      QString(), 12, qs(input.key), column);
  col->addWidget(inputSelect);
  // Kept so that later updates can refill and lock the drop-down in place.
  inputSelect_ = inputSelect;

  auto* rule = new QFrame(column);
  rule->setFixedHeight(1);
  rule->setStyleSheet(QStringLiteral("background:%1;").arg(web::css(web::colors::divider)));
  col->addWidget(rule);
  col->addSpacing(10);
  auto* monitorLabel = settingsLabel(QStringLiteral("Hear yourself (Wear Headphones First)"), 13.6,
                                     web::colors::mainText, QFont::DemiBold, nullptr);
  auto* monitoring = new web::SettingsCheckRow(
      s.preferences.monitoring,
      [this](bool on) { run([this, on] { return in_.audio->setMonitoring(on); }); }, monitorLabel,
      false, column);
  monitoring->setObjectName(QStringLiteral("settings-monitoring"));
  col->addWidget(monitoring);
  col->addSpacing(16);
  voiceSetup_->setParent(column);
  col->addWidget(voiceSetup_);
  // setParent hid the section, so it needs an explicit show.
  voiceSetup_->show();
  // Takes up the spare height, which keeps the controls at the top when the other column is
  // taller.
  col->addStretch(1);
  return column;
}

// Builds the output column from the current state. Parts that may have nothing to show are created
// all the same and hidden, so that showColumnValues can bring them up later without a rebuild.
QWidget* SettingsModal::outputColumn(QWidget* parent) {
  const audio_setup::AudioSetupState& s = in_.audio->state();
  auto* column = new QWidget(parent);
  column->setObjectName(QStringLiteral("settings-output-column"));
  auto* col = new QVBoxLayout(column);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  col->addWidget(web::settingsHeading(QStringLiteral("Output Settings"), 0, 10, column));

  // A volume still being dragged or stored wins over the saved one, which may lag behind it.
  const double volume = pendingVolume_.value_or(s.preferences.outputVolume);
  // Dragging changes the shown value alone; the service is called on release, so one drag causes
  // one store and not one per step.
  auto onVolume = [this](double v) {
    if (busy_) return;
    pendingVolume_ = v;
    showPendingVolume();
  };
  auto onRelease = [this](double v) {
    pendingVolume_ = v;
    run([this, v]() -> QCoro::Task<> {
      // The dialog may be destroyed while the store is awaited. The token lives in the coroutine's
      // frame, so clear can test it before touching any member.
      auto alive = alive_.token();
      auto clear = [this, alive] {
        if (!alive) return;
        pendingVolume_.reset();
        showPendingVolume();
      };
      try {
        QCoro::Task<> store = in_.audio->setOutputVolume(v);
        co_await std::move(store);
      } catch (...) {
        // Dropping the pending value makes the slider fall back to the service's volume; the
        // rethrow still passes the failure on to run.
        clear();
        throw;
      }
      // After a successful store the display follows the service's state again.
      clear();
    });
  };
  auto* master = new web::SettingsRange(kMasterVolume, volume, 0, 2, qs(volumeText(volume)), 0.05,
                                        onVolume, onRelease, 12, column);
  master->setObjectName(QStringLiteral("master-volume"));
  col->addWidget(master);

  // Always built, hidden while there is no output device.
  const std::optional<DeviceSelect> output = outputDeviceSelect(s);
  // An empty selection stands in when there is no output, so the drop-down can be built either
  // way.
  const DeviceSelect shownOutput = output.value_or(DeviceSelect{});
  auto* select = new web::WebSelect(
      QStringLiteral("Output Device"), deviceKey(shownOutput.value), deviceItems(shownOutput),
      [this](const QVariant& v) {
        auto id = deviceIdOf(v);
        run([this, id] { return in_.audio->setOutputDevice(id); });
      },
      QString(), 12, qs(shownOutput.key), column);
  col->addWidget(select);
  select->setVisible(output.has_value());
  outputSelect_ = select;
  // Always built, hidden while there is no route: a route change only
  // changes its text.
  auto* routeBox = new QWidget(column);
  routeBox->setObjectName(QStringLiteral("active-audio-route-box"));
  auto* routeLayout = new QVBoxLayout(routeBox);
  routeLayout->setContentsMargins(0, 0, 0, 12);
  routeLayout->setSpacing(0);
  routeLayout->addWidget(settingsLabel(QString(), 12, web::colors::secondaryText, QFont::Normal,
                                       routeBox, "active-audio-route"));
  col->addWidget(routeBox);
  // Fills in the text and decides whether the box is visible; the label above is created empty.
  showRoute(routeBox, s);

  web::WebSelect::Items windows;
  for (const DvrChoice& c : kDvrWindowChoices) {
    windows.emplace_back(QVariant(static_cast<qlonglong>(c.seconds)), QString::fromUtf8(c.label));
  }
  const std::int64_t shownWindow = dvrSelectValue(dvrWindow_);
  // The duration can be changed outside a session and when someone listens for it; otherwise the
  // drop-down gets an empty function and so no change action.
  const bool dvrEnabled = !in_.sessionActive && static_cast<bool>(in_.shell.dvrWindowChanged);
  auto* dvr = new web::WebSelect(
      QStringLiteral("Livestream Recording Duration"),
      QVariant(static_cast<qlonglong>(shownWindow)), windows,
      dvrEnabled ? [this](const QVariant& v) {
        // The member is set first because rebuildColumns puts it into the values key; the columns
        // show the new choice before the callback hears of it.
        dvrWindow_ = v.toLongLong();
        rebuildColumns();
        in_.shell.dvrWindowChanged(dvrWindow_);
      }
                 : std::function<void(const QVariant&)>(),
      QStringLiteral("Configures rewind buffer history retained for live playback. Set prior to "
                     "connecting."),
      12, QStringLiteral("dvr-%1").arg(shownWindow), column);
  col->addWidget(dvr);
  dvrSelect_ = dvr;

  auto* label = new QWidget();
  auto* ll = new QVBoxLayout(label);
  ll->setContentsMargins(0, 0, 0, 0);
  ll->setSpacing(2);
  ll->addWidget(settingsLabel(QStringLiteral("Display Visualizer"), 14, web::colors::mainText,
                              QFont::Normal, label));
  ll->addWidget(settingsLabel(QStringLiteral("May improve performance on some devices."), 12.5,
                              web::colors::fieldHint, QFont::Normal, label));
  auto* visualizer = new web::SettingsCheckRow(
      visualizerEnabled_,
      [this](bool on) {
        // Same order as for the recording duration: store, refresh the columns, then notify, here
        // through an optional callback.
        visualizerEnabled_ = on;
        rebuildColumns();
        if (in_.visualizerChanged) in_.visualizerChanged(on);
      },
      label, true, column);
  visualizer->setObjectName(QStringLiteral("settings-visualizer"));
  // Its label is a column of two texts, which gives the row no name.
  visualizer->setAccessibleName(QStringLiteral("Display Visualizer"));
  col->addWidget(visualizer);
  visualizer_ = visualizer;
  col->addStretch(1);
  return column;
}

// Writes the current values into the existing widgets. rebuildColumns calls it when the values key
// has changed; locks are left to showColumnLocks.
void SettingsModal::showColumnValues(const DeviceSelect& input,
                                     const std::optional<DeviceSelect>& output) {
  const audio_setup::AudioSetupState& s = in_.audio->state();
  refillDeviceSelect(inputSelect_, input);
  if (outputSelect_) {
    // Without outputs it keeps no stale id a lookup could find.
    refillDeviceSelect(outputSelect_, output.value_or(DeviceSelect{}));
    outputSelect_->setVisible(output.has_value());
  }
  if (dvrSelect_) {
    if (QComboBox* field = static_cast<web::WebSelect*>(dvrSelect_.data())->field()) {
      const std::int64_t shown = dvrSelectValue(dvrWindow_);
      // Selecting the entry in code must not run the change handler, which would call
      // rebuildColumns again from within this update.
      const QSignalBlocker block(field);
      // findData gives -1 for a value that is not offered, which clears the selection.
      field->setCurrentIndex(field->findData(QVariant(static_cast<qlonglong>(shown))));
      field->setObjectName(QStringLiteral("dvr-%1").arg(shown));
    }
  }
  if (visualizer_) {
    auto* row = static_cast<web::SettingsCheckRow*>(visualizer_.data());
    row->setValue(visualizerEnabled_);
  }
  if (mic_) {
    if (auto* quality = mic_->findChild<QComboBox*>(QStringLiteral("audio-quality"))) {
      // Blocked for the same reason: the handler would send the quality just read from the service
      // back to it.
      const QSignalBlocker block(quality);
      quality->setCurrentIndex(
          quality->findData(QVariant(static_cast<int>(s.preferences.quality))));
    }
    if (auto* line = mic_->findChild<QLabel*>(QStringLiteral("audio-quality-line"))) {
      line->setText(qs(qualityLine(in_.qualityTier->value())));
      line->update();
    }
    if (auto* row =
            mic_->findChild<web::SettingsCheckRow*>(QStringLiteral("settings-monitoring"))) {
      row->setValue(s.preferences.monitoring);
    }
  }
  if (output_) showRoute(output_->findChild<QWidget*>(QStringLiteral("active-audio-route-box")), s);
  // Goes through the pending value, so a refresh during a drag or a store does not pull the slider
  // back to the old volume.
  showPendingVolume();
}

// The one place that updates the slider and its text after the build, used while dragging, after a
// store and on each value refresh. It does nothing before the output column exists.
void SettingsModal::showPendingVolume() {
  if (!output_ || in_.audio == nullptr) return;
  auto* range = output_->findChild<web::SettingsRange*>(QStringLiteral("master-volume"));
  const double volume = pendingVolume_.value_or(in_.audio->state().preferences.outputVolume);
  showRangeValue(range, kMasterVolume, volume, 0, 2, qs(volumeText(volume)));
}

}  // namespace qv::settings

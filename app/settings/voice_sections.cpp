/*
 * Builds the settings sections for microphone processing, call tuning and drive mode, along with
 * the drive mode switches and the chip. The widgets hold almost no state of their own: a control
 * writes to a shared settings object, that object notifies its listeners, and the section's
 * rebuild() draws the new values. A rebuild normally replaces the whole content widget; the drive
 * mode section updates in place where it can, so a slider survives being dragged. Settings load in
 * detached coroutines, so a section is drawn at once and again when values arrive. The microphone
 * section also polls the input device while it is visible.
 */
#include "settings/voice_sections.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "audio/drive_mode.h"
#include "audio/input_channel_settings.h"
#include "audio/platform_voice_loader.h"
#include "audio/platform_voice_processing.h"
#include "audio/voice_signals.h"
#include "base/detached_task.h"
#include "feature_api/ui/web/web_buttons.h"
#include "feature_api/ui/web/web_forms.h"
#include "feature_api/ui/web/web_theme.h"
#include "room_media/core/call_diag_log.h"
#include "room_media/core/call_tuning.h"
#include "room_media/core/call_tuning_loader.h"
#include "settings/settings_modal.h"
#include "settings/settings_text.h"

namespace qv::settings {

namespace {

// The id is also the style sheet selector, which keeps the border on this frame; a rule without it
// would be inherited by the labels and rows inside. The layout comes back through the pointer so
// that callers can fill it.
QFrame* voiceBox(QWidget* parent, const QString& id, QVBoxLayout** layout) {
  auto* box = new QFrame(parent);
  box->setObjectName(id);
  box->setStyleSheet(QStringLiteral("#%1{border:1px solid %2;border-radius:8px;}")
                         .arg(id, web::css(web::colors::modalBorder)));
  *layout = new QVBoxLayout(box);
  (*layout)->setContentsMargins(12, 10, 12, 12);
  (*layout)->setSpacing(8);
  return box;
}

// Replaces the owner's content and returns the empty column to fill. The owner needs a layout
// already, which holdContent provides.
QVBoxLayout* freshVoiceContent(QPointer<QWidget>& content, QWidget* owner) {
  if (content) {
    content->hide();
    // Deletion waits for the event loop because a rebuild is often started by a control inside
    // this very content, whose signal handler is still running. Hiding it first keeps the old and
    // new content from showing together until then.
    content->deleteLater();
  }
  content = new QWidget(owner);
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  owner->layout()->addWidget(content);
  return col;
}

// Shows the fresh content once it is filled: children added to a shown
// widget stay hidden until shown themselves.
struct ShowWhenBuilt {
  QPointer<QWidget>& content;
  QWidget* owner;
  // Runs on every way out of a rebuild, including an early return. A hidden owner needs nothing
  // here: its content appears together with it.
  ~ShowWhenBuilt() {
    if (content && owner->isVisible()) content->show();
  }
};

// Has to run before the first rebuild, which adds the content to this layout.
void holdContent(QWidget* owner) {
  auto* layout = new QVBoxLayout(owner);
  layout->setContentsMargins(0, 0, 0, 0);
}

// Takes the function by value, so the copy and whatever it captured live in the coroutine until
// the load ends, even if the section that started it is gone. An empty function counts as nothing
// to load.
QCoro::Task<> runQuietly(std::function<QCoro::Task<>()> fn) {
  if (!fn) co_return;
  try {
    QCoro::Task<> task = fn();
    co_await std::move(task);
  } catch (...) {
    // A settings file that cannot be read leaves the defaults.
  }
}

// 0 stands for "Automatic" (no value) among the choices.
QVariant optionalKey(const std::optional<int>& v) {
  return QVariant(v.value_or(0));
}
// Reverse of optionalKey: 24 becomes 24, 0 becomes no value. Data that is not a number also
// converts to 0 and so means "Automatic".
std::optional<int> optionalOf(const QVariant& key) {
  const int v = key.toInt();
  return v == 0 ? std::nullopt : std::optional<int>(v);
}

// One row of the advanced settings. The id names the slider and, with "-value" added, the label
// beside it.
struct DriveRange {
  const char* id;
  const char* title;
  double min;
  double max;
  const char* unit;
};
// The order is a contract: the index selects the getter in driveValue and the argument of
// setAdvanced. A new or moved row needs changes in both, and in the loops that count to 3.
constexpr DriveRange kDriveRanges[] = {
    {"drive-floor", "Background level between words", audio::DriveModeSettings::kMinFloorDb,
     audio::DriveModeSettings::kMaxFloorDb, " dB"},
    {"drive-hold", "Hold after speech", audio::DriveModeSettings::kMinHoldMs,
     audio::DriveModeSettings::kMaxHoldMs, " ms"},
    {"drive-rolloff", "Rumble cut-off", audio::DriveModeSettings::kMinHpfHz,
     audio::DriveModeSettings::kMaxHpfHz, " Hz"},
};

// Index 0 is the floor and 1 the hold time; any other index gives the high-pass frequency.
double driveValue(const audio::DriveModeSettings& s, int which) {
  return which == 0 ? s.floorDb() : which == 1 ? s.holdMs() : s.hpfHz();
}

// Rounds to a whole number, halves away from zero: -20.4 with " dB" reads "-20 dB".
QString driveValueText(double v, const char* unit) {
  return QString::number(static_cast<long long>(std::llround(v))) + QString::fromUtf8(unit);
}

}  // namespace

// Collects the shared instances for use in the app. copyText is left empty, which makes copyLog
// use the system clipboard.
VoiceSettingsObjects VoiceSettingsObjects::processWide(
    std::shared_ptr<persistence::AppPersistence> store, base::Scheduler& scheduler) {
  VoiceSettingsObjects o;
  o.tuning = &room_media::CallTuning::instance();
  o.diagLog = &room_media::CallDiagLog::instance();
  o.platformVoice = &audio::PlatformVoiceProcessing::instance();
  o.inputChannels = &audio::InputChannelSettings::instance();
  o.driveMode = &audio::DriveModeSettings::instance();
  o.voiceFx = &audio::VoiceFxCallFlag::instance();
  // The loaders hold the store by shared pointer, so it lives at least as long as any copy of this
  // bundle.
  o.ensureCallTuningLoaded = [store] { return room_media::ensureCallTuningLoaded(store); };
  o.ensurePlatformVoiceLoaded = [store] { return audio::ensurePlatformVoiceLoaded(store); };
  // Only the address is kept, so the scheduler has to outlive the sections that poll with it.
  o.scheduler = &scheduler;
  return o;
}

// Fills the slots with factories; no section exists until one is called. Each factory keeps its
// own copy of the bundle, but the pointers inside still refer to the same settings objects, so
// those must outlive the factories and be set by the time a factory runs.
void addVoiceSections(SettingsSectionSlots& sectionSlots, VoiceSettingsObjects objects) {
  sectionSlots.platformVoice = [objects](QWidget* parent) -> QWidget* {
    return new PlatformVoiceSection(objects, parent);
  };
  sectionSlots.driveMode = [objects](QWidget* parent) -> QWidget* {
    return new DriveModeSection(*objects.driveMode, parent);
  };
  sectionSlots.callTuning = [objects](QWidget* parent) -> QWidget* {
    return new CallTuningSection(objects, parent);
  };
}

QLabel* driveModeChip(QWidget* parent) {
  auto* chip = new QLabel(QStringLiteral("Drive mode"), parent);
  // DriveModeSection::rebuild searches for this name to learn whether the chip is on screen, so
  // the two must stay the same.
  chip->setObjectName(QStringLiteral("drive-mode-chip"));
  chip->setFont(web::WebTheme::text(11, QFont::Bold));
  chip->setStyleSheet(
      QStringLiteral("background:#1E88E5;color:white;border-radius:4px;"
                     "padding:1px 6px;"));
  chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return chip;
}

// The title and hint form the row's label, and the title alone becomes the accessible name. The
// value is fixed when the row is built; a later change in the settings shows through a rebuild
// that makes a new row.
QWidget* hintedCheckRow(const QString& title, const QString& hint, bool value,
                        std::function<void(bool)> onChange, const QString& id, QWidget* parent) {
  auto* label = new QWidget();
  auto* ll = new QVBoxLayout(label);
  ll->setContentsMargins(0, 0, 0, 0);
  ll->setSpacing(2);
  ll->addWidget(settingsLabel(title, 14, web::colors::mainText, QFont::Normal, label));
  ll->addWidget(settingsLabel(hint, 12, web::colors::secondaryText, QFont::Normal, label));
  auto* row = new web::SettingsCheckRow(value, std::move(onChange), label, true, parent);
  row->setObjectName(id);
  row->setAccessibleName(title);
  return row;
}

// ---- drive mode switches ----------------------------------------------------

DriveModeMicSwitch::DriveModeMicSwitch(audio::DriveModeSettings& settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
  holdContent(this);
  sub_ = settings_.listen([this] { rebuild(); });
  // Listening only covers later changes, so the first content is built directly.
  rebuild();
}

void DriveModeMicSwitch::rebuild() {
  QVBoxLayout* col = freshVoiceContent(content_, this);
  ShowWhenBuilt shown{content_, this};
  // The callback holds the settings and not this widget. Setting the value can trigger a rebuild
  // that discards the row while its own callback is still on the stack, which works because the
  // old content is deleted later.
  auto* s = &settings_;
  col->addWidget(hintedCheckRow(
      QStringLiteral("My mic"), QStringLiteral("Applies to the sound you send."), s->mic(),
      [s](bool on) { s->setMic(on); }, QStringLiteral("drive-mode-my-mic"), content_));
}

DriveModeListenerSwitch::DriveModeListenerSwitch(audio::DriveModeSettings& settings,
                                                 std::string participantId, QWidget* parent)
    : QWidget(parent), settings_(settings), participantId_(std::move(participantId)) {
  holdContent(this);
  sub_ = settings_.listen([this] { rebuild(); });
  rebuild();
}

void DriveModeListenerSwitch::rebuild() {
  QVBoxLayout* col = freshVoiceContent(content_, this);
  ShowWhenBuilt shown{content_, this};
  auto* s = &settings_;
  // A copy of the id goes into the callback, so the callback does not depend on this widget's
  // member.
  const std::string id = participantId_;
  col->addWidget(hintedCheckRow(
      QStringLiteral("Drive mode"),
      QStringLiteral("Applies to what you hear from this person, on this device only."),
      s->listening(id), [s, id](bool on) { s->setListening(id, on); },
      QStringLiteral("participant-drive-") + qs(id), content_));
}

// ---- call tuning --------------------------------------------------------------

CallTuningSection::CallTuningSection(VoiceSettingsObjects objects, QWidget* parent)
    : QWidget(parent), in_(std::move(objects)) {
  setObjectName(QStringLiteral("call-tuning-section"));
  holdContent(this);
  // The load may finish at once or much later. In the first case the rebuild at the end of the
  // constructor already shows the loaded values, in the second the tuning listener redraws them.
  base::runDetached(runQuietly(in_.ensureCallTuningLoaded), "call tuning load");
  // Settings, live numbers and log entries all lead to the same full rebuild, so any of them
  // replaces every control in the section.
  tuningSub_ = in_.tuning->listen([this] { rebuild(); });
  statsSub_ = in_.tuning->listenLiveStats([this] { rebuild(); });
  logSub_ = in_.diagLog->listen([this] { rebuild(); });
  rebuild();
}

// Nothing kept in a child widget survives this. State that has to last from one rebuild to the
// next, such as copied_, belongs in the section.
void CallTuningSection::rebuild() {
  QVBoxLayout* outer = freshVoiceContent(content_, this);
  ShowWhenBuilt shown{content_, this};
  QVBoxLayout* col = nullptr;
  QFrame* box = voiceBox(content_, QStringLiteral("call-tuning-box"), &col);
  outer->addWidget(box);
  room_media::CallTuning* t = in_.tuning;
  col->addWidget(web::settingsHeading(QStringLiteral("Call tuning"), 0, 0, box));
  col->addWidget(web::fieldHint(
      QStringLiteral("Changes apply to the running call at once. Try one thing at a time while "
                     "you talk."),
      box));

  web::WebSelect::Items jitter;
  // The item data is the enum value as an int, which the change handler casts back, so the labels
  // can change freely.
  for (room_media::JitterMode m : room_media::kJitterModes) {
    jitter.emplace_back(QVariant(static_cast<int>(m)),
                        QString::fromUtf8(std::string(room_media::jitterInfo(m).label).c_str()));
  }
  // This select and the two below show the values in force, not the stored ones. While a temporary
  // fix is active they therefore show the fix's values, and a choice made here goes to the normal
  // setters.
  col->addWidget(new web::WebSelect(
      QStringLiteral("Jitter buffer (what you hear from the other person)"),
      QVariant(static_cast<int>(t->effectiveJitter())), jitter,
      [t](const QVariant& v) { t->setJitter(static_cast<room_media::JitterMode>(v.toInt())); },
      QString(), 0, QStringLiteral("call-tuning-jitter"), box));

  // The entry with 0 matches what optionalKey returns for no value; without it an automatic
  // bitrate would have no matching item.
  web::WebSelect::Items kbps = {{QVariant(0), QStringLiteral("Automatic")}};
  for (int k : {16, 24, 32, 48, 64, 96, 128}) {
    kbps.emplace_back(QVariant(k), QStringLiteral("%1 kbps").arg(k));
  }
  col->addWidget(new web::WebSelect(
      QStringLiteral("Opus bitrate (what you send)"), optionalKey(t->effectiveKbps()), kbps,
      [t](const QVariant& v) { t->setOpusKbps(optionalOf(v)); }, QString(), 0,
      QStringLiteral("call-tuning-kbps"), box));

  const web::WebSelect::Items frames = {{QVariant(0), QStringLiteral("Automatic")},
                                        {QVariant(20), QStringLiteral("20 ms (lowest delay)")},
                                        {QVariant(40), QStringLiteral("40 ms (fewer packets)")}};
  col->addWidget(new web::WebSelect(
      QStringLiteral("Packet length"), optionalKey(t->effectiveFrameMs()), frames,
      [t](const QVariant& v) { t->setFrameMs(optionalOf(v)); }, QString(), 0,
      QStringLiteral("call-tuning-frame"), box));

  const std::string& stats = t->liveStats();
  QLabel* live = nullptr;
  if (stats.empty()) {
    live = web::fieldHint(QStringLiteral("Live numbers appear here during a call."), box);
  } else {
    live = settingsLabel(qs(stats), 12, web::colors::secondaryText, QFont::Normal, box);
    // A fixed-width font keeps the columns of numbers steady as they change, and the text can be
    // selected for copying.
    live->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    live->setTextInteractionFlags(Qt::TextSelectableByMouse);
  }
  // Both forms get the same name, so a lookup works with or without a running call.
  live->setObjectName(QStringLiteral("call-tuning-live"));
  col->addWidget(live);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  const QString copyLabel =
      copied_
          ? QStringLiteral("Copied (%1 lines)").arg(static_cast<qulonglong>(in_.diagLog->length()))
          : QStringLiteral("Copy call log");
  auto* copy = new web::SettingsBtn(
      copyLabel, [this] { copyLog(); }, true, std::nullopt, false, box);
  copy->setObjectName(QStringLiteral("call-tuning-copy-log"));
  auto* clear = new web::SettingsBtn(
      QStringLiteral("Clear log"),
      [this] {
        // The log's own notification rebuilds; copied goes first.
        copied_ = false;
        in_.diagLog->clear();
        // Draws the section directly, so resetting the button does not depend on the log sending a
        // notification.
        rebuild();
      },
      true, std::nullopt, false, box);
  clear->setObjectName(QStringLiteral("call-tuning-clear-log"));
  buttons->addWidget(copy);
  buttons->addWidget(clear);
  buttons->addStretch(1);
  col->addLayout(buttons);
}

// The text is taken first and then goes to the supplied hook if there is one, else to the system
// clipboard. Having neither, or a hook that throws, leaves copied_ as it was.
void CallTuningSection::copyLog() {
  const std::string text = in_.diagLog->text();
  try {
    if (in_.copyText) {
      in_.copyText(text);
    } else if (QClipboard* clipboard = QGuiApplication::clipboard()) {
      clipboard->setText(qs(text));
    } else {
      return;
    }
  } catch (...) {
    return;  // the button keeps its text
  }
  // Has to be set before the rebuild, which chooses the button text from it.
  copied_ = true;
  rebuild();
}

// ---- microphone processing ------------------------------------------------------

PlatformVoiceSection::PlatformVoiceSection(VoiceSettingsObjects objects, QWidget* parent)
    : QWidget(parent), in_(std::move(objects)) {
  setObjectName(QStringLiteral("platform-voice-section"));
  holdContent(this);
  voiceSub_ = in_.platformVoice->listen([this] { rebuild(); });
  inputsSub_ = in_.inputChannels->listen([this] { rebuild(); });
  // The lambda captures nothing and gets the section and its lifetime token as parameters. Those
  // are kept by the coroutine, while captures would be lost with the lambda when the constructor
  // ends.
  auto start = [](PlatformVoiceSection* self, base::LifetimeToken alive) -> QCoro::Task<> {
    QCoro::Task<> load = runQuietly(self->in_.ensurePlatformVoiceLoaded);
    co_await std::move(load);
    // The section may have been destroyed while the load was waiting, so the token is checked
    // before self is touched again.
    if (!alive) co_return;
    self->loaded_ = true;
    // Reads the device once right after the load instead of leaving the inputs box to the first
    // poll.
    self->refreshInputs();
  };
  base::runDetached(start(this, alive_.token()), "platform voice load");
  rebuild();
}

// Polling runs only while the section is visible. The active check keeps repeated show events from
// starting a second timer, and without a scheduler there is no polling at all.
void PlatformVoiceSection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (in_.scheduler != nullptr && !poll_.active()) {
    poll_ = in_.scheduler->every(kPollPeriod, [this] { refreshInputs(); });
  }
}

void PlatformVoiceSection::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // The next show starts a new timer with a full period ahead of it.
  poll_.cancel();
}

// Starts a read and returns without waiting. A changed result arrives through the inputs listener,
// which rebuilds the section. The coroutine receives the settings object and not the section, so
// it can finish after the section is gone, and a failed read is dropped because the next poll
// tries again.
void PlatformVoiceSection::refreshInputs() {
  auto refresh = [](audio::InputChannelSettings& inputs) -> QCoro::Task<> {
    try {
      QCoro::Task<> task = inputs.refresh();
      co_await std::move(task);
    } catch (...) {
    }
  };
  base::runDetached(refresh(*in_.inputChannels), "input channels refresh");
}

// Draws the processing switches in every case and the inputs box only for a device with more than
// one channel.
void PlatformVoiceSection::rebuild() {
  QVBoxLayout* outer = freshVoiceContent(content_, this);
  ShowWhenBuilt shown{content_, this};
  audio::PlatformVoiceProcessing* v = in_.platformVoice;
  QVBoxLayout* col = nullptr;
  QFrame* box = voiceBox(content_, QStringLiteral("platform-voice-box"), &col);
  outer->addWidget(box);
  col->addWidget(web::settingsHeading(QStringLiteral("Microphone processing"), 0, 0, box));
  col->addWidget(hintedCheckRow(
      QStringLiteral("Echo cancellation (automatic)"),
      QStringLiteral("On by itself when sound plays from speakers, to stop feedback. Never "
                     "touches your voice on headphones, headsets or while sharing music."),
      v->echoCancellation(), [v](bool on) { v->setEchoCancellation(on); },
      QStringLiteral("platform-echo-cancellation"), box));
  col->addWidget(hintedCheckRow(
      QStringLiteral("Noise suppression"),
      QStringLiteral("Turn on in a noisy room. It can make your voice sound processed."),
      v->noiseSuppression(), [v](bool on) { v->setNoiseSuppression(on); },
      QStringLiteral("platform-noise-suppression"), box));
  col->addWidget(hintedCheckRow(
      QStringLiteral("Bluetooth headset microphone"),
      QStringLiteral("Off: playback keeps high quality and this device's microphone records. "
                     "On: the headset microphone records (lower sound quality)."),
      v->bluetoothHeadsetMic(), [v](bool on) { v->setBluetoothHeadsetMic(on); },
      QStringLiteral("platform-bluetooth-headset-mic"), box));

  audio::InputChannelSettings* in = in_.inputChannels;
  // With one input there is nothing to choose. The guard object still shows the content on this
  // return. When a poll finds a second channel, the listener brings the box in through another
  // rebuild.
  if (in->inputChannels() <= 1) return;
  QVBoxLayout* ic = nullptr;
  QFrame* inputs = voiceBox(content_, QStringLiteral("input-channels-box"), &ic);
  outer->addWidget(inputs);
  ic->addWidget(web::settingsHeading(QStringLiteral("Audio interface inputs"), 0, 0, inputs));
  ic->addWidget(settingsLabel(
      qs(in->inputName()) +
          QStringLiteral(". Inputs 1 and 2 of this device are sent to listeners as one mono "
                         "sound. Choose which input gets your voice processing: an input "
                         "without it is mixed in clean."),
      13, web::colors::mainText, QFont::Normal, inputs));
  const QString processingHint = QStringLiteral(
      "Noise reduction, level control and limiter. Untick for an instrument or line source that "
      "should stay clean.");
  ic->addWidget(hintedCheckRow(
      QStringLiteral("Input 1: voice processing"), processingHint, in->input1Processed(),
      [in](bool on) { in->setInput1Processed(on); }, QStringLiteral("input-1-processed"), inputs));
  ic->addWidget(hintedCheckRow(
      QStringLiteral("Input 2: voice processing"), processingHint, in->input2Processed(),
      [in](bool on) { in->setInput2Processed(on); }, QStringLiteral("input-2-processed"), inputs));
  ic->addWidget(hintedCheckRow(
      QStringLiteral("Stereo microphone"),
      QStringLiteral("Sends input 1 on the left and input 2 on the right. Works in a direct call "
                     "with one person (not a group, not a phone) and uses more data; otherwise "
                     "both inputs are mixed to mono."),
      in->stereoMic(), [in](bool on) { in->setStereoMic(on); }, QStringLiteral("input-stereo-mic"),
      inputs));
  // The guarded state is tested first and so hides the stereo state. The line reports what is in
  // use, which can differ from the stereo box above: that box holds only the user's wish, for
  // example during a group call.
  const QString status =
      in->guarded() ? QStringLiteral(
                          "Speakers in use: both inputs are mixed to mono and processed to "
                          "prevent feedback. Use headphones for clean inputs or stereo.")
      : in->stereoActive() ? QStringLiteral("In use now: stereo (left = input 1, right = input 2).")
                           : QStringLiteral("In use now: mono (both inputs mixed).");
  auto* line = web::fieldHint(status, inputs);
  line->setObjectName(QStringLiteral("input-mode-status"));
  ic->addWidget(line);
}

// ---- drive mode ---------------------------------------------------------------------

DriveModeSection::DriveModeSection(audio::DriveModeSettings& settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
  setObjectName(QStringLiteral("drive-mode-section"));
  holdContent(this);
  sub_ = settings_.listen([this] { rebuild(); });
  rebuild();
}

// Takes one of two paths: update the existing sliders and labels, or build everything anew. The
// first call always builds, since there is no content yet.
void DriveModeSection::rebuild() {
  // A slider being dragged keeps its grip: only the chip changes the
  // section's shape, so values follow in place.
  if (content_) {
    const bool chipShown =
        content_->findChild<QLabel*>(QStringLiteral("drive-mode-chip")) != nullptr;
    // The chip found on screen tells which shape was built last. If it agrees with the current
    // state the layout still fits and only the values need to follow; if not, the chip has to
    // appear or go and the code falls through to a full build.
    if (chipShown == settings_.anyActive()) {
      for (int i = 0; i < 3; ++i) {
        const DriveRange& r = kDriveRanges[i];
        auto* slider = content_->findChild<QSlider*>(QString::fromUtf8(r.id));
        auto* value = content_->findChild<QLabel*>(QString::fromUtf8(r.id) + "-value");
        if (slider == nullptr || value == nullptr) continue;
        const double v = driveValue(settings_, i);
        // Without the blocker, setValue would send valueChanged and the handler would write the
        // rounded position back. A stored 80.4 would move the slider to 80 and then be overwritten
        // with 80.
        const QSignalBlocker block(slider);
        // While the user holds the handle its position is left alone; the label and the accessible
        // name still follow.
        if (!slider->isSliderDown()) {
          slider->setValue(static_cast<int>(std::lround(std::clamp(v, r.min, r.max))));
        }
        value->setText(driveValueText(v, r.unit));
        slider->setAccessibleName(QString::fromUtf8(r.title) + QLatin1Char(' ') +
                                  driveValueText(v, r.unit));
      }
      // Leaves before freshVoiceContent, so the slider that caused this update is not replaced in
      // the middle of a drag.
      return;
    }
  }
  QVBoxLayout* outer = freshVoiceContent(content_, this);
  ShowWhenBuilt shown{content_, this};
  QVBoxLayout* col = nullptr;
  QFrame* box = voiceBox(content_, QStringLiteral("drive-mode-box"), &col);
  outer->addWidget(box);
  auto* head = new QHBoxLayout();
  head->setSpacing(8);
  head->addWidget(web::settingsHeading(QStringLiteral("Drive mode"), 0, 0, box));
  if (settings_.anyActive()) head->addWidget(driveModeChip(box), 0, Qt::AlignVCenter);
  head->addStretch(1);
  col->addLayout(head);
  col->addWidget(web::fieldHint(
      QStringLiteral("Walkie-talkie style for noisy surroundings (driving, outdoors): between "
                     "words the background drops to a low level and low rumble is cut. Always "
                     "off when a call starts."),
      box));
  // This switch listens to the settings itself, so the in-place path above does not have to update
  // it.
  col->addWidget(new DriveModeMicSwitch(settings_, box));
  col->addWidget(settingsLabel(QStringLiteral("Advanced"), 14, web::colors::mainText,
                               QFont::DemiBold, box, "drive-advanced"));
  for (int i = 0; i < 3; ++i) {
    const DriveRange& r = kDriveRanges[i];
    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    auto* title =
        settingsLabel(QString::fromUtf8(r.title), 13, web::colors::mainText, QFont::Normal, box);
    title->setFixedWidth(220);
    row->addWidget(title);
    auto* slider = new web::WebRangeSlider(box);
    slider->setObjectName(QString::fromUtf8(r.id));
    // The range has to come before the value: a new QSlider runs from 0 to 99, so a floor of -30
    // set first would be cut to 0.
    slider->setRange(static_cast<int>(r.min), static_cast<int>(r.max));
    const double v = driveValue(settings_, i);
    // Set before the signal is connected, so building the row writes nothing to the settings.
    slider->setValue(static_cast<int>(std::lround(std::clamp(v, r.min, r.max))));
    slider->setAccessibleName(QString::fromUtf8(r.title) + QLatin1Char(' ') +
                              driveValueText(v, r.unit));
    audio::DriveModeSettings* s = &settings_;
    QObject::connect(slider, &QSlider::valueChanged, slider, [s, i](int position) {
      const double p = position;
      // Only the moved slider passes a value. Position -20 on the first row gives -20 for the
      // floor and no value for the other two, so a drag does not write the rounded positions of
      // its neighbours.
      s->setAdvanced(i == 0 ? std::optional<double>(p) : std::nullopt,
                     i == 1 ? std::optional<double>(p) : std::nullopt,
                     i == 2 ? std::optional<double>(p) : std::nullopt);
    });
    row->addWidget(slider, 1);
    auto* value = settingsLabel(driveValueText(v, r.unit), 13, web::colors::secondaryText,
                                QFont::Normal, box);
    // The in-place path finds the label by this name; if the two differ, that row is skipped and
    // stops following.
    value->setObjectName(QString::fromUtf8(r.id) + "-value");
    value->setWordWrap(false);
    // A fixed width keeps the slider from changing length under the pointer as the text goes from
    // "80 ms" to "1500 ms".
    value->setFixedWidth(64);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(value);
    col->addLayout(row);
  }
  // Touches only the settings. Their notification then moves the three sliders through the
  // in-place path.
  auto* reset = new web::SettingsBtn(
      QStringLiteral("Reset to defaults"), [this] { settings_.resetAdvanced(); }, true,
      std::nullopt, false, box);
  reset->setObjectName(QStringLiteral("drive-reset"));
  col->addWidget(reset, 0, Qt::AlignLeft);
}

}  // namespace qv::settings

/*
 * Walks the user through the microphone calibration, drawing whatever step the audio service
 * reports. The first show starts the calibration one frame later; the step buttons then call the
 * service through guarded(), which marks the dialog busy until the call ends. Service updates
 * arrive in onState(), which feeds the level history and calls rebuild(). That turns the state
 * into a view, compares it with the one on screen and replaces the widgets only if more than the
 * gain or the live values changed. The buttons and a finished calibration leave through close(),
 * after which updates and late results are ignored.
 */
#include "settings/calibration_wizard.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "base/detached_task.h"
#include "base/ui/accessibility.h"
#include "base/ui/frames.h"
#include "feature_api/ui/web/web_buttons.h"
#include "feature_api/ui/web/web_forms.h"
#include "feature_api/ui/web/web_modal.h"
#include "settings/settings_text.h"

namespace qv::settings {

namespace {

const QColor kGreen(0x22, 0xC5, 0x5E);
const QColor kAmber(0xF5, 0x9E, 0x0B);
const QColor kTrace(0x93, 0xC5, 0xFD);
const QColor kDarkBox(0x0B, 0x11, 0x1A);

constexpr double kGainMin = -24;
constexpr double kGainMax = 24;

// The recording progress, 8 high, read as "Recording progress".
class WizardProgress : public QWidget {
 public:
  explicit WizardProgress(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("wizard-progress"));
    setFixedHeight(8);
    setAccessibleName(QStringLiteral("Recording progress"));
  }
  void setProgress(double progress) {
    const double p = std::clamp(progress, 0.0, 1.0);
    // progress_ starts at 0, so a first value of 0 would look unchanged; the empty description
    // shows that nothing has been written yet and lets it through once.
    if (p == progress_ && !accessibleDescription().isEmpty()) return;
    progress_ = p;
    setAccessibleDescription(qs(progressValueText(p)));
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    p.setPen(Qt::NoPen);
    p.setBrush(web::colors::rangeTrack);
    p.drawRoundedRect(r, 4, 4);
    p.setBrush(web::colors::rangeAccent);
    p.drawRoundedRect(QRectF(r.left(), r.top(), r.width() * progress_, r.height()), 4, 4);
  }

 private:
  double progress_ = 0;
};

}  // namespace

PeakMeter::PeakMeter(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("wizard-meter"));
  // The caption line is 18 high, then a gap of 4, then the bar of 16 from y 22, the same numbers
  // that paintEvent uses.
  setFixedHeight(22 + 16);
  setAccessibleName(QStringLiteral("Input peak"));
  setAccessibleDescription(valueText());
}

void PeakMeter::setValue(double dbfs) {
  if (dbfs == value_) return;
  value_ = dbfs;
  setAccessibleDescription(valueText());
  update();
}

QColor PeakMeter::fillColor() const {
  return meterGreen(value_) ? kGreen : kAmber;
}

QString PeakMeter::valueText() const {
  return qs(decibelText(value_, " dBFS"));
}

void PeakMeter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setFont(web::WebTheme::text(13));
  p.setPen(web::colors::secondaryText);
  const QRectF line(0, 0, width(), 18);
  p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Input peak"));
  // The theme's fonts draw their digits at one width already.
  p.setPen(web::colors::mainText);
  p.drawText(line, Qt::AlignRight | Qt::AlignVCenter, valueText());
  const QRectF bar(0, 22, width(), 16);
  p.setPen(Qt::NoPen);
  p.setBrush(web::colors::rangeTrack);
  p.drawRoundedRect(bar, 4, 4);
  const double fill = meterFill(value_);
  if (fill > 0) {
    p.setBrush(fillColor());
    p.drawRoundedRect(QRectF(bar.left(), bar.top(), bar.width() * fill, bar.height()), 4, 4);
  }
}

LevelWaveform::LevelWaveform(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("wizard-waveform"));
  setFixedHeight(100);
  setAccessibleName(QStringLiteral("Live microphone waveform before effects"));
  auto* drawing = new QWidget(this);
  drawing->setObjectName(QStringLiteral("wizard-waveform-levels"));
  drawing->setAttribute(Qt::WA_TransparentForMouseEvents);
  drawing->hide();
}

void LevelWaveform::setLevels(const std::vector<double>& levels) {
  // Compares the length and the newest level, not the whole history. The empty check comes before
  // back(), which must not be called on an empty vector.
  const bool same =
      levels.size() == levels_.size() && (levels.empty() || levels.back() == levels_.back());
  if (same) return;
  levels_ = levels;
  update();
}

void LevelWaveform::paintEvent(QPaintEvent*) {
  ++repaints_;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(kDarkBox);
  p.drawRoundedRect(QRectF(rect()), 10, 10);
  // The path starts at points[0] with no check, so waveformPoints has to return at least one
  // point, for an empty history too.
  const std::vector<Point> points = waveformPoints(levels_, width(), height());
  QPainterPath path(QPointF(points[0].x, points[0].y));
  for (std::size_t i = 1; i < points.size(); ++i) path.lineTo(points[i].x, points[i].y);
  p.setPen(QPen(kTrace, 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
}

// audio is held by reference and must outlive the dialog. The constructor subscribes and draws the
// present state but starts nothing; the calibration begins from showEvent.
CalibrationWizardDialog::CalibrationWizardDialog(SettingsAudio& audio,
                                                 SettingsAudio::PermissionRequest permission,
                                                 JoinAction join, QWidget* parent)
    : QWidget(parent), audio_(audio), permission_(std::move(permission)), join_(std::move(join)) {
  setObjectName(QStringLiteral("calibration-wizard"));
  setFocusPolicy(Qt::StrongFocus);
  // Opaque: the modal keeps its content translucent, and a rebuilt step
  // must not show the old one through.
  QPalette surface = palette();
  surface.setColor(QPalette::Window, web::colors::surface);
  setPalette(surface);
  setAutoFillBackground(true);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  subscription_ = audio_.updates([this](const audio_setup::AudioSetupState& s) { onState(s); });
  rebuild();
}

CalibrationWizardDialog::~CalibrationWizardDialog() = default;

void CalibrationWizardDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), web::colors::surface);
}

void CalibrationWizardDialog::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // begun_ keeps a second show event from restarting a calibration under way. The wait for a frame
  // lets the dialog appear before begin() hands over the permission request.
  if (begun_) return;
  begun_ = true;
  afterFrame([this] { begin(); });
}

void CalibrationWizardDialog::afterFrame(std::function<void()> fn) {
  // The callback may come due after the dialog is gone, so it carries a lifetime token. Without a
  // frame source, a zero timer runs it from the event loop.
  auto alive = alive_.token();
  auto guardedFn = [alive, fn = std::move(fn)] {
    if (alive) fn();
  };
  if (ui::FrameSource* frames = ui::frameSourceOf(this)) {
    frames->afterNextFrame(std::move(guardedFn));
  } else {
    QTimer::singleShot(0, this, std::move(guardedFn));
  }
}

void CalibrationWizardDialog::keyPressEvent(QKeyEvent* event) {
  // Back or dismiss never just closes: it cancels the calibration first.
  if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
    event->accept();
    cancel();
    return;
  }
  QWidget::keyPressEvent(event);
}

// Runs one service call with the dialog marked busy. The rebuild before it shows the busy state,
// and the one after it shows the state without it, also when the call threw. Callers check busy_
// first, so two guarded calls do not overlap and plain booleans are enough.
void CalibrationWizardDialog::guarded(bool asRecording, std::function<QCoro::Task<>()> action) {
  busy_ = true;
  if (asRecording) recording_ = true;
  rebuild();
  auto alive = alive_.token();
  // Parameters and not captures, because the coroutine can outlive this function: its frame keeps
  // the action, and with it what the action captured, until the awaited task ends.
  auto run = [](CalibrationWizardDialog* self, base::LifetimeToken alive, bool asRecording,
                std::function<QCoro::Task<>()> action) -> QCoro::Task<> {
    try {
      QCoro::Task<> task = action();
      co_await std::move(task);
    } catch (...) {
      // The service shows its failures in its state.
    }
    // The order matters: with the token dead, self must not be read even for closed_.
    if (!alive || self->closed_) co_return;
    self->busy_ = false;
    if (asRecording) self->recording_ = false;
    self->rebuild();
  };
  base::runDetached(run(this, alive, asRecording, std::move(action)), "calibration wizard");
}

// Serves both the first start and Retry, so it clears what the last run left: completionHandled_
// and started_ go back to false, and awaitingStart_ stays true until onState sees a running step.
void CalibrationWizardDialog::begin() {
  if (busy_ || closed_) return;
  completionHandled_ = false;
  started_ = false;
  awaitingStart_ = true;
  guarded(false, [this] { return audio_.beginCalibration(permission_); });
}

void CalibrationWizardDialog::continueFromLevel() {
  if (busy_ || closed_) return;
  guarded(false, [this] { return audio_.advanceCalibration(); });
}

// The same service call as continueFromLevel(); the difference is recording_, which wizardView
// receives and which holds until the call ends.
void CalibrationWizardDialog::record() {
  if (busy_ || recording_ || closed_) return;
  guarded(true, [this] { return audio_.advanceCalibration(); });
}

void CalibrationWizardDialog::toggleAutoGain(bool active) {
  if (active) {
    audio_.finishAutoGain();
  } else {
    audio_.startAutoGain();
  }
}

// Does not look at busy_, so a step still waiting can be cancelled. The dialog closes after the
// service has finished cancelling, and the token covers a dialog destroyed meanwhile.
void CalibrationWizardDialog::cancel() {
  auto alive = alive_.token();
  auto run = [](CalibrationWizardDialog* self, base::LifetimeToken alive) -> QCoro::Task<> {
    QCoro::Task<> task = self->audio_.cancelCalibration();
    co_await std::move(task);
    if (alive) self->close();
  };
  base::runDetached(run(this, alive), "calibration cancel");
}

void CalibrationWizardDialog::join() {
  if (!join_ || busy_) return;
  // Copied first, because close() may take the dialog and its members away; the call below is to
  // this local copy, not to the method of the same name.
  JoinAction join = join_;
  close();
  base::runDetached(join(), "calibration join");
}

void CalibrationWizardDialog::close() {
  if (closed_) return;
  // Set before the modal is told to close, so a second call returns at once, and a guarded call
  // that ends later does not rebuild a closing dialog.
  closed_ = true;
  subscription_ = {};
  web::closeWebModal(this);
}

void CalibrationWizardDialog::onState(const audio_setup::AudioSetupState& state) {
  if (closed_) return;
  history_.add(state.level);
  if (awaitingStart_ && audio_setup::calibrationRunning(state.step)) {
    awaitingStart_ = false;
    started_ = true;
  }
  rebuild();
  // Only the calibration this wizard began closes it; a complete left from
  // an earlier run does not.
  if (state.step == CalibrationStep::complete && started_ && !completionHandled_) {
    // Say the service still reports complete from an earlier run: started_ is false and nothing
    // closes. Then a running step sets started_, and the next complete schedules one close, a
    // frame later so that the final view can be drawn; completionHandled_ stops repeated complete
    // updates from scheduling more.
    completionHandled_ = true;
    afterFrame([this] { close(); });
  }
}

void CalibrationWizardDialog::updateLive() {
  const audio_setup::AudioSetupState& state = audio_.state();
  // The pointers are null on steps without meters. This path changes values and keeps the widgets,
  // so frequent level updates need no rebuild.
  if (meter_) meter_->setValue(meterValue(state));
  if (waveform_) waveform_->setLevels(history_.levels());
  if (progress_)
    static_cast<WizardProgress*>(progress_.data())->setProgress(state.calibrationProgress);
}

void CalibrationWizardDialog::rebuild() {
  const audio_setup::AudioSetupState& state = audio_.state();
  Shown next{wizardView(state, busy_, recording_), gainDb(state.preferences.inputGain)};
  auto* gainRange =
      content_ ? content_->findChild<web::SettingsRange*>(QStringLiteral("wizard-input-gain"))
               : nullptr;
  // A gain change alone moves the range in place, so a drag keeps going.
  if (shown_ && gainRange != nullptr && autoGainShown_ == state.autoGainActive) {
    // Copies the old gain into the new view to ask whether anything else changed. If the gain went
    // from 3 to 3.5 dB and the step stayed, the two compare equal, and the slider under the user's
    // hand is kept and not replaced.
    Shown sameGain = next;
    sameGain.gain = shown_->gain;
    if (sameGain == *shown_) {
      shown_ = next;
      showRangeValue(gainRange, QStringLiteral("Software input gain"), next.gain, kGainMin,
                     kGainMax, qs(decibelText(next.gain, " dB")));
      updateLive();
      return;
    }
  }
  // autoGainShown_ is compared on its own because the slider's handler depends on auto gain: a
  // switch needs a new slider even when the rest looks the same.
  if (shown_ && *shown_ == next && autoGainShown_ == state.autoGainActive) {
    updateLive();
    return;
  }
  ++rebuilds_;
  shown_ = next;
  autoGainShown_ = state.autoGainActive;
  const WizardView& v = next.view;

  QVBoxLayout* col = freshContent(content_, this, 12);
  QWidget* content = content_;
  // The old meters belonged to the replaced content, so the pointers are cleared before the new
  // step decides whether it has meters; the early return for the complete view leaves them null.
  meter_ = nullptr;
  waveform_ = nullptr;
  progress_ = nullptr;

  if (v.complete) {
    col->addWidget(settingsLabel(QStringLiteral("Calibration complete"), 19.2,
                                 web::colors::mainText, QFont::Bold, content, "wizard-title"));
    col->addWidget(settingsLabel(QStringLiteral("Your microphone calibration is saved. Join voice "
                                                "chat now, or close this dialog to return to "
                                                "Settings."),
                                 15, web::colors::secondaryText, QFont::Normal, content,
                                 "wizard-prompt"));
    auto* row = new QHBoxLayout();
    auto* joinBtn = new web::SettingsBtn(
        QStringLiteral("Join call"),
        join_ && !busy_ ? std::function<void()>([this] { join(); }) : std::function<void()>(),
        false, std::nullopt, false, content);
    joinBtn->setObjectName(QStringLiteral("wizard-join"));
    auto* closeBtn = new web::SettingsBtn(
        QStringLiteral("Close"), [this] { close(); }, false, std::nullopt, false, content);
    closeBtn->setObjectName(QStringLiteral("wizard-close"));
    row->addWidget(joinBtn);
    row->addWidget(closeBtn);
    row->addStretch(1);
    col->addLayout(row);
    col->addStretch(1);
    layout_->addWidget(content);
    return;
  }

  col->addWidget(settingsLabel(qs(v.title), 19.2, web::colors::mainText, QFont::Bold, content,
                               "wizard-title"));
  col->addWidget(settingsLabel(qs(v.prompt), 15, web::colors::secondaryText, QFont::Normal, content,
                               "wizard-prompt"));
  if (v.measuring && v.phrase) {
    auto* box = new QFrame(content);
    box->setObjectName(QStringLiteral("wizard-phrase-box"));
    box->setStyleSheet(
        QStringLiteral("#wizard-phrase-box{background:%1;border-left:4px solid %2;"
                       "border-radius:6px;}")
            .arg(web::css(web::colors::controlBackground), web::css(web::colors::accent)));
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(14, 10, 12, 10);
    boxLayout->addWidget(
        settingsLabel(qs(*v.phrase), 17, Qt::white, QFont::Bold, box, "wizard-phrase"));
    col->addWidget(box);
  }
  if (v.levelStep) {
    const double db = next.gain;
    // While auto gain runs the slider gets no handler, so a drag cannot compete with it.
    auto change = state.autoGainActive
                      ? std::function<void(double)>()
                      : std::function<void(double)>([this](double value) {
                          // Takes the audio service and the gain, not the dialog, so it needs no
                          // lifetime token of the dialog and can finish after the dialog has
                          // closed.
                          auto task = [](SettingsAudio& audio, double gain) -> QCoro::Task<> {
                            try {
                              QCoro::Task<> set = audio.setInputGain(gain);
                              co_await std::move(set);
                            } catch (...) {
                              // A gain the service refused changes nothing.
                            }
                          };
                          base::runDetached(task(audio_, gainOfDb(value)), "wizard input gain");
                        });
    auto* range =
        new web::SettingsRange(QStringLiteral("Software input gain"), db, kGainMin, kGainMax,
                               qs(decibelText(db, " dB")), 0.5, change, {}, 0, content);
    range->setObjectName(QStringLiteral("wizard-input-gain"));
    col->addWidget(range);
  }
  if (v.showMeters) {
    meter_ = new PeakMeter(content);
    col->addWidget(meter_);
    waveform_ = new LevelWaveform(content);
    col->addWidget(waveform_);
    progress_ = new WizardProgress(content);
    col->addWidget(progress_);
  }
  // The status box: 96 high, scrolling when longer, announced on change.
  auto* statusScroll = new QScrollArea(content);
  statusScroll->setFixedHeight(96);
  statusScroll->setFrameShape(QFrame::NoFrame);
  statusScroll->setWidgetResizable(true);
  statusScroll->viewport()->setPalette(palette());
  statusScroll->viewport()->setAutoFillBackground(true);
  auto* status =
      settingsLabel(qs(v.status), v.fitting ? 18.4 : 16, web::colors::mainText,
                    v.fitting ? QFont::DemiBold : QFont::Normal, nullptr, "wizard-status");
  status->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  statusScroll->setWidget(status);
  col->addWidget(statusScroll);
  // lastStatus_ lives in the dialog and survives rebuilds, so a new label with the same words is
  // not announced again.
  if (status->text() != lastStatus_) {
    lastStatus_ = status->text();
    ui::announce(status, lastStatus_);
  }

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  for (const WizardButton& b : v.buttons) {
    std::function<void()> action;
    if (b.enabled) {
      switch (b.action) {
        case WizardAction::toggleAutoGain: {
          const bool active = state.autoGainActive;
          action = [this, active] { toggleAutoGain(active); };
          break;
        }
        case WizardAction::continueFromLevel:
          action = [this] { continueFromLevel(); };
          break;
        case WizardAction::retry:
          action = [this] { begin(); };
          break;
        case WizardAction::retryAnalysis:
          break;
        case WizardAction::record:
          action = [this] { record(); };
          break;
        case WizardAction::cancel:
          action = [this] { cancel(); };
          break;
      }
    }
    auto* button = new web::SettingsBtn(qs(b.label), action, false, std::nullopt,
                                        b.action == WizardAction::cancel, content);
    // Indexed by the value of WizardAction, so the names must follow the order of that enum; a new
    // action needs its entry at the same place, or the lookup reads the wrong name or past the
    // end.
    static constexpr const char* kIds[] = {"wizard-auto-gain", "wizard-continue",
                                           "wizard-retry",     "wizard-retry-analysis",
                                           "wizard-record",    "wizard-cancel"};
    button->setObjectName(QString::fromUtf8(kIds[static_cast<int>(b.action)]));
    buttons->addWidget(button);
  }
  buttons->addStretch(1);
  col->addLayout(buttons);
  col->addStretch(1);
  layout_->addWidget(content);
  updateLive();
}

// Finishes when the modal has closed. audio is captured by reference and has to last until then,
// while permission and join are copied into the builder.
QCoro::Task<> showCalibrationWizard(QWidget* context, CalibrationWizardDialog::JoinAction join,
                                    SettingsAudio::PermissionRequest permission,
                                    SettingsAudio& audio) {
  web::ModalBuilder builder = [&audio, permission, join](QWidget* parent) -> QWidget* {
    return new CalibrationWizardDialog(audio, permission, join, parent);
  };
  QCoro::Task<std::optional<QVariant>> shown =
      web::showWebModal(context, std::move(builder), false, 620, true);
  co_await std::move(shown);
}

}  // namespace qv::settings

/*
 * Lays a screen over the app's content while an update is fetched at start-up or installed, and
 * shows short notices for checks the user asked for. Channel notifications and the end of the
 * channel's load both lead to changed(), which handles the timers and the notice and then calls
 * rebuild(). rebuild() asks covering() and sets the widgets to match; the timers call it directly
 * when they run out. Whether the cover is due is not stored but worked out from the channel's
 * state, the clock and givenUp_.
 */
#include "updater/ui/update_gate.h"

#include <QCoroTask>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "base/detached_task.h"
#include "base/qt_scheduler.h"
#include "updater/updater_channel.h"

namespace qv::updater {

namespace {

QLabel* screenLine(const char* id, double scale, bool bold, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromUtf8(id));
  // The texts include a version sent by the plug-in; as plain text, markup in it is shown
  // literally, where QLabel would otherwise detect rich text.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignHCenter);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * scale);
  font.setBold(bold);
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("color: #f2f2f2;"));
  return label;
}

// installing is not listed, since covering() accepts it before the start-up window is looked at.
bool coversAtStartup(UpdatePhase phase) {
  return phase == UpdatePhase::found || phase == UpdatePhase::downloading ||
         phase == UpdatePhase::extracting;
}

}  // namespace

UpdateScreen::UpdateScreen(const std::string& appName, QWidget* parent)
    : QWidget(parent), appName_(appName) {
  setObjectName(QStringLiteral("update-screen"));
  // Nothing below can be reached while it covers.
  setAttribute(Qt::WA_NoMousePropagation);
  setFocusPolicy(Qt::StrongFocus);
  auto* outer = new QVBoxLayout(this);
  outer->addStretch(1);
  auto* column = new QWidget(this);
  column->setMaximumWidth(360);
  auto* layout = new QVBoxLayout(column);
  layout->setSpacing(10);
  auto* heading = screenLine("update-screen-heading", 1.8, true, column);
  heading->setText(QString::fromStdString(appName_));
  title_ = screenLine("update-screen-title", 1.2, true, column);
  detail_ = screenLine("update-screen-detail", 1.0, false, column);
  bar_ = new QProgressBar(column);
  bar_->setObjectName(QStringLiteral("update-screen-progress"));
  bar_->setFixedSize(280, 6);
  bar_->setTextVisible(false);
  bar_->setStyleSheet(
      QStringLiteral("QProgressBar { background: #3a3d44; border: none; border-radius: 3px; }"
                     "QProgressBar::chunk { background: #6ea8fe; border-radius: 3px; }"));
  layout->addWidget(heading);
  layout->addWidget(title_);
  layout->addWidget(detail_);
  layout->addSpacing(6);
  layout->addWidget(bar_, 0, Qt::AlignHCenter);
  outer->addWidget(column, 0, Qt::AlignHCenter);
  outer->addStretch(1);
}

std::string UpdateScreen::titleFor(const std::string& appName, const UpdaterState& state) {
  switch (state.phase) {
    case UpdatePhase::found:
      return "Updating " + appName;
    case UpdatePhase::downloading:
      return "Downloading the update";
    case UpdatePhase::extracting:
      return "Preparing the update";
    case UpdatePhase::installing:
      return "Installing the update";
    default:
      return "Checking for updates\u2026";
  }
}

std::optional<std::string> UpdateScreen::detailFor(const std::string& appName,
                                                   const UpdaterState& state) {
  const std::string label = state.versionLabel();
  switch (state.phase) {
    case UpdatePhase::found:
      return "Version " + label + " \u00b7 downloading and installing, " + appName +
             " restarts by itself";
    case UpdatePhase::downloading: {
      std::string line = "Version " + label;
      // The percentage is rounded, so 0.426 gives 42.6 and reads as 43%; with no usable progress
      // the line ends after the version.
      if (const auto fraction = fractionFor(state))
        line += " \u00b7 " + std::to_string(std::lround(*fraction * 100)) + "%";
      return line;
    }
    case UpdatePhase::extracting:
      return "Version " + label;
    case UpdatePhase::installing:
      return appName + " will restart in a moment";
    // No value makes showState() hide the line.
    default:
      return std::nullopt;
  }
}

std::optional<double> UpdateScreen::fractionFor(const UpdaterState& state) {
  if (state.phase != UpdatePhase::downloading && state.phase != UpdatePhase::extracting)
    return std::nullopt;
  // Written as "not >= 0" so that NaN, which fails every comparison, is turned away together with
  // negative values.
  if (!state.progress || !(*state.progress >= 0)) return std::nullopt;
  // A plug-in that overshoots still shows a full bar, not 140 %.
  return std::min(*state.progress, 1.0);
}

void UpdateScreen::showState(const UpdaterState& state) {
  title_->setText(QString::fromStdString(titleFor(appName_, state)));
  const auto detail = detailFor(appName_, state);
  detail_->setVisible(detail.has_value());
  detail_->setText(detail ? QString::fromStdString(*detail) : QString());
  if (const auto fraction = fractionFor(state)) {
    // In thousandths, finer than the whole per cent of the text: 0.426 sets 426.
    bar_->setRange(0, 1000);
    bar_->setValue(static_cast<int>(std::lround(*fraction * 1000)));
  } else {
    // An empty range makes QProgressBar show a running bar, for progress that is not known.
    bar_->setRange(0, 0);
  }
}

void UpdateScreen::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // A plain child widget paints no background of its own, so without this fill the content would
  // show through.
  painter.fillRect(rect(), QColor(0x16, 0x18, 0x1d));
}

// A null channel means the shared instance; whichever is used must outlive the gate. Where timing
// leaves scheduler or clock null, the gate creates and owns one.
UpdateGate::UpdateGate(QWidget* content, std::string appName, Timing timing, QWidget* parent,
                       UpdaterChannel* channel)
    : QWidget(parent),
      content_(content),
      appName_(std::move(appName)),
      timing_(timing),
      channel_(channel != nullptr ? *channel : UpdaterChannel::instance()),
      alive_(std::make_shared<bool>(true)) {
  setObjectName(QStringLiteral("update-gate"));
  if (timing_.scheduler == nullptr) {
    ownScheduler_ = std::make_unique<base::QtScheduler>();
    timing_.scheduler = ownScheduler_.get();
  }
  if (timing_.clock == nullptr) {
    ownClock_ = std::make_unique<base::RealClock>();
    timing_.clock = ownClock_.get();
  }
  // Monotonic, so a clock change does not open or close the start-up window.
  startMs_ = timing_.clock->monotonicMs();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (content_ != nullptr) layout->addWidget(content_);
  // The screen and the notice are children outside the layout, so that they can lie over the
  // content; placeOverlays() has to position them.
  screen_ = new UpdateScreen(appName_, this);
  screen_->hide();
  noticeLabel_ = new QLabel(this);
  noticeLabel_->setObjectName(QStringLiteral("update-notice"));
  noticeLabel_->setTextFormat(Qt::PlainText);
  noticeLabel_->setWordWrap(true);
  noticeLabel_->setAlignment(Qt::AlignCenter);
  noticeLabel_->setStyleSheet(QStringLiteral(
      "QLabel { color: white; background: rgba(28, 30, 36, 235); border-radius: 10px;"
      " padding: 10px 16px; }"));
  // The notice lies over content that stays in use, so clicks on it must pass through.
  noticeLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
  noticeLabel_->hide();

  subscription_ = channel_.listen([this] { changed(); });
  // What the coroutine needs is handed over as parameters, which live in its own frame. Captures
  // would live in the lambda object, which is gone once the constructor returns, while the load
  // may still be waiting.
  auto loading = [](UpdaterChannel& updater, std::weak_ptr<bool> alive,
                    UpdateGate* gate) -> QCoro::Task<> {
    QCoro::Task<void> init = updater.init();
    co_await std::move(init);
    // The gate can be destroyed while init() is under way. Its alive_ holds the strong reference,
    // so an expired pointer means that gate must not be touched.
    if (alive.expired()) co_return;
    gate->changed();
  };
  base::runDetached(loading(channel_, alive_, this), "update gate load");
  // Brings the widgets in line with whatever the channel already knows, without waiting for the
  // load.
  changed();
}

// Closes each way back into the gate: the pending load through alive_, channel notifications
// through subscription_, and the two timers, whose callbacks use this.
UpdateGate::~UpdateGate() {
  alive_.reset();
  subscription_ = {};
  coverTimer_.cancel();
  noticeTimer_.cancel();
}

// The order of the checks matters. givenUp_ comes first, so it beats even installing. installing
// comes before userInitiated and lastBusy, so it covers whoever asked for it and even while busy.
// Earlier phases of the user's own check do not cover; they are told by a notice.
bool UpdateGate::covering() const {
  if (!channel_.available() || givenUp_) return false;
  const UpdaterState& state = channel_.state();
  if (state.phase == UpdatePhase::installing) return true;
  if (state.userInitiated) return false;
  // An install held back by a friend call must not block that call.
  if (channel_.lastBusy()) return false;
  // Counted from the gate's construction, with the limit included. It is looked at only when
  // asked, so a download that runs past the window loses its cover at the next change.
  const std::int64_t since = timing_.clock->monotonicMs() - startMs_;
  return since <= timing_.startupWindow.count() && coversAtStartup(state.phase);
}

std::optional<std::string> UpdateGate::noticeFor(const UpdaterState& state) const {
  switch (state.phase) {
    case UpdatePhase::uptodate:
      return appName_ + " is up to date.";
    case UpdatePhase::error:
      return "The update check failed" + (state.message ? ": " + *state.message : std::string());
    case UpdatePhase::found:
    case UpdatePhase::downloading:
      return "Downloading " + state.versionLabel() + "\u2026";
    case UpdatePhase::installing:
      return "Installing " + state.versionLabel() + "; " + appName_ + " will restart.";
    default:
      return std::nullopt;
  }
}

void UpdateGate::changed() {
  const UpdaterState& state = channel_.state();
  if (covering()) {
    // One limit for the whole cover: found, downloading and installing in a row share the timer
    // that the first of them started. Restarting it for each state would let steady progress
    // reports hold the cover up without end.
    if (!coverTimer_.active()) {
      coverTimer_ = timing_.scheduler->after(timing_.longestCover, [this] {
        givenUp_ = true;
        rebuild();
      });
    }
  } else if (state.phase == UpdatePhase::idle || state.phase == UpdatePhase::uptodate ||
             state.phase == UpdatePhase::error) {
    // Only a phase that ends an update clears givenUp_. After giving up, covering() is false while
    // installing goes on, and clearing the flag then would bring the cover straight back.
    coverTimer_.cancel();
    givenUp_ = false;
  }
  // Comparing with lastPhase_ keeps repeated states, such as the progress steps of one download,
  // from raising the same notice again.
  if (channel_.available() && state.userInitiated && state.phase != lastPhase_) {
    if (auto notice = noticeFor(state)) {
      notice_ = std::move(notice);
      noticeTimer_ = timing_.scheduler->after(base::Millis(5000), [this] {
        notice_.reset();
        rebuild();
      });
    }
  }
  lastPhase_ = state.phase;
  rebuild();
}

void UpdateGate::rebuild() {
  // Asked once, so that screen, content and notice agree within one pass even if the clock crosses
  // the end of the window meanwhile.
  const bool cover = covering();
  if (cover) screen_->showState(channel_.state());
  screen_->setVisible(cover);
  // Disabling the content also shuts out the keyboard, which a widget lying on top would not do by
  // itself.
  if (content_ != nullptr) content_->setEnabled(!cover);
  // A cover hides the notice but leaves notice_ set, so it can appear again if the cover ends
  // within its 5 seconds.
  noticeLabel_->setVisible(!cover && notice_.has_value());
  if (notice_) noticeLabel_->setText(QString::fromStdString(*notice_));
  // Has to follow setText, because the notice is sized from its text.
  placeOverlays();
  if (cover) {
    screen_->raise();
    screen_->setFocus(Qt::OtherFocusReason);
  } else if (noticeLabel_->isVisible()) {
    noticeLabel_->raise();
  }
}

void UpdateGate::placeOverlays() {
  screen_->setGeometry(rect());
  // As wide as the text, up to 480, and never wider than the window.
  noticeLabel_->setWordWrap(false);
  // With wrapping off, the size hint is the width of the text on one line. Wrapping is turned back
  // on before the height is asked for.
  const int natural = noticeLabel_->sizeHint().width();
  noticeLabel_->setWordWrap(true);
  // For a text of 600 in a window 400 wide this is min(600, 480, 368) = 368, which leaves 16 on
  // each side. The max keeps the width from going negative in a window narrower than 32.
  const int width = std::min({natural, 480, std::max(0, this->width() - 32)});
  const int wrapped = noticeLabel_->heightForWidth(width);
  // heightForWidth gives -1 when the label has no height for a width, so the size hint steps in.
  const int height = wrapped > 0 ? wrapped : noticeLabel_->sizeHint().height();
  noticeLabel_->setGeometry((this->width() - width) / 2, this->height() - height - 24, width,
                            height);
}

void UpdateGate::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeOverlays();
}

}  // namespace qv::updater

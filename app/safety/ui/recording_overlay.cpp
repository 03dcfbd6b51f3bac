/*
 * Covers a call with recording notices: badges along the top for own and remote recordings, and a
 * modal question while a remote recording waits for an answer. Each change of the notice service
 * runs rebuild(), which keeps badges that are still wanted but makes the question and the kill
 * switches anew, and then place(), which sets the positions by hand. Answering first acknowledges
 * the recording in the service and then runs the chosen action. The lower edge of the badges is
 * reported to an InsetValue, so other widgets can make room.
 */
#include "safety/ui/recording_overlay.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/detached_task.h"
#include "base/ui/accessibility.h"
#include "feature_api/ui/web/web_theme.h"
#include "moderation_ui/ui/moderation_widgets.h"
#include "safety/recording_notice_service.h"
#include "safety/ui/call_insets.h"
#include "safety/ui/reduced_motion.h"

namespace qv::safety_ui {

using moderation_ui::ActionButton;
using moderation_ui::ButtonLook;

namespace {

// Blends each channel by the share t, where 0 gives a and 1 gives b: from 200 to 100 at 0.25 makes
// 175. Alpha is not carried over.
QColor mixed(const QColor& a, const QColor& b, double t) {
  auto lerp = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
  return QColor(lerp(a.red(), b.red()), lerp(a.green(), b.green()), lerp(a.blue(), b.blue()));
}

// Takes the action by value, so the coroutine owns the callable until it ends; a coroutine lambda
// reads its captures from that object while it runs. The try block covers both the call and the
// wait.
QCoro::Task<> runSwallowing(std::function<QCoro::Task<>()> action) {
  try {
    QCoro::Task<> running = action();
    co_await std::move(running);
  } catch (...) {
    // The answer is recorded already; a failed action changes nothing.
  }
}

}  // namespace

// ---- FlashingRecordingBadge ----

FlashingRecordingBadge::FlashingRecordingBadge(const QString& text, MotionPreference& motion,
                                               QWidget* parent)
    : QWidget(parent), motion_(motion) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 6, 12, 6);
  row->setSpacing(6);
  row->addWidget(
      new moderation_ui::IconMark(moderation_ui::IconShape::record, Qt::white, 14, this));
  label_ = moderation_ui::textLabel(text, Qt::white, 14, QFont::Bold, this);
  label_->setWordWrap(false);
  label_->setMinimumWidth(0);
  // With this policy the label may become narrower than its text when the overlay is small;
  // sizeHint() asks for the full width instead.
  label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(label_, 1);
  setAccessibleName(text);
  pulse_ = new QVariantAnimation(this);
  pulse_->setStartValue(0.0);
  // The peak in the middle makes one loop go from red to dark red and back, so the endless
  // repetition has no jump.
  pulse_->setKeyValueAt(0.5, 1.0);
  pulse_->setEndValue(0.0);
  pulse_->setDuration(2 * kSweepMs);  // forward and back
  pulse_->setLoopCount(-1);
  connect(pulse_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    value_ = v.toDouble();
    update();
  });
  motionChanged_ = motion_.changes().subscribe([this] { followMotion(); });
  // The subscription only reports later changes, so the current preference is applied here.
  followMotion();
}

void FlashingRecordingBadge::setText(const QString& text) {
  // rebuild() calls this for each badge it keeps, so an unchanged text must not be announced
  // again. A hidden badge just takes the new name, since showEvent() announces it when it appears.
  if (text != label_->text()) {
    label_->setText(text);
    if (isVisible()) {
      ui::announce(this, text);
    } else {
      setAccessibleName(text);
    }
    updateGeometry();
  }
  followMotion();
}

QString FlashingRecordingBadge::text() const {
  return label_->text();
}

bool FlashingRecordingBadge::pulsing() const {
  return pulse_->state() == QAbstractAnimation::Running;
}

QColor FlashingRecordingBadge::background() const {
  return mixed(kRed, kDarkRed, value_);
}

// Added up by hand because the label's size policy ignores its own width. A text 100 wide gives 10
// + 14 + 6 + 100 + 12 + 2 = 144: margins, mark, spacing, text and two spare pixels.
QSize FlashingRecordingBadge::sizeHint() const {
  const QMargins m = layout()->contentsMargins();
  const int text = label_->fontMetrics().horizontalAdvance(label_->text());
  return {m.left() + 14 + 6 + text + m.right() + 2,
          std::max(14, label_->sizeHint().height()) + m.top() + m.bottom()};
}

// With reduced motion the badge stands still in plain red. A pulse that is already running is left
// alone, as restarting it would make the colour jump.
void FlashingRecordingBadge::followMotion() {
  if (motion_.reduced()) {
    pulse_->stop();
    value_ = 0;
    update();
  } else if (pulse_->state() != QAbstractAnimation::Running) {
    pulse_->start();
  }
}

void FlashingRecordingBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 6, 6);
  p.fillPath(shape, background());
}

void FlashingRecordingBadge::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  ui::announce(this, label_->text());
}

// ---- ConsentPrompt ----

ConsentPrompt::ConsentPrompt(safety::RecordingNoticeService& notices,
                             safety::RemoteRecording recording, const RecordingActions& actions,
                             QWidget* parent)
    : QWidget(parent), notices_(notices), recording_(std::move(recording)) {
  setObjectName(QStringLiteral("recording-consent"));
  ui::markModal(this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(16, 16, 16, 16);
  outer->addStretch(1);
  auto* card = new QFrame(this);
  card_ = card;
  card->setObjectName(QStringLiteral("recording-consent-card"));
  card->setFixedWidth(380);
  card->setStyleSheet(QStringLiteral("#recording-consent-card{background:%1;border:1px solid %2;"
                                     "border-radius:14px;}")
                          .arg(web::css(web::colors::surface), web::css(web::colors::modalBorder)));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(10);
  const QString label = QString::fromStdString(recording_.label());
  QLabel* title = moderation_ui::textLabel(label, web::colors::mainText, 18, QFont::Bold, card);
  title->setObjectName(QStringLiteral("recording-consent-title"));
  column->addWidget(title);
  column->addWidget(moderation_ui::textLabel(
      QStringLiteral("Your audio or video may be captured while you are in this room. You can "
                     "mute your microphone, turn your camera off, or leave."),
      web::colors::secondaryText, 14, QFont::Normal, card));
  column->addSpacing(6);

  // Wires each button to answer() in the same way, so pressing any of them acknowledges the
  // recording. The action is copied into the connection, since the parameter ends with this call.
  auto add = [&](QPushButton* button, const char* id, std::function<QCoro::Task<>()> action) {
    button->setObjectName(QString::fromUtf8(id));
    QObject::connect(button, &QPushButton::clicked, this, [this, action] { answer(action); });
    column->addWidget(button);
  };
  add(new ActionButton(QStringLiteral("Mute mic"), ButtonLook::filled, card), "recording-mute",
      actions.muteMicrophone);
  // Read once, while the prompt is built. Without a cameraActive callback the camera counts as
  // off, and the button says so.
  const bool cameraOn = actions.cameraActive && actions.cameraActive();
  // Pressable also when the camera is off already: it still answers.
  add(new ActionButton(cameraOn ? QStringLiteral("Turn camera off")
                                : QStringLiteral("Turn camera off (already off)"),
                       ButtonLook::filled, card),
      "recording-camera-off", actions.turnCameraOff);
  add(new ActionButton(QStringLiteral("Leave"), ButtonLook::danger, card), "recording-leave",
      actions.leave);
  // Passes no action: staying only acknowledges the recording.
  add(new moderation_ui::TextButton(QStringLiteral("Stay in the room"), QColor(0x9C, 0xC9, 0xEF),
                                    card),
      "recording-stay", nullptr);
  outer->addWidget(card, 0, Qt::AlignHCenter);
  outer->addStretch(1);
  setAccessibleName(label);
}

void ConsentPrompt::answer(const std::function<QCoro::Task<>()>& action) {
  // Copied first: answering rebuilds the overlay, which lets this prompt go.
  std::function<QCoro::Task<>()> run = action;
  // May rebuild the overlay at once and give up this prompt, so from here on only the local copy
  // is used and no member.
  notices_.acknowledge(recording_.key());
  if (run) base::runDetached(runSwallowing(std::move(run)), "recording consent");
}

void ConsentPrompt::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, 204));
}

void ConsentPrompt::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Keeps the outer margins of 16 on both sides: an overlay 300 wide gets a card of 268, and from
  // 412 on it stays at 380.
  const int w = std::clamp(width() - 32, 0, 380);
  card_->setFixedWidth(w);
  card_->layout()->invalidate();
  // The wrapped text needs more height as the card narrows, so the height is worked out for this
  // width and then set.
  if (card_->layout()->hasHeightForWidth()) {
    card_->setFixedHeight(card_->layout()->totalHeightForWidth(w));
  }
}

void ConsentPrompt::mousePressEvent(QMouseEvent* event) {
  event->accept();  // the backdrop takes all input
}

// ---- RecordingOverlay ----

RecordingOverlay::RecordingOverlay(safety::RecordingNoticeService& notices, QWidget* child,
                                   RecordingActions actions, MotionPreference& motion,
                                   InsetValue& insets, QWidget* parent)
    : QWidget(parent),
      notices_(notices),
      child_(child),
      actions_(std::move(actions)),
      motion_(motion),
      insets_(insets) {
  setObjectName(QStringLiteral("recording-overlay"));
  if (child_) {
    // A widget is hidden when it gets a new parent, hence the show() that follows.
    child_->setParent(this);
    child_->show();
  }
  changes_ = notices_.changes().subscribe([this] { rebuild(); });
  rebuild();
}

RecordingOverlay::RecordingOverlay(safety::RecordingNoticeService& notices, QWidget* child,
                                   RecordingActions actions, QWidget* parent)
    : RecordingOverlay(notices, child, std::move(actions), desktopMotionPreference(),
                       CallInsets::badges(), parent) {}

RecordingOverlay::~RecordingOverlay() = default;

// Brings badges, question and kill switches in line with the service. It reads the full state each
// time instead of tracking single changes, so it can be called at any moment.
void RecordingOverlay::rebuild() {
  const std::vector<safety::RecordingKind> own = notices_.own();
  const std::vector<safety::RemoteRecording> remote = notices_.remote();
  if (own.empty() && remote.empty()) {
    // The column and the badges are children of this widget, so their pointers are cleared
    // together with it; a later recording starts from a new container.
    moderation_ui::letGo(badges_);
    badges_ = nullptr;
    column_ = nullptr;
    shown_.clear();
  } else {
    if (!badges_) {
      badges_ = new QWidget(this);
      badges_->setObjectName(QStringLiteral("recording-badges"));
      column_ = new QVBoxLayout(badges_);
      column_->setContentsMargins(0, 0, 0, 0);
      column_->setSpacing(6);
      // Owned by the badges widget and destroyed with it, which sets the inset back to 0.
      new InsetReporter(insets_, badges_);
    }
    // Own recordings come first, then the remote ones. The ids are built from kind or key, for
    // example "recording-remote-p7|audio", and serve both as object names and to find a badge
    // again.
    std::vector<std::pair<QString, QString>> wanted;
    for (safety::RecordingKind kind : own) {
      const std::string_view name = safety::kindName(kind);
      wanted.emplace_back(
          QStringLiteral("recording-own-") + QString::fromUtf8(name.data(), name.size()),
          QString::fromStdString(safety::ownRecordingText(name)));
    }
    for (const auto& r : remote) {
      wanted.emplace_back(QStringLiteral("recording-remote-") + QString::fromStdString(r.key()),
                          QString::fromStdString(r.label()));
    }
    // The layout is emptied first so that kept and new badges can be added in the wanted order.
    // Deleting a layout item does not delete the widget it held.
    std::map<QString, QPointer<FlashingRecordingBadge>> next;
    while (column_->count() > 0) delete column_->takeAt(0);
    for (const auto& [id, text] : wanted) {
      QPointer<FlashingRecordingBadge> badge;
      // A kept badge goes on pulsing without a break. It is taken out of shown_, so what remains
      // there after the loop is no longer wanted: with A and B shown and B and C wanted, B is
      // kept, C is made, and A is let go.
      if (auto it = shown_.find(id); it != shown_.end() && it->second) {
        badge = it->second;
        badge->setText(text);
        shown_.erase(it);
      } else {
        badge = new FlashingRecordingBadge(text, motion_, badges_);
        badge->setObjectName(id);
      }
      column_->addWidget(badge, 0, Qt::AlignHCenter);
      badge->show();
      next.emplace(id, badge);
    }
    for (auto& [id, gone] : shown_) moderation_ui::letGo(gone);
    shown_ = std::move(next);
    badges_->adjustSize();
    badges_->show();
    badges_->raise();
  }

  // Only the first waiting recording is asked about. Its answer acknowledges it, and the rebuild
  // that follows asks about the next.
  const std::vector<safety::RemoteRecording> asking = notices_.needsConsent();
  moderation_ui::letGo(prompt_);
  prompt_ = nullptr;
  moderation_ui::letGo(killSwitches_);
  killSwitches_ = nullptr;
  if (!asking.empty()) {
    prompt_ = new ConsentPrompt(notices_, asking.front(), actions_, this);
    prompt_->show();
    prompt_->raise();
    // A sibling of the prompt and raised after it, because the prompt's backdrop takes all mouse
    // input; below it these controls could not be pressed.
    killSwitches_ = new QWidget(this);
    killSwitches_->setObjectName(QStringLiteral("recording-kill-switches"));
    auto* row = new QHBoxLayout(killSwitches_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    if (actions_.killSwitches) {
      // The callback gets the container as the parent for its controls. If it is missing or
      // returns none, the empty container stays hidden.
      for (QWidget* control : actions_.killSwitches(killSwitches_)) {
        row->addWidget(control);
        control->show();
      }
    }
    killSwitches_->adjustSize();
    killSwitches_->setVisible(row->count() > 0);
    killSwitches_->raise();
  }
  place();
}

// Sets geometry by hand, since the layers overlap and no layout holds them. It runs after each
// rebuild and each resize, and skips layers that are absent.
void RecordingOverlay::place() {
  if (child_) child_->setGeometry(rect());
  if (badges_) {
    // Badges may just have been added or removed, so the layout is brought up to date before its
    // size is asked for.
    column_->activate();
    // Keeps 8 pixels free at each side. In an overlay 800 wide, badges 200 wide start at x = 300;
    // wider ones are cut to 784 and start at 8.
    const QSize hint = badges_->sizeHint().boundedTo(QSize(std::max(0, width() - 16), height()));
    badges_->setGeometry((width() - hint.width()) / 2, 8, hint.width(), hint.height());
  }
  if (prompt_) prompt_->setGeometry(rect());
  if (killSwitches_) {
    const QSize hint = killSwitches_->sizeHint();
    // Centred and 12 pixels above the lower edge: with a height of 600 and controls 40 high, y is
    // 548.
    killSwitches_->setGeometry((width() - hint.width()) / 2, height() - hint.height() - 12,
                               hint.width(), hint.height());
  }
}

void RecordingOverlay::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

}  // namespace qv::safety_ui

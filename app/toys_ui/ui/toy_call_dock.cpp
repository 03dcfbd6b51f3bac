/*
 * Keeps one body widget for the current session placed over the call view, with a thin output
 * meter along the bottom edge. ToyCallDock listens to the session holder, to the session in it and
 * to the controller; each signal ends in refresh(), which drops, keeps or makes the body and then
 * lets place() give it its space. The body shows either a column with the switch and the reconnect
 * row or, once the session has controllable peers, the simple controls with those same two rows
 * moved into them. Body and owner sit in a ToyDockMemory that docks share, so a newer dock can
 * take over a living body and the older one then leaves it alone.
 */
#include "toys_ui/ui/toy_call_dock.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

#include "base/detached_task.h"
#include "feature_api/ui/call_dock_insets.h"
#include "feature_api/ui/web/web_theme.h"
#include "toys/core/toy_model.h"
#include "toys_ui/controller/toy_controller.h"
#include "toys_ui/session/toy_control_session.h"
#include "toys_ui/ui/toy_elements.h"
#include "toys_ui/ui/toys_ui_localizations.h"

namespace qv::toys_ui {

namespace {

using feature::ui::CallDockInsets;

// A one-line label that cuts its text with an ellipsis.
class ElidedLabel final : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }
  // QLabel's own text holds the cut version, so the whole text is kept in full_ and given to
  // screen readers. updateGeometry is needed because the size hint is measured from full_, which
  // can change while the cut text stays the same.
  void setFullText(const QString& text) {
    full_ = text;
    setAccessibleName(text);
    elide();
    updateGeometry();
  }
  const QString& fullText() const { return full_; }
  // Measuring the uncut text lets a shortened label grow back when room returns. It also means
  // that setText during a resize cannot change the wanted width and set off another layout round.
  QSize sizeHint() const override {
    return {fontMetrics().horizontalAdvance(full_) + 2, QLabel::sizeHint().height()};
  }
  QSize minimumSizeHint() const override { return {40, QLabel::sizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    elide();
  }

 private:
  void elide() { setText(fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, width()))); }
  QString full_;
};

// The switch of the toggle row: drawn only, never focused.
class SwitchKnob final : public QWidget {
 public:
  explicit SwitchKnob(QWidget* parent) : QWidget(parent) {
    setFixedSize(36, 20);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void setOn(bool on) {
    on_ = on;
    update();
  }
  bool on() const { return on_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(on_ ? toy_colors::pink : QColor(0x4A, 0x55, 0x66));
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    // With the fixed size of 36 by 20 the box is 35 by 19, so the knob is 15 across. Its left edge
    // is at 2.5 when off and at 35.5 - 2 - 15 = 18.5 when on.
    const double d = box.height() - 4;
    const double x = on_ ? box.right() - 2 - d : box.left() + 2;
    p.setBrush(QColor(0xFF, 0xFF, 0xFF));
    p.drawEllipse(QRectF(x, box.top() + 2, d, d));
  }

 private:
  bool on_ = false;
};

}  // namespace

// ---- Toggle row.

ToyHapticToggle::ToyHapticToggle(bool value, std::function<void(bool)> onChanged, QWidget* parent)
    : web::TapToggle(value, std::move(onChanged), parent) {
  setObjectName(QStringLiteral("toy-simple-allow"));
  const QString label = qs(toysL10n(parent).allowHapticControl());
  setText(label);
  setAccessibleName(label);
  setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 6, 8, 6);
  row->setSpacing(10);
  text_ = plainLabel(label, 14, web::colors::mainText, true, this);
  text_->setAttribute(Qt::WA_TransparentForMouseEvents);
  switch_ = new SwitchKnob(this);
  switch_->setObjectName(QStringLiteral("toy-simple-allow-switch"));
  row->addWidget(text_);
  row->addWidget(switch_);
  // A virtual call in the base constructor would not reach this class's showValue, and switch_ did
  // not exist yet, so the first value is shown here.
  showValue(value);
}

QSize ToyHapticToggle::sizeHint() const {
  return layout()->sizeHint();
}

void ToyHapticToggle::showValue(bool value) {
  static_cast<SwitchKnob*>(switch_)->setOn(value);
}

void ToyHapticToggle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(hasFocus() ? web::colors::fieldFocus : QColor(0xFF, 0xFF, 0xFF, 0x33), 1));
  p.setBrush(QColor(0x10, 0x17, 0x22, 0xE6));
  p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
}

// ---- Reconnect row.

ToyDockConnectRow::ToyDockConnectRow(ToyController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  setObjectName(QStringLiteral("toy-dock-connect-row"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* line = new QHBoxLayout();
  line->setSpacing(8);
  auto* text = new ElidedLabel(this);
  text->setObjectName(QStringLiteral("toy-dock-not-connected"));
  text->setFont(web::WebFonts::font(13.6));
  setLabelColor(text, web::colors::mainText);
  text_ = text;
  connect_ = new web::SettingsBtn(qs(toysL10n(parent).connect()), nullptr, true);
  connect_->setObjectName(QStringLiteral("toy-dock-connect"));
  line->addWidget(text_, 1);
  line->addWidget(connect_);
  column->addLayout(line);
  note_ = toyText(QString(), ToyTextStyle::muted, false, this);
  note_->setObjectName(QStringLiteral("toy-dock-connect-note"));
  column->addWidget(note_);
  refresh();
}

void ToyDockConnectRow::refresh() {
  id_ = controller_.notConnectedId();
  setVisible(id_.has_value());
  if (!id_) return;
  const ToysUiLocalizations& t = toysL10n(this);
  // The action below captures this copy, so a press aims at the device the button was labelled for
  // even if id_ has changed since.
  const std::string id = *id_;
  static_cast<ElidedLabel*>(text_)->setFullText(qs(controller_.nameOfId(id)) +
                                                QStringLiteral(": not connected"));
  const bool busy = controller_.isConnectBusy(id);
  const QString label = qs(busy ? t.connecting() : t.connect());
  // While a connect is running the button gets an empty action instead of a second connectNow. The
  // task runs detached; its outcome shows up through connectNote at a later refresh.
  updateButton(
      connect_, label, label, busy ? std::function<void()>() : [this, id] {
        base::runDetached(controller_.connectNow(id), "toy connect");
      });
  const auto note = controller_.connectNote(id);
  note_->setVisible(note.has_value());
  note_->setText(note ? qs(*note) : QString());
}

// ---- Output meter.

ToyOutputMeter::ToyOutputMeter(ToyController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  installToyAccessibility();
  setObjectName(QStringLiteral("toy-output-meter"));
  setAccessibleName(QStringLiteral("Haptic output level"));
  setFixedHeight(8);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // A repaint alone tells a screen reader nothing, so the new value is announced as well.
  sub_ = controller_.demoOutputLevelValue().listen([this] {
    update();
    announceValueChange(this);
  });
}

double ToyOutputMeter::shownLevel() const {
  const double level = controller_.demoOutputLevel();
  // NaN is tested first because std::clamp would pass it through and the fill width would become
  // NaN too. Other values are limited: 1.3 counts as 1 and -0.2 as 0.
  return std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 1.0);
}

QString ToyOutputMeter::semanticsValue() const {
  return QString::number(percentOf(controller_.demoOutputLevel())) + QStringLiteral(" percent");
}

void ToyOutputMeter::paintEvent(QPaintEvent*) {
  ++paints_;
  QPainter p(this);
  p.fillRect(rect(), QColor(0x00, 0x00, 0x00, 0x66));
  const double filled = shownLevel() * width();
  if (filled > 0) p.fillRect(QRectF(0, 0, filled, height()), toy_colors::pink);
}

// ---- Body.

namespace {

// The controls' target. The zeroing that follows the block's removal may
// run after the call ended or the module went: it reaches a session only
// while somebody still holds it and it is not disposed.
class SessionTarget final : public SimpleHapticTarget {
 public:
  explicit SessionTarget(const std::shared_ptr<ToyControlSession>& session) : session_(session) {}
  bool canDrive() const override {
    auto s = live();
    return s && CallSimpleTarget(*s).canDrive();
  }
  void drive(std::optional<double> level) override {
    if (auto s = live()) CallSimpleTarget(*s).drive(level);
  }
  void releaseManual() override {
    if (auto s = live()) CallSimpleTarget(*s).releaseManual();
  }
  void startPattern(ToyPatternKind kind, double speed, double level) override {
    if (auto s = live()) CallSimpleTarget(*s).startPattern(kind, speed, level);
  }
  void stopPattern() override {
    if (auto s = live()) CallSimpleTarget(*s).stopPattern();
  }
  void zero() override {
    if (auto s = live()) CallSimpleTarget(*s).zero();
  }

 private:
  // Gives a strong reference that keeps the session alive for the length of one call, or null once
  // it is gone or disposed. The methods above then do nothing, and canDrive answers false.
  std::shared_ptr<ToyControlSession> live() const {
    auto s = session_.lock();
    return s && !s->disposed() ? s : nullptr;
  }
  std::weak_ptr<ToyControlSession> session_;
};

}  // namespace

ToySimpleCallBody::ToySimpleCallBody(std::shared_ptr<ToyControlSession> session,
                                     ToyController& controller, ToyUiTiming timing, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), controller_(controller), timing_(timing) {
  setObjectName(QStringLiteral("toy-call-dock"));
  column_ = new QWidget(this);
  column_->setObjectName(QStringLiteral("toy-simple-controls"));
  columnLayout_ = new QVBoxLayout(column_);
  columnLayout_->setContentsMargins(0, 0, 0, 0);
  columnLayout_->setSpacing(6);
  toggle_ = new ToyHapticToggle(session_->allowHapticControl(),
                                [this](bool on) { session_->setAllowHapticControl(on); });
  // The reporter is built around the toggle, and it is the reporter that the layouts place and
  // move, not toggle_ itself.
  reporter_ =
      new feature::ui::DockBottomReporter(CallDockInsets::hapticSwitchBottom(), toggle_, column_);
  connectRow_ = new ToyDockConnectRow(controller_, column_);
  columnLayout_->addWidget(reporter_, 0, Qt::AlignLeft);
  columnLayout_->addWidget(connectRow_, 0, Qt::AlignLeft);
}

ToySimpleCallBody::~ToySimpleCallBody() = default;

// Returns to the plain column; does nothing if the controls were not up. Qt deletes children
// together with their parent, so both rows must be back under column_ before the flag is deleted,
// or reporter_ and connectRow_ would dangle.
void ToySimpleCallBody::dropControls() {
  if (!flag_) return;
  // The leading rows come back before the block goes.
  reporter_->setParent(column_);
  connectRow_->setParent(column_);
  columnLayout_->addWidget(reporter_, 0, Qt::AlignLeft);
  columnLayout_->addWidget(connectRow_, 0, Qt::AlignLeft);
  // setParent hides a widget, so the rows must be shown again, the reconnect row only if it has a
  // device to name.
  reporter_->show();
  connectRow_->setVisible(connectRow_->shown());
  flag_->hide();
  // Deletion waits for the event loop, as the call may come from inside the controls' own event
  // handling. Clearing both pointers at once makes the next refresh build a new pair.
  flag_->deleteLater();
  flag_ = nullptr;
  controls_ = nullptr;
}

void ToySimpleCallBody::refresh(QSize space, bool wide) {
  ++refreshes_;
  toggle_->setValue(session_->allowHapticControl());
  connectRow_->refresh();
  if (!session_->controllablePeers().empty()) {
    if (!controls_) {
      // Made once and then kept while a controllable peer remains, so repeated refreshes do not
      // reset the mode and level chosen in the controls.
      controls_ = new ToySimpleControls(std::make_shared<SessionTarget>(session_), timing_, this);
      flag_ = new feature::ui::DockFlag(CallDockInsets::hapticLaneShown(), controls_, this);
      column_->hide();
    }
    // The reconnect row hides itself while no device is away.
    controls_->setLeading({reporter_, connectRow_});
    controls_->refresh();
    // The space has to be set before the size is read: the flag copies the size of the controls,
    // and this body then copies the flag's.
    controls_->setSpace(space, wide);
    flag_->setFixedSize(controls_->size());
    flag_->show();
    setFixedSize(flag_->size());
    return;
  }
  dropControls();
  reporter_->show();
  column_->show();
  column_->adjustSize();
  const QSize hint = column_->sizeHint();
  // The hint is cut to the space, and a negative height means no limit. A hint of 300 by 90
  // becomes 280 by 60 in a space of 280 by 60, but keeps its 90 if the height is -1.
  const QSize size(std::min(hint.width(), std::max(0, space.width())),
                   space.height() >= 0 ? std::min(hint.height(), space.height()) : hint.height());
  column_->setGeometry(QRect(QPoint(0, 0), size));
  setFixedSize(size);
}

// ---- Dock.

ToyCallDock::ToyCallDock(CurrentSession& currentSession, ToyController& controller, bool visible,
                         ToyUiTiming timing, std::shared_ptr<ToyDockMemory> memory, QWidget* parent)
    : QWidget(parent),
      currentSession_(currentSession),
      controller_(controller),
      visible_(visible),
      timing_(timing),
      memory_(memory ? std::move(memory) : std::make_shared<ToyDockMemory>()) {
  meter_ = new ToyOutputMeter(controller_, this);
  meter_->hide();
  // A body made for this session by an earlier dock moves here.
  if (memory_->body) {
    memory_->body->setParent(this);
    // From here on the earlier dock's refresh() returns early and its destructor leaves the owner
    // alone. The reparenting must come before that dock is destroyed, or Qt would delete the body
    // with it.
    memory_->owner = this;
  }
  sessionSub_ = currentSession_.listen([this] {
    follow();
    refresh();
  });
  controllerSub_ = controller_.changes().subscribe([this] { refresh(); });
  follow();
  refresh();
}

ToyCallDock::~ToyCallDock() {
  // A newer dock may already have claimed the body, and its claim must survive this destructor.
  if (memory_->owner == this) memory_->owner = nullptr;
}

bool ToyCallDock::ownsBody() const {
  return memory_->body && memory_->owner == this;
}

ToySimpleCallBody* ToyCallDock::body() const {
  return ownsBody() ? memory_->body.data() : nullptr;
}

bool ToyCallDock::showsContent() const {
  // isVisibleTo ignores whether the dock itself is on screen, so the answer depends only on what
  // the dock would show.
  return body() != nullptr && body()->isVisibleTo(this);
}

void ToyCallDock::follow() {
  const auto session = currentSession_.value();
  // An expired followed_ also locks to null. A null session therefore counts as unchanged only if
  // no subscription is left; otherwise the code goes on and drops it.
  if (session == followed_.lock() && (session || !sessionChanges_.active())) return;
  followed_ = session;
  sessionChanges_ =
      session ? session->changes().subscribe([this] { refresh(); }) : base::Subscription{};
}

QRect ToyCallDock::contentArea() const {
  // The area's height; an area not laid out yet counts as 640 high.
  const double h = height() > 0 ? height() : 640;
  // Both margins shrink on low areas. At 800 high they are 84 and 72, leaving 644, which is cut to
  // 580; at 400 high they are 64 and 48, leaving 288.
  const double top = std::min(84.0, 0.16 * h);
  const double bottom = std::min(0.12 * h, 72.0);
  const QWidget* win = window();
  const int windowWidth = win ? win->width() : width();
  const double maxWidth = windowWidth >= 600 ? 760 : 460;
  // The 24 stands for 12 on each side. A dock 360 wide in a window of the same width gets 336; a
  // dock narrower than 24 gets 0.
  const double width = std::clamp(std::min(maxWidth, this->width() - 24.0), 0.0, maxWidth);
  const double maxHeight = std::clamp(h - top - bottom, 0.0, 580.0);
  return QRectF(12, top, width, maxHeight).toRect();
}

void ToyCallDock::refresh() {
  // Another dock holds the body now; this one is on its way out.
  if (memory_->body && memory_->owner != this && memory_->owner != nullptr) return;
  const auto session = currentSession_.value();
  // A connected device of one's own or one controllable peer is enough to show the dock, except in
  // a live room.
  const bool none = !session || session->kind() == SessionKind::liveRoom ||
                    (!controller_.anyConnected() && session->controllablePeers().empty());
  if (none) {
    if (memory_->body) {
      memory_->body->hide();
      memory_->body->deleteLater();
      memory_->body = nullptr;
    }
    memory_->owner = nullptr;
    meter_->hide();
    return;
  }
  // A body is bound to its session when it is built, so a new session needs a new body.
  if (memory_->body && memory_->body->session() != session) {
    memory_->body->hide();
    memory_->body->deleteLater();
    memory_->body = nullptr;
  }
  if (!memory_->body) memory_->body = new ToySimpleCallBody(session, controller_, timing_, this);
  // The claim must come before place(), because body() gives null to a dock that is not the owner.
  memory_->owner = this;
  place();
}

void ToyCallDock::place() {
  ToySimpleCallBody* content = body();
  if (!content) return;
  const QRect area = contentArea();
  const QWidget* win = window();
  // The same limit of 600 picks the largest width in contentArea(); the two have to change
  // together.
  const bool wide = (win ? win->width() : width()) >= 600;
  // This comes first because it fixes the content's size. It also runs when visible_ is false, so
  // a hidden body stays up to date.
  content->refresh(area.size(), wide);
  content->move(area.topLeft());
  content->setVisible(visible_);
  meter_->setGeometry(0, std::max(0, height() - 8), width(), 8);
  meter_->setVisible(visible_);
  meter_->raise();
}

void ToyCallDock::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A new size changes only where things go, so the body is placed again without deciding anew
  // whether there should be one.
  if (ownsBody()) place();
}

void ToyCallDock::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (ownsBody()) place();
}

}  // namespace qv::toys_ui

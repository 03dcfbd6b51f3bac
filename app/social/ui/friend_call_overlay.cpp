/*
 * Lays call cards, banners and notices over a child widget and turns button presses into
 * operations on the call controller. State and connecting changes both lead to rebuild(), which
 * reads the controller afresh, replaces the card, decides which layers are visible and ends in
 * layoutLayers() for geometry and stacking. A card takes precedence over the banners and the
 * notice label. Presses go through act(), which runs a coroutine and hands a thrown exception to
 * onActionError(). Notice text is kept in notice_ apart from its label, so it can outlast a card
 * that hides it.
 */
#include "social/ui/friend_call_overlay.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "base/ui/accessibility.h"
#include "base/ui/hit_audit.h"
#include "calls/call_values.h"
#include "feature_api/ui/web/web_buttons.h"
#include "feature_api/ui/web/web_theme.h"
#include "localization/quorvanta_app_localizations.h"
#include "social/group_text.h"
#include "social/server_friend_calls.h"
#include "social/ui/call_notice.h"
#include "v2_client/v2_hello.h"

namespace qv::chats::ui {

namespace {

const QColor kDecline(0xC6, 0x28, 0x28);
const QColor kAccept(0x2E, 0x7D, 0x32);
const QColor kDim(0, 0, 0, 153);  // 60 %
const QColor kCardBackground(0x10, 0x17, 0x22);
const QColor kBannerBackground(0x18, 0x25, 0x38, 0xF2);

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

// A filled call button with white text.
class CallButton final : public web::ButtonShell {
 public:
  CallButton(const QString& label, const QColor& fill, std::function<void()> action,
             QWidget* parent)
      : web::ButtonShell(parent), fill_(fill) {
    auto* text = web::buttonLabel(label, 15, Qt::white, this);
    QFont font = text->font();
    font.setWeight(QFont::DemiBold);
    text->setFont(font);
    content()->addWidget(text);
    setText(label);
    setAccessibleName(label);
    setFill(false);
    setAction(std::move(action));
    refresh();
  }

 protected:
  Look lookFor(const web::WebBreakpoints&) const override {
    Look look;
    look.radius = 8;
    look.background = fill_;
    look.padding = QMarginsF(22, 10, 22, 10);
    look.minWidth = 104;
    look.minHeight = 40;
    return look;
  }

 private:
  QColor fill_;
};

// A handset in a round badge.
class CallIcon final : public QWidget {
 public:
  explicit CallIcon(QWidget* parent) : QWidget(parent) {
    setFixedSize(52, 52);
    // Mouse events pass through the badge to the card beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2E, 0x7D, 0x32, 0x55));
    p.drawEllipse(rect());
    // The handset: an arc with a pad at each end.
    const QRectF ring(14, 16, 24, 24);
    QPen pen(web::colors::mainText, 4.2, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. This
    // arc runs from 30 to 150 degrees over the top of a circle centred on (26, 28), so its ends
    // lie near x = 15.6 and x = 36.4, where the two pads are centred.
    p.drawArc(ring, 30 * 16, 120 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(web::colors::mainText);
    p.drawRoundedRect(QRectF(11, 24, 9, 7), 3, 3);
    p.drawRoundedRect(QRectF(32, 24, 9, 7), 3, 3);
  }
};

// A small turning arc.
class Spinner final : public QWidget {
 public:
  explicit Spinner(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    setFixedSize(16, 16);
    // A step of 30 degrees each 50 ms makes a full turn in 12 ticks, or 600 ms.
    timer_->setInterval(50);
    QObject::connect(timer_, &QTimer::timeout, this, [this] {
      angle_ = (angle_ + 30) % 360;
      update();
    });
  }

 protected:
  // The timer runs only while the spinner is shown, so a hidden banner causes no wake-ups or
  // repaints.
  void showEvent(QShowEvent*) override { timer_->start(); }
  void hideEvent(QHideEvent*) override { timer_->stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(web::colors::accent, 2.2, Qt::SolidLine, Qt::RoundCap));
    // The start angle is negated because positive angles run counter-clockwise; this makes the arc
    // turn clockwise. The 270 degree span leaves a quarter open, without which no turning would be
    // seen.
    p.drawArc(QRectF(2, 2, 12, 12), -angle_ * 16, 270 * 16);
  }

 private:
  QTimer* timer_;
  int angle_ = 0;
};

// The text laid out in `width`, cut after `lines` lines with an ellipsis.
QString elideLines(const QString& text, const QFont& font, int width, int lines) {
  // A width of zero or less can come from a view that is still tiny or not laid out; the text is
  // then returned whole, to be cut at a later layout.
  if (width <= 0) return text;
  QTextLayout layout(text, font);
  layout.beginLayout();
  QString out;
  const QFontMetrics metrics(font);
  for (int i = 0; i < lines; ++i) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    const QString part = text.mid(line.textStart(), line.textLength());
    // On the last permitted line, everything from that line's start is elided to one width. With
    // `lines` at 2 and a text needing three lines, the first is copied as it is and the second
    // takes the rest, cut with an ellipsis. Lines are joined without breaks, so the label must
    // wrap the result itself.
    if (i == lines - 1 && line.textStart() + line.textLength() < text.size()) {
      out += metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
      break;
    }
    out += part;
  }
  layout.endLayout();
  return out;
}

QLabel* plainLabel(QWidget* parent, double size, int weight, const QColor& color) {
  auto* label = new QLabel(parent);
  // Names come from other users, so markup in them has to appear as typed instead of being read as
  // rich text.
  label->setTextFormat(Qt::PlainText);
  label->setFont(web::WebTheme::text(size, weight));
  label->setStyleSheet(QStringLiteral("color:%1;background:transparent;").arg(web::css(color)));
  return label;
}

}  // namespace

// A call card: icon, title, subtitle and a row of buttons.
class CallCard final : public QFrame {
 public:
  struct Button {
    QString label;
    const char* key;
    QColor fill;
    std::function<void()> action;
  };

  CallCard(const char* key, const QString& title, const QString& subtitle,
           const std::vector<Button>& buttons, QWidget* parent)
      : QFrame(parent) {
    qv::ui::identify(this, key);
    // The selector names the card because QLabel is itself a QFrame: a bare QFrame rule would also
    // draw the background and border around the labels inside.
    setStyleSheet(QStringLiteral("QFrame#%1{background:%2;border:1px solid %3;"
                                 "border-radius:14px;}")
                      .arg(QString::fromUtf8(key), web::css(kCardBackground),
                           web::css(web::colors::modalBorder)));
    setAccessibleName(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 26, 28, 24);
    column->setSpacing(10);
    auto* icon = new CallIcon(this);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    title_ = plainLabel(this, 20, QFont::Bold, web::colors::mainText);
    qv::ui::identify(title_, "call-card-title");
    title_->setAlignment(Qt::AlignHCenter);
    title_->setWordWrap(true);
    // The label holds only the cut title, so the full one is kept here for setTitleWidth() to cut
    // again at another width.
    title_->setProperty("fullText", title);
    column->addWidget(title_);
    subtitle_ = plainLabel(this, 15, QFont::Normal, web::colors::secondaryText);
    qv::ui::identify(subtitle_, "call-card-subtitle");
    subtitle_->setAlignment(Qt::AlignHCenter);
    subtitle_->setWordWrap(true);
    subtitle_->setText(subtitle);
    column->addWidget(subtitle_);
    column->addSpacing(8);
    auto* row = new QHBoxLayout();
    row->setSpacing(14);
    row->addStretch(1);
    for (const Button& b : buttons) {
      // The action is copied into the button, since the list may be a temporary that is gone once
      // the constructor returns.
      auto* button = new CallButton(b.label, b.fill, b.action, this);
      qv::ui::identify(button, b.key);
      row->addWidget(button);
    }
    row->addStretch(1);
    column->addLayout(row);
    // The 56 is the left and right margin together, 28 each, which leaves 324 for the title at
    // full width. layoutLayers() repeats the subtraction for narrower cards and has to change with
    // the margins.
    setTitleWidth(kWidth - 56);
  }

  static constexpr int kWidth = 380;

  // Cuts from the full title each time, so a card that grows wider gets back words dropped at a
  // smaller width.
  void setTitleWidth(int width) {
    const QString full = title_->property("fullText").toString();
    title_->setText(elideLines(full, title_->font(), width, 2));
  }

 private:
  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
};

// A banner at the top of the view.
class CallBanner final : public QFrame {
 public:
  // The text label is created here but not put in the row; the owner adds it, which lets it stand
  // before a button or after a spinner.
  CallBanner(const char* key, QWidget* parent) : QFrame(parent) {
    qv::ui::identify(this, key);
    setStyleSheet(QStringLiteral("QFrame#%1{background:%2;border:1px solid %3;"
                                 "border-radius:10px;}")
                      .arg(QString::fromUtf8(key), web::css(kBannerBackground),
                           web::css(web::colors::divider)));
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(16, 10, 12, 10);
    row_->setSpacing(12);
    text_ = plainLabel(this, 15, QFont::Medium, web::colors::mainText);
    text_->setWordWrap(true);
  }

  QHBoxLayout* row() const { return row_; }
  QLabel* text() const { return text_; }

  // Shows the text in at most `lines` lines; a live region tells
  // assistive technology.
  void setText(const QString& text, int lines, bool live) {
    full_ = text;
    lines_ = lines;
    fit();
    // The whole text is announced, even when the visible one is cut.
    if (live) qv::ui::announce(this, text);
  }
  // Works out the width left for the text and cuts the full text again to fit. In a banner 640
  // wide, the margins of 16 and 12 leave 612; a button with a width hint of 110 and the spacing of
  // 12 bring that down to 490. Items without a widget, such as stretches, take nothing off.
  void fit() {
    int room = width() - row_->contentsMargins().left() - row_->contentsMargins().right();
    for (int i = 0; i < row_->count(); ++i) {
      QWidget* w = row_->itemAt(i)->widget();
      if (w && w != text_) room -= w->sizeHint().width() + row_->spacing();
    }
    text_->setText(elideLines(full_, text_->font(), room, lines_));
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QFrame::resizeEvent(event);
    fit();
  }

 private:
  QHBoxLayout* row_;
  QLabel* text_;
  QString full_;
  int lines_ = 3;
};

namespace {

// The dimming layer under a card; it takes the pointer, so nothing below
// can be used while a card shows.
class DimLayer final : public QWidget {
 public:
  explicit DimLayer(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("call-dim"));
    ::qv::ui::markPressBarrier(this);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), kDim);
  }
};

}  // namespace

FriendCallOverlay::FriendCallOverlay(ServerFriendCalls& calls, QWidget* child, SelfId selfId,
                                     base::Scheduler& scheduler, QWidget* parent)
    : QWidget(parent),
      calls_(calls),
      child_(child),
      selfId_(std::move(selfId)),
      scheduler_(scheduler) {
  setObjectName(QStringLiteral("friend-call-overlay"));
  if (child_) {
    child_->setParent(this);
    // setParent() hides a widget, so the child has to be shown again.
    child_->show();
  }
  dim_ = new DimLayer(this);
  dim_->hide();

  elsewhere_ = new CallBanner("call-elsewhere", this);
  elsewhere_->row()->addWidget(elsewhere_->text(), 1);
  auto* joinHere = new CallButton(
      QStringLiteral("Join here"), kAccept,
      [this] { act([this] { return calls_.takeOverCall(); }); }, elsewhere_);
  qv::ui::identify(joinHere, "call-take-over");
  joinHere->setSemanticLabel(QStringLiteral("Join the call on this device"));
  joinHere->setAccessibleName(QStringLiteral("Join the call on this device"));
  elsewhere_->row()->addWidget(joinHere, 0, Qt::AlignVCenter);
  elsewhere_->hide();

  connecting_ = new CallBanner("call-connecting", this);
  connecting_->row()->addWidget(new Spinner(connecting_), 0, Qt::AlignVCenter);
  connecting_->row()->addWidget(connecting_->text(), 1);
  // Set once, because this text never changes; it is not announced.
  connecting_->setText(QStringLiteral("Connecting to the call..."), 1, false);
  connecting_->hide();

  noticeLabel_ = plainLabel(this, 15, QFont::Medium, web::colors::mainText);
  qv::ui::identify(noticeLabel_, "call-notice");
  noticeLabel_->setWordWrap(true);
  noticeLabel_->setAlignment(Qt::AlignCenter);
  // This replaces the sheet set by plainLabel(), so the text colour has to be given again.
  noticeLabel_->setStyleSheet(
      QStringLiteral("QLabel#call-notice{color:%1;background:%2;border:1px solid %3;"
                     "border-radius:8px;padding:10px 16px;}")
          .arg(web::css(web::colors::mainText), web::css(web::colors::controlBackground),
               web::css(web::colors::divider)));
  // The label lies over the child near the bottom edge; clicks on it go through to what is below.
  noticeLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
  noticeLabel_->hide();

  // The subscriptions come after all the layers exist, since rebuild() uses each of them. The
  // rebuild() at the end shows a call that was already under way when the overlay was created.
  stateSub_ = calls_.state().listen([this] { rebuild(); });
  connectingSub_ = calls_.connecting().listen([this] { rebuild(); });
  endSub_ = calls_.ends().subscribe([this](const calls::CallEnd& end) {
    // The id is asked for at each call end, so a change of user is followed. An end without a
    // sentence leaves the current notice as it is.
    const auto sentence = GroupText::callEnd(end, selfId_ ? selfId_() : std::nullopt);
    if (sentence) setNotice(qs(*sentence), kEndNotice);
  });
  failureSub_ = calls_.failures().subscribe([this](const CallFailure& failure) {
    // The failure is recognised by its message text here, so this comparison relies on the
    // controller passing on exactly that constant.
    if (failure.message == ExternalCallBlocked::kMessage) {
      showPhoneCallNotice();
    } else {
      setNotice(qs(failure.message), kFailureNotice);
    }
  });
  rebuild();
}

FriendCallOverlay::~FriendCallOverlay() {
  // The callbacks capture this, so none of them may run once the overlay is gone.
  stateSub_.cancel();
  connectingSub_.cancel();
  endSub_.cancel();
  failureSub_.cancel();
  noticeTimer_.cancel();
}

// Gives an empty string both when no id function was supplied and when it has no id to give.
std::string FriendCallOverlay::self() const {
  if (!selfId_) return {};
  return selfId_().value_or(std::string());
}

std::string FriendCallOverlay::groupTitle(const std::string& convId,
                                          const std::string& callerName) const {
  std::string name = calls_.groupName(convId);
  return name.empty() ? callerName : name;
}

void FriendCallOverlay::rebuild() {
  const FriendCallState& state = calls_.state().value();
  const auto& call = state.call;
  if (card_) {
    // Perhaps inside one of its own buttons' clicks: it goes a turn later.
    card_->hide();
    // Taken out of dim_ at once, so the old card is neither shown nor laid out with the new one
    // while it waits for deletion.
    card_->setParent(nullptr);
    card_->deleteLater();
    card_ = nullptr;
  }
  const std::string me = self();
  if (call && state.phase == calls::CallPhase::ringingIn) {
    QString title;
    QString subtitle;
    if (call->isGroup) {
      title = qs(groupTitle(call->convId, call->callerName));
      subtitle = qs(call->callerName) + QStringLiteral(" is calling the group");
      // The count appears from two members up: three ids add " · 3 in call", while one or none
      // adds nothing.
      if (call->memberIds.size() >= 2) {
        subtitle += QStringLiteral(" · %1 in call").arg(call->memberIds.size());
      }
    } else {
      title = qs(call->peerName(me)) + QStringLiteral(" is calling");
      subtitle = call->video ? QStringLiteral("Video call") : QStringLiteral("Voice call");
    }
    if (v2::isDevBuild()) subtitle = QStringLiteral("DEV BUILD - ") + subtitle;
    // The card is a child of dim_, so it is painted above the dimming and disappears along with
    // it.
    card_ = new CallCard("incoming-call", title, subtitle,
                         {{QStringLiteral("Decline"), "incoming-call-decline", kDecline,
                           [this] { act([this] { return calls_.declineCall(); }); }},
                          {QStringLiteral("Accept"), "incoming-call-accept", kAccept,
                           [this] { act([this] { return calls_.answerCall(); }); }}},
                         dim_);
  } else if (call && state.phase == calls::CallPhase::ringingOut && state.here) {
    // Only a call ringing out from here gets this card. With state.here false, neither a card nor
    // the elsewhere banner appears until the call becomes active.
    const std::string whom =
        call->isGroup ? groupTitle(call->convId, call->callerName) : call->peerName(me);
    QString subtitle =
        call->isGroup ? QStringLiteral("Ringing the group") : QStringLiteral("Ringing");
    if (v2::isDevBuild()) subtitle = QStringLiteral("DEV BUILD - ") + subtitle;
    card_ = new CallCard("outgoing-call", QStringLiteral("Calling ") + qs(whom) + "...", subtitle,
                         {{QStringLiteral("Cancel"), "outgoing-call-cancel", kDecline,
                           [this] { act([this] { return calls_.cancelCall(); }); }}},
                         dim_);
  }
  const bool carded = card_ != nullptr;
  dim_->setVisible(carded);
  // dim_ may already be visible from the previous card, and a child added to a visible parent
  // stays hidden until it is shown itself.
  if (carded) card_->show();

  const bool elsewhere = !carded && call && state.phase == calls::CallPhase::active && !state.here;
  if (elsewhere) {
    const app::QuorvantaAppLocalizationsEn texts;
    const std::string line =
        call->isGroup ? texts.callElsewhereGroup(groupTitle(call->convId, call->callerName))
                      : texts.callElsewhereDirect(call->peerName(me));
    // rebuild() also runs for changes that leave this line as it was, so the text is set and
    // announced again only when it differs or the banner was not visible.
    if (!elsewhere_->isVisible() || elsewhere_->property("shown").toString() != qs(line)) {
      elsewhere_->setProperty("shown", qs(line));
      elsewhere_->setText(qs(line), 3, true);
    }
  }
  elsewhere_->setVisible(elsewhere);
  connecting_->setVisible(!carded && !elsewhere && calls_.connecting().value());
  // A card merely hides the notice. The text stays in notice_ and appears when the card goes,
  // unless its timer has cleared it by then.
  noticeLabel_->setVisible(!carded && !notice_.isEmpty());
  layoutLayers();
}

void FriendCallOverlay::layoutLayers() {
  const QRect all = rect();
  if (child_) child_->setGeometry(all);
  dim_->setGeometry(all);
  if (card_) {
    // The card leaves 16 free on each side but never goes below 200: a view 360 wide gives 328,
    // one 220 wide gives 200, and a wide one gives 380.
    const int width = std::min(CallCard::kWidth, std::max(all.width() - 32, 200));
    card_->setFixedWidth(width);
    // The title is cut before adjustSize(), so the height is taken from the text that will be
    // shown.
    card_->setTitleWidth(width - 56);
    card_->adjustSize();
    card_->move((all.width() - card_->width()) / 2, (all.height() - card_->height()) / 2);
  }
  const int bannerWidth = std::min(all.width() - 32, 640);
  // Both banners get the same place at the top, which works because rebuild() never shows them
  // together.
  for (CallBanner* banner : {elsewhere_, connecting_}) {
    banner->setFixedWidth(std::max(bannerWidth, 0));
    // fit() reads the banner's width, so the width is set before it; adjustSize() then finds the
    // height for the cut text.
    banner->fit();
    banner->adjustSize();
    banner->move((all.width() - banner->width()) / 2, 16);
  }
  noticeLabel_->setFixedWidth(std::max(std::min(all.width() - 32, 520), 0));
  noticeLabel_->adjustSize();
  noticeLabel_->move((all.width() - noticeLabel_->width()) / 2,
                     all.height() - kNoticeBottom - noticeLabel_->height());
  // The raise order sets the stacking: the child stays at the bottom, then come the dimming with
  // its card, the banners and the notice.
  dim_->raise();
  elsewhere_->raise();
  connecting_->raise();
  noticeLabel_->raise();
}

void FriendCallOverlay::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutLayers();
}

// Replaces the current notice. Without a duration it stays until another one replaces it, which is
// how errors from button presses are shown.
void FriendCallOverlay::setNotice(const QString& text, std::optional<base::Millis> shownFor) {
  notice_ = text;
  noticeLabel_->setText(text);
  qv::ui::announce(noticeLabel_, text);
  // The text check in the callback cannot tell two equal notices apart. If a 4 s notice were
  // repeated after 3 s, the old timer would clear the new one after only 1 s.
  noticeTimer_.cancel();
  if (shownFor) {
    // Clears only its own text: a newer notice keeps its place.
    noticeTimer_ = scheduler_.after(*shownFor, [this, text] {
      if (notice_ != text) return;
      notice_.clear();
      rebuild();
    });
  }
  rebuild();
}

// This notice goes to the nearest messenger and not through notice_, so a card does not hold it
// back and notice() does not report it.
void FriendCallOverlay::showPhoneCallNotice() {
  showCallNotice(nearestMessenger(this), QStringLiteral("call-blocked-phone"),
                 QString::fromUtf8(ExternalCallBlocked::kMessage));
}

namespace {

// The parameters are taken by value so that they live in the coroutine's frame across the wait.
// The QPointer turns null if the overlay is destroyed meanwhile, and the error is then dropped.
QCoro::Task<> runCallAction(QPointer<FriendCallOverlay> overlay,
                            std::function<QCoro::Task<>()> operation,
                            std::function<void(std::exception_ptr)> onError) {
  std::exception_ptr error;
  try {
    // Called inside the try, so an exception thrown before a task is returned is handled like one
    // from the wait.
    auto task = operation();
    co_await std::move(task);
  } catch (...) {
    error = std::current_exception();
  }
  if (error && overlay) onError(error);
}

}  // namespace

void FriendCallOverlay::act(std::function<QCoro::Task<>()> operation) {
  QPointer<FriendCallOverlay> self(this);
  // A QCoro task starts at once and goes on after its handle is dropped, so the result can be
  // ignored. The operation is moved into it, which keeps it alive when a state change deletes the
  // card whose button was pressed.
  runCallAction(self, std::move(operation), [self](std::exception_ptr error) {
    if (self) self->onActionError(error);
  });
}

void FriendCallOverlay::onActionError(const std::exception_ptr& error) {
  try {
    // Rethrown so that the catch clauses can sort it by type; the last one passes on the original
    // pointer for a general sentence.
    std::rethrow_exception(error);
  } catch (const ExternalCallBlocked&) {
    showPhoneCallNotice();
  } catch (const FriendCallsUnavailable& e) {
    setNotice(qs(e.message()), std::nullopt);
  } catch (...) {
    setNotice(qs(GroupText::callError(error)), std::nullopt);
  }
}

}  // namespace qv::chats::ui

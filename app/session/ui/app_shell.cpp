/*
 * Builds the main session screen and keeps its parts in step with the shell state. Setters store
 * their input and end in relayout() or a header rebuild; relayout() asks layoutShell for the
 * geometry, creates parts when first needed, places them and fixes their stacking by the order of
 * raise calls. User actions mostly leave as intents through onIntent, and their effect comes back
 * through setState. Suspension, page depth and fades are tracked here because they change what is
 * visible without a new state. Small widgets for the caption, stage, subtitle and info bar come
 * first.
 */
#include "session/ui/app_shell.h"

#include <QAccessible>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

#include "base/detached_task.h"
#include "base/ui/hit_audit.h"
#include "base/ui/pointer_layer.h"
#include "base/value_notifier.h"
#include "feature_api/hubs.h"
#include "feature_api/ui/web/web_breakpoints.h"
#include "feature_api/ui/web/web_buttons.h"
#include "feature_api/ui/web/web_theme.h"
#include "home/call_insets.h"
#include "listening/onboarding/ui/hls_onboarding_views.h"
#include "persistence/lifecycle_policy.h"
#include "reader/reader_controller.h"
#include "reader/ui/reader_overlay.h"
#include "room/room_catalog.h"
#include "session/ui/audio_controls.h"
#include "session/ui/session_section.h"
#include "settings/settings_modal.h"

namespace qv::session_ui {

namespace {

using shell::ChatSidebarMode;
using shell::MobileView;
using shell::ShellIntent;
using shell::ShellIntentKind;

const QColor kMuted{0xB2, 0xC4, 0xDA};
const QColor kStageDark{0x02, 0x04, 0x0A};

QString q(const std::string& text) {
  return QString::fromStdString(text);
}
QString q(const char* text) {
  return QString::fromUtf8(text);
}

// Plain text format keeps markup in room names or captions from being interpreted; it is shown as
// typed.
QLabel* plain(QWidget* parent, double size, int weight, const QColor& color) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(web::WebFonts::font(size, weight));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  return label;
}

chat_ui::ChatSidebarMode chatModeOf(ChatSidebarMode mode) {
  switch (mode) {
    case ChatSidebarMode::docked:
      return chat_ui::ChatSidebarMode::docked;
    case ChatSidebarMode::overlay:
      return chat_ui::ChatSidebarMode::overlay;
    case ChatSidebarMode::phone:
      return chat_ui::ChatSidebarMode::phone;
  }
  return chat_ui::ChatSidebarMode::docked;
}

// Position and size are rounded separately, so neighbours can end up a pixel apart: x 0.4 with w
// 10.4 becomes 0 and 10, while a neighbour starting at 10.8 begins at 11.
QRect rectOf(const shell::ShellRect& r) {
  return QRect(static_cast<int>(std::lround(r.x)), static_cast<int>(std::lround(r.y)),
               static_cast<int>(std::lround(r.w)), static_cast<int>(std::lround(r.h)));
}

// The waiting card while the broadcast has not begun.
class HlsWaitingCard : public QWidget {
 public:
  explicit HlsWaitingCard(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("hls-waiting-overlay"));
    card_ = new QWidget(this);
    card_->setObjectName(QStringLiteral("hls-waiting-message"));
    auto* v = new QVBoxLayout(card_);
    v->setContentsMargins(24, 22, 24, 22);
    v->setSpacing(10);
    auto* title = plain(card_, 19, QFont::DemiBold, web::colors::mainText);
    title->setText(q(shell::kHlsWaitingTitle));
    title->setWordWrap(true);
    title->setAlignment(Qt::AlignCenter);
    auto* body = plain(card_, 14.5, QFont::Normal, web::colors::secondaryText);
    body->setText(q(shell::kHlsWaitingBody));
    body->setWordWrap(true);
    body->setAlignment(Qt::AlignCenter);
    v->addWidget(title);
    v->addWidget(body);
    card_->setAccessibleName(title->text() + QLatin1Char(' ') + body->text());
    card_->setProperty("liveRegion", true);
    // The dimmed stage around the card is seen as covered.
    ui::markPressBarrier(this);
  }

 protected:
  // The alert goes out on show, when there is something on screen to announce, rather than on
  // construction.
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    QAccessibleEvent alert(card_, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
  }
  void resizeEvent(QResizeEvent*) override {
    // The card takes 90% of the width up to 560 pixels: 540 in a 600-pixel area, 560 in a
    // 1000-pixel one.
    const int w = static_cast<int>(std::min(560.0, width() * 0.9));
    // The wrapped texts make the height depend on the width. A layout without such a dependency
    // reports no positive value, and the size hint is used instead.
    const int h =
        card_->heightForWidth(w) > 0 ? card_->heightForWidth(w) : card_->sizeHint().height();
    card_->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The backdrop: the stage dimmed (the blur needs the stage's pixels,
    // which the placeholder does not have).
    p.fillRect(rect(), QColor(0, 0, 0, 0x8C));
    // The card's background is painted here by its parent, from the card's geometry. The
    // half-pixel inset centres the one-pixel border on whole pixels so that it stays sharp.
    QPainterPath frame;
    frame.addRoundedRect(QRectF(card_->geometry()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    p.fillPath(frame, web::colors::surface);
    p.setPen(QPen(web::colors::modalBorder, 1));
    p.drawPath(frame);
  }

 private:
  QWidget* card_;
};

// The header's backdrop: dark, fading downwards.
class HeaderPanel : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(0x05, 0x08, 0x10, 0xE6));
    g.setColorAt(1, QColor(0x05, 0x08, 0x10, 0));
    p.fillRect(rect(), g);
  }
};

}  // namespace

namespace {

// A wrapping label that asks for its text on one line: Qt's own hint for a
// wrapping label is narrower than the text, so short subtitles broke in two
// beside free space. It still wraps when the layout gives it less.
class OneLineFirstLabel : public QLabel {
 public:
  using QLabel::QLabel;
  QSize sizeHint() const override {
    // The text's advance, the margin on both sides and two spare pixels, so that rounding does not
    // force a wrap.
    const int w = fontMetrics().horizontalAdvance(text()) + 2 * margin() + 2;
    return {w, heightForWidth(w)};
  }
};

}  // namespace

HeaderSubtitle::HeaderSubtitle(const QString& subtitle, const std::optional<QString>& listeners,
                               double fontSize, QWidget* parent)
    : QWidget(parent) {
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(12);
  // Both labels share this setup and differ in their object name, by which they can be looked up.
  auto make = [&](const char* key) {
    QLabel* label = new OneLineFirstLabel(this);
    label->setTextFormat(Qt::PlainText);
    label->setFont(web::WebFonts::font(fontSize, QFont::Normal));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, kMuted);
    label->setPalette(palette);
    QFont font = label->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, fontSize * 0.02);
    label->setFont(font);
    label->setObjectName(QString::fromUtf8(key));
    label->setWordWrap(true);
    auto* effect = new QGraphicsOpacityEffect(label);
    effect->setOpacity(0.8);
    label->setGraphicsEffect(effect);
    h->addWidget(label);
    return label;
  };
  subtitle_ = make("room-subtitle");
  listeners_ = make("room-listeners");
  h->addStretch(1);
  set(subtitle, listeners);
}

void HeaderSubtitle::set(const QString& subtitle, const std::optional<QString>& listeners) {
  subtitle_->setText(subtitle);
  listeners_->setText(listeners.value_or(QString()));
  // Visibility follows whether a value was given, not whether it is empty, so an empty string
  // still keeps its label in the row.
  listeners_->setVisible(listeners.has_value());
}

// Needs a session and at least one text to show: with an empty server title, a room subtitle is
// enough, and the other way round.
bool ConnectionInfoBar::shows(const shell::ShellState& state, const QString& serverTitle) {
  return state.inSession() && !(serverTitle.isEmpty() && !state.roomSubtitleText());
}

// Reads the state once while building, and the widgets made here keep those texts.
ConnectionInfoBar::ConnectionInfoBar(const shell::ShellState& state, const QString& serverTitle,
                                     std::function<void()> back, std::function<void()> endCall,
                                     QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("connection-info-bar"));
  if (!shows(state, serverTitle)) {
    // With nothing to show the bar collapses to zero height and gets no children, so it takes no
    // room in the surrounding layout.
    setFixedHeight(0);
    return;
  }
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, web::colors::surface);
  setPalette(palette);
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(16, 8, 12, 8);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  auto* title = plain(this, 14, QFont::DemiBold, web::colors::mainText);
  title->setObjectName(QStringLiteral("info-bar-title"));
  title->setText(serverTitle);
  // Ignoring the horizontal hint lets a long title be cut off instead of widening the bar and
  // pushing the buttons out.
  title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  texts->addWidget(title);
  const auto listeners = state.listenersText();
  texts->addWidget(new HeaderSubtitle(q(state.roomSubtitleText().value_or("")),
                                      listeners ? std::optional(q(*listeners)) : std::nullopt,
                                      12.32, this));
  h->addLayout(texts, 1);
  auto* backBtn = new web::SettingsBtn(QStringLiteral("Back to call"), std::move(back), true,
                                       std::nullopt, false, this);
  backBtn->setObjectName(QStringLiteral("info-bar-back-to-call"));
  h->addWidget(backBtn);
  // Ending is offered just for a friend call that has a name; otherwise the bar has the back
  // button alone.
  if (state.friendCallName && !state.friendCallName->empty()) {
    auto* end = new web::HangupBtn(std::move(endCall), QString(), this);
    end->setObjectName(QStringLiteral("info-bar-end-call"));
    h->addWidget(end);
  }
}

LiveCaption::LiveCaption(reader::ReaderController* reader, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("simple-live-caption"));
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  label_ = plain(this, 22, QFont::Medium, web::colors::mainText);
  label_->setAlignment(Qt::AlignCenter);
  label_->setProperty("liveRegion", true);
  v->addWidget(label_);
  if (reader != nullptr) {
    // Listening reports later changes, so the current value is set by hand right after; without
    // that the caption would stay blank until the next change.
    sub_ = reader->caption().listen([this, reader] { setText(q(reader->caption().value())); });
    setText(q(reader->caption().value()));
  } else {
    setText(QString());
  }
}

void LiveCaption::setText(const QString& text) {
  // A repeated text is skipped so that assistive tools are not alerted twice. Empty text goes
  // through even when unchanged, because a new label is already empty and still has to be hidden.
  if (label_->text() == text && !text.isEmpty()) return;
  label_->setText(text);
  label_->setAccessibleName(text);
  label_->setVisible(!text.isEmpty());
  if (!text.isEmpty()) {
    QAccessibleEvent event(label_, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
  }
}

// Works in three ways: with a view, the view fills the surface and gets the pointer; without one,
// presses go to the reaction callback; with neither, the surface lets the mouse through to what
// lies below.
StageSurface::StageSurface(reader::ReaderController* reader,
                           std::function<void(double, double)> reaction, QWidget* parent,
                           const ViewFactory& view)
    : QWidget(parent), reaction_(std::move(reaction)) {
  setObjectName(QStringLiteral("shell-stage-bounds"));
  // Tells Qt not to clear the background first, which obliges paintEvent to fill the whole area.
  setAttribute(Qt::WA_OpaquePaintEvent);
  if (view) view_ = view(this);
  if (reader != nullptr) {
    overlay_ = new ::qv::reader::ui::ReaderOverlay(*reader, this);
    // Over the view, which takes the pointers.
    if (view_ != nullptr) overlay_->setAttribute(Qt::WA_TransparentForMouseEvents);
    overlay_->raise();
  }
  // Pointer input only when the stage can react.
  if (!reaction_ && view_ == nullptr) setAttribute(Qt::WA_TransparentForMouseEvents);
}

void StageSurface::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kStageDark);
}

void StageSurface::mousePressEvent(QMouseEvent* event) {
  // Coordinates are local to the stage, and the callback is left out when a view is there to
  // handle input itself.
  if (reaction_ && view_ == nullptr) reaction_(event->position().x(), event->position().y());
  QWidget::mousePressEvent(event);
}

// The view and the overlay are in no layout, so their size has to be set here. They are siblings
// that cover the same area, with the overlay on top.
void StageSurface::resizeEvent(QResizeEvent*) {
  if (view_ != nullptr) view_->setGeometry(rect());
  if (overlay_ != nullptr) overlay_->setGeometry(rect());
}

// The order matters: the gate and the page depth are read first because relayout() uses them, and
// the section, seek bar and header must exist before it since it uses them without a null check.
AppShell::AppShell(AppShellInputs inputs, QWidget* parent)
    : QWidget(parent), in_(std::move(inputs)) {
  setObjectName(QStringLiteral("app-shell"));
  composer_ = new QTextDocument(this);
  if (in_.suspendGate == nullptr) in_.suspendGate = &feature::BackgroundSuspendGate::instance();
  // A shell created while suspended starts with its stage hidden straight away, with no fade and
  // no timer.
  suspended_ = hiddenBySuspension_ = in_.suspendGate->suspended();
  gateSub_ = in_.suspendGate->suspendedChanges().subscribe([this](bool s) { gateChanged(s); });
  if (in_.pageDepth != nullptr) {
    // A depth of 1 leaves the shell uncovered; from 2 upwards it counts as covered, which feeds
    // into the layout.
    covered_ = in_.pageDepth->value() > 1;
    depthSub_ = in_.pageDepth->listen([this] {
      const bool covered = in_.pageDepth->value() > 1;
      if (covered == covered_) return;
      covered_ = covered;
      relayout();
    });
  }
  // The token is kept so that the destructor can remove this handler, which refers to the shell.
  if (in_.actions != nullptr) actionsToken_ = in_.actions->bind([this] { openSettings(); });

  section_ = new SessionSection(
      in_.state, [this](ShellIntentKind kind) { join(kind); }, in_.catalogue, this);
  seekBar_ = new TimeshiftSeekBar(in_.timeshift, this);
  // The row comes and goes with the playback, after the screen was laid out.
  seekBar_->setOnContentChanged([this] { placeSeekBar(); });
  rebuildHeader();
  relayout();
  // Forced, so that the first wish is sent whatever the remembered value is.
  syncScreenAwake(true);
}

AppShell::~AppShell() {
  *alive_ = false;
  // Subscriptions and timers go before the child widgets, so that none of their callbacks reaches
  // a half-destroyed shell.
  depthSub_ = {};
  gateSub_ = {};
  suspensionTimer_ = {};
  latchTimer_ = {};
  if (in_.actions != nullptr && actionsToken_) in_.actions->unbind(*actionsToken_);
  // Withdraws the request for the display to stay on, which would otherwise outlast the screen
  // that made it.
  setScreenAwake(false);
  // The chat reads the composer text until it goes; the text goes last.
  delete chat_;
  chat_ = nullptr;
  delete composer_;
  composer_ = nullptr;
}

void AppShell::setState(shell::ShellState state) {
  // The old state is kept until the comparisons below are done, as they act on transitions and not
  // on the new state alone.
  const shell::ShellState old = std::move(in_.state);
  in_.state = std::move(state);
  const auto& now = in_.state;
  // Leaving a session closes the chat column, so the next session does not open with it.
  if (old.inSession() && !now.inSession()) chatOpen_ = false;
  if (shell::releasesJoinLatch(old, now)) releaseJoinLatch();
  if (old.inSession() != now.inSession() || old.hlsOnly != now.hlsOnly) syncScreenAwake(true);
  section_->setState(now);
  rebuildHeader();
  relayout();
}

void AppShell::setServerTitle(const QString& title) {
  // The title is not part of the header key, so this normally updates the label without building a
  // new header.
  in_.serverTitle = title;
  rebuildHeader();
}

void AppShell::setOpenCallChat(std::function<void()> open) {
  in_.openCallChat = std::move(open);
  // The key records just whether a handler is set, so it is cleared to force a rebuild here. The
  // button reads the handler when clicked.
  headerKey_.clear();
  rebuildHeader();
}

void AppShell::setRoomServices(chat::RoomChatService* chat, room::RoomCatalogService* catalogue) {
  if (chat != in_.roomChat) {
    // Only a changed pointer leads to a rebuild; the same service passed again leaves the open
    // chat alone.
    in_.roomChat = chat;
    delete chat_;  // built again over the new service, in the current mode
    chat_ = nullptr;
    chatMode_.reset();
  }
  if (catalogue != in_.catalogue) {
    in_.catalogue = catalogue;
    delete section_;
    section_ = new SessionSection(
        in_.state, [this](ShellIntentKind kind) { join(kind); }, in_.catalogue, this);
    // A new section knows neither the inset nor its place in the stacking order, so both are given
    // again.
    section_->setBottomInset(insets_.bottom);
    section_->stackUnder(seekBar_);
  }
  relayout();
}

void AppShell::setReader(reader::ReaderController* reader) {
  if (reader == in_.reader) return;
  in_.reader = reader;
  // Forgets what the previous reader was told, so that relayout() sends the active flag to the new
  // one even if its value is the same.
  lastReaderActive_.reset();
  // The stage and the caption were built around the old reader, so they are deleted and relayout()
  // makes new ones when the layout calls for them.
  delete stage_;
  stage_ = nullptr;
  // The effect was a child of the stage and went with it. A fade still running checks this pointer
  // before using it.
  stageEffect_ = nullptr;
  delete caption_;
  caption_ = nullptr;
  relayout();
}

void AppShell::setHlsOnboarding(std::shared_ptr<const listening::HlsOnboardingConfig> config) {
  // The scope is keyed by the configuration: the same one again must not
  // replace its controller, whose disposal stops the player.
  if (config == hlsConfig_) return;
  hlsConfig_ = std::move(config);
  // Two configurations give the same shape, "onboarding", so without clearing it rebuildHls()
  // would return early and keep the old one.
  hlsShape_.clear();
  relayout();
}

void AppShell::setInsets(shell::ShellInsets insets) {
  insets_ = insets;
  section_->setBottomInset(insets.bottom);
  relayout();
}

void AppShell::setLifecycleResumed(bool resumed) {
  resumed_ = resumed;
  syncScreenAwake(true);
}

double AppShell::stageOpacity() const {
  return stageOpacity_;
}

void AppShell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void AppShell::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), web::colors::pageBackground);
}

// Recomputes the layout and applies it to the parts, creating missing ones on the way. It can be
// called again at will: what exists is reused, and the helpers for the header, overlay and chat
// rebuild only on a change of shape or mode.
void AppShell::relayout() {
  const auto& state = in_.state;
  const shell::ShellLayoutInput input{.width = double(width()),
                                      .height = double(height()),
                                      .insets = insets_,
                                      .chatOpen = chatOpen_,
                                      .chatWidth = chatWidth_,
                                      .covered = covered_,
                                      .hiddenBySuspension = hiddenBySuspension_};
  // Compares the old layout with the new one, so it has to run before layout_ is overwritten. A
  // crossing of the phone width or another view counts as a change.
  const bool headerShape = layout_.phone != (width() < shell::kPhoneBelow) ||
                           layout_.view != shell::layoutShell(state, input).view;
  layout_ = shell::layoutShell(state, input);
  if (headerShape) {
    headerKey_.clear();
    // Comes after the assignment because the header's chat button reads the view from layout_.
    rebuildHeader();
  }
  const QRect area = rectOf(layout_.area);

  // a. The stage stays alive while hidden so its texture persists.
  if (layout_.stageAllowed && stage_ == nullptr) {
    stage_ = new StageSurface(in_.reader, in_.stageReaction, this, in_.stageView);
    stage_->lower();
    // A stage created while faded out must not appear at full strength, so the stored opacity is
    // applied to it.
    if (stageOpacity_ < 1) fadeStage(stageOpacity_);
  }
  if (stage_ != nullptr) {
    stage_->setGeometry(area);
    stage_->setVisible(layout_.stageAllowed && layout_.stageOnScreen);
  }
  // b. The caption.
  if (layout_.captionShown && caption_ == nullptr) caption_ = new LiveCaption(in_.reader, this);
  if (caption_ != nullptr) {
    caption_->setVisible(layout_.captionShown);
    const int h = caption_->sizeHint().height();
    caption_->setGeometry(static_cast<int>(layout_.caption.x), static_cast<int>(layout_.caption.y),
                          static_cast<int>(layout_.caption.w), h);
  }
  // c. The header.
  header_->setVisible(layout_.headerShown);
  if (layout_.headerShown) {
    // Phones get the height the layout computed, while wider windows let the header's own content
    // decide.
    const int hh =
        layout_.phone ? static_cast<int>(layout_.phoneHeaderHeight) : header_->sizeHint().height();
    header_->setGeometry(0, 0, static_cast<int>(layout_.headerRight), hh);
    header_->raise();
  }
  // d. The session section, from below the phone header (or the top).
  const bool sectionShown = layout_.sessionSectionShown && !section_->empty();
  section_->setVisible(sectionShown);
  if (sectionShown) {
    const int top = static_cast<int>(layout_.sectionTop);
    const int h = std::max(0, height() - top);
    // The section gets the height it asks for, limited to the space below its top. At a height of
    // 800 with 60 granted, it sits at y 740 in a session and at sectionTop outside one.
    const int sh = std::min(h, section_->heightFor(h));
    // In a session the status line floats at the foot of the stage.
    const int y = state.inSession() ? height() - sh : top;
    section_->setGeometry(0, y, area.width(), sh);
    section_->raise();
    // The section was just raised, so the header has to be raised again to stay above it.
    header_->raise();
  }
  // f. The HLS overlay. It fills the area but takes the pointer only where
  // it shows something; the seek bar and the header stay above it, so End
  // Call, the chat toggle and the slider work whatever it shows.
  rebuildHls();
  if (hls_ != nullptr) {
    hls_->setGeometry(area);
    hls_->raise();
  }
  placeSeekBar();
  if (layout_.headerShown) header_->raise();
  // The chat column over everything.
  rebuildChat();
  syncReader();
  syncVisibility();
}

// Also called by the seek bar when its row comes or goes, and so works from the stored layout
// without computing a new one.
void AppShell::placeSeekBar() {
  // e. The seek bar, centred between the left edge and the overlay inset.
  const bool seekShown = layout_.seekBarShown && seekBar_->row() != nullptr;
  seekBar_->setVisible(seekShown);
  if (!seekShown) return;
  const QSize hint = seekBar_->sizeHint();
  // With centre 500, bottom 700 and a hint of 300 by 40, the bar goes to x 350 and y 660.
  seekBar_->setGeometry(static_cast<int>(layout_.seekBarCentreX - hint.width() / 2.0),
                        static_cast<int>(layout_.seekBarBottom) - hint.height(), hint.width(),
                        hint.height());
  seekBar_->raise();
}

// Builds new widgets only when the header's shape changes and otherwise just refreshes texts and
// the toggle. It can therefore be called after small changes without replacing a button that is
// being used.
void AppShell::rebuildHeader() {
  const auto& state = in_.state;
  const bool compact = width() < shell::kPhoneBelow;
  const bool actions = state.inSession();
  const auto subtitle = state.roomSubtitleText();
  const auto listeners = state.listenersText();
  // The shape in three characters: compact or wide, with or without session buttons, with or
  // without a call chat handler. "ca-" is a compact header in a session without such a handler.
  const std::string key =
      std::string(compact ? "c" : "d") + (actions ? "a" : "-") + (in_.openCallChat ? "f" : "-");
  if (header_ == nullptr || key != headerKey_) {
    headerKey_ = key;
    delete header_;
    auto* panel = new HeaderPanel();
    panel->setObjectName(QStringLiteral("shell-header"));
    auto* h = new QHBoxLayout(panel);
    h->setContentsMargins(compact ? 14 : 24, static_cast<int>(insets_.top) + (compact ? 10 : 18),
                          compact ? 12 : 20, compact ? 8 : 14);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    const double size = compact ? 12.32 : 15.68;
    title_ = plain(panel, compact ? 17 : 22, QFont::DemiBold, web::colors::mainText);
    title_->setObjectName(QStringLiteral("livestream-title"));
    texts->addWidget(title_);
    subtitle_ = new HeaderSubtitle(QString(), std::nullopt, size, panel);
    texts->addWidget(subtitle_);
    texts->addStretch(1);
    h->addLayout(texts, 1);
    // Cleared because a header outside a session creates no buttons, and the code below tests
    // chatToggle_ before using it.
    headerActions_ = nullptr;
    chatToggle_ = nullptr;
    hangup_ = nullptr;
    if (actions) {
      headerActions_ = new QWidget(panel);
      auto* a = new QHBoxLayout(headerActions_);
      a->setContentsMargins(0, 0, 0, 0);
      a->setSpacing(8);
      chatToggle_ =
          new web::ChatToggleBtn([this] { chatToggled(); }, false, compact, headerActions_);
      chatToggle_->setObjectName(QStringLiteral("chat-toggle"));
      a->addWidget(chatToggle_);
      auto* hangup = new web::HangupBtn([this] { in_.onIntent(ShellIntent::leaveIntent()); },
                                        q(shell::kEndCallText), headerActions_);
      hangup->setObjectName(compact ? QStringLiteral("mobile-script-end-call")
                                    : QStringLiteral("end-call"));
      hangup_ = hangup;
      a->addWidget(hangup);
      // Leaves at least 38% of a narrow header for the title and subtitle.
      if (compact) headerActions_->setMaximumWidth(static_cast<int>(width() * 0.62));
      h->addWidget(headerActions_, 0, Qt::AlignTop);
    }
    // Call docks stay below the header: its bottom edge is reported.
    header_ = new home::InsetReporter(home::CallInsets::header(), panel, this);
    header_->show();
  }
  title_->setText(in_.serverTitle);
  title_->setVisible(!in_.serverTitle.isEmpty());
  subtitle_->set(q(subtitle.value_or("")), listeners ? std::optional(q(*listeners)) : std::nullopt);
  subtitle_->setVisible(subtitle.has_value());
  if (chatToggle_ != nullptr) {
    const bool chatView = layout_.view == MobileView::chat;
    // On a phone the toggle reflects the current view, which comes from the state; otherwise it
    // reflects the local chatOpen_ flag.
    chatToggle_->setOpen(compact ? chatView : chatOpen_);
  }
}

void AppShell::rebuildHls() {
  std::string shape = "none";
  if (in_.state.hlsOnly) {
    // Onboarding wins over the waiting card when both apply, and neither is shown outside an
    // HLS-only state.
    if (hlsConfig_) {
      shape = "onboarding";
    } else if (in_.state.hlsWaiting) {
      shape = "waiting";
    }
  }
  // An unchanged shape returns before the delete, so a layout pass such as a window resize does
  // not restart the onboarding and its player.
  if (shape == hlsShape_) return;
  hlsShape_ = shape;
  delete hls_;
  hls_ = nullptr;
  if (shape == "waiting") {
    hls_ = new HlsWaitingCard(this);
  } else if (shape == "onboarding") {
    hls_ = new listening::HlsOnboardingScope(
        hlsConfig_,
        [](listening::HlsOnboardingController& controller, QWidget* parent) -> QWidget* {
          // Once playback runs the gate shows nothing over the stage.
          return new listening::HlsPlayerGate(
              controller,
              [](QWidget* p) {
                auto* nothing = new QWidget(p);
                ui::passPointerBesideChildren(nothing);
                return nothing;
              },
              parent);
        },
        *in_.scheduler, this);
    ui::passPointerBesideChildren(hls_);
    // The gate's texts lie on the dark stage.
    QPalette palette = hls_->palette();
    palette.setColor(QPalette::WindowText, web::colors::mainText);
    palette.setColor(QPalette::Text, web::colors::mainText);
    hls_->setPalette(palette);
  }
  // A child added to a window that is already visible stays hidden until it is shown.
  if (hls_ != nullptr) hls_->show();
}

void AppShell::rebuildChat() {
  // The sidebar cannot do without a source, a scheduler and a clock; lacking one of them, the chat
  // is kept hidden even if the layout has room for it.
  const bool canBuild = in_.chatDeps.source != nullptr && in_.chatDeps.scheduler != nullptr &&
                        in_.chatDeps.clock != nullptr;
  if (!layout_.chatShown || !canBuild) {
    // Hidden, not deleted, so the sidebar is still there when the chat is opened again in the same
    // mode.
    if (chat_ != nullptr) chat_->hide();
    if (handle_ != nullptr) handle_->hide();
    return;
  }
  // A new mode means a new sidebar. The draft survives that, because the text document belongs to
  // the shell and is passed to the next sidebar.
  if (chat_ == nullptr || chatMode_ != layout_.chatMode) {
    delete chat_;
    chatMode_ = layout_.chatMode;
    chat_ = new chat_ui::ChatSidebar(chatModeOf(layout_.chatMode), in_.roomChat, composer_,
                                     in_.chatDeps, this);
    chat_->setObjectName(layout_.chatMode == ChatSidebarMode::docked    ? "desktop-chat-panel"
                         : layout_.chatMode == ChatSidebarMode::overlay ? "overlay-chat-panel"
                                                                        : "phone-chat-panel");
  }
  chat_->setGeometry(rectOf(layout_.chat));
  chat_->show();
  chat_->raise();
  if (layout_.resizeHandle) {
    if (handle_ == nullptr) {
      handle_ = new chat_ui::ChatResizeHandle(
          layout_.chatWidth, [this](double requested) { storeChatWidth(requested); }, this);
      handle_->setObjectName(QStringLiteral("desktop-chat-resize-handle"));
    }
    // Hands back the width really in use, which may differ from the one that was dragged to, as
    // storeChatWidth limits it.
    handle_->setChatWidth(layout_.chatWidth);
    handle_->setGeometry(rectOf(*layout_.resizeHandle));
    handle_->show();
    handle_->raise();
  } else if (handle_ != nullptr) {
    handle_->hide();
  }
}

void AppShell::storeChatWidth(double requested) {
  // The limit depends on the window's width at this moment, and the limited value is what gets
  // remembered.
  chatWidth_ = web::WebBreakpoints::of(width()).clampChatWidth(requested);
  relayout();
}

void AppShell::chatToggled() {
  // A call chat handler takes precedence over the room chat on phones and wide windows alike.
  if (in_.openCallChat) {
    in_.openCallChat();
    return;
  }
  if (layout_.phone) {
    // On a phone the view belongs to the shell state, so nothing is changed here: the intent asks
    // for it, and the button follows once setState brings the new view.
    ShellIntent intent;
    intent.kind = ShellIntentKind::selectView;
    intent.view = shell::chatToggleTarget(layout_.view);
    in_.onIntent(intent);
    return;
  }
  // In wider windows the open flag is local to this widget, so both the header and the layout are
  // refreshed directly.
  chatOpen_ = !chatOpen_;
  rebuildHeader();
  relayout();
}

void AppShell::join(ShellIntentKind kind) {
  // Holds back a second press in the gap between the intent and the state that reports joining.
  // The latch opens again on a matching state change or, if none comes, after kJoinLatchMs.
  if (latch_ || in_.state.joining) return;
  latch_ = true;
  latchTimer_ =
      in_.scheduler->after(base::Millis(shell::kJoinLatchMs), [this] { releaseJoinLatch(); });
  std::string roomId = in_.state.defaultRoomId;
  // The room picked in the catalogue goes before the state's default, which serves when there is
  // no catalogue or no selection.
  if (in_.catalogue != nullptr && !in_.catalogue->selectedRoomId().empty())
    roomId = in_.catalogue->selectedRoomId();
  std::string name = in_.state.initialName;
  const auto first = name.find_first_not_of(" \t\r\n\f\v");
  const auto last = name.find_last_not_of(" \t\r\n\f\v");
  // Trims white space at both ends: in "  Ann " the first kept index is 2 and the last 4, so three
  // characters remain. A name of blanks alone becomes empty.
  name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
  ShellIntent intent;
  intent.kind = kind;
  intent.roomId = roomId;
  intent.displayName = name;
  in_.onIntent(intent);
}

void AppShell::releaseJoinLatch() {
  latch_ = false;
  // Drops the pending timeout along with the latch, so that it cannot open the latch of a later
  // join.
  latchTimer_ = {};
}

void AppShell::openSettings() {
  settings::SettingsDialogInputs inputs;
  inputs.shell = in_.settingsInputs ? in_.settingsInputs() : settings::ShellSettingsInputs{};
  inputs.audio = in_.settingsAudio;
  inputs.microphonePermission = in_.microphonePermission;
  inputs.visualizerShown = in_.state.stageVisible;
  // The dialog may still be open when the shell is gone. The shared flag outlives the shell, and
  // is checked before `this` is touched.
  inputs.visualizerChanged = [this, alive = alive_](bool visible) {
    if (!*alive) return;
    ShellIntent intent;
    intent.kind = ShellIntentKind::setStageVisible;
    intent.visible = visible;
    in_.onIntent(intent);
  };
  inputs.sessionActive = in_.state.inSession();
  // Joining from the settings is offered outside a session only; inside one the member stays
  // unset.
  if (!inputs.sessionActive) {
    inputs.join = [this, alive = alive_]() -> QCoro::Task<> {
      if (*alive) join(ShellIntentKind::joinVoice);
      co_return;
    };
  }
  inputs.frameRate = in_.frameRate;
  if (in_.settingsSections) inputs.sections = in_.settingsSections();
  // A supplied showSettings replaces the built-in dialog, which needs audio inputs. With neither
  // of them, nothing opens.
  if (in_.showSettings) {
    in_.showSettings(this, std::move(inputs));
  } else if (inputs.audio != nullptr) {
    base::runDetached(settings::showSettingsModal(this, std::move(inputs)), "settings dialog");
  }
}

void AppShell::syncScreenAwake(bool force) {
  const bool wanted = shell::wantsScreenAwake(in_.state, resumed_);
  // Unforced calls skip a wish that was already sent. Forced ones repeat it, for instance after a
  // return to the foreground, when the platform may have dropped it.
  if (!force && lastAwake_ == wanted) return;
  setScreenAwake(wanted);
}

void AppShell::setScreenAwake(bool awake) {
  lastAwake_ = awake;
  if (in_.lifecycle != nullptr)
    base::runDetached(in_.lifecycle->setForegroundAwake(awake), "display awake");
}

void AppShell::gateChanged(bool suspended) {
  // Drops a hide still waiting from an earlier suspension, so that a quick suspend and resume does
  // not blank the stage afterwards.
  suspensionTimer_ = {};
  suspended_ = suspended;
  fadeStage(suspended ? 0 : 1);
  if (!suspended) {
    // If the hide had not happened yet, the stage is still laid out and the fade back is enough.
    if (hiddenBySuspension_) {
      hiddenBySuspension_ = false;
      relayout();
    }
    return;
  }
  // The stage fades out first and leaves the screen 250 ms later.
  suspensionTimer_ =
      in_.scheduler->after(base::Millis(shell::kStageFadeMs), [this, alive = alive_] {
        // Checked again when the timer fires, as the shell or the suspension may have ended in the
        // meantime.
        if (!*alive || !suspended_) return;
        hiddenBySuspension_ = true;
        relayout();
      });
}

void AppShell::fadeStage(double to) {
  if (stage_ == nullptr) {
    // Without a stage there is nothing to animate; the value is stored and relayout() applies it
    // when it creates one.
    stageOpacity_ = to;
    return;
  }
  // An effect makes every paint slow: present only while not fully shown.
  if (stageEffect_ == nullptr) {
    stageEffect_ = new QGraphicsOpacityEffect(stage_);
    // Starts at the current opacity, so that attaching the effect does not cause a visible jump.
    stageEffect_->setOpacity(stageOpacity_);
    stage_->setGraphicsEffect(stageEffect_);
  }
  if (stageFade_ == nullptr) {
    stageFade_ = new QVariantAnimation(this);
    stageFade_->setDuration(shell::kStageFadeMs);
    connect(stageFade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      stageOpacity_ = v.toDouble();
      if (stageEffect_ != nullptr) stageEffect_->setOpacity(stageOpacity_);
    });
    connect(stageFade_, &QVariantAnimation::finished, this, [this] {
      if (stageOpacity_ >= 1 && stage_ != nullptr) {
        // Qt deletes the effect when it is taken off the widget, so the pointer must be cleared
        // with it.
        stage_->setGraphicsEffect(nullptr);
        stageEffect_ = nullptr;
      }
    });
  }
  stageFade_->stop();
  // Starts from where the last fade stopped: a resume at 0.4 runs from 0.4 to 1, over the full
  // duration.
  stageFade_->setStartValue(stageOpacity_);
  stageFade_->setEndValue(to);
  stageFade_->start();
}

void AppShell::syncVisibility() {
  // Reports changes only, since relayout() comes through here far more often than the value
  // changes.
  if (!in_.stageHidden || lastStageHidden_ == hiddenBySuspension_) return;
  lastStageHidden_ = hiddenBySuspension_;
  QPointer<AppShell> self(this);
  const bool hidden = hiddenBySuspension_;
  // Queued so that the callback runs after the layout pass. If it called back into the shell at
  // once, it could start a second relayout() inside the first.
  QMetaObject::invokeMethod(
      this,
      [self, hidden] {
        if (!self.isNull() && self->in_.stageHidden) self->in_.stageHidden(hidden);
      },
      Qt::QueuedConnection);
}

void AppShell::syncReader() {
  const bool active = layout_.readerActive;
  if (lastReaderActive_ == active) return;
  // Stored when the call is queued, not when it is delivered, so further layout passes before
  // delivery do not queue it again.
  lastReaderActive_ = active;
  // After the frame, and only for the reader that was asked.
  QPointer<AppShell> self(this);
  reader::ReaderController* reader = in_.reader;
  QMetaObject::invokeMethod(
      this,
      [self, reader, active] {
        // Comparing with the current reader comes before the pointer is used, because setReader
        // may have replaced it while the call was waiting.
        if (self.isNull() || self->in_.reader != reader || reader == nullptr) return;
        reader->setActive(active);
      },
      Qt::QueuedConnection);
}

}  // namespace qv::session_ui

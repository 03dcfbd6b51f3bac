/*
 * Shows a scrolling column of rows chosen from the shell state and turns its buttons into join
 * intents. State, catalogue, height and inset changes all end in rebuild(), which recomputes rows
 * and placement but replaces the column only when a key describing its shape differs; otherwise
 * just the status text is updated. The stream button calls the join callback directly, while the
 * live button first runs a coroutine through the account check and the microphone dialog. That
 * coroutine holds a shared flag, so it can tell after each wait whether the section still exists.
 */
#include "session/ui/session_section.h"

#include <QAccessible>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "accounts/live_access.h"
#include "accounts/ui/live_access_scope.h"
#include "feature_api/ui/web/web_buttons.h"
#include "feature_api/ui/web/web_forms.h"
#include "feature_api/ui/web/web_glyph.h"
#include "feature_api/ui/web/web_modal.h"
#include "feature_api/ui/web/web_theme.h"
#include "room/room_catalog.h"
#include "session/ui/session_glyphs.h"

namespace qv::session_ui {

namespace {

using shell::SectionRow;
using shell::ShellIntentKind;

const QColor kAmber{0xFF, 0xC1, 0x07};
const QColor kGreen{0x3F, 0xB9, 0x50};
const QColor kBlue{0x3D, 0x8B, 0xFD};

QString tx(const char* text) {
  return QString::fromUtf8(text);
}
QString tx(const std::string& text) {
  return QString::fromStdString(text);
}

// Every row is at most 640 wide and centred.
QWidget* capped(QWidget* row, QWidget* parent) {
  auto* holder = new QWidget(parent);
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  row->setParent(holder);
  row->setMaximumWidth(static_cast<int>(shell::kRowMaxWidth));
  // No alignment is given, so the width beyond the cap is split evenly: in a holder 1000 wide, a
  // 640 wide row starts at x = 180.
  layout->addWidget(row, 1);
  return holder;
}

QLabel* plainLabel(const QString& text, double size, int weight, QWidget* parent) {
  auto* label = new QLabel(parent);
  // The format is fixed before the text is set, so text that looks like markup is shown literally.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  label->setFont(web::WebFonts::font(size, weight));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, web::colors::mainText);
  label->setPalette(palette);
  return label;
}

}  // namespace

HeadphoneNotice::HeadphoneNotice(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("headphone-notice"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addStretch(1);
  layout->addWidget(new web::WebGlyph(glyphs::kHeadphones, 18, kAmber, this), 0, Qt::AlignTop);
  auto* text = plainLabel(tx(shell::kHeadphoneAdvice), 13.5, QFont::Medium, this);
  // plainLabel gives the main text colour and centring; both are replaced here, so the advice
  // matches its icon and reads from the left.
  QPalette palette = text->palette();
  palette.setColor(QPalette::WindowText, kAmber);
  text->setPalette(palette);
  text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  layout->addWidget(text, 0);
  layout->addStretch(1);
  setAccessibleName(tx(shell::kHeadphoneAdvice));
}

StatusLine::StatusLine(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  label_ = plainLabel(QString(), 15, QFont::Medium, this);
  label_->setObjectName(QStringLiteral("session-status"));
  layout->addWidget(label_);
}

void StatusLine::setText(const std::string& text) {
  const QString shown = tx(text);
  if (label_->text() != shown) label_->setText(shown);
  auto heard = shell::countdownAnnouncement(text);
  // An alert goes out only when the announcement changes to another one: for the results A, A, B
  // it is sent at the first A and at B. An empty result is stored as well, so an A that follows it
  // is announced again.
  const bool changed = heard != announced_;
  announced_ = std::move(heard);
  // The countdown changes every second; the live region only every 30 s.
  setProperty("liveRegion", announced_.has_value());
  // During a countdown the accessible name holds the announcement, not the ticking text; otherwise
  // it is the visible text.
  label_->setAccessibleName(announced_ ? tx(*announced_) : shown);
  if (changed && announced_) {
    QAccessibleEvent event(label_, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
  }
}

SessionSection::SessionSection(shell::ShellState state, JoinEntry join,
                               room::RoomCatalogService* catalogue, QWidget* parent)
    : QWidget(parent), state_(std::move(state)), join_(std::move(join)), catalogue_(catalogue) {
  setObjectName(QStringLiteral("session-section"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
  layout->addWidget(scroll_);
  if (catalogue_ != nullptr) {
    catalogueSub_ = catalogue_->changed().subscribe([this] {
      // The shape key holds no room titles or selection, so a catalogue change would pass for an
      // unchanged shape. A computed key is never empty, so clearing the stored one forces a full
      // rebuild.
      shapeKey_.clear();
      rebuild();
    });
  }
  rebuild();
}

SessionSection::~SessionSection() {
  *alive_ = false;
}

void SessionSection::setState(shell::ShellState state) {
  state_ = std::move(state);
  rebuild();
}

// Gives the height to take within availableHeight. With a cap of 300 in a session, rows of 120
// give 120 and rows of 400 give 300, and the rest scrolls; outside a session the result is 300
// either way.
int SessionSection::heightFor(double availableHeight) {
  // Stored before rebuild(), because the placement, and with it maxHeight, is computed from this
  // value.
  availableHeight_ = availableHeight;
  rebuild();
  const int content = column_ != nullptr ? column_->sizeHint().height() : 0;
  const int cap = static_cast<int>(placement_.maxHeight.value_or(availableHeight));
  // In a session the section is as high as its rows; otherwise it fills.
  return state_.inSession() ? std::min(content, cap) : cap;
}

void SessionSection::setBottomInset(double inset) {
  if (inset == bottomInset_) return;
  bottomInset_ = inset;
  rebuild();
}

// Width decisions follow the top-level window, not the section, which may be narrower.
double SessionSection::windowWidth() const {
  const QWidget* w = window();
  return w != nullptr ? w->width() : width();
}

void SessionSection::rebuild() {
  const double ww = windowWidth();
  rows_ = shell::sectionRows(state_, catalogue_ != nullptr);
  placement_ = shell::placeSection(ww, availableHeight_, state_.inSession(), bottomInset_);
  // With no rows the whole section is hidden, backdrop included; chooseLive() also relies on this
  // visibility.
  setVisible(!rows_.empty());

  // A new state that keeps the shape (the common case: a status text)
  // only updates the status line in place.
  std::string key;
  // Lists what the built widgets depend on. Rows numbered 1 and 2 in a panel with left 16 and
  // bottom 24, wide buttons, not joining and default room "main" give "1,2,p16/24w-main". A new
  // input that changes how a row is built must be added here, or the old widgets stay.
  for (const auto& row : rows_) key += std::to_string(static_cast<int>(row.row)) + ",";
  key += placement_.panel ? "p" : "s";
  key += std::to_string(static_cast<int>(placement_.left)) + "/" +
         std::to_string(static_cast<int>(placement_.bottom));
  key += shell::joinButtonsCompact(ww) ? "c" : "w";
  key += state_.joining ? "j" : "-";
  key += state_.defaultRoomId;
  if (key == shapeKey_ && column_ != nullptr) {
    if (status_ != nullptr) status_->setText(shell::sectionStatusText(state_));
    return;
  }
  shapeKey_ = key;
  // The old status line is deleted with its column below. Only buildRow() sets the pointer again,
  // so it stays null when the new rows have no status line.
  status_ = nullptr;
  // A keyboard user stays on the control they were on: choosing a room with
  // the arrows rebuilds the section under the drop-down.
  const QString focused = focusedRowControl();

  auto* column = new QWidget();
  column->setObjectName(QStringLiteral("session-section-column"));
  column->setAutoFillBackground(false);
  auto* v = new QVBoxLayout(column);
  v->setContentsMargins(static_cast<int>(placement_.left), static_cast<int>(placement_.top),
                        static_cast<int>(placement_.right), static_cast<int>(placement_.bottom));
  v->setSpacing(0);
  // The stretches place the rows: one above and one below centres them in a panel, only the one
  // above pushes them to the bottom when anchored there, and only the one below keeps them at the
  // top outside a panel.
  if (placement_.panel) v->addStretch(1);
  const auto gaps = shell::mergeGaps(rows_);
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    // The gaps are indexed by row, so mergeGaps must return one entry in before for each row.
    if (gaps.before[i] > 0) v->addSpacing(static_cast<int>(std::lround(gaps.before[i])));
    v->addWidget(capped(buildRow(rows_[i].row, column), column));
  }
  if (gaps.after > 0) v->addSpacing(static_cast<int>(std::lround(gaps.after)));
  if (!placement_.panel || !placement_.anchoredBottom) v->addStretch(1);
  if (placement_.panel && placement_.anchoredBottom) {
    // Anchored at the bottom: no stretch below the last row.
  }
  scroll_->setWidget(column);  // deletes the previous column
  // The scroll area fills what it takes; the section paints its own backdrop.
  column->setAutoFillBackground(false);
  column_ = column;
  // Looked up by object name, since the old widget no longer exists. If the new rows lack that
  // control, focus is not set.
  if (!focused.isEmpty()) {
    if (auto* control = column->findChild<QWidget*>(focused))
      control->setFocus(Qt::OtherFocusReason);
  }
  update();
}

// Climbs from the focused widget to the nearest one with an object name, so focus on an unnamed
// inner part counts for the named control around it. The result is empty when focus lies outside
// the column or no name is found below it.
QString SessionSection::focusedRowControl() const {
  if (column_ == nullptr) return {};
  for (QWidget* w = QApplication::focusWidget(); w != nullptr && w != column_;
       w = w->parentWidget()) {
    if (!column_->isAncestorOf(w)) return {};
    if (!w->objectName().isEmpty()) return w->objectName();
  }
  return {};
}

QWidget* SessionSection::buildRow(SectionRow row, QWidget* parent) {
  switch (row) {
    case SectionRow::inviteExpired: {
      auto* holder = new QWidget(parent);
      holder->setObjectName(QStringLiteral("invite-expired"));
      auto* layout = new QVBoxLayout(holder);
      layout->setContentsMargins(0, 0, 0, 0);
      if (catalogue_->inviteExpired())
        layout->addWidget(new web::Notice(tx(shell::kInviteExpiredText), web::NoticeKind::invite));
      return holder;
    }
    case SectionRow::roomSelector:
      return buildRoomSelect(parent);
    case SectionRow::statusLine:
      // Kept so that rebuild() can change the text in place while the shape stays the same.
      status_ = new StatusLine(parent);
      status_->setText(shell::sectionStatusText(state_));
      return status_;
    case SectionRow::headphoneNotice:
      return new HeadphoneNotice(parent);
    case SectionRow::joinButtons:
      return buildJoinButtons(parent);
  }
  return new QWidget(parent);
}

QWidget* SessionSection::buildRoomSelect(QWidget* parent) {
  web::WebSelect::Items items;
  QVariant selected;
  std::function<void(const QVariant&)> onChanged = [](const QVariant&) {};
  // Without a catalogue the default room is the only entry, its id serves as the text, and
  // choosing it does nothing.
  if (catalogue_ == nullptr) {
    items.emplace_back(tx(state_.defaultRoomId), tx(state_.defaultRoomId));
    selected = tx(state_.defaultRoomId);
  } else {
    const auto rooms = catalogue_->rooms();
    for (const auto& room : rooms) {
      std::string text = room.title;
      if (room.isPrivate) text += shell::kPrivateSuffix;
      if (const auto capacity = room.liveCapacity.label()) text += " \u00b7 " + *capacity;
      items.emplace_back(tx(room.id), tx(text));
      if (room.id == catalogue_->selectedRoomId()) selected = tx(room.id);
    }
    // If the selected id is not among the rooms, the first room is shown as selected, without
    // calling select(). An empty list leaves the value invalid, which is passed on as nullopt.
    if (!selected.isValid() && !rooms.empty()) selected = tx(rooms.front().id);
    // The handler captures the catalogue pointer and not the section, so the catalogue must
    // outlive the drop-down.
    room::RoomCatalogService* catalogue = catalogue_;
    onChanged = [catalogue](const QVariant& id) { catalogue->select(id.toString().toStdString()); };
  }
  auto* select = new web::WebSelect(tx(shell::kRoomLabel),
                                    selected.isValid() ? std::optional(selected) : std::nullopt,
                                    std::move(items), std::move(onChanged), QString(), 0,
                                    QStringLiteral("room-selector"), parent);
  return select;
}

QWidget* SessionSection::buildJoinButtons(QWidget* parent) {
  auto* holder = new QWidget(parent);
  holder->setObjectName(QStringLiteral("join-buttons"));
  const bool compact = shell::joinButtonsCompact(windowWidth());
  QBoxLayout* layout = compact ? static_cast<QBoxLayout*>(new QVBoxLayout(holder))
                               : static_cast<QBoxLayout*>(new QHBoxLayout(holder));
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(compact ? 16 : 8);
  std::function<void()> live;
  std::function<void()> stream;
  // While joining, both handlers stay empty, so a click cannot start a second join. The key
  // contains the joining flag, so the buttons are rebuilt with handlers once it clears.
  if (!state_.joining) {
    live = [this] { chooseLive(); };
    stream = [this] { join_(ShellIntentKind::listenHls); };
  }
  auto* liveBtn = new web::JoinBtn(tx(shell::kLiveText), glyphs::kHandset, kGreen, live,
                                   std::nullopt, true, holder);
  liveBtn->setObjectName(QStringLiteral("join-live"));
  auto* streamBtn = new web::JoinBtn(tx(shell::kStreamText), glyphs::kHeadphones, kBlue, stream,
                                     tx(shell::kStreamTooltip), true, holder);
  streamBtn->setObjectName(QStringLiteral("join-stream"));
  layout->addWidget(liveBtn, 1);
  layout->addWidget(streamBtn, 1);
  return holder;
}

// Nobody awaits this task, so each exit simply ends the attempt without a join. After every
// co_await the flag is tested before any member is used, because the section may have been deleted
// meanwhile.
QCoro::Task<> SessionSection::chooseLive() {
  // The copy lives in the coroutine's frame and stays readable after the section is gone.
  const std::shared_ptr<bool> alive = alive_;
  // Taken before the first wait: a rebuild during the account check deletes this button and nulls
  // the pointer, whereas a later lookup would find its replacement.
  QPointer<QWidget> button = findChild<QWidget*>(QStringLiteral("join-live"));
  if (account::LiveAccess* access = account_ui::LiveAccessScope::maybeOf(this)) {
    const bool allowed = co_await access->ensureAccount(this);
    if (!*alive || !allowed) co_return;
  }
  // Stops if the button that was clicked has been replaced or hidden, so the dialog does not open
  // over a section that has moved on.
  if (!*alive || button.isNull() || !button->isVisible()) co_return;
  const std::optional<bool> micOn = co_await showLiveJoinModal(this);
  // Tests whether there is an answer, not its value: a false answer means microphone off and still
  // joins, as listenRealtime.
  if (!*alive || !micOn) co_return;
  join_(*micOn ? ShellIntentKind::joinVoice : ShellIntentKind::listenRealtime);
}

void SessionSection::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!placement_.panel) {
    p.fillRect(rect(), web::colors::pageBackground);
    return;
  }
  // The gradient runs from top to bottom in the page colour, and only its opacity varies. In a
  // session it reaches 0.85 at the bottom edge, about 0.43 halfway; otherwise it peaks at 0.8 in
  // the middle and fades to nothing at both edges.
  QLinearGradient g(0, 0, 0, height());
  const QColor dark = web::colors::pageBackground;
  auto alpha = [&](double a) {
    QColor c = dark;
    c.setAlphaF(static_cast<float>(a));
    return c;
  };
  if (state_.inSession()) {
    g.setColorAt(0, alpha(0));
    g.setColorAt(1, alpha(0.85));
  } else {
    g.setColorAt(0, alpha(0));
    g.setColorAt(0.5, alpha(0.8));
    g.setColorAt(1, alpha(0));
  }
  p.fillRect(rect(), g);
}

// Each button closes the dialog with its own result: true for microphone on, false for microphone
// off, and no value for cancel. showLiveJoinModal() turns these into the optional that
// chooseLive() acts on.
LiveJoinModal::LiveJoinModal(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("live-join-modal"));
  setAccessibleName(tx(shell::kJoinLiveHeading));
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(10);
  auto* heading = plainLabel(tx(shell::kJoinLiveHeading), 22, QFont::DemiBold, this);
  heading->setObjectName(QStringLiteral("live-join-heading"));
  heading->setProperty("heading", true);
  v->addWidget(heading);
  v->addWidget(plainLabel(tx(shell::kJoinLiveBody), 14.5, QFont::Normal, this));
  // The notes are dimmed by an effect on the whole label, which leaves the text colour from
  // plainLabel unchanged.
  auto note = [this](const char* text) {
    auto* label = plainLabel(tx(text), 12.5, QFont::Normal, this);
    auto* effect = new QGraphicsOpacityEffect(label);
    effect->setOpacity(0.8);
    label->setGraphicsEffect(effect);
    return label;
  };
  auto* on = new web::JoinBtn(
      tx(shell::kJoinMicOn), glyphs::kHandset, kGreen,
      [this] { web::closeWebModal(this, QVariant(true)); }, std::nullopt, true, this);
  on->setObjectName(QStringLiteral("live-join-mic-on"));
  v->addSpacing(6);
  v->addWidget(on);
  v->addWidget(note(shell::kJoinMicOnNote));
  auto* off = new web::JoinBtn(
      tx(shell::kJoinMicOff), glyphs::kHeadphones, kBlue,
      [this] { web::closeWebModal(this, QVariant(false)); }, std::nullopt, true, this);
  off->setObjectName(QStringLiteral("live-join-mic-off"));
  v->addSpacing(6);
  v->addWidget(off);
  auto* last = new QHBoxLayout();
  last->addWidget(note(shell::kJoinMicOffNote), 1);
  auto* cancel = new web::SettingsBtn(
      tx(shell::kCancelText), [this] { web::closeWebModal(this, std::nullopt); }, false,
      std::nullopt, false, this);
  cancel->setObjectName(QStringLiteral("live-join-cancel"));
  last->addWidget(cancel, 0, Qt::AlignBottom);
  v->addLayout(last);
}

QCoro::Task<std::optional<bool>> showLiveJoinModal(QWidget* context) {
  const auto value = co_await web::showWebModal(
      context, [](QWidget* parent) { return new LiveJoinModal(parent); }, true,
      shell::kLiveJoinModalWidth, true);
  // A missing value and an invalid one both count as cancelled. QVariant(false) is valid, so
  // microphone off passes this test and comes back as false.
  if (!value || !value->isValid()) co_return std::nullopt;
  co_return value->toBool();
}

}  // namespace qv::session_ui

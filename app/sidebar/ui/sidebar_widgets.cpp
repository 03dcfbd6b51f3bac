/*
 * Builds the sidebar's small views as Qt widgets: presence dots, unread badges, rows of open chats
 * and the tiles for friends and groups. A row puts its children together once, in its constructor,
 * from the values it is given, hands a click to a stored callback, and paints nothing of its own
 * but a hover wash. Titles, dots and badges let the mouse through, so a click on them reaches the
 * row, while the close and action buttons have their own. The unread friends' count travels
 * separately, as a notifier looked up through the widget tree.
 */
#include "sidebar/ui/sidebar_widgets.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "base/ui/accessibility.h"
#include "base/ui/scope.h"
#include "feature_api/ui/web/web_breakpoints.h"
#include "feature_api/ui/web/web_buttons.h"
#include "feature_api/ui/web/web_glyph.h"
#include "feature_api/ui/web/web_theme.h"
#include "sidebar/sidebar_model.h"
#include "sidebar/ui/sidebar_glyphs.h"
#include "sidebar/ui/sidebar_style.h"

namespace qv::sidebar {

using namespace style;

namespace {

void setId(QWidget* w, const std::string& id) {
  w->setObjectName(q(id));
}

QLabel* plainLabel(const QString& text, double size, int weight, const QColor& color,
                   QWidget* parent) {
  auto* l = new QLabel(parent);
  // The format is fixed before the text goes in: with QLabel's automatic detection, a title such
  // as "<b>Ada</b>" would be read as markup instead of shown as typed.
  l->setTextFormat(Qt::PlainText);
  l->setText(text);
  l->setFont(web::WebFonts::font(size, weight));
  l->setStyleSheet(QStringLiteral("color:%1;background:transparent;").arg(web::css(color)));
  return l;
}

// One line, cut with an ellipsis at the width the layout gives it.
class ElidedLabel : public QLabel {
 public:
  ElidedLabel(QString text, QFont font, QColor color, QWidget* parent)
      : QLabel(parent), full_(std::move(text)), color_(std::move(color)) {
    setFont(font);
    setTextFormat(Qt::PlainText);
    // paintEvent draws the text itself, so QLabel holds it for the height in its size hints and
    // for assistive tools, which still get the full title when the painted one is cut.
    setText(full_);
    setMinimumWidth(0);
    // Ignored makes the layout disregard the text's own width: the title takes whatever room is
    // left, and a long one cannot push the badge or close button out of the row.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(color_);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft,
               fontMetrics().elidedText(full_, Qt::ElideRight, width()));
  }

 private:
  QString full_;
  QColor color_;
};

// An open chat's close button: a 28 px square inside its 36 px row. The
// shared icon button grows to the window's control height (42 px and more),
// which the row would clip.
class RowCloseBtn : public web::IconBtn {
 public:
  static constexpr int kSide = 28;
  RowCloseBtn(web::IconBtnOptions options, QWidget* parent)
      : web::IconBtn(std::move(options), parent) {
    setFixedSize(kSide, kSide);
    // The base constructor cannot reach this class's lookFor, since a virtual call made during it
    // stops at the base. The look is therefore refreshed here, when the override is in force.
    refresh();
  }

 protected:
  Look lookFor(const web::WebBreakpoints& b) const override {
    // Starts from the shared look and replaces the sizes only: 28 px less 4 px of padding on each
    // side leaves 20 px for the glyph.
    Look l = web::IconBtn::lookFor(b);
    l.minWidth = l.minHeight = kSide;
    l.padding = QMarginsF(4, 4, 4, 4);
    return l;
  }
};

}  // namespace

PresenceDot::PresenceDot(SidebarPresence presence, QWidget* parent)
    : QWidget(parent), presence_(presence) {
  setFixedSize(12, 12);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Heard as well as seen: the colour alone says nothing to a screen reader.
  static constexpr const char* kSpoken[] = {"Online", "Away", "Offline"};
  // The index is the enum's value, so kSpoken must stay in the order of SidebarPresence: online 0,
  // away 1, offline 2. A state added to the enum needs a word here, or the read runs past the
  // array.
  setAccessibleName(QString::fromLatin1(kSpoken[static_cast<int>(presence)]));
}

QColor presenceColor(SidebarPresence presence) {
  switch (presence) {
    case SidebarPresence::online:
      return QColor(0x4C, 0xC3, 0x8A);
    case SidebarPresence::away:
      return QColor(0xF5, 0xA6, 0x23);
    case SidebarPresence::offline:
      break;
  }
  return QColor(0x8A, 0x94, 0xA3);
}

void PresenceDot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(presenceColor(presence_));
  // Half a pixel in on each side: the circle runs from 0.5 to 11.5 in the 12 px widget, so its
  // smoothed edge is not cut off.
  p.drawEllipse(QRectF(0.5, 0.5, 11, 11));
}

SidebarUnreadBadge::SidebarUnreadBadge(int count, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignCenter);
  setFont(web::WebFonts::font(11, QFont::Bold));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Comes after setFont, because setCount measures the figure in the current font to fix the
  // width.
  setCount(count);
}

void SidebarUnreadBadge::setCount(int count) {
  count_ = count;
  setText(q(unreadFigure(count)));
  setAccessibleName(q(unreadSpoken(count)));
  // Five pixels of room on each side of the figure, but never narrower than high: a 6 px figure
  // gives 16 and so a circle of 18, a 20 px one a pill of 30.
  const int w = std::max(18, fontMetrics().horizontalAdvance(text()) + 10);
  setFixedSize(w, 18);
  update();
}

void SidebarUnreadBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(kRed);
  p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
  p.setPen(Qt::white);
  p.setFont(font());
  p.drawText(rect(), Qt::AlignCenter, text());
}

OpenChatRow::OpenChatRow(OpenChatEntry entry, std::function<void()> onOpen,
                         std::function<void()> onClose, QWidget* parent)
    : QAbstractButton(parent), entry_(std::move(entry)) {
  // From here on entry_ is read, not entry, which has been moved from.
  setId(this, "open-chat-" + entry_.id);
  setCursor(Qt::PointingHandCursor);
  setToolTip(q(openChatTooltip(entry_.title, entry_.isGroup, entry_.memberCount)));
  setAccessibleName(q(entry_.title));
  setFixedHeight(36);
  auto* row = new QHBoxLayout(this);
  // Clear of the rail's edge line on the right.
  row->setContentsMargins(8, 0, 6, 0);
  row->setSpacing(0);
  if (entry_.isGroup) {
    auto* icon = new web::WebGlyph(glyphs::kGroup, 16, web::colors::secondaryText, this);
    setId(icon, "open-chat-group-icon-" + entry_.id);
    row->addWidget(icon);
  } else {
    auto* dot = new PresenceDot(entry_.presence, this);
    setId(dot, "open-chat-presence-" + entry_.id);
    row->addWidget(dot);
  }
  row->addSpacing(8);
  auto* title =
      new ElidedLabel(q(entry_.title), web::WebFonts::font(13), web::colors::mainText, this);
  title->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(title, 1);
  if (entry_.isGroup) {
    auto* count = plainLabel(QString::number(entry_.memberCount), 11, QFont::Normal,
                             web::colors::secondaryText, this);
    setId(count, "open-chat-count-" + entry_.id);
    count->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addSpacing(4);
    row->addWidget(count);
  }
  if (entry_.unread > 0) {
    auto* badge = new SidebarUnreadBadge(entry_.unread, this);
    setId(badge, "open-chat-unread-" + entry_.id);
    row->addSpacing(4);
    row->addWidget(badge);
  }
  auto* close = new RowCloseBtn(web::IconBtnOptions{.glyph = glyphs::kClose,
                                                    .action = std::move(onClose),
                                                    .smallCorners = true,
                                                    .tooltip = QStringLiteral("Close chat"),
                                                    .semanticLabel = QStringLiteral("Close chat")},
                                this);
  setId(close, "open-chat-close-" + entry_.id);
  row->addSpacing(4);
  row->addWidget(close);
  connect(this, &QAbstractButton::clicked, this, [onOpen = std::move(onOpen)] {
    if (onOpen) onOpen();
  });
}

QSize OpenChatRow::sizeHint() const {
  return {200, 36};
}

void OpenChatRow::paintEvent(QPaintEvent*) {
  if (!underMouse()) return;
  QPainter p(this);
  p.fillRect(rect(), web::colors::hoverWash);
}

SidebarOpenChats::SidebarOpenChats(std::vector<OpenChatEntry> entries, EntryAction onOpen,
                                   EntryAction onClose, QWidget* parent)
    : QWidget(parent), empty_(entries.empty()) {
  // With no entries the widget gets no name, layout or rows, and the zero size here together with
  // the zero size hint keeps it from taking room in the rail.
  if (empty_) {
    setFixedSize(0, 0);
    return;
  }
  setObjectName(QStringLiteral("rail-open-chats"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  for (const auto& e : entries) {
    // Each callback holds its own copy of the entry, since entries is gone once the constructor
    // returns while the rows live on.
    column->addWidget(new OpenChatRow(
        e,
        [onOpen, e] {
          if (onOpen) onOpen(e);
        },
        [onClose, e] {
          if (onClose) onClose(e);
        },
        this));
  }
}

QSize SidebarOpenChats::sizeHint() const {
  // Rows are 36 px high without spacing, so three entries ask for 108 px. minimumSizeHint returns
  // the same, so that a layout short of room does not squeeze the column below it.
  return empty_ ? QSize(0, 0) : QWidget::sizeHint();
}

namespace {

// The list row of the friends screen: leading, texts, trailing.
void buildListRow(QAbstractButton* row, QWidget* leading, QWidget* texts, int unread,
                  const std::string& unreadId, QWidget* actions) {
  auto* l = new QHBoxLayout(row);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(12);
  l->addWidget(leading, 0, Qt::AlignVCenter);
  l->addWidget(texts, 1);
  auto* trailing = new QHBoxLayout();
  trailing->setSpacing(4);
  if (unread > 0) {
    auto* badge = new SidebarUnreadBadge(unread, row);
    setId(badge, unreadId);
    trailing->addWidget(badge, 0, Qt::AlignVCenter);
  }
  if (actions) {
    // trailing belongs to no widget until addLayout below, so the row is made the owner of actions
    // here. A null actions leaves only the badge, if there is one.
    actions->setParent(row);
    trailing->addWidget(actions, 0, Qt::AlignVCenter);
  }
  l->addLayout(trailing);
  row->setCursor(Qt::PointingHandCursor);
}

}  // namespace

SidebarFriendTile::SidebarFriendTile(std::string userId, std::string name, SidebarPresence presence,
                                     int unread, std::function<void()> onTap, QWidget* actions,
                                     QWidget* parent)
    : QAbstractButton(parent) {
  setId(this, "friend-row-" + userId);
  setAccessibleName(q(name));
  auto* dot = new PresenceDot(presence, this);
  setId(dot, "friend-presence-" + userId);
  auto* title = new ElidedLabel(q(name), web::WebFonts::font(15), web::colors::mainText, this);
  title->setAttribute(Qt::WA_TransparentForMouseEvents);
  buildListRow(this, dot, title, unread, "friend-unread-" + userId, actions);
  connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
    if (onTap) onTap();
  });
}

QSize SidebarFriendTile::sizeHint() const {
  // At least 48 px, more when the layout needs it: actions 56 px high would make the row 56.
  return {QWidget::sizeHint().width(), std::max(48, QWidget::sizeHint().height())};
}

void SidebarFriendTile::paintEvent(QPaintEvent*) {
  if (!underMouse()) return;
  QPainter p(this);
  p.fillRect(rect(), web::colors::hoverWash);
}

SidebarGroupTile::SidebarGroupTile(std::string conversationId, std::string name, int memberCount,
                                   int unread, std::function<void()> onTap, QWidget* actions,
                                   QWidget* parent)
    : QAbstractButton(parent) {
  setId(this, "group-row-" + conversationId);
  setAccessibleName(q(name));
  auto* icon = new web::WebGlyph(glyphs::kGroup, 24, web::colors::secondaryText, this);
  auto* texts = new QWidget(this);
  // The attribute covers the children too, so the name and the member count need none of their
  // own.
  texts->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* col = new QVBoxLayout(texts);
  col->setContentsMargins(0, 4, 0, 4);
  col->setSpacing(2);
  col->addWidget(new ElidedLabel(q(name), web::WebFonts::font(15), web::colors::mainText, texts));
  auto* count = plainLabel(QString::number(memberCount) + QStringLiteral(" members"), 12,
                           QFont::Normal, web::colors::secondaryText, texts);
  setId(count, "group-row-count-" + conversationId);
  col->addWidget(count);
  buildListRow(this, icon, texts, unread, "group-unread-" + conversationId, actions);
  connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
    if (onTap) onTap();
  });
}

QSize SidebarGroupTile::sizeHint() const {
  return {QWidget::sizeHint().width(), std::max(56, QWidget::sizeHint().height())};
}

void SidebarGroupTile::paintEvent(QPaintEvent*) {
  if (!underMouse()) return;
  QPainter p(this);
  p.fillRect(rect(), web::colors::hoverWash);
}

void FriendsUnreadScope::attach(QWidget* scope, UnreadCount* count) {
  // UnreadCount is an alias of base::ValueNotifier<int>, so another int notifier attached as a
  // scope would share this lookup. attach and maybeOf must name the same type.
  ui::setScope<UnreadCount>(scope, count);
}

UnreadCount* FriendsUnreadScope::maybeOf(const QWidget* context) {
  return ui::findScope<UnreadCount>(context);
}

}  // namespace qv::sidebar

/*
 * Builds the friends page. FriendsScreen chooses one body from the availability and the session's
 * service: a notice, the sign-in prompt or a FriendsList. In the list, a change of friends,
 * groups, unread counts, blocks, search text or tab ends in refresh(), which derives the lists
 * again and rebuilds the tab row and the shown tab, keeping only the two search boxes. Friends and
 * groups go through LazyList, which creates row widgets as they come into view. Actions run as
 * detached coroutines, and those with work left after a wait carry a lifetime token, because the
 * list may be gone by then.
 */
#include "social/ui/friends_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "base/detached_task.h"
#include "base/ui/navigator.h"
#include "conversations/conversations_exception.h"
#include "conversations/conversations_service.h"
#include "conversations/search_folding.h"
#include "feature_api/ui/web/web_buttons.h"
#include "feature_api/ui/web/web_forms.h"
#include "feature_api/ui/web/web_glyph.h"
#include "feature_api/ui/web/web_modal.h"
#include "feature_api/ui/web/web_theme.h"
#include "friends/friends_repository.h"
#include "safety/block_service.h"
#include "safety/ui/safety_menu.h"
#include "safety/ui/safety_scope.h"
#include "sidebar/ui/sidebar_glyphs.h"
#include "sidebar/ui/sidebar_widgets.h"
#include "social/friend_call_errors.h"
#include "social/group_text.h"
#include "social/open_chats.h"
#include "social/server_friend_calls.h"
#include "social/ui/call_notice.h"
#include "social/ui/conversation_chat_page.h"
#include "social/ui/group_chat_page.h"
#include "social/ui/presence_dot.h"
#include "social/ui/ui_text.h"

namespace qv::chats {
namespace {

using detail::clearLayout;
using detail::plainLabel;
using detail::qs;

// Changes one role in a copy of the widget's palette and sets it back, so the other colours stay
// as they were.
void tint(QWidget* w, const QColor& c) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, c);
  w->setPalette(p);
}

QLabel* heading(const QString& text, QWidget* parent) {
  auto* label = plainLabel(text, QString(), parent);
  QFont f = label->font();
  f.setBold(true);
  f.setPixelSize(13);
  label->setFont(f);
  tint(label, kQuietText);
  return label;
}

QLabel* quiet(const QString& text, const QString& key, QWidget* parent) {
  auto* label = plainLabel(text, key, parent);
  tint(label, kQuietText);
  return label;
}

// The label doubles as the accessible name and the key becomes the object name. A null parent is
// allowed when the caller adopts the button afterwards, as the empty friends tab does.
web::ButtonShell* compact(const QString& label, const QString& key, std::function<void()> action,
                          QWidget* parent, bool danger = false) {
  auto* b = new web::SettingsBtn(label, std::move(action), true, std::nullopt, danger, parent);
  b->setObjectName(key);
  b->setAccessibleName(label);
  return b;
}

// The glyph is only a symbol, so the tip also serves as the accessible name; without it a screen
// reader would have nothing useful to read.
QToolButton* iconButton(const QString& glyph, const QString& tip, const QString& key,
                        QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setObjectName(key);
  b->setToolTip(tip);
  b->setAccessibleName(tip);
  b->setText(glyph);
  b->setAutoRaise(true);
  return b;
}

// Gives 0 both for an empty id, which a friend has while there is no conversation yet, and for an
// id the map does not hold.
int unreadOf(const conv::UnreadMap& unread, const std::string& convId) {
  if (convId.empty()) return 0;
  for (const auto& [id, count] : unread) {
    if (id == convId) return count;
  }
  return 0;
}

// A pill-shaped tab, highlighted while selected, with an optional badge.
// A tap, or a screen reader's toggle, asks for the tab; the rebuild that
// follows shows it selected.
class TabPill : public web::TapToggle {
 public:
  TabPill(const QString& label, int badge, bool selected, const QString& key,
          std::function<void()> onSelect, QWidget* parent)
      : web::TapToggle(
            selected, [onSelect = std::move(onSelect)](bool) { onSelect(); }, parent) {
    setObjectName(key);
    // The text is set on the button but not drawn by it, since paintEvent() paints just the pill;
    // the child label below shows it.
    setText(label);
    // The count is added to the spoken name because the badge is a separate widget: "Pending" with
    // 3 requests becomes "Pending, 3".
    setAccessibleName(badge >= 1 ? label + ", " + QString::number(badge) : label);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 6, 14, 6);
    row->setSpacing(6);
    auto* text = plainLabel(label, QString(), this);
    text->setWordWrap(false);
    // Lets clicks on the label fall through to the pill, which would otherwise miss the taps that
    // land on its own text.
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    text->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                            .arg((selected ? web::colors::mainText : kQuietText).name()));
    row->addWidget(text);
    if (badge >= 1) {
      auto* b = new sidebar::SidebarUnreadBadge(badge, this);
      // Derives the badge's name from the pill's by swapping the first "tab":
      // "friends-tab-pending" gives "friends-badge-pending". A pill with a badge therefore needs a
      // key that contains "tab".
      QString badgeKey = key;
      badgeKey.replace(badgeKey.indexOf("tab"), 3, "badge");
      b->setObjectName(badgeKey);
      row->addWidget(b);
    }
  }
  // Takes the size from the inner layout, so padding, label and badge all count.
  // FlowRow::arrange() reads this hint to place the pill and to decide where to wrap.
  QSize sizeHint() const override { return layout()->sizeHint(); }

 protected:
  // Draws the whole button without calling the base class. The radius is half the height, which
  // makes the ends round, and an unselected pill gets a fully transparent brush.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? web::colors::controlBackground : QColor(0, 0, 0, 0));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), height() / 2.0,
                      height() / 2.0);
  }
};

// Children laid out left to right, wrapping onto further lines.
class FlowRow : public QWidget {
 public:
  using QWidget::QWidget;
  // Takes the widget over as a child. The order of the calls is the order on screen, and nothing
  // is ever taken out again: a changed tab row gets a new FlowRow.
  void add(QWidget* w) {
    w->setParent(this);
    items_.push_back(w);
  }
  bool hasHeightForWidth() const override { return true; }
  // Measures with the same walk that places the children, so the height reported to a layout
  // matches the lines really drawn.
  int heightForWidth(int width) const override { return arrange(width, false); }
  // Before the row has a width, 640 stands in for it, so that the first hint does not wrap each
  // child onto a line of its own.
  QSize sizeHint() const override { return {320, arrange(width() > 0 ? width() : 640, false)}; }
  QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    // Place first, then pin the minimum height to the lines needed at this width; otherwise the
    // surrounding layout could squeeze the row and cut off the wrapped lines.
    arrange(width(), true);
    setMinimumHeight(arrange(width(), false));
  }
  void showEvent(QShowEvent*) override { arrange(width(), true); }

 private:
  // Walks the children once and returns the height they need; they are moved only when apply is
  // true. With width 200 and children 90, 90 and 60 wide, each 30 high, the second starts at 96
  // and ends at 186, so it fits. The third would run from 192 to 252, so it wraps to y 36, and the
  // result is 66.
  int arrange(int width, bool apply) const {
    int x = 0, y = 0, line = 0;
    for (QWidget* w : items_) {
      const QSize s = w->sizeHint();
      // The x > 0 test keeps a child that is wider than the whole row on the line it starts;
      // without it such a child in first place would leave an empty gap above itself.
      if (x > 0 && x + s.width() > width) {
        x = 0;
        y += line + 6;
        line = 0;
      }
      if (apply) w->setGeometry(x, y, s.width(), s.height());
      x += s.width() + 6;
      line = std::max(line, s.height());
    }
    return y + line;
  }
  std::vector<QWidget*> items_;
};

}  // namespace

// ---- lazy list ----

LazyList::LazyList(QWidget* parent) : QScrollArea(parent), content_(new QWidget) {
  setObjectName("friends-list");
  setFrameShape(QFrame::NoFrame);
  // The content's size is set by place(), not by the scroll area. Its height counts the rows that
  // have no widget yet, so the scroll bar covers the full list from the start.
  setWidgetResizable(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
  setWidget(content_);
}

// Replaces the whole contents. The head widgets come without a parent and are adopted here. The
// builder is kept and called later from fill(), as the user scrolls, so it must own the data it
// reads. Row height is the same for all rows and must be above zero when there are rows.
void LazyList::setItems(std::vector<QWidget*> head, int rows, int rowHeight, RowBuilder build) {
  for (QWidget* w : head_) w->deleteLater();
  for (auto& [i, w] : built_) w->deleteLater();
  built_.clear();
  head_ = std::move(head);
  for (QWidget* w : head_) {
    w->setParent(content_);
    // Giving a widget a new parent hides it, so it has to be shown explicitly.
    w->show();
  }
  rows_ = rows;
  rowHeight_ = rowHeight;
  build_ = std::move(build);
  // The order matters: place() works out headHeight_ and the content size, and fill() uses
  // headHeight_ to tell which rows are in view.
  place();
  fill();
}

// Stacks the head widgets with a gap of 6 and puts the rows below at fixed steps. A single head
// widget 20 high gives a headHeight_ of 26; with 100 rows of 52 the content is 5226 high, and row
// 3 starts at 26 + 156 = 182.
void LazyList::place() {
  const int w = viewport()->width();
  int y = 0;
  for (QWidget* h : head_) {
    // Wrapped labels grow taller as the list gets narrower, so the height for the actual width is
    // preferred to the plain hint.
    const int height = h->hasHeightForWidth() ? h->heightForWidth(w) : h->sizeHint().height();
    h->setGeometry(0, y, w, height);
    y += height + 6;
  }
  headHeight_ = y;
  content_->resize(w, headHeight_ + rows_ * rowHeight_);
  // Rows that already exist move too, since a new width can change the head's height and with it
  // the start of every row.
  for (auto& [i, row] : built_) row->setGeometry(0, headHeight_ + i * rowHeight_, w, rowHeight_);
}

// Builds the rows in view that have no widget yet; rows once built stay until the next setItems().
// Scrolled to 520 with a head of 26, a viewport of 300 and rows of 52, top is 494 and bottom 794,
// so rows 9 to 15 are needed.
void LazyList::fill() {
  // Also keeps the divisions below from running with a row height of zero before setItems() has
  // been called.
  if (!build_ || rows_ == 0) return;
  const int top = verticalScrollBar()->value() - headHeight_;
  const int bottom = top + viewport()->height();
  // While the head is in view top is negative, hence the lower bound of 0; the upper bound stops
  // at the last row when the list is shorter than the viewport.
  const int first = std::max(0, top / rowHeight_);
  const int last = std::min(rows_ - 1, bottom / rowHeight_);
  const int w = viewport()->width();
  for (int i = first; i <= last; ++i) {
    const bool have =
        std::any_of(built_.begin(), built_.end(), [i](const auto& b) { return b.first == i; });
    if (have) continue;
    QWidget* row = build_(i, content_);
    row->setGeometry(0, headHeight_ + i * rowHeight_, w, rowHeight_);
    row->show();
    built_.emplace_back(i, row);
  }
}

void LazyList::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  // The new width and head height must be in place before fill() works out which rows a taller
  // viewport now uncovers.
  place();
  fill();
}

void LazyList::scrollContentsBy(int dx, int dy) {
  QScrollArea::scrollContentsBy(dx, dy);
  // Runs on every scroll, by wheel, bar or code, which makes it the one place needed to add the
  // rows that have just come into view.
  fill();
}

// ---- the list ----

struct FriendsList::AcceptWait {
  // The state of one accepted request whose chat is still to be opened. The subscription waits for
  // the friend to show up and the timer gives up; whichever comes first sets done, and the other
  // then does nothing.
  base::Subscription sub;
  base::TimerHandle timer;
  bool done = false;
};

FriendsList::FriendsList(Deps deps, QWidget* parent) : QWidget(parent), d_(std::move(deps)) {
  setObjectName("friends-list-view");
  detail::darkSurface(this);
  QPalette palette = this->palette();
  // The icon buttons draw their glyphs in the ButtonText colour and inherit it from here, so they
  // need no tint of their own.
  palette.setColor(QPalette::ButtonText, web::colors::mainText);
  setPalette(palette);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 8, 12, 0);
  column->setSpacing(8);
  tabRow_ = new QWidget(this);
  auto* tabLayout = new QHBoxLayout(tabRow_);
  tabLayout->setContentsMargins(0, 0, 0, 0);
  column->addWidget(tabRow_);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setStyleSheet("color: #2B3A4C;");
  column->addWidget(divider);
  auto* bodyHost = new QWidget(this);
  body_ = new QVBoxLayout(bodyHost);
  body_->setContentsMargins(0, 0, 0, 0);
  body_->setSpacing(6);
  column->addWidget(bodyHost, 1);

  // The fields are made once and live as long as the list, which is how the typed text survives
  // the rebuilds. Each keystroke runs a full refresh() with the new filter.
  auto makeSearch = [this, bodyHost](const QString& key, const QString& hint) {
    auto* field = new QLineEdit(bodyHost);
    field->setObjectName(key);
    field->setAccessibleName(hint);
    web::webInputDecoration(field, hint);
    field->setInputMethodHints(Qt::ImhNoPredictiveText);
    connect(field, &QLineEdit::textChanged, this, [this] { refresh(); });
    return field;
  };
  friendsSearch_ = makeSearch("friends-search", "Search friends");
  groupsSearch_ = makeSearch("groups-search", "Search groups");
  // Moves the field into a box with its icon and clear button; from here on the tabs add, show and
  // hide the box, not the field.
  friendsSearchBox_ = searchBox(friendsSearch_, "friends-search-clear");
  groupsSearchBox_ = searchBox(groupsSearch_, "groups-search-clear");

  auto& friends = d_.service->friends();
  subs_.push_back(friends.changes().subscribe([this](const friends::FriendsState&) { refresh(); }));
  subs_.push_back(
      d_.service->groups().changes().subscribe([this](const friends::GroupsState&) { refresh(); }));
  subs_.push_back(
      d_.service->unreadChanges().subscribe([this](const conv::UnreadMap&) { refresh(); }));
  // The block service is optional; without it the list simply does not react to blocks.
  if (d_.blocks) subs_.push_back(d_.blocks->changes().subscribe([this] { refresh(); }));
  // Must come last: refresh() uses the tab row, the body and both search boxes without checking
  // them.
  refresh();
}

FriendsList::~FriendsList() = default;

QWidget* FriendsList::searchBox(QLineEdit* field, const QString& clearKey) {
  // The box takes the field's present parent, so it has to be created before the field is moved
  // into it below.
  auto* box = new QWidget(field->parentWidget());
  box->setObjectName(field->objectName() + "-box");
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  auto* icon = new web::WebGlyph(
      QStringLiteral("M15.5 14h-.79l-.28-.27A6.47 6.47 0 0 0 16 9.5 6.5 6.5 0 1 0 9.5 16c1.61 0 "
                     "3.09-.59 4.23-1.57l.27.28v.79l5 4.99L20.49 19l-4.99-5Zm-6 0C7.01 14 5 "
                     "11.99 5 9.5S7.01 5 9.5 5 14 7.01 14 9.5 11.99 14 9.5 14Z"),
      18, kQuietText, box);
  row->addWidget(icon);
  field->setParent(box);
  row->addWidget(field, 1);
  auto* clear = iconButton(QStringLiteral("\u2715"), "Clear search", clearKey, box);
  clear->setVisible(!field->text().isEmpty());
  connect(clear, &QToolButton::clicked, this, [field] { field->clear(); });
  connect(field, &QLineEdit::textChanged, clear,
          [clear](const QString& text) { clear->setVisible(!text.isEmpty()); });
  row->addWidget(clear);
  // Starts hidden, because a box that is not in the body's layout would lie loose over the tab.
  // The builders of the friends and groups tabs show it when there is something to search.
  box->hide();
  return box;
}

// Leaves shownTab_ alone, so refresh() can see that the tab has changed and start it at the top.
// Picking the tab already shown keeps the scroll position.
void FriendsList::selectTab(Tab tab) {
  tab_ = tab;
  refresh();
}

// Sorts the repository's friends into three lists and keeps their order. A blocked person is left
// out of all three, and so is missing from the Pending badge as well. With no isBlocked function
// nobody is filtered.
FriendsList::Derived FriendsList::derive() const {
  Derived out;
  const auto state = d_.service->friends().state();
  for (const auto& f : state.friends) {
    if (d_.isBlocked && d_.isBlocked(f.userId)) continue;
    switch (f.state) {
      case conv::FriendshipState::incoming:
        out.incoming.push_back(f);
        break;
      case conv::FriendshipState::accepted:
        out.accepted.push_back(f);
        break;
      case conv::FriendshipState::outgoing:
        out.outgoing.push_back(f);
        break;
    }
  }
  return out;
}

// The steps depend on each other: settle which tab is valid, build the pills, read the old scroll
// position, clear the body, build the tab, then restore the position.
void FriendsList::refresh() {
  const Derived lists = derive();
  const bool safety = safety_ui::SafetyScope::maybeOf(this) != nullptr;
  // The Blocked tab exists only inside a SafetyScope. Falling back before the pills are built
  // keeps the highlighted pill and the body in agreement.
  if (tab_ == Tab::blocked && !safety) tab_ = Tab::friends;
  buildTabRow(lists);
  // A rebuild of the same tab (presence, unread counts) keeps its place.
  int scrolled = 0;
  // The position has to be read before clearLayout() takes the old scroll area away. On a change
  // of tab it stays 0, so the new tab opens at the top.
  if (tab_ == shownTab_) {
    for (int i = 0; i < body_->count(); ++i) {
      if (auto* area = qobject_cast<QScrollArea*>(body_->itemAt(i)->widget()))
        scrolled = area->verticalScrollBar()->value();
    }
  }
  shownTab_ = tab_;
  // The two boxes are named so that they outlive the clearing: the builders add them again, and
  // their fields hold the current filter text.
  clearLayout(body_, {friendsSearchBox_, groupsSearchBox_});
  switch (tab_) {
    case Tab::friends:
      buildFriendsTab(lists);
      break;
    case Tab::groups:
      buildGroupsTab();
      break;
    case Tab::pending:
      buildPendingTab(lists);
      break;
    case Tab::blocked:
      buildBlockedTab();
      break;
  }
  for (int i = 0; i < body_->count(); ++i) {
    auto* area = qobject_cast<QScrollArea*>(body_->itemAt(i)->widget());
    // A new area starts at the top anyway, so a position of 0 needs no restoring.
    if (!area || scrolled == 0) continue;
    // Once laid out: only then does the bar know its range.
    QTimer::singleShot(0, area,
                       [area, scrolled] { area->verticalScrollBar()->setValue(scrolled); });
  }
  // Hides the box of a tab that is not shown. The shown tab's builder has already decided about
  // its own box, which stays hidden while there is nothing to search.
  if (tab_ != Tab::friends) friendsSearchBox_->hide();
  if (tab_ != Tab::groups) groupsSearchBox_->hide();
}

// Rebuilt on each refresh, since both the highlight and the badge may have changed. The badge
// counts incoming requests only; those the user has sent do not need an answer from them.
void FriendsList::buildTabRow(const Derived& lists) {
  clearLayout(tabRow_->layout());
  auto* row = static_cast<QHBoxLayout*>(tabRow_->layout());
  auto* flow = new FlowRow(tabRow_);
  auto tab = [this, flow](const QString& label, const QString& key, Tab which, int badge = 0) {
    auto* pill = new TabPill(
        label, badge, tab_ == which, key, [this, which] { selectTab(which); }, flow);
    flow->add(pill);
  };
  tab("Friends", "friends-tab-friends", Tab::friends);
  tab("Groups", "friends-tab-groups", Tab::groups);
  tab("Pending", "friends-tab-pending", Tab::pending, static_cast<int>(lists.incoming.size()));
  // The same test as in refresh(), so a pill is offered only for a tab that refresh() will not
  // turn back into Friends.
  if (safety_ui::SafetyScope::maybeOf(this)) tab("Blocked", "friends-tab-blocked", Tab::blocked);
  row->addWidget(flow, 1);
  if (tab_ == Tab::friends) {
    auto* plus = iconButton("+", "Add friend", "friends-plus", tabRow_);
    connect(plus, &QToolButton::clicked, this, [this] { addFriend(); });
    // Aligned to the top so that the button stays beside the first line when the pills wrap onto
    // more.
    row->addWidget(plus, 0, Qt::AlignTop);
  } else if (tab_ == Tab::groups) {
    auto* plus = iconButton("+", "Add group", "group-new", tabRow_);
    connect(plus, &QToolButton::clicked, this, [this] { newGroup(); });
    row->addWidget(plus, 0, Qt::AlignTop);
  }
}

void FriendsList::buildFriendsTab(const Derived& lists) {
  QWidget* host = body_->parentWidget();
  const auto state = d_.service->friends().state();
  if (state.loaded && !state.synced) {
    body_->addWidget(
        quiet("Offline. Showing what was saved on this device.", "friends-offline-note", host));
  }
  body_->addWidget(heading("Friends", host));
  std::vector<QWidget*> head;
  // Filters the accepted friends by the text in the field, which also holds what was typed before
  // the user went to another tab.
  auto matches = conv::filterByName<conv::ConvFriend>(
      lists.accepted, friendsSearch_->text(),
      [](const conv::ConvFriend& f) { return QString::fromStdString(f.name); });
  // Tests the unfiltered list on purpose. If the search box vanished when nothing matched, the
  // user could no longer change or clear the text that hides everyone.
  if (!lists.accepted.empty()) {
    body_->addWidget(friendsSearchBox_);
    friendsSearchBox_->show();
  } else {
    friendsSearchBox_->hide();
    // Made without a parent, because LazyList::setItems() adopts the head widgets.
    head.push_back(quiet("No friends yet.", "friends-empty", nullptr));
    auto* add = compact(
        "Add Friend", "friends-empty-add", [this] { addFriend(); }, nullptr);
    // LazyList stretches each head widget to the full width. The holder takes that width and its
    // stretch leaves the button at its natural size.
    auto* holder = new QWidget;
    auto* l = new QHBoxLayout(holder);
    l->setContentsMargins(0, 0, 0, 0);
    add->setParent(holder);
    l->addWidget(add);
    l->addStretch(1);
    head.push_back(holder);
  }
  if (!lists.accepted.empty() && matches.empty()) {
    head.push_back(quiet("No matches.", "friends-no-matches", nullptr));
  }
  auto* list = new LazyList(host);
  const auto unread = d_.service->unreadByConversation();
  // Rows are built long after this method has returned, so the builder shares ownership of the
  // matches and holds its own copy of the unread counts. Neither follows later changes; those
  // bring a refresh and a new builder.
  auto rows = std::make_shared<std::vector<conv::ConvFriend>>(std::move(matches));
  list->setItems(std::move(head), static_cast<int>(rows->size()), 52,
                 [this, rows, unread](int i, QWidget* parent) {
                   return friendRow((*rows)[i], unread, parent);
                 });
  body_->addWidget(list, 1);
}

QWidget* FriendsList::friendRow(const conv::ConvFriend& person, const conv::UnreadMap& unread,
                                QWidget* parent) {
  auto* actions = new QWidget;
  auto* line = new QHBoxLayout(actions);
  line->setContentsMargins(0, 0, 0, 0);
  auto* chat = iconButton(QStringLiteral("\U0001F4AC"), qs("Open chat: " + person.name),
                          qs("friend-chat-" + person.userId), actions);
  // Without a conversation id there is no chat to open yet; open() makes the same test, since the
  // tile itself can still be tapped.
  chat->setEnabled(!person.convId.empty());
  // The handlers keep a copy of the person, because the reference points into the builder's data,
  // which the next refresh replaces.
  connect(chat, &QToolButton::clicked, this, [this, person] { open(person); });
  line->addWidget(chat);
  line->addWidget(personMenu(person, true, actions));
  return new sidebar::SidebarFriendTile(
      person.userId, person.name, sidebarPresenceOf(person.presence),
      unreadOf(unread, person.convId), [this, person] { open(person); }, actions, parent);
}

// The menu button of a person. Friends get the call and remove entries as well; someone who has
// only sent a request gets just Block and Report. The chosen entry goes to choosePerson() as a
// short text value.
QWidget* FriendsList::personMenu(const conv::ConvFriend& person, bool isFriend, QWidget* parent) {
  auto* button = iconButton(QStringLiteral("\u22EE"), qs("Friend options: " + person.name),
                            qs("friend-menu-" + person.userId), parent);
  connect(button, &QToolButton::clicked, this, [this, button, person, isFriend] {
    // popup() returns at once, so the menu must live on the heap and delete itself when it closes.
    // A new one is made for each click.
    auto* menu = new QMenu(this);
    menu->setObjectName("friend-person-menu");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Capturing by reference is fine here because the helper is used only within this click. The
    // handler it connects runs later and so takes copies.
    auto add = [&](const QString& text, const std::string& value, const QString& key) {
      QAction* a = menu->addAction(text);
      a->setObjectName(key);
      connect(a, &QAction::triggered, this, [this, person, value] { choosePerson(person, value); });
    };
    if (isFriend) {
      add("Start Call", "call", "friend-menu-call");
      add("Remove Friend", "remove", "friend-menu-remove");
    }
    add(qs("Block " + person.name), "block", "safety-menu-block");
    add("Report Abuse", "report", "safety-menu-report");
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
  });
  return button;
}

// Handles "call" and "remove" here and passes any other value on unchanged as a safety action, so
// the values in personMenu() must be ones that runSafetyAction() knows.
void FriendsList::choosePerson(const conv::ConvFriend& person, const std::string& value) {
  if (value == "call") return startCall(person);
  if (value == "remove") return removeWithConfirm(person);
  // This lambda and the other coroutine lambdas here capture nothing and get all they need as
  // parameters. A coroutine keeps its parameters in its own frame, while captures would die with
  // the lambda as soon as the starting method returns.
  auto run = [](FriendsList* self, base::LifetimeToken alive, conv::ConvFriend who,
                std::string action) -> QCoro::Task<> {
    safety_ui::SafetyTarget target = co_await friendSafetyTarget(*self->d_.service, who);
    // The list may have been deleted during the wait, so self must not be used before this check.
    if (!alive) co_return;
    co_await safety_ui::runSafetyAction(self, std::move(target), std::move(action));
  };
  base::runDetached(run(this, guard_.token(), person, value), "friend safety");
}

// Follows buildFriendsTab(), but shows the repository's groups directly: blocking a person hides
// no group. Here too the box depends on the unfiltered list, so a search without matches can still
// be cleared.
void FriendsList::buildGroupsTab() {
  QWidget* host = body_->parentWidget();
  const auto state = d_.service->groups().state();
  body_->addWidget(heading("Groups", host));
  std::vector<QWidget*> head;
  auto matches = conv::filterByName<conv::GroupInfo>(
      state.groups, groupsSearch_->text(),
      [](const conv::GroupInfo& g) { return QString::fromStdString(g.name); });
  if (!state.groups.empty()) {
    body_->addWidget(groupsSearchBox_);
    groupsSearchBox_->show();
  } else {
    groupsSearchBox_->hide();
    head.push_back(quiet("No groups yet.", "groups-empty", nullptr));
    auto* holder = new QWidget;
    auto* l = new QHBoxLayout(holder);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(compact(
        "Add Group", "groups-empty-add", [this] { newGroup(); }, holder));
    l->addStretch(1);
    head.push_back(holder);
  }
  if (!state.groups.empty() && matches.empty()) {
    head.push_back(quiet("No matches.", "groups-no-matches", nullptr));
  }
  auto* list = new LazyList(host);
  const auto unread = d_.service->unreadByConversation();
  auto rows = std::make_shared<std::vector<conv::GroupInfo>>(std::move(matches));
  list->setItems(std::move(head), static_cast<int>(rows->size()), 60,
                 [this, rows, unread](int i, QWidget* parent) {
                   return groupRow((*rows)[i], unread, parent);
                 });
  body_->addWidget(list, 1);
}

QWidget* FriendsList::groupRow(const conv::GroupInfo& group, const conv::UnreadMap& unread,
                               QWidget* parent) {
  auto* actions = new QWidget;
  auto* line = new QHBoxLayout(actions);
  line->setContentsMargins(0, 0, 0, 0);
  auto* chat = iconButton(QStringLiteral("\U0001F4AC"), qs("Open chat: " + group.name),
                          qs("group-chat-" + group.id), actions);
  connect(chat, &QToolButton::clicked, this, [this, group] { openGroup(group); });
  line->addWidget(chat);
  auto* menuButton = iconButton(QStringLiteral("\u22EE"), qs("Group options: " + group.name),
                                qs("group-menu-" + group.id), actions);
  // Works on the group as it was when the row was built; a later change reaches the menu through
  // the rebuilt row.
  connect(menuButton, &QToolButton::clicked, this, [this, menuButton, group] {
    auto* menu = new QMenu(this);
    menu->setObjectName("group-options-menu");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* members = menu->addAction("Members");
    members->setObjectName("group-menu-members");
    connect(members, &QAction::triggered, this, [this, group] { openGroup(group, true); });
    QAction* leave = menu->addAction("Leave Group");
    leave->setObjectName("group-menu-leave");
    connect(leave, &QAction::triggered, this, [this, group] { leaveGroup(group); });
    menu->popup(menuButton->mapToGlobal(QPoint(0, menuButton->height())));
  });
  line->addWidget(menuButton);
  // A group's id is also its conversation id, so it serves directly as the key for the unread
  // count.
  return new sidebar::SidebarGroupTile(
      group.id, group.name, group.memberCount, unreadOf(unread, group.id),
      [this, group] { openGroup(group); }, actions, parent);
}

// Builds all its rows at once in a plain scroll area instead of a LazyList, with the requests to
// answer above those sent.
void FriendsList::buildPendingTab(const Derived& lists) {
  QWidget* host = body_->parentWidget();
  auto* scroll = new QScrollArea(host);
  scroll->setObjectName("friends-list");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setStyleSheet(
      "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
  auto* content = new QWidget(scroll);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  if (lists.incoming.empty() && lists.outgoing.empty()) {
    column->addWidget(quiet("No pending requests.", "friends-no-pending", content));
  }
  // Returns a layout without a parent; addLayout() at the call takes it over. An empty second text
  // adds no label.
  auto nameBlock = [](const QString& name, const QString& below, QWidget* parent) {
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* n = plainLabel(name, QString(), parent);
    tint(n, web::colors::mainText);
    texts->addWidget(n);
    if (!below.isEmpty()) texts->addWidget(quiet(below, QString(), parent));
    return texts;
  };
  if (!lists.incoming.empty()) {
    column->addWidget(heading("Requests", content));
    for (const auto& person : lists.incoming) {
      auto* row = new QWidget(content);
      row->setObjectName(qs("friend-request-" + person.userId));
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(0, 2, 0, 2);
      line->addLayout(
          nameBlock(qs(person.name), qs(ConversationStrings::wantsToBeFriends(person.name)), row),
          1);
      // The button handlers outlive this loop, so they get a copy of the id and not the loop's
      // reference.
      const std::string id = person.userId;
      line->addWidget(compact(
          "Accept", qs("friend-accept-" + id), [this, id] { acceptAndOpen(id); }, row));
      line->addWidget(compact(
          "Ignore", qs("friend-ignore-" + id),
          [this, id] {
            auto run = [](FriendsList* self, base::LifetimeToken alive,
                          std::string user) -> QCoro::Task<> {
              auto& repo = self->d_.service->friends();
              // The operation holds the repository and its own copy of the id, not the list, so it
              // does not depend on self once started.
              std::function<QCoro::Task<>()> op = [&repo, user]() { return repo.ignore(user); };
              co_await self->request(std::move(op), alive);
            };
            base::runDetached(run(this, guard_.token(), id), "friend ignore");
          },
          row));
      line->addWidget(personMenu(person, false, row));
      column->addWidget(row);
    }
    column->addSpacing(12);
  }
  if (!lists.outgoing.empty()) {
    column->addWidget(heading("Waiting for an answer", content));
    for (const auto& person : lists.outgoing) {
      auto* row = new QWidget(content);
      row->setObjectName(qs("friend-sent-" + person.userId));
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(0, 2, 0, 2);
      line->addLayout(nameBlock(qs(person.name), QString(), row), 1);
      const std::string id = person.userId;
      line->addWidget(compact(
          "Cancel", qs("friend-cancel-" + id),
          [this, id] {
            auto run = [](FriendsList* self, base::LifetimeToken alive,
                          std::string user) -> QCoro::Task<> {
              auto& repo = self->d_.service->friends();
              std::function<QCoro::Task<>()> op = [&repo, user]() {
                return repo.cancelOutgoing(user);
              };
              co_await self->request(std::move(op), alive);
            };
            base::runDetached(run(this, guard_.token(), id), "friend cancel");
          },
          row));
      column->addWidget(row);
    }
  }
  column->addStretch(1);
  scroll->setWidget(content);
  body_->addWidget(scroll, 1);
}

// Without a block service the tab stays empty. The names come from that service, not from the
// friends state, because derive() drops blocked people.
void FriendsList::buildBlockedTab() {
  QWidget* host = body_->parentWidget();
  if (!d_.blocks) return;
  auto* scroll = new QScrollArea(host);
  scroll->setObjectName("friends-blocked-list");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setStyleSheet(
      "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
  auto* content = new QWidget(scroll);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(heading("Blocked people", content));
  const auto people = d_.blocks->people();
  if (people.empty()) {
    column->addWidget(quiet("You have not blocked anyone.", "friends-no-blocked", content));
  }
  for (const auto& person : people) {
    auto* row = new QWidget(content);
    row->setObjectName(qs("friend-blocked-" + person.id));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 0, 2);
    auto* name = plainLabel(qs(person.name), QString(), row);
    tint(name, web::colors::mainText);
    line->addWidget(name, 1);
    line->addWidget(compact(
        "Unblock", qs("friend-unblock-" + person.id), [this, person] { unblock(person, false); },
        row));
    // Adding as a friend sends a request to person.id. An entry whose id starts with "name:" is
    // offered only the plain unblocking.
    if (!person.id.starts_with("name:")) {
      line->addWidget(compact(
          "Unblock and add friend", qs("friend-unblock-add-" + person.id),
          [this, person] { unblock(person, true); }, row));
    }
    column->addWidget(row);
  }
  column->addStretch(1);
  scroll->setWidget(content);
  body_->addWidget(scroll, 1);
}

// ---- actions ----

void FriendsList::snack(const QString& text) {
  ui::showCallNotice(ui::nearestMessenger(this), "friends-snack", text);
}

// Runs one repository call and turns a ConversationsException into a notice and false; other
// exceptions pass on to the caller. True says only that the call succeeded, not that the list
// still exists, so callers must check their token before going on with it.
QCoro::Task<bool> FriendsList::request(std::function<QCoro::Task<>()> operation,
                                       base::LifetimeToken alive) {
  try {
    co_await operation();
    co_return true;
  } catch (const conv::ConversationsException&) {
    if (alive) snack("The request could not be sent");
  }
  co_return false;
}

// If the key equals the one callChatKey reports, closes the main page instead of opening that chat
// a second time. True means the request is dealt with and the caller must not push a page, even
// when no closeMainPage was given.
bool FriendsList::returnToCall(const std::string& key) {
  if (!d_.callChatKey) return false;
  const auto current = d_.callChatKey();
  if (!current || *current != key) return false;
  if (d_.closeMainPage) d_.closeMainPage();
  return true;
}

// Does nothing when the list is not inside a navigator. The page is passed as a function, and the
// route is named after the chat's key.
void FriendsList::pushChat(const std::string& key, std::function<QWidget*(QWidget*)> page) {
  qv::ui::Navigator* navigator = qv::ui::Navigator::of(this);
  if (!navigator) return;
  navigator->push(std::make_unique<qv::ui::Route>(qs(CallNavigation::chatRouteName(key)),
                                                  qv::ui::Route::Kind::page, std::move(page)));
}

void FriendsList::open(const conv::ConvFriend& person) {
  if (person.convId.empty()) return;
  // Comes before the chat is entered in openChats, so going back to a call's chat leaves that
  // record untouched.
  if (returnToCall(person.userId)) return;
  if (d_.openChats) d_.openChats->open(person.userId);
  // Copies the dependencies and the id, so the function that builds the page does not rely on this
  // list still being there.
  pushChat(person.userId, [d = d_, id = person.userId](QWidget* parent) -> QWidget* {
    ConversationChatPage::Inputs in;
    in.service = d.service;
    in.friendUserId = id;
    in.calls = d.calls;
    in.isBlocked = d.isBlocked;
    in.blocks = d.blocks;
    in.chatDocs = d.chatDocs;
    return new ConversationChatPage(std::move(in), parent);
  });
}

// With members set, the group page opens with its member list shown. The call's chat is not used
// in that case, because going back to it would not bring up the members.
void FriendsList::openGroup(const conv::GroupInfo& group, bool members) {
  const std::string key = OpenChats::groupKey(group.id);
  if (!members && returnToCall(key)) return;
  if (d_.openChats) d_.openChats->open(key);
  pushChat(key, [d = d_, id = group.id, members](QWidget* parent) -> QWidget* {
    GroupChatPage::Inputs in;
    in.calls = d.calls;
    in.service = d.service;
    in.conversationId = id;
    in.isBlocked = d.isBlocked;
    in.blocks = d.blocks;
    in.membersShown = members;
    in.chatDocs = d.chatDocs;
    in.scheduler = d.scheduler;
    return new GroupChatPage(std::move(in), parent);
  });
}

void FriendsList::startCall(const conv::ConvFriend& person) {
  if (!d_.calls) return;
  auto run = [](FriendsList* self, base::LifetimeToken alive,
                conv::ConvFriend peer) -> QCoro::Task<> {
    // Looked up before the wait, while the list surely exists; afterwards it is used only if the
    // token is still alive.
    auto* messenger = ui::nearestMessenger(self);
    // Calls that are unavailable get a notice of their own; any other failure, of whatever type,
    // is worded by GroupText::callError(), so nothing escapes from here unhandled.
    try {
      co_await self->d_.calls->startCall(std::move(peer));
    } catch (const FriendCallsUnavailable& e) {
      if (alive)
        ui::showCallNotice(messenger, "friend-call-unavailable", ui::callUnavailableText(e));
    } catch (...) {
      if (alive)
        ui::showCallNotice(messenger, "friend-call-failed",
                           qs(GroupText::callError(std::current_exception())));
    }
  };
  base::runDetached(run(this, guard_.token(), person), "friend call start");
}

void FriendsList::removeWithConfirm(const conv::ConvFriend& person) {
  auto run = [](FriendsList* self, base::LifetimeToken alive,
                conv::ConvFriend who) -> QCoro::Task<> {
    const std::string name = who.name;
    // The builder keeps its own copy of the name. The two buttons close the dialog with false or
    // true, and that value is the answer awaited below.
    web::ModalBuilder build = [name](QWidget*) -> QWidget* {
      auto* body = new QWidget();
      body->setObjectName("friend-remove-dialog");
      auto* column = new QVBoxLayout(body);
      column->setSpacing(12);
      auto* title = plainLabel("Remove this friend?", QString(), body);
      title->setStyleSheet("font-size: 18px; font-weight: 700;");
      column->addWidget(title);
      column->addWidget(
          plainLabel(qs(ConversationStrings::removeConfirmBody(name)), "friend-remove-body", body));
      auto* row = new QHBoxLayout;
      row->addStretch(1);
      row->addWidget(compact(
          "Cancel", "friend-remove-cancel", [body] { web::closeWebModal(body, false); }, body));
      row->addWidget(compact(
          "Remove Friend", "friend-remove-confirm", [body] { web::closeWebModal(body, true); },
          body, true));
      column->addLayout(row);
      return body;
    };
    const auto answer = co_await web::showWebModal(self, std::move(build), true, 420, false);
    // Closing the dialog without pressing a button gives no answer, which counts as a no.
    if (!answer || !answer->toBool() || !alive) co_return;
    auto& repo = self->d_.service->friends();
    // Removing an accepted friend goes through the same repository call as withdrawing a sent
    // request in the Pending tab.
    std::function<QCoro::Task<>()> op = [&repo, id = who.userId]() {
      return repo.cancelOutgoing(id);
    };
    co_await self->request(std::move(op), alive);
  };
  base::runDetached(run(this, guard_.token(), person), "friend remove");
}

// Accepts the request and opens the chat as soon as the friend has a conversation. That may be the
// case at once or only after a later change of the friends state, so after a first look the method
// waits for a limited time.
void FriendsList::acceptAndOpen(const std::string& userId) {
  auto run = [](FriendsList* self, base::LifetimeToken alive, std::string id) -> QCoro::Task<> {
    auto& repo = self->d_.service->friends();
    std::function<QCoro::Task<>()> op = [&repo, id]() { return repo.accept(id); };
    const bool ok = co_await self->request(std::move(op), alive);
    if (!ok || !alive) co_return;
    // Being accepted is not enough: open() returns without doing anything for a friend with an
    // empty conversation id, so the search goes on until there is one.
    auto lookup = [id](const friends::FriendsState& state) -> std::optional<conv::ConvFriend> {
      for (const auto& f : state.accepted()) {
        if (f.userId == id && !f.convId.empty()) return f;
      }
      return std::nullopt;
    };
    // The state may already hold the friend when accept() returns; waiting only for the next
    // change could then miss it.
    if (auto found = lookup(repo.state())) {
      self->open(*found);
      co_return;
    }
    // Waits for the friend to appear, for a while; the list may go first.
    auto wait = std::make_shared<AcceptWait>();
    self->waits_.push_back(wait);
    // Ends the wait for both outcomes. Setting done first makes a callback that still arrives do
    // nothing; clearing the subscription and the timer then lets go of whatever is left.
    auto finish = [self, wait, alive]() {
      wait->done = true;
      wait->sub = {};
      wait->timer = {};
      if (alive) std::erase(self->waits_, wait);
    };
    wait->sub = repo.changes().subscribe(
        [self, wait, lookup, alive, finish](const friends::FriendsState& state) {
          // Skips a change that arrives after the wait has ended or after the list has gone; self
          // may be used only past this line.
          if (wait->done || !alive) return;
          if (auto found = lookup(state)) {
            finish();
            self->open(*found);
          }
        });
    // Gives up quietly. The friend stays accepted and appears in the list; the chat is just not
    // opened automatically.
    auto expire = [wait, finish, alive] {
      if (!wait->done && alive) finish();
    };
    // With a scheduler the handle is stored in the wait, so finish() can release it. Without one,
    // the Qt timer is tied to the list and goes with it; if it fires after the friend was found,
    // the done test makes it do nothing.
    if (self->d_.scheduler) {
      wait->timer = self->d_.scheduler->after(kAcceptWait, expire);
    } else {
      QTimer::singleShot(kAcceptWait, self, expire);
    }
  };
  base::runDetached(run(this, guard_.token(), userId), "friend accept");
}

void FriendsList::leaveGroup(const conv::GroupInfo& group) {
  auto run = [](FriendsList* self, base::LifetimeToken alive, conv::GroupInfo g) -> QCoro::Task<> {
    const QString title = qs("Leave " + g.name + "?");
    // An owner is told what happens to the group, other members what they lose themselves.
    const QString text = g.myRole == conv::GroupRole::owner
                             ? "You are the owner. The group goes to the longest-standing member."
                             : "You will not see this group or its history any more.";
    const QString button = "Leave Group";
    const QString key = "group-leave-dialog";
    const bool yes = co_await groupConfirm(self, title, text, button, key);
    // Needs both a yes and a living list: the next line reads the service through self.
    if (!yes || !alive) co_return;
    auto& groups = self->d_.service->groups();
    std::function<QCoro::Task<>()> op = [&groups, id = g.id]() { return groups.leave(id); };
    co_await self->request(std::move(op), alive);
  };
  base::runDetached(run(this, guard_.token(), group), "group leave");
}

void FriendsList::newGroup() {
  auto run = [](FriendsList* self, base::LifetimeToken alive) -> QCoro::Task<> {
    IsBlocked isBlocked = self->d_.isBlocked;
    const auto group = co_await showNewGroupDialog(self, std::move(isBlocked), *self->d_.service);
    // No group comes back when the dialog was closed without creating one; then there is nothing
    // to open.
    if (group && alive) self->openGroup(*group);
  };
  base::runDetached(run(this, guard_.token()), "new group");
}

void FriendsList::addFriend() {
  // Needs no token, because nothing is left to do here after the dialog; a new request shows up
  // through the friends subscription.
  base::runDetached(showAddFriendDialog(this, *d_.service), "add friend");
}

void FriendsList::unblock(const v2::BlockedPerson& person, bool addFriend) {
  auto run = [](FriendsList* self, base::LifetimeToken alive, v2::BlockedPerson who,
                bool add) -> QCoro::Task<> {
    auto* messenger = ui::nearestMessenger(self);
    // Fetched before the first wait, so the friend request can still be sent after the list has
    // closed; only the notices depend on the token.
    auto& service = *self->d_.service;
    const bool ok = co_await self->d_.blocks->unblock(who.id);
    // Captures by reference, which works because it is called only while this coroutine's frame,
    // holding the token and the messenger, is alive.
    auto show = [&](const std::string& text) {
      if (alive) ui::showCallNotice(messenger, "friends-snack", qs(text));
    };
    // A failed unblocking ends here, so no friend request is sent to someone who is still blocked.
    if (!ok) co_return show("Could not unblock. Try again.");
    if (!add) co_return show(ConversationStrings::unblocked(who.name));
    // The two steps are reported separately: if the request fails, the person stays unblocked and
    // the notice says both.
    bool sent = false;
    try {
      co_await service.friends().sendRequest(who.id);
      sent = true;
    } catch (const conv::ConversationsException&) {
    }
    show(sent ? ConversationStrings::unblockedAndRequested(who.name)
              : ConversationStrings::unblocked(who.name) + " The request could not be sent.");
  };
  // Tested before the coroutine starts, since its body uses the block service without checking it.
  if (!d_.blocks) return;
  base::runDetached(run(this, guard_.token(), person, addFriend), "unblock");
}

// ---- the page ----

SignInFriendsPrompt::SignInFriendsPrompt(std::function<void()> signIn, QWidget* parent)
    : QWidget(parent) {
  setObjectName("friends-signin");
  auto* outer = new QVBoxLayout(this);
  // Equal stretches above and below centre the box vertically, and its maximum width keeps the
  // text in short lines on a wide page.
  outer->addStretch(1);
  auto* box = new QWidget(this);
  box->setMaximumWidth(420);
  auto* column = new QVBoxLayout(box);
  column->setSpacing(10);
  column->addWidget(new web::WebGlyph(sidebar::glyphs::kPeopleOutline, 40, kQuietText, box), 0,
                    Qt::AlignHCenter);
  auto* title = plainLabel("Friends need an account", "friends-signin-title", box);
  title->setAlignment(Qt::AlignHCenter);
  title->setStyleSheet("font-size: 18px; font-weight: 700;");
  column->addWidget(title);
  auto* text =
      quiet("Log in or sign up to add friends, chat and see who is online.", QString(), box);
  text->setAlignment(Qt::AlignHCenter);
  column->addWidget(text);
  auto* button = new web::WebBtn(
      "Log in or sign up", web::WebBtnKind::primary,
      [signIn = std::move(signIn)] {
        // The callback may be empty; the button then does nothing.
        if (signIn) signIn();
      },
      box);
  button->setObjectName("friends-signin-sign-in");
  button->setAccessibleName("Log in or sign up");
  column->addWidget(button, 0, Qt::AlignHCenter);
  outer->addWidget(box, 0, Qt::AlignHCenter);
  outer->addStretch(1);
}

namespace {

// A centred message that fills the page. The labels' names are built from the key, such as
// "friends-no-server-title", and an empty body adds no second label.
QWidget* notice(const QString& title, const QString& body, const QString& key, QWidget* parent) {
  auto* w = new QWidget(parent);
  w->setObjectName(key);
  auto* column = new QVBoxLayout(w);
  column->addStretch(1);
  auto* t = plainLabel(title, key + "-title", w);
  t->setAlignment(Qt::AlignHCenter);
  t->setStyleSheet("font-size: 16px; font-weight: 700;");
  column->addWidget(t);
  if (!body.isEmpty()) {
    auto* b = quiet(body, key + "-body", w);
    b->setAlignment(Qt::AlignHCenter);
    column->addWidget(b);
  }
  column->addStretch(1);
  return w;
}

}  // namespace

FriendsScreen::FriendsScreen(Inputs inputs, QWidget* parent)
    : QWidget(parent), in_(std::move(inputs)) {
  setObjectName("friends-page");
  detail::darkSurface(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* bar = new QWidget(this);
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(16, 10, 16, 6);
  auto* title = plainLabel("Friends", "friends-page-title", bar);
  title->setStyleSheet("font-size: 20px; font-weight: 700;");
  barRow->addWidget(title);
  column->addWidget(bar);
  auto* host = new QWidget(this);
  body_ = new QVBoxLayout(host);
  body_->setContentsMargins(0, 0, 0, 0);
  column->addWidget(host, 1);
  // The subscriptions follow the layout because rebuild() needs body_. The availability and the
  // session are required; the block service is optional.
  availabilitySub_ = in_.availability->listen([this] { rebuild(); });
  sessionSub_ = in_.session->listen([this] { rebuild(); });
  if (in_.blocks) blocksSub_ = in_.blocks->changes().subscribe([this] { rebuild(); });
  rebuild();
}

FriendsScreen::~FriendsScreen() = default;

// Picks the page's body anew after each change. With the same service the existing list is only
// refreshed; another service needs a new list, because the old one is subscribed to the former
// service's repositories.
void FriendsScreen::rebuild() {
  QWidget* host = body_->parentWidget();
  const FriendsAvailability availability = in_.availability->value();
  conv::ConversationsService* service = in_.session->service();
  // The list keeps its tab and searches while its service stays.
  if (availability == FriendsAvailability::ready && service && list_ &&
      list_->service() == service) {
    list_->refresh();
    return;
  }
  if (shown_) {
    // Deletion waits for the event loop, so the old body is taken out of the layout and hidden
    // now, and its name is cleared so that a search by name cannot find it beside its successor.
    body_->removeWidget(shown_);
    shown_->hide();
    shown_->setObjectName(QString());
    shown_->deleteLater();
  }
  // Both are cleared because they may point to the same widget; a leftover list_ would be used by
  // the next rebuild after its deletion.
  shown_ = nullptr;
  list_ = nullptr;
  switch (availability) {
    case FriendsAvailability::ready:
      // Availability can be ready before the session has a service. The notice stays until one of
      // the listeners triggers the next rebuild.
      if (!service) {
        shown_ = notice("Connecting to the server...", QString(), "friends-connecting", host);
      } else {
        list_ = new FriendsList({.service = service,
                                 .calls = in_.calls,
                                 .isBlocked = in_.isBlocked,
                                 .blocks = in_.blocks,
                                 .openChats = in_.openChats,
                                 .callChatKey = in_.callChatKey,
                                 .closeMainPage = in_.closeMainPage,
                                 .chatDocs = in_.chatDocs,
                                 .scheduler = in_.scheduler},
                                host);
        shown_ = list_;
      }
      break;
    case FriendsAvailability::signedOut:
      shown_ = new SignInFriendsPrompt(in_.signIn, host);
      break;
    case FriendsAvailability::noServer:
      shown_ =
          notice("Friends are not available here",
                 "Friends and chat run on your Hushlantern account server. Switch to it to use "
                 "them.",
                 "friends-no-server", host);
      break;
  }
  body_->addWidget(shown_);
}

}  // namespace qv::chats

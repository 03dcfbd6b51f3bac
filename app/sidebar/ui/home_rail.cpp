/*
 * Draws the home rail with its tiles, the server context menu, the collapse state with its round
 * button, and the thin strip shown while collapsed. HomeRail turns its RailValues into a
 * RailTile::Values per tile through the static builders; a tile paints from that copy and reports
 * back through onTap and onMenu. Later changes reach a built tile through listeners: link state on
 * the selected server, presence on the account, the unread count on Friends. A tile's parts are
 * child widgets that placeOverlays positions by hand, so code that adds or resizes a part must
 * call it again. Texts, the server icon, the unread count and the window room come from scopes
 * looked up from a widget. HomeRailCollapse keeps the user's choice apart from whether it applies
 * at the current width.
 */
#include "sidebar/ui/home_rail.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "base/detached_task.h"
#include "base/ui/accessibility.h"
#include "base/ui/scope.h"
#include "feature_api/ui/web/web_glyph.h"
#include "feature_api/ui/web/web_theme.h"
#include "sidebar/ui/sidebar_glyphs.h"
#include "sidebar/ui/sidebar_style.h"

namespace qv::sidebar {

using namespace style;

namespace {

constexpr int kSquare = 48;
// The collapse toggle floats over the rail's edge from 16 px inside it: a
// narrow tile's square ends there, wide tiles stop there.
constexpr int kToggleInset = 16;
// 72 - 16 - 48 = 8, so a narrow tile spans 8 + 48 = 56 and leaves the last 16 of the rail to the
// toggle.
constexpr int kNarrowSquareLeft = static_cast<int>(kNarrowRailWidth) - kToggleInset - kSquare;
// Leaves 4 above and below the square, which is the room the status dot and the lock need for
// hanging 4 below it.
constexpr int kTileHeight = 56;

// Grey leaves the switch to share the final return, which also answers a value outside the enum.
QColor dotColor(DotColor c) {
  switch (c) {
    case DotColor::green:
      return kGreen;
    case DotColor::amber:
      return kAmber;
    case DotColor::red:
      return kRed;
    case DotColor::grey:
      break;
  }
  return kGrey;
}

// Small painted pieces that take no taps unless asked to.
class Painted : public QWidget {
 public:
  using Paint = std::function<void(QPainter&, const QRectF&)>;
  Painted(Paint paint, QSize size, QWidget* parent, bool transparent = true)
      : QWidget(parent), paint_(std::move(paint)) {
    setFixedSize(size);
    // The attribute covers a piece's children as well, so the menu card, which holds a button, has
    // to pass false or its button would get no clicks.
    if (transparent) setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint_(p, QRectF(rect()));
  }

 private:
  Paint paint_;
};

// The connecting ring: a thin arc turning once a second.
class SpinnerRing : public QWidget {
 public:
  explicit SpinnerRing(QWidget* parent) : QWidget(parent) {
    setFixedSize(kSquare, kSquare);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* turn = new QVariantAnimation(this);
    turn->setStartValue(0.0);
    turn->setEndValue(360.0);
    turn->setDuration(1000);
    // -1 loops without end; the animation is a child of the ring and stops when the ring is
    // deleted.
    turn->setLoopCount(-1);
    connect(turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      angle_ = v.toDouble();
      update();
    });
    turn->start();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(web::colors::accent, 2));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The minus sign makes the
    // ring turn clockwise, and 100 * 16 is an arc of 100 degrees. The inset of 1 keeps the 2-wide
    // pen inside the widget.
    p.drawArc(QRectF(rect()).adjusted(1, 1, -1, -1), static_cast<int>(-angle_ * 16), 100 * 16);
  }

 private:
  double angle_ = 0;
};

// The status dot: 18 across, its colour and mark from the table; it shows
// its own tooltip and hands taps to its tile.
class StatusDotView : public QWidget {
 public:
  // The cross painter reads dot_ through this at paint time, so setDot can change its colour
  // without building a new piece. The tile is also the parent and therefore outlives the pointer
  // kept here.
  explicit StatusDotView(QAbstractButton* tile) : QWidget(tile), tile_(tile) {
    setFixedSize(18, 18);
    cross_ = new Painted(
        [this](QPainter& p, const QRectF& r) {
          p.setPen(QPen(dot_.whiteCross ? Qt::white : kRed, 2, Qt::SolidLine, Qt::RoundCap));
          const QRectF c = r.adjusted(5, 5, -5, -5);
          p.drawLine(c.topLeft(), c.bottomRight());
          p.drawLine(c.topRight(), c.bottomLeft());
        },
        QSize(18, 18), this);
    cross_->setObjectName(QStringLiteral("server-status-x"));
  }
  // Without a dot the view only hides and keeps its last values; with one, tooltip, spoken name,
  // cross and colour change together so that they describe the same state.
  void setDot(const std::optional<StatusDot>& dot) {
    setVisible(dot.has_value());
    if (!dot) return;
    dot_ = *dot;
    setToolTip(QString::fromStdString(dot_.tooltip));
    setAccessibleName(QString::fromStdString(dot_.tooltip));
    // Only a cross that exists is found by its identifier.
    cross_->setObjectName(dot_.cross ? QStringLiteral("server-status-x") : QString());
    cross_->setVisible(dot_.cross);
    update();
  }
  const StatusDot& dot() const { return dot_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 0, 0, 0xB0), 1.5));
    p.setBrush(dotColor(dot_.color));
    p.drawEllipse(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));
  }
  // Accepting the press makes this view the one that gets the release. It also keeps the press
  // from the tile, so holding the dot does not start the tile's long-press timer.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    e->accept();
    // Releasing outside the dot cancels the tap, as on a button. click() runs the tile's normal
    // clicked path, so a tap here does the same as one on the square.
    if (e->button() == Qt::LeftButton && rect().contains(e->pos())) tile_->click();
  }

 private:
  QAbstractButton* tile_;
  QWidget* cross_;
  StatusDot dot_;
};

// One line, cut with an ellipsis at the width it gets.
class Elided : public QWidget {
 public:
  Elided(QString text, QFont font, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
    // The font comes first because the fixed height below is measured from it.
    setFont(font);
    // Ignored lets the line become narrower than its text; the text is elided anew at each paint
    // for the width it then has.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFixedHeight(fontMetrics().height());
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(web::colors::mainText);
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft,
               fontMetrics().elidedText(text_, Qt::ElideRight, width()));
  }

 private:
  QString text_;
};

}  // namespace

void SidebarStringsScope::attach(QWidget* scope, SidebarStringsScope* value) {
  ui::setScope<SidebarStringsScope>(scope, value);
}

const SidebarStringsScope* SidebarStringsScope::maybeOf(const QWidget* context) {
  return ui::findScope<SidebarStringsScope>(context);
}

// Returns a copy, so later changes to the scope do not reach a caller that kept the result.
SidebarStrings sidebarStringsOf(const QWidget* context) {
  const auto* scope = SidebarStringsScope::maybeOf(context);
  return scope ? scope->strings : SidebarStrings{};
}

// A ViewRoom scope wins over the real window, so views inside a part of the window measure
// themselves by the room they were given. A null context gives an invalid size with width -1,
// which every width test here treats as narrow.
QSize viewWindowSize(const QWidget* context) {
  if (context == nullptr) return {};
  if (const auto* room = ui::findScope<ViewRoom>(context)) return room->size;
  return context->window()->size();
}

bool railIsWide(const QWidget* context) {
  // The qualified call with a number picks the overload taking a width: 720 is wide, 719 is not.
  return sidebar::railIsWide(viewWindowSize(context).width());
}

// Takes the first character of the first two words: "ana maria lopez" gives "AM", "lobby" gives
// "L", and a blank name gives "?".
QString initials(const QString& name) {
  static const QRegularExpression space(QStringLiteral("\\s+"));
  const QStringList parts = name.trimmed().split(space, Qt::SkipEmptyParts);
  QString out;
  for (int i = 0; i < std::min<qsizetype>(2, parts.size()); ++i) {
    const QString& part = parts[i];
    // A character outside the basic plane, such as an emoji, takes two QChars; cutting after one
    // would leave half a surrogate pair, which cannot be drawn.
    const int n = part.size() > 1 && part[0].isHighSurrogate() && part[1].isLowSurrogate() ? 2 : 1;
    out += part.left(n).toUpper();
  }
  return out.isEmpty() ? QStringLiteral("?") : out;
}

// ---- tiles ----

RailTile::Values RailTile::serverTile(const RailServer& server, const RailValues& rail) {
  ServerTileFacts facts;
  facts.displayName = server.displayName();
  facts.builtIn = server.builtIn;
  facts.selected = server.id == rail.selectedId;
  facts.canSwitch = rail.canSwitch;
  if (rail.status) facts.status = rail.status(server);
  // The program has one live link, and it belongs to the selected server; other tiles rely on
  // status alone.
  if (facts.selected && rail.link) facts.link = rail.link->value();
  Values v;
  v.kind = Kind::server;
  v.server = server;
  v.label = q(facts.displayName);
  v.spoken = q(serverSpokenLabel(facts));
  v.tooltip = q(serverTooltip(facts));
  v.selected = facts.selected;
  v.connecting = rail.connectingId && *rail.connectingId == server.id;
  v.dot = statusDot(facts);
  v.facts = facts;
  v.link = rail.link;
  v.wide = rail.wide;
  // Callback and server are copied into the closure, so a tap does not depend on the RailValues
  // the tile was built from.
  if (rail.onSelect) v.onTap = [f = rail.onSelect, server] { f(server); };
  // The built-in server gets no onMenu. An empty onMenu switches off both the long press and the
  // context menu of a tile, so Remove is not offered for it.
  if (rail.menuOpener && !server.builtIn)
    v.onMenu = [f = rail.menuOpener, server](QPoint at) { f(server, at); };
  return v;
}

RailTile::Values RailTile::addServerTile(const RailValues& rail) {
  Values v;
  v.kind = Kind::addServer;
  v.label = v.spoken = v.tooltip = QStringLiteral("Add server");
  v.onTap = rail.onAddServer;
  v.wide = rail.wide;
  return v;
}

RailTile::Values RailTile::friendsTile(const RailValues& rail) {
  Values v;
  v.kind = Kind::friends;
  v.label = v.spoken = v.tooltip = QStringLiteral("Friends");
  v.onTap = rail.onFriends;
  v.wide = rail.wide;
  return v;
}

// presence may be null; the dot on the tile is then painted grey.
RailTile::Values RailTile::accountTile(const RailValues& rail) {
  Values v;
  v.kind = Kind::account;
  v.label = v.spoken = v.tooltip = q(rail.accountLabel);
  v.onTap = rail.onAccount;
  v.presence = rail.presence;
  v.wide = rail.wide;
  return v;
}

// Builds the parts this kind of tile needs. Siblings created later lie on top, so the order here
// is also the stacking order: square, marker, ring, lock, dot. The square must come first for a
// second reason, as placeOverlays, already called by applyDot below, uses it without a null check.
RailTile::RailTile(Values values, QWidget* parent)
    : QAbstractButton(parent), values_(std::move(values)) {
  switch (values_.kind) {
    case Kind::server:
      setObjectName(QStringLiteral("server-") + q(values_.server ? values_.server->id : ""));
      break;
    case Kind::addServer:
      setObjectName(QStringLiteral("server-add"));
      break;
    case Kind::friends:
      setObjectName(QStringLiteral("rail-friends"));
      break;
    case Kind::account:
      setObjectName(QStringLiteral("rail-account"));
      break;
  }
  // Server tiles are checkable so that assistive technology can report the selected one;
  // setChecked has no effect on the other kinds.
  setCheckable(values_.kind == Kind::server);
  setChecked(values_.selected);
  setAccessibleName(values_.spoken);
  setToolTip(values_.tooltip);
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(navigationRow() ? kSquare : kTileHeight);
  // A narrow tile ends where its square does: the collapse toggle floats
  // over the rail's edge just past it.
  if (!values_.wide) setFixedWidth(kNarrowSquareLeft + kSquare);
  setSizePolicy(values_.wide ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);

  // The glyph and its square.
  const Kind kind = values_.kind;
  const bool selected = values_.selected;
  const bool boxed = !navigationRow();
  const QString text = initials(values_.label);
  const bool builtIn = values_.server && values_.server->builtIn;
  // The shape of the tile is captured by value and fixed for its life, while the icon scope is
  // looked up at each paint, so a tile built before it hangs under a scope still finds the icon.
  square_ = new Painted(
      [this, kind, selected, boxed, text, builtIn](QPainter& p, const QRectF& r) {
        if (boxed) {
          QPainterPath shape;
          // Half the pen width is taken off each side, 1 for the 2-wide selected border and 0.5
          // for the 1-wide one, so the stroke is not cut off at the widget's edge.
          const QRectF box = r.adjusted(selected ? 1 : 0.5, selected ? 1 : 0.5,
                                        selected ? -1 : -0.5, selected ? -1 : -0.5);
          shape.addRoundedRect(box, 10, 10);
          p.fillPath(shape, selected ? kTileFillSelected : kTileFill);
          p.setPen(selected ? QPen(kSelectedBorder, 2) : QPen(web::colors::controlBorder, 1));
          p.drawPath(shape);
        }
        switch (kind) {
          case Kind::server: {
            const auto* scope = SidebarStringsScope::maybeOf(this);
            // Only the built-in server shows the image; when there is no scope or the icon is null
            // it falls back to initials like any other server.
            if (builtIn && scope && !scope->serverIcon.isNull()) {
              QPainterPath clip;
              clip.addRoundedRect(r, 10, 10);
              p.setClipPath(clip);
              p.drawImage(r, scope->serverIcon);
              p.setClipping(false);
            } else {
              p.setPen(web::colors::mainText);
              p.setFont(web::WebFonts::font(16, QFont::Bold));
              p.drawText(r, Qt::AlignCenter, text);
            }
            break;
          }
          case Kind::addServer:
            web::WebGlyph::paintGlyph(p, glyphs::kPlus,
                                      QRectF(r.center() - QPointF(13, 13), QSizeF(26, 26)), kGreen);
            break;
          case Kind::friends:
            web::WebGlyph::paintGlyph(p, glyphs::kPeopleOutline,
                                      QRectF(r.center() - QPointF(12, 12), QSizeF(24, 24)),
                                      web::colors::mainText);
            break;
          case Kind::account:
            web::WebGlyph::paintGlyph(p, glyphs::kAccount,
                                      QRectF(r.center() - QPointF(13, 13), QSizeF(26, 26)),
                                      web::colors::mainText);
            break;
        }
      },
      QSize(kSquare, kSquare), this);

  if (values_.selected) {
    marker_ = new Painted(
        [](QPainter& p, const QRectF& r) {
          p.setPen(Qt::NoPen);
          p.setBrush(kSelectedBorder);
          p.drawRoundedRect(r, 2, 2);
        },
        QSize(4, kSquare - 24), this);
    marker_->setObjectName(QStringLiteral("server-selected-marker"));
  }
  if (values_.connecting) {
    ring_ = new SpinnerRing(this);
    ring_->setObjectName(QStringLiteral("server-connecting"));
  }
  if (builtIn) {
    lock_ = new Painted(
        [](QPainter& p, const QRectF& r) {
          p.setPen(QPen(kRailBackground, 1.5));
          p.setBrush(web::colors::surface);
          p.drawEllipse(r.adjusted(0.75, 0.75, -0.75, -0.75));
          web::WebGlyph::paintGlyph(p, glyphs::kLock, r.adjusted(3, 3, -3, -3),
                                    web::colors::mainText);
        },
        QSize(18, 18), this);
    lock_->setObjectName(QStringLiteral("server-lock"));
  }
  if (values_.kind == Kind::server) {
    // Each server tile gets a dot view even without a status; setDot hides it until there is
    // something to show.
    dot_ = new StatusDotView(this);
    dot_->setObjectName(QStringLiteral("server-status-") +
                        q(values_.server ? values_.server->id : ""));
    applyDot();
    // Facts are updated before the spoken label and the dot because both are computed from them.
    // Doing this in place avoids a rebuild of the rail for each change of the link.
    if (values_.link && values_.facts.selected) {
      linkSub_ = values_.link->listen([this] {
        values_.facts.link = values_.link->value();
        values_.spoken = q(serverSpokenLabel(values_.facts));
        values_.dot = statusDot(values_.facts);
        setAccessibleName(values_.spoken);
        applyDot();
      });
    }
  }
  if (values_.kind == Kind::account) {
    RailPresence* presence = values_.presence;
    presenceDot_ = new Painted(
        [presence](QPainter& p, const QRectF& r) {
          p.setPen(QPen(kRailBackground, 2));
          // The colour is read at paint time, so the listener below only has to ask for a repaint.
          p.setBrush(presence ? presence->value() : kGrey);
          p.drawEllipse(r.adjusted(1, 1, -1, -1));
        },
        QSize(16, 16), this);
    presenceDot_->setObjectName(QStringLiteral("rail-status-dot"));
    if (presence)
      presenceSub_ = presence->listen([this] {
        if (presenceDot_) presenceDot_->update();
      });
  }
  // First try at finding the unread scope; showEvent tries again in case the tile is not yet under
  // one.
  if (values_.kind == Kind::friends) listenToUnread();

  if (values_.wide) {
    QFont f = web::WebFonts::font(14, values_.selected ? QFont::Bold : QFont::Normal);
    label_ = new Elided(values_.label, f, this);
    label_->setObjectName(QStringLiteral("rail-label-") + objectName());
  }

  longPress_ = new QTimer(this);
  longPress_->setSingleShot(true);
  longPress_->setInterval(kLongPressMs);
  connect(longPress_, &QTimer::timeout, this, [this] {
    longPressed_ = true;
    openMenuAtCentre();
  });
  // Taps on the square and those handed on by the status dot both end here. Qt has already toggled
  // a checkable button when clicked arrives, so without the reset a tap on an unselected server
  // would mark it before the selection really changed.
  connect(this, &QAbstractButton::clicked, this, [this] {
    setChecked(values_.selected);  // the selection follows the values, not the click
    if (values_.onTap) values_.onTap();
  });
  // The label and the badge exist only now; the earlier call through applyDot could not place
  // them.
  placeOverlays();
}

RailTile::~RailTile() = default;

void RailTile::applyDot() {
  if (!dot_) return;
  // The constructor creates dot_ as a StatusDotView, which is what makes this cast valid. Another
  // type of dot would have to change here too.
  static_cast<StatusDotView*>(dot_)->setDot(values_.dot);
  placeOverlays();
}

// Friends and account in a wide rail are drawn as flat rows: 48 high, without the box around the
// glyph and with a hover wash. In a narrow rail they look like the server tiles.
bool RailTile::navigationRow() const {
  return values_.wide && (values_.kind == Kind::friends || values_.kind == Kind::account);
}

QSize RailTile::sizeHint() const {
  return {values_.wide ? 200 : 72, navigationRow() ? kSquare : kTileHeight};
}

// Places every part relative to the square's corner (sx, sy). sy is 4 in a 56-high tile and 0 in a
// 48-high row. Parts that do not exist are skipped, so it may be called at any time once the
// square is there.
void RailTile::placeOverlays() {
  const int sx = navigationRow() || values_.wide ? 12 : kNarrowSquareLeft;
  const int sy = (height() - kSquare) / 2;
  square_->move(sx, sy);
  // The marker is 24 high, so 12 down centres it on the 48 square; in a wide tile it stands at x =
  // 12 - 10 = 2.
  if (marker_) marker_->move(sx - 10, sy + 12);
  if (ring_) ring_->move(sx, sy);
  // The lock's lower right corner lies 4 beyond the square's. In a 56-high tile that is 4 + 48 + 4
  // = 56, exactly the tile's bottom edge.
  if (lock_) lock_->move(sx + kSquare + 4 - lock_->width(), sy + kSquare + 4 - lock_->height());
  if (dot_) dot_->move(sx - 4, sy + kSquare + 4 - dot_->height());
  // The people glyph (24) and the account glyph (26) sit centred in the square.
  if (friendsBadge_)
    friendsBadge_->move(sx + kSquare / 2 + 12 + 10 - friendsBadge_->width(),
                        sy + kSquare / 2 - 12 - 6);
  // The presence dot's 2-wide ring lies outside its 12 across.
  if (presenceDot_)
    presenceDot_->move(sx + kSquare / 2 - 13 - 3 - 2, sy + kSquare / 2 + 13 + 3 + 2 - 16);
  if (label_) {
    const int lx = sx + kSquare + 10;
    // The label starts at 12 + 48 + 10 = 70 and ends 10 before the edge: a 215-wide tile gives it
    // 135. The lower limit of 0 avoids a negative width while the tile is still small.
    label_->setGeometry(lx, (height() - label_->height()) / 2, std::max(0, width() - lx - 10),
                        label_->height());
  }
}

// Subscribes once to the unread count of the enclosing scope. The early return on unread_ makes
// repeated calls harmless, which showEvent relies on.
void RailTile::listenToUnread() {
  if (unread_) return;
  unread_ = FriendsUnreadScope::maybeOf(this);
  if (!unread_) return;
  auto refresh = [this] {
    const int n = unread_->value();
    if (n >= 1) {
      // The badge exists only while the count is at least 1, so an absent badge also means nothing
      // to find by its name. Later counts reuse it.
      if (!friendsBadge_) {
        friendsBadge_ = new SidebarUnreadBadge(n, this);
        friendsBadge_->setObjectName(QStringLiteral("rail-friends-unread"));
      } else {
        static_cast<SidebarUnreadBadge*>(friendsBadge_)->setCount(n);
      }
      // A child created after its parent became visible stays hidden until shown. Placing follows
      // because the figure may have changed the badge's width, on which its position depends.
      friendsBadge_->show();
      placeOverlays();
    } else if (friendsBadge_) {
      delete friendsBadge_;
      // placeOverlays tests this pointer, so it has to be cleared together with the deletion.
      friendsBadge_ = nullptr;
    }
  };
  unreadSub_ = unread_->listen(refresh);
  refresh();
}

void RailTile::showEvent(QShowEvent* event) {
  QAbstractButton::showEvent(event);
  if (values_.kind == Kind::friends) listenToUnread();
}

void RailTile::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  placeOverlays();
}

// The square and the other children paint themselves; the tile adds only the wash behind a hovered
// navigation row.
void RailTile::paintEvent(QPaintEvent*) {
  if (!navigationRow() || !underMouse()) return;
  QPainter p(this);
  p.fillRect(rect(), web::colors::hoverWash);
}

void RailTile::openMenuAtCentre() {
  if (!values_.onMenu) return;
  // Both ways of opening the menu pass a position in window coordinates, not in the tile's own.
  values_.onMenu(mapTo(window(), rect().center()));
}

void RailTile::mousePressEvent(QMouseEvent* event) {
  // Clears what an earlier press may have left, so that this press starts as an ordinary tap. The
  // timer runs only for tiles that have a menu; on others a long hold remains a tap.
  longPressed_ = false;
  if (event->button() == Qt::LeftButton && values_.onMenu) longPress_->start();
  QAbstractButton::mousePressEvent(event);
}

void RailTile::mouseReleaseEvent(QMouseEvent* event) {
  // Stopped first, so a release just before the time is up cannot be followed by a menu.
  longPress_->stop();
  if (longPressed_) {
    // A long press opened the menu; it is not also a tap.
    longPressed_ = false;
    // The base class is not called on this path, because it would emit clicked. The pressed state
    // it would have ended must therefore be cleared by hand.
    setDown(false);
    event->accept();
    return;
  }
  QAbstractButton::mouseReleaseEvent(event);
}

void RailTile::contextMenuEvent(QContextMenuEvent* event) {
  if (!values_.onMenu) {
    // An ignored event travels on to the parent, so a tile without a menu does not swallow the
    // request.
    event->ignore();
    return;
  }
  values_.onMenu(mapTo(window(), event->pos()));
  event->accept();
}

// ---- the rail ----

namespace {

QScrollArea* scrollBox(QWidget* inner, QWidget* parent) {
  auto* area = new QScrollArea(parent);
  area->setWidget(inner);
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // QScrollArea::setWidget switches on the inner widget's background fill, so both fills are
  // switched off after it; otherwise they would cover the rail's own background.
  area->viewport()->setAutoFillBackground(false);
  inner->setAutoFillBackground(false);
  return area;
}

// A scroll box no higher than its content and a share of the window.
class CappedScroll : public QScrollArea {
 public:
  CappedScroll(QWidget* inner, double share, QWidget* parent) : QScrollArea(parent), share_(share) {
    setWidget(inner);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    inner->setAutoFillBackground(false);
    // Maximum lets the box shrink below its hint but not grow above it, so spare height goes to
    // the server list.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    // A scroll area keeps its own size when its content grows; the box
    // follows it (the audio controls fill in after the rail is built).
    inner->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    // LayoutRequest reaches the inner widget when its content changes; updateGeometry makes the
    // surrounding layout ask for sizeHint again.
    if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::eventFilter(watched, event);
  }
  QSize sizeHint() const override {
    // With share 0.3 in an 800-high window the cap is 240: content of 90 gives a box of 90,
    // content of 500 gives 240 and scrolls.
    const int cap = static_cast<int>(viewWindowSize(this).height() * share_);
    const int h = widget() ? widget()->sizeHint().height() : 0;
    return {QScrollArea::sizeHint().width(), std::min(h, cap)};
  }
  // Lets the column squeeze the box down to 48 in a low window, or to its content if that is
  // smaller still.
  QSize minimumSizeHint() const override { return {0, std::min(sizeHint().height(), 48)}; }

 private:
  double share_;
};

// Keeps the controls centred, unless what they hold asks for the whole
// width (the wide rail's one "Settings" row). They fill in after the rail is
// built, so this is decided again whenever their layout changes.
class FillOrCentre : public QObject {
 public:
  FillOrCentre(QWidget* holder, QBoxLayout* layout, QWidget* controls)
      : QObject(holder), layout_(layout), controls_(controls) {
    holder->installEventFilter(this);
    // Decides once at the start, for controls that are already filled in when the rail is built.
    apply();
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest) apply();
    return QObject::eventFilter(watched, event);
  }

 private:
  void apply() {
    if (!controls_) return;
    // A fresh QWidgetItem has no alignment. An item aligned to the centre reports no horizontal
    // expansion, so asking the layout's own item would keep the answer at centred once it had been
    // so.
    const bool fills = QWidgetItem(controls_).expandingDirections() & Qt::Horizontal;
    const Qt::Alignment wanted = fills ? Qt::Alignment() : Qt::AlignHCenter;
    // Setting the alignment invalidates the layout, which sends another LayoutRequest to this
    // filter; acting only on a change ends that cycle. aligned_ starts centred to match how
    // HomeRail adds the controls.
    if (wanted != aligned_) {
      aligned_ = wanted;
      layout_->setAlignment(controls_, wanted);
    }
  }
  QBoxLayout* layout_;
  QPointer<QWidget> controls_;
  Qt::Alignment aligned_ = Qt::AlignHCenter;
};

}  // namespace

// Stacks the rail from top to bottom: servers, Friends with open chats, account, controls. A group
// whose callback or builder is empty is left out altogether.
HomeRail::HomeRail(RailValues values, QWidget* parent)
    : QWidget(parent), values_(std::move(values)) {
  setObjectName(QStringLiteral("home-rail"));
  setFixedWidth(values_.wide ? static_cast<int>(kWideRailWidth)
                             : static_cast<int>(kNarrowRailWidth));
  const SidebarStrings strings = sidebarStringsOf(parent);

  auto* column = new QVBoxLayout(this);
  // The 1 at the right and at the bottom stays free for the divider lines in paintEvent, which the
  // children would otherwise cover.
  column->setContentsMargins(0, 8, 1, 1);
  column->setSpacing(0);

  // Servers and Add server, in a list that scrolls.
  auto* servers = new QWidget();
  servers->setObjectName(QStringLiteral("rail-servers"));
  servers->setAccessibleName(q(strings.serversHeading));
  auto* list = new QVBoxLayout(servers);
  // Only wide tiles stretch and need the margin to stop short of the toggle; narrow tiles have a
  // fixed width that ends there anyway.
  list->setContentsMargins(0, 0, values_.wide ? kToggleInset : 0, 0);
  list->setSpacing(0);
  for (const auto& s : visibleServers(values_.servers, values_.selectedId, values_.canSwitch))
    list->addWidget(new RailTile(RailTile::serverTile(s, values_), servers));
  // Without permission to switch, the list holds at most the selected server and offers no way to
  // add another.
  if (values_.canSwitch) list->addWidget(new RailTile(RailTile::addServerTile(values_), servers));
  list->addStretch(1);
  auto* scroll = scrollBox(servers, this);
  scroll->setObjectName(QStringLiteral("rail-servers-scroll"));
  // The only item with a stretch factor: it takes the height that the groups below leave over.
  column->addWidget(scroll, 1);

  if (values_.onFriends) {
    auto* group = new QWidget(this);
    group->setObjectName(QStringLiteral("rail-friends-group"));
    group->setAccessibleName(QStringLiteral("Friends"));
    auto* g = new QVBoxLayout(group);
    g->setContentsMargins(0, 8, 0, 8);
    g->setSpacing(0);
    g->addWidget(new RailTile(RailTile::friendsTile(values_), group));
    // Open chats need the width of their titles, so a narrow rail does not call the builder at
    // all.
    if (values_.wide && values_.openChats) {
      // Created without a parent; the scroll box takes ownership through setWidget. The holder of
      // the controls below works the same way.
      auto* chats = new QWidget();
      auto* cl = new QVBoxLayout(chats);
      cl->setContentsMargins(0, 0, 0, 0);
      if (QWidget* view = values_.openChats(chats)) cl->addWidget(view);
      auto* box = new CappedScroll(chats, 0.3, group);
      box->setObjectName(QStringLiteral("rail-open-chats-scroll"));
      g->addWidget(box);
    }
    column->addWidget(group);
  }
  if (values_.onAccount) {
    auto* group = new QWidget(this);
    group->setAccessibleName(QStringLiteral("Account"));
    auto* g = new QVBoxLayout(group);
    g->setContentsMargins(0, 0, 0, 0);
    g->addWidget(new RailTile(RailTile::accountTile(values_), group));
    column->addWidget(group);
  }
  if (values_.controls) {
    auto* holder = new QWidget();
    auto* hl = new QHBoxLayout(holder);
    hl->setContentsMargins(0, 0, 0, 0);
    if (QWidget* controls = values_.controls(holder, Qt::Horizontal)) {
      // A name the builder has set is kept; only nameless controls get the default one.
      controls->setObjectName(controls->objectName().isEmpty() ? QStringLiteral("rail-controls")
                                                               : controls->objectName());
      hl->addWidget(controls, 0, Qt::AlignHCenter);
      // Owned by the holder, so it needs no variable and goes away with the rail.
      new FillOrCentre(holder, hl, controls);
    }
    auto* box = new CappedScroll(holder, 0.5, this);
    column->addSpacing(6);
    column->addWidget(box);
    column->addSpacing(8);
  }
}

QSize HomeRail::sizeHint() const {
  return {width(), 400};
}

void HomeRail::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kRailBackground);
  p.fillRect(QRect(width() - 1, 0, 1, height()), web::colors::divider);
  p.fillRect(QRect(0, height() - 1, width(), 1), web::colors::divider);
}

// ---- the context menu ----

namespace {

class MenuItem : public QAbstractButton {
 public:
  MenuItem(QString text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    setFont(web::WebFonts::font(14));
    // Makes Qt repaint the item when the pointer enters or leaves, so the wash follows
    // underMouse().
    setAttribute(Qt::WA_Hover);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) {
      p.setPen(Qt::NoPen);
      p.setBrush(web::colors::hoverWash);
      p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 6, 6);
    }
    p.setPen(kRed);
    p.drawText(rect().adjusted(16, 0, -16, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
  }
};

}  // namespace

// The widget itself is the scrim: it covers the whole parent to catch presses beside the card,
// which is its child.
ServerContextMenu::ServerContextMenu(QPoint position, QString removeText,
                                     std::function<void()> onDismiss,
                                     std::function<void()> onRemove, QWidget* parent)
    : QWidget(parent), position_(position), onDismiss_(std::move(onDismiss)) {
  setObjectName(QStringLiteral("server-menu-scrim"));
  card_ = new Painted(
      [](QPainter& p, const QRectF& r) {
        p.setPen(QPen(web::colors::modalBorder, 1));
        p.setBrush(web::colors::surface);
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
      },
      QSize(static_cast<int>(kServerMenuWidth), 48), this, false);
  card_->setObjectName(QStringLiteral("server-menu"));
  auto* item = new MenuItem(removeText, card_);
  item->setObjectName(QStringLiteral("server-menu-remove"));
  item->setGeometry(card_->rect());
  // Choosing Remove runs onRemove and not onDismiss_, so taking the menu down in this case is up
  // to the supplied callback.
  connect(item, &QAbstractButton::clicked, this, [onRemove = std::move(onRemove)] {
    if (onRemove) onRemove();
  });
  if (parent) setGeometry(parent->rect());
  // Called directly because a hidden widget receives its resize event only when it is shown.
  // serverMenuPlace needs the size set just above.
  place();
}

void ServerContextMenu::place() {
  const MenuPlace at = serverMenuPlace(position_.x(), position_.y(), width(), height());
  card_->move(static_cast<int>(at.left), static_cast<int>(at.top));
}

void ServerContextMenu::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void ServerContextMenu::mousePressEvent(QMouseEvent* event) {
  // Any press beside the card (primary or secondary) closes the menu.
  event->accept();
  // A press that the item does not take, such as one with the right button, arrives here from the
  // card and must leave the menu open.
  if (card_->geometry().contains(event->pos())) return;
  if (onDismiss_) {
    // The callback may delete this menu and with it onDismiss_, so a local copy is run and no
    // member is touched afterwards.
    auto dismiss = onDismiss_;
    dismiss();
  }
}

// ---- collapse ----

HomeRailCollapse::HomeRailCollapse(Load load, Save save)
    : load_(std::move(load)), save_(std::move(save)) {
  // The load runs on its own; until it answers, the rail counts as expanded. Without a load
  // function nothing is started.
  if (load_) base::runDetached(loadStored(), "home rail collapse load");
}

QCoro::Task<> HomeRailCollapse::loadStored() {
  // Taken before the first wait, since the object may be gone when the coroutine resumes.
  auto alive = guard_.token();
  std::optional<bool> stored;
  try {
    // The copy lives in the coroutine, so the function being awaited survives even if this object
    // is deleted meanwhile.
    auto load = load_;
    stored = co_await load();
  } catch (...) {
    co_return;  // the rail stays expanded
  }
  // alive is tested first because the other conditions read members. A choice made during the load
  // wins: if the user collapses the rail and a stored false arrives later, it is dropped. A loaded
  // value is not saved again.
  if (!alive || !stored || *stored == collapsed_ || userChanged_) co_return;
  collapsed_ = *stored;
  changed_.emit();
}

// Setting the current value again does nothing and does not count as a user's choice, so a load
// still under way may then change it. Listeners are told last, when the new value is in place and
// has been handed to save_.
void HomeRailCollapse::setCollapsed(bool value) {
  if (value == collapsed_) return;
  userChanged_ = true;
  collapsed_ = value;
  if (save_) save_(value);
  changed_.emit();
}

// The choice itself is kept while it does not apply: with the rail collapsed, a width of 599 or a
// pinned rail gives false, and at 600 unpinned it holds again.
bool HomeRailCollapse::effectiveFor(double windowWidth, bool pinned) const {
  return collapsed_ && !pinned && windowWidth >= kCompactBelow;
}

bool HomeRailCollapse::effective(const QWidget* context, bool pinned) const {
  return effectiveFor(viewWindowSize(context).width(), pinned);
}

HomeRailCollapseButton::HomeRailCollapseButton(QString label, std::function<void()> onPressed,
                                               bool collapsed, QWidget* parent)
    : QAbstractButton(parent), collapsed_(collapsed) {
  setObjectName(collapsed ? QStringLiteral("rail-expand") : QStringLiteral("rail-collapse"));
  setToolTip(label);
  setAccessibleName(label);
  setFixedSize(32, 32);
  setCursor(Qt::PointingHandCursor);
  connect(this, &QAbstractButton::clicked, this, [onPressed = std::move(onPressed)] {
    if (onPressed) onPressed();
  });
}

void HomeRailCollapseButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(web::colors::modalBorder, 1));
  p.setBrush(underMouse() ? web::colors::controlBackground.lighter(130)
                          : web::colors::controlBackground);
  p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  web::WebGlyph::paintGlyph(p, collapsed_ ? glyphs::kChevronRight : glyphs::kChevronLeft,
                            QRectF(rect()).adjusted(6, 6, -6, -6), web::colors::mainText);
}

CollapsedHomeRail::CollapsedHomeRail(UnreadCount* count, std::function<QString(int)> label,
                                     QWidget* parent)
    : QWidget(parent), count_(count), label_(std::move(label)) {
  setObjectName(QStringLiteral("home-rail-collapsed"));
  setFixedWidth(static_cast<int>(kCollapsedRailWidth));
  region_ = new QWidget(this);
  region_->setObjectName(QStringLiteral("rail-collapsed-region"));
  region_->setGeometry(0, 8, 48, 24);
  badge_ = new QLabel(region_);
  badge_->setObjectName(QStringLiteral("rail-collapsed-badge"));
  badge_->setAlignment(Qt::AlignCenter);
  badge_->setFont(web::WebFonts::font(12, QFont::Bold));
  badge_->setStyleSheet(
      QStringLiteral("QLabel { background: %1; color: white; border-radius: 12px; }")
          .arg(kBadgeRed.name()));
  // The listener only covers changes, so refresh is also called once for the count that is already
  // there.
  if (count_) sub_ = count_->listen([this] { refresh(); });
  refresh();
}

// A null count is treated as 0. Below 1 the badge hides and an empty text is announced, so the old
// count does not linger for screen readers.
void CollapsedHomeRail::refresh() {
  const int n = count_ ? count_->value() : 0;
  if (n < 1) {
    badge_->hide();
    ui::announce(region_, QString());
    return;
  }
  badge_->setText(QString::fromStdString(unreadFigure(n)));
  // 6 of padding on each side, but never narrower than its height of 24, so a single digit sits in
  // a circle. Text 20 wide gives 32, placed at (48 - 32) / 2 = 8.
  const int w = std::max(24, badge_->fontMetrics().horizontalAdvance(badge_->text()) + 12);
  badge_->setGeometry((48 - w) / 2, 0, w, 24);
  badge_->show();
  // The spoken text gets the exact number while the badge shortens it: 120 shows as "99+" but is
  // passed to label_ as 120. Without a label function the plain number is announced.
  ui::announce(region_, label_ ? label_(n) : QString::number(n));
}

void CollapsedHomeRail::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kRailBackground);
  p.fillRect(QRect(width() - 1, 0, 1, height()), web::colors::divider);
}

}  // namespace qv::sidebar

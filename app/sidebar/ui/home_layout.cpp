/*
 * Lays out the home around its content: a top strip with a sliding drawer when compact, a given
 * collapsed rail, or a built rail. New values and changes of size class go through rebuild(),
 * which replaces the start column, drawer and context menu; place() then sets their geometry, and
 * plain resizes need place() alone. The strip reports its height after a frame, and the content
 * moves down by that figure. One animation drives slide_ from 0 (closed) to 1 (open), and the
 * drawer follows it. Replaced views are retired rather than deleted, because the tap that caused
 * the change may still be running in them.
 */
#include "sidebar/ui/home_layout.h"

#include <QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "base/detached_task.h"
#include "base/ui/frames.h"
#include "base/ui/overlay.h"
#include "base/ui/scope.h"
#include "feature_api/ui/web/web_buttons.h"
#include "feature_api/ui/web/web_glyph.h"
#include "feature_api/ui/web/web_theme.h"
#include "sidebar/ui/sidebar_glyphs.h"
#include "sidebar/ui/sidebar_style.h"

namespace qv::sidebar {

using namespace style;

namespace {

// Time for the full way; slideTo() shortens it for a part of the way.
constexpr int kSlideMs = 220;

// The content's room, read by everything inside it as its window size.
struct ContentBox : QWidget {
  explicit ContentBox(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("home-content"));
    // The scope holds a pointer to `room`, so later size changes reach readers without setting it
    // again.
    ui::setScope<ViewRoom>(this, &room);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
  }
  // The cast holds because the constructor installs a QVBoxLayout and nothing here replaces it.
  QVBoxLayout* column() const { return static_cast<QVBoxLayout*>(layout()); }
  ViewRoom room;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    room.size = size();
    QWidget::resizeEvent(event);
  }
};

// A tap target with text; a long press runs `onLong` instead of the tap.
class PressLabel : public QAbstractButton {
 public:
  // The press starts a timer. If it runs out first, `onLong` runs and the release is swallowed;
  // otherwise the release becomes an ordinary click and `onTap` runs. Either callback may be
  // empty.
  PressLabel(QString text, std::function<void()> onTap, std::function<void()> onLong,
             QWidget* parent)
      : QAbstractButton(parent), onLong_(std::move(onLong)) {
    setText(text);
    setFont(web::WebFonts::font(14));
    setCursor(Qt::PointingHandCursor);
    // The text's length does not count for the layout, so a long name can be squeezed and is
    // shortened with dots when painted.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFixedHeight(16 + 28);
    timer_.setSingleShot(true);
    timer_.setInterval(kLongPressMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
      long_ = true;
      if (onLong_) onLong_();
    });
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
      if (onTap) onTap();
    });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(web::colors::mainText);
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft,
               fontMetrics().elidedText(text(), Qt::ElideRight, width()));
  }
  void mousePressEvent(QMouseEvent* e) override {
    long_ = false;
    // Without a long action the timer stays off, so holding the button for any time still ends in
    // a tap.
    if (onLong_ && e->button() == Qt::LeftButton) timer_.start();
    QAbstractButton::mousePressEvent(e);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    timer_.stop();
    // The base class is skipped, since it would emit clicked and run the tap as well. The pressed
    // look must then be cleared by hand.
    if (long_) {
      long_ = false;
      setDown(false);
      return;
    }
    QAbstractButton::mouseReleaseEvent(e);
  }

 private:
  std::function<void()> onLong_;
  QTimer timer_;
  bool long_ = false;
};

class Scrim : public QWidget {
 public:
  Scrim(std::function<void()> onTap, QWidget* parent) : QWidget(parent), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("menu-scrim"));
  }
  void setOpacity(double o) {
    // From 0 to 1; 0.55 paints black with alpha 140.
    opacity_ = o;
    update();
  }
  double opacity() const { return opacity_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(255 * opacity_)));
  }
  void mousePressEvent(QMouseEvent* e) override {
    // Accepting the press stops it here, so it does not travel on to the parent widget.
    e->accept();
    if (onTap_) onTap_();
  }

 private:
  std::function<void()> onTap_;
  double opacity_ = 0;
};

class Panel : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), kRailBackground);
  }
};

class Line : public QWidget {
 public:
  explicit Line(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), web::colors::divider);
  }
};

// Takes a view out of the tree at once (so nothing finds it any more) and
// frees it once the event that may be running in it has returned.
void retire(QWidget* w) {
  // Null is fine. Deletion comes later, so a pointer kept by the caller stays set for a while and
  // must be cleared or replaced there.
  if (w == nullptr) return;
  w->hide();
  w->setParent(nullptr);
  w->deleteLater();
}

}  // namespace

// ---- the top strip ----

HomeStrip::HomeStrip(std::function<void()> onMenu, const ControlsBuilder& controls,
                     std::function<void(int)> onHeight, QWidget* parent)
    : QWidget(parent), onHeight_(std::move(onHeight)) {
  setObjectName(QStringLiteral("home-rail"));
  setMinimumHeight(64);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 0, 8);
  row->setSpacing(0);
  auto* menu =
      new web::IconBtn(web::IconBtnOptions{.glyph = glyphs::kMenu,
                                           .action = std::move(onMenu),
                                           .tooltip = QStringLiteral("Menu: servers and Friends"),
                                           .semanticLabel = QStringLiteral("Open menu")},
                       this);
  menu->setObjectName(QStringLiteral("rail-menu"));
  menu->setFixedSize(48, 48);
  row->addWidget(menu, 0, Qt::AlignTop);
  row->addSpacing(12);
  auto* holder = new QWidget(this);
  holder->setObjectName(QStringLiteral("rail-controls"));
  auto* hl = new QHBoxLayout(holder);
  hl->setContentsMargins(0, 0, 8, 0);
  hl->addStretch(1);
  // Both an empty builder and a builder that returns null leave the holder without controls.
  if (controls) {
    if (QWidget* c = controls(holder, Qt::Horizontal)) hl->addWidget(c, 0, Qt::AlignTop);
  }
  row->addWidget(holder, 1, Qt::AlignTop);
}

// Reports the height after the next frame. Requests made meanwhile are merged into one by
// pending_, and the height is read when the report runs, so the last size counts.
void HomeStrip::scheduleReport() {
  if (pending_) return;
  pending_ = true;
  auto alive = guard_.token();
  auto report = [this, alive] {
    if (!alive) return;
    pending_ = false;
    const int h = height();
    // A height already reported is not sent again, which keeps the layout from placing everything
    // for nothing.
    if (h <= 0 || (reported_ && *reported_ == h)) return;
    reported_ = h;
    if (onHeight_) onHeight_(h);
  };
  // Without a frame source a zero timer runs the report on the next turn of the event loop.
  if (auto* frames = ui::frameSourceOf(this))
    frames->afterNextFrame(report);
  else
    QTimer::singleShot(0, this, report);
}

QSize HomeStrip::sizeHint() const {
  const QSize natural = QWidget::sizeHint();
  return {natural.width(), std::max(64, natural.height())};
}

bool HomeStrip::event(QEvent* event) {
  // Controls that grow or wrap make the strip taller; the layout learns the
  // new height from the report after the frame.
  if (event->type() == QEvent::LayoutRequest) {
    // Takes the layout's height for this width if it gives one above 0, else the size hint, and at
    // least 64: 40 becomes 64, 90 stays 90.
    const int h = std::max(64, layout()->totalHeightForWidth(width()) > 0
                                   ? layout()->totalHeightForWidth(width())
                                   : sizeHint().height());
    // The resize brings a Resize event that asks for a report too; pending_ merges the two.
    if (h != height()) resize(width(), h);
    scheduleReport();
  } else if (event->type() == QEvent::Resize) {
    scheduleReport();
  }
  return QWidget::event(event);
}

void HomeStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kRailBackground);
  p.fillRect(QRect(width() - 1, 0, 1, height()), web::colors::divider);
  p.fillRect(QRect(0, height() - 1, width(), 1), web::colors::divider);
}

// ---- the layout ----

HomeLayout::HomeLayout(HomeLayoutValues values, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("home-layout"));
  overlay_ = new ui::OverlayLayer(this);
  overlay_->setObjectName(QStringLiteral("home-overlay"));
  stage_ = new QWidget();
  stage_->setObjectName(QStringLiteral("home-stage"));
  overlay_->insert(stage_);
  content_ = new ContentBox(stage_);
  slideAnimation_ = new QVariantAnimation(this);
  slideAnimation_->setObjectName(QStringLiteral("drawer-slide"));
  slideAnimation_->setDuration(kSlideMs);
  slideAnimation_->setEasingCurve(QEasingCurve::Linear);
  // Each step of the animation stores the new share of the way and moves the drawer to it.
  connect(slideAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    slide_ = v.toDouble();
    placeDrawer();
  });
  // Comes last, because it rebuilds the views and needs the stage, the content and the animation.
  setValues(std::move(values));
}

HomeLayout::~HomeLayout() {
  // A closing drawer's wait ends here without touching the layout.
  guard_.invalidate();
  slideAnimation_->stop();
}

// Takes over a widget passed in with the values. The same pointer again is left alone and keeps
// its state; another one, or null, retires the old widget. The stage becomes the new parent.
void HomeLayout::adopt(QPointer<QWidget>& slot, QWidget* next) {
  if (slot == next) return;
  retire(slot);
  slot = next;
  if (next) next->setParent(stage_);
}

void HomeLayout::setValues(HomeLayoutValues values) {
  values_ = std::move(values);
  SidebarStringsScope::attach(this, nullptr);
  // scope_ is one object used again for each set of values, so it is filled between detaching and
  // attaching.
  scope_.strings = values_.strings;
  scope_.serverIcon = values_.serverIcon;
  SidebarStringsScope::attach(this, &scope_);
  QWidget* oldHeader = header_;
  adopt(header_, values_.header);
  adopt(body_, values_.body);
  adopt(collapseButton_, values_.collapseButton);
  adopt(collapsedRail_, values_.collapsedRail);
  auto* column = static_cast<ContentBox*>(content_)->column();
  // Put at index 0, so a header that arrives after the body still stands above it.
  if (header_ && (oldHeader != header_ || column->indexOf(header_) < 0))
    column->insertWidget(0, header_);
  if (body_ && column->indexOf(body_) < 0) column->addWidget(body_, 1);
  // Changing a widget's parent hides it in Qt, so header and body must be shown explicitly.
  if (header_) header_->show();
  if (body_) body_->show();
  rebuild();
}

// Hands the rail a copy of the values. Tiles do not see later changes by themselves; setValues()
// rebuilds them for that reason.
RailValues HomeLayout::railValues(bool wide) {
  RailValues r;
  r.servers = values_.servers;
  r.selectedId = values_.selectedId;
  r.canSwitch = values_.canSwitch;
  r.connectingId = values_.connectingId;
  r.status = values_.status;
  r.link = values_.link;
  r.onSelect = values_.onSelect;
  r.onAddServer = values_.onAddServer;
  r.menuOpener = menuOpener();
  r.onFriends = values_.onFriends;
  r.onAccount = values_.onAccount;
  r.accountLabel = values_.accountLabel;
  r.presence = values_.presence;
  r.openChats = values_.openChats;
  r.controls = values_.controls;
  r.wide = wide;
  return r;
}

MenuOpener HomeLayout::menuOpener() {
  // An empty opener tells the rail and the drawer that servers have no menu.
  if (!values_.canSwitch) return {};
  return [this, alive = guard_.token()](const RailServer& server, QPoint at) {
    if (!alive || server.builtIn) return;
    // The rail gives a point in window coordinates and requestMenu() wants the layout's own. With
    // the layout 40 below the window's top, (100, 140) becomes (100, 100).
    requestMenu(server, mapFrom(window(), at));
  };
}

void HomeLayout::rebuild() {
  mode_ = homeMode(width(), collapsedRail_ != nullptr);
  builtWide_ = sidebar::railIsWide(width());
  // The collapsed rail came with the values and is kept for the next time it fits; a strip or a
  // built rail is made here and thrown away.
  if (start_ && start_ != collapsedRail_.data()) retire(start_);
  start_ = nullptr;
  if (collapsedRail_) collapsedRail_->setVisible(mode_ == HomeMode::collapsed);
  switch (mode_) {
    case HomeMode::compact: {
      auto* strip = new HomeStrip([this] { openMenu(); }, values_.controls,
                                  [this, alive = guard_.token()](int h) {
                                    // The strip's report arrives after a frame, when this layout
                                    // may be gone, hence the token. An unchanged height needs no
                                    // new placing.
                                    if (!alive || h == stripHeight_) return;
                                    stripHeight_ = h;
                                    place();
                                  },
                                  stage_);
      start_ = strip;
      break;
    }
    case HomeMode::collapsed:
      start_ = collapsedRail_.data();
      break;
    case HomeMode::rail:
      start_ = new HomeRail(railValues(builtWide_), stage_);
      break;
  }
  if (start_) start_->show();

  // Made once and kept over rebuilds, so the collapse button can stay inside it.
  if (!toggleSlot_) {
    toggleSlot_ = new QWidget(stage_);
    toggleSlot_->setObjectName(QStringLiteral("home-rail-toggle-slot"));
    toggleSlot_->setFixedSize(kToggleSide, kToggleSide);
    new QHBoxLayout(toggleSlot_);
    toggleSlot_->layout()->setContentsMargins(0, 0, 0, 0);
  }
  // adopt() has put a new button directly on the stage; it is moved into the slot here. On later
  // rebuilds it is already there.
  if (collapseButton_ && collapseButton_->parentWidget() != toggleSlot_) {
    collapseButton_->setParent(toggleSlot_);
    toggleSlot_->layout()->addWidget(collapseButton_);
    collapseButton_->show();
  }
  toggleSlot_->setVisible(mode_ != HomeMode::compact && collapseButton_);

  retire(drawer_);
  drawer_ = nullptr;
  // menuOpen_ stays set until a close has slid out, and also while the window is wide. So new
  // values during the slide get a drawer at the current position, and a window made narrow again
  // gets its open drawer back.
  if (mode_ == HomeMode::compact && menuOpen_) buildDrawer();
  retire(menu_);
  menu_ = nullptr;
  // An open context menu is built anew for the same server and point, so it survives the rebuild.
  if (menuServer_) buildMenu();
  place();
  if (auto* strip = dynamic_cast<HomeStrip*>(start_.data())) strip->scheduleReport();
}

void HomeLayout::place() {
  const int w = width();
  const int h = height();
  const int r = static_cast<int>(railWidth(mode_, w));
  if (mode_ == HomeMode::compact) {
    if (start_) {
      const int hfw = start_->layout() ? start_->layout()->totalHeightForWidth(w) : -1;
      start_->setGeometry(0, 0, w, std::max(64, hfw > 0 ? hfw : start_->sizeHint().height()));
    }
    // Uses the height last reported, not the strip's present one; when the strip grows, the
    // content follows after the frame.
    content_->setGeometry(0, stripHeight_, w, std::max(0, h - stripHeight_));
    // Written here as well, because Qt holds back the resize event of a hidden widget until it is
    // shown.
    static_cast<ContentBox*>(content_)->room.size = content_->size();
  } else {
    if (start_) start_->setGeometry(0, 0, r, h);
    // In a 1000-wide window the wide rail takes 232, so the content starts at 232 and is 768 wide.
    content_->setGeometry(r, 0, std::max(0, w - r), h);
    static_cast<ContentBox*>(content_)->room.size = content_->size();
    if (toggleSlot_) {
      // The slot begins left of the border and reaches over rail and content, so it has to be
      // raised above both.
      toggleSlot_->move(r - kToggleOverhang, kToggleTop);
      toggleSlot_->raise();
    }
  }
  if (drawer_) {
    drawer_->setGeometry(0, 0, w, h);
    drawer_->raise();
    placeDrawer();
  }
  // Raised after the drawer, so a menu opened from a drawer row lies on top of it.
  if (menu_) {
    menu_->setGeometry(0, 0, w, h);
    menu_->raise();
  }
}

QSize HomeLayout::contentSize() const {
  return content_->size();
}

void HomeLayout::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const HomeMode next = homeMode(width(), collapsedRail_ != nullptr);
  // Going from 719 to 720 changes the rail's tiles and needs a rebuild; going from 800 to 900 only
  // moves things. The width class matters in rail mode alone.
  if (next != mode_ || (next == HomeMode::rail && sidebar::railIsWide(width()) != builtWide_))
    rebuild();
  else
    place();
  if (auto* strip = dynamic_cast<HomeStrip*>(start_.data())) strip->scheduleReport();
}

void HomeLayout::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kWindowBackground);
}

// ---- the drawer ----

void HomeLayout::slideTo(double target) {
  // Read the place first: changing the end of a finished animation makes it
  // announce a new current value.
  const double from = slide_;
  slideAnimation_->stop();
  slideAnimation_->setStartValue(from);
  slideAnimation_->setEndValue(target);
  // The time follows the distance, which keeps the speed even: from 0.25 to 1 takes 165 ms. The
  // minimum of 1 covers a drawer that is already at its target.
  slideAnimation_->setDuration(
      std::max(1, static_cast<int>(std::lround(kSlideMs * std::abs(target - from)))));
  // Setting the end values may have run the valueChanged handler, which overwrites slide_, so the
  // true starting place is put back.
  slide_ = from;
  slideAnimation_->start();
}

void HomeLayout::openMenu() {
  // A close still sliding out must not clear the flag after this.
  ++slideAttempt_;
  menuOpen_ = true;
  // A drawer that is still sliding out is used again and turns round from where it is.
  if (mode_ == HomeMode::compact && !drawer_) buildDrawer();
  place();
  slideTo(1.0);
}

QCoro::Task<> HomeLayout::closeMenu() {
  if (!menuOpen_) co_return;
  auto alive = guard_.token();
  // Numbers this close. A later open or close raises the counter, and this one then leaves the
  // drawer to its successor.
  const int attempt = ++slideAttempt_;
  slideTo(0.0);
  QVariantAnimation* animation = slideAnimation_;
  // A loop, since reopening restarts the same animation: the wait goes on until it has really
  // stopped. The token is read first, so the animation is not touched after the layout has gone.
  while (alive && animation->state() == QAbstractAnimation::Running)
    co_await qCoro(animation, &QAbstractAnimation::finished);
  if (!alive || attempt != slideAttempt_) co_return;
  menuOpen_ = false;
  retire(drawer_);
  drawer_ = nullptr;
}

// Starts the close and runs the action at once, without waiting for the slide. The action is a
// copy, because it may set new values and retire the tile that called it.
void HomeLayout::closeThen(std::function<void()> action) {
  base::runDetached(closeMenu(), "home drawer close");
  if (action) action();
}

void HomeLayout::placeDrawer() {
  if (!drawer_) return;
  const double t = slide_;
  // At a width of 400 the drawer is 320 wide, as 82 % would be 328. With a quarter of the way done
  // the panel's left edge is at -240.
  const int d = static_cast<int>(drawerWidth(width()));
  if (auto* scrim = drawer_->findChild<Scrim*>(QStringLiteral("menu-scrim"))) {
    scrim->setGeometry(drawer_->rect());
    scrim->setOpacity(0.55 * t);
  }
  if (auto* panel = drawer_->findChild<QWidget*>(QStringLiteral("menu-drawer"))) {
    panel->setGeometry(static_cast<int>(-d * (1.0 - t)), 0, d, height());
    panel->raise();
  }
}

void HomeLayout::buildDrawer() {
  auto* drawer = new QWidget(stage_);
  drawer->setObjectName(QStringLiteral("home-drawer"));
  drawer_ = drawer;
  // The drawer owns the scrim. No pointer is kept, because placeDrawer() finds the scrim and the
  // panel by type and object name.
  new Scrim([this] { base::runDetached(closeMenu(), "home drawer close"); }, drawer);
  auto* panel = new Panel(drawer);
  panel->setObjectName(QStringLiteral("menu-drawer"));
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(0, 0, 0, 8);
  column->setSpacing(0);

  auto* header = new QHBoxLayout();
  header->setContentsMargins(16, 8, 8, 8);
  auto* heading = new QLabel(q(values_.strings.serversHeading), panel);
  heading->setTextFormat(Qt::PlainText);
  QFont hf = web::WebFonts::font(12, QFont::Bold);
  hf.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
  heading->setFont(hf);
  heading->setStyleSheet(
      QStringLiteral("color:%1;background:transparent;").arg(web::css(web::colors::secondaryText)));
  header->addWidget(heading, 1);
  auto* close = new web::IconBtn(
      web::IconBtnOptions{.glyph = glyphs::kClose,
                          .action = [this] { base::runDetached(closeMenu(), "home drawer close"); },
                          .tooltip = QStringLiteral("Close menu"),
                          .semanticLabel = QStringLiteral("Close menu")},
      panel);
  close->setObjectName(QStringLiteral("menu-close"));
  header->addWidget(close);
  column->addLayout(header);

  // Narrow tiles, because each row here writes the name in a label of its own beside the tile.
  const RailValues rail = railValues(false);
  auto* list = new QWidget();
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  const bool menus = static_cast<bool>(rail.menuOpener);
  for (const auto& server :
       visibleServers(values_.servers, values_.selectedId, values_.canSwitch)) {
    auto* row = new QWidget(list);
    row->setObjectName(QStringLiteral("menu-server-") + q(server.id));
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(0, 0, 4, 0);
    rl->setSpacing(0);
    RailTile::Values tile = RailTile::serverTile(server, rail);
    // Tile and name share this action. It holds its own copy of the server, so it does not depend
    // on the list it was made from.
    auto select = [this, server] {
      closeThen([f = values_.onSelect, server] {
        if (f) f(server);
      });
    };
    tile.onTap = select;
    rl->addWidget(new RailTile(std::move(tile), row));
    const bool hasMenu = menus && !server.builtIn;
    PressLabel* name = nullptr;
    name = new PressLabel(q(server.displayName()), select,
                          hasMenu ? std::function<void()>([this, server, row] {
                            // Looks the label up when the press happens, because `name` has no
                            // value yet while this lambda is being made.
                            auto* n = row->findChild<PressLabel*>();
                            requestMenu(server, n ? n->mapTo(this, n->rect().center()) : QPoint());
                          })
                                  : std::function<void()>(),
                          row);
    name->setObjectName(QStringLiteral("menu-server-name-") + q(server.id));
    rl->addWidget(name, 1);
    if (hasMenu) {
      auto* more =
          new web::IconBtn(web::IconBtnOptions{.glyph = glyphs::kMoreVert,
                                               .tooltip = QStringLiteral("Server options"),
                                               .semanticLabel = QStringLiteral("Server options")},
                           row);
      more->setObjectName(QStringLiteral("server-overflow"));
      // Set after construction, since the action needs the button itself to find the point where
      // the menu opens.
      more->setAction(
          [this, server, more] { requestMenu(server, more->mapTo(this, more->rect().center())); });
      rl->addWidget(more);
    }
    rows->addWidget(row);
  }
  rows->addStretch(1);
  auto* scroll = new QScrollArea(panel);
  scroll->setObjectName(QStringLiteral("menu-servers-scroll"));
  scroll->setWidget(list);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  list->setAutoFillBackground(false);
  column->addWidget(scroll, 1);
  column->addWidget(new Line(panel));

  // Builds one row of a tile and a label that both close the drawer and run `act`. The row's own
  // action captures by value, as it outlives this method.
  auto actionRow = [&](RailTile::Values tile, const QString& text, std::function<void()> act,
                       const char* id) {
    auto* row = new QWidget(panel);
    row->setObjectName(QString::fromUtf8(id));
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(0);
    auto run = [this, act] { closeThen(act); };
    tile.onTap = run;
    rl->addWidget(new RailTile(std::move(tile), row));
    rl->addWidget(new PressLabel(text, run, {}, row), 1);
    column->addWidget(row);
  };
  if (values_.canSwitch)
    actionRow(RailTile::addServerTile(rail), QStringLiteral("Add server"), values_.onAddServer,
              "menu-add-server");
  if (values_.onFriends)
    actionRow(RailTile::friendsTile(rail), QStringLiteral("Friends"), values_.onFriends,
              "menu-friends");
  if (values_.onAccount)
    actionRow(RailTile::accountTile(rail), q(values_.accountLabel), values_.onAccount,
              "menu-account");
  drawer->setGeometry(rect());
  drawer->show();
  drawer->raise();
  // Uses the current slide_, so a drawer rebuilt while open appears open and a new one starts
  // outside the left edge.
  placeDrawer();
}

// ---- the context menu ----

void HomeLayout::requestMenu(const RailServer& server, QPoint position) {
  // Tested here as well, because the drawer's rows call this directly and not through
  // menuOpener(). The position is in the layout's own coordinates.
  if (!values_.canSwitch || server.builtIn) return;
  menuServer_ = server;
  menuPosition_ = position;
  retire(menu_);
  buildMenu();
  place();
}

void HomeLayout::dismissMenu() {
  // Cleared as well as the view, or the next rebuild() would bring the menu back.
  menuServer_.reset();
  retire(menu_);
  menu_ = nullptr;
}

void HomeLayout::buildMenu() {
  // A copy, because dismissMenu() clears menuServer_ before the remove action uses the server.
  // Call this only while menuServer_ is set.
  const RailServer server = *menuServer_;
  auto* menu = new ServerContextMenu(
      menuPosition_, q(values_.strings.removeServer), [this] { dismissMenu(); },
      [this, server] {
        // The menu goes first, so new values set by onRemove do not rebuild it. Its deletion waits
        // for the event loop, which keeps this running lambda and its captures alive.
        dismissMenu();
        if (menuOpen_) base::runDetached(closeMenu(), "home drawer close");
        if (values_.onRemove) values_.onRemove(server);
      },
      stage_);
  menu_ = menu;
  menu->setGeometry(rect());
  menu->show();
  menu->raise();
}

}  // namespace qv::sidebar

/*
 * Builds the home inside the given place and keeps it fed from the server, account and friends
 * wirings. The main screen sits in a navigator, the navigator in the dock layer, the dock layer in
 * the layout, and the friend-call overlay may wrap that. Changes in those services lead to one
 * refresh, which rewrites the layout's inputs and then settles the main page's banner and
 * unavailable page. Clicks come back through callbacks that start dialogs and server changes as
 * detached coroutines. A lifetime token tells late callbacks and resumed coroutines whether the
 * home still exists.
 */
#include "main/wiring/home_wiring.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <variant>

#include "accounts/account_controller.h"
#include "accounts/live_access.h"
#include "base/detached_task.h"
#include "base/ui/navigator.h"
#include "conversations/conversations_service.h"
#include "feature_api/ui/web/web_modal.h"
#include "home/add_server_backend.h"
#include "home/call_dock_layer.h"
#include "home/call_navigation.h"
#include "home/home_layout.h"
#include "home/page_depth_observer.h"
#include "home/server_auth_banner.h"
#include "home/server_unavailable_page.h"
#include "main/wiring/account_wiring.h"
#include "main/wiring/friends_wiring.h"
#include "main/wiring/server_wiring.h"
#include "persistence/app_persistence.h"
#include "servers/member_authority.h"
#include "servers/server_controller.h"
#include "servers/server_status_service.h"
#include "sidebar/ui/home_rail.h"
#include "sidebar/ui/sidebar_widgets.h"
#include "social/friends_session.h"
#include "social/open_chats.h"
#include "social/server_friend_calls.h"
#include "social/ui/friend_call_overlay.h"
#include "social/ui/friends_screen.h"
#include "social/ui/open_chats_list.h"

namespace qv::app {
namespace {

constexpr const char* kCollapseKey = "homeRailCollapsed";

// Clears the flag when the dialog ends, also when it fails.
struct DialogOpen {
  // Points at a flag owned outside; it is written only while the token is alive.
  bool* flag;
  base::LifetimeToken alive;
  ~DialogOpen() {
    if (alive && flag) *flag = false;
  }
};

// Packs what the add-server and invite dialogs need. The closures may be called long after this
// returns, so each checks the token before it touches the server wiring.
home::AddServerOpeners openersOf(ServerWiring& servers, base::LifetimeToken alive) {
  home::AddServerOpeners openers;
  openers.controller = servers.controller()->shared_from_this();
  ServerWiring* s = &servers;
  // Read at the redeem: a first start creates the id after the dialog opens.
  openers.clientId = [s, alive] { return alive ? s->clientId() : std::string(); };
  openers.phaseOf = [s, alive](const std::string& id) -> std::optional<servers::MemberAuthPhase> {
    // No answer when the home is gone or there is no authority to ask.
    if (!alive || !s->authority()) return std::nullopt;
    return s->authority()->phaseOf(id);
  };
  return openers;
}

}  // namespace

HomeWiring::HomeWiring(Context context)
    : context_(std::move(context)), pageDepth_(std::make_unique<home::PageDepthObserver>()) {
  // The closures below copy this pointer instead of using the context, so a write still running
  // does not depend on this object.
  std::shared_ptr<persistence::AppPersistence> plain = context_.plain;
  collapse_ = std::make_unique<sidebar::HomeRailCollapse>(
      [plain]() -> QCoro::Task<std::optional<bool>> {
        if (!plain) co_return std::nullopt;
        QCoro::Task<std::optional<std::string>> reading = plain->read(kCollapseKey);
        const std::optional<std::string> value = co_await std::move(reading);
        if (!value) co_return std::nullopt;
        // Only the text "1" means collapsed; another stored value reads as expanded, and a missing
        // one as no choice made.
        co_return *value == "1";
      },
      [plain](bool collapsed) {
        if (plain) base::runDetached(plain->write(kCollapseKey, collapsed ? "1" : "0"), "rail");
      });
  build();
}

home::HomeLayout* HomeWiring::layout() const {
  return layout_.data();
}

HomeWiring::~HomeWiring() {
  // Dropped first, so no service change can start a refresh on widgets that are being deleted.
  subscriptions_.clear();
  // The navigator holds a plain pointer to the observer, which this object owns and frees after
  // this body.
  if (navigator_) navigator_->removeObserver(pageDepth_.get());
  // The overlay holds the layout; it goes before the friend calls it shows.
  delete callOverlay_.data();
  // A QPointer turns null when its widget is deleted, so this does nothing if the overlay already
  // took the layout with it.
  delete layout_.data();
}

void HomeWiring::build() {
  // Without a place nothing is built: the navigator and the layout stay null, and the methods that
  // need them return early.
  if (context_.place == nullptr) return;
  navigator_ = new ui::Navigator;
  navigator_->setObjectName(QStringLiteral("root-navigator"));
  navigator_->addObserver(pageDepth_.get());
  if (context_.overlayHost) navigator_->setOverlayHost(context_.overlayHost);

  // The main page: the membership banner over the main screen, which the
  // unavailable page covers while the selected server is unavailable.
  navigator_->push(home::InstantPageRoute::create(QStringLiteral("main"), [this](QWidget* parent) {
    auto* screen = new QWidget;
    screen->setObjectName(QStringLiteral("main-screen"));
    // The main screen takes cell 0,0 of this grid. refreshMainPage puts the unavailable page in
    // the same cell, which is what makes it a cover, and it relies on the layout being a
    // QGridLayout.
    auto* cover = new QGridLayout(screen);
    cover->setContentsMargins(0, 0, 0, 0);
    mainScreen_ = screen;
    if (context_.mainScreen)
      cover->addWidget(context_.mainScreen(screen, pageDepth_->pageDepth()), 0, 0);
    banner_ = new home::ServerAuthBanner(
        [this] {
          if (context_.servers) context_.servers->onAuthProblemAction();
        },
        screen, parent);
    return banner_;
  }));

  dockLayer_ = new home::CallDockLayer(context_.featureHost, pageDepth_->pageDepth(),
                                       pageDepth_->popupCount(), navigator_);
  home::HomeInputs inputs;
  inputs.collapse = collapse_.get();
  inputs.content = dockLayer_;
  inputs.serverIcon = QImage(QString::fromStdString(context_.serverIcon));
  inputs.controls = context_.controls;
  inputs.link = context_.link;
  if (context_.pageBar) inputs.pageBar = context_.pageBar(pageDepth_->pageDepth());
  layout_ = new home::HomeLayout(std::move(inputs), context_.place);
  // The Friends tile's badge reads the count from the nearest scope; the
  // tiles look it up when they are first shown.
  if (FriendsWiring* f = context_.friends) {
    sidebar::FriendsUnreadScope::attach(layout_, &f->session().unreadCount());
  }
  // The friend calls' cards and banners lie over the whole home.
  QWidget* top = layout_;
  // Without friend calls or a scheduler there is no overlay, and the layout itself goes into the
  // place.
  chats::ServerFriendCalls* calls = context_.calls ? context_.calls() : nullptr;
  if (calls && context_.scheduler) {
    callOverlay_ = new chats::ui::FriendCallOverlay(*calls, layout_, context_.selfId,
                                                    *context_.scheduler, context_.place);
    top = callOverlay_;
  }
  // A layout the place already has is used as it is; otherwise a column without margins lets the
  // home fill the place.
  if (auto* box = context_.place->layout()) {
    box->addWidget(top);
  } else {
    auto* column = new QVBoxLayout(context_.place);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(top);
  }

  // The controller and the status service are subscribed to only if they exist by now; the server
  // wiring's own changes lead to a refresh in either case.
  if (ServerWiring* s = context_.servers) {
    subscriptions_.push_back(s->changes().subscribe([this] { refresh(); }));
    if (s->controller())
      subscriptions_.push_back(s->controller()->changes().subscribe([this] { refresh(); }));
    if (s->status())
      subscriptions_.push_back(s->status()->changes().subscribe([this] { refresh(); }));
    auto alive = guard_.token();
    s->setDialogs({[this, alive] {
                     if (alive) base::runDetached(openAddServer(), "add server");
                   },
                   [this, alive]() -> QCoro::Task<> {
                     // The caller awaits what it gets back, so a home that is gone still has to
                     // answer with a task, here one that finishes at once.
                     if (!alive) return []() -> QCoro::Task<> { co_return; }();
                     return showRemovedDialog();
                   }});
  }
  if (FriendsWiring* f = context_.friends) {
    subscriptions_.push_back(f->availability().listen([this] { refresh(); }));
  }
  // The rail asks again whether a call runs: at every friend-call change,
  // and when a main-screen change turns the answer (those are frequent).
  // The last answer the rail was told of is kept, so a shell change that
  // turns it back after a friend-call change is not missed.
  auto ask = [this] { return context_.inCall && context_.inCall(); };
  inCall_ = ask();
  if (calls) {
    subscriptions_.push_back(calls->state().listen([this, ask] {
      // The answer is stored before the emit, so a shell change that follows is compared with what
      // the rail has just been told. This path emits even when the answer is the same.
      inCall_ = ask();
      callChanges_.emit();
    }));
  }
  if (context_.shellChanges) {
    subscriptions_.push_back(context_.shellChanges([this, ask] {
      const bool now = ask();
      // With true stored, a shell change that still answers true stops here; one that answers
      // false is stored and sent on.
      if (now == inCall_) return;
      inCall_ = now;
      callChanges_.emit();
    }));
  }
  if (AccountWiring* a = context_.accounts; a && a->controller()) {
    subscriptions_.push_back(a->controller()->states().subscribe([this] { refresh(); }));
    // A loading surface until the start-up decided on the welcome page, so
    // a first picture of the window shows what the user will see.
    auto settled = [this, a] { dockLayer_->setProperty("qv.loading", !a->welcomeSettled()); };
    subscriptions_.push_back(a->welcomeSettledChanges().subscribe(settled));
    // Run once by hand, because the subscription reports only later changes and the property needs
    // a first value.
    settled();
  }
  // The layout was made without servers, status or callbacks; this first pass supplies them.
  refresh();
}

// Safe to call repeatedly: it works from the services' present state and not from what changed.
void HomeWiring::refresh() {
  if (!layout_) return;
  ServerWiring* s = context_.servers;
  AccountWiring* a = context_.accounts;
  servers::ServerController* controller = s ? s->controller() : nullptr;
  // Starting from the layout's own inputs keeps what build set once, such as the content,
  // controls, link and page bar. Whatever can change has to be assigned again below, also when it
  // becomes empty, or the old value would stay.
  home::HomeInputs in = layout_->inputs();
  const bool activity = s && s->activityRunning();
  in.pinned = context_.inCall;
  // The rail listens to callChanges_, which build fires, and then asks inCall through the pinned
  // callback.
  in.listenCallState = [this](std::function<void()> fn) {
    return callChanges_.subscribe(std::move(fn));
  };
  in.idle = !activity;
  in.servers = controller ? controller->servers() : std::vector<servers::ServerEntry>{};
  in.selectedId = controller ? controller->selectedId() : std::string();
  in.connectingId = s ? s->connectingServerId() : std::nullopt;
  in.status = [s](const std::string& id) -> servers::ServerStatus {
    // Without a status service a server counts as connecting, not as unavailable.
    if (!s || !s->status()) return servers::ServerStatusConnecting{};
    return s->status()->statusOf(id);
  };
  auto alive = guard_.token();
  in.onSelect = [this, alive, s](const servers::ServerEntry& entry) {
    if (!alive || !s || !s->controller()) return;
    // The main page is closed before the switch, so the person returns to the main screen while
    // the new server is being selected.
    closeMainPage();
    base::runDetached(s->controller()->select(entry.id), "select server");
  };
  in.onAddServer = [this, alive] {
    if (alive) base::runDetached(openAddServer(), "add server");
  };
  in.onRemove = [this, alive](const servers::ServerEntry& entry) {
    if (alive) base::runDetached(confirmRemoveServer(entry), "remove server");
  };
  in.screenName = a ? a->screenName() : nullptr;
  in.accountLabel = a ? a->accountRailLabel() : "Account";
  // Cleared first because the copied inputs may still hold the callback from an earlier refresh.
  in.onAccount = nullptr;
  // The account is the person's whichever server is selected: its tile
  // stays, and its pages speak to the accounts host.
  if (a && a->controller()) {
    in.onAccount = [a] {
      base::runDetached(a->openAccount(account::AccountStart::automatic, false), "account");
    };
  }
  // Has to come before setInputs, which moves the inputs away.
  feedFriends(in);
  layout_->setInputs(std::move(in));
  // Comes after the layout's inputs and reads the services itself, so the banner and the cover
  // follow the same change as the rail.
  refreshMainPage();
}

// Fills in the friends part of the inputs. The tile and its unread count are there whenever the
// feature is, while the open chats appear only once friends are ready.
void HomeWiring::feedFriends(home::HomeInputs& in) {
  FriendsWiring* f = context_.friends;
  if (!f) return;
  auto alive = guard_.token();
  in.unread = &f->session().unreadCount();
  in.onFriends = [this, alive] {
    if (alive) openFriends();
  };
  // Without this reset, friends that stop being ready would leave the earlier builder in the
  // copied inputs, and the rail would go on showing the chats.
  in.openChats = nullptr;
  if (f->availability().value() != chats::FriendsAvailability::ready) return;
  in.openChats = [this, f](QWidget* parent) -> QWidget* {
    chats::OpenChatsList::Deps deps;
    deps.session = &f->session();
    deps.openChats = &f->openChats();
    deps.isBlocked = context_.isBlocked;
    deps.blocks = context_.blocks;
    // An open chat opens over the friends screen, as from its list.
    deps.onOpenChat = [this](const conv::ConvFriend& person) {
      // openFriends gives back the screen already shown or a new one, so the chat opens in
      // whichever is on display. It gives null without a navigator, hence the check.
      chats::FriendsScreen* screen = openFriends();
      if (screen && screen->list()) screen->list()->open(person);
    };
    deps.onOpenGroup = [this](const conv::GroupInfo& group) {
      chats::FriendsScreen* screen = openFriends();
      if (screen && screen->list()) screen->list()->openGroup(group);
    };
    deps.rowsView = [](std::vector<chats::OpenChatItem> rows,
                       chats::OpenChatsList::RowAction onOpen,
                       chats::OpenChatsList::RowAction onClose, QWidget* parent) -> QWidget* {
      std::vector<sidebar::OpenChatEntry> entries;
      entries.reserve(rows.size());
      for (const auto& r : rows) {
        // The cast carries the number over unchanged, so both presence enums must number their
        // values alike.
        entries.push_back({r.key, r.title, r.group, r.memberCount,
                           static_cast<sidebar::SidebarPresence>(r.presence), r.unread});
      }
      // Finds the full row behind a clicked entry by its key. The rows are captured by copy
      // because clicks come after this function has returned; an entry without a row yields an
      // item made from its id alone.
      auto itemOf = [rows](const sidebar::OpenChatEntry& e) {
        for (const auto& r : rows)
          if (r.key == e.id) return r;
        return chats::OpenChatItem{e.id};
      };
      return new sidebar::SidebarOpenChats(
          std::move(entries),
          [onOpen, itemOf](const sidebar::OpenChatEntry& e) { onOpen(itemOf(e)); },
          [onClose, itemOf](const sidebar::OpenChatEntry& e) { onClose(itemOf(e)); }, parent);
    };
    return new chats::OpenChatsList(std::move(deps), parent);
  };
}

// Builds a new screen on each call and lets showMainPage decide whether it is used. On a second
// call the name is already shown, so the navigator goes back to that page, the new screen is
// deleted, and friendsPage_ still points at the first.
chats::FriendsScreen* HomeWiring::openFriends() {
  FriendsWiring* f = context_.friends;
  if (!f || !navigator_) return nullptr;
  chats::FriendsScreen::Inputs inputs;
  inputs.openChats = &f->openChats();
  inputs.session = &f->session();
  inputs.availability = &f->availability();
  inputs.isBlocked = context_.isBlocked;
  inputs.blocks = context_.blocks;
  inputs.chatDocs = f->chatDocs();
  inputs.scheduler = context_.scheduler;
  inputs.calls = context_.calls ? context_.calls() : nullptr;
  inputs.callChatKey = context_.callChatKey;
  auto alive = guard_.token();
  inputs.closeMainPage = [this, alive] {
    if (alive) closeMainPage();
  };
  if (AccountWiring* a = context_.accounts) {
    inputs.signIn = [a] {
      base::runDetached(a->openAccount(account::AccountStart::login, false), "friends sign-in");
    };
  }
  const QString name = QStringLiteral("main:friends");
  // Must be read before showMainPage, which sets the page name and would make a first opening look
  // like a repeated one.
  const bool shown = mainPageName_ == name && friendsPage_;
  auto* page = new chats::FriendsScreen(std::move(inputs));
  page->setObjectName(name);
  // An already shown screen stays; the new copy goes.
  if (!showMainPage(page)) {
    // A refusal leaves the page with the caller, so it is freed here; after a true result it must
    // not be touched unless it became the shown page.
    delete page;
    return nullptr;
  }
  if (!shown) friendsPage_ = page;
  return friendsPage_;
}

// Decides between the banner, the unavailable page and neither. It runs at every refresh, so it
// has to leave an unchanged page alone.
void HomeWiring::refreshMainPage() {
  ServerWiring* s = context_.servers;
  servers::ServerController* controller = s ? s->controller() : nullptr;
  std::optional<servers::UnavailableReason> reason;
  std::optional<servers::ServerEntry> selected;
  // While the server wiring is busy the selection is not read, so no reason is found and a page
  // that was shown is taken down.
  if (controller && !s->activityRunning()) {
    selected = controller->selected();
    if (s->status()) {
      const servers::ServerStatus status = s->status()->statusOf(selected->id);
      if (const auto* down = std::get_if<servers::ServerStatusUnavailable>(&status))
        reason = down->reason;
    }
  }
  // The banner and the unavailable page never show together.
  if (banner_) banner_->setProblem(reason || !s ? std::nullopt : s->authProblem());
  if (!mainScreen_) return;
  // The key names the server and the reason's number: server "a" with reason 2 gives "a:2", and no
  // reason gives an empty key. An equal key keeps the present page; another server or another
  // reason replaces it.
  const std::string key =
      reason ? selected->id + ":" + std::to_string(static_cast<int>(*reason)) : std::string();
  if (key == unavailableKey_) return;
  unavailableKey_ = key;
  // The QPointer may already be null if the page went with the main screen; deleting null does
  // nothing.
  delete unavailable_.data();
  if (!reason) return;
  // The page's callbacks outlive this function, so they need a copy of their own.
  const servers::ServerEntry entry = *selected;
  auto alive = guard_.token();
  std::function<void()> remove;
  // A built-in server gets an empty remove callback; confirmRemoveServer refuses such an entry as
  // well.
  if (!entry.builtIn) {
    remove = [this, alive, entry] {
      if (alive) base::runDetached(confirmRemoveServer(entry), "remove server");
    };
  }
  auto* page = new home::ServerUnavailablePage(
      entry, *reason,
      [s, id = entry.id] {
        if (s && s->status()) s->status()->retryNow(id);
      },
      std::move(remove), mainScreen_);
  // Over the main screen's own content, which keeps its state below.
  static_cast<QGridLayout*>(mainScreen_->layout())->addWidget(page, 0, 0);
  page->show();
  page->raise();
  unavailable_ = page;
}

// Shows the page as the only main page, known by its object name. A true result means the page was
// taken over, either pushed or deleted as a second copy; a false one leaves it with the caller.
bool HomeWiring::showMainPage(QWidget* page) {
  if (!navigator_ || page == nullptr) return false;
  const QString name = page->objectName();
  if (mainPageName_ && *mainPageName_ == name) {
    // Already shown: back to it, and the new copy (never shown) goes.
    navigator_->popUntil([&](const ui::Route& r) { return r.name() == name; });
    delete page;
    return true;
  }
  // Another main page is closed before the new name is stored, so the pages do not pile up.
  closeMainPage();
  mainPageName_ = name;
  QPointer<QWidget> kept(page);
  navigator_->push(home::InstantPageRoute::create(name, [kept](QWidget* parent) -> QWidget* {
    // The page can be deleted before the route builds its content; an empty widget then takes its
    // place.
    if (!kept) return new QWidget(parent);
    kept->setParent(parent);
    return kept.data();
  }));
  // Has to follow the push, because it takes the navigator's top route as the one to wait for.
  base::runDetached(waitMainPage(name), "main page");
  return true;
}

// Keeps mainPageName_ true to what is shown, by clearing it when the route ends in whatever way.
QCoro::Task<> HomeWiring::waitMainPage(QString name) {
  auto alive = guard_.token();
  ui::Route* route = navigator_ ? navigator_->top() : nullptr;
  if (!route) co_return;
  QCoro::Task<std::optional<QVariant>> waiting = route->result();
  co_await std::move(waiting);
  // The name is compared because a replaced page may report late. If "main:account" ends after
  // "main:friends" was stored, the names differ and the newer one stays.
  if (alive && mainPageName_ == name) mainPageName_.reset();
}

void HomeWiring::closeMainPage() {
  // The stored name is not cleared here; waitMainPage does that when the route gives its result.
  if (navigator_) home::CallNavigation::showCallScreen(*navigator_);
}

// Does nothing while the shared flag is set, and nothing when no flag was given, so the dialog
// needs a flag to open at all.
QCoro::Task<> HomeWiring::openAddServer() {
  ServerWiring* s = context_.servers;
  if (!navigator_ || !s || !s->controller() || !context_.serverDialogOpen ||
      *context_.serverDialogOpen) {
    co_return;
  }
  *context_.serverDialogOpen = true;
  // Lives in the coroutine's frame, so the flag stays set for as long as the dialog is awaited and
  // is cleared on a normal end and on an exception alike.
  DialogOpen reopen{context_.serverDialogOpen, guard_.token()};
  home::AddServerOpeners openers = openersOf(*s, guard_.token());
  std::optional<std::string> name;
  if (context_.displayName) name = context_.displayName();
  QCoro::Task<std::optional<servers::ServerEntry>> showing =
      home::showAddServerDialog(navigator_, openers, name, !s->activityRunning());
  co_await std::move(showing);
}

QCoro::Task<> HomeWiring::confirmInvite(std::string link) {
  // The root keeps the one-at-a-time flag around this call.
  ServerWiring* s = context_.servers;
  if (!navigator_ || !s || !s->controller()) co_return;
  home::AddServerOpeners openers = openersOf(*s, guard_.token());
  // A missing name goes in as an empty string here, whereas openAddServer passes no name.
  const std::string name = context_.displayName ? context_.displayName() : std::string();
  QCoro::Task<std::optional<servers::ServerEntry>> confirming =
      home::confirmAndAddInvite(navigator_, openers, name, std::move(link), !s->activityRunning());
  co_await std::move(confirming);
}

// The entry is taken by value because the coroutine goes on after its caller has returned.
QCoro::Task<> HomeWiring::confirmRemoveServer(servers::ServerEntry entry) {
  ServerWiring* s = context_.servers;
  if (!navigator_ || !s || !s->controller() || entry.builtIn || s->activityRunning()) co_return;
  auto alive = guard_.token();
  QCoro::Task<bool> asking = home::showRemoveServerDialog(navigator_, entry);
  const bool confirmed = co_await std::move(asking);
  // The question can stay open for a long time, so the home and the controller are checked again
  // before anything is removed.
  if (!confirmed || !alive || !s->controller()) co_return;
  try {
    QCoro::Task<> removing = s->controller()->remove(entry.id);
    co_await std::move(removing);
    // Reached only when the removal went through: an exception skips it, and the authority keeps
    // what it knows of the server.
    if (alive && s->authority()) s->authority()->forget(entry.id);
  } catch (...) {
    // Removing never fails the caller.
  }
}

QCoro::Task<> HomeWiring::showRemovedDialog() {
  if (!navigator_) co_return;
  QCoro::Task<std::optional<QVariant>> showing = web::showWebModal(
      navigator_,
      [](QWidget* parent) -> QWidget* {
        auto* box = new QWidget(parent);
        box->setObjectName(QStringLiteral("removed-from-server"));
        auto* column = new QVBoxLayout(box);
        auto* title = new QLabel(QStringLiteral("Removed"), box);
        title->setObjectName(QStringLiteral("removed-from-server-title"));
        QFont f = title->font();
        f.setBold(true);
        f.setPixelSize(18);
        title->setFont(f);
        column->addWidget(title);
        auto* text = new QLabel(QStringLiteral("You were removed from this server"), box);
        text->setObjectName(QStringLiteral("removed-from-server-text"));
        column->addWidget(text);
        auto* ok = new QPushButton(QStringLiteral("OK"), box);
        ok->setObjectName(QStringLiteral("removed-from-server-ok"));
        ok->setAccessibleName(QStringLiteral("OK"));
        // The box as context ends the connection together with the box, so the callback cannot run
        // on a deleted one.
        QObject::connect(ok, &QPushButton::clicked, box, [box] { web::closeWebModal(box); });
        column->addWidget(ok, 0, Qt::AlignRight);
        return box;
      },
      true, 420);
  co_await std::move(showing);
}

}  // namespace qv::app

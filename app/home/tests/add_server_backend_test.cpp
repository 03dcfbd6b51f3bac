// The add-server backend over the real server controller and the fake
// origin's invite routes.
#include "home/add_server_backend.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/qt_scheduler.h"
#include "fake_origin/fake_origin.h"
#include "fake_origin/fake_server_routes.h"
#include "net/pinned_hosts.h"
#include "servers/server_controller.h"
#include "servers/server_list_store.h"
#include "servers/testing/server_fakes.h"
#include "v2_client/tokenless_session.h"

namespace qv::home {
namespace {

using servers::MemberAuthPhase;
using servers::testing::finish;

// Every test gets its own running origin, an empty pin table and a loaded controller. The backends
// it makes are short-lived, while the controller carries the saved servers from one backend to the
// next.
struct Backend : ::testing::Test {
  // The origin has to be up before link() asks it for a port. code-1 and code-2 both lead to
  // srv-1, which lets a test come back to a saved server with an invite not yet used; code-3
  // carries a name that the controller refuses.
  void SetUp() override {
    ASSERT_TRUE(origin.start());
    routes.addInvite({"code-1", "srv-1", "Night Owls"});
    routes.addInvite({"code-2", "srv-1", "Night Owls"});
    routes.addInvite({"code-3", "srv-3", "Quorvanta"});
    finish(controller->load());
  }
  // The port is read at the call, so a link is good only after SetUp has started the origin.
  std::string link(const std::string& code, const std::string& server = "srv-1") const {
    return "quorvanta-lantern://join?host=127.0.0.1:" + std::to_string(origin.httpPort()) +
           "&server=" + server + "&invite=" + code;
  }
  // Each call makes a new backend over the one shared controller. The phase lookup captures the
  // fixture and reads the map when it is asked, so a phase set after the backend was made still
  // counts; an id missing from the map gives no phase.
  std::shared_ptr<ControllerAddServerBackend> backend(
      std::optional<std::string> usualName = std::nullopt) {
    return std::make_shared<ControllerAddServerBackend>(
        controller, [] { return std::string("client_ab12cd34"); },
        [this](const std::string& id) -> std::optional<MemberAuthPhase> {
          auto it = phases.find(id);
          if (it == phases.end()) return std::nullopt;
          return it->second;
        },
        std::move(usualName));
  }
  // The added server, or none; `told` counts the already-added notices.
  std::optional<servers::ServerEntry> add(const std::string& code, int& told) {
    // Preview and add go through the same backend, because a backend knows only the previews it
    // made itself.
    auto b = backend();
    const std::string text = link(code);
    auto preview = finish(b->preview(text));
    // The callback is a coroutine whose captures live in the lambda object, not in the coroutine
    // frame. Keeping it in a named variable holds `told` reachable until finish() returns.
    sidebar::AddServerBackend::AlreadyAdded onAlready =
        [&told](const sidebar::RailServer&) -> QCoro::Task<> {
      ++told;
      co_return;
    };
    return finish(b->add(text, preview, "Ann", onAlready, false));
  }
  // Returns the text of an AddServerFailure, or a marker that equals no real text when fn runs
  // through. An exception of another type is not caught here and fails the test.
  std::string failureOf(std::function<void()> fn) {
    try {
      fn();
    } catch (const sidebar::AddServerFailure& f) {
      return f.message();
    }
    return "<no failure>";
  }
  // An entry may carry the server's id as its resolved id or as its own id. One that matches both
  // still counts once.
  std::size_t entriesFor(const std::string& resolved) const {
    std::size_t n = 0;
    for (const auto& e : controller->servers())
      if (e.resolvedServerId == resolved || e.id == resolved) ++n;
    return n;
  }

  // The order of these members matters: the session refers to the clock and scheduler, the routes
  // to the origin, and the controller to the clock and pins. Members are destroyed in reverse, so
  // the users go before what they use.
  base::QtScheduler scheduler;
  base::RealClock clock;
  v2::ScopedTokenlessSession session{clock, scheduler};
  tools::FakeOrigin origin;
  tools::FakeServerRoutes routes{origin};
  app::PinnedHosts pins;
  // Keyed by the id of the saved entry, which is what the backend asks with, not by the server id
  // in the invite.
  std::map<std::string, MemberAuthPhase> phases;
  std::shared_ptr<servers::ServerController> controller =
      std::make_shared<servers::ServerController>(
          std::make_shared<servers::ServerListStore>(
              std::make_shared<servers::testing::MemoryPlainStore>(),
              std::make_shared<servers::testing::MemorySecretStore>(), clock,
              servers::standardDefaultServerNamed(servers::ServerOrigin("https", "live.test"))),
          std::make_shared<servers::IoInviteApi>("live.test"), clock,
          servers::ServerOrigin("https", "live.test"), &pins);
};

// A preview counts by which object it is, not by what it says: an exact copy is refused, while the
// original is accepted for the same link.
TEST_F(Backend, PreviewRemembersItsOwnPreviewsOnly) {
  auto b = backend();
  auto preview = finish(b->preview(link("code-1")));
  EXPECT_EQ(preview->name, "Night Owls");
  EXPECT_EQ(preview->host, "127.0.0.1");
  EXPECT_FALSE(b->savedFor(link("code-1"), preview)) << "nothing saved yet";

  // A preview this backend did not make, or a link that does not parse.
  auto stranger = std::make_shared<const sidebar::AddServerPreview>(*preview);
  // The server is saved through another backend, yet `b` finds it below, since the saved list
  // belongs to the shared controller.
  int told = 0;
  ASSERT_TRUE(add("code-1", told));
  EXPECT_FALSE(b->savedFor(link("code-1"), stranger));
  EXPECT_FALSE(b->savedFor("not a link", preview));
  EXPECT_TRUE(b->savedFor(link("code-1"), preview));
  // A second dialog shares nothing with the first.
  EXPECT_FALSE(backend()->savedFor(link("code-1"), preview));

  EXPECT_EQ(failureOf([&] { finish(b->preview("hello there")); }),
            inviteFailureText(servers::InviteFailureKind::malformedLink));
  // The check above compares the failure with the same function's result, so it would hold for any
  // wording. This one ties the text to the link form a user has to type.
  EXPECT_NE(
      inviteFailureText(servers::InviteFailureKind::malformedLink).find("quorvanta-lantern://join"),
      std::string::npos);
  EXPECT_EQ(failureOf([&] { finish(b->preview(link("nope-1"))); }),
            "This invite does not exist. Check the link, or ask for a new one.");
}

TEST_F(Backend, AnInviteForASavedServerSelectsItAndAddsNoSecondEntry) {
  int told = 0;
  const auto first = add("code-1", told);
  ASSERT_TRUE(first);
  // Adding leaves the selection on the built-in server; in the second half of the test it is the
  // already-added path that moves it.
  EXPECT_EQ(controller->selectedId(), "quorvanta") << "added without selecting";
  const auto token = controller->byId(first->id)->memberToken;

  // A repeat shows itself in two ways: add() returns no entry and the notice runs once. The token
  // staying equal shows that code-2 did not replace the membership.
  EXPECT_EQ(add("code-2", told), std::nullopt);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(controller->selectedId(), first->id) << "the saved server is selected";
  EXPECT_EQ(entriesFor("srv-1"), 1u);
  EXPECT_EQ(controller->byId(first->id)->memberToken, token);
}

TEST_F(Backend, AReInviteForAServerWhoseInviteRanOutStoresTheNewToken) {
  int told = 0;
  const auto first = add("code-1", told);
  ASSERT_TRUE(first);
  const auto token = controller->byId(first->id)->memberToken;
  // With this phase the same second invite takes the other path: the entry is renewed in place and
  // returned, instead of being reported as already there.
  phases[first->id] = MemberAuthPhase::inviteRequired;

  const auto again = add("code-2", told);
  ASSERT_TRUE(again);
  EXPECT_EQ(told, 0) << "no already-added notice: the entry is renewed";
  EXPECT_EQ(entriesFor("srv-1"), 1u);
  const auto renewed = controller->byId(first->id);
  // A missing token would also differ from the old one, so the comparison below means something
  // only once a new token is known to be there.
  ASSERT_TRUE(renewed && renewed->memberToken);
  EXPECT_NE(renewed->memberToken, token);
}

// The name typed as "Your name on this server" is the one the server's
// rooms are joined under, when it is not the one the user goes by anyway.
TEST_F(Backend, ANameOfItsOwnIsKeptWithTheServer) {
  // `kept` is the name stored with the entry, or none when the typed name matches the usual one.
  // The third case, \" Ann\" against \"Ann \", matches because outer spaces do not count; with no
  // usual name, any typed name is kept.
  struct Case {
    std::optional<std::string> usual;
    std::string typed;
    std::optional<std::string> kept;
  };
  const Case cases[] = {
      {"Ann", "Night Ann", "Night Ann"},
      {"Ann", "Ann", std::nullopt},
      {" Ann", "Ann ", std::nullopt},
      {std::nullopt, "Guest", "Guest"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // A new id for each case, srv-n1 to srv-n4, so that no case meets an entry or invite of an
    // earlier one.
    const std::string id = "srv-n" + std::to_string(++n);
    routes.addInvite({"code-n" + std::to_string(n), id, "Server " + std::to_string(n)});
    auto b = backend(c.usual);
    const std::string text = link("code-n" + std::to_string(n), id);
    auto preview = finish(b->preview(text));
    const auto added = finish(b->add(text, preview, c.typed, {}, false));
    ASSERT_TRUE(added);
    EXPECT_EQ(controller->byId(added->id)->memberName, c.kept);
    // The server knows the member by the typed name.
    ASSERT_TRUE(controller->byId(added->id)->memberToken);
    // The member is looked up by the token just stored, which ties the saved entry to the name the
    // server got. That name is the typed one as it stands, so \"Ann \" keeps its space here even
    // though nothing is stored for it.
    const auto member = routes.memberOf(*controller->byId(added->id)->memberToken);
    ASSERT_TRUE(member);
    EXPECT_EQ(member->displayName, c.typed);
    // The next case's server lives on the same loopback host.
    finish(controller->remove(added->id));
  }
}

TEST_F(Backend, AReservedNameIsRefusedWithItsText) {
  auto b = backend();
  const std::string text = link("code-3", "srv-3");
  const std::string refusal =
      "This server uses a name reserved for the official Quorvanta server, so it was not added.";
  // Both steps run inside failureOf, so the test holds whether the preview or the add is what
  // refuses.
  EXPECT_EQ(failureOf([&] {
              auto preview = finish(b->preview(text));
              finish(b->add(text, preview, "Ann", {}, true));
            }),
            refusal);
  EXPECT_EQ(entriesFor("srv-3"), 0u);
}

// A server that answers a redemption with the address of another saved
// server: the dialog says why, and that server's pin stays.
TEST_F(Backend, AnInviteOntoAHostInUseIsRefusedWithItsText) {
  int told = 0;
  ASSERT_TRUE(add("code-1", told));
  // The saved pin and the one in the crafted invite differ, so an overwritten pin would show in
  // the last check.
  const std::string pin = "sha256:" + std::string(43, 'A');
  pins.replaceAll({{"127.0.0.1", pin}});
  tools::FakeInvite crafted{"code-4", "srv-4", "Look Alike"};
  // The same host as the saved server but another port: the clash is judged by host, which is also
  // what the pin table is keyed by.
  crafted.endpoint = "http://127.0.0.1:1";
  crafted.tlsPin = "sha256:" + std::string(43, 'B');
  routes.addInvite(crafted);
  auto b = backend();
  const std::string text = link("code-4", "srv-4");
  EXPECT_EQ(failureOf([&] {
              auto preview = finish(b->preview(text));
              finish(b->add(text, preview, "Ann", {}, true));
            }),
            "This invite points to a host that another of your servers already uses, so it was "
            "not added.");
  EXPECT_EQ(entriesFor("srv-4"), 0u);
  EXPECT_EQ(pins.lookup("127.0.0.1"), pin);
}

}  // namespace
}  // namespace qv::home

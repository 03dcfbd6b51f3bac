// The desktop-call object against a private dbus-daemon with fake desktop
// services, through its channels as the application uses them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <optional>

#include "base/virtual_scheduler.h"
#include "desktop_calls/app_identity.h"
#include "desktop_calls/desktop_calls.h"
#include "desktop_calls/desktop_presence.h"
#include "desktop_calls/tray_icon.h"
#include "engine/event_channel.h"
#include "engine/method_channel.h"
#include "engine/plugin_host.h"
#include "fake_desktop_bus/fake_desktop_bus.h"

namespace qv::desktop_calls {
namespace {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodResponse;
using qv::testing::FakeDesktopBus;

// Runs the event loop of this thread between checks, because the object under test handles its
// D-Bus replies and channel messages there. A plain sleep would leave them undelivered. The result
// is false once the time limit has passed.
template <typename Pred>
bool waitFor(Pred pred, int timeoutMs = 3000) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// For checks that something did not happen: there is no condition to wait for, so the loop runs
// for a fixed time and gives an unwanted event the chance to arrive.
void settle(int ms = 100) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

EncodableValue map(std::initializer_list<std::pair<const char*, EncodableValue>> entries) {
  EncodableMap m;
  for (const auto& [k, v] : entries) m[EncodableValue(k)] = v;
  return EncodableValue(std::move(m));
}

// Gives each test its own message bus, home folder, plugin host and virtual clock. The tests talk
// to the object mostly through its channels and read the effects from the fake bus, the files and
// the shared presence.
class BusRig : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.ok()) << bus.reason();
    ASSERT_TRUE(home.isValid());
    for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
      saved.push_back({v, qgetenv(v)});
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    // The folder has to exist, since the socket path is empty without it and the object could not
    // listen as the single instance.
    QDir().mkpath(home.filePath("runtime"));
    qputenv("XDG_RUNTIME_DIR", home.filePath("runtime").toUtf8());
    // Identity and presence are process-wide, so what an earlier test left is cleared before this
    // test's values are set.
    resetAppIdentity();
    const QString id = "Quorvanta.Lantern", name = "Hushlantern";
    setAppIdentity(&id, nullptr, &name);
    setBackgroundMode(false);
    setTrayShown(false);
    host.setTopLevelWindow(&window);
  }
  void TearDown() override {
    listener.reset();
    // Shut down here, while the scheduler and the bus are still there. Members are destroyed in
    // reverse order, so the scheduler goes before the host.
    host.shutdown();
    setBackgroundMode(false);
    setTrayShown(false);
    resetAppIdentity();
    for (const auto& [name, value] : saved) qputenv(name, value);
  }

  // Not part of SetUp, because some tests change the fake bus first, for example by taking the
  // tray watcher away.
  void create() {
    DesktopCallsOptions options;
    options.sessionBusAddress = bus.address();
    options.scheduler = &scheduler;
    // Ending the process is only recorded, so a test can check the exit code and go on.
    options.exitProcess = [this](int code) { exits.push_back(code); };
    calls = createDesktopCalls(host.registrarForPlugin("QuorvantaAudioPlugin"), options);
  }

  MethodResponse call(const char* channel, const char* method, EncodableValue args = {}) {
    engine::MethodChannel ch(host.appMessenger(), channel);
    std::optional<MethodResponse> response;
    ch.invokeMethod(method, std::move(args), [&](MethodResponse r) { response = std::move(r); });
    EXPECT_TRUE(waitFor([&] { return response.has_value(); })) << method;
    // After a timeout the failure has been recorded, and an empty response lets the test go on
    // without reading a missing value.
    return response.value_or(MethodResponse{});
  }
  MethodResponse shell(const char* method, EncodableValue args = {}) {
    return call(kShellChannel, method, std::move(args));
  }
  MethodResponse incoming(const char* method, EncodableValue args = {}) {
    return call(kIncomingCallChannel, method, std::move(args));
  }
  void listenIncoming() {
    listener = std::make_unique<engine::EventStreamListener>(
        host.appMessenger(), kIncomingCallEvents,
        [this](const engine::StreamEvent& e) { events.push_back(e.value); });
    // Lets the loop run once the listener is made, so its request can arrive before the test
    // causes events.
    settle(50);
  }
  // The result keeps the order of arrival, and a notification that replaces another is an entry of
  // its own. The last element is therefore the text now on screen, and the size counts how often
  // something was shown.
  std::vector<FakeDesktopBus::Notification> shownWith(const QString& summary) const {
    std::vector<FakeDesktopBus::Notification> out;
    for (const auto& n : bus.notifications())
      if (n.summary == summary) out.push_back(n);
    return out;
  }
  QString pendingFile() const {
    return home.filePath("data/Quorvanta/Calls/Quorvanta.Lantern/pending.txt");
  }

  FakeDesktopBus bus;
  QTemporaryDir home;
  std::vector<std::pair<const char*, QByteArray>> saved;
  QWidget window;
  engine::PluginHost host;
  base::VirtualScheduler scheduler;
  std::vector<int> exits;
  // Null until create() has run, and not deleted by the fixture.
  DesktopCalls* calls = nullptr;
  std::unique_ptr<engine::EventStreamListener> listener;
  std::vector<EncodableValue> events;
};

TEST_F(BusRig, ConfigureSetsBackgroundModeAndTheTray) {
  create();
  const MethodResponse r = shell("configure", map({{"background", true}}));
  ASSERT_TRUE(r.ok());
  // The request names no start at login, so the reply is "off" and no autostart entry is made.
  EXPECT_EQ(r.value, map({{"loginItem", "off"}}));
  EXPECT_TRUE(desktopPresence().backgroundMode);
  EXPECT_TRUE(desktopPresence().trayShown);
  EXPECT_EQ(bus.trayItems().size(), 1);
  EXPECT_TRUE(calls->singleInstanceListening());
  EXPECT_TRUE(QFile::exists(home.filePath("data/applications/Quorvanta.Lantern.desktop")));
  EXPECT_EQ(calls->trayToolTip(), "Hushlantern: ready for calls");
  // What the application is doing replaces the ready line, until it ends.
  ASSERT_TRUE(shell("setActivity", map({{"text", "In a call with Ann"}})).ok());
  // The tooltip puts the activity after the name and a colon, so its first letter becomes small;
  // the status line keeps the text as given.
  EXPECT_EQ(calls->trayToolTip(), "Hushlantern: in a call with Ann");
  EXPECT_EQ(calls->trayStatusLine(), "In a call with Ann");
  ASSERT_TRUE(shell("setActivity", map({{"text", ""}})).ok());
  EXPECT_EQ(calls->trayToolTip(), "Hushlantern: ready for calls");
  EXPECT_EQ(calls->trayStatusLine(), "Ready for calls");

  // Twice adds the icon once; hiding works while it shows.
  ASSERT_TRUE(shell("configure", map({{"background", true}})).ok());
  EXPECT_EQ(bus.trayRegistrations(), 1);
  window.show();
  EXPECT_TRUE(shell("hideWindow").ok());
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(calls->hideOnClose());
  // The first close that only hides says so, once.
  EXPECT_TRUE(calls->hideOnClose());
  ASSERT_TRUE(waitFor([&] { return !bus.notifications().empty(); }));
  // Two closes were hidden above, but the notice that the application is still running came once.
  ASSERT_EQ(bus.notifications().size(), 1u);
  EXPECT_EQ(bus.notifications()[0].summary, "Hushlantern is still running");

  ASSERT_TRUE(shell("configure", map({{"background", false}, {"startAtLogin", true}})).ok());
  EXPECT_FALSE(desktopPresence().backgroundMode);
  EXPECT_FALSE(desktopPresence().trayShown);
  EXPECT_FALSE(calls->singleInstanceListening());
  EXPECT_FALSE(calls->hideOnClose());
  // With the icon gone the user would have no way back to a hidden window, so hiding is refused
  // with an error.
  const MethodResponse refused = shell("hideWindow");
  EXPECT_EQ(refused.kind, MethodResponse::Kind::error);
  EXPECT_EQ(refused.error.code, "no_tray");
  EXPECT_EQ(refused.error.message, "The notification area icon is not available.");
  EXPECT_EQ(shell("Configure").kind, MethodResponse::Kind::notImplemented);
}

// Three steps with the same background mode: the wish alone creates nothing, the wish with the
// opt-in writes the entry, and a request that leaves startAtLogin out counts as not wanted and
// removes it.
TEST_F(BusRig, StartAtLoginNeedsTheOptInToCreateTheEntry) {
  create();
  const QString entry = home.filePath("config/autostart/Quorvanta.Lantern.desktop");
  EXPECT_EQ(shell("configure", map({{"background", true}, {"startAtLogin", true}})).value,
            map({{"loginItem", "off"}}));
  EXPECT_FALSE(QFile::exists(entry));
  EXPECT_EQ(
      shell("configure", map({{"background", true}, {"startAtLogin", true}, {"userOptIn", true}}))
          .value,
      map({{"loginItem", "enabled"}}));
  EXPECT_TRUE(QFile::exists(entry));
  EXPECT_EQ(shell("configure", map({{"background", true}})).value, map({{"loginItem", "off"}}));
  EXPECT_FALSE(QFile::exists(entry));
}

TEST_F(BusRig, TrayRetriesOnItsLadderUntilAWatcherAppears) {
  bus.setWatcherPresent(false);
  create();
  ASSERT_TRUE(shell("configure", map({{"background", true}})).ok());
  EXPECT_FALSE(desktopPresence().trayShown);
  std::vector<std::uint32_t> ladder{calls->trayRetryMs()};
  for (int i = 0; i < 7; ++i) {
    // The virtual clock moves by exactly the delay that is pending, so each pass fires one retry
    // and reads the next delay. Doubling would give 32000 after 16000; the ladder stops at 30000
    // and stays there.
    scheduler.advance(base::Millis(ladder.back()));
    ladder.push_back(calls->trayRetryMs());
  }
  EXPECT_EQ(ladder,
            (std::vector<std::uint32_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
  EXPECT_TRUE(calls->trayRetryPending());
  EXPECT_FALSE(shell("hideWindow").ok());

  // The watcher coming up is the tray coming back.
  bus.setWatcherPresent(true);
  // The clock is not moved here, so it is the watcher's appearance that brings the icon back and
  // not the pending retry.
  ASSERT_TRUE(waitFor([] { return desktopPresence().trayShown; }));
  EXPECT_EQ(bus.trayItems().size(), 1);
  EXPECT_FALSE(calls->trayRetryPending());

  // Background off stops retries.
  ASSERT_TRUE(shell("configure", map({{"background", false}})).ok());
  // A watcher without a host has nobody to draw the icon, so it counts as no tray and a retry is
  // planned.
  bus.setWatcherHost(false);
  ASSERT_TRUE(shell("configure", map({{"background", true}})).ok());
  EXPECT_TRUE(calls->trayRetryPending());
  ASSERT_TRUE(shell("configure", map({{"background", false}})).ok());
  EXPECT_FALSE(calls->trayRetryPending());
  EXPECT_EQ(calls->trayRetryMs(), 0u);
}

TEST_F(BusRig, WatcherRestartAddsIconAndBadgeAgain) {
  create();
  ASSERT_TRUE(shell("configure", map({{"background", true}})).ok());
  ASSERT_TRUE(shell("setBadge", map({{"count", 5}})).ok());
  ASSERT_TRUE(waitFor([&] { return bus.launcherCount() == 5; }));
  EXPECT_TRUE(bus.launcherCountVisible());
  EXPECT_EQ(bus.launcherUri(), "application://Quorvanta.Lantern.desktop");
  EXPECT_EQ(calls->tray().item()->overlayIconPixmap().size(), 1);
  // The count was 5 before the restart too, so only a rising number of updates proves that the
  // badge was sent again.
  const int updates = bus.launcherUpdates();

  bus.restartWatcher();
  ASSERT_TRUE(waitFor([&] { return bus.trayRegistrations() == 2 && bus.trayItems().size() == 1; }));
  ASSERT_TRUE(waitFor([&] { return bus.launcherUpdates() > updates; }));
  EXPECT_EQ(bus.launcherCount(), 5);
  EXPECT_TRUE(desktopPresence().trayShown);

  struct Case {
    EncodableValue count;
    int kept;
  };
  // Negative numbers and text count as 0. The last value is 4294967299, of which the low 32 bits
  // are kept, giving 3. A count of 0 also takes the overlay off the icon.
  const Case cases[] = {{EncodableValue(0), 0},
                        {EncodableValue(-3), 0},
                        {EncodableValue(int64_t{150}), 150},
                        {EncodableValue("7"), 0},
                        {EncodableValue(int64_t{0x100000003}), 3}};
  for (const Case& c : cases) {
    ASSERT_TRUE(shell("setBadge", map({{"count", c.count}})).ok());
    EXPECT_EQ(calls->badgeCount(), c.kept);
    EXPECT_EQ(calls->tray().item()->overlayIconPixmap().size(), c.kept > 0 ? 1 : 0);
  }
}

TEST_F(BusRig, TrayItemAndMenuOverTheBus) {
  create();
  ASSERT_TRUE(shell("configure", map({{"background", true}})).ok());
  ASSERT_EQ(bus.trayItems().size(), 1);
  const QString item = bus.trayItems().first();
  // A second connection plays the desktop's part, so the item is reached over the bus as a panel
  // would reach it.
  QDBusConnection peer =
      QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "qv-tray-peer");
  // The item answers on this thread: wait for replies with the loop running.
  auto peerCall = [&](const QDBusMessage& message) {
    QDBusPendingCall pending = peer.asyncCall(message, 2000);
    waitFor([&] { return pending.isFinished(); });
    return pending.reply();
  };
  auto property = [&](const char* iface, const char* path, const char* name) {
    QDBusMessage get =
        QDBusMessage::createMethodCall(item, path, "org.freedesktop.DBus.Properties", "Get");
    get << QString(iface) << QString(name);
    const QDBusMessage reply = peerCall(get);
    // Properties.Get wraps its answer in a variant, which has to be opened before the value can be
    // read. An error reply has no such value and ends up as an invalid one.
    return reply.arguments().value(0).value<QDBusVariant>().variant();
  };
  EXPECT_EQ(property("org.kde.StatusNotifierItem", kItemPath, "Title").toString(), "Hushlantern");
  EXPECT_EQ(
      property("org.kde.StatusNotifierItem", kItemPath, "Menu").value<QDBusObjectPath>().path(),
      kMenuPath);

  QDBusMessage layout =
      QDBusMessage::createMethodCall(item, kMenuPath, "com.canonical.dbusmenu", "GetLayout");
  // Parent 0 is the root of the menu, depth -1 asks for the whole tree, and an empty list asks for
  // all properties.
  layout << 0 << -1 << QStringList();
  const QDBusMessage reply = peerCall(layout);
  ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  DBusMenuLayout root;
  // The first value of the reply is the layout's revision; the tree is the second.
  reply.arguments().value(1).value<QDBusArgument>() >> root;
  ASSERT_EQ(root.children.size(), 5);
  EXPECT_EQ(root.children[0].properties.value("label").toString(), "Open Hushlantern");
  EXPECT_EQ(root.children[2].properties.value("label").toString(), "Ready for calls");
  // The status line only informs, so it cannot be chosen.
  EXPECT_FALSE(root.children[2].properties.value("enabled").toBool());
  EXPECT_EQ(root.children[4].properties.value("label").toString(), "Quit");

  // Activate shows the window; "Quit" without a listener closes it and
  // still ends the process once it is hidden.
  QDBusMessage activate =
      QDBusMessage::createMethodCall(item, kItemPath, "org.kde.StatusNotifierItem", "Activate");
  activate << 0 << 0;
  peerCall(activate);
  ASSERT_TRUE(waitFor([&] { return window.isVisible(); }));
  QDBusMessage event =
      QDBusMessage::createMethodCall(item, kMenuPath, "com.canonical.dbusmenu", "Event");
  // The arguments are the item id, the event name, a variant with data and a timestamp. Their
  // types have to match the signature, hence the wrapped empty string and the unsigned zero.
  event << kMenuQuit << QString("clicked") << QVariant::fromValue(QDBusVariant(QString())) << 0u;
  peerCall(event);
  ASSERT_TRUE(waitFor([&] { return !window.isVisible(); }));
  // The exit is planned on the scheduler, so hiding the window is not enough; moving the clock
  // lets it run, and one exit with code 0 is recorded.
  scheduler.advance(base::Millis(6000));
  EXPECT_EQ(exits, std::vector<int>{0});
  QDBusConnection::disconnectFromBus("qv-tray-peer");
}

TEST(BadgeIconTest, DrawsTheCountOnARedDisc) {
  const QString screens = QCoreApplication::applicationDirPath() + "/../screens";
  QDir().mkpath(screens);
  const QImage five = drawBadgeIcon(5);
  const QImage many = drawBadgeIcon(150);
  // The pictures are also saved next to the test's folder, so they can be looked at; no check
  // reads them.
  five.save(screens + "/badge_5.png");
  many.save(screens + "/badge_99plus.png");
  for (const QImage& image : {five, many}) {
    ASSERT_EQ(image.size(), QSize(32, 32));
    // The corners lie outside the disc and have to stay transparent, while the point at 16,2 is on
    // the disc above the digits and shows its plain colour.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(31, 31)), 0);
    EXPECT_EQ(QColor(image.pixel(16, 2)), QColor(217, 45, 32));
    int white = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x)
        if (qRed(image.pixel(x, y)) > 240 && qGreen(image.pixel(x, y)) > 240) ++white;
    // Light pixels stand for the digits. The disc's green is 45, far below the limit of 240, so
    // the disc itself is not counted.
    EXPECT_GT(white, 15);
  }
  EXPECT_EQ(drawBadgeIcon(100), many);  // "99+" from 100 on
  EXPECT_NE(drawBadgeIcon(99), many);
  const SniPixmap pixmap = toSniPixmap(five);
  ASSERT_EQ(pixmap.argb.size(), 32 * 32 * 4);
  // Network byte order: alpha first.
  const QRgb top = five.pixel(16, 2);
  // Row 2, column 16 is pixel 2 * 32 + 16 = 80, and with four bytes per pixel it starts at byte
  // 320. Alpha is there and red at 321.
  EXPECT_EQ(static_cast<uchar>(pixmap.argb[(2 * 32 + 16) * 4]), qAlpha(top));
  EXPECT_EQ(static_cast<uchar>(pixmap.argb[(2 * 32 + 16) * 4 + 1]), qRed(top));
}

TEST(TrayRetryTest, Ladder) {
  std::vector<std::uint32_t> got;
  std::uint32_t ms = 0;
  for (int i = 0; i < 8; ++i) got.push_back(ms = nextTrayRetryMs(ms));
  EXPECT_EQ(got, (std::vector<std::uint32_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
  // A delay that is not on the ladder is doubled as well, here just reaching the limit.
  EXPECT_EQ(nextTrayRetryMs(15000), 30000u);
}

TEST_F(BusRig, CallsAreReportedUpdatedAndEnded) {
  create();
  ASSERT_TRUE(shell("configure", map({{"background", true}})).ok());
  ASSERT_TRUE(
      incoming("reportIncomingCall", map({{"uuid", "b-2"}, {"callerName", "Bea & <Co>"}})).ok());
  const auto first = shownWith("Incoming call");
  ASSERT_EQ(first.size(), 1u);
  const FakeDesktopBus::Notification& n = first[0];
  // The notification body is read as markup, so the name is escaped there; the tooltip below shows
  // it as given.
  EXPECT_EQ(n.body, "Bea &amp; &lt;Co&gt;");
  // The list alternates key and label. The key is what comes back when the user chooses, so
  // "default" stands for a click on the body.
  EXPECT_EQ(n.actions, (QStringList{"default", "Open", "answer", "Answer", "decline", "Decline"}));
  // Urgency 2 is the highest of the three levels, critical.
  EXPECT_EQ(n.hints.value("urgency").toInt(), 2);
  EXPECT_EQ(n.hints.value("sound-name").toString(), "phone-incoming-call");
  EXPECT_EQ(n.timeout, 60000);
  EXPECT_EQ(n.replacesId, 0u);
  EXPECT_EQ(calls->trayToolTip(), "Hushlantern: incoming call from Bea & <Co>");

  // A second report of the same call changes nothing; a smaller id leads.
  ASSERT_TRUE(incoming("reportIncomingCall", map({{"uuid", "b-2"}, {"callerName", "Other"}})).ok());
  EXPECT_EQ(shownWith("Incoming call").size(), 1u);
  ASSERT_TRUE(incoming("reportIncomingCall", map({{"uuid", "a-1"}})).ok());
  EXPECT_EQ(shownWith("Incoming call").back().body, "Incoming call");
  EXPECT_EQ(calls->trayToolTip(), "Hushlantern: incoming call from Incoming call");
  EXPECT_EQ(calls->trayStatusLine(), "Incoming call: Incoming call");

  ASSERT_TRUE(incoming("updateCall", map({{"uuid", "b-2"}, {"callerName", "Bea Lind"}})).ok());
  const auto updated = shownWith("Incoming call").back();
  // An update replaces the notification by its id instead of adding another next to it.
  EXPECT_EQ(updated.replacesId, n.id);
  EXPECT_EQ(updated.body, "Bea Lind");
  EXPECT_EQ(calls->activeCalls().at("b-2"), "Bea Lind");
  EXPECT_TRUE(incoming("updateCall", map({{"uuid", "zz"}})).ok());
  // Two reports and one update make three; the update for the unknown id zz succeeded but showed
  // nothing.
  EXPECT_EQ(shownWith("Incoming call").size(), 3u);

  ASSERT_TRUE(incoming("endCall", map({{"uuid", "b-2"}})).ok());
  ASSERT_TRUE(waitFor([&] { return !bus.closedNotifications().empty(); }));
  EXPECT_EQ(bus.closedNotifications().front(), n.id);
  EXPECT_EQ(calls->activeCalls().count("b-2"), 0u);
  // Ending without a uuid is accepted, whereas reporting without one is an error, as the cases
  // below show.
  EXPECT_TRUE(incoming("endCall", map({})).ok());

  struct Bad {
    EncodableValue args;
  };
  // The uuid is missing altogether, has the wrong type or is empty; all three give the same error.
  for (const Bad& b : {Bad{EncodableValue()}, Bad{map({{"uuid", 5}})}, Bad{map({{"uuid", ""}})}}) {
    const MethodResponse r = incoming("reportIncomingCall", b.args);
    EXPECT_EQ(r.error.code, "invalid_argument");
    EXPECT_EQ(r.error.message, "uuid");
  }
  EXPECT_EQ(incoming("ReportIncomingCall").kind, MethodResponse::Kind::notImplemented);
  EXPECT_TRUE(incoming("getVoipToken").value.isNull());
  EXPECT_TRUE(incoming("openSettings").ok());
}

TEST_F(BusRig, AnswerFromTheServerEndsTheAlertAndReachesTheListenerOnce) {
  create();
  listenIncoming();
  const MethodResponse drained = incoming("getPendingPushes");
  // Nothing was waiting, and the answer is then an empty list and not null.
  EXPECT_EQ(drained.value, EncodableValue(EncodableList{}));
  ASSERT_TRUE(incoming("reportIncomingCall", map({{"uuid", "c1"}, {"callerName", "Mira"}})).ok());
  const uint id = shownWith("Incoming call").at(0).id;

  // Another client's signal cannot answer the call.
  bus.forgeActionInvoked(id, "answer");
  settle(200);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(calls->activeCalls().size(), 1u);

  EXPECT_FALSE(window.isVisible());
  bus.invokeAction(id, "answer");
  ASSERT_TRUE(waitFor([&] { return !events.empty(); }));
  // The one signal from the real server has several effects: the event, the window coming up, the
  // call leaving the list and the notification being closed.
  EXPECT_EQ(events.at(0), map({{"type", "answered"}, {"uuid", "c1"}}));
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(calls->activeCalls().empty());
  ASSERT_TRUE(waitFor([&] { return bus.closedNotifications().size() == 1; }));

  // The id is no longer ours; a repeat does nothing.
  bus.invokeAction(id, "answer");
  // The same answer also comes by the other route, as an activation string. The call is no longer
  // active, so neither route adds an event.
  calls->handleToastActivation("action=answer&uuid=c1");
  settle(200);
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(BusRig, ActivationsAsTheyCome) {
  create();
  listenIncoming();
  incoming("getPendingPushes");
  ASSERT_TRUE(incoming("reportIncomingCall", map({{"uuid", "c2"}, {"callerName", "Ola"}})).ok());
  const uint id = shownWith("Incoming call").at(0).id;

  // Decline: ended, window left alone.
  bus.invokeAction(id, "decline");
  ASSERT_TRUE(waitFor([&] { return !events.empty(); }));
  EXPECT_EQ(events.back(), map({{"type", "ended"}, {"uuid", "c2"}}));
  EXPECT_FALSE(window.isVisible());

  // A body click on a ringing call: shown again, same caller, no event.
  ASSERT_TRUE(incoming("reportIncomingCall", map({{"uuid", "c3"}, {"callerName", "Pia"}})).ok());
  const auto before = shownWith("Incoming call").size();
  // Opening does not answer the call. The alert is shown once more so that the user can still
  // choose, and no event goes out.
  bus.invokeAction(shownWith("Incoming call").back().id, "default");
  ASSERT_TRUE(waitFor([&] { return shownWith("Incoming call").size() == before + 1; }));
  EXPECT_EQ(shownWith("Incoming call").back().body, "Pia");
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(events.size(), 1u);

  // An opened push for a call not shown: remembered, one push event.
  window.hide();
  calls->handleToastActivation("action=open&uuid=c9&ringId=r1&sealed=s1");
  ASSERT_TRUE(waitFor([&] { return events.size() == 2; }));
  EXPECT_EQ(events.back(),
            map({{"type", "push"}, {"uuid", "c9"}, {"ringId", "r1"}, {"sealed", "s1"}}));
  EXPECT_TRUE(calls->openedPushCalls().contains("c9"));
  EXPECT_TRUE(window.isVisible());
  // Its later update rings it on the desktop.
  ASSERT_TRUE(incoming("updateCall", map({{"uuid", "c9"}, {"callerName", "Ru"}})).ok());
  EXPECT_EQ(shownWith("Incoming call").back().body, "Ru");
  EXPECT_FALSE(calls->openedPushCalls().contains("c9"));

  // Unparsable: only the window.
  window.hide();
  // The action "call" is not a known one, so parsing yields no uuid and there is nothing to
  // report, but the window still comes up.
  calls->handleToastActivation("action=call&uuid=c1");
  EXPECT_TRUE(window.isVisible());
  settle(50);
  EXPECT_EQ(events.size(), 2u);
}

TEST_F(BusRig, EventsWaitInPendingTxtUntilCollected) {
  create();
  // With no listener the events go to the file. These 21 and the push make 22, of which the newest
  // 20 stay, so e0 and e1 drop out.
  for (int i = 0; i < 21; ++i)
    calls->deliverCallAlertEvent({"ended", "e" + std::to_string(i), {}, {}});
  calls->deliverCallAlertEvent({"push", "p1", "r", "s"});
  QFile file(pendingFile());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  EXPECT_EQ(text.count('\n'), 20);
  EXPECT_FALSE(text.contains("e0\n"));
  EXPECT_FALSE(text.contains("e1\n"));
  EXPECT_TRUE(text.endsWith("push\tp1\tr\ts\n"));
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(pendingFile()).constData(), &info), 0);
  // The file names calls and holds the push data, so only the user may read or write it.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // No temporary file is left behind after the writes.
  EXPECT_FALSE(QFile::exists(pendingFile() + ".tmp"));

  // A later start finds them; collecting splits pushes from the rest.
  host.shutdown();
  engine::PluginHost second;
  second.setTopLevelWindow(&window);
  DesktopCallsOptions options;
  options.sessionBusAddress = bus.address();
  options.scheduler = &scheduler;
  DesktopCalls* again =
      createDesktopCalls(second.registrarForPlugin("QuorvantaAudioPlugin"), options);
  EXPECT_EQ(again->pendingEvents().size(), 20u);

  std::vector<EncodableValue> got;
  engine::EventStreamListener stream(second.appMessenger(), kIncomingCallEvents,
                                     [&](const engine::StreamEvent& e) { got.push_back(e.value); });
  settle(50);
  engine::MethodChannel channel(second.appMessenger(), kIncomingCallChannel);
  std::optional<MethodResponse> pushes;
  channel.invokeMethod("getPendingPushes", {}, [&](MethodResponse r) { pushes = std::move(r); });
  // Of the 20 stored events one is a push and comes in the reply; the other 19 go to the listener.
  ASSERT_TRUE(waitFor([&] { return pushes.has_value() && got.size() == 19; }));
  EXPECT_EQ(pushes->value,
            EncodableValue(EncodableList{
                map({{"type", "push"}, {"uuid", "p1"}, {"ringId", "r"}, {"sealed", "s"}})}));
  EXPECT_EQ(got.front(), map({{"type", "ended"}, {"uuid", "e2"}}));
  // Everything was handed over, so the file is gone and a further start does not deliver the
  // events again.
  EXPECT_FALSE(QFile::exists(pendingFile()));
  second.shutdown();
}

TEST_F(BusRig, CollectingWithoutAListenerWritesTheRestBack) {
  create();
  calls->deliverCallAlertEvent({"answered", "c1", {}, {}});
  calls->deliverCallAlertEvent({"push", "c2", "r", "s"});
  calls->deliverCallAlertEvent({"ended", "c3", {}, {}});
  const MethodResponse r = incoming("getPendingPushes");
  EXPECT_EQ(r.value, EncodableValue(EncodableList{map(
                         {{"type", "push"}, {"uuid", "c2"}, {"ringId", "r"}, {"sealed", "s"}})}));
  QFile file(pendingFile());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Only the push left with the reply. The other two had no listener to go to, so they stay in the
  // file in their old order instead of being lost.
  EXPECT_EQ(file.readAll(), "answered\tc1\nended\tc3\n");
}

TEST_F(BusRig, MessageAlertsAndReadiness) {
  create();
  ASSERT_TRUE(shell("notify", map({{"title", "a<b & c"}, {"body", "hi"}})).ok());
  ASSERT_TRUE(
      shell("notify", map({{"title", "t"}, {"body", "b"}, {"silent", true}, {"flash", false}}))
          .ok());
  ASSERT_TRUE(waitFor([&] { return bus.notifications().size() == 2; }));
  const auto shown = bus.notifications();
  EXPECT_EQ(shown[0].summary, "a&lt;b &amp; c");
  EXPECT_EQ(shown[0].hints.value("sound-name").toString(), "message-new-instant");
  EXPECT_FALSE(shown[0].hints.contains("suppress-sound"));
  EXPECT_EQ(shown[0].timeout, -1) << "the server's own time";
  // A silent message carries the hint to suppress sound in place of a sound name, not both.
  EXPECT_TRUE(shown[1].hints.value("suppress-sound").toBool());
  EXPECT_FALSE(shown[1].hints.contains("sound-name"));
  EXPECT_NE(shown[0].id, shown[1].id);

  // A click on a message shows the window.
  settle(50);
  bus.invokeAction(shown[0].id, "default");
  ASSERT_TRUE(waitFor([&] { return window.isVisible(); }));

  EXPECT_EQ(
      incoming("readiness").value,
      map({{"notificationsEnabled", true}, {"doNotDisturb", false}, {"pushAvailable", false}}));
  // Do not disturb comes from the server's Inhibited property. It does not change
  // notificationsEnabled.
  bus.setInhibited(true);
  EXPECT_EQ(
      incoming("readiness").value,
      map({{"notificationsEnabled", true}, {"doNotDisturb", true}, {"pushAvailable", false}}));
  // With no server on the bus the permission is refused, and reporting a call fails with the
  // error's text.
  bus.setNotificationsPresent(false);
  EXPECT_EQ(incoming("requestNotificationPermission").value, EncodableValue(false));
  const MethodResponse failed = incoming("reportIncomingCall", map({{"uuid", "x"}}));
  EXPECT_EQ(failed.error.code, "incoming_call_failed");
  EXPECT_FALSE(failed.error.message.empty());
  // A call whose alert could not be shown is not kept, so it does not linger as ringing.
  EXPECT_TRUE(calls->activeCalls().empty());
}

TEST_F(BusRig, QuitTellsTheApplicationAndEndsOnceTheWindowHides) {
  create();
  ASSERT_TRUE(shell("configure", map({{"background", true}})).ok());
  std::vector<EncodableValue> shellEvents;
  engine::EventStreamListener stream(
      host.appMessenger(), kShellEvents,
      [&](const engine::StreamEvent& e) { shellEvents.push_back(e.value); });
  settle(50);
  window.show();
  // With a listener present the application is told to quit and closes its window itself; the tray
  // menu test covers the case without a listener.
  calls->quit();
  ASSERT_TRUE(waitFor([&] { return !shellEvents.empty(); }));
  EXPECT_EQ(shellEvents[0], map({{"type", "quit"}}));
  scheduler.advance(base::Millis(6000));
  EXPECT_TRUE(exits.empty());  // still visible: counted
  window.hide();
  // The exit waits for the window to be hidden, so the same 6000 ms that did nothing while it was
  // visible now end the process, once and with code 0.
  scheduler.advance(base::Millis(6000));
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_FALSE(desktopPresence().trayShown);
}

}  // namespace
}  // namespace qv::desktop_calls

/*
 * Exercises deep links from the text check up to a link arriving on the application's event
 * channel. The fixture registers the plug-in against an in-process messenger and a real widget,
 * with its socket in a temporary runtime folder. Clients run on worker threads and block there,
 * while the test thread keeps turning the Qt event loop so that the receiving side can work. Links
 * that arrive are collected in order in one vector, which the tests compare.
 */
#include "runner/deep_links.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QWidget>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "engine/event_channel.h"
#include "engine/in_process_messenger.h"
#include "engine/plugin_registrar.h"
#include "runner/desktop_calls.h"

namespace qv::runner {
namespace {

TEST(DeepLinkText, OnlyBoundedLinksOfOurSchemesAreTaken) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"quorvanta-lantern://join?host=example.org&invite=abcd", true},
      {"QUORVANTA-LANTERN://join?invite=abcd", true},
      {"https://example.org/i/abcd", true},
      {"http://example.org/i/abcd", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"quorvanta-lantern:join", false},
      {"https://example.org/a b", false},
      {"https://example.org/\n", false},
      {"https://example.org/\xc3\xa9", false},
      {"", false},
      {"https://" + std::string(kMaxLinkBytes - 8, 'a'), true},
      {"https://" + std::string(kMaxLinkBytes - 7, 'a'), false},
  };
  for (const Case& c : cases) {
    // The failure message is cut to 60 bytes because two rows are as long as the limit.
    EXPECT_EQ(isAcceptedLink(c.text), c.accepted) << c.text.substr(0, 60);
  }
  // Switches and plain words are passed over, and a link behind a leading dash counts as a switch,
  // not as a link.
  EXPECT_EQ(launchLink({"--background", "-https://x.org", "room", "https://x.org/i/abcd"}),
            std::optional<std::string>("https://x.org/i/abcd"));
  EXPECT_EQ(launchLink({"--background", "file:///tmp/x"}), std::nullopt);
}

// Gives the plug-in just what these tests need: a messenger, a window and an owner. The messenger
// and window are borrowed and must outlive it.
class LinkRegistrar : public engine::PluginRegistrar {
 public:
  LinkRegistrar(engine::BinaryMessenger& messenger, QWidget* window)
      : messenger_(messenger), window_(window) {}
  const std::string& pluginName() const override { return name_; }
  engine::BinaryMessenger& messenger() override { return messenger_; }
  // Ends the test program if the plug-in ever asks for textures, since there is no registrar to
  // return.
  engine::TextureRegistrar& textureRegistrar() override { std::abort(); }
  // Takes ownership, so the plug-in lives until dropPlugin, the registrar's end or another
  // addPlugin.
  void addPlugin(std::unique_ptr<engine::Plugin> plugin) override { plugin_ = std::move(plugin); }
  QWidget* topLevelWindow() override { return window_; }
  int registerTopLevelWindowEventDelegate(engine::TopLevelWindowEventDelegate) override {
    return 0;
  }
  void unregisterTopLevelWindowEventDelegate(int) override {}
  void dropPlugin() { plugin_.reset(); }

 private:
  std::string name_ = "DeepLinksPlugin";
  engine::BinaryMessenger& messenger_;
  QWidget* window_;
  std::unique_ptr<engine::Plugin> plugin_;
};

// Runs the event loop until the future is ready (bounded).
template <typename T>
T awaitOnLoop(std::future<T>& future) {
  QElapsedTimer clock;
  clock.start();
  // A zero wait only polls the future. Blocking here would stop the event loop that the worker's
  // request depends on.
  while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
         clock.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return future.get();
}

// Sends raw bytes as another process would; returns what came back.
std::string sendRaw(const QString& path, QByteArray request) {
  // Path and request are captured by copy, and the socket is created inside the worker so that it
  // belongs to that thread. The thread runs no event loop, hence the blocking waitFor calls.
  std::future<std::string> answer = std::async(std::launch::async, [path, request] {
    QLocalSocket socket;
    socket.connectToServer(path);
    // A text of its own keeps a failed connection apart from an empty answer, which the tests read
    // as a dropped request.
    if (!socket.waitForConnected(5000)) return std::string("no connection");
    socket.write(request);
    socket.waitForBytesWritten(5000);
    // Received bytes gather in the socket's buffer until the peer disconnects or 5 seconds pass
    // without new data; readAll then takes them together.
    while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(5000)) {
    }
    return socket.readAll().toStdString();
  });
  return awaitOnLoop(answer);
}

class DeepLinksPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime_.isValid());
    saved_ = qgetenv("XDG_RUNTIME_DIR");
    // Must come before the path is worked out and the plug-in registers, so that both use the
    // temporary folder and not the user's running instance.
    qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
    path_ = deepLinkSocketPath(kAppIdentity.userModelId);
    registerDeepLinksPlugin(&registrar_);
  }
  void TearDown() override {
    // The listener goes while the plug-in is still there to see it leave, and the plug-in goes
    // before the runtime folder's variable changes back.
    listener_.reset();
    registrar_.dropPlugin();
    qputenv("XDG_RUNTIME_DIR", saved_);
  }

  // Kept out of SetUp so that a test can hand over links before anyone listens.
  void listen() {
    listener_ = std::make_unique<engine::EventStreamListener>(
        messenger_.appSide(), kDeepLinksChannel, [this](const engine::StreamEvent& e) {
          // Events that carry no string are ignored.
          if (const std::string* link = e.value.get<std::string>()) links_.push_back(*link);
        });
  }
  // The hand-over blocks its caller, so it runs on a worker while this thread serves the loop.
  // Returns whether the link was taken.
  bool handOver(const std::string& link) {
    std::future<bool> taken = std::async(
        std::launch::async, [this, link] { return handLinkToRunningInstance(path_, link, 5000); });
    return awaitOnLoop(taken);
  }
  // Until `count` links arrived (bounded).
  void awaitLinks(std::size_t count) {
    QElapsedTimer clock;
    clock.start();
    // Running out of time is not reported here; the caller's comparison of links_ shows what is
    // missing.
    while (links_.size() < count && clock.elapsed() < 10000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
  }

  QTemporaryDir runtime_;
  QByteArray saved_;
  QString path_;
  // The messenger and window stand before registrar_, which keeps references to them, because
  // members are destroyed in reverse order.
  engine::InProcessMessenger messenger_;
  QWidget window_;
  LinkRegistrar registrar_{messenger_.platformSide(), &window_};
  std::unique_ptr<engine::EventStreamListener> listener_;
  std::vector<std::string> links_;
};

TEST_F(DeepLinksPluginTest, ALinkHandedOverIsStreamedAndShowsTheWindow) {
  listen();
  const std::string link = "quorvanta-lantern://join?host=example.org&invite=abcd";
  ASSERT_TRUE(handOver(link));
  awaitLinks(1);
  EXPECT_EQ(links_, std::vector<std::string>{link});
  // The test never shows the window itself, so being visible is the plug-in's doing.
  EXPECT_TRUE(window_.isVisible());
}

// The application listens only after the plug-ins registered.
TEST_F(DeepLinksPluginTest, LinksBeforeAnyoneListensAreKeptInOrder) {
  ASSERT_TRUE(handOver("https://example.org/i/first"));
  ASSERT_TRUE(handOver("https://example.org/i/second"));
  // Both links were already acknowledged with no listener present, so whatever arrives from here
  // on was kept for the first one.
  listen();
  awaitLinks(2);
  EXPECT_EQ(links_, (std::vector<std::string>{"https://example.org/i/first",
                                              "https://example.org/i/second"}));
}

TEST_F(DeepLinksPluginTest, RequestsThatAreNotAnAcceptedLinkAreDroppedUnanswered) {
  listen();
  const QByteArray cases[] = {
      "show\n",
      "link file:///etc/passwd\n",
      "link http://example.org/i/abcd\n",
      "link https://example.org/a b\n",
      "link https://example.org/i/abcd",  // never ended
      "LINK https://example.org/i/abcd\n",
      "link \n",
      QByteArray("link https://") + QByteArray(static_cast<int>(kMaxLinkBytes), 'a') + "\n",
      QByteArray("link https://example.org/\0x\n", 27),
  };
  for (const QByteArray& request : cases) {
    SCOPED_TRACE(request.left(60).toStdString());
    EXPECT_EQ(sendRaw(path_, request), "");
  }
  // Still serving, and only the good one arrived.
  EXPECT_EQ(sendRaw(path_, "link https://example.org/i/good\n"), "ok\n");
  // The refused requests went first, so a link wrongly taken from one of them would stand before
  // the good one.
  awaitLinks(1);
  EXPECT_EQ(links_, std::vector<std::string>{"https://example.org/i/good"});
}

TEST_F(DeepLinksPluginTest, ASecondServerLeavesTheLiveSocketAlone) {
  DeepLinkServer other([](const std::string&) {});
  // The plug-in has been listening on this path since SetUp, so the second server must fail
  // without removing the socket.
  EXPECT_FALSE(other.listen(path_));
  listen();
  // Had the second server taken over the path, this link would end in its empty callback and never
  // reach links_.
  ASSERT_TRUE(handOver("https://example.org/i/abcd"));
  awaitLinks(1);
  EXPECT_EQ(links_.size(), 1u);
}

}  // namespace
}  // namespace qv::runner

// The root with the real visualizer, as the program runs it: the renderer
// library's plug-in registered on the plug-ins' side of the host's
// messenger with a texture registrar that shows frames, and the library
// opened by the root beside this test's executable (a link to the built
// library, so the root gets the very copy the plug-in lives in). A
// listener in a live room of the fake server sees the stage draw.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>

#include <memory>
#include <string>
#include <vector>

#include "accounts/account_controller.h"
#include "accounts/account_live_access.h"
#include "accounts/testing/scripted_account_api.h"
#include "base/clock.h"
#include "base/detached_task.h"
#include "base/qt_scheduler.h"
#include "base/testing/eventually.h"
#include "engine/plugin_host.h"
#include "engine/plugin_registrar.h"
#include "fake_app_host.h"
#include "fake_audio_plugin/fake_audio_plugin.h"
#include "main/quorvanta_app.h"
#include "main/state/quorvanta_app_state.h"
#include "main/wiring/account_wiring.h"
#include "main/wiring/main_screen_wiring.h"
#include "main/wiring/server_wiring.h"
#include "main/wiring/visualizer_wiring.h"
#include "native_visualizer/ffi_native_renderer.h"
#include "native_visualizer/ui/native_renderer_stage.h"
#include "room_server_rig.h"
#include "session/session_service.h"
#include "session/ui/app_shell.h"
#include "store_host.h"
#include "terms/terms_store.h"
#include "v2_client/v2_connection.h"
#include "visualizer_plugin/texture/lumastage_plugin_c_api.h"

namespace qv::app {
namespace {

using room_media::SessionPhase;

// The host's messenger and a real texture registrar for the plug-in.
class VisualizerRegistrar final : public engine::PluginRegistrar {
 public:
  explicit VisualizerRegistrar(engine::TextureRegistrar& textures) : textures_(textures) {}
  ~VisualizerRegistrar() override {
    while (!plugins_.empty()) plugins_.pop_back();
  }
  const std::string& pluginName() const override { return name_; }
  engine::BinaryMessenger& messenger() override { return testing::pluginMessenger(); }
  engine::TextureRegistrar& textureRegistrar() override { return textures_; }
  void addPlugin(std::unique_ptr<engine::Plugin> plugin) override {
    plugins_.push_back(std::move(plugin));
  }
  QWidget* topLevelWindow() override { return nullptr; }
  int registerTopLevelWindowEventDelegate(engine::TopLevelWindowEventDelegate) override {
    return 0;
  }
  void unregisterTopLevelWindowEventDelegate(int) override {}

 private:
  std::string name_ = "LumastagePlugin";
  engine::TextureRegistrar& textures_;
  std::vector<std::unique_ptr<engine::Plugin>> plugins_;
};

class TexturesHost final : public testing::FakeAppHost {
 public:
  // The views go before the textures they show, the plug-in before the
  // registrar it registered with.
  ~TexturesHost() override {
    container.reset();
    registrar.reset();
  }
  engine::TextureRegistrar& textureRegistrar() override { return plugins.textureRegistrar(); }
  engine::PluginHost plugins;
  std::unique_ptr<VisualizerRegistrar> registrar =
      std::make_unique<VisualizerRegistrar>(plugins.textureRegistrar());
};

constexpr const char* kToken = "member-token-visualizer";

class VisualizerRoot : public ::testing::Test {
 protected:
  VisualizerRoot() : stores(persistence::AppPersistenceProviders::native(host.messenger())) {
    EXPECT_TRUE(rig.start());
    testing::RoomServerRig::seedMemberToken(stores, kToken);
    LumastagePluginRegisterWithRegistrar(host.registrar.get());
    QuorvantaAppProps props;
    props.arguments = {"hushlantern"};
    props.liveOrigin = rig.liveOrigin();
    props.accountApi = api;
    view = std::make_unique<QuorvantaApp>(props, host);
  }
  ~VisualizerRoot() override {
    subscription = {};
    if (view) view->state().dispose();
    view.reset();
    testing::RoomServerRig::forgetMemberToken(stores);
  }
  QuorvantaAppState& state() { return view->state(); }

  void joinToListen() {
    state().start();
    ASSERT_TRUE(base::testing::eventually([&] { return state().termsStore()->loaded(); }));
    QCoro::waitFor(state().termsStore()->accept());
    ASSERT_TRUE(
        base::testing::eventually([&] { return state().servers()->originServicesStarted(); }));
    v2::V2Connection* link = state().sharedV2Link();
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(base::testing::eventually([&] { return link->isReady(); }));
    bool joined = false;
    auto joining = [](QuorvantaAppState& s, bool& done) -> QCoro::Task<> {
      QCoro::Task<> join = s.prepareAndJoin("lobby", "Ann", true);
      co_await std::move(join);
      done = true;
    };
    state().setShellState(state().shellState().copyWith({.listenOnly = true}));
    base::runDetached(joining(state(), joined), "join");
    ASSERT_TRUE(base::testing::eventually(
        [&] { return state().sessionService()->current().phase == SessionPhase::connected; }));
    ASSERT_TRUE(base::testing::eventually([&] { return joined; }));
  }

  // Real time: the render thread draws on the steady clock (bounded).
  template <typename Pred>
  bool within(int ms, Pred pred) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
      if (timer.elapsed() > ms) return false;
      base::testing::handleEventsOrWait(10);
    }
    return true;
  }
  void settle(int ms) {
    within(ms, [] { return false; });
  }
  void save(const QImage& image, const char* name) {
    QDir().mkpath(QStringLiteral(QV_SCREENS_DIR));
    image.save(QStringLiteral(QV_SCREENS_DIR "/") + QString::fromLatin1(name));
  }
  // Pixels of the stage that are neither the empty stage's fill nor black.
  static int drawnPixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); y += 2) {
      for (int x = 0; x < image.width(); x += 2) {
        const QColor c = image.pixelColor(x, y);
        if (c != QColor(0x05, 0x08, 0x10) && (c.red() + c.green() + c.blue()) > 30) ++n;
      }
    }
    return n;
  }

  TexturesHost host;
  tools::FakeAudioPlugin plugin{testing::pluginMessenger()};
  persistence::AppPersistenceProviders stores;
  testing::RoomServerRig rig;
  base::QtScheduler scheduler;
  base::RealClock clock;
  std::shared_ptr<account::testing::ScriptedAccountApi> api =
      std::make_shared<account::testing::ScriptedAccountApi>(scheduler, clock);
  std::unique_ptr<QuorvantaApp> view;
  base::Subscription subscription;
  int frameMetrics = 0;
};

TEST_F(VisualizerRoot, TheStageShowsTheRenderersFramesAndAPressLaunchesAFirework) {
  joinToListen();
  if (HasFatalFailure()) return;
  VisualizerWiring* visualizer = state().visualizer();
  ASSERT_NE(visualizer, nullptr);
  ASSERT_NE(visualizer->renderer(), nullptr);
  subscription = visualizer->renderer()->events().subscribe([this](const auto& e) {
    if (e.frameMicros && *e.frameMicros > 0) ++frameMetrics;
  });
  view->resize(960, 540);
  view->show();
  // As a listener without an account: the welcome page gives way.
  ASSERT_TRUE(within(20000, [&] {
    return view->findChild<QAbstractButton*>(QStringLiteral("welcome-watch-stream")) != nullptr;
  }));
  view->findChild<QAbstractButton*>(QStringLiteral("welcome-watch-stream"))->click();
  ASSERT_TRUE(within(20000, [&] {
    auto* button = view->findChild<QAbstractButton*>(QStringLiteral("welcome-watch-stream"));
    return button == nullptr || !button->isVisible();
  }));

  session_ui::AppShell* screen = state().mainScreen()->shell();
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(base::testing::eventually([&] { return screen->stage() != nullptr; }));
  auto* stage = dynamic_cast<visualizer::NativeRendererStage*>(screen->stage()->view());
  ASSERT_NE(stage, nullptr);
  // Frames are slow on a loaded machine's software renderer (one whose
  // read-back outlasts the render thread's GPU wait is dropped, and the
  // stage keeps to a share of a core), not gone: the bounds are generous.
  ASSERT_TRUE(within(420000, [&] { return stage->textureShown() && frameMetrics >= 3; }))
      << "texture " << stage->textureShown() << ", frames " << frameMetrics;
  settle(300);
  auto* banner = stage->findChild<QLabel*>(QStringLiteral("visualizerStatus"));
  ASSERT_NE(banner, nullptr);
  EXPECT_FALSE(banner->isVisible()) << banner->text().toStdString();
  EXPECT_TRUE(stage->inputEnabled());
  auto* ffi = dynamic_cast<visualizer::FfiNativeRenderer*>(visualizer->renderer());
  ASSERT_NE(ffi, nullptr);
  ASSERT_TRUE(ffi->currentTextureId().has_value());
  const std::int64_t textureId = *ffi->currentTextureId();
  const QImage first = stage->grab().toImage();
  save(view->grab().toImage(), "visualizer-stage.png");
  EXPECT_GT(drawnPixels(first), first.width() * first.height() / 4 / 10)
      << "the stage is the renderer's picture, not the empty fill";

  // Signed in (a guest's press asks for an account), a press in the middle
  // of the stage launches a firework there.
  QCoro::waitFor(state().accounts()->controller()->login("ann", "pw"));
  ASSERT_TRUE(within(20000, [&] { return !state().accounts()->liveAccess()->guestLocked(); }));
  settle(300);
  const QPointF centre(stage->width() / 2.0, stage->height() / 2.0);
  const QPointF global = stage->mapToGlobal(centre);
  QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(stage, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(stage, &release);
  const int pressedAt = frameMetrics;
  ASSERT_TRUE(within(420000, [&] { return frameMetrics >= pressedAt + 12; }))
      << "frames since the press " << frameMetrics - pressedAt;
  save(view->grab().toImage(), "visualizer-fireworks.png");

  // Hidden, the stage draws no more frames.
  visualizer->chooseStageVisibility(false);
  ASSERT_TRUE(within(30000, [&] {
    const int before = frameMetrics;
    settle(800);
    return frameMetrics == before;
  }));

  // Exit detaches the texture, which joins the render thread, before the
  // renderer is destroyed.
  EXPECT_EQ(host.requestExit(), engine::ExitResponse::exit);
  EXPECT_FALSE(host.plugins.textureRegistrar().copyFrame(textureId, 1, 1, [](const auto&) {}));
  // Later tests of the run start signed out.
  QCoro::waitFor(state().accounts()->controller()->logout());
  state().dispose();
}

}  // namespace
}  // namespace qv::app

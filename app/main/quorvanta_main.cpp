#include "main/quorvanta_main.h"

#include <QSslCertificate>
#include <QSslConfiguration>

#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "base/ui/localizations_delegate.h"
#include "engine/app_host.h"
#include "games_ui/module/ui/games_widget_screens.h"
#include "main/run_quorvanta.h"
#include "main/settings_launcher.h"
#include "main/wiring/toy_wiring.h"
#include "toys_ui/module/toy_module.h"
#include "toys_ui/ui/toys_ui_localizations.h"
#include "vision/ui/ball_tracking_module.h"

namespace qv::app {

namespace {

// The authorities in the file join the system's for this process only.
void trustExtraAuthorities() {
  const QByteArray path = qgetenv(kExtraCaVariable);
  if (path.isEmpty()) return;
  const QList<QSslCertificate> authorities =
      QSslCertificate::fromPath(QString::fromLocal8Bit(path));
  if (authorities.isEmpty()) {
    qWarning("%s: no certificate in %s", kExtraCaVariable, path.constData());
    return;
  }
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.addCaCertificates(authorities);
  QSslConfiguration::setDefaultConfiguration(config);
}

}  // namespace

int quorvantaMain(engine::AppHost* host, int argc, const char* const* argv) {
  if (host == nullptr) return 1;
  trustExtraAuthorities();
  QuorvantaAppProps props;
  // A developer's local server stack stands in for the built-in server for
  // one run (scripts/run --dev); unset, the product's own origin applies.
  if (const char* origin = std::getenv(kLiveOriginVariable); origin != nullptr && *origin) {
    props.liveOrigin = origin;
  }
  if (argv != nullptr) {
    for (int i = 0; i < argc; ++i) props.arguments.emplace_back(argv[i] ? argv[i] : "");
  }
  // What this product is made of: the settings launcher's Bluetooth opener
  // goes to the toys module, and the modules go to the core in their order
  // (toys, vision, games).
  const SettingsLauncher launcher(SettingsPlatform::linuxDesktop, processRunner());
  LiveModuleOptions options;
  options.messenger = &host->messenger();
  options.textures = &host->textureRegistrar();
  options.openBluetoothSettings = launcher.bluetooth();
  const LiveModules modules = buildLiveModules(std::move(options));
  props.featureModules = modules.list();
  // Toys stop and disconnect first when the program ends, however it ends.
  std::weak_ptr<toys_ui::ToyModule> toys = modules.toys;
  props.moduleExitSteps.push_back([toys]() -> QCoro::Task<> {
    if (auto t = toys.lock()) co_await t->stopForExit();
  });
  // The camera must not feed a tracker once the plug-ins go.
  std::weak_ptr<tracking::BallTrackingModule> vision = modules.vision;
  props.moduleExitSteps.push_back([vision]() -> QCoro::Task<> {
    if (auto v = vision.lock()) co_await v->shutdown();
  });
  props.extraLocalizations = {std::make_shared<toys_ui::ToysUiLocalizationsDelegate>(),
                              std::make_shared<games::GamesUiLocalizationsDelegate>()};
  return runQuorvanta(*host, std::move(props)) != nullptr ? 0 : 1;
}

}  // namespace qv::app

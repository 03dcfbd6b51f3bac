#include "runner/hushlantern_runner.h"

#include <algorithm>
#include <functional>
#include <memory>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QSessionManager>
#include <QTimer>
#include <cstdio>

#include "base/ui/hit_audit.h"
#include "engine/engine.h"
#include "runner/engine_window.h"
#include "runner/exit_signals.h"
#include "runner/exit_watchdog.h"

namespace qv::runner {
namespace {

constexpr QPoint kWindowOrigin{10, 10};
constexpr QSize kWindowSize{1280, 720};

void printError(const QString& text) {
  std::fprintf(stderr, "hushlantern: %s\n", text.toLocal8Bit().constData());
}

bool saveScreenshot(QWidget& window, const QString& path, QString* error) {
  const QImage image = window.grab().toImage();
  if (image.isNull()) {
    *error = QStringLiteral("the window could not be rendered");
    return false;
  }
  if (!image.save(path, "PNG")) {
    *error = QStringLiteral("cannot write the screenshot to %1").arg(path);
    return false;
  }
  return true;
}

// A shown widget that marks itself as a transitory loading surface
// (property "qv.loading"), like the blank surface before the terms load.
bool stillLoading(QWidget& window) {
  for (const QWidget* w : window.findChildren<QWidget*>()) {
    if (w->isVisible() && w->property("qv.loading").toBool()) return true;
  }
  return false;
}

// The product tests' dead-zone audit, on when they ask for it. Honoured in
// every build: it only reads the widget tree and writes lines to stderr.
void installHitAuditFromEnvironment() {
  if (qEnvironmentVariable(kHitAuditVariable) != QLatin1String("1")) return;
  auto* audit = new ui::HitAudit(
      [](const QString& line) {
        std::fprintf(stderr, "%s\n", line.toUtf8().constData());
        std::fflush(stderr);
      },
      qApp);
  qApp->installEventFilter(audit);
  std::fprintf(stderr, "hit-audit: on\n");
}

}  // namespace

RunnerOptions defaultRunnerOptions() {
  RunnerOptions options;
  options.dataFolder =
      QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data"));
  options.screenshotPath = qEnvironmentVariable(kScreenshotVariable);
  options.desktopCalls = linuxDesktopCalls();
  return options;
}

int runHushlantern(const std::vector<std::string>& arguments, const RunnerOptions& options) {
  const DesktopCalls& desktop = options.desktopCalls;
  // The identity comes first: the single-instance lookup is keyed by it.
  desktop.setIdentity(kAppIdentity);
  if (desktop.handOffToRunningInstance(arguments)) return 0;
  if (desktop.forwardToRunningInstance(arguments)) return 0;

  // Hiding the window (background mode) must not end the program; the
  // window's own destruction does.
  QApplication::setQuitOnLastWindowClosed(false);
  installHitAuditFromEnvironment();

  engine::EngineProject project = engine::EngineProject::fromDataFolder(options.dataFolder);
  project.entrypointArguments = arguments;

  ExitWatchdog& watchdog = options.watchdog ? *options.watchdog : processExitWatchdog();
  EngineWindow window(std::move(project), desktop, watchdog);
  window.setStartHidden(desktop.startHidden(arguments));

  int exitCode = 0;
  if (!options.screenshotPath.isEmpty()) {
    const QString path = options.screenshotPath;
    window.setFirstFrameHandler([&window, &exitCode, path] {
      // One more turn of the loop so that the shown window is laid out, and
      // then as many as it takes for loading surfaces to settle (bounded).
      auto shoot = std::make_shared<std::function<void(int)>>();
      *shoot = [&window, &exitCode, path, shoot](int turnsLeft) {
        if (turnsLeft > 0 && stillLoading(window)) {
          QTimer::singleShot(20, &window, [shoot, turnsLeft] { (*shoot)(turnsLeft - 1); });
          return;
        }
        QString error;
        if (!saveScreenshot(window, path, &error)) {
          printError(error);
          exitCode = 1;
        }
        window.destroyWindow();
        *shoot = nullptr;
      };
      QTimer::singleShot(0, &window, [shoot] { (*shoot)(250); });
    });
  }

  // Every end the program sees runs the application's ordered exit: the
  // window's close, a signal, the session ending, or a loop ended from
  // elsewhere. The exit watchdog bounds each.
  const auto budget = std::max(ExitSignals::kBudget, ExitWatchdog::defaultDelay());
  ExitSignals exitSignals(
      watchdog, [&window](int) { window.requestQuit(); }, budget);
  QObject::connect(qApp, &QGuiApplication::commitDataRequest, &window,
                   [&window, &watchdog, budget](QSessionManager&) {
                     watchdog.arm(budget);
                     window.requestQuit();
                   });

  if (!window.create(QString::fromUtf8(kWindowTitle), kWindowOrigin, kWindowSize)) {
    printError(window.failureReason());
    return 1;
  }
  window.setQuitOnClose(true);
  QApplication::exec();
  if (window.hasEngine()) {
    // The loop ended without the exit protocol (a session manager's quit):
    // the application still exits in order before the engine goes.
    watchdog.arm(budget);
    window.requestQuit();
    QEventLoop rest;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &rest, [&window, &rest] {
      if (!window.hasEngine()) rest.quit();
    });
    poll.start(10);
    rest.exec();
  }
  return exitCode;
}

}  // namespace qv::runner

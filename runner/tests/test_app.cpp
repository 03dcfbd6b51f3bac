// Stand-in application library for the runner's process tests. Driven by
// the environment:
//   RUNNER_TEST_RECORD  file that receives the arguments, each followed by NUL
//   RUNNER_TEST_MODE    "exit" (default): close the window after the first
//                       frame and approve the exit; "stay": keep running;
//                       "hang": like exit, but the shut-down hangs;
//                       "signal": keep running, mark "quit" and
//                       "exit-requested" as the host asks, and "last-chance"
//                       when the exit watchdog runs its hooks
//   RUNNER_TEST_EXIT_ANSWER "never": leave exit requests unanswered
//   RUNNER_TEST_PRESENCE "1": put the desktop-call part in background mode
//                       with its tray shown, as the desktop shell channel does
//   RUNNER_TEST_MARK    file that receives "ready" once started, "shown"
//                       when the main window is shown (then it closes), and
//                       "visible=0|1" after RUNNER_TEST_VISIBLE_AFTER ms
//                       (then it closes), and "link=<link>" for every link
//                       the deep-links stream delivers
#include <dlfcn.h>

#include <QColor>
#include <QEvent>
#include <QFile>
#include <QPalette>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <chrono>
#include <thread>

#include "engine/app_host.h"
#include "engine/event_channel.h"
#include "engine/export.h"
#include "engine/last_chance.h"

namespace {

class HangingWidget : public QWidget {
 public:
  using QWidget::QWidget;
  ~HangingWidget() override { std::this_thread::sleep_for(std::chrono::seconds(5)); }
};

void mark(const QString& path, const char* line) {
  QFile file(path);
  if (file.open(QIODevice::Append)) file.write(QByteArray(line) + '\n');
}

// Notes the first Show of the main window and then closes it.
class ShowWatcher : public QObject {
 public:
  ShowWatcher(QString path, QObject* parent) : QObject(parent), path_(std::move(path)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && !seen_) {
      seen_ = true;
      mark(path_, "shown");
      auto* window = static_cast<QWidget*>(watched);
      QTimer::singleShot(0, this, [window] { window->close(); });
    }
    return false;
  }

 private:
  QString path_;
  bool seen_ = false;
};

}  // namespace

QV_PLUGIN_EXPORT int quorvanta_app_main(qv::engine::AppHost* host, int argc,
                                        const char* const* argv) {
  const QString recordPath = qEnvironmentVariable("RUNNER_TEST_RECORD");
  if (!recordPath.isEmpty()) {
    QFile record(recordPath);
    if (!record.open(QIODevice::WriteOnly)) return 1;
    for (int i = 0; i < argc; ++i) record.write(argv[i], qstrlen(argv[i]) + 1);
  }
  const QString mode = qEnvironmentVariable("RUNNER_TEST_MODE", QStringLiteral("exit"));

  QWidget* container = host->rootContainer();
  QWidget* root =
      mode == QLatin1String("hang") ? new HangingWidget(container) : new QWidget(container);
  QPalette palette = root->palette();
  palette.setColor(QPalette::Window, QColor(0x33, 0x66, 0xcc));
  root->setPalette(palette);
  root->setAutoFillBackground(true);
  if (!container->layout()) {
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  container->layout()->addWidget(root);
  root->show();

  const QString markPath = qEnvironmentVariable("RUNNER_TEST_MARK");
  if (qEnvironmentVariable("RUNNER_TEST_PRESENCE") == QLatin1String("1")) {
    using SetPresence = void (*)(int32_t, int32_t);
    auto set =
        reinterpret_cast<SetPresence>(dlsym(RTLD_DEFAULT, "QuorvantaDesktopCallsSetPresence"));
    if (set == nullptr) return 1;
    set(1, 1);
  }
  if (!markPath.isEmpty() && mode == QLatin1String("signal")) {
    const std::uint64_t hook =
        qv::engine::addLastChanceHook([markPath] { mark(markPath, "last-chance"); });
    QObject::connect(root, &QObject::destroyed, [hook] { qv::engine::removeLastChanceHook(hook); });
    mark(markPath, "ready");
  } else if (!markPath.isEmpty()) {
    // Everything of ours hangs off the root, which goes before this library
    // is unloaded; the window outlives it.
    QWidget* window = container->window();
    const int visibleAfter = qEnvironmentVariableIntValue("RUNNER_TEST_VISIBLE_AFTER");
    if (visibleAfter > 0) {
      QTimer::singleShot(visibleAfter, root, [window, markPath] {
        mark(markPath, window->isVisible() ? "visible=1" : "visible=0");
        window->close();
      });
    } else {
      window->installEventFilter(new ShowWatcher(markPath, root));
    }
    // Listened to before "ready", as the application does while it starts.
    auto* links = new qv::engine::EventStreamListener(
        host->messenger(), "quorvanta/deep_links/events",
        [markPath](const qv::engine::StreamEvent& e) {
          if (const std::string* link = e.value.get<std::string>()) {
            mark(markPath, ("link=" + *link).c_str());
          }
        });
    QObject::connect(root, &QObject::destroyed, [links] { delete links; });
    mark(markPath, "ready");
  }

  qv::engine::LifecycleHandlers handlers;
  const bool answers = qEnvironmentVariable("RUNNER_TEST_EXIT_ANSWER") != QLatin1String("never");
  handlers.exitRequested = [markPath,
                            answers](std::function<void(qv::engine::ExitResponse)> answer) {
    if (!markPath.isEmpty()) mark(markPath, "exit-requested");
    if (!answers) {
      new std::function<void(qv::engine::ExitResponse)>(std::move(answer));  // kept, unanswered
      return;
    }
    answer(qv::engine::ExitResponse::exit);
  };
  handlers.quitRequested = [markPath] {
    if (!markPath.isEmpty()) mark(markPath, "quit");
  };
  host->setLifecycleHandlers(std::move(handlers));
  if (mode != QLatin1String("stay") && mode != QLatin1String("signal")) {
    host->addNextFrameCallback([root] { root->window()->close(); });
  }
  host->scheduleFrame();
  return 0;
}

// Stand-in application library for the runner's process tests. Driven by
// the environment:
//   RUNNER_TEST_RECORD  file that receives the arguments, each followed by NUL
//   RUNNER_TEST_MODE    "exit" (default): close the window after the first
//                       frame and approve the exit; "stay": keep running;
//                       "hang": like exit, but the shut-down hangs
#include <QColor>
#include <QFile>
#include <QPalette>
#include <QVBoxLayout>
#include <QWidget>
#include <chrono>
#include <thread>

#include "engine/app_host.h"
#include "engine/export.h"

namespace {

class HangingWidget : public QWidget {
 public:
  using QWidget::QWidget;
  ~HangingWidget() override { std::this_thread::sleep_for(std::chrono::seconds(5)); }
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

  qv::engine::LifecycleHandlers handlers;
  handlers.exitRequested = [](std::function<void(qv::engine::ExitResponse)> answer) {
    answer(qv::engine::ExitResponse::exit);
  };
  host->setLifecycleHandlers(std::move(handlers));
  if (mode != QLatin1String("stay")) {
    host->addNextFrameCallback([root] { root->window()->close(); });
  }
  host->scheduleFrame();
  return 0;
}

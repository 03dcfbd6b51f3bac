#include "main/run_quorvanta.h"

#include <QLayout>
#include <QVBoxLayout>

#include <memory>

#include "base/qt_scheduler.h"
#include "engine/app_host.h"
#include "main/quorvanta_app_state.h"
#include "room_media/core/call_diag_log.h"

namespace qv::app {

QuorvantaApp* runQuorvanta(engine::AppHost& host, QuorvantaAppProps props) {
  QWidget* container = host.rootContainer();
  if (container == nullptr) return nullptr;
  // Before any view, so the first call events of the run reach the file
  // too; later runs in the same process keep the first mirror.
  room_media::CallDiagLog::instance().enableFile(std::make_shared<base::QtScheduler>());
  auto* view = new QuorvantaApp(std::move(props), host, container);
  QLayout* layout = container->layout();
  if (layout == nullptr) {
    layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  layout->addWidget(view);
  view->show();
  view->state().start();
  host.scheduleFrame();
  return view;
}

}  // namespace qv::app

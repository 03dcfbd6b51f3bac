#include "main/run_quorvanta.h"

#include <QLayout>
#include <QVBoxLayout>

#include "engine/app_host.h"
#include "main/quorvanta_app_state.h"

namespace qv::app {

QuorvantaApp* runQuorvanta(engine::AppHost& host, QuorvantaAppProps props) {
  QWidget* container = host.rootContainer();
  if (container == nullptr) return nullptr;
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

#include "main/run_quorvanta.h"

#include <QLayout>
#include <QVBoxLayout>

#include <memory>

#include "base/detached_task.h"
#include "base/qt_scheduler.h"
#include "engine/app_host.h"
#include "friends/expiring_clipboard.h"
#include "main/state/quorvanta_app_state.h"
#include "persistence/app_persistence_providers.h"
#include "room_media/core/call_diag_log.h"

namespace qv::app {

namespace {

// A clipboard clear scheduled by an earlier run is enforced from now on;
// start-up does not wait for it.
void attachClipboardSchedule(engine::AppHost& host) {
  std::shared_ptr<persistence::AppPersistence> plain =
      persistence::AppPersistenceProviders::native(host.messenger()).plain;
  auto store = std::make_shared<friends::PlainStoreClipboardSchedule>(
      [plain](std::string key) { return plain->read(std::move(key)); },
      [plain](std::string key, std::string value) {
        return plain->write(std::move(key), std::move(value));
      },
      [plain](std::string key) { return plain->remove(std::move(key)); });
  base::runDetached(friends::ExpiringClipboard::instance().attachStore(std::move(store)),
                    "clipboard schedule");
}

}  // namespace

QuorvantaApp* runQuorvanta(engine::AppHost& host, QuorvantaAppProps props) {
  QWidget* container = host.rootContainer();
  if (container == nullptr) return nullptr;
  // Before any view, so the first call events of the run reach the file
  // too; later runs in the same process keep the first mirror.
  room_media::CallDiagLog::instance().enableFile(std::make_shared<base::QtScheduler>());
  attachClipboardSchedule(host);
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

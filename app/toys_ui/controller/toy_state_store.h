// The toy document in the toy module's storage slot
// ("module.toys.state.v1").
#pragma once

#include <memory>

#include <QCoroTask>

#include "feature_api/module_storage.h"
#include "toys_ui/controller/toy_persisted_state.h"

namespace qv::toys_ui {

class ToyStateStore {
 public:
  static constexpr const char* kModuleId = "toys";

  explicit ToyStateStore(std::unique_ptr<feature::ModuleStorage> slot) : slot_(std::move(slot)) {}
  virtual ~ToyStateStore() = default;

  // Malformed or unknown content reads as the defaults (see the outcome);
  // a failure of the storage itself is thrown, so the caller can read
  // again instead of overwriting a document it never saw.
  virtual QCoro::Task<ToyDocumentRead> load();
  // A failed write is ignored: the state stays in memory for the next save.
  virtual QCoro::Task<> save(ToyPersistedState state);

 private:
  std::unique_ptr<feature::ModuleStorage> slot_;
};

}  // namespace qv::toys_ui

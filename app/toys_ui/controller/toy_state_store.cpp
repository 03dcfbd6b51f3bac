/*
 * Turns the slot's text into a toy document and back; missing or empty text skips parsing, and
 * toJson failures are swallowed like write failures.
 */
#include "toys_ui/controller/toy_state_store.h"

namespace qv::toys_ui {

QCoro::Task<ToyDocumentRead> ToyStateStore::load() {
  const std::optional<std::string> text = co_await slot_->read();
  if (!text || text->empty()) co_return ToyDocumentRead{};
  co_return readToyDocument(*text);
}

QCoro::Task<> ToyStateStore::save(ToyPersistedState state) {
  try {
    co_await slot_->write(state.toJson());
  } catch (...) {
  }
}

}  // namespace qv::toys_ui

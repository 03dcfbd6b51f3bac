/*
 * Wraps finished results and classified error texts as calls, so an operation that rejects its
 * arguments still returns something to await.
 */
#include "bp/backend.h"

namespace qv::hapticore {

Call<Unit> readyDone() {
  co_return done();
}

Call<Unit> readyError(std::string text) {
  co_return Done::failure(classifiedError(std::move(text)));
}

Call<uint8_t> readyByteError(std::string text) {
  co_return Outcome<uint8_t>::failure(classifiedError(std::move(text)));
}

Call<int32_t> readyIntError(std::string text) {
  co_return Outcome<int32_t>::failure(classifiedError(std::move(text)));
}

toydev::async::Task<bool> selfCancelled() {
  asio::cancellation_state cs = co_await asio::this_coro::cancellation_state;
  // Any kind of cancellation counts: terminal, partial or total.
  co_return cs.cancelled() != asio::cancellation_type::none;
}

}  // namespace qv::hapticore

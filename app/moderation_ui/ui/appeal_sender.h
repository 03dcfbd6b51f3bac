// The room chat transport's review request (a coroutine) as the
// controller's appeal sender: its failures, at once or later, reach the
// controller as failures.
#pragma once

#include <QCoroTask>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/detached_task.h"
#include "moderation_ui/moderation_controller.h"

namespace qv::moderation_ui {

using AppealRequest = std::function<QCoro::Task<moderation::AppealResult>(
    std::string ref, std::optional<std::string> note)>;

namespace detail {
inline QCoro::Task<> answerAppeal(AppealRequest request, std::string ref,
                                  std::optional<std::string> note,
                                  std::function<void(moderation::AppealAnswer)> answer) {
  moderation::AppealAnswer outcome = std::exception_ptr();
  try {
    QCoro::Task<moderation::AppealResult> asking = request(std::move(ref), std::move(note));
    outcome = co_await std::move(asking);
  } catch (...) {
    outcome = std::current_exception();
  }
  answer(std::move(outcome));
}
}  // namespace detail

inline moderation::AppealSender appealSenderOf(AppealRequest request) {
  return
      [request = std::move(request)](const std::string& ref, const std::optional<std::string>& note,
                                     std::function<void(moderation::AppealAnswer)> answer) {
        base::runDetached(detail::answerAppeal(request, ref, note, std::move(answer)),
                          "review request");
      };
}

}  // namespace qv::moderation_ui

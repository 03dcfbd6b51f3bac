// Helpers shared by the files of V2Connection; not for its users.
#pragma once

#include <QCoroTask>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "base/scheduler.h"
#include "v2_client/v2_failure.h"
#include "v2_client/v2_socket.h"

namespace qv::v2::detail {

// The unqualified name of the exception being handled.
std::string currentExceptionTypeName();
// A failed carrier opening as a connection failure.
V2Failure upgradeFailure(std::exception_ptr error);
// Closes a carrier that is no longer current, a turn later so that it is
// never destroyed inside one of its own callbacks; errors are ignored.
QCoro::Task<> closeAndRelease(base::Scheduler& scheduler, std::unique_ptr<V2Socket> socket,
                              std::optional<int> code, QString reason);

}  // namespace qv::v2::detail

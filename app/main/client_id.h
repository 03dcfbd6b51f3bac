#pragma once
// The installation's client id: "client_" and 8 characters of 0-9a-z, kept
// in the plain store under "quorvanta_client_id".
#include <QCoroTask>

#include <string>
#include <string_view>

namespace qv::persistence {
class AppPersistence;
}

namespace qv::app {

inline constexpr const char* kClientIdKey = "quorvanta_client_id";

bool isClientId(std::string_view text);
// A new id from a secure random source.
std::string newClientId();
// The stored id when it is one; otherwise a new one, written back (a failed
// write is ignored). Never fails.
QCoro::Task<std::string> loadOrCreateClientId(persistence::AppPersistence& plain);

}  // namespace qv::app

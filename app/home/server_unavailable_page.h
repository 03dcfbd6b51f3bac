// What covers the main content while the selected server is unavailable:
// its name, the reason, advice, a retry and, for servers not built in,
// their removal.
#pragma once

#include <QWidget>

#include <functional>
#include <string>

#include "servers/server_entry.h"
#include "servers/server_status_service.h"

namespace qv::home {

std::string unavailableReasonText(servers::UnavailableReason reason);
std::string unavailableAdvice(servers::UnavailableReason reason);

class ServerUnavailablePage : public QWidget {
 public:
  // No `remove` for the built-in server.
  ServerUnavailablePage(const servers::ServerEntry& entry, servers::UnavailableReason reason,
                        std::function<void()> retry, std::function<void()> remove,
                        QWidget* parent = nullptr);
};

}  // namespace qv::home

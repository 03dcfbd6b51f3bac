// The system clipboard through Qt, for the expiring clipboard.
#pragma once

#include "friends/expiring_clipboard.h"

namespace qv::friends {

class QtClipboardPort final : public ClipboardPort {
 public:
  QCoro::Task<std::optional<std::string>> readText() override;
  QCoro::Task<> writeText(std::string text) override;
};

}  // namespace qv::friends

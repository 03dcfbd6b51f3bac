#pragma once
// Links that reach the application: the one it was started with (an
// argument, as the desktop entry's "%u" passes it) and those handed over
// later by a second instance.
#include <QCoroTask>

#include <optional>
#include <string>
#include <vector>

#include "base/broadcast.h"

namespace qv::servers {

class AppLinksSource {
 public:
  // The program's arguments after its path.
  explicit AppLinksSource(std::vector<std::string> arguments);

  // The first argument that is an absolute URI with an authority
  // ("quorvanta-lantern://…", "https://…"); none otherwise.
  QCoro::Task<std::optional<std::string>> initialLink() const;
  base::Broadcast<std::string>& links() { return links_; }
  // A link handed over while the application runs.
  void deliver(const std::string& link) { links_.emit(link); }

 private:
  std::vector<std::string> arguments_;
  base::Broadcast<std::string> links_;
};

}  // namespace qv::servers

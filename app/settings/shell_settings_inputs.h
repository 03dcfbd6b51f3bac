// What the application core computes for the settings dialog each time it
// opens. No Qt beyond a forward-declared widget for the room panel.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <vector>

#include "base/subscription.h"
#include "net/diagnostic_entry.h"

class QWidget;

namespace qv::app {
class ConnectionLog;
}
namespace qv::listening {
class ArchiveService;
}

namespace qv::settings {

// A text that can change while the dialog is open.
struct ObservedText {
  std::function<std::optional<std::string>()> value;
  std::function<base::Subscription(std::function<void()>)> listen;
  explicit operator bool() const { return static_cast<bool>(value); }
};

// The connection log's entries, oldest first, and their changes.
struct ObservedLog {
  std::function<std::vector<app::DiagnosticEntry>()> entries;
  std::function<base::Subscription(std::function<void()>)> listen;
  explicit operator bool() const { return static_cast<bool>(entries); }
};
// Over the application's log, which must outlive the dialog.
ObservedLog observedLog(app::ConnectionLog& log);

struct ShellSettingsInputs {
  // Joining, connected or reconnecting as publisher or peer.
  bool speakingInSession = false;
  // The selected DVR window (30 minutes when none is selected).
  std::int64_t dvrWindowSeconds = 1800;
  // Present only while a DVR selection exists and is not locked.
  std::function<void(std::int64_t seconds)> dvrWindowChanged;
  // The room experience panel, present while a session with participants runs.
  std::function<QWidget*(QWidget* parent)> roomPanel;
  // Both present only while a session runs and the role is known and not a listener.
  listening::ArchiveService* archiveService = nullptr;
  std::optional<std::string> roomId;
  ObservedLog connectionLog;
  ObservedText feedbackWarning;
};

}  // namespace qv::settings

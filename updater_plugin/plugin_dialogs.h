#pragma once
#include "updater_plugin/update_framework.h"

namespace quorvanta_updater {

// The plug-in's own small windows for checks the user started, shown on
// the main thread.
class PluginDialogs final : public UpdateDialogs {
 public:
  void askInstall(const UpdateInfo& info, std::function<void(Choice)> answer) override;
  void showUpToDate(std::function<void()> closed) override;
  void showError(const std::string& message, std::function<void()> closed) override;
};

}  // namespace quorvanta_updater

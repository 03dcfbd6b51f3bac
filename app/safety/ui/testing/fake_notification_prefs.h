// Notification preferences for screen tests: every phase on demand, and the
// calls the section makes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "safety/ui/notification_settings.h"

namespace qv::safety_ui::testing {

// Its state is plain public fields that the getters return as they stand. A test that writes a
// field directly tells nobody; listeners hear of it at the next emit, from become() or one of the
// setters.
class FakeNotificationPrefs final : public NotificationPrefsService {
 public:
  NotificationPrefs values;
  NotificationPrefsPhase currentPhase = NotificationPrefsPhase::idle;
  std::optional<std::string> currentError;
  int refreshes = 0;
  std::vector<std::string> sets;

  // Leaving the error out clears the previous one, so phase and error change together before
  // listeners are told.
  void become(NotificationPrefsPhase phase, std::optional<std::string> error = std::nullopt) {
    currentPhase = phase;
    currentError = std::move(error);
    changes_.emit();
  }

  NotificationPrefs prefs() const override { return values; }
  NotificationPrefsPhase phase() const override { return currentPhase; }
  std::optional<std::string> error() const override { return currentError; }
  base::Broadcast<>& changes() override { return changes_; }
  QCoro::Task<> refresh() override {
    ++refreshes;
    become(NotificationPrefsPhase::loading);  // the answer is up to the test
    co_return;
  }
  QCoro::Task<> setCalls(bool on) override { return set("calls", values.calls, on); }
  QCoro::Task<> setMissedCalls(bool on) override {
    return set("missedCalls", values.missedCalls, on);
  }
  QCoro::Task<> setMessages(bool on) override { return set("messages", values.messages, on); }

 private:
  // The reference points into values, so prefs() shows the change by the time listeners run.
  // setCalls(false) logs "calls=off" and clears values.calls. The phase is neither checked nor
  // changed.
  QCoro::Task<> set(std::string name, bool& value, bool on) {
    sets.push_back(name + (on ? "=on" : "=off"));
    value = on;
    changes_.emit();
    co_return;
  }
  base::Broadcast<> changes_;
};

}  // namespace qv::safety_ui::testing

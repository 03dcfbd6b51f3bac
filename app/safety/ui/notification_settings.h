// Two settings sections that depend on services placed in scopes above all
// screens: the account's notification switches and the report queue.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>

#include "base/broadcast.h"

class QVBoxLayout;

namespace qv::safety_ui {

struct NotificationPrefs {
  bool calls = true;
  bool missedCalls = true;
  bool messages = true;
  bool operator==(const NotificationPrefs&) const = default;
};

enum class NotificationPrefsPhase { idle, loading, ready, failed };

// What the section needs of the account's notification preferences. The
// accounts service implements it; screens see only this.
class NotificationPrefsService {
 public:
  virtual ~NotificationPrefsService() = default;
  virtual NotificationPrefs prefs() const = 0;
  virtual NotificationPrefsPhase phase() const = 0;
  virtual std::optional<std::string> error() const = 0;
  virtual base::Broadcast<>& changes() = 0;
  virtual QCoro::Task<> refresh() = 0;
  virtual QCoro::Task<> setCalls(bool on) = 0;
  virtual QCoro::Task<> setMissedCalls(bool on) = 0;
  virtual QCoro::Task<> setMessages(bool on) = 0;
};

// Carries one preferences service to the screens below; screens that look
// it up are rebuilt when it carries another one.
class NotificationPrefsScope : public QWidget {
 public:
  explicit NotificationPrefsScope(QWidget* child, NotificationPrefsService* service = nullptr,
                                  QWidget* parent = nullptr);
  void setService(NotificationPrefsService* service);
  NotificationPrefsService* service() const { return service_; }
  base::Broadcast<>& changes() { return changes_; }

  static NotificationPrefsScope* nearest(const QWidget* context);
  static NotificationPrefsService* maybeOf(const QWidget* context);

 private:
  NotificationPrefsService* service_ = nullptr;
  base::Broadcast<> changes_;
};

class NotificationSettingsSection : public QWidget {
 public:
  explicit NotificationSettingsSection(QWidget* parent);

 protected:
  bool event(QEvent* event) override;

 private:
  void follow();
  void rebuild();

  QPointer<NotificationPrefsScope> scope_;
  NotificationPrefsService* service_ = nullptr;
  QVBoxLayout* layout_;
  QPointer<QWidget> content_;
  base::Subscription scopeChanges_;
  base::Subscription serviceChanges_;
};

// The report queue with the safety services' outbox and server names.
class ReportQueueSettingsSection : public QWidget {
 public:
  explicit ReportQueueSettingsSection(QWidget* parent);
};

}  // namespace qv::safety_ui

// Reporting and blocking a person wherever the application shows one: the
// target, the "more" button with its menu, the long press with its bottom
// sheet, the block confirmation. They find the safety services through the
// nearest SafetyScope and do nothing without one.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>

#include "safety/report_draft.h"

class QMenu;
class QTimer;

namespace qv::safety {
struct SafetyServices;
}

namespace qv::safety_ui {

struct SafetyTarget {
  std::string userId;
  std::string displayName;
  v2::ReportKind kind = v2::ReportKind::participant;
  std::optional<std::string> messageId;
  std::optional<std::string> messageText;
  // None: the current call or room.
  std::optional<std::string> sessionId;
  // None: ask the safety services.
  std::optional<bool> hasModerationServer;
  std::optional<std::string> conversationId;
};

// "report" or "block"; anything else does nothing.
QCoro::Task<> runSafetyAction(QWidget* context, SafetyTarget target, std::string action);
QCoro::Task<> showSafetySheet(QWidget* context, SafetyTarget target);
QCoro::Task<> confirmAndBlock(QWidget* context, safety::SafetyServices& services,
                              SafetyTarget target);

// Whether the target is the user (nobody reports or blocks themselves).
bool isOwnTarget(const safety::SafetyServices& services, const SafetyTarget& target);

// A "more" button, 44 × 44, with "Report Abuse" and "Block <name>"; nothing
// for the user's own entries or without safety services.
class SafetyOverflowButton : public QWidget {
 public:
  SafetyOverflowButton(SafetyTarget target, int iconSize, QWidget* parent);
  bool offered() const { return button_ != nullptr; }
  QMenu* menu() const { return menu_; }

 protected:
  bool event(QEvent* event) override;

 private:
  void build();

  SafetyTarget target_;
  int iconSize_;
  QWidget* button_ = nullptr;
  QMenu* menu_ = nullptr;
};

// The child, with a long press that opens the safety sheet (not for the
// user's own entries, nor without safety services).
class SafetyLongPress : public QWidget {
 public:
  static constexpr int kPressMs = 500;
  SafetyLongPress(SafetyTarget target, QWidget* child, QWidget* parent);
  bool armed() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void press(QPoint globalAt);

  SafetyTarget target_;
  QTimer* timer_;
  QPoint pressedAt_;
};

}  // namespace qv::safety_ui

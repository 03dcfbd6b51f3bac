// The abuse report form: a reason, optional details, one submission at a
// time, and the outcome with "Back" to change and send again after a
// refusal.
#pragma once

#include <QCoroTask>
#include <QWidget>

#include <optional>
#include <string>

#include "safety/report_service.h"
#include "safety/ui/safety_menu.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace qv::safety_ui {

class ReportDialog : public QWidget {
 public:
  static constexpr int kMaxDetails = 500;
  static constexpr int kElementIdRole = Qt::UserRole + 1;

  ReportDialog(v2::ReportService& reports, bool hasModerationServer, std::string sessionId,
               SafetyTarget target, QWidget* parent = nullptr);
  bool sending() const { return sending_; }
  const std::optional<v2::ReportOutcome>& outcome() const { return outcome_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void send();
  void showOutcome(std::optional<v2::ReportOutcome> outcome);
  void refresh();
  // Sizes the surrounding modal for the page shown.
  void fitModal();

  v2::ReportService& reports_;
  std::string sessionId_;
  SafetyTarget target_;
  bool sending_ = false;
  std::optional<v2::ReportOutcome> outcome_;
  QWidget* form_;
  QWidget* result_;
  QComboBox* reason_;
  QPlainTextEdit* details_;
  QLabel* count_;
  QPushButton* cancel_;
  QPushButton* send_;
  QLabel* resultTitle_;
  QLabel* resultText_;
  QPushButton* back_;
};

// As a modal in the navigator of `context`; completes when it closes.
QCoro::Task<> showReportDialog(QWidget* context, v2::ReportService& reports,
                               bool hasModerationServer, std::string sessionId,
                               SafetyTarget target);

}  // namespace qv::safety_ui

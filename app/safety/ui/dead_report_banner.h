// Tells the user, over the main area, that a report was not delivered; the
// report queue in the settings is where it is retried or discarded.
#pragma once

#include <QPointer>
#include <QWidget>

#include "base/broadcast.h"

namespace qv::v2 {
class ReportService;
}
namespace qv::moderation_ui {
class LiveRegion;
}

namespace qv::safety_ui {

class DeadReportBanner : public QWidget {
 public:
  static constexpr const char* kText =
      "A report could not be delivered. Open Settings to retry or discard it.";

  DeadReportBanner(v2::ReportService* reports, QWidget* child, QWidget* parent = nullptr);

  // Another outbox: counted anew, the dismissal forgotten.
  void setReports(v2::ReportService* reports);
  int deadCount() const { return deadCount_; }
  int dismissedCount() const { return dismissedCount_; }
  bool bannerShown() const;
  QWidget* child() const { return child_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void recount();
  void dismiss();
  void rebuild();

  v2::ReportService* reports_ = nullptr;
  QPointer<QWidget> child_;
  moderation_ui::LiveRegion* bar_ = nullptr;
  int deadCount_ = 0;
  int dismissedCount_ = 0;
  base::Subscription changes_;
};

}  // namespace qv::safety_ui

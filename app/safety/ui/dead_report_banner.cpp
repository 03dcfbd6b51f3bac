/*
 * Lays a dismissible bar over a child widget while more reports are undelivered than the user has
 * dismissed. A change in the report service leads to recount(), a click on the close button to
 * dismiss(); both adjust the two counts and call rebuild(), which shows or hides the bar and
 * places it.
 */
#include "safety/ui/dead_report_banner.h"

#include <QHBoxLayout>
#include <QLabel>

#include "moderation_ui/ui/moderation_widgets.h"
#include "safety/report_service.h"

namespace qv::safety_ui {

DeadReportBanner::DeadReportBanner(v2::ReportService* reports, QWidget* child, QWidget* parent)
    : QWidget(parent), child_(child) {
  setObjectName(QStringLiteral("dead-report-banner-layer"));
  // setParent() hides a widget, so it has to be shown again.
  if (child_) {
    child_->setParent(this);
    child_->show();
  }
  bar_ =
      new moderation_ui::LiveRegion(QColor(0x11, 0x16, 0x1E, 0xF2), QColor(0x3D, 0x4F, 0x66), this);
  bar_->setObjectName(QStringLiteral("dead-report-banner"));
  auto* row = new QHBoxLayout(bar_);
  row->setContentsMargins(14, 8, 6, 8);
  row->setSpacing(8);
  row->addWidget(
      moderation_ui::textLabel(QString::fromUtf8(kText), Qt::white, 14, QFont::Normal, bar_), 1);
  auto* close = new moderation_ui::IconButton(moderation_ui::IconShape::close, Qt::white,
                                              QStringLiteral("Dismiss"), 18, bar_);
  close->setObjectName(QStringLiteral("dead-report-banner-dismiss"));
  connect(close, &QPushButton::clicked, this, [this] { dismiss(); });
  row->addWidget(close, 0, Qt::AlignVCenter);
  bar_->setAnnouncement(QString::fromUtf8(kText));
  bar_->hide();
  setReports(reports);
}

void DeadReportBanner::setReports(v2::ReportService* reports) {
  // During construction the subscription is not active yet, so even a null service passes this
  // check and the bar gets its first layout.
  if (reports == reports_ && changes_.active()) return;
  changes_ = {};
  reports_ = reports;
  dismissedCount_ = 0;
  deadCount_ = reports_ ? static_cast<int>(reports_->deadLetters().size()) : 0;
  if (reports_) changes_ = reports_->changes().subscribe([this] { recount(); });
  rebuild();
}

// If three are dismissed and two get delivered, both counts become 1; the next failure makes 2
// against 1 and the bar returns.
void DeadReportBanner::recount() {
  const int n = reports_ ? static_cast<int>(reports_->deadLetters().size()) : 0;
  if (n == deadCount_) return;
  deadCount_ = n;
  // Falling below the dismissed count: a later rise shows the banner again.
  if (n < dismissedCount_) dismissedCount_ = n;
  rebuild();
}

void DeadReportBanner::dismiss() {
  dismissedCount_ = deadCount_;
  rebuild();
}

bool DeadReportBanner::bannerShown() const {
  return dismissedCount_ < deadCount_;
}

void DeadReportBanner::rebuild() {
  bar_->setVisible(bannerShown());
  if (bannerShown()) bar_->raise();
  // A null event means layout only; the base class is not called then.
  resizeEvent(nullptr);
}

void DeadReportBanner::resizeEvent(QResizeEvent* event) {
  if (event) QWidget::resizeEvent(event);
  if (child_) child_->setGeometry(rect());
  // Leaves 16 pixels at each side: 400 wide gives a bar of 368.
  const int w = std::max(0, width() - 32);
  bar_->setGeometry(
      16, 16, w, bar_->heightForWidth(w) > 0 ? bar_->heightForWidth(w) : bar_->sizeHint().height());
}

}  // namespace qv::safety_ui

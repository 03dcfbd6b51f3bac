/*
 * Shows an abuse report as two stacked pages, a form and a result, of which one is visible at a
 * time. send() packs the form into a draft and hands it to the report service in a detached
 * coroutine; the outcome comes back through showOutcome(), which swaps the pages. Two values drive
 * the display: sending_ locks the form during a submission, and outcome_ decides which page is up.
 * After a change to either, refresh() brings the controls in line, and fitModal() resizes the
 * surrounding modal when the page changes.
 */
#include "safety/ui/report_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocument>
#include <QVBoxLayout>

#include <utility>

#include "base/detached_task.h"
#include "feature_api/ui/web/web_modal.h"
#include "feature_api/ui/web/web_theme.h"
#include "moderation_ui/ui/moderation_texts.h"
#include "moderation_ui/ui/moderation_widgets.h"

namespace qv::safety_ui {

using moderation_ui::ActionButton;
using moderation_ui::ButtonLook;

namespace {

constexpr v2::ReportReason kReasons[] = {v2::ReportReason::harassment,
                                         v2::ReportReason::hate,
                                         v2::ReportReason::threats,
                                         v2::ReportReason::minorInvolved,
                                         v2::ReportReason::nonConsensualContent,
                                         v2::ReportReason::impersonation,
                                         v2::ReportReason::spam,
                                         v2::ReportReason::illegal,
                                         v2::ReportReason::other};

// The size is passed along because a string_view need not end in a null character.
QString viewText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// Builds both pages once and keeps them for the dialog's life, so switching pages loses nothing
// the user entered. The report service is held by reference and has to outlive the dialog.
ReportDialog::ReportDialog(v2::ReportService& reports, bool hasModerationServer,
                           std::string sessionId, SafetyTarget target, QWidget* parent)
    : QWidget(parent),
      reports_(reports),
      sessionId_(std::move(sessionId)),
      target_(std::move(target)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);

  form_ = new QWidget(this);
  form_->setObjectName(QStringLiteral("report-dialog"));
  auto* column = new QVBoxLayout(form_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  const bool chat = target_.kind == v2::ReportKind::chat;
  const QString name = moderation_ui::qtext(target_.displayName);
  column->addWidget(moderation_ui::textLabel(
      chat ? QStringLiteral("Report message from ") + name : QStringLiteral("Report ") + name,
      web::colors::mainText, 18, QFont::Bold, form_));
  // Only chat reports with a non-empty message show a quote, so the user can see which message is
  // meant.
  if (chat && target_.messageText && !target_.messageText->empty()) {
    QLabel* quote =
        moderation_ui::textLabel(QString(), web::colors::secondaryText, 14, QFont::Normal, form_);
    QFont italic = quote->font();
    italic.setItalic(true);
    quote->setFont(italic);
    quote->setObjectName(QStringLiteral("report-quote"));
    // At most three lines, cut with an ellipsis.
    const QString text = moderation_ui::qtext(*target_.messageText);
    const QFontMetrics metrics(italic);
    const int width = 360;
    QString shown;
    // simplified() folds line breaks and runs of spaces into single spaces, so the loop below
    // alone decides where lines break.
    QString rest = text.simplified();
    // Each round finds the longest prefix that fits 360 pixels and breaks it at its last space. If
    // 20 characters fit and the last space is at index 15, the line takes 15 characters and
    // trimmed() drops the space from the rest. A single word that is too long has no space to
    // break at and is cut where it stops fitting.
    for (int line = 0; line < 3 && !rest.isEmpty(); ++line) {
      int fit = rest.size();
      while (fit > 0 && metrics.horizontalAdvance(rest.left(fit)) > width) --fit;
      // The third line takes all that is left, and so does a rest that fits whole; elidedText()
      // adds the ellipsis only when the text is too wide.
      if (line == 2 || fit == rest.size()) {
        shown += metrics.elidedText(rest, Qt::ElideRight, width);
        rest.clear();
      } else {
        const int space = rest.left(fit).lastIndexOf(' ');
        const int cut = space > 0 ? space : fit;
        shown += rest.left(cut) + '\n';
        rest = rest.mid(cut).trimmed();
      }
    }
    // The line breaks are already in the text; wrapping again could push it past three lines.
    quote->setWordWrap(false);
    quote->setText(shown);
    column->addWidget(quote);
  }
  if (!hasModerationServer) {
    QLabel* note = moderation_ui::textLabel(
        QStringLiteral("This call has no moderation server of its own. The report goes to the "
                       "Quorvanta moderation team if a server can be reached; otherwise it is "
                       "saved on this device and sent later."),
        web::colors::secondaryText, 13, QFont::Normal, form_);
    note->setObjectName(QStringLiteral("report-serverless-note"));
    column->addWidget(note);
  }
  column->addWidget(moderation_ui::textLabel(QStringLiteral("Reason"), web::colors::mainText, 14,
                                             QFont::Medium, form_));
  reason_ = new QComboBox(form_);
  reason_->setObjectName(QStringLiteral("report-reason"));
  reason_->setAccessibleName(QStringLiteral("Reason"));
  reason_->setPlaceholderText(QStringLiteral("Choose a reason"));
  const moderation::ModerationLocalizations& texts = moderation_ui::moderationTexts(parent);
  for (v2::ReportReason reason : kReasons) {
    // The enum value travels as item data, so send() reads the reason back without depending on
    // the label's language or the order of the list.
    reason_->addItem(moderation_ui::qtext(texts.reportReasonLabel(reason)),
                     static_cast<int>(reason));
    reason_->setItemData(reason_->count() - 1,
                         QStringLiteral("report-reason-") + viewText(v2::wireText(reason)),
                         kElementIdRole);
  }
  reason_->setCurrentIndex(-1);  // nothing chosen at first
  // Connected only after the list is filled and the choice cleared, because refresh() uses the
  // details field, the counter and the buttons, which are created further down.
  connect(reason_, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
  column->addWidget(reason_);

  column->addWidget(moderation_ui::textLabel(QStringLiteral("Details (optional)"),
                                             web::colors::mainText, 14, QFont::Medium, form_));
  details_ = new QPlainTextEdit(form_);
  details_->setObjectName(QStringLiteral("report-details"));
  details_->setAccessibleName(QStringLiteral("Details (optional)"));
  details_->setTabChangesFocus(true);
  // The theme's field padding goes to the viewport as well: text would sit
  // far from the border.
  details_->setStyleSheet(QStringLiteral("QPlainTextEdit{padding:2px 4px;}"));
  details_->document()->setDocumentMargin(2);
  const int line = details_->fontMetrics().lineSpacing();
  // Room for two to five lines plus 14 pixels: with a line spacing of 18 the field is between 50
  // and 104 pixels high.
  details_->setMinimumHeight(2 * line + 14);
  details_->setMaximumHeight(5 * line + 14);
  moderation_ui::capPlainText(details_, kMaxDetails);
  connect(details_, &QPlainTextEdit::textChanged, this, [this] { refresh(); });
  column->addWidget(details_);
  count_ =
      moderation_ui::textLabel(QString(), web::colors::secondaryText, 12, QFont::Normal, form_);
  count_->setObjectName(QStringLiteral("report-details-count"));
  count_->setAlignment(Qt::AlignRight);
  column->addWidget(count_);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  cancel_ = new ActionButton(QStringLiteral("Cancel"), ButtonLook::outlined, form_);
  cancel_->setObjectName(QStringLiteral("report-cancel"));
  connect(cancel_, &QPushButton::clicked, this, [this] { web::closeWebModal(this); });
  send_ = new ActionButton(QStringLiteral("Send report"), ButtonLook::filled, form_);
  send_->setObjectName(QStringLiteral("report-send"));
  connect(send_, &QPushButton::clicked, this, [this] { send(); });
  buttons->addWidget(cancel_);
  buttons->addWidget(send_);
  column->addLayout(buttons);
  outer->addWidget(form_);

  result_ = new QWidget(this);
  result_->setObjectName(QStringLiteral("report-result-dialog"));
  auto* done = new QVBoxLayout(result_);
  done->setContentsMargins(0, 0, 0, 0);
  done->setSpacing(12);
  resultTitle_ =
      moderation_ui::textLabel(QString(), web::colors::mainText, 18, QFont::Bold, result_);
  resultText_ =
      moderation_ui::textLabel(QString(), web::colors::secondaryText, 14, QFont::Normal, result_);
  resultText_->setObjectName(QStringLiteral("report-result"));
  done->addWidget(resultTitle_);
  done->addWidget(resultText_);
  auto* resultButtons = new QHBoxLayout();
  resultButtons->addStretch(1);
  back_ = new ActionButton(QStringLiteral("Back"), ButtonLook::outlined, result_);
  back_->setObjectName(QStringLiteral("report-back"));
  // The chosen reason and the typed details stay.
  connect(back_, &QPushButton::clicked, this, [this] { showOutcome(std::nullopt); });
  auto* doneButton = new ActionButton(QStringLiteral("Done"), ButtonLook::filled, result_);
  doneButton->setObjectName(QStringLiteral("report-done"));
  connect(doneButton, &QPushButton::clicked, this, [this] { web::closeWebModal(this); });
  resultButtons->addWidget(back_);
  resultButtons->addWidget(doneButton);
  done->addLayout(resultButtons);
  outer->addWidget(result_);
  outer->addStretch(1);
  result_->hide();
  // Every widget that refresh() touches exists from here on. This first call disables the send
  // button and shows the counter at 0.
  refresh();
}

void ReportDialog::paintEvent(QPaintEvent*) {
  // Opaque: the modal keeps its content translucent, and a page that was
  // swapped (form, result) must not show through.
  QPainter p(this);
  p.fillRect(rect(), web::colors::surface);
}

// Derives the state of all form controls from the chosen reason and sending_. It keeps nothing
// itself, so it can be called at any time after construction.
void ReportDialog::refresh() {
  const bool chosen = reason_->currentIndex() >= 0;
  reason_->setEnabled(!sending_);
  details_->setEnabled(!sending_);
  cancel_->setEnabled(!sending_);
  send_->setEnabled(chosen && !sending_);
  send_->setText(sending_ ? QStringLiteral("Sending...") : QStringLiteral("Send report"));
  // Counts UTF-16 units, as QString does, so an emoji outside the basic plane adds two.
  count_->setText(QString::number(details_->toPlainText().size()) + QStringLiteral("/") +
                  QString::number(kMaxDetails));
}

void ReportDialog::send() {
  // Repeats the conditions that disable the button, so at most one submission runs at a time and
  // currentData() below always belongs to a real choice.
  if (sending_ || reason_->currentIndex() < 0) return;
  sending_ = true;
  refresh();
  v2::ReportDraft draft;
  draft.reportedUserId = target_.userId;
  draft.sessionId = sessionId_;
  draft.kind = target_.kind;
  draft.reason = static_cast<v2::ReportReason>(reason_->currentData().toInt());
  // A message id goes along with chat reports, and with other kinds only when the target names a
  // conversation.
  if (target_.kind == v2::ReportKind::chat || target_.conversationId) {
    draft.messageId = target_.messageId;
  }
  draft.details = details_->toPlainText().toStdString();
  draft.reportedName = target_.displayName;
  draft.conversationId = target_.conversationId;
  // Captures nothing on purpose: parameters are kept in the coroutine's frame, while captures
  // would live in the lambda object, which is gone once send() returns. The QPointer turns null if
  // the dialog is destroyed during the wait.
  auto submitting = [](QPointer<ReportDialog> self, v2::ReportService& reports,
                       v2::ReportDraft d) -> QCoro::Task<> {
    QCoro::Task<v2::ReportOutcome> submitted = reports.submit(std::move(d));
    v2::ReportOutcome outcome = co_await std::move(submitted);
    // Closed meanwhile: the report goes on, its outcome is dropped.
    if (!self) co_return;
    // Cleared before showOutcome(), whose call to refresh() would otherwise leave the form locked
    // and "Back" would lead to disabled fields.
    self->sending_ = false;
    self->showOutcome(std::move(outcome));
  };
  base::runDetached(submitting(this, reports_, std::move(draft)), "report submit");
}

// Switches to the result page for an outcome, or back to the form for nullopt. The title and text
// of the result page are left alone on the way back, as that page is then hidden.
void ReportDialog::showOutcome(std::optional<v2::ReportOutcome> outcome) {
  outcome_ = std::move(outcome);
  if (outcome_) {
    QString title;
    switch (outcome_->status) {
      case v2::ReportStatus::sent:
      // A duplicate is thanked just like a first report.
      case v2::ReportStatus::duplicate:
        title = QStringLiteral("Thank you for reporting");
        break;
      case v2::ReportStatus::queued:
        title = QStringLiteral("Report saved");
        break;
      case v2::ReportStatus::rejected:
        title = QStringLiteral("Report not sent");
        break;
    }
    resultTitle_->setText(title);
    resultText_->setText(moderation_ui::qtext(outcome_->message()));
    // Only a refusal offers the way back to the form; a sent, duplicate or queued report can only
    // be closed.
    back_->setVisible(outcome_->status == v2::ReportStatus::rejected);
  }
  form_->setVisible(!outcome_);
  result_->setVisible(outcome_.has_value());
  refresh();
  fitModal();
}

void ReportDialog::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  fitModal();
}

// Walks up the parents to the enclosing modal, noting the nearest scroll area on the way, then
// sizes and centres the modal in its window. Without such a modal, or when the modal has no
// parent, it does nothing.
void ReportDialog::fitModal() {
  web::WebModal* panel = nullptr;
  QScrollArea* scroll = nullptr;
  for (QWidget* w = parentWidget(); w != nullptr && panel == nullptr; w = w->parentWidget()) {
    if (scroll == nullptr) scroll = qobject_cast<QScrollArea*>(w);
    panel = dynamic_cast<web::WebModal*>(w);
  }
  if (panel == nullptr || panel->parentWidget() == nullptr) return;
  const QSize window = panel->parentWidget()->size();
  // The first fit settles the panel's width, which the height of wrapped text depends on; the
  // second, below, uses the new height cap.
  panel->fitTo(window);
  if (scroll != nullptr) {
    // A scroll area asks for a fixed share of the window whatever it holds;
    // cap it at what the shown page needs, so the modal hugs its content
    // and still scrolls in a small window.
    const QMargins margins = panel->layout()->contentsMargins();
    const int width = panel->width() - margins.left() - margins.right();
    // The page may just have been swapped, so the layout is brought up to date before it is asked
    // for its height.
    layout()->activate();
    const int natural =
        layout()->hasHeightForWidth() ? layout()->heightForWidth(width) : sizeHint().height();
    scroll->setMaximumHeight(natural);
    panel->fitTo(window);
  }
  // Centred after the last resize: a 480 by 400 panel in an 800 by 600 window lands at 160, 100.
  panel->move((window.width() - panel->width()) / 2, (window.height() - panel->height()) / 2);
}

QCoro::Task<> showReportDialog(QWidget* context, v2::ReportService& reports,
                               bool hasModerationServer, std::string sessionId,
                               SafetyTarget target) {
  v2::ReportService* service = &reports;
  // Session id and target are copied into the builder, so it does not depend on this function's
  // parameters. The service is held by pointer and has to live as long as the dialog.
  web::ModalBuilder build = [service, hasModerationServer, sessionId, target](QWidget*) {
    return new ReportDialog(*service, hasModerationServer, sessionId, target);
  };
  QCoro::Task<std::optional<QVariant>> showing = web::showWebModal(context, build, true, 480, true);
  co_await std::move(showing);
}

}  // namespace qv::safety_ui

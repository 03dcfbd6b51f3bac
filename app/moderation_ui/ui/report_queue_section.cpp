/*
 * Shows the reports that are still on the device in up to three groups, and lets the user retry,
 * send or discard them. Data flows one way: a change in the report service triggers rebuild, which
 * reads the lists and draws everything anew. The buttons start detached coroutines that call the
 * service and never touch the widgets afterwards, so the screen follows only through the next
 * change. Discarding asks through confirmDiscard first; retrying and sending do not. The service
 * is used by reference throughout and must outlive both the section and any task still running.
 */
#include "moderation_ui/ui/report_queue_section.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "base/detached_task.h"
#include "feature_api/ui/web/web_forms.h"
#include "feature_api/ui/web/web_modal.h"
#include "feature_api/ui/web/web_theme.h"
#include "moderation_ui/ui/moderation_texts.h"
#include "moderation_ui/ui/moderation_widgets.h"
#include "safety/report_service.h"

namespace qv::moderation_ui {

namespace {

QLabel* line(const QString& text, const QString& id, const QColor& color, QWidget* parent,
             int weight = QFont::Normal) {
  QLabel* label = textLabel(text, color, 13, weight, parent);
  label->setObjectName(id);
  return label;
}

// An empty name counts as missing, so both cases fall back to the user id and the title is not
// left without a name.
QString nameOf(const v2::ReportDraft& draft) {
  if (draft.reportedName && !draft.reportedName->empty()) return qtext(*draft.reportedName);
  return qtext(draft.reportedUserId);
}

// Takes the draft by value, so the coroutine owns its copy across the awaits even if the card that
// started it is gone by then.
QCoro::Task<> requeueThenRetry(v2::ReportService& reports, v2::ReportDraft draft) {
  QCoro::Task<bool> requeueing = reports.requeueDeadLetter(std::move(draft));
  const bool requeued = co_await std::move(requeueing);
  if (!requeued) co_return;  // gone meanwhile: no round
  // The requeue has to finish first, so that the report is back in the queue when this round
  // starts. The round gets no draft and its count is not used.
  QCoro::Task<int> retrying = reports.retryPending();
  co_await std::move(retrying);
}

// Runs the action only after a yes. The action is taken by value because it may be a lambda that
// is itself a coroutine: its captures live in the lambda object, and this frame keeps that object
// alive until the action has finished.
QCoro::Task<> confirmThen(QPointer<QWidget> context, bool several,
                          std::function<QCoro::Task<>()> action) {
  // If the widget is already gone, the QPointer yields null, confirmDiscard answers no and nothing
  // is discarded.
  QCoro::Task<bool> asking = confirmDiscard(context, several);
  const bool yes = co_await std::move(asking);
  if (!yes) co_return;
  QCoro::Task<> acting = action();
  co_await std::move(acting);
}

}  // namespace

// Formats in the device's local time zone, with the date order of the default locale, a four-digit
// year and a 24-hour clock. With the format M/d/yyyy, 5 March 2024 at seven past two in the
// afternoon gives "3/5/2024 14:07".
QString filedTimeText(v2::ReportTime time) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms.count(), Qt::LocalTime);
  QLocale locale;
  QString format = locale.dateFormat(QLocale::ShortFormat);
  // A format that writes the month as a word, such as "d MMM yyyy", is replaced by the numeric
  // one, as are the C locale's and an empty one.
  if (locale.language() == QLocale::C || format.isEmpty() || format.contains("MMM")) {
    format = QStringLiteral("M/d/yyyy");  // the English numeric date
  } else if (!format.contains(QStringLiteral("yyyy"))) {
    // Widens a two-digit year: "dd.MM.yy" becomes "dd.MM.yyyy". The check above matters, because
    // replacing inside "yyyy" would double it to eight letters.
    format.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
  }
  return local.date().toString(format) + QStringLiteral(" ") +
         local.time().toString(QStringLiteral("HH:mm"));
}

// Title, reason and filing time are present in each block; the server and refusal lines take no
// space when their optional is empty. lineId ends each object name, so "dead-0" gives
// "report-target-dead-0" and the names stay distinct between blocks.
ReportLines::ReportLines(const QString& lineId, const v2::ReportDraft& draft,
                         std::optional<QString> serverLine, std::optional<QString> refusedLine,
                         const ModerationPalette& palette, QWidget* parent)
    : QWidget(parent) {
  const moderation::ModerationLocalizations& texts = moderationTexts(parent);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  const std::string name = nameOf(draft).toStdString();
  const std::string title = draft.kind == v2::ReportKind::chat ? texts.reportQueueChatMessage(name)
                                                               : texts.reportQueueAbout(name);
  column->addWidget(line(qtext(title), "report-target-" + lineId, palette.text, this, QFont::Bold));
  column->addWidget(line(qtext(texts.reportQueueReason(texts.reportReasonLabel(draft.reason))),
                         "report-reason-" + lineId, palette.mutedText, this));
  const QString filed =
      draft.createdAt ? qtext(texts.reportQueueFiled(filedTimeText(*draft.createdAt).toStdString()))
                      : QStringLiteral("Filed: time not recorded");
  column->addWidget(line(filed, "report-filed-" + lineId, palette.mutedText, this));
  if (serverLine)
    column->addWidget(line(*serverLine, "report-server-" + lineId, palette.mutedText, this));
  if (refusedLine)
    column->addWidget(line(*refusedLine, "report-refused-" + lineId, palette.warning, this));
}

// Puts the lines and two buttons in one box, with the warning colour on its border only if there
// is a refusal line. The card knows nothing of the service: both callbacks come from the caller
// and must not be empty, since calling an empty std::function throws.
ReportCard::ReportCard(const QString& lineId, const v2::ReportDraft& draft, QString serverLine,
                       std::optional<QString> refusedLine, const ModerationPalette& palette,
                       std::function<void()> retry, std::function<void()> discard, QWidget* parent)
    : QWidget(parent) {
  const moderation::ModerationLocalizations& texts = moderationTexts(parent);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* box = new LiveRegion(palette.surface, refusedLine ? palette.warning : palette.border, this);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(12, 10, 12, 10);
  column->addWidget(
      new ReportLines(lineId, draft, std::move(serverLine), refusedLine, palette, box));
  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  const std::string name = nameOf(draft).toStdString();
  auto* retryButton = new ActionButton(QStringLiteral("Retry"), ButtonLook::filled, box);
  retryButton->setObjectName("report-retry-" + lineId);
  // The spoken label adds the name, because several cards in a list would otherwise all read just
  // "Retry".
  retryButton->setAccessibleName(qtext(texts.reportQueueRetrySemantics(name)));
  QObject::connect(retryButton, &QPushButton::clicked, this, [retry] { retry(); });
  auto* discardButton = new ActionButton(QStringLiteral("Discard"), ButtonLook::outlined, box);
  discardButton->setObjectName("report-discard-" + lineId);
  discardButton->setAccessibleName(qtext(texts.reportQueueDiscardSemantics(name)));
  QObject::connect(discardButton, &QPushButton::clicked, this, [discard] { discard(); });
  row->addWidget(retryButton);
  row->addWidget(discardButton);
  row->addStretch(1);
  column->addLayout(row);
  outer->addWidget(box);
}

// Asks in a modal dialog and returns true only for the Discard button. A null context gives false
// without a dialog. The context is used only before the first await, so it need not outlive the
// question.
QCoro::Task<bool> confirmDiscard(QWidget* context, bool several) {
  if (context == nullptr) co_return false;
  const QString title =
      several ? QStringLiteral("Discard these reports?") : QStringLiteral("Discard this report?");
  const QString text =
      several ? QStringLiteral("They will not be sent to anyone and cannot be recovered.")
              : QStringLiteral("It will not be sent to anyone and cannot be recovered.");
  // Title and text are captured by copy, so the builder doesn't depend on when the modal calls it.
  // The body is made without a parent and handed back to that caller.
  web::ModalBuilder build = [title, text](QWidget*) -> QWidget* {
    auto* body = new QWidget();
    body->setObjectName(QStringLiteral("report-discard-confirm"));
    auto* column = new QVBoxLayout(body);
    column->setSpacing(12);
    column->addWidget(textLabel(title, web::colors::mainText, 18, QFont::Bold, body));
    column->addWidget(textLabel(text, web::colors::secondaryText, 14, QFont::Normal, body));
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* keep = new ActionButton(QStringLiteral("Keep"), ButtonLook::outlined, body);
    keep->setObjectName(QStringLiteral("report-discard-keep"));
    // The two buttons differ only in the value they close with: false here, true for Discard. That
    // value comes back as the QVariant awaited below.
    QObject::connect(keep, &QPushButton::clicked, body,
                     [body] { web::closeWebModal(body, false); });
    auto* yes = new ActionButton(QStringLiteral("Discard"), ButtonLook::danger, body);
    yes->setObjectName(QStringLiteral("report-discard-yes"));
    QObject::connect(yes, &QPushButton::clicked, body, [body] { web::closeWebModal(body, true); });
    row->addWidget(keep);
    row->addWidget(yes);
    column->addLayout(row);
    return body;
  };
  QCoro::Task<std::optional<QVariant>> showing =
      web::showWebModal(context, build, true, 420, false);
  const std::optional<QVariant> answer = co_await std::move(showing);
  co_return answer && answer->toBool();  // closed any other way: no
}

ReportQueueSection::ReportQueueSection(v2::ReportService& reports, QString serverName,
                                       ServerNameOf serverNameOf, ModerationPalette palette,
                                       QWidget* parent)
    : QWidget(parent),
      reports_(reports),
      serverName_(std::move(serverName)),
      serverNameOf_(std::move(serverNameOf)),
      palette_(std::move(palette)) {
  setObjectName(QStringLiteral("report-queue"));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  // The layout must exist by now, because rebuild adds its content to it. The direct call after
  // this draws the current lists without waiting for a first change.
  changes_ = reports_.changes().subscribe([this] { rebuild(); });
  rebuild();
}

// Three cases: no server id gives the fixed "not recorded" line, a lookup function gives the
// server's name, and without a lookup the id itself stands in for the name.
QString ReportQueueSection::serverLineOf(const v2::ReportDraft& draft) const {
  if (!draft.serverId) return QStringLiteral("Server: not recorded");
  const QString name = serverNameOf_ ? serverNameOf_(*draft.serverId) : qtext(*draft.serverId);
  return qtext(moderationTexts(this).reportQueueServer(name.toStdString()));
}

void ReportQueueSection::discardOne(v2::ReportDraft draft) {
  // The local reference lets the action capture the service instead of this, so it can still run
  // if the section is destroyed while the question is open.
  v2::ReportService& reports = reports_;
  base::runDetached(confirmThen(this, false,
                                [&reports, draft]() -> QCoro::Task<> {
                                  QCoro::Task<bool> discarding = reports.discard(draft);
                                  co_await std::move(discarding);
                                }),
                    "report discard");
}

// Replaces the whole content instead of patching it, so no state kept in a card survives a change.
// Runs from the constructor and then on each change in the service.
void ReportQueueSection::rebuild() {
  // The old content has to be let go before content_ is overwritten below, or its pointer would be
  // lost. On the first call nothing has been built yet.
  letGo(content_);
  content_ = new QWidget(this);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  const moderation::ModerationLocalizations& texts = moderationTexts(this);
  // The three lists are read once, up front, so the empty check and the sections below agree with
  // each other.
  const auto dead = reports_.deadLetters();
  const auto awaiting = reports_.awaitingConfirmation();
  const auto queued = reports_.queued();

  column->addWidget(web::settingsHeading(QStringLiteral("Reports you filed"), 0, 0, content_));
  column->addWidget(textLabel(
      QStringLiteral("A report that could not be delivered is kept on this device until the server "
                     "accepts it. Nothing is dropped unless you discard it."),
      palette_.mutedText, 13, QFont::Normal, content_));
  if (!dead.empty()) {
    auto* notice = new LiveRegion(palette_.surface, palette_.warning, content_);
    notice->setObjectName(QStringLiteral("report-queue-dead-notice"));
    auto* row = new QHBoxLayout(notice);
    row->setContentsMargins(10, 8, 10, 8);
    row->addWidget(new IconMark(IconShape::error, palette_.warning, 18, notice), 0, Qt::AlignTop);
    const QString text = qtext(texts.reportQueueDeadNotice(static_cast<std::int64_t>(dead.size())));
    row->addWidget(textLabel(text, palette_.text, 13, QFont::Normal, notice), 1);
    // The content isn't visible yet, so this only stores the text; it is spoken when the notice is
    // shown. As each rebuild makes a new notice, the text is announced again after every change
    // while undelivered reports remain.
    notice->setAnnouncement(text);
    column->addWidget(notice);
  }
  // Appears only when all three lists are empty; otherwise each group that has entries brings its
  // own heading.
  if (dead.empty() && awaiting.empty() && queued.empty()) {
    column->addWidget(line(QStringLiteral("No reports are waiting."),
                           QStringLiteral("report-queue-empty"), palette_.mutedText, content_));
  }
  // Button handlers capture this reference where they need only the service, not the section.
  v2::ReportService& reports = reports_;
  if (!dead.empty()) {
    column->addWidget(web::settingsHeading(QStringLiteral("Not delivered"), 6, 0, content_));
    for (std::size_t i = 0; i < dead.size(); ++i) {
      // The handlers below keep copies of this draft, since the list it comes from is gone once
      // rebuild returns.
      const v2::ReportDraft draft = dead[i].draft;
      // The number is the position in the current list, not an identity: after "dead-0" is
      // discarded, the next report takes that name.
      const QString id = QStringLiteral("dead-") + QString::number(i);
      auto* card = new ReportCard(
          id, draft, serverLineOf(draft),
          qtext(texts.reportQueueRefused(dead[i].status, dead[i].reason)), palette_,
          [&reports, draft] {
            // A refused report must be put back in the queue before a retry round, unlike the
            // queued cards further down, which only start a round.
            base::runDetached(requeueThenRetry(reports, draft), "report retry");
          },
          [this, draft] { discardOne(draft); }, content_);
      card->setObjectName(QStringLiteral("report-") + id);
      column->addWidget(card);
    }
  }
  if (!awaiting.empty()) {
    column->addWidget(
        web::settingsHeading(QStringLiteral("Saved without a server"), 6, 0, content_));
    auto* block = new QWidget(content_);
    block->setObjectName(QStringLiteral("report-queue-awaiting"));
    auto* lines = new QVBoxLayout(block);
    lines->setContentsMargins(0, 0, 0, 0);
    const auto n = static_cast<std::int64_t>(awaiting.size());
    lines->addWidget(textLabel(qtext(texts.reportQueueAwaitingNotice(n)), palette_.text, 13,
                               QFont::Normal, block));
    // These reports get plain lines rather than cards, without buttons of their own: the one Send
    // and Discard pair below acts on the group. The server line is left out because the heading
    // already says there is none.
    for (std::size_t i = 0; i < awaiting.size(); ++i) {
      lines->addWidget(new ReportLines(QStringLiteral("awaiting-") + QString::number(i),
                                       awaiting[i], std::nullopt, std::nullopt, palette_, block));
    }
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    const std::string server = serverName_.toStdString();
    auto* send =
        new ActionButton(qtext(texts.reportQueueSendTo(server)), ButtonLook::filled, block);
    send->setObjectName(QStringLiteral("report-awaiting-send"));
    send->setAccessibleName(qtext(texts.reportQueueSendToSemantics(n, server)));
    // Sent without asking.
    connect(send, &QPushButton::clicked, this,
            [&reports] { base::runDetached(reports.confirmUnscoped(), "report confirm"); });
    auto* discard = new ActionButton(QStringLiteral("Discard"), ButtonLook::outlined, block);
    discard->setObjectName(QStringLiteral("report-awaiting-discard"));
    discard->setAccessibleName(qtext(texts.reportQueueDiscardAllSemantics(n)));
    connect(discard, &QPushButton::clicked, this, [this, &reports, n] {
      // The count from the last rebuild only picks the wording: 1 asks about "this report", 2 or
      // more about "these reports". The discard itself gets neither the count nor a list, so the
      // service decides what it covers.
      base::runDetached(confirmThen(this, n > 1,
                                    [&reports]() -> QCoro::Task<> {
                                      QCoro::Task<int> discarding = reports.discardUnscoped();
                                      co_await std::move(discarding);
                                    }),
                        "report discard");
    });
    row->addWidget(send);
    row->addWidget(discard);
    row->addStretch(1);
    lines->addLayout(row);
    column->addWidget(block);
  }
  if (!queued.empty()) {
    column->addWidget(web::settingsHeading(QStringLiteral("Waiting to send"), 6, 0, content_));
    for (std::size_t i = 0; i < queued.size(); ++i) {
      const v2::ReportDraft draft = queued[i];
      const QString id = QStringLiteral("queued-") + QString::number(i);
      // No refusal line is passed, so the box keeps its normal border. Retry here starts a general
      // round that isn't told which card was pressed, while Discard acts on this draft alone.
      auto* card = new ReportCard(
          id, draft, serverLineOf(draft), std::nullopt, palette_,
          [&reports] { base::runDetached(reports.retryPending(), "report retry"); },
          [this, draft] { discardOne(draft); }, content_);
      card->setObjectName(QStringLiteral("report-") + id);
      column->addWidget(card);
    }
  }
  layout_->addWidget(content_);
  // A child made after its parent is already on screen starts hidden, so later rebuilds need this
  // call to make the new content visible at once. On the first call it simply appears together
  // with the section.
  content_->show();
}

}  // namespace qv::moderation_ui

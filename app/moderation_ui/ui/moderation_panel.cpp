/*
 * Shows the controller's current notice as one of three widgets: a notice banner, a restriction
 * banner with a countdown, or a support card. ModerationPanel listens to the controller, picks the
 * form and replaces the widget only when the form or the notice has changed. Both banners hold a
 * RequestReviewSection, which listens for itself and redraws as the appeal moves on. User actions
 * go back through the controller, whose change events bring the views up to date, so it must
 * outlive all of them.
 */
#include "moderation_ui/ui/moderation_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

#include <utility>

#include "base/clock.h"
#include "base/detached_task.h"
#include "feature_api/ui/web/web_theme.h"
#include "moderation_ui/moderation_controller.h"
#include "moderation_ui/moderation_strings.h"
#include "moderation_ui/ui/moderation_widgets.h"

namespace qv::moderation_ui {

using moderation::AppealPhase;
using moderation::AppealResult;
using moderation::ModerationKind;
using moderation::ModerationNotice;

namespace {

// Hands the label back, so that it can be named and added to a layout in one expression.
QLabel* identified(QLabel* label, const char* id) {
  label->setObjectName(QString::fromUtf8(id));
  return label;
}

QString failureSentence(std::optional<AppealResult> result) {
  // A failure without a result is treated as unavailable. The default branch covers that value and
  // those without a sentence of their own.
  switch (result.value_or(AppealResult::unavailable)) {
    case AppealResult::unknown:
      return QStringLiteral("That decision could not be found. It may no longer be available.");
    case AppealResult::notYours:
      return QStringLiteral("That decision belongs to another account.");
    case AppealResult::closed:
      return QStringLiteral("That decision has already been reviewed.");
    case AppealResult::expired:
      return QStringLiteral("The time to request a review of that decision has passed.");
    case AppealResult::offline:
      return QStringLiteral("You are not connected. Try again when you are back online.");
    default:
      return QStringLiteral("Review requests are not available right now. Please try again later.");
  }
}

// The first row of a banner: an icon, a text (or title) and, optionally, a
// close button.
QHBoxLayout* headRow(QWidget* box, IconShape shape, const QColor& iconColor) {
  // Created without a parent; the caller must add it to the box's layout, which then takes
  // ownership.
  auto* row = new QHBoxLayout();
  row->setSpacing(10);
  row->addWidget(new IconMark(shape, iconColor, 20, box), 0, Qt::AlignVCenter);
  return row;
}

LiveRegion* bannerBox(const ModerationPalette& palette, const QColor& border, const char* id,
                      QWidget* parent) {
  auto* box = new LiveRegion(palette.surface, border, parent);
  box->setObjectName(QString::fromUtf8(id));
  // The height stops at what the content needs, so a banner does not stretch when the panel has
  // room to spare.
  box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  // Callers cast box->layout() back to QVBoxLayout without a check, so the type of this layout
  // must not change without them.
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(12, 10, 8, 10);
  column->setSpacing(6);
  return box;
}

}  // namespace

// ---- RequestReviewSection ----

RequestReviewSection::RequestReviewSection(moderation::ModerationController& controller,
                                           ModerationPalette palette, QWidget* parent)
    : QWidget(parent), controller_(controller), palette_(std::move(palette)) {
  setObjectName(QStringLiteral("moderation-review"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(6);
  // Kept while the section is on screen, so a closed form keeps the note.
  note_ = new QPlainTextEdit(this);
  note_->setObjectName(QStringLiteral("moderation-appeal-note"));
  note_->setPlaceholderText(QStringLiteral("Add a note (optional)"));
  note_->setAccessibleName(QStringLiteral("Add a note (optional)"));
  // Tab moves on to the buttons instead of typing a tab, so keyboard users can leave the field.
  note_->setTabChangesFocus(true);
  note_->document()->setDocumentMargin(2);
  // The field grows from one line to three: with a line spacing of 17 pixels it is between 31 and
  // 65 high.
  const int line = note_->fontMetrics().lineSpacing();
  note_->setMinimumHeight(line + 14);
  note_->setMaximumHeight(3 * line + 14);
  note_->setStyleSheet(QStringLiteral("QPlainTextEdit{color:%1;background:rgba(128,128,128,20);"
                                      "border:1px solid %2;border-radius:6px;padding:2px 4px;}")
                           .arg(web::css(palette_.text), web::css(palette_.border)));
  capPlainText(note_, kMaxNote);
  note_->hide();
  // Subscribed after the note field exists, because each rebuild moves that field around.
  changes_ = controller_.changes().subscribe([this] { rebuild(); });
  rebuild();
}

// Throws away the content widget and builds a new one from the controller's appeal state and
// open_. Only the note field is carried over, as it holds what the user typed.
void RequestReviewSection::rebuild() {
  // Out of the old content before it goes.
  note_->hide();
  // The note may sit inside the old content from the last rebuild and, as its child, would be
  // destroyed along with it.
  note_->setParent(this);
  letGo(content_);
  content_ = new QWidget(this);
  auto* box = new QVBoxLayout(content_);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(6);
  const moderation::AppealState& appeal = controller_.appeal();
  const bool sending = appeal.phase == AppealPhase::sending;
  bool anything = false;
  bool showNote = false;
  // Once sent, only the confirmation remains: no form, no button and no error.
  if (appeal.phase == AppealPhase::sent) {
    box->addWidget(identified(
        textLabel(QStringLiteral("Review requested. A person will look at this decision."),
                  palette_.mutedText, 13, QFont::Normal, content_),
        "moderation-appeal-sent"));
    anything = true;
  } else {
    // The error does not end the branch. When the controller still allows a request, the form or
    // its button follows below, so the user can try again.
    if (appeal.phase == AppealPhase::failed) {
      box->addWidget(identified(
          textLabel(failureSentence(appeal.result), palette_.warning, 13, QFont::Normal, content_),
          "moderation-appeal-error"));
      anything = true;
    }
    if (controller_.canRequestReview()) {
      anything = true;
      // Closed, the form is a single button. open_ lives outside the content, so an open form
      // stays open when a controller change triggers a rebuild.
      if (!open_) {
        auto* open = new TextButton(QStringLiteral("Request review"), palette_.link, content_);
        open->setObjectName(QStringLiteral("moderation-request-review"));
        connect(open, &QPushButton::clicked, this, [this] {
          open_ = true;
          rebuild();
        });
        box->addWidget(open, 0, Qt::AlignLeft);
      } else {
        showNote = true;
        // Adding the note to this layout makes it a child of the new content, which is why the
        // next rebuild has to take it out first.
        box->addWidget(note_);
        auto* row = new QHBoxLayout();
        auto* sendButton =
            new TextButton(sending ? QStringLiteral("Sending...") : QStringLiteral("Send request"),
                           palette_.link, content_);
        sendButton->setObjectName(QStringLiteral("moderation-appeal-send"));
        // Send and Cancel are both off during a request, so it can be neither repeated nor hidden
        // from here.
        sendButton->setEnabled(!sending);
        connect(sendButton, &QPushButton::clicked, this, [this] { send(); });
        auto* cancel = new TextButton(QStringLiteral("Cancel"), palette_.link, content_);
        cancel->setObjectName(QStringLiteral("moderation-appeal-cancel"));
        cancel->setEnabled(!sending);
        connect(cancel, &QPushButton::clicked, this, [this] {
          open_ = false;  // the note is kept
          rebuild();
        });
        row->addWidget(sendButton);
        row->addWidget(cancel);
        row->addStretch(1);
        box->addLayout(row);
      }
    }
  }
  // The note was hidden at the top and a change of parent hides a widget too, so it has to be
  // shown again explicitly.
  note_->setVisible(showNote);
  note_->setEnabled(!sending);
  column_->addWidget(content_);
  // A child made while its parent is already on screen starts out hidden.
  content_->show();
  // With nothing to offer, the whole section hides and takes no space in the banner. Its
  // subscription goes on, so a later change can bring it back.
  setVisible(anything);
}

void RequestReviewSection::send() {
  // The answer may come after the banner was replaced and this section destroyed; the QPointer is
  // null then and the handler does nothing. The answer may also come during the call itself.
  QPointer<RequestReviewSection> self(this);
  controller_.requestReview(note_->toPlainText().toStdString(), [self](AppealResult result) {
    // Unavailable and offline can pass, so the form stays open with its note for another attempt.
    // Any other result closes it.
    if (!self || result == AppealResult::unavailable || result == AppealResult::offline) return;
    self->open_ = false;
    self->rebuild();
  });
}

// ---- ModerationNoticeBanner ----

ModerationNoticeBanner::ModerationNoticeBanner(const ModerationNotice& notice,
                                               moderation::ModerationController& controller,
                                               ModerationPalette palette, QWidget* parent)
    : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  LiveRegion* box = bannerBox(palette, palette.warning, "moderation-notice", this);
  // The cast relies on bannerBox having installed a vertical layout.
  auto* column = static_cast<QVBoxLayout*>(box->layout());
  QHBoxLayout* head = headRow(box, IconShape::info, palette.warning);
  head->addWidget(identified(textLabel(qtext(notice.text), palette.text, 14, QFont::Normal, box),
                             "moderation-notice-text"),
                  1);
  auto* close =
      new IconButton(IconShape::close, palette.mutedText, QStringLiteral("Dismiss"), 16, box);
  close->setObjectName(QStringLiteral("moderation-dismiss"));
  // Holds the controller by reference. The banner does not remove itself: the panel does so when
  // it hears of the change.
  connect(close, &QPushButton::clicked, this, [&controller] { controller.dismiss(); });
  head->addWidget(close, 0, Qt::AlignTop);
  column->addLayout(head);
  // A server sentence that names the progression already is not repeated.
  const auto progression = moderation::ModerationStrings::progression(notice.strike);
  // Strike 0 gives no progression. Strike 2 adds "Strike 2 of 4" unless the server's sentence
  // already contains " of 4".
  if (progression && notice.text.find(" of 4") == std::string::npos) {
    column->addWidget(
        identified(textLabel(qtext(*progression), palette.mutedText, 13, QFont::Normal, box),
                   "moderation-progress"));
  }
  if (notice.restorable) {
    column->addWidget(
        identified(textLabel(QStringLiteral("Your message is back in the box so you can edit it."),
                             palette.mutedText, 13, QFont::Normal, box),
                   "moderation-restored-hint"));
  }
  // Always added, since the section decides for itself whether there is anything to show.
  column->addWidget(new RequestReviewSection(controller, palette, box));
  box->setAnnouncement(qtext(notice.text));
  outer->addWidget(box);
}

// ---- RestrictionBanner ----

RestrictionBanner::RestrictionBanner(const ModerationNotice& notice,
                                     moderation::ModerationController& controller,
                                     ModerationPalette palette, base::Scheduler& scheduler,
                                     const base::Clock& clock, QWidget* parent)
    : QWidget(parent), controller_(controller), untilMs_(notice.untilMs), clock_(clock) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  LiveRegion* box = bannerBox(palette, palette.warning, "moderation-restricted", this);
  auto* column = static_cast<QVBoxLayout*>(box->layout());
  QHBoxLayout* head = headRow(box, IconShape::pause, palette.warning);
  head->addWidget(
      textLabel(QStringLiteral("Chat is paused for you"), palette.text, 14, QFont::Bold, box), 1);
  column->addLayout(head);
  if (!notice.text.empty()) {
    column->addWidget(
        identified(textLabel(qtext(notice.text), palette.text, 14, QFont::Normal, box),
                   "moderation-notice-text"));
  }
  // The first text is set here, so the banner does not stay without a countdown until the first
  // tick. untilMs_ and clock_ are already initialised at this point.
  countdown_ = identified(textLabel(countdownText(), palette.mutedText, 13, QFont::Normal, box),
                          "moderation-restricted-countdown");
  column->addWidget(countdown_);
  // Without an end time no tick will ever lift the restriction, so the user gets a button for it.
  if (!untilMs_) {
    auto* retry = new TextButton(QStringLiteral("Try again"), palette.link, box);
    retry->setObjectName(QStringLiteral("moderation-try-again"));
    connect(retry, &QPushButton::clicked, this, [this] { controller_.clearRestriction(); });
    column->addWidget(retry, 0, Qt::AlignLeft);
  }
  column->addWidget(new RequestReviewSection(controller, palette, box));
  // The announcement carries the fixed title and the notice but not the countdown, which changes
  // every second.
  box->setAnnouncement(QStringLiteral("Chat is paused for you. ") + qtext(notice.text));
  outer->addWidget(box);
  // Started last, because onTick writes to countdown_, which must exist by then.
  tick_ = scheduler.every(base::Millis(1000), [this] { onTick(); });
}

QString RestrictionBanner::countdownText() const {
  if (!untilMs_) {
    return QStringLiteral("Chat stays paused until a person has looked at your account.");
  }
  // With 59,200 ms left this reads "You can write again in 01:00."; an end time already passed
  // reads 00:00.
  return qtext(moderation::ModerationStrings::restrictedCountdown(
      moderation::formatCountdown(*untilMs_ - clock_.nowMs())));
}

void RestrictionBanner::onTick() {
  // A hidden banner neither updates nor lifts the restriction. That waits for the first tick after
  // it is visible again.
  if (!isVisible()) return;
  if (untilMs_ && *untilMs_ <= clock_.nowMs()) {
    // The timer stops before the controller is told, because the change may lead the panel to
    // replace this banner. For the same reason nothing here is touched after the call.
    tick_.cancel();
    controller_.clearRestriction();
    return;
  }
  countdown_->setText(countdownText());
}

// ---- SupportCard ----

SupportCard::SupportCard(const ModerationNotice& notice,
                         moderation::ModerationController& controller, UrlOpener opener,
                         ModerationPalette palette, QWidget* parent)
    : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  LiveRegion* box = bannerBox(palette, palette.supportAccent, "moderation-support-card", this);
  auto* column = static_cast<QVBoxLayout*>(box->layout());
  QHBoxLayout* head = headRow(box, IconShape::heartOutline, palette.supportAccent);
  head->addWidget(
      textLabel(QStringLiteral("Support is available"), palette.text, 14, QFont::Bold, box), 1);
  auto* close =
      new IconButton(IconShape::close, palette.mutedText, QStringLiteral("Close"), 16, box);
  close->setObjectName(QStringLiteral("moderation-dismiss"));
  connect(close, &QPushButton::clicked, this, [&controller] { controller.dismiss(); });
  head->addWidget(close, 0, Qt::AlignTop);
  column->addLayout(head);
  column->addWidget(identified(textLabel(qtext(notice.text), palette.text, 14, QFont::Normal, box),
                               "moderation-notice-text"));
  for (std::size_t i = 0; i < notice.contacts.size(); ++i) {
    // The loop position goes into the object names, which keeps them distinct even when two
    // contacts have the same name.
    const auto& contact = notice.contacts[i];
    const QString n = QString::number(i);
    auto* row = new QWidget(box);
    row->setObjectName(QStringLiteral("moderation-support-resource-") + n);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 4, 0, 4);
    auto* texts = new QVBoxLayout();
    texts->addWidget(textLabel(qtext(contact.name), palette.text, 14, QFont::Bold, row));
    QLabel* details = textLabel(qtext(contact.details), palette.mutedText, 13, QFont::Normal, row);
    // Selectable by mouse and keyboard, so that a phone number can be copied.
    details->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    texts->addWidget(details);
    line->addLayout(texts, 1);
    // A contact whose link is missing or turned down by safeUrl() still shows its name and
    // details, just without a button.
    if (const auto url = contact.safeUrl()) {
      auto* open = new TextButton(QStringLiteral("Open"), palette.link, row);
      open->setObjectName(QStringLiteral("moderation-support-open-") + n);
      // Several buttons may all read "Open", so a screen reader is given the contact's name as
      // well.
      open->setAccessibleName(QStringLiteral("Open ") + qtext(contact.name));
      // Copied out of the contact, as the notice passed in need not live until the click.
      const QString link = qtext(*url);
      connect(open, &QPushButton::clicked, this, [opener, link] {
        // Calling an empty std::function would throw, so without an opener a click does nothing.
        if (!opener) return;
        // The coroutine takes its values as parameters, which are kept in its own frame. Captures
        // would live in the lambda object, which is gone when the click handler returns, possibly
        // before the browser has answered.
        auto opening = [](UrlOpener open, QString uri) -> QCoro::Task<> {
          QCoro::Task<bool> asked = open(std::move(uri));
          co_await std::move(asked);  // the answer is not used
        };
        base::runDetached(opening(opener, link), "support link");
      });
      line->addWidget(open, 0, Qt::AlignVCenter);
    }
    column->addWidget(row);
  }
  box->setAnnouncement(QStringLiteral("Support is available. ") + qtext(notice.text));
  outer->addWidget(box);
}

// ---- ModerationPanel ----

ModerationPanel::ModerationPanel(moderation::ModerationController& controller, UrlOpener opener,
                                 ModerationPalette palette, base::Scheduler& scheduler,
                                 const base::Clock& clock, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      opener_(std::move(opener)),
      palette_(std::move(palette)),
      scheduler_(scheduler),
      clock_(clock) {
  setObjectName(QStringLiteral("moderation-panel"));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  // Keeps the banner at the top edge when the panel is taller than its content.
  layout_->setAlignment(Qt::AlignTop);
  changes_ = controller_.changes().subscribe([this] { rebuild(); });
  rebuild();
}

// Works out the wanted form first and compares it with what is on screen. Controller events also
// arrive while a review is being sent, and replacing the banner on each of them would lose the
// open form and its note.
void ModerationPanel::rebuild() {
  const std::optional<ModerationNotice>& notice = controller_.notice();
  Form form = Form::none;
  if (notice) {
    switch (notice->kind) {
      case ModerationKind::support:
        form = Form::support;
        break;
      case ModerationKind::restricted:
        // A restricted notice can outlast its restriction. After the end time restricted() is
        // false and the panel shows nothing, though the notice is still there.
        form = controller_.restricted() ? Form::restriction : Form::none;
        break;
      default:
        form = Form::notice;
    }
  }
  // The same notice in the same form stays: its review form keeps its note.
  if (form == form_ && notice == notice_ && (shown_ || form == Form::none)) return;
  form_ = form;
  // A copy, not a reference: the controller's notice may change, and the next call needs the old
  // value to compare with.
  notice_ = notice;
  // The old widget goes before the new one is made, so the layout holds one at most. The pointer
  // is cleared because the empty form creates no successor.
  letGo(shown_);
  shown_ = nullptr;
  switch (form) {
    case Form::none:
      break;
    case Form::support:
      shown_ = new SupportCard(*notice, controller_, opener_, palette_, this);
      break;
    case Form::restriction:
      // The only form that needs the scheduler and the clock, for its countdown.
      shown_ = new RestrictionBanner(*notice, controller_, palette_, scheduler_, clock_, this);
      break;
    case Form::notice:
      shown_ = new ModerationNoticeBanner(*notice, controller_, palette_, this);
      break;
  }
  if (shown_) {
    layout_->addWidget(shown_);
    shown_->show();
  }
}

}  // namespace qv::moderation_ui

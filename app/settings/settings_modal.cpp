/*
 * Builds the settings dialog in two stages and keeps it in step with the services behind it. The
 * constructor makes the header, the empty scroll column and the subscriptions; the first show
 * event fills the column, because the scopes it looks up can be reached only from inside the
 * modal. Notifications from the services come back into the rebuild methods, which replace the
 * content of fixed holders and leave the rest of the column in place. User actions go out through
 * run(), guarded by busy_, while closed_ and the lifetime token stop a late coroutine from
 * touching a closed or destroyed dialog.
 */
#include "settings/settings_modal.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "audio/method_channel_quorvanta_audio.h"
#include "base/detached_task.h"
#include "feature_api/feature_host.h"
#include "feature_api/ui/feature_host_slots.h"
#include "feature_api/ui/licenses/license_page.h"
#include "feature_api/ui/web/web_buttons.h"
#include "feature_api/ui/web/web_forms.h"
#include "feature_api/ui/web/web_modal.h"
#include "moderation_ui/ui/legal_links_row.h"
#include "net/connection_log.h"
#include "safety/safety_services.h"
#include "safety/terms_service.h"
#include "safety/ui/notification_settings.h"
#include "safety/ui/safety_scope.h"
#include "settings/settings_model.h"
#include "settings/settings_text.h"
#include "settings/voice_setup_section.h"

namespace qv::settings {

namespace {

// A log source that was not supplied counts as an empty log, so the log box and the copy button
// need no check of their own.
std::vector<app::DiagnosticEntry> logEntriesOf(const ObservedLog& log) {
  return log ? log.entries() : std::vector<app::DiagnosticEntry>();
}

QFont logFont() {
  QFont font = web::WebTheme::text(12);
  font.setFamilies(
      {QStringLiteral("Consolas"), QStringLiteral("ui-monospace"), QStringLiteral("monospace")});
  // The style hint decides when none of the named families is installed: Qt then looks for another
  // monospace font instead of a proportional one.
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  return font;
}

QFrame* thinRule(QWidget* parent) {
  auto* rule = new QFrame(parent);
  rule->setFixedHeight(1);
  rule->setStyleSheet(QStringLiteral("background:%1;").arg(web::css(web::colors::divider)));
  return rule;
}

}  // namespace

// The initialisers read in_, not the parameter, which has been moved from by then. This relies on
// in_ being declared before visualizerEnabled_ and dvrWindow_ in the class, since members are
// initialised in declaration order.
SettingsModal::SettingsModal(SettingsDialogInputs inputs, QWidget* parent)
    : QWidget(parent),
      in_(std::move(inputs)),
      visualizerEnabled_(in_.visualizerShown),
      dvrWindow_(in_.shell.dvrWindowSeconds) {
  setObjectName(QStringLiteral("settings-modal"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(12);

  // The header stays; everything under it scrolls as one column.
  auto* header = new QHBoxLayout();
  auto* title = settingsLabel(QStringLiteral("Settings"), 22, web::colors::mainText, QFont::Bold,
                              this, "settings-title");
  title->setAccessibleDescription(QStringLiteral("heading"));
  title->setWordWrap(false);
  header->addWidget(title, 1);
  auto* closeBtn = new web::SettingsBtn(
      QString::fromUtf8("Close \u2715"), [this] { base::runDetached(close(), "settings close"); },
      true, QStringLiteral("Close settings"), false, this);
  closeBtn->setObjectName(QStringLiteral("settings-close"));
  header->addWidget(closeBtn, 0, Qt::AlignRight | Qt::AlignVCenter);
  outer->addLayout(header);

  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("settings-scroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Opaque: the modal leaves its content translucent, and rebuilt parts
  // must not leave their old pixels behind.
  QPalette surface = palette();
  surface.setColor(QPalette::Window, web::colors::surface);
  setPalette(surface);
  setAutoFillBackground(true);
  scroll_->viewport()->setPalette(surface);
  scroll_->viewport()->setAutoFillBackground(true);
  auto* bodyWidget = new QWidget();
  bodyWidget->setObjectName(QStringLiteral("settings-body"));
  bodyWidget->setPalette(surface);
  bodyWidget->setAutoFillBackground(true);
  body_ = new QVBoxLayout(bodyWidget);
  body_->setContentsMargins(0, 0, 6, 0);
  body_->setSpacing(0);
  // The scroll area takes ownership of the body widget here, which is why that widget was created
  // without a parent.
  scroll_->setWidget(bodyWidget);
  outer->addWidget(scroll_, 1);

  if (in_.audio != nullptr) {
    stateSub_ =
        in_.audio->updates([this](const audio_setup::AudioSetupState&) { rebuildColumns(); });
    // Device problems show in the state's error text; the refresh's own
    // failure is nobody's concern here.
    auto refresh = [](SettingsAudio& audio) -> QCoro::Task<> {
      try {
        QCoro::Task<> task = audio.refreshDevices();
        co_await std::move(task);
      } catch (...) {
      }
    };
    // The coroutine receives the service as a parameter, not as a lambda capture: captures live in
    // the lambda object, which is gone when the constructor returns, while parameters are kept in
    // the coroutine frame. It holds a reference, so the service has to outlive the refresh.
    base::runDetached(refresh(*in_.audio), "settings device refresh");
  }
  audio::TextNotifier& tier = in_.qualityTier ? *in_.qualityTier : audio::audioQualityActive();
  // Stores the resolved notifier back, so that from here on in_.qualityTier is non-null whether or
  // not the caller supplied one.
  in_.qualityTier = &tier;
  tierSub_ = tier.listen([this] { rebuildColumns(); });
  if (in_.frameRate != nullptr) frameSub_ = in_.frameRate->listen([this] { updateFrameRate(); });
  if (in_.shell.connectionLog.listen) {
    logSub_ = in_.shell.connectionLog.listen([this] { rebuildLog(); });
  }
  if (in_.shell.feedbackWarning.listen) {
    feedbackSub_ = in_.shell.feedbackWarning.listen([this] { rebuildFeedback(); });
  }
}

SettingsModal::~SettingsModal() {
  // No rebuild while the widgets go.
  closed_ = true;
  // Dropping the subscriptions first matters because their callbacks capture this; a state change
  // caused by the cancel below must not call back into a dialog that is half destroyed.
  stateSub_ = {};
  tierSub_ = {};
  frameSub_ = {};
  logSub_ = {};
  feedbackSub_ = {};
  // Leaving the screen for any reason ends a calibration in progress.
  if (in_.audio != nullptr && cancelsOnClose(in_.audio->state().step)) {
    base::runDetached(in_.audio->cancelCalibration(), "settings disposal cancel");
  }
}

void SettingsModal::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The scopes (safety, feature host, navigator) are reachable only once
  // the modal holds this content.
  if (feedbackHolder_ != nullptr) return;
  // Runs once per dialog: buildBody() sets feedbackHolder_ before anything else, so a later show
  // event, for example after the window was hidden, returns at the check above.
  buildBody();
  // The modal sized itself for the empty dialog: let it fit again.
  for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
    if (w->objectName() == QStringLiteral("web-modal-page")) {
      // Old and new size are equal on purpose: the event changes no geometry and only makes the
      // page run its resize handling again. sendEvent delivers before it returns, so an event on
      // the stack is enough.
      QResizeEvent refit(w->size(), w->size());
      QCoreApplication::sendEvent(w, &refit);
      break;
    }
  }
}

QSize SettingsModal::sizeHint() const {
  // As tall as the window lets the modal be: the column scrolls inside.
  return {900, 4000};
}

// Measures the top-level window, not the dialog, whose own width is capped; the choice between
// stacked and side-by-side columns depends on this value.
double SettingsModal::windowWidth() const {
  return window() != nullptr ? window()->width() : width();
}

// Adds the holders for feedback, columns and log empty at their final places and fills them at the
// end. Later rebuilds swap only what is inside a holder, so the order of the column stays as laid
// out here.
void SettingsModal::buildBody() {
  QWidget* bodyWidget = scroll_->widget();
  feedbackHolder_ = new QWidget(bodyWidget);
  feedbackHolder_->setObjectName(QStringLiteral("settings-feedback"));
  auto* fl = new QVBoxLayout(feedbackHolder_);
  fl->setContentsMargins(0, 0, 0, 0);
  body_->addWidget(feedbackHolder_);

  columnsHolder_ = new QWidget(bodyWidget);
  columnsHolder_->setObjectName(QStringLiteral("settings-columns"));
  auto* cl = new QVBoxLayout(columnsHolder_);
  cl->setContentsMargins(0, 0, 0, 0);
  body_->addWidget(columnsHolder_);

  auto addSection = [this, bodyWidget](QWidget* section, double above, const char* id) {
    // A builder may return null. Leaving before the spacing is added means an absent section takes
    // no gap either.
    if (section == nullptr) return;
    // The id is only a fallback: a section that has named itself keeps its name.
    if (id != nullptr && section->objectName().isEmpty()) {
      section->setObjectName(QString::fromUtf8(id));
    }
    body_->addSpacing(web::px(above));
    // Covers widgets made without this parent, such as the legal row below; for a section that
    // already has it the call changes nothing.
    section->setParent(bodyWidget);
    body_->addWidget(section);
  };

  bool sessionPanels = false;
  if (in_.shell.roomPanel) {
    addSection(in_.shell.roomPanel(bodyWidget), 24, "settings-room-panel");
    sessionPanels = true;
  }
  // All of these conditions are needed: the call dereferences both the service and the room id,
  // and an archive without an active session is not offered.
  if (in_.sessionActive && in_.shell.archiveService != nullptr && in_.shell.roomId &&
      in_.sections.archive) {
    addSection(in_.sections.archive(bodyWidget, *in_.shell.archiveService, *in_.shell.roomId), 24,
               "settings-archive");
    sessionPanels = true;
  }
  if (in_.sections.desktopBackground) {
    addSection(in_.sections.desktopBackground(bodyWidget), 24, "settings-desktop");
  }
  addSection(new safety_ui::NotificationSettingsSection(bodyWidget), 24, "settings-notifications");
  addSection(new safety_ui::ReportQueueSettingsSection(bodyWidget), 24, "settings-report-queue");

  if (feature::FeatureHost* host = feature::ui::featureHostOf(this);
      host != nullptr && host->hasModules()) {
    for (const auto& placed : host->settingsSections()) {
      auto* block = new QWidget(bodyWidget);
      // The two-argument form of arg() replaces both places in one pass, so a percent sign and
      // digit inside a module id is not taken for the second place.
      block->setObjectName(
          QStringLiteral("feature-settings-%1-%2").arg(qs(placed.moduleId), qs(placed.slot.id)));
      auto* bl = new QVBoxLayout(block);
      bl->setContentsMargins(0, 0, 0, 0);
      bl->addWidget(web::settingsHeading(qs(placed.slot.title), 0, 8, block));
      bl->addWidget(feature::ui::buildSingleSettingsSection(*host, block, placed));
      addSection(block, 24, nullptr);
    }
  }
  // Goes through pointers so that the std::function objects are not copied. The order of this list
  // is the order on screen, and an empty builder is skipped.
  for (const auto* builder : {&in_.sections.platformVoice, &in_.sections.driveMode,
                              &in_.sections.callTuning, &in_.sections.update}) {
    if (*builder) addSection((*builder)(bodyWidget), 24, nullptr);
  }

  // Without a safety scope or a terms service the legal row is still built, with a null store.
  const safety::SafetyServices* safety = safety_ui::SafetyScope::maybeOf(this);
  const terms::TermsStore* store =
      safety != nullptr && safety->terms != nullptr ? &safety->terms->termsStore() : nullptr;
  auto* legal = new moderation_ui::LegalLinksRow(store, [this] {
    base::runDetached(licenses::showQuorvantaLicensePage(this), "licence page");
  });
  addSection(legal, 24, "settings-legal");

  fpsSpace_ = new QWidget(bodyWidget);
  // The gap above the frame rate is 16 when a room or archive builder was called and 24 otherwise.
  // It follows the call, not what the builder returned.
  fpsSpace_->setFixedHeight(sessionPanels ? 16 : 24);
  fpsSpace_->setObjectName(QStringLiteral("settings-fps-space"));
  body_->addWidget(fpsSpace_);
  fps_ = settingsLabel(QString(), 13, web::colors::secondaryText, QFont::Normal, bodyWidget,
                       "settings-fps");
  body_->addWidget(fps_);
  updateFrameRate();

  logHolder_ = new QWidget(bodyWidget);
  logHolder_->setObjectName(QStringLiteral("settings-log-section"));
  auto* ll = new QVBoxLayout(logHolder_);
  ll->setContentsMargins(0, 0, 0, 0);
  body_->addSpacing(16);
  body_->addWidget(logHolder_);
  body_->addStretch(1);

  // The notifications that arrived before this point found no feedback or log holder and were
  // dropped, so the current values are read once now.
  rebuildFeedback();
  rebuildColumns();
  rebuildLog();
}

void SettingsModal::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // An empty stacked_ compares unequal to both true and false, so the columns are placed on a
  // resize as long as no layout is recorded. After that, only a width on the other side of
  // kStackedUpTo than the recorded one moves them.
  if (columnsHolder_ != nullptr && stacked_ != (windowWidth() <= kStackedUpTo)) placeColumns();
}

void SettingsModal::updateFrameRate() {
  // The frame rate subscription starts in the constructor, before the label exists; buildBody()
  // calls this again once it does.
  if (fps_ == nullptr) return;
  std::optional<std::string> rate;
  if (in_.frameRate != nullptr) rate = in_.frameRate->value();
  fps_->setText(qs(frameRateLine(rate)));
}

void SettingsModal::rebuildFeedback() {
  if (feedbackHolder_ == nullptr) return;
  // Hiding takes the old widgets off the screen and out of the layout at once, while deleteLater
  // keeps them alive until control returns to the event loop, in case one of their own handlers is
  // still running. Finding the same widget again on a quick second rebuild is harmless.
  for (QWidget* old : feedbackHolder_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    old->hide();
    old->deleteLater();
  }
  std::optional<std::string> text;
  if (in_.shell.feedbackWarning) text = in_.shell.feedbackWarning.value();
  if (!text || text->empty()) {
    feedbackHolder_->hide();
    return;
  }
  auto* notice = new web::Notice(qs(*text), web::NoticeKind::feedback, feedbackHolder_);
  notice->setObjectName(QStringLiteral("settings-feedback-notice"));
  // The gap below the notice belongs to the holder, so hiding the holder when there is no text
  // removes the gap as well.
  feedbackHolder_->layout()->setContentsMargins(0, 0, 0, 16);
  feedbackHolder_->layout()->addWidget(notice);
  feedbackHolder_->show();
}

void SettingsModal::rebuildLog() {
  if (logHolder_ == nullptr) return;
  for (QWidget* old : logHolder_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    old->hide();
    old->deleteLater();
  }
  auto* box = new QFrame(logHolder_);
  box->setObjectName(QStringLiteral("settings-log-box"));
  // The selector names the box, because a bare border rule would be inherited by the widgets
  // inside; labels are frames too and would each get a border.
  box->setStyleSheet(QStringLiteral("#settings-log-box{border:1px solid %1;border-radius:8px;}")
                         .arg(web::css(web::colors::modalBorder)));
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(12, 10, 12, 12);
  col->setSpacing(8);
  auto* head = new QHBoxLayout();
  auto* heading = settingsLabel(QStringLiteral("Log"), 16, web::colors::mainText, QFont::Bold, box);
  heading->setAccessibleDescription(QStringLiteral("heading"));
  head->addWidget(heading, 1);
  auto* copy = new web::SettingsBtn(
      QStringLiteral("Copy diagnostics"), [this] { copyDiagnostics(); }, true, std::nullopt, false,
      box);
  copy->setObjectName(QStringLiteral("settings-copy-diagnostics"));
  head->addWidget(copy);
  col->addLayout(head);

  // The box shows a limited number of lines, last entry first, whereas copyDiagnostics() takes the
  // whole log in its stored order.
  const std::vector<std::string> lines = shownLogLines(logEntriesOf(in_.shell.connectionLog));
  if (lines.empty()) {
    col->addWidget(settingsLabel(
        QStringLiteral("Connection details will appear here if you have a problem connecting."), 13,
        web::colors::fieldHint, QFont::Normal, box, "settings-log-empty"));
  } else {
    auto* list = new QScrollArea(box);
    list->setObjectName(QStringLiteral("settings-log"));
    list->setFrameShape(QFrame::NoFrame);
    list->setWidgetResizable(true);
    list->setMaximumHeight(200);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette surface = palette();
    surface.setColor(QPalette::Window, web::colors::surface);
    list->viewport()->setPalette(surface);
    list->viewport()->setAutoFillBackground(true);
    auto* inner = new QWidget();
    inner->setPalette(surface);
    inner->setAutoFillBackground(true);
    auto* il = new QVBoxLayout(inner);
    il->setContentsMargins(0, 0, 0, 0);
    il->setSpacing(3);
    const QFont font = logFont();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Rules go between lines only: three lines get two rules.
      if (i > 0) il->addWidget(thinRule(inner));
      auto* line = settingsLabel(qs(lines[i]), 12, web::colors::secondaryText, QFont::Normal, inner,
                                 "settings-log-line");
      line->setFont(font);
      line->setTextInteractionFlags(Qt::TextSelectableByMouse);
      il->addWidget(line);
    }
    // The layout has to be on the inner widget before it is handed over; QScrollArea does not show
    // a widget whose layout is added afterwards.
    list->setWidget(inner);
    col->addWidget(list);
  }
  logHolder_->layout()->addWidget(box);
}

void SettingsModal::copyDiagnostics() {
  const std::string text = diagnosticsText(logEntriesOf(in_.shell.connectionLog));
  try {
    // A supplied copyText replaces the system clipboard completely; if it throws, the clipboard is
    // not tried as a second way.
    if (in_.copyText) {
      in_.copyText(text);
    } else if (QClipboard* clipboard = QGuiApplication::clipboard()) {
      clipboard->setText(qs(text));
    }
  } catch (...) {
    // A clipboard that refused shows nothing either way.
  }
}

void SettingsModal::run(std::function<QCoro::Task<>()> action) {
  // A second action is dropped, not queued, so the caller must not count on it having run.
  if (busy_ || closed_) return;
  busy_ = true;
  // Runs before the action starts, so the controls already reflect busy_ while it is under way.
  rebuildColumns();
  auto task = [](SettingsModal* self, base::LifetimeToken alive,
                 std::function<QCoro::Task<>()> action) -> QCoro::Task<> {
    try {
      QCoro::Task<> running = action();
      co_await std::move(running);
    } catch (...) {
      // The service reports its failures in its state.
    }
    // The token is tested first because self may no longer exist; closed_ may be read only once
    // the token says it does. Both tests come after the await, as either can change while the
    // action runs.
    if (!alive || self->closed_) co_return;
    self->busy_ = false;
    self->rebuildColumns();
  };
  base::runDetached(task(this, alive_.token(), std::move(action)), "settings action");
}

QCoro::Task<> SettingsModal::close() {
  // Taken before the first suspension: after the await, this local token is the only thing that
  // may be consulted until it confirms the dialog still exists.
  auto alive = alive_.token();
  if (in_.audio != nullptr && cancelsOnClose(in_.audio->state().step)) {
    QCoro::Task<> cancel = in_.audio->cancelCalibration();
    co_await std::move(cancel);
  }
  if (!alive || closed_) co_return;
  // Set before the modal is asked to close, so an action that finishes meanwhile rebuilds nothing.
  // If two calls both waited for the cancel, the second stops at the check above.
  closed_ = true;
  web::closeWebModal(this);
}

QCoro::Task<> SettingsModal::join() {
  if (!in_.join) co_return;
  // Copied into the coroutine frame because closing can destroy the dialog and in_ with it.
  // Nothing after the await on close() may use a member.
  std::function<QCoro::Task<>()> join = in_.join;
  QCoro::Task<> closing = close();
  co_await std::move(closing);
  QCoro::Task<> joining = join();
  co_await std::move(joining);
}

QCoro::Task<> showSettingsModal(QWidget* context, SettingsDialogInputs inputs) {
  // The inputs live in the builder and the dialog receives a copy, so the pointers among them must
  // stay valid for as long as the dialog is open.
  web::ModalBuilder builder = [inputs = std::move(inputs)](QWidget* parent) -> QWidget* {
    return new SettingsModal(inputs, parent);
  };
  QCoro::Task<std::optional<QVariant>> shown =
      web::showWebModal(context, std::move(builder), false, 900, false);
  co_await std::move(shown);
}

}  // namespace qv::settings

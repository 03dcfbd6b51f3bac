/*
 * Draws the recorder buttons and saved takes of one room from a copy of the latest archive
 * snapshot, rebuilding the whole content when a new one arrives. Until its first show the section
 * draws what the source already holds; from then on it subscribes and asks for a reload. Button
 * clicks start detached coroutines on ArchiveControls, and what they achieve comes back as a new
 * snapshot, not as a return value. The exception is an export or delete in progress, which the
 * section tracks itself in busy_.
 */
#include "settings/archive_section.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "base/detached_task.h"
#include "feature_api/ui/web/web_buttons.h"
#include "feature_api/ui/web/web_forms.h"
#include "feature_api/ui/web/web_theme.h"
#include "listening/archive/archive_service.h"
#include "settings/participants_model.h"
#include "settings/settings_modal.h"
#include "settings/settings_text.h"

namespace qv::settings {

namespace {

class ServiceArchiveControls final : public ArchiveControls {
 public:
  explicit ServiceArchiveControls(listening::ArchiveService& service) : service_(service) {}
  const listening::ArchiveSnapshot& current() const override { return service_.current(); }
  base::Subscription changes(std::function<void(const listening::ArchiveSnapshot&)> fn) override {
    return service_.changes().subscribe(std::move(fn));
  }
  QCoro::Task<> refresh(std::string roomId) override { return service_.refresh(std::move(roomId)); }
  QCoro::Task<> start(std::string roomId) override { return service_.start(std::move(roomId)); }
  QCoro::Task<> stop() override { return service_.stop(); }
  QCoro::Task<> snapshot() override { return service_.snapshot(); }
  QCoro::Task<bool> exportAndShare(std::string takeId) override {
    return service_.exportAndShare(std::move(takeId));
  }
  QCoro::Task<> deleteTake(std::string takeId, std::string roomId) override {
    return service_.deleteRecording(std::move(takeId), std::move(roomId));
  }

 private:
  listening::ArchiveService& service_;
};

// The service turns its failures into snapshots; what still escapes is not
// this section's to show.
QCoro::Task<> archiveQuietly(QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (...) {
  }
}

}  // namespace

// Each call makes a new adapter, and setSource compares pointers, so passing a second adapter for
// the same service counts as a change and reloads the list.
std::shared_ptr<ArchiveControls> archiveControlsOf(listening::ArchiveService& service) {
  return std::make_shared<ServiceArchiveControls>(service);
}

void addArchiveSection(SettingsSectionSlots& sectionSlots) {
  sectionSlots.archive = [](QWidget* parent, listening::ArchiveService& service,
                            const std::string& roomId) -> QWidget* {
    return new ArchiveSection(archiveControlsOf(service), roomId, parent);
  };
}

// Draws the source's present snapshot without subscribing or reloading; that waits for the first
// show, so a section built but never shown asks the service for nothing.
ArchiveSection::ArchiveSection(std::shared_ptr<ArchiveControls> archive, std::string roomId,
                               QWidget* parent)
    : QWidget(parent), archive_(std::move(archive)), roomId_(std::move(roomId)) {
  setObjectName(QStringLiteral("archive-section"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (archive_) snapshot_ = archive_->current();
  rebuild();
}

ArchiveSection::~ArchiveSection() = default;

void ArchiveSection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A widget can be shown many times, for example when its dialog is hidden and shown again;
  // listening_ limits the subscription and reload to the first.
  if (!listening_) listen();
}

void ArchiveSection::setSource(std::shared_ptr<ArchiveControls> archive, std::string roomId) {
  if (archive == archive_ && roomId == roomId_) return;
  archive_ = std::move(archive);
  roomId_ = std::move(roomId);
  if (listening_) {
    listen();
  } else if (archive_) {
    snapshot_ = archive_->current();
    rebuild();
  }
}

void ArchiveSection::listen() {
  // The old subscription goes first, so a former source can no longer write into snapshot_.
  // listening_ is set even with no source, which lets a later setSource with one go straight to
  // subscribing.
  sub_ = {};
  listening_ = true;
  if (!archive_) return;
  snapshot_ = archive_->current();
  sub_ = archive_->changes([this](const listening::ArchiveSnapshot& next) {
    snapshot_ = next;
    rebuild();
  });
  rebuild();
  // Started after the subscription is in place, so the snapshots this reload produces are seen.
  QCoro::Task<> refresh = archive_->refresh(roomId_);
  base::runDetached(archiveQuietly(std::move(refresh)), "archive refresh");
}

bool ArchiveSection::recordingActive() const {
  return snapshot_.recording || snapshot_.phase == listening::ArchivePhase::recording;
}

void ArchiveSection::rebuild() {
  if (content_) {
    // rebuild() can run inside the click of a button in this very content, as runTakeAction does,
    // so the content must outlive the call: it is hidden now and deleted from the event loop.
    // Deleting it at once would destroy the button during its own click.
    content_->hide();
    content_->deleteLater();
  }
  content_ = new QWidget(this);
  layout()->addWidget(content_);
  // Children added to a shown widget stay hidden until shown themselves.
  struct ShowWhenBuilt {
    // Works from the destructor, so both ways out of rebuild(), the early return for an empty list
    // and the end, show the content. With the section itself still hidden nothing is done, as the
    // content appears together with it.
    QPointer<QWidget>& content;
    QWidget* owner;
    ~ShowWhenBuilt() {
      if (content && owner->isVisible()) content->show();
    }
  } shown{content_, this};
  auto* col = new QVBoxLayout(content_);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  auto* rule = new QFrame(content_);
  rule->setFixedHeight(1);
  rule->setStyleSheet(QStringLiteral("background:%1;").arg(web::css(web::colors::divider)));
  col->addWidget(rule);
  col->addWidget(web::settingsHeading(QStringLiteral("Archive & recordings"), 8, 0, content_));

  // Fixed for this build: the handler below captures the same value that chose the label, so a
  // button that reads Stop stops and one that reads Record starts.
  const bool recording = recordingActive();
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  std::shared_ptr<ArchiveControls> archive = archive_;
  const std::string room = roomId_;
  auto* record = new web::SettingsBtn(
      recording ? QStringLiteral("Stop") : QStringLiteral("Record"),
      [archive, room, recording] {
        if (!archive) return;
        QCoro::Task<> task = recording ? archive->stop() : archive->start(room);
        base::runDetached(archiveQuietly(std::move(task)), "archive record");
      },
      true, std::nullopt, false, content_);
  record->setObjectName(QStringLiteral("archive-record"));
  auto* snapshot =
      new web::SettingsBtn(QStringLiteral("Snapshot"),
                           recording ? std::function<void()>([archive] {
                             QCoro::Task<> task = archive->snapshot();
                             base::runDetached(archiveQuietly(std::move(task)), "archive snapshot");
                           })
                                     : std::function<void()>(),
                           true, std::nullopt, false, content_);
  snapshot->setObjectName(QStringLiteral("archive-snapshot"));
  auto* refresh = new web::SettingsBtn(
      QStringLiteral("Refresh list"),
      [archive, room] {
        if (!archive) return;
        QCoro::Task<> task = archive->refresh(room);
        base::runDetached(archiveQuietly(std::move(task)), "archive refresh");
      },
      true, std::nullopt, false, content_);
  refresh->setObjectName(QStringLiteral("archive-refresh"));
  buttons->addWidget(record);
  buttons->addWidget(snapshot);
  buttons->addWidget(refresh);
  buttons->addStretch(1);
  col->addLayout(buttons);

  auto* state = web::fieldHint(
      recording ? QString::fromUtf8("Recording\u2026") : QStringLiteral("Not recording."),
      content_);
  state->setObjectName(QStringLiteral("archive-state"));
  col->addWidget(state);

  // A snapshot has to carry a list here, empty rather than null when there are no takes.
  const std::vector<listening::ArchiveItem>& takes = *snapshot_.items;
  if (takes.empty()) {
    auto* none = web::fieldHint(QStringLiteral("No saved takes found yet."), content_);
    none->setObjectName(QStringLiteral("archive-empty"));
    col->addWidget(none);
    return;
  }
  auto* list = new QScrollArea(content_);
  list->setObjectName(QStringLiteral("archive-takes"));
  list->setFrameShape(QFrame::NoFrame);
  list->setWidgetResizable(true);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setMaximumHeight(kListMaxHeight);
  QPalette surface = palette();
  surface.setColor(QPalette::Window, web::colors::surface);
  list->viewport()->setPalette(surface);
  list->viewport()->setAutoFillBackground(true);
  auto* inner = new QWidget();
  inner->setPalette(surface);
  inner->setAutoFillBackground(true);
  auto* il = new QVBoxLayout(inner);
  il->setContentsMargins(0, 0, 0, 0);
  il->setSpacing(6);
  for (const listening::ArchiveItem& take : takes) {
    auto* row = new QWidget(inner);
    row->setObjectName(QStringLiteral("archive-") + qs(take.id));
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(settingsLabel(qs(takeTitle(take.peerName.value_or(""))), 14,
                                   web::colors::mainText, QFont::Normal, row,
                                   "archive-take-title"));
    auto* sub = settingsLabel(
        qs(takeDuration(take.durationMs) + " \u00b7 " + takeStartText(take.startedAtMs)), 12,
        web::colors::secondaryText, QFont::Normal, row, "archive-take-subtitle");
    texts->addWidget(sub);
    rl->addLayout(texts, 1);
    // busy_ maps a take's id to the action under way. While it has an entry, both buttons of the
    // row get an empty action, and the label of the matching one changes: with "export" Download
    // reads Exporting and Delete keeps its text.
    auto busy = busy_.find(take.id);
    const bool isBusy = busy != busy_.end();
    // Copied for the handlers, since take refers into a list that the next snapshot may replace.
    const std::string id = take.id;
    auto* download = new web::SettingsBtn(
        isBusy && busy->second == "export" ? QString::fromUtf8("Exporting\u2026")
                                           : QStringLiteral("Download"),
        isBusy ? std::function<void()>()
               : std::function<void()>([this, id] { runTakeAction(id, "export", true); }),
        true, std::nullopt, false, row);
    download->setObjectName(QStringLiteral("archive-download-") + qs(id));
    auto* remove = new web::SettingsBtn(
        isBusy && busy->second == "delete" ? QString::fromUtf8("Deleting\u2026")
                                           : QStringLiteral("Delete"),
        isBusy ? std::function<void()>()
               : std::function<void()>([this, id] { runTakeAction(id, "delete", false); }),
        true, std::nullopt, true, row);
    remove->setObjectName(QStringLiteral("archive-delete-") + qs(id));
    rl->addWidget(download);
    rl->addWidget(remove);
    il->addWidget(row);
  }
  il->addStretch(1);
  list->setWidget(inner);
  // As tall as the takes up to the limit; more scroll.
  inner->adjustSize();
  // Takes that need 120 get 120; takes that need 400 get kListMaxHeight, 192, and scroll.
  list->setFixedHeight(std::min(kListMaxHeight, inner->sizeHint().height()));
  col->addWidget(list);
}

// Marks the take as busy, redraws, and clears the mark when the export or delete ends, whether it
// worked or threw. takeId comes from the handler of the clicked button, so it stays readable after
// the rebuild here because the old content is deleted later, not at once.
void ArchiveSection::runTakeAction(const std::string& takeId, const char* label, bool exporting) {
  if (!archive_) return;
  busy_[takeId] = label;
  rebuild();
  // Captureless, with its needs passed as parameters: a coroutine's frame keeps copies of its
  // parameters, while a lambda's captures would die with this function as the task is still
  // waiting.
  auto task = [](ArchiveSection* self, base::LifetimeToken alive,
                 std::shared_ptr<ArchiveControls> archive, std::string takeId, std::string room,
                 bool exporting) -> QCoro::Task<> {
    try {
      if (exporting) {
        QCoro::Task<bool> shared = archive->exportAndShare(takeId);
        co_await std::move(shared);
      } else {
        QCoro::Task<> removed = archive->deleteTake(takeId, room);
        co_await std::move(removed);
      }
    } catch (...) {
      // Not shown here: the service reports through its snapshots.
    }
    // The section may have been destroyed during the await, so the token is checked before self is
    // touched.
    if (!alive) co_return;
    self->busy_.erase(takeId);
    self->rebuild();
  };
  base::runDetached(task(this, alive_.token(), archive_, takeId, roomId_, exporting),
                    "archive take action");
}

}  // namespace qv::settings

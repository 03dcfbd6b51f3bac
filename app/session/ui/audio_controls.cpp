/*
 * Builds the audio toolbar and the live-audio seek bar, and puts thin adapters between them and
 * the audio and playback services. Service changes reach TimeshiftBuilder, which asks
 * timeshiftItemFor what to offer, then either rebuilds its content or lets the existing seek row
 * follow the new position. AudioControls supplies the toolbar as such content, choosing its
 * buttons from the session, the timeshift item and the window width. Presses go out through the
 * ToolbarAudio and TimeshiftPort interfaces, and the mute buttons change only when audio state is
 * read back. The services and ports are held by reference or raw pointer, so they must outlive
 * these objects.
 */
#include "session/ui/audio_controls.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "audio_setup/audio_setup_service.h"
#include "base/detached_task.h"
#include "base/ui/navigator.h"
#include "base/ui/overlay.h"
#include "feature_api/ui/feature_host_slots.h"
#include "feature_api/ui/web/web_breakpoints.h"
#include "feature_api/ui/web/web_buttons.h"
#include "feature_api/ui/web/web_glyph.h"
#include "feature_api/ui/web/web_theme.h"
#include "listening/playback/live_playback_service.h"
#include "listening/realtime_timeshift_controller.h"
#include "room_media/ui/connection_fix_button.h"
#include "session/ui/session_glyphs.h"

namespace qv::session_ui {

namespace {

using listening::ListeningMode;
using listening::PlaybackPhase;

const char* kFeedbackLocked =
    "Feedback detected. Use headphones to speak. Connect headphones to unmute.";

// Commands are started as detached tasks, so a caller gets neither a result nor a completion
// signal. The outcome has to be read from state() or awaited through controlUpdates.
class ServiceAudio final : public ToolbarAudio {
 public:
  explicit ServiceAudio(audio_setup::AudioSetupService& s) : s_(s) {}
  const audio_setup::AudioSetupState& state() const override { return s_.state(); }
  base::Subscription controlUpdates(
      std::function<void(const audio_setup::AudioSetupState&)> fn) override {
    return s_.controlUpdates(std::move(fn));
  }
  bool unmuteLocked() const override { return s_.unmuteLocked(); }
  void setLocalMuted(bool muted) override {
    base::runDetached(s_.setLocalMuted(muted), "toolbar microphone");
  }
  void setOutputVolume(double volume) override {
    base::runDetached(s_.setOutputVolume(volume), "toolbar output volume");
  }

 private:
  audio_setup::AudioSetupService& s_;
};

// Either service may be null on its own. Queries then answer with a stopped snapshot or a disabled
// status, subscriptions come back empty and commands do nothing, so users of the port need no null
// checks of their own.
class ServiceTimeshift final : public TimeshiftPort {
 public:
  ServiceTimeshift(listening::LivePlaybackService* p, listening::RealtimeTimeshiftController* t)
      : p_(p), t_(t) {}
  listening::ListeningSnapshot playback() const override {
    return p_ != nullptr ? p_->snapshot() : listening::ListeningSnapshot::stopped();
  }
  base::Subscription playbackChanges(
      std::function<void(const listening::ListeningSnapshot&)> fn) override {
    return p_ != nullptr ? p_->subscribeChanges(std::move(fn)) : base::Subscription();
  }
  void pause() override {
    if (p_ != nullptr) base::runDetached(p_->pause(), "timeshift pause");
  }
  void returnToLive() override {
    if (p_ != nullptr) base::runDetached(p_->returnToLive(), "timeshift live");
  }
  void seekBehindLive(long long seconds) override {
    if (p_ != nullptr)
      base::runDetached(p_->seekBehindLive(std::chrono::seconds(seconds)), "timeshift seek");
  }
  bool roomInUse() const override { return t_ != nullptr && t_->inUse(); }
  listening::RealtimeTimeshiftStatus roomStatus() const override {
    return t_ != nullptr ? t_->status() : listening::RealtimeTimeshiftStatus::disabled();
  }
  base::Subscription roomStatuses(
      std::function<void(const listening::RealtimeTimeshiftStatus&)> fn) override {
    return t_ != nullptr ? t_->statuses().subscribe(std::move(fn)) : base::Subscription();
  }
  void togglePlayPause() override {
    if (t_ != nullptr) t_->togglePlayPause();
  }
  void scrubTo(double seconds) override {
    if (t_ != nullptr) t_->scrubTo(seconds);
  }

 private:
  listening::LivePlaybackService* p_;
  listening::RealtimeTimeshiftController* t_;
};

// Reduces an item to what decides which widgets exist, leaving out the position. Playing HLS with
// a seek row gives "ph"; moving from 12 to 13 seconds behind live keeps "ph", so the row survives
// a drag, while pausing gives "-h" and forces a rebuild.
std::string shapeOf(const std::optional<TimeshiftItem>& item) {
  if (!item) return "none";
  std::string s = item->playing ? "p" : "-";
  if (item->seekRow) s += *item->seekRow == SeekRowKind::hls ? "h" : "r";
  return s;
}

double windowWidthOf(const QWidget* w) {
  const QWidget* top = w->window();
  return top != nullptr ? top->width() : w->width();
}

// A row that wraps onto further rows when narrow, right-aligned, with the
// same spacing between items and between rows.
class WrapRow final : public QLayout {
 public:
  explicit WrapRow(QWidget* parent, int spacing) : QLayout(parent), gap_(spacing) {
    setContentsMargins(0, 0, 0, 0);
  }
  // A QLayout subclass has to delete its own items. That frees the layout items only; the widgets
  // in them belong to their parent widget.
  ~WrapRow() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }
  void addItem(QLayoutItem* item) override { items_.push_back(item); }
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int i) const override {
    return i >= 0 && i < count() ? items_[static_cast<std::size_t>(i)] : nullptr;
  }
  // Ownership of the item passes to the caller. Null for an index out of range is what ends the
  // loop in the destructor.
  QLayoutItem* takeAt(int i) override {
    if (i < 0 || i >= count()) return nullptr;
    QLayoutItem* item = items_[static_cast<std::size_t>(i)];
    items_.erase(items_.begin() + i);
    return item;
  }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  // A dry run of place: the rows are worked out for this width but no item is moved. The zero
  // height does not matter, as place reads only the position and width of the rectangle.
  int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    place(rect, true);
  }
  // The size with everything on one row: three items 40 wide with a gap of 8 ask for 136. The
  // extra height of wrapped rows is reported by heightForWidth alone.
  QSize sizeHint() const override {
    int w = 0, h = 0;
    for (QLayoutItem* item : items_) {
      if (item->isEmpty()) continue;
      const QSize s = item->sizeHint();
      w += (w > 0 ? gap_ : 0) + s.width();
      h = std::max(h, s.height());
    }
    return {w, h};
  }
  // Wide enough for the widest single item, since every other item can move to another row.
  QSize minimumSize() const override {
    QSize m;
    for (QLayoutItem* item : items_) m = m.expandedTo(item->minimumSize());
    return m;
  }

 private:
  // Lays the rows out right-aligned; answers the height used.
  int place(const QRect& rect, bool apply) const {
    std::vector<std::vector<QLayoutItem*>> rows(1);
    int used = 0;
    for (QLayoutItem* item : items_) {
      if (item->isEmpty()) continue;
      const int w = item->sizeHint().width();
      // An empty row accepts an item of whatever width, so one wider than the rectangle gets a row
      // to itself instead of opening rows without end.
      if (!rows.back().empty() && used + gap_ + w > rect.width()) {
        rows.emplace_back();
        used = 0;
      }
      used += (rows.back().empty() ? 0 : gap_) + w;
      rows.back().push_back(item);
    }
    int y = rect.y();
    for (const auto& row : rows) {
      if (row.empty()) continue;
      // Starting at minus one gap cancels the gap added with the first item: two items of 40 give
      // -8 + 48 + 48 = 88.
      int width = -gap_, height = 0;
      for (QLayoutItem* item : row) {
        width += gap_ + item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
      }
      // The spare width goes to the left, which aligns the row right. A row wider than the
      // rectangle starts at its left edge rather than at a negative offset.
      int x = rect.x() + std::max(0, rect.width() - width);
      for (QLayoutItem* item : row) {
        const QSize s = item->sizeHint();
        if (apply) item->setGeometry(QRect(QPoint(x, y + (height - s.height()) / 2), s));
        x += s.width() + gap_;
      }
      y += height + gap_;
    }
    // Each row added a gap after itself, so the last one is taken off. Without visible items this
    // would be negative, hence the floor at 0.
    return std::max(0, y - rect.y() - gap_);
  }

  std::vector<QLayoutItem*> items_;
  int gap_;
};

// A mute button reads as a toggle that is on while muted; the state comes
// from the audio service alone, never from the click itself.
class MuteBtn final : public web::IconBtn {
 public:
  MuteBtn(web::IconBtnOptions options, QWidget* parent) : web::IconBtn(std::move(options), parent) {
    setCheckable(true);
  }
  void showMuted(bool muted, const QString& label) {
    setChecked(muted);
    setAlert(muted);
    setSemanticLabel(label);
  }

 protected:
  // Qt calls this on a click to flip a checkable button. Left empty, a press that is refused, such
  // as unmuting during a feedback lock, does not leave the button showing a state the microphone
  // is not in.
  void nextCheckState() override {}
};

// The one full-width "Settings" row of the wide rail: 48 high, gear and text.
class SettingsRowBtn final : public web::SettingsBtn {
 public:
  SettingsRowBtn(std::function<void()> action, QWidget* parent)
      : web::SettingsBtn(QStringLiteral("Settings"), std::move(action), false,
                         QStringLiteral("Settings"), false, parent) {
    setObjectName(QStringLiteral("rail-settings-row"));
    content()->insertWidget(
        0, new web::WebGlyph(web::glyphs::kSettingsGear, 18, web::colors::mainText, this));
    content()->insertSpacing(1, 8);
    // While the base constructor runs, virtual calls still reach the base's lookFor, so the
    // override below can count only from this body on.
    refresh();
  }

 protected:
  Look lookFor(const web::WebBreakpoints& b) const override {
    Look look = web::SettingsBtn::lookFor(b);
    look.fixedHeight = 48;
    return look;
  }
};

}  // namespace

std::unique_ptr<ToolbarAudio> toolbarAudioOf(audio_setup::AudioSetupService& service) {
  return std::make_unique<ServiceAudio>(service);
}

std::unique_ptr<TimeshiftPort> timeshiftPortOf(listening::LivePlaybackService* playback,
                                               listening::RealtimeTimeshiftController* timeshift) {
  return std::make_unique<ServiceTimeshift>(playback, timeshift);
}

// Decides whether there is something to play or pause, and which source it acts on. HLS wins
// whenever its mode is active, even if the room's timeshift is in use; the room is consulted only
// otherwise. The returned onToggle captures the port by reference, so the item must not be used
// after the port is gone.
std::optional<TimeshiftItem> timeshiftItemFor(bool active, TimeshiftPort& port) {
  if (!active) return std::nullopt;
  const auto snapshot = port.playback();
  if (!port.roomInUse() || snapshot.mode == ListeningMode::hls) {
    if (snapshot.mode == ListeningMode::stopped) return std::nullopt;
    TimeshiftItem item;
    item.playing = snapshot.phase != PlaybackPhase::paused;
    item.onToggle = [&port] { port.pause(); };
    // At the live edge there is nothing to seek back from, so the row appears only when paused,
    // rewound or at least a second behind. Playing 0.4 seconds behind shows no row; 1 second
    // behind does.
    if (snapshot.phase == PlaybackPhase::paused || snapshot.phase == PlaybackPhase::rewound ||
        snapshot.telemetry.behindLiveSeconds >= 1)
      item.seekRow = SeekRowKind::hls;
    return item;
  }
  const auto status = port.roomStatus();
  TimeshiftItem item;
  item.playing = status.playing;
  item.onToggle = [&port] { port.togglePlayPause(); };
  // Without a recording the room still gets its play/pause toggle, but no row.
  if (status.recorded) item.seekRow = SeekRowKind::realtime;
  return item;
}

SeekRow::SeekRow(SeekRowKind kind, TimeshiftPort& port, QWidget* parent)
    : QWidget(parent), kind_(kind), port_(port) {
  setObjectName(QStringLiteral("timeshift-row"));
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(8);
  // The application's range: a press anywhere on it goes there and drags.
  slider_ = new web::WebRangeSlider(this);
  slider_->setObjectName(QStringLiteral("timeshift-scrub"));
  slider_->setAccessibleName(QStringLiteral("Timeshift position"));
  // Tenths of a second: the row's values are seconds; a page is 10 s.
  slider_->setSingleStep(10);
  slider_->setPageStep(100);
  label_ = new QLabel(this);
  label_->setObjectName(QStringLiteral("timeshift-status"));
  label_->setTextFormat(Qt::PlainText);
  label_->setFont(web::WebFonts::font(13));
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, web::colors::mainText);
  label_->setPalette(palette);
  h->addWidget(slider_, 1);
  h->addWidget(label_);
  // One signal serves three causes. Values set by show are skipped through syncing_, or each
  // service update would come back as a seek. With the handle held down the change is a drag;
  // otherwise, as with the keyboard, it is a finished jump.
  connect(slider_, &QSlider::valueChanged, this, [this](int v) {
    if (syncing_) return;
    if (slider_->isSliderDown()) {
      dragTo(v / 10.0);
    } else {
      jumpTo(v / 10.0);
    }
  });
  connect(slider_, &QSlider::sliderReleased, this, [this] { release(); });
  follow();
}

// Puts seconds on the integer slider: with a max of 90.5 and a value of 30.24 the range is 0 to
// 905 and the thumb stands at 302. The value is clamped, so max must not be negative.
void SeekRow::show(double value, double max, const std::string& label) {
  syncing_ = true;
  // Changing the range can itself move the value and emit valueChanged, so it has to happen inside
  // the syncing_ guard as well.
  slider_->setRange(0, static_cast<int>(std::lround(max * 10)));
  slider_->setValue(static_cast<int>(std::lround(std::clamp(value, 0.0, max) * 10)));
  syncing_ = false;
  const QString text = QString::fromStdString(label);
  if (label_->text() != text) label_->setText(text);
  // At most 80% of the window, capped at 420: a window 400 wide gives 320, one 600 wide gives 420
  // instead of 480.
  const double w = std::min(420.0, windowWidthOf(this) * 0.8);
  setFixedWidth(static_cast<int>(w));
}

// Redraws the row from the port's current state. While drag_ is set it replaces the reported
// position, so updates that arrive in mid-drag do not pull the thumb away from the pointer. It is
// clamped again each time because the range can change during the drag.
void SeekRow::follow() {
  if (kind_ == SeekRowKind::hls) {
    const auto t = port_.playback().telemetry;
    const auto g = shell::hlsSeekGeometry(t.liveEdgeSeconds, t.behindLiveSeconds);
    const double value = std::clamp(drag_.value_or(g.position), 0.0, double(g.max));
    show(value, g.max, shell::hlsSeekLabel(g, value));
  } else {
    const auto status = port_.roomStatus();
    const double max = status.scrubMax();
    const double value = std::clamp(drag_.value_or(status.scrubValue()), 0.0, max);
    show(value, max,
         drag_ ? shell::realtimeDragLabel(status.bufferedSeconds, *drag_) : status.label());
  }
}

void SeekRow::dragTo(double value) {
  drag_ = value;
  // Room audio follows the finger; HLS seeks only on release.
  if (kind_ == SeekRowKind::realtime) port_.scrubTo(value);
  follow();
}

// Without a drag value, as when the handle is pressed and let go unmoved, nothing is sought.
void SeekRow::release() {
  if (!drag_) return;
  jumpTo(*drag_);
}

// Takes v by value on purpose: release passes *drag_, which the first line clears. Clearing it
// first also lets the closing follow show the port's own position again instead of the dragged
// one.
void SeekRow::jumpTo(double v) {
  drag_.reset();
  if (kind_ == SeekRowKind::hls) {
    // The geometry is computed afresh, since the live edge may have moved during the drag. An
    // empty answer from hlsSeekOnRelease means going back to live rather than to an offset behind
    // it.
    const auto t = port_.playback().telemetry;
    const auto g = shell::hlsSeekGeometry(t.liveEdgeSeconds, t.behindLiveSeconds);
    if (const auto behind = shell::hlsSeekOnRelease(g, v)) {
      port_.seekBehindLive(*behind);
    } else {
      port_.returnToLive();
    }
  } else {
    port_.scrubTo(v);
  }
  follow();
}

// Runs the builder before this constructor returns, so whatever the builder callback reads must
// already be set up by then. A null port means no subscriptions and an item that stays empty.
TimeshiftBuilder::TimeshiftBuilder(bool active, TimeshiftPort* port, Builder builder,
                                   QWidget* parent)
    : QWidget(parent), active_(active), port_(port), builder_(std::move(builder)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (port_ != nullptr) {
    playbackSub_ = port_->playbackChanges([this](const auto&) { refresh(); });
    roomSub_ = port_->roomStatuses([this](const auto&) { refresh(); });
  }
  refresh();
}

void TimeshiftBuilder::setActive(bool active) {
  if (active == active_) return;
  active_ = active;
  refresh();
}

// Brings the content in line with the port. An unchanged shape keeps the widgets, so a slider
// being dragged is not destroyed under the pointer. Where the builder returned null there is no
// content to keep, and it is asked again on every call.
void TimeshiftBuilder::refresh() {
  item_ = port_ != nullptr ? timeshiftItemFor(active_, *port_) : std::nullopt;
  const std::string shape = shapeOf(item_);
  if (content_ != nullptr && shape == shape_) {
    // Only the seek bar's content is a row (findChild cannot tell a row
    // from any widget: the row has no meta-object of its own).
    if (auto* row = dynamic_cast<SeekRow*>(content_)) row->follow();
    return;
  }
  shape_ = shape;
  QWidget* next = builder_(item_, this);
  if (content_ != nullptr) {
    content_->hide();
    // Deletion is deferred because a refresh can be triggered from inside the old content, by its
    // own slider or button, whose handler still has to return.
    content_->deleteLater();
  }
  content_ = next;
  if (content_ != nullptr) layout()->addWidget(content_);
  updateGeometry();
  if (changed_) changed_();
}

// Passes active as true, so the bar depends on the port alone and not on a session. The callback
// runs during the base constructor and therefore captures just the port. It may dereference it
// because a null port never yields an item.
TimeshiftSeekBar::TimeshiftSeekBar(TimeshiftPort* port, QWidget* parent)
    : TimeshiftBuilder(
          true, port,
          [port](const std::optional<TimeshiftItem>& item, QWidget* p) -> QWidget* {
            if (!item || !item->seekRow) return nullptr;
            return new SeekRow(*item->seekRow, *port, p);
          },
          parent) {
  setObjectName(QStringLiteral("dvr-seek-bar"));
}

SeekRow* TimeshiftSeekBar::row() const {
  return dynamic_cast<SeekRow*>(content());
}

// The glyph and labels are fixed when the button is made. They stay right because the playing flag
// is part of the shape, so a change of it replaces the button.
QWidget* timeshiftPlayPauseButton(const TimeshiftItem& item, QWidget* parent) {
  auto* button = new web::IconBtn(
      web::IconBtnOptions{
          .glyph = item.playing ? glyphs::kPause : glyphs::kPlay,
          .action = item.onToggle,
          .tooltip = item.playing ? QStringLiteral("Pause") : QStringLiteral("Play"),
          .semanticLabel = item.playing ? QStringLiteral("Pause live audio")
                                        : QStringLiteral("Play live audio")},
      parent);
  button->setObjectName(QStringLiteral("timeshift-play-pause"));
  return button;
}

AudioControls::AudioControls(AudioControlsInputs inputs, QWidget* parent)
    : QWidget(parent), in_(std::move(inputs)) {
  setObjectName(QStringLiteral("audio-controls"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The builder calls build from its constructor, so in_ must be complete here, and mic_ and
  // output_ are already set for followAudio below. The timeshift port may be null; the audio port
  // is used unchecked and may not.
  builder_ = new TimeshiftBuilder(
      in_.inSession, in_.timeshift,
      [this](const std::optional<TimeshiftItem>& item, QWidget* p) { return build(item, p); },
      this);
  layout->addWidget(builder_);
  audioSub_ = in_.audio->controlUpdates([this](const auto& state) { followAudio(state); });
  followAudio(in_.audio->state());
}

// Both flags feed the choice of buttons in build, so a change of either replaces the whole row,
// while repeated calls with the same values cost nothing.
void AudioControls::setSession(bool inSession, bool canSpeak) {
  if (inSession == in_.inSession && canSpeak == in_.canSpeak) return;
  in_.inSession = inSession;
  in_.canSpeak = canSpeak;
  rebuild();
}

// Judged by the top-level window, not by this widget, whose own width depends on the row being
// chosen.
bool AudioControls::railWide() const {
  return shell::railIsWide(windowWidthOf(this));
}

void AudioControls::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (window() != nullptr && window() != this && !wasWide_) window()->installEventFilter(this);
  // wasWide_ holds the answer the current row was built with, so a rebuild happens on crossing the
  // threshold and not on every resize.
  if (wasWide_ != railWide()) rebuild();
}

bool AudioControls::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window() && event->type() == QEvent::Resize && wasWide_ != railWide()) rebuild();
  return QWidget::eventFilter(watched, event);
}

void AudioControls::rebuild() {
  // A new builder: the item and the session decide the whole row anew.
  auto* old = builder_;
  builder_ = new TimeshiftBuilder(
      in_.inSession, in_.timeshift,
      [this](const std::optional<TimeshiftItem>& item, QWidget* p) { return build(item, p); },
      this);
  layout()->replaceWidget(old, builder_);
  // The replaced builder remains a child of this widget until the event loop deletes it, so it is
  // hidden to keep it from being drawn beside the new one.
  old->hide();
  old->deleteLater();
  // Newly made mute buttons start unchecked; this gives them the present state without waiting for
  // the next audio update.
  followAudio(in_.audio->state());
}

// Makes one complete toolbar, either the single settings row or the list chosen by toolbarItems,
// and records the width class and the mute buttons for the other methods.
QWidget* AudioControls::build(const std::optional<TimeshiftItem>& item, QWidget* parent) {
  wasWide_ = railWide();
  // The earlier buttons are about to go with the old content. Clearing the pointers first means
  // that followAudio skips a button the new row does not have.
  mic_ = nullptr;
  output_ = nullptr;
  QWidget* moduleHost = nullptr;
  std::vector<QWidget*> modules;
  if (feature::FeatureHost* host = feature::ui::featureHostOf(this)) {
    // The module widgets are built before the row because toolbarItems needs their number. Until
    // they are placed they live under this parentless holder, which therefore has to be deleted on
    // both ways out.
    moduleHost = new QWidget();
    modules = feature::ui::buildCallToolbarItems(*host, moduleHost);
  }
  const auto items = shell::toolbarItems(item.has_value(), in_.inSession, in_.canSpeak,
                                         static_cast<int>(modules.size()));
  const bool horizontal = in_.axis == Qt::Horizontal;
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("audio-toolbar"));
  if (shell::toolbarIsSettingsRow(items, horizontal, *wasWide_)) {
    delete moduleHost;
    auto* h = new QHBoxLayout(box);
    h->setContentsMargins(0, 0, 0, 0);
    auto* row = new SettingsRowBtn(in_.openSettings, box);
    h->addWidget(row, 1);
    return box;
  }
  QLayout* layout = nullptr;
  if (horizontal) {
    layout = new WrapRow(box, 8);
  } else {
    layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
  }
  std::size_t module = 0;
  for (const auto kind : items) {
    switch (kind) {
      case shell::ToolbarItem::playPause:
        // The item is dereferenced unchecked, which relies on toolbarItems listing playPause only
        // when its first argument says there is one.
        layout->addWidget(timeshiftPlayPauseButton(*item, box));
        break;
      case shell::ToolbarItem::microphone:
        mic_ = new MuteBtn(web::IconBtnOptions{.glyph = glyphs::kMicrophone,
                                               .action = [this] { toggleMicrophone(); },
                                               .tooltip = QStringLiteral("Toggle Mic Mute")},
                           box);
        mic_->setObjectName(QStringLiteral("rail-mic"));
        layout->addWidget(mic_);
        break;
      case shell::ToolbarItem::incomingAudio:
        output_ = new MuteBtn(
            web::IconBtnOptions{.glyph = glyphs::kHeadphones,
                                .action = [this] { toggleOutput(); },
                                .tooltip = QStringLiteral("Toggle Headphone/Audio Mute"),
                                .semanticLabel = QStringLiteral("Mute Incoming Audio")},
            box);
        output_->setObjectName(QStringLiteral("rail-audio"));
        layout->addWidget(output_);
        break;
      case shell::ToolbarItem::connectionFix:
        if (in_.fix != nullptr)
          layout->addWidget(new room_media::ConnectionFixButton(*in_.fix, box));
        break;
      case shell::ToolbarItem::module:
        if (module < modules.size()) {
          QWidget* w = modules[module++];
          // Moves the widget out of the holder, so that deleting the holder at the end destroys
          // only modules that got no place.
          w->setParent(box);
          // Laid out as if the screen were 480 wide, the height kept.
          w->setMaximumWidth(480);
          layout->addWidget(w);
        }
        break;
      case shell::ToolbarItem::settings: {
        auto* gear = new web::IconBtn(
            web::IconBtnOptions{.glyph = web::glyphs::kSettingsGear,
                                .action = in_.openSettings,
                                .tooltip = QStringLiteral("Microphone and audio settings"),
                                .semanticLabel = QStringLiteral("Microphone and audio settings")},
            box);
        gear->setObjectName(QStringLiteral("rail-settings"));
        layout->addWidget(gear);
        break;
      }
    }
  }
  delete moduleHost;
  return box;
}

void AudioControls::followAudio(const audio_setup::AudioSetupState& state) {
  // Each says what a press does now, and reads checked while muted.
  if (mic_ != nullptr) {
    static_cast<MuteBtn*>(mic_)->showMuted(
        state.localMuted,
        state.localMuted ? QStringLiteral("Unmute Microphone") : QStringLiteral("Mute Microphone"));
  }
  if (output_ != nullptr) {
    const bool deafened = state.preferences.outputVolume == 0;
    static_cast<MuteBtn*>(output_)->showMuted(
        deafened,
        deafened ? QStringLiteral("Unmute Incoming Audio") : QStringLiteral("Mute Incoming Audio"));
  }
}

// The lock stops unmuting only; muting goes through at any time. Without a navigator the message
// is dropped, but the press is still refused.
void AudioControls::toggleMicrophone() {
  const auto& state = in_.audio->state();
  if (state.localMuted && in_.audio->unmuteLocked()) {
    if (ui::Navigator* navigator = ui::Navigator::of(this))
      navigator->overlay().showMessage(QString::fromUtf8(kFeedbackLocked), 4000,
                                       QStringLiteral("feedback-locked"));
    return;
  }
  in_.audio->setLocalMuted(!state.localMuted);
}

// outputToggle_ belongs to the controls and not to the button, so what it keeps between presses
// survives a rebuild of the row. When tap returns nothing, the volume is left alone.
void AudioControls::toggleOutput() {
  if (const auto volume = outputToggle_.tap(in_.audio->state().preferences.outputVolume))
    in_.audio->setOutputVolume(*volume);
}

}  // namespace qv::session_ui

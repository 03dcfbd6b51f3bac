/*
 * Shows the ball tracking page and turns its gestures and form controls into settings of one
 * BallTrackingService, which holds the settings and the tracking state; the widgets keep only view
 * state. An edit calls a setter of the service, the service's change notification runs rebuild(),
 * and the refresher closures collected while the form was built write the current values back into
 * the controls. Results and packets take the shorter path through refreshOutput(), which leaves
 * buttons and form alone. The columns and the form must be built before the first rebuild(),
 * because it uses the labels and refreshers they create.
 */
#include "vision/ui/ball_tracking_page.h"

#include <QBoxLayout>
#include <QEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "base/detached_task.h"
#include "base/ui/navigator.h"
#include "engine/texture_registrar.h"
#include "engine/texture_view.h"
#include "feature_api/ui/web/web_buttons.h"
#include "feature_api/ui/web/web_forms.h"
#include "feature_api/ui/web/web_pair_slider.h"
#include "feature_api/ui/web/web_theme.h"
#include "vision/ui/tracking_painters.h"

namespace qv::tracking {

namespace {

// Keeps trailing zeros, so 0.5 with two decimals gives "0.50" and a readout keeps its length while
// the value changes. QString::number ignores the user's locale, so the separator is a point
// everywhere.
QString fixed(double v, int decimals) {
  return QString::number(v, 'f', decimals);
}
// Whole values round halves away from zero.
QString whole(double v) {
  return QString::number(std::lround(v));
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  // Some of these texts come from outside the page, such as the camera error; plain text keeps a
  // "<" in them from being read as markup.
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  l->setFont(web::WebFonts::font(14.4));
  l->setStyleSheet(QStringLiteral("color:%1;").arg(web::css(web::colors::mainText)));
  return l;
}

// A black rounded box of monospace text.
QLabel* monoBox(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  QFont f(QStringLiteral("monospace"));
  // A font family called "monospace" need not exist on every platform; the hint makes Qt fall back
  // to a fixed-pitch font, which the column padding in packetLine() depends on.
  f.setStyleHint(QFont::Monospace);
  f.setPixelSize(13);
  l->setFont(f);
  l->setWordWrap(true);
  l->setStyleSheet(
      QStringLiteral("QLabel{background:black;color:#EEF5FF;border-radius:6px;padding:8px;}"));
  return l;
}

// Empties a layout so that it can be filled again, as rebuild() does with the button row. The
// layout itself stays and keeps its margins and spacing.
void clearLayout(QLayout* layout) {
  // takeAt(0) removes the first item and passes its ownership to the caller, and returns null once
  // the layout is empty, which ends the loop.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // deleteLater() acts only when control returns to the event loop; without hiding, the old
      // button would stay visible beside its replacement until then.
      w->hide();
      // A button may be inside its own click.
      w->deleteLater();
    }
    // Deleting a layout item does not delete the widget it wraps, so this does not clash with
    // deleteLater(). For a stretch there is no widget, and the item is all there is to free.
    delete item;
  }
}

// Keeps a fixed aspect ratio of its width.
class AspectBox : public QWidget {
 public:
  explicit AspectBox(QWidget* parent) : QWidget(parent) {
    QSizePolicy p(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Announces the dependency to layouts that honour it; resizeEvent() enforces the height for
    // those that do not.
    p.setHeightForWidth(true);
    setSizePolicy(p);
  }
  void setAspect(double aspect) {
    // heightForWidth() divides by the aspect, so zero, negative and NaN values are refused here
    // and the last good one stays. An equal value does nothing, which matters because rebuild()
    // passes the aspect on every change of the service.
    if (aspect > 0 && aspect != aspect_) {
      aspect_ = aspect;
      if (width() > 0) setFixedHeight(heightForWidth(width()));
      updateGeometry();
    }
  }
  bool hasHeightForWidth() const override { return true; }
  // At 4:3 a width of 400 gives a height of 300; at 16:9 a width of 640 gives 360.
  int heightForWidth(int w) const override { return static_cast<int>(std::lround(w / aspect_)); }
  QSize sizeHint() const override { return {400, heightForWidth(400)}; }
  void resizeEvent(QResizeEvent*) override {
    // Box layouts do not ask for the height of a width: hold it here.
    const int h = heightForWidth(width());
    // Fixing the height causes another resize event. That second call finds both limits already
    // equal to the height and stops here, so the recursion ends after one round.
    if (minimumHeight() != h || maximumHeight() != h) setFixedHeight(h);
    // Lays all child widgets over the full box, one on top of the other: the status box and the
    // preview share the place, and rebuild() shows one of them at a time. The cast skips children
    // that are not widgets.
    for (QObject* c : children()) {
      if (auto* w = qobject_cast<QWidget*>(c)) w->setGeometry(rect());
    }
  }

 private:
  double aspect_ = 4.0 / 3.0;
};

// Draws the recent output. It reads the history only while painting and stores nothing, so an
// update() from refreshOutput() is enough to bring it up to date.
class PlotView : public QWidget {
 public:
  PlotView(BallTrackingService& service, QWidget* parent) : QWidget(parent), service_(service) {
    setFixedHeight(90);
    setObjectName(QStringLiteral("vision-plot"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // This is a copy, so the pointer handed to the painter stays valid for the whole paint.
    const std::deque<HistoryEntry> history = service_.history();
    // The plot's time comes from the newest entry and not from a clock: a repaint without new
    // entries gets the same input. An empty history has no back(), hence the 0.
    OutputPlotPainter plot{&history, history.empty() ? 0 : history.back().t};
    plot.paint(p, size());
  }

 private:
  BallTrackingService& service_;
};

// Shows the range of hues a colour slot accepts, from hue minus tolerance to hue plus tolerance.
// The slot is fetched anew at each paint, so whoever changes it only has to call update().
class Swatch : public QWidget {
 public:
  Swatch(std::function<ColorSlot()> slot, QWidget* parent) : QWidget(parent), slot_(slot) {
    setFixedSize(60, 14);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ColorSlot s = slot_();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, width(), 0);
    // The ends are not wrapped: hue 350 with tolerance 20 asks slotColor for 330, 350 and 370, and
    // hue 10 asks for -10, 10 and 30.
    g.setColorAt(0, slotColor(s.hue - s.tol));
    g.setColorAt(0.5, slotColor(s.hue));
    g.setColorAt(1, slotColor(s.hue + s.tol));
    QPainterPath path;
    path.addRoundedRect(rect(), 3, 3);
    p.fillPath(path, g);
  }

 private:
  std::function<ColorSlot()> slot_;
};

// The red strip under the top bar when no emergency stop is wired.
QWidget* noKillSwitchBanner(QWidget* parent) {
  auto* strip = new QWidget(parent);
  strip->setObjectName(QStringLiteral("vision-no-emergency-stop"));
  strip->setAttribute(Qt::WA_StyledBackground);
  // The id selector limits the red to the strip itself; a bare background rule would also apply to
  // the label inside it.
  strip->setStyleSheet(QStringLiteral("#vision-no-emergency-stop{background:#C62828;}"));
  strip->setFixedHeight(44);
  auto* layout = new QHBoxLayout(strip);
  layout->setContentsMargins(12, 2, 12, 2);
  const QString text = QStringLiteral(
      "No Emergency Stop is wired on this screen. Use Stop All in the haptic device settings to "
      "stop your devices.");
  auto* label = new QLabel(strip);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(web::WebFonts::font(14, QFont::Bold));
  label->setStyleSheet(QStringLiteral("color:white;"));
  label->setText(text);
  label->setMaximumHeight(40);  // two lines
  strip->setAccessibleName(text);
  layout->addWidget(label);
  return strip;
}

}  // namespace

// --- texts ---

QString trackingStatus(const std::optional<TrackerResult>& result, TrackingState state) {
  // Without a result the state decides the text, and only "running" counts as waiting: while the
  // camera is still starting this says "camera off", and the preview's status box tells the
  // difference.
  if (!result) {
    return state == TrackingState::running ? QStringLiteral("waiting for frames")
                                           : QStringLiteral("camera off");
  }
  // The first match wins: a found object is reported by mode even if confirmMs is set, a positive
  // confirmMs means a candidate is being confirmed, and the rest is "not detected". A confirmMs of
  // 1500 reads "confirming 1.5 s".
  const TrackedObjectView& primary = result->primary();
  QString s;
  if (primary.found) {
    s = result->mode == TrackMode::motion ? QStringLiteral("motion") : QStringLiteral("tracking");
  } else if (primary.confirmMs > 0) {
    s = QStringLiteral("confirming ") + fixed(primary.confirmMs / 1000, 1) + QStringLiteral(" s");
  } else {
    s = QStringLiteral("not detected");
  }
  s += QStringLiteral("  ") + (result->gpu ? QStringLiteral("GPU") : QStringLiteral("CPU"));
  s += QStringLiteral("  ") + fixed(result->fps, 0) + QStringLiteral(" fps  ") +
       QString::number(result->trackWidth) + QStringLiteral("x") +
       QString::number(result->trackHeight);
  // Latency is optional and its part is left out when there is no value, rather than shown as
  // zero.
  if (result->latencyMs) s += QStringLiteral("  latency ") + fixed(*result->latencyMs, 1) + " ms";
  // The second line exists only when a range was measured. A missing axis is then written as 0°,
  // and the stroke rate is added only if it is known too, so it does not appear without a range.
  if (result->rangePx) {
    s += QStringLiteral("\naxis ") + fixed(result->axisDeg.value_or(0), 0) +
         QStringLiteral("°  range ") + fixed(*result->rangePx, 0) + QStringLiteral(" px");
    if (result->strokeHz) s += QStringLiteral("  ") + fixed(*result->strokeHz, 2) + " Hz";
  }
  return s;
}

// Both state words are padded to eight characters, so in the monospace box the numbers start in
// the same column whether the packet is active or idle. An unset frequency shows as "--", which
// keeps it apart from a real 0.00 Hz.
QString packetLine(const BallPacket& p) {
  return (p.active ? QStringLiteral("ACTIVE  ") : QStringLiteral("idle    ")) +
         QStringLiteral("pos ") + fixed(p.pos, 2) + QStringLiteral("  amp ") + fixed(p.amp, 2) +
         QStringLiteral("  speed ") + fixed(p.speed, 2) + QStringLiteral("  freq ") +
         (p.freq ? fixed(*p.freq, 2) + QStringLiteral(" Hz") : QStringLiteral("--")) +
         QStringLiteral("  seq ") + QString::number(p.seq);
}

QString autotuneLog(const AutotuneView& view) {
  switch (view.state) {
    case AutotuneState::recording:
      // Progress is taken as a fraction of a five second recording: at 0.3 the text shows (1 -
      // 0.3) * 5 = 3.5 s left. The same five seconds appear in the caption of the auto-tune
      // button, so the two must change together.
      return QStringLiteral("Recording: move the object the way you will use it... ") +
             fixed((1 - view.progress) * 5, 1) + QStringLiteral(" s");
    case AutotuneState::analysing:
      return QStringLiteral("Analysing...");
    default:
      break;
  }
  // In the remaining states the notes are the log, one per line. Without notes the text is empty.
  QStringList lines;
  for (const auto& n : view.notes) lines << QString::fromStdString(n);
  return lines.join(QLatin1Char('\n'));
}

// --- preview ---

TrackingPreview::TrackingPreview(BallTrackingService& service, engine::TextureRegistrar* textures,
                                 QWidget* parent)
    : QWidget(parent), service_(service), textures_(textures) {
  setObjectName(QStringLiteral("vision-preview-gestures"));
  setAccessibleName(QStringLiteral("Camera preview"));
  setAttribute(Qt::WA_AcceptTouchEvents);
  grabGesture(Qt::PinchGesture);
  // The overlay is painted from the result, so a new result needs a repaint even if no new camera
  // frame has announced itself.
  resultSub_ = service_.result().listen([this] { update(); });
}

TrackingPreview::~TrackingPreview() {
  // The listener captures this widget, so it must be gone before the widget is; the registrar
  // therefore has to outlive the preview. A listener id of 0 means that none is registered.
  if (textures_ && frameListener_) textures_->removeFrameListener(frameListener_);
}

void TrackingPreview::setTextureId(std::int64_t id) {
  // rebuild() passes the current id on every change of the service; returning early avoids
  // registering the listener again each time.
  if (id == textureId_) return;
  // The old listener goes before the id is replaced. Otherwise frames of the previous texture
  // would go on causing repaints, and its listener id would be lost and could not be removed
  // later.
  if (textures_ && frameListener_) textures_->removeFrameListener(frameListener_);
  frameListener_ = 0;
  textureId_ = id;
  // A texture id of 0 stands for no texture and gets no listener.
  if (textures_ && id != 0) frameListener_ = textures_->addFrameListener(id, [this] { update(); });
  update();
}

// A null image clears the picture; rebuild() uses this when the camera is no longer started.
void TrackingPreview::setSmallImage(QImage image) {
  smallImage_ = std::move(image);
  update();
}

bool TrackingPreview::showsSmallImage() const {
  // Both conditions count. Just after the setting is switched on there is no image yet, so the
  // camera texture stays in view until the first one arrives; after it is switched off an old
  // image may remain stored but is not shown.
  return service_.params().keepSmall && !smallImage_.isNull();
}

// Describes the view as paintEvent() draws it. It is built for each gesture event because the
// size, the mirroring and the choice of picture can change between two events of one drag.
PreviewGeometry TrackingPreview::geometry() const {
  return {static_cast<double>(width()), static_cast<double>(height()), service_.mirrorPreview(),
          showsSmallImage()};
}

void TrackingPreview::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QPainterPath clip;
  clip.addRoundedRect(rect(), 8, 8);
  // The clip is set before any mirroring or rotation, so the rounded corners apply to the picture
  // and the overlay alike.
  p.setClipPath(clip);
  p.fillRect(rect(), Qt::black);
  // Maps x to width - x: in a view 400 wide, 100 lands at 300. The translation has to come before
  // the scale, or the picture would end up left of the widget. The transform stays in force for
  // the overlay, so its marks remain on the mirrored picture.
  if (service_.mirrorPreview()) {
    p.translate(width(), 0);
    p.scale(-1, 1);
  }
  const bool small = showsSmallImage();
  if (small) {
    // Smoothing is off so that the enlarged pixels of the downsampled image stay visible as
    // blocks, which is what the user asked to see.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(rect(), smallImage_);
  } else if (textures_ && textureId_ != 0) {
    // Turns degrees into quarter turns from 0 to 3. Adding 4 before the last remainder handles
    // negative angles, for which C++ gives a negative remainder: -90 becomes -1, then 3; 450
    // becomes 5, then 1.
    const int turns =
        ((service_.started() ? service_.started()->previewRotation : 0) / 90 % 4 + 4) % 4;
    // The callback paints with the local painter and captures by reference, so it must run before
    // copyFrame returns. The image made from the frame is not kept beyond the callback.
    textures_->copyFrame(textureId_, static_cast<size_t>(width()), static_cast<size_t>(height()),
                         [&](const engine::PixelBuffer& frame) {
                           const QImage image = engine::frameImage(frame);
                           // The rotation belongs to the picture alone. Without save and restore
                           // it would also turn the overlay drawn below.
                           p.save();
                           p.setRenderHint(QPainter::SmoothPixmapTransform);
                           p.translate(width() / 2.0, height() / 2.0);
                           p.rotate(90.0 * turns);
                           // After an odd number of quarter turns width and height trade places.
                           // In a 400 by 300 view the image is drawn 300 wide and 400 high around
                           // the centre, and the rotation makes it fill the view exactly.
                           const bool sideways = turns % 2 == 1;
                           const double w = sideways ? height() : width();
                           const double h = sideways ? width() : height();
                           p.drawImage(QRectF(-w / 2, -h / 2, w, h), image);
                           p.restore();
                         });
  }
  const auto& started = service_.started();
  const auto& result = service_.result().value();
  // Before the camera has started the overlay gets a frame size of 0 by 0, and before the first
  // result a null pointer. The pointers refer to values held by the service and are used for this
  // paint only.
  TrackingOverlayPainter overlay{result ? &*result : nullptr, &service_.params(),
                                 started ? started->width : 0, started ? started->height : 0,
                                 small};
  overlay.paint(p, size());
}

// Touchpads usually report pixels, which are preferred. A plain wheel reports only an angle, 120
// units for a usual notch, and one notch counts as 100 pixels: a notch away from the user gives dy
// = -100. The pointer position goes along so that the zoom can be made about it.
void TrackingPreview::wheelEvent(QWheelEvent* event) {
  // Scroll deltas as pixels, positive downwards.
  const double dy = !event->pixelDelta().isNull() ? -event->pixelDelta().y()
                                                  : -event->angleDelta().y() / 120.0 * 100.0;
  const QPointF at = event->position();
  service_.setParams(zoomAbout(service_.params(), geometry(), {at.x(), at.y()}, wheelFactor(dy)));
  event->accept();
}

void TrackingPreview::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Starts a new gesture before the first move is applied. The same gesture object serves the
  // native pinch, so each kind has to begin with start().
  gesture_.start();
  dragFrom_ = event->position();
  event->accept();
}

void TrackingPreview::mouseMoveEvent(QMouseEvent* event) {
  // An empty dragFrom_ means that no left-button drag is under way, so moves made with another
  // button held do not pan.
  if (!dragFrom_) return;
  const QPointF at = event->position();
  const QPointF d = at - *dragFrom_;
  // Moves the starting point along, so each call passes only the step since the last event:
  // positions 100, 105 and 112 give 5 and then 7, not 5 and 12.
  dragFrom_ = at;
  service_.setParams(
      gesture_.update(service_.params(), geometry(), 1, {at.x(), at.y()}, {d.x(), d.y()}, 1));
  event->accept();
}

void TrackingPreview::mouseReleaseEvent(QMouseEvent*) {
  // The release of any button ends the drag, not just that of the left one.
  dragFrom_.reset();
}

bool TrackingPreview::event(QEvent* event) {
  // Touchpad pinches arrive as native gestures and have no handler of their own in QWidget, so
  // they are picked out here; everything else goes to the base class.
  if (event->type() == QEvent::NativeGesture) {
    auto* g = static_cast<QNativeGestureEvent*>(event);
    if (g->gestureType() == Qt::BeginNativeGesture) {
      gesture_.start();
      pinchScale_ = 1;
    } else if (g->gestureType() == Qt::ZoomNativeGesture) {
      // Each event carries only the change since the last one, while gesture_ is given the scale
      // since the start. Two steps of 0.1 make 1.1 and then 1.21, which is why the begin event has
      // to set the scale back to 1.
      pinchScale_ *= 1 + g->value();
      const QPointF at = g->position();
      service_.setParams(
          gesture_.update(service_.params(), geometry(), 2, {at.x(), at.y()}, {0, 0}, pinchScale_));
    }
    // Reports native gestures as handled even when they are neither a begin nor a zoom, so a
    // rotation over the preview goes no further.
    return true;
  }
  return QWidget::event(event);
}

// --- text field ---

TrackingTextField::TrackingTextField(const QString& label, const QString& initial, bool numeric,
                                     std::function<QString()> current,
                                     std::function<void(QString)> commit, QWidget* parent)
    : QWidget(parent), current_(std::move(current)), commit_(std::move(commit)) {
  field_ = new QLineEdit(initial);
  field_->setAccessibleName(label);
  // The hints only guide on-screen keyboards and do not check what is typed, so a commit callback
  // must cope with text that is not a number.
  field_->setInputMethodHints(numeric ? Qt::ImhDigitsOnly : Qt::ImhUrlCharactersOnly);
  web::webInputDecoration(field_, label);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new web::WebLabel(label, field_, QString(), 0, this));
  // Both a submit and the loss of focus end an edit.
  connect(field_, &QLineEdit::editingFinished, this, [this] { commitIfChanged(); });
}

void TrackingTextField::commitIfChanged() {
  const QString text = field_->text();
  // Merely tabbing through the field, or leaving it after Return, ends an edit too. The comparison
  // with the stored value keeps such cases from committing the same text again. Without a current_
  // callback nothing is filtered.
  if (current_ && text == current_()) return;
  if (commit_) commit_(text);
}

// --- page ---

QCoro::Task<> BallTrackingPage::open(QWidget* context, Options options) {
  ui::Navigator* navigator = ui::Navigator::of(context);
  // Returns without opening when there is nowhere to show the page or no service. The constructor
  // dereferences the service pointer, so this check has to come first.
  if (navigator == nullptr || options.service == nullptr) co_return;
  // The route's builder holds its own copy of the options, since it may run after the caller's are
  // gone.
  auto route = std::make_unique<ui::Route>(
      QStringLiteral("ball-tracking"), ui::Route::Kind::page,
      [options](QWidget* parent) { return new BallTrackingPage(options, parent); });
  QCoro::Task<std::optional<QVariant>> waiting = navigator->pushAndWait(std::move(route));
  co_await std::move(waiting);
}

// Keeps a reference to the service, which must be non-null and outlive the page. The page does not
// own it, which is why tracking can go on after the page has closed.
BallTrackingPage::BallTrackingPage(Options options, QWidget* parent)
    : QWidget(parent), service_(*options.service), options_(std::move(options)) {
  setObjectName(QStringLiteral("vision-page"));
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#vision-page{background:%1;}").arg(web::css(web::colors::surface)));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // Top bar.
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("vision-top-bar"));
  bar->setFixedHeight(56);
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(8, 4, 12, 4);
  web::IconBtnOptions back;
  back.glyph = QStringLiteral("M20 11H7.83l5.59-5.59L12 4l-8 8 8 8 1.41-1.41L7.83 13H20v-2z");
  back.semanticLabel = QStringLiteral("Back");
  back.tooltip = QStringLiteral("Back");
  back.action = [this] {
    // The navigator is looked up at the click, when the page has its place in the widget tree;
    // without one the button does nothing.
    if (auto* nav = ui::Navigator::of(this)) nav->popIfTopHolds(this);
  };
  auto* backBtn = new web::IconBtn(back, bar);
  backBtn->setObjectName(QStringLiteral("vision-back"));
  barRow->addWidget(backBtn);
  auto* title = new QLabel(QStringLiteral("Ball tracking"), bar);
  title->setObjectName(QStringLiteral("vision-title"));
  title->setFont(web::WebFonts::font(20, QFont::Bold));
  title->setStyleSheet(QStringLiteral("color:%1;").arg(web::css(web::colors::mainText)));
  barRow->addWidget(title, 1);
  if (options_.emergencyStop) {
    if (QWidget* stop = options_.emergencyStop(bar)) {
      auto* holder = new QWidget(bar);
      holder->setObjectName(QStringLiteral("vision-emergency-stop"));
      auto* h = new QHBoxLayout(holder);
      h->setContentsMargins(0, 0, 0, 0);
      stop->setParent(holder);
      h->addWidget(stop);
      barRow->addWidget(holder);
    }
  }
  outer->addWidget(bar);
  if (!options_.emergencyStop) outer->addWidget(noKillSwitchBanner(this));

  // Body.
  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
  auto* content = new QWidget(scroll_);
  content->setObjectName(QStringLiteral("vision-body"));
  content->setAttribute(Qt::WA_StyledBackground);
  content->setStyleSheet(
      QStringLiteral("#vision-body{background:%1;}").arg(web::css(web::colors::surface)));
  auto* body = new QVBoxLayout(content);
  body->setContentsMargins(16, 16, 16, 24);
  body->setSpacing(16);
  // A plain QBoxLayout is used because its direction can be changed later; relayout() switches
  // between stacked and side by side without moving a widget.
  columns_ = new QBoxLayout(QBoxLayout::TopToBottom);
  columns_->setSpacing(16);
  body->addLayout(columns_);

  // Preview column.
  previewColumn_ = new QWidget(content);
  auto* pc = new QVBoxLayout(previewColumn_);
  pc->setContentsMargins(0, 0, 0, 0);
  pc->setSpacing(10);
  // Holds the status box and the preview in the same rectangle. rebuild() casts previewBox_ back
  // to AspectBox, so this must stay an AspectBox.
  auto* box = new AspectBox(previewColumn_);
  previewBox_ = box;
  auto* statusBox = new QWidget(box);
  statusBox->setAttribute(Qt::WA_StyledBackground);
  statusBox->setObjectName(QStringLiteral("vision-preview-off"));
  statusBox->setStyleSheet(
      QStringLiteral("#vision-preview-off{background:black;border-radius:8px;}"));
  auto* sl = new QVBoxLayout(statusBox);
  previewStatus_ = plainLabel(QString(), statusBox);
  previewStatus_->setObjectName(QStringLiteral("vision-preview-status"));
  previewStatus_->setAlignment(Qt::AlignCenter);
  sl->addWidget(previewStatus_);
  preview_ = new TrackingPreview(service_, options_.textures, box);
  pc->addWidget(box);
  buttons_ = new QWidget(previewColumn_);
  auto* br = new QHBoxLayout(buttons_);
  br->setContentsMargins(0, 0, 0, 0);
  br->setSpacing(8);
  pc->addWidget(buttons_);
  autotuneLog_ = monoBox(QString(), previewColumn_);
  autotuneLog_->setObjectName(QStringLiteral("vision-autotune-log"));
  pc->addWidget(autotuneLog_);
  pc->addStretch(1);
  columns_->addWidget(previewColumn_, 0, Qt::AlignTop);

  // Output column.
  auto* outputColumn = new QWidget(content);
  auto* oc = new QVBoxLayout(outputColumn);
  oc->setContentsMargins(0, 0, 0, 0);
  oc->setSpacing(8);
  buildOutputColumn(oc);
  columns_->addWidget(outputColumn, 1, Qt::AlignTop);

  body->addWidget(buildConfigure(content));
  body->addStretch(1);
  scroll_->setWidget(content);
  outer->addWidget(scroll_, 1);

  // Looks for a new downsampled image ten times a second, since that image is polled and not
  // announced. The timer starts only when the page is first shown.
  refreshTimer_.setInterval(100);
  connect(&refreshTimer_, &QTimer::timeout, this, [this] { refreshSmallImage(); });
  changeSub_ = service_.listen([this] { rebuild(); });
  // A result is set before its packet is taken in: both redraw.
  resultSub_ = service_.result().listen([this] { refreshOutput(); });
  packetSub_ = service_.packets().subscribe([this](const BallPacket&) { refreshOutput(); });
  // Nothing has been notified yet, so the first fill is done by hand. It must come after both
  // columns and the form are built: it writes to their labels and runs their refreshers.
  rebuild();
  relayout();
}

BallTrackingPage::~BallTrackingPage() {
  // Closing does not stop the camera.
  refreshTimer_.stop();
}

void BallTrackingPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A widget can be shown repeatedly, for example after being hidden. The flag limits loading the
  // settings and listing the cameras to the first time.
  if (shown_) return;
  shown_ = true;
  // An event handler cannot wait for a coroutine, so both tasks run detached; the page relies on
  // the service's change notification to show what they bring.
  base::runDetached(service_.load(), "ball tracking page load");
  base::runDetached(service_.refreshCameras(), "ball tracking page cameras");
  refreshTimer_.start();
}

void BallTrackingPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void BallTrackingPage::relayout() {
  const bool wide = width() >= kWideFrom;
  // Resizing by hand sends a stream of events, and the layout needs work only when the width
  // crosses kWideFrom. The actual direction is compared as well as the flag, so the two cannot
  // drift apart.
  if (wide == sideBySide_ &&
      columns_->direction() == (wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom)) {
    return;
  }
  sideBySide_ = wide;
  columns_->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  if (wide) {
    previewColumn_->setFixedWidth(kPreviewWidth);
  } else {
    // setFixedWidth() sets both the minimum and the maximum, so both have to be lifted before the
    // column can take the full width again.
    previewColumn_->setMinimumWidth(0);
    previewColumn_->setMaximumWidth(QWIDGETSIZE_MAX);
  }
  // Without an alignment the column fills its whole cell when stacked; beside the output it keeps
  // to the top instead of being centred or stretched.
  columns_->setAlignment(previewColumn_, wide ? Qt::AlignTop : Qt::Alignment());
}

void BallTrackingPage::refreshSmallImage() {
  // Reads the image only while it can change and is wanted, so the timer costs next to nothing the
  // rest of the time.
  if (service_.state() != TrackingState::running || !service_.params().keepSmall) return;
  const std::optional<SmallImage> small = service_.readSmall();
  if (!small || small->width <= 0 || small->height <= 0) return;
  // Four bytes per pixel: an image of 32 by 24 needs 3072. The casts come before the
  // multiplication so that the product is not computed in int.
  const std::size_t expected =
      static_cast<std::size_t>(small->width) * static_cast<std::size_t>(small->height) * 4;
  // QImage trusts the given dimensions and would read past the end of a buffer that is too short,
  // so an image of any other size is dropped and the last one stays.
  if (small->pixels.size() != expected) return;
  QImage image(small->pixels.data(), small->width, small->height, small->width * 4,
               QImage::Format_RGBA8888);
  // The QImage above only refers to the pixels of the local result. copy() gives the preview its
  // own memory, which is still there when it paints later.
  preview_->setSmallImage(image.copy());
}

void BallTrackingPage::set(BallParams params) {
  service_.setParams(std::move(params));
}

// Brings the page in line with the service, at construction and at each change notification. It
// reads everything anew instead of tracking what changed, so it must stay harmless to repeat.
void BallTrackingPage::rebuild() {
  const TrackingState state = service_.state();
  const auto& started = service_.started();
  // The picture or the status box.
  auto* box = static_cast<AspectBox*>(previewBox_);
  if (started) {
    // A camera of 1280 by 720 gives about 1.78. A height of 0 would divide by zero and falls back
    // to 4:3.
    box->setAspect(started->height > 0 ? static_cast<double>(started->width) / started->height
                                       : 4.0 / 3.0);
    preview_->setTextureId(started->textureId);
    preview_->show();
    previewStatus_->parentWidget()->hide();
  } else {
    box->setAspect(4.0 / 3.0);
    // Id 0 also removes the frame listener, and the null image below keeps the next start from
    // showing the last picture of this run.
    preview_->setTextureId(0);
    preview_->setSmallImage(QImage());
    preview_->hide();
    previewStatus_->parentWidget()->show();
    QString text;
    if (state == TrackingState::starting) {
      text = QStringLiteral("Starting camera...");
    } else if (state == TrackingState::error) {
      text = service_.error() ? QString::fromStdString(*service_.error())
                              : QStringLiteral("Camera error");
    } else if (service_.camerasListed() && service_.cameras().empty()) {
      // An empty list proves that there is no camera only after the listing has finished; until
      // then the box says "Camera off".
      text = QString::fromLatin1(kNoCameraText);
    } else {
      text = QStringLiteral("Camera off");
    }
    previewStatus_->setText(text);
    previewStatus_->setAccessibleName(text);
  }
  preview_->update();

  // The buttons.
  clearLayout(buttons_->layout());
  // The row is made anew because captions, actions and the presence of the cancel button depend on
  // the state. The call that leads here may come from a click on one of the old buttons, which is
  // why clearLayout() defers their deletion.
  auto* row = static_cast<QHBoxLayout*>(buttons_->layout());
  const bool on = state == TrackingState::running || state == TrackingState::starting;
  // While the camera is starting the button already reads "Stop camera" but has an empty action,
  // so neither a second start nor a stop can be requested in between.
  auto* start = new web::SettingsBtn(
      on ? QStringLiteral("Stop camera") : QStringLiteral("Start camera"),
      state == TrackingState::starting ? std::function<void()>() : [this] {
        // Asks for the state at the click instead of using the one from the time the button was
        // built.
        if (service_.state() == TrackingState::running) {
          base::runDetached(service_.stop(), "ball tracking stop");
        } else {
          base::runDetached(service_.start(), "ball tracking start");
        }
      },
      false, std::nullopt, false, buttons_);
  start->setObjectName(QStringLiteral("vision-start"));
  row->addWidget(start);
  const auto& tune = service_.autotune();
  // Only recording and analysing count as busy. A finished run leaves its view in place, so its
  // log stays visible below while the button can be used again.
  const bool tuning =
      tune && (tune->state == AutotuneState::recording || tune->state == AutotuneState::analysing);
  // Auto-tune is offered only for ball mode with a running camera, and not while a run is already
  // under way.
  const bool canTune =
      state == TrackingState::running && service_.params().mode == TrackMode::ball && !tuning;
  auto* autotune = new web::SettingsBtn(
      QStringLiteral("Auto-tune (5 s)"),
      canTune ? std::function<void()>([this] { service_.startAutotune(); }) : nullptr, false,
      std::nullopt, false, buttons_);
  autotune->setObjectName(QStringLiteral("vision-autotune"));
  row->addWidget(autotune);
  if (tuning) {
    auto* cancel = new web::SettingsBtn(
        QStringLiteral("Cancel auto-tune"), [this] { service_.cancelAutotune(); }, false,
        std::nullopt, false, buttons_);
    cancel->setObjectName(QStringLiteral("vision-autotune-cancel"));
    row->addWidget(cancel);
  }
  auto* undo = new web::SettingsBtn(QStringLiteral("Undo auto-tune"),
                                    service_.autotuneUndo()
                                        ? std::function<void()>([this] { service_.undoAutotune(); })
                                        : nullptr,
                                    false, std::nullopt, false, buttons_);
  undo->setObjectName(QStringLiteral("vision-autotune-undo"));
  row->addWidget(undo);
  row->addStretch(1);

  if (tune) {
    autotuneLog_->setText(autotuneLog(*tune));
    autotuneLog_->show();
  } else {
    autotuneLog_->hide();
  }
  oscMuted_->setVisible(service_.oscMuted());
  // Writes the service's current values into the form, even while the form is folded, so it is up
  // to date whenever it is opened.
  for (const auto& refresh : refreshers_) refresh();
  refreshOutput();
}

// Runs for each result and each packet, so it only sets text and asks for repaints; replacing
// buttons at this rate would take them away under the pointer.
void BallTrackingPage::refreshOutput() {
  const QString text = packetLine(service_.lastPacket()) + QLatin1Char('\n') +
                       trackingStatus(service_.result().value(), service_.state());
  output_->setText(text);
  output_->setAccessibleName(text);
  plot_->update();
  preview_->update();
}

void BallTrackingPage::buildOutputColumn(QVBoxLayout* column) {
  // The layout must already belong to a widget: that widget becomes the parent of everything added
  // here.
  QWidget* parent = column->parentWidget();
  column->addWidget(web::settingsHeading(QStringLiteral("Output signal"), 0, 8, parent));
  plot_ = new PlotView(service_, parent);
  column->addWidget(plot_);
  output_ = monoBox(QString(), parent);
  output_->setObjectName(QStringLiteral("vision-output"));
  column->addWidget(output_);
  for (const auto& section : options_.sections) {
    // An empty builder, or one that returns null, leaves no gap in the column.
    if (!section) continue;
    if (QWidget* w = section(parent)) column->addWidget(w);
  }
  column->addWidget(
      web::settingsHeading(QStringLiteral("OSC output (media, games, hardware)"), 16, 8, parent));
  addCheck(
      column, QStringLiteral("Send the signal as OSC over UDP"),
      [this] { return service_.oscOn(); }, [this](bool on) { service_.setOsc(on); });
  auto* hostRow = new QWidget(parent);
  auto* hr = new QHBoxLayout(hostRow);
  hr->setContentsMargins(0, 0, 0, 0);
  hr->setSpacing(8);
  // The unset first argument of setOsc stands for the on/off switch, so committing a host changes
  // the host alone. The port field below leaves both other values unset in the same way.
  auto* host = new TrackingTextField(
      QStringLiteral("Host"), QString::fromStdString(service_.oscHost()), false,
      [this] { return QString::fromStdString(service_.oscHost()); },
      [this](QString text) { service_.setOsc(std::nullopt, text.toStdString()); }, hostRow);
  host->field()->setObjectName(QStringLiteral("vision-osc-host"));
  hr->addWidget(host, 1);
  auto* port = new TrackingTextField(
      QStringLiteral("Port"), QString::number(service_.oscPort()), true,
      [this] { return QString::number(service_.oscPort()); },
      [this](QString text) {
        // Spaces around the number are allowed, so " 9000 " is taken as 9000. For text that is not
        // an integer, such as "90a0", the current port is passed again and the setting keeps its
        // value.
        bool ok = false;
        const int value = text.trimmed().toInt(&ok);
        service_.setOsc(std::nullopt, std::nullopt, ok ? value : service_.oscPort());
      },
      hostRow);
  port->field()->setObjectName(QStringLiteral("vision-osc-port"));
  port->setFixedWidth(110);
  hr->addWidget(port);
  column->addWidget(hostRow);
  auto* muted = web::fieldHint(
      QStringLiteral("Muted by Emergency Stop: nothing is sent until you resume."), parent);
  muted->setObjectName(QStringLiteral("vision-osc-muted"));
  // Kept in a member because rebuild() shows or hides it according to the service's mute state.
  oscMuted_ = muted;
  column->addWidget(muted);
  column->addWidget(web::fieldHint(
      QStringLiteral("/quorvanta/ball  active(i) pos(f) amp(f) speed(f) freq(f) seq(i), one "
                     "message per camera frame."),
      parent));
}

// Adds a slider and a refresher that keeps it in line with the service. The callbacks are copied
// into the refresher, so they must not refer to locals of the caller.
void BallTrackingPage::addRange(QVBoxLayout* into, const QString& label, double min, double max,
                                double step, std::function<double()> value,
                                std::function<QString(double)> text,
                                std::function<void(double)> change) {
  const double v = value();
  auto* range = new web::SettingsRange(label, v, min, max, text(v), step, change, nullptr, 8,
                                       into->parentWidget());
  // Takes the first label inside the range as its caption. The refresher tolerates a null here and
  // then updates only the accessible name and the slider.
  auto* caption = range->findChild<QLabel*>();
  into->addWidget(range);
  const int divisions = range->divisions();
  refreshers_.push_back([range, caption, label, min, max, divisions, value, text] {
    const double now = value();
    const QString shown = text(now);
    if (caption) caption->setText(label + QStringLiteral(": ") + shown);
    range->slider()->setAccessibleName(label + QLatin1Char(' ') + shown);
    // While the user holds the handle the service's answer must not move it away from the pointer;
    // the caption above is still updated.
    if (range->slider()->isSliderDown()) return;
    // A stored value may lie outside the slider's limits. Only the handle is held at the end of
    // its track; the caption was made from the real value.
    const double clamped = std::clamp(now, min, max);
    // The slider counts whole positions from 0 to divisions. With limits 10 and 800 and 158
    // divisions, 405 is at (405 - 10) / 790 * 158 = 79. An empty range would divide by zero and
    // gives position 0.
    const int position =
        max > min ? static_cast<int>(std::lround((clamped - min) / (max - min) * divisions)) : 0;
    // Without the block, moving the handle would count as an edit and write back a value rounded
    // to the slider's steps, changing a setting nobody touched. The earlier block state is
    // restored rather than simply cleared.
    const bool blocked = range->slider()->blockSignals(true);
    range->slider()->setValue(position);
    range->slider()->blockSignals(blocked);
  });
}

void BallTrackingPage::addCheck(QVBoxLayout* into, const QString& label,
                                std::function<bool()> value, std::function<void(bool)> change) {
  auto* text = plainLabel(label, nullptr);
  auto* row = new web::SettingsCheckRow(value(), change, text, false, into->parentWidget());
  row->setAccessibleName(label);
  into->addWidget(row);
  refreshers_.push_back([row, value] { row->setValue(value()); });
}

// Both the items and the value are callbacks, because a list such as the cameras can change while
// the page is open.
void BallTrackingPage::addSelect(QVBoxLayout* into, const QString& label,
                                 std::function<std::vector<std::pair<QVariant, QString>>()> items,
                                 std::function<QVariant()> value,
                                 std::function<void(const QVariant&)> change) {
  auto* select = new web::WebSelect(label, value(), items(), change, QString(), 8, QString(),
                                    into->parentWidget());
  into->addWidget(select);
  refreshers_.push_back([select, items, value] {
    QComboBox* combo = select->field();
    // clear() and addItem() change the current index on their own, which would otherwise be
    // reported as a choice by the user.
    const bool blocked = combo->blockSignals(true);
    const auto now = items();
    // Starts with the counts, so the loop can index both lists alike. An unchanged list is left as
    // it is, since this runs at every change of the service.
    bool same = static_cast<int>(now.size()) == combo->count();
    for (int i = 0; same && i < combo->count(); ++i) {
      same = combo->itemText(i) == now[static_cast<std::size_t>(i)].second;
    }
    if (!same) {
      combo->clear();
      for (const auto& [v, t] : now) combo->addItem(t, v);
    }
    // findData() gives -1 for a value that is not in the list, and the field then shows no
    // selection instead of a wrong one.
    combo->setCurrentIndex(combo->findData(value()));
    combo->blockSignals(blocked);
  });
}

QWidget* BallTrackingPage::buildConfigure(QWidget* parent) {
  auto* section = new QWidget(parent);
  auto* outer = new QVBoxLayout(section);
  outer->setContentsMargins(0, 0, 0, 0);
  // The action is set further down because it needs both this button and the body it folds.
  auto* header = new web::SettingsBtn(QStringLiteral("Configure"), nullptr, false,
                                      QStringLiteral("Configure"), false, section);
  header->setObjectName(QStringLiteral("vision-configure"));
  header->setCheckable(true);
  outer->addWidget(header, 0, Qt::AlignLeft);
  configureBody_ = new QWidget(section);
  configureBody_->setObjectName(QStringLiteral("vision-configure-body"));
  configureBody_->hide();
  header->setAction([this, header] {
    // A click can only come while the section is on screen, so isVisible() here tells whether the
    // body is folded and not whether some parent is hidden.
    configureBody_->setVisible(!configureBody_->isVisible());
    header->setChecked(configureBody_->isVisible());
  });
  outer->addWidget(configureBody_);
  auto* c = new QVBoxLayout(configureBody_);
  c->setContentsMargins(0, 8, 0, 0);
  c->setSpacing(4);
  // The closures below outlive this method. Capturing s by reference is fine, as it refers to the
  // service itself; the local helper lambdas, however, have to be captured by value.
  BallTrackingService& s = service_;
  using P = BallParams;
  // One field of the settings through the page's set.
  const auto param = [this, &s](auto field) {
    // Turns a pointer to a member into a change callback. The parameters are read when the edit
    // happens and one field is replaced in a copy, so changes made elsewhere since the form was
    // built are kept.
    return [this, &s, field](double v) { set(s.params().copyWith([&](P& p) { p.*field = v; })); };
  };
  const auto get = [&s](auto field) { return [&s, field] { return s.params().*field; }; };
  // The lambda keeps only the pointer to the unit, so callers must pass string literals. With "
  // px" a value of 12.6 reads "13 px".
  const auto wholeWith = [](const char* unit) {
    return [unit](double v) { return whole(v) + QString::fromUtf8(unit); };
  };
  const auto decimals = [](int n, const char* unit = "") {
    return [n, unit](double v) { return fixed(v, n) + QString::fromUtf8(unit); };
  };
  // Camera settings are sent as a whole: copy the current ones, change one part, hand them over.
  // The setter is a coroutine and runs detached, as a control's callback cannot wait for it.
  const auto camera = [&s](auto edit) {
    CameraSettings next = s.camera();
    edit(next);
    base::runDetached(s.setCameraSettings(next), "camera settings");
  };
  (void)this;

  c->addWidget(web::settingsHeading(QStringLiteral("Output options"), 8, 8, configureBody_));
  addCheck(
      c, QStringLiteral("Output on"), [&s] { return s.params().outOn; },
      [this, &s](bool v) { set(s.params().copyWith([v](P& p) { p.outOn = v; })); });
  addSelect(
      c, QStringLiteral("Scale"),
      [] {
        return std::vector<std::pair<QVariant, QString>>{
            {false, QStringLiteral("Fixed stroke")},
            {true, QStringLiteral("Auto (min/max of last 6 s)")}};
      },
      [&s] { return QVariant(s.params().scaleAuto); },
      [this, &s](const QVariant& v) {
        const bool on = v.toBool();
        set(s.params().copyWith([on](P& p) { p.scaleAuto = on; }));
      });
  addRange(c, QStringLiteral("Stroke"), 10, 800, 5, get(&P::strokePx), wholeWith(" px"),
           param(&P::strokePx));
  addRange(c, QStringLiteral("Smoothing"), 0, 300, 5, get(&P::smoothMs), wholeWith(" ms"),
           param(&P::smoothMs));
  addRange(c, QStringLiteral("Max slew"), 1, 20, 0.5, get(&P::slew), decimals(1, " strokes/s"),
           param(&P::slew));
  addRange(c, QStringLiteral("Min activity"), 0, 0.5, 0.01, get(&P::minActive), decimals(2),
           param(&P::minActive));
  addRange(c, QStringLiteral("Max speed"), 100, 4000, 50, get(&P::maxSpeed), wholeWith(" px/s"),
           param(&P::maxSpeed));
  addRange(c, QStringLiteral("Still hold"), 0, 1000, 10, get(&P::stillHoldMs), wholeWith(" ms"),
           param(&P::stillHoldMs));
  addRange(c, QStringLiteral("Fade-out"), 50, 2000, 10, get(&P::fadeMs), wholeWith(" ms"),
           param(&P::fadeMs));

  c->addWidget(web::settingsHeading(QStringLiteral("Camera"), 16, 8, configureBody_));
  addSelect(
      c, QStringLiteral("Camera"),
      [&s] {
        // An empty id stands for no choice: the drop-down ignores items without data.
        std::vector<std::pair<QVariant, QString>> items{
            {QVariant(QString()), QStringLiteral("Default")}};
        for (const auto& cam : s.cameras())
          items.emplace_back(QString::fromStdString(cam.id), QString::fromStdString(cam.name));
        return items;
      },
      [&s] {
        const auto& id = s.camera().cameraId;
        // A chosen camera may be missing from the list, for example when unplugged. The field then
        // shows "Default" while the stored id is left alone, so the choice returns with the
        // camera.
        if (id) {
          for (const auto& cam : s.cameras()) {
            if (cam.id == *id) return QVariant(QString::fromStdString(*id));
          }
        }
        return QVariant(QString());
      },
      [camera](const QVariant& v) {
        std::optional<std::string> id;
        // The empty id of the "Default" entry is turned back into no choice before it is stored.
        if (!v.toString().isEmpty()) id = v.toString().toStdString();
        camera([&id](CameraSettings& c) { c.cameraId = id; });
      });
  addSelect(
      c, QStringLiteral("Resolution"),
      [] {
        std::vector<std::pair<QVariant, QString>> items;
        for (const char* r : {"640x480", "1280x720", "1920x1080"})
          items.emplace_back(QString::fromLatin1(r), QString::fromLatin1(r));
        return items;
      },
      [&s] {
        // Must be spelled exactly like the items above, "1280x720" for instance, because the entry
        // is found by this text.
        return QVariant(QString::number(s.camera().width) + QLatin1Char('x') +
                        QString::number(s.camera().height));
      },
      [camera](const QVariant& v) {
        // Splits "1280x720" into 1280 and 720; anything without exactly two parts is ignored. Both
        // numbers go into one change, so no mix of old width and new height is ever sent.
        const QStringList parts = v.toString().split(QLatin1Char('x'));
        if (parts.size() != 2) return;
        const int w = parts[0].toInt();
        const int h = parts[1].toInt();
        camera([w, h](CameraSettings& c) {
          c.width = w;
          c.height = h;
        });
      });
  addSelect(
      c, QStringLiteral("FPS"),
      [] {
        std::vector<std::pair<QVariant, QString>> items;
        for (int f : {15, 30, 60}) items.emplace_back(f, QString::number(f));
        return items;
      },
      [&s] { return QVariant(s.camera().fps); },
      [camera](const QVariant& v) {
        const int f = v.toInt();
        camera([f](CameraSettings& c) { c.fps = f; });
      });
  addCheck(
      c, QStringLiteral("Lock camera auto exposure/WB"), [&s] { return s.camera().lockAuto; },
      [camera](bool v) { camera([v](CameraSettings& c) { c.lockAuto = v; }); });
  addCheck(
      c, QStringLiteral("Mirror the preview"), [&s] { return s.mirrorPreview(); },
      [camera](bool v) { camera([v](CameraSettings& c) { c.mirror = v; }); });
  addCheck(
      c, QStringLiteral("Auto balance (software)"), [&s] { return s.params().abOn; },
      [this, &s](bool v) { set(s.params().copyWith([v](P& p) { p.abOn = v; })); });
  addRange(c, QStringLiteral("Target brightness"), 0.2, 0.7, 0.01, get(&P::abTarget), decimals(2),
           param(&P::abTarget));
  addRange(c, QStringLiteral("Fade time"), 0.2, 10, 0.1, get(&P::abTau), decimals(1, " s"),
           param(&P::abTau));

  c->addWidget(web::settingsHeading(QStringLiteral("Live tracking"), 16, 8, configureBody_));
  addSelect(
      c, QStringLiteral("Mode"),
      [] {
        return std::vector<std::pair<QVariant, QString>>{{0, QStringLiteral("Ball Detect")},
                                                         {1, QStringLiteral("Motion Detect")}};
      },
      [&s] { return QVariant(s.params().mode == TrackMode::motion ? 1 : 0); },
      [this, &s](const QVariant& v) {
        // The items carry 0 and 1 as data; anything but 1 selects ball mode.
        const TrackMode m = v.toInt() == 1 ? TrackMode::motion : TrackMode::ball;
        set(s.params().copyWith([m](P& p) { p.mode = m; }));
      });
  addRange(c, QStringLiteral("Min saturation"), 0, 0.95, 0.01, get(&P::satMin), decimals(2),
           param(&P::satMin));

  for (int i = 0; i < 4; ++i) {
    auto* block = new QWidget(configureBody_);
    // The index is part of the object name so that the style rule below reaches this block alone
    // and not the other colours.
    block->setObjectName(QStringLiteral("vision-slot-%1").arg(i));
    block->setAttribute(Qt::WA_StyledBackground);
    block->setStyleSheet(QStringLiteral("#vision-slot-%1{border-top:1px solid %2;}")
                             .arg(i)
                             .arg(web::css(web::colors::divider)));
    auto* b = new QVBoxLayout(block);
    b->setContentsMargins(0, 8, 0, 4);
    b->setSpacing(4);
    // Returns a copy of the slot as it is now. A reference kept from the time of building could go
    // stale when the parameters are replaced.
    const auto slot = [&s, i] { return s.params().slots[static_cast<std::size_t>(i)]; };
    // Only the fields named in the change are set, as in {.hue = v}; the others keep the slot's
    // current values. The new slot then goes into a copy of the parameters, which leaves the other
    // three colours untouched.
    const auto replace = [this, &s, i](ColorSlot::Changes changes) {
      const ColorSlot next = s.params().slots[static_cast<std::size_t>(i)].copyWith(changes);
      set(s.params().withSlot(i, next));
    };
    const auto name = [slot, i] {
      // Slots count from 0 but are shown from 1, so slot 0 is "Color 1".
      return QStringLiteral("Color %1 (%2)").arg(i + 1).arg(QString::fromStdString(slot().name()));
    };
    auto* label = new QWidget(block);
    auto* lr = new QHBoxLayout(label);
    lr->setContentsMargins(0, 0, 0, 0);
    lr->setSpacing(8);
    auto* swatch = new Swatch(slot, label);
    lr->addWidget(swatch);
    auto* caption = plainLabel(name(), label);
    lr->addWidget(caption, 1);
    // Built directly instead of through addCheck(), because its label holds a swatch beside the
    // text and needs the refresher of its own below.
    auto* check = new web::SettingsCheckRow(
        slot().on, [replace](bool on) { replace({.on = on}); }, label, false, block);
    check->setAccessibleName(name());
    b->addWidget(check);
    // The name comes from the slot and can change with it, so caption and accessible name are
    // written again along with the check mark, and the swatch is repainted.
    refreshers_.push_back([check, caption, swatch, slot, name] {
      check->setValue(slot().on);
      caption->setText(name());
      check->setAccessibleName(name());
      swatch->update();
    });
    addRange(
        b, QStringLiteral("Hue"), 0, 360, 1, [slot] { return slot().hue; }, wholeWith("°"),
        [replace](double v) { replace({.hue = v}); });
    addRange(
        b, QStringLiteral("±"), 2, 90, 1, [slot] { return slot().tol; }, wholeWith("°"),
        [replace](double v) { replace({.tol = v}); });
    const auto lightText = [slot] {
      // The limits are fractions shown as percentages: 0.2 and 0.85 read "20%–85%".
      return QStringLiteral("Dark..light: ") + whole(100 * slot().lmin) + QStringLiteral("%–") +
             whole(100 * slot().lmax) + QStringLiteral("%");
    };
    auto* light = plainLabel(lightText(), block);
    b->addWidget(light);
    // Both limits are handed over in one change, so the service does not see a new lower limit
    // together with an outdated upper one.
    auto* pair = new web::WebPairSlider(
        slot().lmin, slot().lmax, 0, 1, 100,
        [replace](double lo, double hi) { replace({.lmin = lo, .lmax = hi}); }, block);
    pair->setObjectName(QStringLiteral("vision-slot-%1-light").arg(i));
    pair->setAccessibleName(lightText());
    b->addWidget(pair);
    refreshers_.push_back([light, pair, lightText] {
      light->setText(lightText());
      pair->setAccessibleName(lightText());
    });
    c->addWidget(block);
  }

  // Zoom and pan are set together through withCrop(). A slider passes only its own part and the
  // others are filled in from the current parameters: crop(2, unset, unset) zooms to 2 and keeps
  // the requested centre.
  const auto crop = [this, &s](std::optional<double> zoom, std::optional<double> x,
                               std::optional<double> y) {
    const P& p = s.params();
    set(p.withCrop(zoom.value_or(p.zoom), x.value_or(p.panX), y.value_or(p.panY)));
  };
  addRange(c, QStringLiteral("Zoom"), 1, 8, 0.1, get(&P::zoom), decimals(1, "x"),
           [crop](double v) { crop(v, std::nullopt, std::nullopt); });
  addRange(c, QStringLiteral("Pan X"), 0, 1, 0.005, get(&P::panX), decimals(3),
           [crop](double v) { crop(std::nullopt, v, std::nullopt); });
  addRange(c, QStringLiteral("Pan Y"), 0, 1, 0.005, get(&P::panY), decimals(3),
           [crop](double v) { crop(std::nullopt, std::nullopt, v); });
  // Zoom 1 shows the full picture, and 0.5 is the middle of both pan sliders.
  auto* reset = new web::SettingsBtn(
      QStringLiteral("Reset crop"), [this, &s] { set(s.params().withCrop(1, 0.5, 0.5)); }, false,
      std::nullopt, false, configureBody_);
  reset->setObjectName(QStringLiteral("vision-reset-crop"));
  c->addWidget(reset, 0, Qt::AlignLeft);
  c->addWidget(web::fieldHint(
      QStringLiteral(
          "Drag the view to pan, wheel or pinch to zoom. Detection only sees the yellow box."),
      configureBody_));
  // The width is an integer field, so it does not use the param helper, which would cut off the
  // fraction of the slider's double; here the value is rounded first.
  addRange(
      c, QStringLiteral("Tracking width"), 32, 640, 8,
      [&s] { return static_cast<double>(s.params().width); },
      [](double v) { return QString::number(std::lround(v)) + QStringLiteral(" px"); },
      [this, &s](double v) {
        const auto w = static_cast<std::int32_t>(std::lround(v));
        set(s.params().copyWith([w](P& p) { p.width = w; }));
      });
  // Besides being a tracking parameter, this decides whether refreshSmallImage() reads images and
  // whether the preview shows them in place of the camera picture.
  addCheck(
      c, QStringLiteral("Show downsampled image"), [&s] { return s.params().keepSmall; },
      [this, &s](bool v) { set(s.params().copyWith([v](P& p) { p.keepSmall = v; })); });
  addCheck(
      c, QStringLiteral("Isolate target color (everything else black)"),
      [&s] { return s.params().iso; },
      [this, &s](bool v) { set(s.params().copyWith([v](P& p) { p.iso = v; })); });
  addRange(c, QStringLiteral("Isolation margin"), 0, 0.5, 0.01, get(&P::isoMargin), decimals(2),
           param(&P::isoMargin));
  addRange(c, QStringLiteral("Activation hold"), 0, 5000, 100, get(&P::holdMs), wholeWith(" ms"),
           param(&P::holdMs));
  // Stored as a fraction and shown as a percentage: 0.25 reads "25% of view".
  addRange(
      c, QStringLiteral("Spot size"), 0.05, 1, 0.05, get(&P::spot),
      [](double v) { return whole(100 * v) + QStringLiteral("% of view"); }, param(&P::spot));
  addRange(c, QStringLiteral("Remove skin tones"), 0, 1, 0.05, get(&P::skin), decimals(2),
           param(&P::skin));
  addRange(c, QStringLiteral("Remove stable background"), 0, 1, 0.05, get(&P::stable), decimals(2),
           param(&P::stable));
  addRange(c, QStringLiteral("Image contrast"), 0.5, 4, 0.05, get(&P::contrast), decimals(2),
           param(&P::contrast));
  addRange(c, QStringLiteral("Motion sensitivity (threshold)"), 0.03, 0.4, 0.01,
           get(&P::motionThresh), decimals(2), param(&P::motionThresh));
  addRange(c, QStringLiteral("Background fade"), 0.3, 5, 0.1, get(&P::bgTau), decimals(1, " s"),
           param(&P::bgTau));
  return section;
}

}  // namespace qv::tracking

#pragma once
// The full-window ball tracking page: the live preview with the tracker's
// rings and the crop window, pan and zoom by pointer, the output signal and
// its plot, OSC, auto-tune and every tracker and camera setting. It keeps
// no tracking state: every control reads the service and writes through it.

#include <QCoroTask>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "base/subscription.h"
#include "vision/ball_tracking_service.h"
#include "vision/model/preview_gestures.h"

class QBoxLayout;
class QScrollArea;
class QVBoxLayout;

namespace qv::engine {
class TextureRegistrar;
}

namespace qv::tracking {

using WidgetBuilder = std::function<QWidget*(QWidget* parent)>;

// The preview box while the system lists no camera at all.
inline constexpr const char* kNoCameraText =
    "No camera found. Connect a camera, then press Start camera.";

// The status line under the output: what the tracker sees, its speed and
// the stroke.
QString trackingStatus(const std::optional<TrackerResult>& result, TrackingState state);
// The packet line of the output box.
QString packetLine(const BallPacket& packet);
// The auto-tune log text.
QString autotuneLog(const AutotuneView& view);

// The live picture: the small image or the camera texture, the overlay
// and the mirror, and the pointer gestures.
class TrackingPreview : public QWidget {
 public:
  TrackingPreview(BallTrackingService& service, engine::TextureRegistrar* textures,
                  QWidget* parent = nullptr);
  ~TrackingPreview() override;
  void setSmallImage(QImage image);
  const QImage& smallImage() const { return smallImage_; }
  // The small image is what the preview shows.
  bool showsSmallImage() const;
  PreviewGeometry geometry() const;
  void setTextureId(std::int64_t id);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  BallTrackingService& service_;
  engine::TextureRegistrar* textures_;
  std::int64_t textureId_ = 0;
  int frameListener_ = 0;
  QImage smallImage_;
  PreviewGesture gesture_;
  std::optional<QPointF> dragFrom_;
  double pinchScale_ = 1;
  base::Subscription resultSub_;
};

// A labelled text field that commits changed text on submit and when it
// loses the focus.
class TrackingTextField : public QWidget {
 public:
  TrackingTextField(const QString& label, const QString& initial, bool numeric,
                    std::function<QString()> current, std::function<void(QString)> commit,
                    QWidget* parent = nullptr);
  QLineEdit* field() const { return field_; }

 private:
  void commitIfChanged();
  QLineEdit* field_;
  std::function<QString()> current_;
  std::function<void(QString)> commit_;
};

class BallTrackingPage : public QWidget {
 public:
  static constexpr int kWideFrom = 900;
  static constexpr int kPreviewWidth = 450;

  struct Options {
    BallTrackingService* service = nullptr;
    engine::TextureRegistrar* textures = nullptr;
    WidgetBuilder emergencyStop;  // none: the banner says so
    std::vector<WidgetBuilder> sections;
  };

  // Pushes the page over the navigator of `context`; answers when it closes.
  static QCoro::Task<> open(QWidget* context, Options options);

  explicit BallTrackingPage(Options options, QWidget* parent = nullptr);
  ~BallTrackingPage() override;

  bool sideBySide() const { return sideBySide_; }
  TrackingPreview* preview() const { return preview_; }
  // One tick of the small-image refresh.
  void refreshSmallImage();
  QTimer& refreshTimer() { return refreshTimer_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void relayout();
  void refreshOutput();
  void buildOutputColumn(QVBoxLayout* column);
  QWidget* buildConfigure(QWidget* parent);
  void set(BallParams params);
  void addRange(QVBoxLayout* into, const QString& label, double min, double max, double step,
                std::function<double()> value, std::function<QString(double)> text,
                std::function<void(double)> change);
  void addCheck(QVBoxLayout* into, const QString& label, std::function<bool()> value,
                std::function<void(bool)> change);
  void addSelect(QVBoxLayout* into, const QString& label,
                 std::function<std::vector<std::pair<QVariant, QString>>()> items,
                 std::function<QVariant()> value, std::function<void(const QVariant&)> change);

  BallTrackingService& service_;
  Options options_;
  QScrollArea* scroll_ = nullptr;
  QBoxLayout* columns_ = nullptr;
  QWidget* previewColumn_ = nullptr;
  QWidget* previewBox_ = nullptr;
  QLabel* previewStatus_ = nullptr;
  TrackingPreview* preview_ = nullptr;
  QWidget* buttons_ = nullptr;
  QLabel* autotuneLog_ = nullptr;
  QWidget* plot_ = nullptr;
  QLabel* output_ = nullptr;
  QWidget* oscMuted_ = nullptr;
  QWidget* configureBody_ = nullptr;
  bool sideBySide_ = false;
  bool shown_ = false;
  QTimer refreshTimer_;
  std::vector<std::function<void()>> refreshers_;
  base::Subscription changeSub_;
  base::Subscription resultSub_;
  base::Subscription packetSub_;
};

}  // namespace qv::tracking

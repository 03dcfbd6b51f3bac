// Keeps a board usable on any window: the content is drawn at offset +
// scale × p, zoomed with the wheel (Ctrl and the wheel on a page that
// scrolls, where the wheel scrolls the page), a trackpad pinch or two pointers about
// their focus (0.5 to 4), panned with two pointers, a trackpad or, once
// zoomed in, a drag; a double tap or "Reset zoom" returns it to fit, as does
// a change of the available width. Pointer input still reaches the board,
// except for sequences the viewport takes.
#pragma once

#include <QEvent>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <optional>

#include "games_ui/ui/board/viewport_recognizer.h"

namespace qv::games {

class ContentTransform;
class GameButton;

class GameViewport final : public QWidget {
 public:
  static constexpr double kMinScale = 0.5;
  static constexpr double kMaxScale = 4.0;
  static constexpr double kTapSlop = 24;
  static constexpr std::uint64_t kTapMs = 350;
  static constexpr double kDoubleTapSlop = 40;
  static constexpr double kWheelPixels = 300;
  // Pixels of scroll per wheel notch (120 units of angle).
  static constexpr double kNotchPixels = 100;

  // Takes the content.
  explicit GameViewport(QWidget* content, int minimumHeight = 160, QWidget* parent = nullptr);
  ~GameViewport() override;

  double scale() const noexcept { return scale_; }
  QPointF offset() const noexcept { return offset_; }
  bool atFit() const;
  void zoomAbout(QPointF focal, double factor);
  void panBy(QPointF delta);
  void reset();
  QPointF clampOffset(QPointF offset, double scale) const;

  QWidget* content() const noexcept { return content_; }
  GameButton* resetButton() const noexcept { return reset_; }
  const ViewportRecognizer& recognizer() const noexcept { return recognizer_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int contentHeightFor(int width) const;
  void apply();
  void layOutContent();
  bool owns(const QObject* watched) const;
  // Whether a scroll area around the viewport can move in the wheel's
  // direction (as a scroll area reads it: across when mostly sideways).
  bool pageScrolls(bool across) const;
  void onPointerDown(QPointF at, std::uint64_t time);
  void onPointerUp(QPointF at, std::uint64_t time);
  void cancelBoardPress();
  void forwardTouch(QEvent::Type type, QPointF at, std::uint64_t time);
  bool touchEvent(QEvent* event);

  QWidget* content_;
  int minimumHeight_;
  ContentTransform* transform_;
  GameButton* reset_;
  ViewportRecognizer recognizer_;
  double scale_ = 1;
  QPointF offset_;
  int laidOutWidth_ = -1;

  // Double tap.
  std::optional<QPointF> downAt_;
  std::uint64_t downTime_ = 0;
  bool tapPending_ = false;
  QPointF tapAt_;
  std::uint64_t tapTime_ = 0;
  // Trackpad.
  double trackpadScale_ = 1;
  // The widget that took the current mouse press, told when the viewport
  // takes the sequence.
  QPointer<QWidget> pressTarget_;
  bool sequenceClaimed_ = false;
  bool forwarding_ = false;
  // Touch: the first touch point goes to the board as a mouse until taken.
  std::optional<int> forwardedTouch_;
  QPointer<QWidget> touchTarget_;
  // An event is seen once per widget it propagates to.
  struct Seen {
    int type = 0;
    std::uint64_t time = 0;
    QPointF global;
  } seen_;
};

}  // namespace qv::games

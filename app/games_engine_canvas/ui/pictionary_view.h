// The pictionary board: round and shared score, a line about the word, the
// shared square canvas, then one panel (the drawer's tools, the guesser's
// input and word buttons, the reveal or the end text) and the latest
// guesses. The drawer sees their own line at once from a local overlay
// while its points travel to the host in batches.
#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/scheduler.h"
#include "games_core/json.h"
#include "games_ui/ui/board/following_board.h"

class QLineEdit;
class QVBoxLayout;

namespace qv::games {
class LiveText;
class GameButton;
}  // namespace qv::games

namespace qv::games::canvas {

QWidget* buildPictionaryView(QWidget* parent, const GameViewContext& context);
bool pictionaryCanShow(const Json& view);

struct PictionaryColour {
  const char* name;
  QRgb argb;
};
struct PictionaryWidth {
  const char* name;
  int units;
};
inline constexpr PictionaryColour kPictionaryColours[] = {
    {"Black", 0xFF111111}, {"Red", 0xFFD32F2F},    {"Blue", 0xFF1565C0},
    {"Green", 0xFF2E7D32}, {"Orange", 0xFFEF6C00}, {"Purple", 0xFF6A1B9A},
};
inline constexpr PictionaryWidth kPictionaryWidths[] = {{"Thin", 5}, {"Medium", 12}, {"Thick", 24}};

// What the painter draws of one stroke.
struct PictionaryPts {
  int c = 0;
  int w = 1;
  std::vector<int> p;
  friend bool operator==(const PictionaryPts&, const PictionaryPts&) = default;
};
// The view's strokes, malformed entries skipped and indices held in range.
std::vector<PictionaryPts> readPictionaryStrokes(const Json* value);
// Board units of a canvas position; none for a canvas of no size.
std::optional<QPointF> pictionaryUnit(QPointF position, double side);
// The canvas side for the space it has (no height: unbounded).
double pictionaryCanvasSide(double width, std::optional<double> height);

// Strokes clipped to the square of `side` pixels.
void paintPictionaryStrokes(QPainter& canvas, double side,
                            const std::vector<PictionaryPts>& strokes);
// The square inset by 1, stroked 2 wide.
void paintPictionaryBorder(QPainter& canvas, double side, QColor outline);
// White ground, the strokes then the overlays clipped to the square, and
// the border in `outline`.
void paintPictionaryBoard(QPainter& canvas, double side, const std::vector<PictionaryPts>& strokes,
                          const std::vector<PictionaryPts>& overlays, QColor outline);

// The host's strokes over white on a square of `side`, kept between
// paints. The finished strokes (all but the last) stay in an image that
// only newly finished ones are drawn into; the last, which grows with
// every batch, is drawn over a copy of it. A list that is no longer an
// extension of the last (undo, clear, a new round) is drawn again whole.
class PictionaryGround {
 public:
  const QImage& sync(double side, qreal dpr, const std::vector<PictionaryPts>& strokes);
  // Strokes drawn so far, over all syncs.
  int strokesDrawn() const noexcept { return drawn_; }

 private:
  double side_ = 0;
  qreal dpr_ = 1;
  std::vector<PictionaryPts> strokes_;
  QImage ground_;
  QImage finished_;
  std::vector<PictionaryPts> finishedStrokes_;
  int drawn_ = 0;
};

class PictionaryCanvas;

class PictionaryView final : public QWidget, public FollowingBoard {
 public:
  static constexpr int kFlushMs = 130;
  static constexpr int kRepaintMs = 2600;
  static constexpr int kOverlayMs = 2500;
  static constexpr std::size_t kBatch = 80;
  static constexpr int kThinSq = 36;

  struct Overlay {
    int c = 0;
    int w = 1;
    std::vector<int> points;
    std::int64_t target = 0;
    std::optional<std::int64_t> dropAt;  // monotonic ms
  };

  PictionaryView(const GameViewContext& context, QWidget* parent);
  ~PictionaryView() override;
  void refresh() override;

  PictionaryCanvas* canvas() const noexcept { return canvas_; }
  LiveText* header() const noexcept { return header_; }
  LiveText* wordLine() const noexcept { return word_; }
  QWidget* panel() const noexcept { return panel_; }
  QLineEdit* guessInput() const noexcept { return input_; }
  QWidget* guessList() const noexcept { return guesses_; }
  bool drawing() const noexcept { return drawing_; }
  int colour() const noexcept { return colour_; }
  int brushWidth() const noexcept { return width_; }
  const std::vector<int>& pendingPoints() const noexcept { return pending_; }
  const std::vector<Overlay>& overlays() const noexcept { return overlays_; }
  bool canDraw() const;
  std::vector<PictionaryPts> overlayPts() const;
  const std::vector<PictionaryPts>& strokes() const noexcept { return strokes_; }
  void selectColour(int index);
  void selectWidth(int index);

  // Canvas input, in canvas coordinates.
  void penDown(QPointF at);
  void penMove(QPointF at);
  void penUp();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::int64_t nowMs() const;
  double side() const;
  void build();
  void buildPanel();
  void buildGuesses();
  void resetLocal();
  void add(QPointF unit, bool force);
  void flush();
  void submitGuess(const QString& text);
  void sendSimple(const char* type);

  GameViewContext context_;
  QVBoxLayout* column_;
  LiveText* header_;
  LiveText* word_;
  QWidget* surface_;
  PictionaryCanvas* canvas_;
  QWidget* panel_ = nullptr;
  QWidget* guessRow_ = nullptr;
  QLineEdit* input_ = nullptr;
  QWidget* guesses_ = nullptr;
  std::string panelKey_;
  std::string guessesKey_;

  std::vector<PictionaryPts> strokes_;
  int colour_ = 0;
  int width_ = 1;
  bool drawing_ = false;
  base::TimerHandle flushTimer_;
  base::TimerHandle repaintTimer_;
  std::vector<int> pending_;
  bool newStroke_ = true;
  std::optional<std::size_t> current_;  // index into overlays_
  std::vector<Overlay> overlays_;
  std::int64_t ink_ = 0;
  std::int64_t lastRound_ = -1;
  std::string lastPhase_;
  QPoint last_{-1000, -1000};
};

class PictionaryCanvas final : public QWidget {
 public:
  explicit PictionaryCanvas(PictionaryView* board, QWidget* parent = nullptr);
  void setSide(int side);
  int side() const noexcept { return side_; }
  QSize sizeHint() const override { return {side_, side_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  PictionaryView* board_;
  int side_ = 400;
  PictionaryGround ground_;
};

}  // namespace qv::games::canvas

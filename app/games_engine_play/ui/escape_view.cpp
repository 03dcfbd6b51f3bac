/*
 * Shows a three-puzzle escape game for two players from a JSON view and sends answers and hint
 * requests back through the context. refresh() is the hub: it parses the view with readEscapeView,
 * lets react() compare it with the previous one, then brings the widgets up to date in place and
 * queues animations for after the next frame. Picks stay local in answer_ until submit() sends
 * them, with a copy in BoardMemory keyed to the puzzle. Widgets come in a liquid look, when the
 * stage's pack has one, and a plain painted look, and the option pickers are rebuilt when that
 * changes.
 */
#include "games_engine_play/ui/escape_view.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "base/ui/accessibility.h"
#include "base/ui/frames.h"
#include "games_core/game_action.h"
#include "games_core/json_read.h"
#include "games_engine_play/ui/escape_art.h"
#include "games_engine_play/ui/view_values.h"
#include "games_ui/session/games_controller.h"
#include "games_ui/stage/choreo/stage_choreo.h"
#include "games_ui/stage/choreo/ui/choreo_owned_view.h"
#include "games_ui/stage/choreo/ui/choreo_react.h"
#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/liquid/liquid_lang.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/liquid/ui/liquid_surface.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/ui/stage_scope.h"
#include "games_ui/stage/ui/text/stage_type.h"
#include "games_ui/ui/board/board_memory.h"
#include "games_ui/ui/board/game_view_container.h"
#include "games_ui/ui/board/game_widgets.h"

namespace qv::games::play {
namespace {

using stage::ChoreoMove;
using stage::LiquidRole;
using stage::LiquidStyle;
using stage::LiquidSurface;
using stage::LiquidSurfaceOptions;
using stage::PackPalette;

// Empty when there is no stage above the widget, no director, or a pack without a liquid part.
// Callers use the presence of a value as the switch between the liquid and the plain look, so the
// answer can differ from one refresh to the next.
std::optional<LiquidStyle> liquidStyleAt(const QWidget* w) {
  stage::StageScope* scope = stage::StageScope::maybeOf(w);
  if (scope == nullptr || scope->director() == nullptr) return std::nullopt;
  const auto spec = scope->director()->pack().liquid();
  if (!spec) return std::nullopt;
  return spec->style;
}

QFont displayFont(std::optional<LiquidStyle> style, stage::Argb colour, double size) {
  return stage::StageType::display(style, colour, size).font(static_cast<int>(std::lround(size)));
}

// A square of a slot's colour with a dark border.
class Swatch final : public QWidget {
 public:
  // The slot indexes kSlotColours without a check when painting, so it must come in valid. The
  // picker passes its loop index 0 to 3, and clue lines pass a slot that clueLine has already
  // accepted.
  Swatch(int slot, int size, QWidget* parent) : QWidget(parent), slot_(slot) {
    setFixedSize(size, size);
    hideFromAccessibility(this);
  }
  void setSlot(int slot) {
    if (slot == slot_) return;
    slot_ = slot;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(argbColor(schemeFor(this).onSurface), 1.5));
    p.setBrush(QColor::fromRgba(kSlotColours[slot_]));
    // The pen is 1.5 wide and centred on the outline, so the rectangle is pulled in by half of
    // that, 0.75, to keep the stroke inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 3, 3);
  }

 private:
  int slot_;
};

// Width over height fixed; the child fills the box.
class AspectBox final : public QWidget {
 public:
  // Takes the child over as its own. There is no layout inside, so the child gets its geometry
  // from resizeEvent alone.
  AspectBox(double aspect, QWidget* child, QWidget* parent)
      : QWidget(parent), aspect_(aspect), child_(child) {
    child_->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  bool hasHeightForWidth() const override { return true; }
  // With the room's aspect of 16/7, a width of 480 gives 480 * 7 / 16 = 210.
  int heightForWidth(int width) const override {
    return static_cast<int>(std::lround(width / aspect_));
  }
  QSize sizeHint() const override { return {480, heightForWidth(480)}; }

 protected:
  void resizeEvent(QResizeEvent*) override { child_->setGeometry(rect()); }

 private:
  double aspect_;
  QWidget* child_;
};

// The title at the start of the line and the status at its end; the status
// drops to a second line when both do not fit.
class HeadingLine final : public QWidget {
 public:
  // Both labels are moved under this widget and placed by hand. Without a layout, a new text does
  // not move them, so whoever changes a text must call relayout(), as syncHeading does.
  HeadingLine(QLabel* title, QLabel* status, QWidget* parent)
      : QWidget(parent), title_(title), status_(status) {
    title_->setParent(this);
    status_->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  // Word-wrapped labels hint at a narrower width than their line. Kept per
  // text and font: a relayout asks several times.
  int lineWidth(const QLabel* l) const {
    // The cache entry is picked by pointer: a label other than the title counts as the status. A
    // width of -1 marks an entry that has not been measured yet.
    Measured& m = l == title_ ? titleWidth_ : statusWidth_;
    if (m.width < 0 || m.text != l->text() || m.font != l->font()) {
      m = {l->text(), l->font(), l->fontMetrics().horizontalAdvance(l->text()) + 2};
    }
    return m.width;
  }
  // Both single-line widths plus a gap of 12 must fit. A title of 200 and a status of 180 need
  // 392, so they share a line at 400 and split at 390.
  bool oneLine(int width) const { return lineWidth(title_) + 12 + lineWidth(status_) <= width; }
  bool hasHeightForWidth() const override { return true; }
  // Must agree with what relayout() does, or the labels are cut off. For label heights of 24 and
  // 20 it gives 24 on one line, and 24 + 4 + 20 = 48 on two.
  int heightForWidth(int width) const override {
    if (oneLine(width)) {
      return std::max(title_->heightForWidth(lineWidth(title_)),
                      status_->heightForWidth(lineWidth(status_)));
    }
    return title_->heightForWidth(width) + 4 + status_->heightForWidth(width);
  }
  QSize sizeHint() const override {
    const int w = lineWidth(title_) + 12 + lineWidth(status_);
    return {w, heightForWidth(w)};
  }
  // On one line the status keeps its measured width at the right and the title gets the rest, both
  // centred vertically. At width 400 with a status of 180, the title spans 0 to 208 and the status
  // starts at 220.
  void relayout() {
    const int w = width();
    if (oneLine(w)) {
      const int h = height();
      const int th = title_->heightForWidth(lineWidth(title_));
      const int sw = lineWidth(status_);
      const int sh = status_->heightForWidth(sw);
      title_->setGeometry(0, (h - th) / 2, w - sw - 12, th);
      status_->setGeometry(w - sw, (h - sh) / 2, sw, sh);
    } else {
      const int th = title_->heightForWidth(w);
      title_->setGeometry(0, 0, w, th);
      status_->setGeometry(0, th + 4, w, status_->heightForWidth(w));
    }
    // A new text can change the hint without changing the widget's size, so the layout above has
    // to be told to ask again.
    updateGeometry();
  }

 protected:
  void resizeEvent(QResizeEvent*) override { relayout(); }

 private:
  struct Measured {
    QString text;
    QFont font;
    int width = -1;
  };
  QLabel* title_;
  QLabel* status_;
  mutable Measured titleWidth_, statusWidth_;
};

// A chip of a colour with an icon drawn on it, to fly: hidden, flown as a
// picture, retired when it lands.
QWidget* flyingChip(GameIcon icon, int iconSize, stage::Argb colour, bool selected, int side,
                    QWidget* board) {
  auto* glyph = new GameGlyph(icon, iconSize, QColor::fromRgba(PackPalette::onColor(colour)));
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(glyph, 0, Qt::AlignCenter);
  LiquidSurfaceOptions o;
  o.role = LiquidRole::chip;
  o.color = colour;
  o.selected = selected;
  auto* chip = new LiquidSurface(box, o, board);
  // The chip is in no layout and so needs its size set here. The side should equal the size given
  // to fly(): 44 for the key and 36 for the hint.
  chip->setGeometry(0, 0, side, side);
  chip->hide();
  return chip;
}

// A word-wrapped label that keeps its heights for the last few widths:
// Qt lays the text out again at every ask, and one relayout of the board
// asks each label several times.
class FittedLabel final : public QLabel {
 public:
  explicit FittedLabel(QWidget* parent) : QLabel(parent) {}
  // The key gathers the label properties the cached heights depend on. When one of them differs,
  // the stored heights are dropped before the lookup, so a changed text or font cannot return an
  // old height.
  int heightForWidth(int width) const override {
    Key key{text(), font(), contentsMargins(), margin(), indent(), wordWrap(), logicalDpiY()};
    if (!(key == key_)) {
      key_ = std::move(key);
      heights_.clear();
    }
    for (const auto& [w, h] : heights_) {
      if (w == width) return h;
    }
    const int h = QLabel::heightForWidth(width);
    // The entry stored first goes out first. After widths 100, 200, 300 and 400, asking for 500
    // drops the height for 100.
    if (heights_.size() >= 4) heights_.erase(heights_.begin());
    heights_.emplace_back(width, h);
    return h;
  }

 private:
  struct Key {
    QString text;
    QFont font;
    QMargins contents;
    int margin = 0, indent = 0;
    bool wrap = false;
    int dpi = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };
  mutable Key key_;
  mutable std::vector<std::pair<int, int>> heights_;
};

// An option's box off the stage. The forty options of a picker share a
// few looks, drawn once each rather than as forty anti-aliased boxes.
struct OptionFace {
  QSize size;
  qreal dpr = 1;
  bool on = false;
  // The colours are already resolved when the face is looked up, so a changed scheme makes a new
  // key and not a stale picture. Whatever else comes to affect the drawing has to become a field
  // here too, because equality decides what is shared.
  stage::Argb fill = 0, line = 0;
  friend bool operator==(const OptionFace&, const OptionFace&) = default;
};

// The pictures are shared by the options of the whole process. The returned reference points into
// the vector and holds only until the next call, which may erase or move entries, so it has to be
// drawn at once.
const QImage& optionFacePicture(const OptionFace& face) {
  static std::vector<std::pair<OptionFace, QImage>> kept;
  for (const auto& [k, image] : kept) {
    if (k == face) return image;
  }
  // The image is allocated in device pixels and then given the ratio, so the drawing below works
  // in logical units. A face of 40 by 40 at a ratio of 2 becomes an 80 by 80 image.
  QImage image(face.size * face.dpr, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(face.dpr);
  image.fill(Qt::transparent);
  {
    // The inner block ends the painter before the image is moved into the cache.
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // A chosen option gets a border of 3 and the others 1. Insetting by half of it, 1.5 or 0.5,
    // keeps the border within the picture.
    const double width = face.on ? 3 : 1;
    p.setPen(QPen(argbColor(face.line), width));
    p.setBrush(argbColor(face.fill));
    p.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(face.size))
                          .adjusted(width / 2, width / 2, -width / 2, -width / 2),
                      8, 8);
  }
  // Holds at most eight looks; the one added first makes room. A look that is still in use is
  // simply drawn again at its next paint.
  if (kept.size() >= 8) kept.erase(kept.begin());
  kept.emplace_back(face, std::move(image));
  return kept.back().second;
}

QLabel* wrapped(const QString& text, TextRole role, QWidget* parent, bool bold = false) {
  QLabel* l = plainLabel(new FittedLabel(parent), text, role);
  if (bold) {
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
  }
  return l;
}

// A card of the board's right column: its title over a column of lines.
QWidget* titledCard(const QString& name, const QString& title, QWidget* parent) {
  // The title takes index 0 of the card's column and callers put their lines after it.
  // rebuildClues counts on this when it inserts at index 1 and up.
  auto* card = new GameCard(QMargins(12, 12, 12, 12), parent);
  card->setObjectName(name);
  auto* col = new QVBoxLayout(card);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  col->addWidget(wrapped(title, TextRole::titleSmall, card));
  return card;
}

}  // namespace

// --- tables ---

namespace escape {

// An index outside the table gives an empty string, as in the other name lookups of this
// namespace. Callers pass the clamped puzzle number from EscapeRead::shown, so a finished game's
// stage does not blank the text.
QString stageName(int stage) {
  static const char* const names[] = {"Code lock", "Symbol match", "Sequence"};
  return stage >= 0 && stage < 3 ? QString::fromUtf8(names[stage]) : QString();
}

QString instruction(int stage) {
  static const char* const texts[] = {
      "Enter the 4-digit code. Each of you sees two of the digits, so describe yours aloud.",
      ("Choose a symbol for every slot. One of you knows the number of each slot, the other "
       "knows the symbol of each number."),
      "Press the four symbols in the right order. Each of you sees two of the steps."};
  return stage >= 0 && stage < 3 ? QString::fromUtf8(texts[stage]) : QString();
}

QString roomName(int variant) {
  static const char* const names[] = {"Old library", "Quiet laboratory", "Ship cabin"};
  return variant >= 0 && variant < 3 ? QString::fromUtf8(names[variant]) : QString();
}

// The slot picks the colour and the room variant picks the thing, so variant 1 with slot 3 is
// "Gold flask". The colour words stand in slot order, as do the entries of kSlotColours that
// Swatch paints, so both have to keep the same order.
QString slotObject(int variant, int slot) {
  static const char* const colours[] = {"Red", "Blue", "Green", "Gold"};
  static const char* const things[] = {" book", " flask", " flag"};
  if (variant < 0 || variant >= 3 || slot < 0 || slot >= 4) return {};
  return QString::fromUtf8(colours[slot]) + QString::fromUtf8(things[variant]);
}

QString symbolName(int symbol) {
  static const char* const names[] = {"Circle", "Triangle", "Square", "Star", "Moon", "Diamond"};
  return symbol >= 0 && symbol < 6 ? QString::fromUtf8(names[symbol]) : QString();
}

QString ordinal(int position) {
  static const char* const names[] = {"1st", "2nd", "3rd", "4th"};
  return position >= 0 && position < 4 ? QString::fromUtf8(names[position]) : QString();
}

// Turns one hint into a sentence by its kind "k". A kind it does not know or a field that is
// missing gives an empty string, which rebuildHints takes as a hint to leave out. For example k
// "digit" with pos 2 and v 7 becomes "Digit 3 is 7."
QString hintText(const Json& hint, int variant) {
  const Json* k = member(hint, "k");
  if (k == nullptr || !k->is_string()) return {};
  const std::string kind = k->get<std::string>();
  const auto v = smallInt(member(hint, "v"));
  // Positions and slots are read with a bound of 4 and symbols with 6, the sizes of the tables
  // above. Positions count from 0 in the data and from 1 in the text.
  const auto pos = indexIn(hint, "pos", 4);
  const auto slot = indexIn(hint, "slot", 4);
  const auto sym = indexIn(hint, "sym", 6);
  if (kind == "sum" && v) return QStringLiteral("The four code digits add up to ") + num(*v) + ".";
  if (kind == "digit" && v && pos) {
    return QStringLiteral("Digit ") + num(*pos + 1) + QStringLiteral(" is ") + num(*v) + ".";
  }
  if (kind == "slot" && slot && sym) {
    return slotObject(variant, *slot) + QStringLiteral(" uses the ") + symbolName(*sym).toLower() +
           ".";
  }
  if (kind == "step" && pos && sym) {
    return QStringLiteral("Step ") + num(*pos + 1) + QStringLiteral(" is the ") +
           symbolName(*sym).toLower() + ".";
  }
  return {};
}

// The line for one clue item, or an empty string when the kind is unknown or a needed field cannot
// be read. rebuildClues drops the empty ones, and setClueMarker relies on that when it
// dereferences the slot or symbol. Kind "steps" with pos 1 and symbol 3 gives "Step 2 (2nd) is the
// star".
QString clueLine(const std::string& kind, const Json& item, int variant) {
  const auto pos = indexIn(item, "pos", 4);
  if (kind == "code") {
    const auto digit = smallInt(member(item, "digit"));
    if (!pos || !digit) return {};
    return QStringLiteral("Digit ") + num(*pos + 1) + QStringLiteral(" is ") + num(*digit);
  }
  if (kind == "slots") {
    const auto slot = indexIn(item, "slot", 4);
    const auto number = smallInt(member(item, "number"));
    if (!slot || !number) return {};
    return slotObject(variant, *slot) + QStringLiteral(" has number ") + num(*number);
  }
  const auto symbol = indexIn(item, "symbol", 6);
  if (kind == "numbers") {
    const auto number = smallInt(member(item, "number"));
    if (!number || !symbol) return {};
    return QStringLiteral("Number ") + num(*number) + QStringLiteral(" is the ") +
           symbolName(*symbol).toLower();
  }
  if (kind == "steps") {
    if (!pos || !symbol) return {};
    return QStringLiteral("Step ") + num(*pos + 1) + QStringLiteral(" (") + ordinal(*pos) +
           QStringLiteral(") is the ") + symbolName(*symbol).toLower();
  }
  return {};
}

}  // namespace escape

// Turns the loose JSON view into values the widgets can use directly, with a default for a field
// that is absent or of the wrong type. It is called for the old and the new view alike, so react()
// compares values that went through the same limits.
EscapeRead readEscapeView(const Json& view) {
  EscapeRead r;
  // The remainder in C++ keeps the sign of the left side, so 3 is added and the remainder taken
  // again. A variant of -1 becomes 2, and 7 becomes 1.
  r.variant = static_cast<int>(((intOr(view, "variant", 0) % 3) + 3) % 3);
  r.finished = isTrue(view, "finished");
  r.escaped = isTrue(view, "escaped");
  if (const Json* s = member(view, "solved"); s != nullptr && s->is_array()) {
    // Capped before the cast so that the size fits an int.
    r.solved = static_cast<int>(std::min<std::size_t>(s->size(), 1000));
  }
  // Two forms of the same number are kept. stage may run past the last puzzle and is what react()
  // compares, while shown is held to 0 to 2 for table lookups and the choice of picker. A stage of
  // 3 is therefore shown as 2 but still counts as a step forward from 2.
  r.stage = static_cast<int>(std::clamp<std::int64_t>(intOr(view, "stage", 0), -1000, 1000));
  r.shown = std::clamp(r.stage, 0, 2);
  r.mistakes = intOr(view, "mistakes", 0);
  r.hintsLeft = intOr(view, "hintsLeft", 0);
  r.stageHintsLeft = intOr(view, "stageHintsLeft", 0);
  if (const Json* h = member(view, "hints"); h != nullptr && h->is_array()) r.hints = *h;
  if (const Json* c = member(view, "clue"); c != nullptr && c->is_object()) r.clue = *c;
  // Stays empty unless the view holds a number. Presence is meaningful: it decides whether the
  // "Not quite" line and the pips may appear, and a value of 0 is a real result.
  if (const Json* l = member(view, "lastCorrect"); l != nullptr && l->is_number()) {
    r.lastCorrect = truncatedOf(*l);
  }
  if (const Json* s = member(view, "solutions"); s != nullptr) r.solutions = *s;
  return r;
}

// --- EscapeOption ---

namespace {

// An option is spoken as a button that is selected or not.
class OptionAccessible final : public QAccessibleWidget {
 public:
  explicit OptionAccessible(EscapeOption* option)
      : QAccessibleWidget(option, QAccessible::Button), option_(option) {
    addControllingSignal(QStringLiteral("clicked(bool)"));
  }
  // Extends the state of a plain button with selectable and selected. The value is read from the
  // option at the time of asking, so it is current when the event from setSelected arrives.
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.selectable = true;
    s.selected = option_->selected();
    s.focusable = true;
    return s;
  }
  // Its drawing is part of it, not elements of their own.
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  QString text(QAccessible::Text t) const override {
    // The name comes from the option's label, since none is set on the widget itself.
    return t == QAccessible::Name ? option_->label() : QAccessibleWidget::text(t);
  }
  QStringList actionNames() const override { return {pressAction()}; }
  // Goes through click(), so a press by assistive technology takes the same path as a pointer:
  // clicked, then tapped(), then the tap callback. A disabled option ignores it.
  void doAction(const QString& name) override {
    if (name == pressAction() && option_->isEnabled()) option_->click();
  }

 private:
  EscapeOption* option_;
};

// Qt offers this factory objects of other classes too. The widget check has to come before the
// static_cast, and a null result leaves the object to Qt's other factories.
QAccessibleInterface* optionFactory(const QString&, QObject* object) {
  auto* option = object != nullptr && object->isWidgetType()
                     ? dynamic_cast<EscapeOption*>(static_cast<QWidget*>(object))
                     : nullptr;
  return option != nullptr ? new OptionAccessible(option) : nullptr;
}

void installOptionAccessibility() {
  // Each time: Qt drops its factories with each application (tests make
  // several) and skips one it holds.
  QAccessible::installFactory(&optionFactory);
}

}  // namespace

// Takes the content over and builds one of two bodies: a liquid chip wrapped so that cue_ can
// animate it, or the bare content with the face painted behind it. The look is fixed for the
// option's lifetime, which is why a change of look needs a new picker.
EscapeOption::EscapeOption(const QString& label, bool selected, QWidget* content, bool liquid,
                           std::function<void()> tap, QWidget* parent)
    : QAbstractButton(parent), tap_(std::move(tap)), liquid_(liquid) {
  installOptionAccessibility();
  setFixedSize(kMinTap, kMinTap);
  // Set directly and not through setSelected(), so building a picker raises no selection events.
  selected_ = selected;
  // Named through its interface: a name set on the widget raises an
  // accessibility event per option, forty of them per puzzle.
  label_ = label;
  setCursor(Qt::PointingHandCursor);
  // Without this the content would receive the mouse presses itself and could keep them from the
  // button.
  content->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Laid out by hand: a picker holds up to forty options.
  if (liquid_) {
    LiquidSurfaceOptions o;
    o.role = LiquidRole::chip;
    o.selected = selected;
    o.pressable = true;
    o.padding = QMargins(0, 0, 0, 0);
    auto* inner = new QWidget;
    auto* centred = new QVBoxLayout(inner);
    centred->setContentsMargins(0, 0, 0, 0);
    centred->addWidget(content, 0, Qt::AlignCenter);
    surface_ = new LiquidSurface(inner, o);
    react_ = new stage::ChoreoReact(cue_, surface_, this);
    body_ = react_;
  } else {
    content->setParent(this);
    body_ = content;
  }
  connect(this, &QAbstractButton::clicked, this, [this] { tapped(); });
  // Comes last because it reads surface_ in the liquid look and may add the check mark on top of
  // the body.
  sync();
}

// Pickers call this on their options at each refresh, so an unchanged value has to return early.
// Moving a pick from 3 to 7 then updates and announces two options and leaves the other eight of
// the row alone.
void EscapeOption::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  sync();
  QAccessible::State changed;
  // The flag says which part of the state changed, not its new value; the new value is read back
  // from OptionAccessible::state().
  changed.selected = true;
  QAccessibleStateChangeEvent event(this, changed);
  QAccessible::updateAccessibility(&event);
}

// The liquid surface is a child that draws itself, so there is nothing to paint in that look.
void EscapeOption::paintEvent(QPaintEvent*) {
  if (liquid_) return;
  const stage::GameColorScheme& s = schemeFor(this);
  const bool on = selected_;
  const OptionFace face{
      size(), devicePixelRatioF(), on,
      on ? s.primaryContainerFill() : s.surfaceContainerHighest.value_or(s.surface),
      on ? s.primary : s.outline};
  // The ink follows the face it is drawn on (chosen or not), read from the
  // scheme as it is now.
  const QColor ink = QColor::fromRgba(on ? s.onPrimaryContainerInk() : s.onSurface);
  // Setting a palette asks for another paint. The comparison lets that happen once per change of
  // ink; without it each paint would request the next.
  if (body_->palette().color(QPalette::WindowText) != ink) {
    QPalette pal = body_->palette();
    pal.setColor(QPalette::WindowText, ink);
    body_->setPalette(pal);
  }
  QPainter p(this);
  p.drawImage(QPointF(0, 0), optionFacePicture(face));
}

// A liquid body fills the button, while plain content keeps its own size, limited to the button,
// and is centred. Content 26 wide in a button 44 wide starts at (44 - 26) / 2 = 9.
void EscapeOption::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  if (liquid_) {
    body_->setGeometry(rect());
  } else {
    const QSize hint = body_->sizeHint().boundedTo(size());
    body_->setGeometry(
        QRect(QPoint((width() - hint.width()) / 2, (height() - hint.height()) / 2), hint));
  }
  placeCheck();
}

// Runs at each click, also on an option that is chosen already. The option does not select itself;
// the callback has to lead to setSelected(), as EscapeView::choose does.
void EscapeOption::tapped() {
  if (liquid_) {
    cue_.fire(ChoreoMove::pop, 0.7);
    if (const auto choreo = stage::StageChoreo::of(this)) choreo->tick();
  }
  if (tap_) tap_();
}

void EscapeOption::placeCheck() {
  if (check_ == nullptr) return;
  if (liquid_) {
    check_->move(width() - 5 - check_->width(), 4);
  } else {
    check_->move(width() - 1 - check_->width(), 1);
  }
  // The check and the body are siblings, so the check is lifted to keep it from being covered.
  check_->raise();
}

void EscapeOption::sync() {
  // The check mark is made when the option is first selected and afterwards only hidden or shown,
  // so options that are not picked do not carry an extra widget.
  if (selected_ && check_ == nullptr) {
    check_ = new GameGlyph(GameIcon::checkCircle, 12, std::nullopt, this);
    check_->show();
  }
  if (check_ != nullptr) check_->setVisible(selected_);
  if (liquid_) {
    const auto style = liquidStyleAt(this);
    if (style && check_ != nullptr) check_->setColour(argbColor(PackPalette::of(*style).good));
    // Starts from the surface's current options and changes one field, so that role, padding and
    // pressable stay as the constructor set them.
    LiquidSurfaceOptions o = surface_->options();
    o.selected = selected_;
    surface_->setOptions(o);
  }
  placeCheck();
  update();
}

// --- EscapeView ---

QWidget* buildEscapeView(QWidget* parent, const GameViewContext& context) {
  // A view without "stageCount" is not taken as an escape game and gets the placeholder board. A
  // caller therefore cannot assume that the returned widget is an EscapeView.
  if (member(context.view(), "stageCount") == nullptr) return new MissingGameView(parent);
  return new EscapeView(context, parent);
}

// Builds the parts that stay for the board's lifetime; the clue card, pickers, hint card and
// result card are made by refresh() when first needed. The restored picks have to be in answer_
// before the closing refresh(), because that builds the picker from them.
EscapeView::EscapeView(const GameViewContext& context, QWidget* parent)
    : QWidget(parent), BoardScheme(this), context_(context) {
  setObjectName(QStringLiteral("escape-view"));
  // A new puzzle changes the board's height: what stays in place is not
  // painted again (a resize would repaint the whole board).
  setAttribute(Qt::WA_StaticContents);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // The content widget is not in a layout of the board. resizeEvent places it and heightForWidth
  // works out the board's height by hand, so a change to margins or spacing has to be made in
  // those places as well.
  content_ = new QWidget(this);
  columns_ = new QGridLayout(content_);
  columns_->setContentsMargins(0, 0, 0, 0);
  columns_->setHorizontalSpacing(20);
  columns_->setVerticalSpacing(8);

  left_ = new QWidget(content_);
  auto* leftLayout = new QVBoxLayout(left_);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  leftLayout->setSpacing(8);
  title_ = wrapped(QString(), TextRole::titleMedium, left_);
  title_->setObjectName(QStringLiteral("escape-title"));
  status_ = wrapped(QString(), TextRole::body, left_);
  status_->setObjectName(QStringLiteral("escape-status"));
  heading_ = new HeadingLine(title_, status_, left_);
  heading_->setObjectName(QStringLiteral("escape-heading"));
  setAccessibleRole(heading_, QAccessible::StaticText);
  leftLayout->addWidget(heading_);

  // The picture is nested in a surface, a cue wrapper and the aspect box. The inner layers are
  // hidden from accessibility, and the outer box carries the spoken name that syncRoom writes.
  picture_ = new EscapeRoomPicture;
  LiquidSurfaceOptions ro;
  ro.role = LiquidRole::panel;
  ro.breathe = true;
  ro.padding = QMargins(5, 5, 5, 5);
  roomSurface_ = new LiquidSurface(picture_, ro);
  hideFromAccessibility(roomSurface_);
  auto* roomReact = new stage::ChoreoReact(roomCue_, roomSurface_);
  hideFromAccessibility(roomReact);
  room_ = new AspectBox(16.0 / 7.0, roomReact, left_);
  room_->setObjectName(QStringLiteral("escape-room"));
  setAccessibleRole(room_, QAccessible::StaticText);
  leftLayout->addWidget(room_);
  caption_ = wrapped(QString(), TextRole::labelMedium, left_);
  caption_->setAlignment(Qt::AlignCenter);
  caption_->setObjectName(QStringLiteral("escape-caption"));
  leftLayout->addWidget(caption_);

  right_ = new QWidget(content_);
  rightLayout_ = new QVBoxLayout(right_);
  rightLayout_->setContentsMargins(0, 0, 0, 0);
  rightLayout_->setSpacing(8);
  instruction_ = wrapped(QString(), TextRole::body, right_);
  instruction_->setObjectName(QStringLiteral("escape-instruction"));
  rightLayout_->addWidget(instruction_);
  // Clue card and picker are placed in front of the pips when built.
  pips_ = new QWidget(right_);
  pips_->setObjectName(QStringLiteral("escape-pips"));
  {
    auto* row = new QWidget;
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(8);
    for (int i = 0; i < 4; ++i) {
      LiquidSurfaceOptions po;
      po.role = LiquidRole::chip;
      auto* icon = new GameGlyph(GameIcon::lock, 20);
      auto* box = new QWidget;
      auto* bl = new QVBoxLayout(box);
      bl->setContentsMargins(0, 0, 0, 0);
      bl->addWidget(icon, 0, Qt::AlignCenter);
      pipChips_[static_cast<std::size_t>(i)] = new LiquidSurface(box, po);
      // Two levels of cue are nested here. A pip's own cue pops that pip as it lights, and
      // pipsCue_, wrapped around the row below, shakes the four together.
      auto* react = new stage::ChoreoReact(pipCues_[static_cast<std::size_t>(i)],
                                           pipChips_[static_cast<std::size_t>(i)]);
      react->setFixedSize(40, 40);
      rl->addWidget(react);
    }
    rl->addStretch(1);
    auto* pl = new QVBoxLayout(pips_);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->addWidget(new stage::ChoreoReact(pipsCue_, row));
    hideFromAccessibility(pips_);
  }
  rightLayout_->addWidget(pips_);
  notQuite_ = new LiveText(QString(), TextRole::body, right_);
  notQuite_->setWordWrap(true);
  {
    QFont f = notQuite_->font();
    f.setBold(true);
    notQuite_->setFont(f);
  }
  notQuite_->setObjectName(QStringLiteral("escape-not-quite"));
  rightLayout_->addWidget(notQuite_);
  auto* buttons = new QWidget(right_);
  auto* wrap = new WrapLayout(8, 8, buttons);
  submit_ = new GameButton(
      ButtonLook::filled, QStringLiteral("Try this answer"), [this] { submit(); }, buttons);
  submit_->setObjectName(QStringLiteral("escape-submit"));
  // The hint button holds its own copy of the context and sends without touching the board,
  // whereas the submit button has to go through the board to collect the picks.
  const GameViewContext ctx = context_;
  hint_ = new GameButton(
      ButtonLook::outlined, QString(), [ctx] { ctx.send(GameAction("hint", Json::object())); },
      buttons);
  hint_->setIcon(GameIcon::lightbulb, 18);
  hint_->setObjectName(QStringLiteral("escape-hint"));
  wrap->addWidget(submit_);
  wrap->addWidget(hint_);
  rightLayout_->addWidget(buttons);

  // Set before the first refresh(), so react() compares the opening view with itself. Otherwise a
  // game opened at a later puzzle would look like one just solved: it would play the animation and
  // wipe the picks restored below.
  last_ = context_.view();
  // Picks not yet tried outlive the board: it is built again when the game
  // is opened from its chip or the call page comes back on top.
  memory_ = BoardMemory::of(this);
  if (memory_ != nullptr) {
    const Json* kept = memory_->find(context_.controller().sessionId(), "escape.answer");
    const int stage = readEscapeView(last_).stage;
    // Picks are taken back only for the puzzle they were made in. A missing stage reads as -1,
    // which does not match a real puzzle number.
    if (kept != nullptr && kept->is_object() && kept->value("stage", -1) == stage) {
      const Json picks = kept->value("answer", Json::array());
      // Bounded by both sizes, and an entry that is not an integer, such as the null of an open
      // position, leaves that position unpicked.
      for (std::size_t i = 0; i < answer_.size() && i < picks.size(); ++i) {
        if (picks[i].is_number_integer()) answer_[i] = picks[i].get<int>();
      }
    }
  }
  refresh();
}

void EscapeView::rememberAnswer(int stage) {
  if (memory_ == nullptr) return;
  Json picks = Json::array();
  // Open positions are stored as null so the others keep their index: picks of 3 and 5 in the
  // first and third place become [3, null, 5, null].
  for (const auto& v : answer_) picks.push_back(v ? Json(*v) : Json());
  memory_->keep(context_.controller().sessionId(), "escape.answer",
                Json{{"stage", stage}, {"answer", picks}});
}

// Stops the two repeating timers and lets go of the one-shot handles before the members go. The
// callbacks also hold a QPointer to the board, because afterFrame can hand work to a frame source
// that keeps no handle here.
EscapeView::~EscapeView() {
  countUp_.cancel();
  scroll_.cancel();
  later_.clear();
}

// Looks in the picker that is in use now. Gives null for a position or value out of range, and
// also before a picker has been built, when the option list is still empty.
EscapeOption* EscapeView::option(int position, int value) const {
  const auto& options = pickers_[static_cast<std::size_t>(kind_)].options;
  if (position < 0 || position >= static_cast<int>(options.size())) return nullptr;
  const auto& row = options[static_cast<std::size_t>(position)];
  return value >= 0 && value < static_cast<int>(row.size()) ? row[static_cast<std::size_t>(value)]
                                                            : nullptr;
}

// The layout depends on the screen as well as the width: on a screen lower than kShortScreen the
// two columns start at kShortWideFrom. Geometry and height both go through this test, so they
// agree on the mode for a given width.
bool EscapeView::isWideFor(int width) const {
  const QScreen* screen = this->screen();
  const bool shortScreen = screen != nullptr && screen->geometry().height() < kShortScreen;
  return width >= kWideFrom || (shortScreen && width >= kShortWideFrom);
}

int EscapeView::paddingNow() const {
  const QScreen* screen = this->screen();
  return screen != nullptr && screen->geometry().height() < kShortScreen ? 6 : 12;
}

// In one column with a padding of 12, a width of 700 gives min(676, 640) = 640 and a width of 500
// gives 476. The lower limit of 0 covers a board narrower than its own padding.
int EscapeView::contentWidthFor(int width) const {
  const int max = isWideFor(width) ? 1200 : 640;
  return std::max(0, std::min(width - 2 * paddingNow(), max));
}

void EscapeView::arrange() {
  const bool wide = isWideFor(width());
  // The count tells the first call apart from later ones. wide_ may already equal the result while
  // the grid is still empty, and the columns must be placed then too.
  if (wide == wide_ && columns_->count() == 2) return;
  wide_ = wide;
  columns_->removeWidget(left_);
  columns_->removeWidget(right_);
  // The grid keeps stretch factors after its widgets are removed. The wide form stretches row 1
  // and the narrow form row 2, so both are cleared, or the former mode's factor would go on taking
  // up height.
  columns_->setColumnStretch(0, 0);
  columns_->setColumnStretch(1, 0);
  columns_->setRowStretch(1, 0);
  columns_->setRowStretch(2, 0);
  // Both columns sit at the top; what height is left stays below them.
  if (wide_) {
    columns_->addWidget(left_, 0, 0, Qt::AlignTop);
    columns_->addWidget(right_, 0, 1, Qt::AlignTop);
    columns_->setColumnStretch(0, 1);
    columns_->setColumnStretch(1, 1);
    columns_->setRowStretch(1, 1);
  } else {
    columns_->addWidget(left_, 0, 0, Qt::AlignTop);
    columns_->addWidget(right_, 1, 0, Qt::AlignTop);
    columns_->setRowStretch(2, 1);
  }
}

// Asks the two column layouts directly and not the grid, because a width may be tried whose mode
// differs from the one now arranged. The 20 and 8 repeat the grid's spacings from the constructor.
// A content width of 1200 gives columns of (1200 - 20) / 2 = 590, and the taller one counts.
int EscapeView::heightForWidth(int width) const {
  const bool wide = isWideFor(width);
  const int cw = contentWidthFor(width);
  int h = 0;
  if (wide) {
    const int col = (cw - 20) / 2;
    h = std::max(left_->layout()->heightForWidth(col), right_->layout()->heightForWidth(col));
  } else {
    h = left_->layout()->heightForWidth(cw) + 8 + right_->layout()->heightForWidth(cw);
  }
  return h + 2 * paddingNow();
}

QSize EscapeView::sizeHint() const {
  return {640, heightForWidth(640)};
}

void EscapeView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange();
  const int cw = contentWidthFor(width());
  const int pad = paddingNow();
  // Centres the content when the width limit leaves room at the sides. arrange() runs first so the
  // columns are in the right mode when they receive this size.
  content_->setGeometry((width() - cw) / 2, pad, cw, std::max(0, height() - 2 * pad));
  static_cast<HeadingLine*>(heading_)->relayout();
}

void EscapeView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  stage::attachToStage(owned_, this);
  // The screen's height takes part in the choice of mode, so it is made again on showing and not
  // only on resizing.
  arrange();
}

void EscapeView::keep(base::TimerHandle timer) {
  // Handles that have run out are dropped before the new one is added, so the list does not grow
  // over a long game.
  std::erase_if(later_, [](const base::TimerHandle& t) { return !t.active(); });
  later_.push_back(std::move(timer));
}

// Timer and frame callbacks ask this before they animate, because the board may have been hidden
// since they were set up.
bool EscapeView::mounted() const {
  return window() != nullptr && isVisible();
}

// Runs the work once the current changes have been laid out and drawn, by way of the window's
// frame source or, without one, a timer of 0 ms. The function passed in may capture this directly,
// since it is called only after the QPointer and mounted() checks.
void EscapeView::afterFrame(std::function<void()> fn) {
  auto run = [self = QPointer<EscapeView>(this), fn = std::move(fn)] {
    if (self && self->mounted()) fn();
  };
  if (ui::FrameSource* frames = ui::frameSourceOf(this)) {
    frames->afterNextFrame(std::move(run));
  } else {
    keep(context_.controller().scheduler().after(base::Millis(0), std::move(run)));
  }
}

void EscapeView::refresh() {
  const Json now = context_.view();
  const EscapeRead r = readEscapeView(now);
  // Has to come before last_ is replaced, since it needs both views, and before the widgets are
  // synced, since a new puzzle clears answer_ and the picker must be drawn without the old picks.
  react(last_, now);
  last_ = now;
  forgetScheme();
  // Every widget shown below would lay the columns out again at once (Qt
  // activates the layouts above a widget it shows); held, they are laid
  // out once, with the next turn of the loop.
  columns_->setEnabled(false);
  rightLayout_->setEnabled(false);
  left_->layout()->setEnabled(false);
  syncHeading(r);
  syncRoom(r);
  const bool playing = !r.finished;
  instruction_->setVisible(playing);
  instruction_->setText(escape::instruction(r.shown));
  if (playing) {
    rebuildClues(r);
    syncPicker(r);
  }
  if (clueCard_ != nullptr) clueCard_->setVisible(playing);
  if (QWidget* picker = this->picker()) picker->setVisible(playing);
  syncPips();
  // syncPips() has just set the row's visibility, and this narrows it to a running game.
  // isVisibleTo(right_) reads that setting even while the board itself is hidden, where
  // isVisible() would report false and lose it.
  pips_->setVisible(playing && pips_->isVisibleTo(right_));
  notQuite_->setVisible(playing && r.lastCorrect.has_value());
  if (r.lastCorrect) {
    notQuite_->setLive(QStringLiteral("Not quite: ") + num(*r.lastCorrect) +
                       QStringLiteral(" of 4 are right. Compare your clues again."));
  } else {
    notQuite_->setText(QString());
  }
  submit_->parentWidget()->setVisible(playing);
  syncButtons(r);
  rebuildHints(r);
  // hintsShown_ holds the hints that can be worded, so this has to follow rebuildHints. A list of
  // nothing but unreadable hints keeps the card hidden.
  if (hintsCard_ != nullptr) hintsCard_->setVisible(playing && hintsShown_.size() > 0);
  rebuildResult(r);
  columns_->setEnabled(true);
  rightLayout_->setEnabled(true);
  left_->layout()->setEnabled(true);
  fitHeight();
}

void EscapeView::fitHeight() {
  // Asks the ancestors for a new layout only when the height really differs. A board that has no
  // width yet is skipped, as there is nothing to measure against.
  if (width() > 0 && heightForWidth(width()) != height()) relayoutAbove(this);
}

void EscapeView::syncHeading(const EscapeRead& r) {
  QString title;
  if (r.finished) {
    title = r.escaped ? QStringLiteral("Room escaped") : QStringLiteral("Room still locked");
  } else {
    // The puzzle number counts from 0 in the data, so shown 1 reads "Puzzle 2 of 3: Symbol match".
    title = QStringLiteral("Puzzle ") + num(r.shown + 1) + QStringLiteral(" of 3: ") +
            escape::stageName(r.shown);
  }
  const QString status = QStringLiteral("Mistakes: ") + num(r.mistakes) +
                         QStringLiteral("   Hints left: ") + num(r.hintsLeft);
  const QString spoken = title + QStringLiteral(". ") + status;
  title_->setText(title);
  status_->setText(status);
  // The name set last time serves as the memory of what was spoken, so a refresh that changes
  // neither title nor counts stays silent.
  if (heading_->accessibleName() != spoken) {
    heading_->setAccessibleName(spoken);
    ui::announce(heading_, spoken);
  }
  static_cast<HeadingLine*>(heading_)->relayout();
}

// Fills a fresh painter at each call, so tints from an earlier liquid look do not remain once the
// pack has none. The corner radius follows the pack between 2 and 14, and is 8 in the plain look.
void EscapeView::syncRoom(const EscapeRead& r) {
  const auto style = liquidStyleAt(this);
  EscapeRoomPainter painter;
  painter.variant = r.variant;
  painter.solved = r.solved;
  painter.escaped = r.escaped;
  if (style) {
    const PackPalette& palette = PackPalette::of(*style);
    painter.wallTint = palette.raised;
    painter.floorTint = palette.background;
    picture_->setRadius(std::clamp(stage::LiquidLang::of(*style).radius, 2.0, 14.0));
  } else {
    picture_->setRadius(8);
  }
  picture_->setPainter(painter);
  QString label = escape::roomName(r.variant) + QStringLiteral(". ") + num(r.solved) +
                  QStringLiteral(" of 3 puzzles solved.");
  if (r.escaped) label += QStringLiteral(" The door is open.");
  room_->setAccessibleName(label);
  caption_->setText(escape::roomName(r.variant));
}

// The options of one kind (digits, or the six symbols) under four header
// slots; the symbols' picker serves both symbol puzzles.
void EscapeView::buildPicker(Picker& picker, int kind) {
  auto* widget = new QWidget(right_);
  widget->setObjectName(QStringLiteral("escape-picker"));
  auto* col = new QVBoxLayout(widget);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  // Four empty rows replace whatever was there. On a rebuild this also drops the pointers to the
  // options of the retired picker.
  picker.options.assign(4, {});
  const auto style = liquidStyleAt(this);
  const bool liquid = style.has_value();
  for (int pos = 0; pos < 4; ++pos) {
    // A header is a slot's swatch (the slots' puzzle only) and its text,
    // kept across puzzles.
    auto* header = new QWidget(widget);
    auto* hl = new QHBoxLayout(header);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->setSpacing(6);
    auto* swatch = new Swatch(pos, 16, header);
    swatch->hide();
    hl->addWidget(swatch);
    QLabel* label = wrapped(QString(), TextRole::labelLarge, header);
    label->setWordWrap(false);
    QFont f = label->font();
    f.setWeight(QFont::DemiBold);
    label->setFont(f);
    hl->addWidget(label, 1);
    picker.headers[static_cast<std::size_t>(pos)] = header;
    picker.swatches[static_cast<std::size_t>(pos)] = swatch;
    picker.headerTexts[static_cast<std::size_t>(pos)] = label;
    col->addWidget(header);
    auto* row = new QWidget(widget);
    auto* wrap = new WrapLayout(6, 6, row);
    wrap->setEven(true);
    // Ten digits or six symbols for each of four positions makes 40 or 24 options.
    const int count = kind == 0 ? 10 : 6;
    for (int v = 0; v < count; ++v) {
      QWidget* content = nullptr;
      QString name;
      if (kind == 0) {
        name = num(v);
        auto* digit = new QLabel(name);
        digit->setAlignment(Qt::AlignCenter);
        // Inside a button a label inherits the button's roles and would
        // draw in its button text, not in the ink set here.
        digit->setForegroundRole(QPalette::WindowText);
        // Off the stage the option inks its digit as it paints its face.
        if (liquid) {
          const stage::Argb colour = PackPalette::of(*style).text;
          digit->setFont(displayFont(style, colour, 18));
          QPalette pal = digit->palette();
          pal.setColor(QPalette::WindowText, QColor::fromRgba(colour));
          digit->setPalette(pal);
        } else {
          QFont df = digit->font();
          df.setPixelSize(18);
          digit->setFont(df);
        }
        content = digit;
      } else {
        name = escape::symbolName(v);
        content = new EscapeSymbol(v, 26);
      }
      auto* option = new EscapeOption(
          name, answer_[static_cast<std::size_t>(pos)] == v, content, liquid,
          [this, pos, v] { choose(pos, v); }, row);
      option->setObjectName(QStringLiteral("escape-option-%1-%2").arg(pos).arg(v));
      wrap->addWidget(option);
      // Options are added in value order, so an option's index in its row is its value. option(),
      // choose() and syncPicker() depend on this.
      picker.options[static_cast<std::size_t>(pos)].push_back(option);
    }
    col->addWidget(row);
  }
  picker.widget = widget;
  // Records the look the options were built for, so syncPicker can tell when they no longer fit.
  picker.liquid = liquid;
  // Neither -1 matches a real puzzle or room, so syncPicker fills the headers of a new picker.
  picker.headerStage = -1;
  picker.headerVariant = -1;
}

// The variant matters because the symbol puzzle names its slots after things in the room. The
// swatch, which shows the slot's colour, appears in that puzzle alone.
void EscapeView::fillHeaders(Picker& picker, int s, int variant) {
  for (int pos = 0; pos < 4; ++pos) {
    QString headerText;
    if (s == 0) {
      headerText = QStringLiteral("Digit ") + num(pos + 1);
    } else if (s == 1) {
      headerText = escape::slotObject(variant, pos);
    } else {
      headerText = QStringLiteral("Step ") + num(pos + 1);
    }
    picker.swatches[static_cast<std::size_t>(pos)]->setVisible(s == 1);
    picker.headerTexts[static_cast<std::size_t>(pos)]->setText(headerText);
  }
  picker.headerStage = s;
  picker.headerVariant = variant;
}

void EscapeView::syncPicker(const EscapeRead& r) {
  const bool liquid = liquidStyleAt(this).has_value();
  // Puzzle 0 uses the digits, while puzzles 1 and 2 share the symbol picker and differ only in its
  // headers.
  const int kind = r.shown == 0 ? 0 : 1;
  Picker& picker = pickers_[static_cast<std::size_t>(kind)];
  if (picker.widget == nullptr || picker.liquid != liquid) {
    const int at = rightLayout_->indexOf(pips_);
    if (picker.widget != nullptr) {
      rightLayout_->removeWidget(picker.widget);
      retire(picker.widget);
    }
    buildPicker(picker, kind);
    rightLayout_->insertWidget(at, picker.widget);
  }
  if (picker.headerStage != r.shown || picker.headerVariant != r.variant) {
    fillHeaders(picker, r.shown, r.variant);
  }
  Picker& other = pickers_[static_cast<std::size_t>(1 - kind)];
  // The other picker is hidden and kept, so it can be shown again without building its options
  // anew.
  if (other.widget != nullptr) other.widget->hide();
  kind_ = kind;
  picker.widget->show();
  for (int pos = 0; pos < 4; ++pos) {
    const auto& row = picker.options[static_cast<std::size_t>(pos)];
    for (int v = 0; v < static_cast<int>(row.size()); ++v) {
      // Goes over the whole picker because answer_ may have been cleared for a new puzzle since
      // the options were last set.
      row[static_cast<std::size_t>(v)]->setSelected(answer_[static_cast<std::size_t>(pos)] == v);
    }
  }
}

// Records a pick locally; nothing is sent until submit(). Only the row of that position is
// touched, and tapping the chosen value again leaves it chosen.
void EscapeView::choose(int position, int value) {
  answer_[static_cast<std::size_t>(position)] = value;
  // The pick is stored under the view's current stage, the number the constructor later compares
  // before restoring it.
  rememberAnswer(readEscapeView(context_.view()).stage);
  const auto& row =
      pickers_[static_cast<std::size_t>(kind_)].options[static_cast<std::size_t>(position)];
  for (int v = 0; v < static_cast<int>(row.size()); ++v) {
    row[static_cast<std::size_t>(v)]->setSelected(v == value);
  }
  syncButtons(readEscapeView(context_.view()));
}

void EscapeView::submit() {
  Json answer = Json::array();
  for (const auto& v : answer_) {
    // Tests whether a value is present, not whether it is nonzero, so the digit 0 counts as
    // picked. With an open position nothing is sent at all.
    if (!v) return;
    answer.push_back(*v);
  }
  context_.send(GameAction("submit", Json{{"answer", answer}}));
}

void EscapeView::syncButtons(const EscapeRead& r) {
  // The optional itself is the condition, so a pick of 0 also counts towards a full answer. This
  // is the same test submit() makes.
  const bool full = std::all_of(answer_.begin(), answer_.end(), [](const auto& v) { return v; });
  submit_->setEnabled(full);
  const QString hint = QStringLiteral("Hint (") + num(r.hintsLeft) + QStringLiteral(" left)");
  if (hint_->text() != hint) {
    hint_->setText(hint);
    hint_->setAccessibleName(hint);
    hint_->updateGeometry();
  }
  // A hint needs budget left both in the whole game and in this puzzle, though the button's text
  // shows the game's count alone.
  hint_->setEnabled(r.hintsLeft >= 1 && r.stageHintsLeft >= 1);
}

// The row appears only with a choreography present, a last result in the view, and wrong() having
// run for this puzzle, since shown_ is -1 until then. A board opened after a wrong try therefore
// shows the text but no pips. lit_ is the number of pips lit from the left.
void EscapeView::syncPips() {
  const auto choreo = stage::StageChoreo::of(this);
  const bool show =
      choreo.has_value() && readEscapeView(context_.view()).lastCorrect.has_value() && shown_ >= 0;
  pips_->setVisible(show);
  if (!show) return;
  const PackPalette& palette = choreo->palette();
  for (int i = 0; i < 4; ++i) {
    LiquidSurface* chip = pipChips_[static_cast<std::size_t>(i)];
    const bool lit = i < lit_;
    LiquidSurfaceOptions o = chip->options();
    o.selected = lit;
    o.color = lit ? std::optional<stage::Argb>(palette.good) : std::nullopt;
    chip->setOptions(o);
    auto* icon = chip->child()->findChild<GameGlyph*>();
    if (icon != nullptr) {
      icon->setIcon(lit ? GameIcon::check : GameIcon::lock);
      QColor c = QColor::fromRgba(lit ? PackPalette::onColor(palette.good) : palette.text);
      if (!lit) c.setAlphaF(0.6);
      icon->setColour(c);
    }
  }
}

// A clue line's marker: the digit, the slot's swatch or the symbol. Each
// line keeps the three and shows the one of the clue's kind.
void EscapeView::setClueMarker(ClueLine& line, const std::string& kind, const Json& item) {
  QWidget* shown = nullptr;
  if (kind == "code") {
    // The marker widgets are made when a line first needs that kind and then stay in the line for
    // later puzzles.
    const auto digit = smallInt(member(item, "digit"));
    if (line.digit == nullptr) {
      line.digit = wrapped(QString(), TextRole::titleLarge, line.marker);
      line.marker->layout()->addWidget(line.digit);
      line.marker->layout()->setAlignment(line.digit, Qt::AlignCenter);
    }
    line.digit->setText(num(digit.value_or(0)));
    shown = line.digit;
  } else if (kind == "slots") {
    // Dereferenced without a check because rebuildClues passes on only items that clueLine could
    // word, and for this kind that takes a readable slot. The symbol below rests on the same rule
    // for the remaining kinds.
    const int slot = *indexIn(item, "slot", 4);
    if (line.swatch == nullptr) {
      line.swatch = new Swatch(slot, 18, line.marker);
      line.marker->layout()->addWidget(line.swatch);
      line.marker->layout()->setAlignment(line.swatch, Qt::AlignCenter);
    }
    static_cast<Swatch*>(line.swatch)->setSlot(slot);
    shown = line.swatch;
  } else {
    const int symbol = *indexIn(item, "symbol", 6);
    if (line.symbol == nullptr) {
      line.symbol = new EscapeSymbol(symbol, 26, line.marker);
      line.marker->layout()->addWidget(line.symbol);
      line.marker->layout()->setAlignment(line.symbol, Qt::AlignCenter);
    }
    line.symbol->setSymbol(symbol);
    shown = line.symbol;
  }
  for (QWidget* w :
       {static_cast<QWidget*>(line.digit), line.swatch, static_cast<QWidget*>(line.symbol)}) {
    // A reused line may still show the marker of an earlier puzzle's kind.
    if (w != nullptr && w != shown) w->hide();
  }
  shown->show();
}

// The card and its lines stay from puzzle to puzzle: a new clue takes the
// lines it needs (made the first time) and hides the rest.
void EscapeView::rebuildClues(const EscapeRead& r) {
  // The clue is compared as a whole, so a refresh with the same one does no work. The room variant
  // is part of the test because slot clues name an object of the room.
  if (clueCard_ != nullptr && clueShown_ == r.clue && clueVariant_ == r.variant) return;
  clueShown_ = r.clue;
  clueVariant_ = r.variant;
  std::string kind;
  if (const Json* k = member(r.clue, "kind"); k != nullptr && k->is_string()) {
    kind = k->get<std::string>();
  }
  // The pointers refer to items inside r.clue, which outlives this call; they must not be stored
  // beyond it.
  std::vector<std::pair<const Json*, QString>> shown;
  if (const Json* items = member(r.clue, "items"); items != nullptr && items->is_array()) {
    for (const Json& item : *items) {
      QString text = escape::clueLine(kind, item, r.variant);
      if (!text.isEmpty()) shown.emplace_back(&item, std::move(text));
    }
  }
  if (clueCard_ == nullptr) {
    QWidget* card = titledCard(QStringLiteral("escape-clues"),
                               QStringLiteral("Your clues (only you can see these)"), right_);
    watching_ = wrapped(QStringLiteral("You are watching this room."), TextRole::body, card);
    card->layout()->addWidget(watching_);
    rightLayout_->insertWidget(1, card);
    card->show();
    clueCard_ = card;
  }
  auto* col = static_cast<QVBoxLayout*>(clueCard_->layout());
  // Lines are added until there are enough and are not removed. Going from four clues to two hides
  // two lines, and going back shows them again.
  while (clueLines_.size() < shown.size()) {
    auto* line = new QWidget(clueCard_);
    auto* hl = new QHBoxLayout(line);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->setSpacing(8);
    auto* marker = new QWidget(line);
    marker->setFixedWidth(32);
    hideFromAccessibility(marker);
    auto* ml = new QVBoxLayout(marker);
    ml->setContentsMargins(0, 0, 0, 0);
    hl->addWidget(marker);
    QLabel* label = wrapped(QString(), TextRole::body, line);
    hl->addWidget(label, 1);
    // After the title and the lines before it.
    col->insertWidget(1 + static_cast<int>(clueLines_.size()), line);
    clueLines_.push_back({line, marker, nullptr, nullptr, nullptr, label});
  }
  for (std::size_t i = 0; i < clueLines_.size(); ++i) {
    ClueLine& line = clueLines_[i];
    if (i < shown.size()) {
      setClueMarker(line, kind, *shown[i].first);
      line.text->setText(shown[i].second);
    }
    line.row->setVisible(i < shown.size());
  }
  // Also shown when items were sent but none of them could be worded.
  watching_->setVisible(shown.empty());
}

// The card and its lines stay as well; without hints it is hidden.
void EscapeView::rebuildHints(const EscapeRead& r) {
  // Hints that hintText cannot word are left out first, so the list's size equals the number of
  // lines shown and its comparison with hintsShown_ ignores them.
  Json current = Json::array();
  for (const Json& h : r.hints) {
    if (!escape::hintText(h, r.variant).isEmpty()) current.push_back(h);
  }
  // The same list needs no work once the card exists, and an empty list does not lead to a card
  // being made at all.
  if (current == hintsShown_ && (hintsCard_ != nullptr || current.empty())) return;
  hintsShown_ = current;
  if (hintsCard_ == nullptr) {
    QWidget* card =
        titledCard(QStringLiteral("escape-hints"), QStringLiteral("Shared hints"), right_);
    rightLayout_->insertWidget(rightLayout_->indexOf(submit_->parentWidget()) + 1, card);
    hintsCard_ = card;
  }
  auto* col = static_cast<QVBoxLayout*>(hintsCard_->layout());
  while (hintLines_.size() < current.size()) {
    auto* line = new QWidget(hintsCard_);
    auto* hl = new QHBoxLayout(line);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->setSpacing(8);
    auto* symbol = new EscapeSymbol(0, 22, line);
    hl->addWidget(symbol);
    QLabel* label = wrapped(QString(), TextRole::body, line);
    hl->addWidget(label, 1);
    col->addWidget(line);
    hintLines_.push_back({line, symbol, label});
  }
  QStringList spoken{QStringLiteral("Shared hints")};
  for (std::size_t i = 0; i < hintLines_.size(); ++i) {
    HintLine& line = hintLines_[i];
    line.row->setVisible(i < current.size());
    if (i >= current.size()) continue;
    const Json& h = current[i];
    const auto sym = indexIn(h, "sym", 6);
    if (sym) line.symbol->setSymbol(*sym);
    // A hint about the sum or a single digit normally has no symbol, so the line's symbol is
    // hidden and the text stands alone.
    line.symbol->setVisible(sym.has_value());
    const QString text = escape::hintText(h, r.variant);
    line.text->setText(text);
    spoken << text;
  }
  hintsCard_->setVisible(!current.empty());
  // A list that has become empty hides the card and is not announced.
  if (current.empty()) return;
  hintsCard_->setAccessibleName(spoken.join(QStringLiteral(" ")));
  ui::announce(hintsCard_, hintsCard_->accessibleName());
}

void EscapeView::rebuildResult(const EscapeRead& r) {
  // A game that is running has no result card. Clearing the remembered key as well makes the next
  // ending build its card even if the values are the same.
  if (!r.finished) {
    if (resultCard_ != nullptr) {
      rightLayout_->removeWidget(resultCard_);
      retire(resultCard_);
      resultCard_ = nullptr;
    }
    resultShown_ = nullptr;
    return;
  }
  // Holds the values the card's text is made from. An equal key means an equal card, which is then
  // neither rebuilt nor announced again.
  const Json key = Json{{"escaped", r.escaped},
                        {"mistakes", r.mistakes},
                        {"variant", r.variant},
                        {"solutions", r.solutions}};
  if (resultCard_ != nullptr && key == resultShown_) return;
  resultShown_ = key;
  auto* card = new GameCard(QMargins(16, 16, 16, 16), right_);
  card->setObjectName(QStringLiteral("escape-result"));
  auto* col = new QVBoxLayout(card);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  QStringList lines;
  lines << (r.escaped ? QStringLiteral("You escaped together!")
                      : QStringLiteral("Time is up. The room stays locked."));
  col->addWidget(wrapped(lines.back(), TextRole::titleMedium, card));
  lines << (r.escaped ? QStringLiteral("Mistakes along the way: ") + num(r.mistakes) + "."
                      : QStringLiteral("Here is what the answers were."));
  col->addWidget(wrapped(lines.back(), TextRole::body, card));
  if (r.solutions.is_array() && r.solutions.size() == 3) {
    // Reads the answers of one puzzle and keeps unusable entries as empty ones, so the rest stay
    // on their slot. With size 6, [2, 9, 0, 5] becomes 2, none, 0, 5: the second slot's line is
    // skipped and the third still gets symbol 0.
    auto fourOf = [&](std::size_t i, int size) {
      std::vector<std::optional<int>> out;
      const Json& s = r.solutions[i];
      if (!s.is_array()) return out;
      for (const Json& v : s) {
        const auto n = smallInt(&v);
        out.push_back(n && *n >= 0 && *n < size ? n : std::nullopt);
      }
      return out;
    };
    QStringList digits;
    for (const auto& d : fourOf(0, 10)) {
      if (d) digits << num(*d);
    }
    lines << QStringLiteral("Code: ") + digits.join(QStringLiteral(" "));
    col->addWidget(wrapped(lines.back(), TextRole::body, card));
    const auto slots = fourOf(1, 6);
    for (int i = 0; i < static_cast<int>(slots.size()) && i < 4; ++i) {
      if (!slots[static_cast<std::size_t>(i)]) continue;
      lines << escape::slotObject(r.variant, i) + QStringLiteral(": ") +
                   escape::symbolName(*slots[static_cast<std::size_t>(i)]);
      col->addWidget(wrapped(lines.back(), TextRole::body, card));
    }
    QStringList seq;
    for (const auto& s : fourOf(2, 6)) {
      if (s) seq << escape::symbolName(*s);
    }
    lines << QStringLiteral("Sequence: ") + seq.join(QStringLiteral(", "));
    col->addWidget(wrapped(lines.back(), TextRole::body, card));
  }
  card->setAccessibleName(lines.join(QStringLiteral(" ")));
  // The former card is taken out only after its replacement is complete.
  if (resultCard_ != nullptr) {
    rightLayout_->removeWidget(resultCard_);
    retire(resultCard_);
  }
  rightLayout_->insertWidget(0, card);
  card->show();
  ui::announce(card, card->accessibleName());
  resultCard_ = card;
}

// --- reactions ---

void EscapeView::react(const Json& before, const Json& now) {
  const EscapeRead was = readEscapeView(before);
  const EscapeRead is = readEscapeView(now);
  // Runs with or without a stage, so it has to stay ahead of the early return below. The copy in
  // BoardMemory can remain, because it is ignored while its stage differs.
  if (was.stage != is.stage) {
    answer_ = {};
    shown_ = -1;
    countUp_.cancel();
  }
  if (!stage::StageChoreo::of(this)) return;
  const bool escapedNow = is.escaped && !was.escaped;
  if (is.mistakes > was.mistakes) {
    // The value chooses how many of the four pips light up, so it is held to 0 to 4. A missing
    // result counts as 0.
    const int n = static_cast<int>(std::clamp<std::int64_t>(is.lastCorrect.value_or(0), 0, 4));
    afterFrame([this, n] { wrong(n); });
  }
  if (is.stage > was.stage || escapedNow) {
    // Escaping counts as 4, above the puzzle numbers, and unlocked() picks the bigger celebration
    // by it. Solving the first puzzle moves the stage from 0 to 1 and passes 1.
    const int m = escapedNow ? 4 : is.stage;
    afterFrame([this, m] { unlocked(m); });
  }
  if (is.hints.size() > was.hints.size()) afterFrame([this] { hinted(); });
}

// Counts the right answers up on the pips, one per kPipMs, and closes with a shake. With n = 2 the
// first tick lights one pip, the second lights another, and the third stops the timer and shakes
// the row.
void EscapeView::wrong(int n) {
  const auto choreo = stage::StageChoreo::of(this);
  if (!choreo) return;
  shown_ = n;
  lit_ = 0;
  // A wrong try can arrive while the last count is still running, which would otherwise go on
  // raising lit_.
  countUp_.cancel();
  syncPips();
  // The pips row has just appeared: the frames above make room for it.
  fitHeight();
  // Captures the board directly, so the timer's callback may use it only after its own check of
  // self.
  auto centre = [this] {
    const auto c = stage::StageChoreo::of(this);
    return c ? c->centreOf(pips_) : std::nullopt;
  };
  // With nothing right there is no count to wait for, so the shake comes at once. The timer still
  // runs one tick and ends with its closing shake.
  if (n == 0) {
    pipsCue_.fire(ChoreoMove::jolt);
    if (const auto at = centre()) choreo->reject(*at);
  }
  // The count is shared through a pointer because the lambda is not mutable and could not change a
  // plain captured number.
  auto k = std::make_shared<int>(0);
  countUp_ = context_.controller().scheduler().every(
      base::Millis(kPipMs), [self = QPointer<EscapeView>(this), k, n, centre] {
        if (!self || !self->mounted()) {
          if (self) self->countUp_.cancel();
          return;
        }
        const auto c = stage::StageChoreo::of(self);
        if (*k < n) {
          self->lit_ = *k + 1;
          self->syncPips();
          self->pipCues_[static_cast<std::size_t>(*k)].fire(ChoreoMove::pop);
          if (c) {
            c->tick();
            if (*k == 0) {
              if (const auto at = centre()) c->opponentRing(*at);
            }
          }
          ++*k;
          return;
        }
        self->countUp_.cancel();
        self->pipsCue_.fire(ChoreoMove::jolt);
        if (c) {
          if (const auto at = centre()) c->reject(*at, n == 0);
        }
      });
}

// Glides the nearest scroll area above the board up to the room, so the key's landing can be seen.
// Without such an area it does nothing, and it does not scroll downwards.
void EscapeView::scrollToRoom() {
  QScrollArea* area = nullptr;
  for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
    if ((area = qobject_cast<QScrollArea*>(w)) != nullptr) break;
  }
  if (area == nullptr || area->widget() == nullptr) return;
  QScrollBar* bar = area->verticalScrollBar();
  const int target =
      std::clamp(room_->mapTo(area->widget(), QPoint(0, 0)).y(), bar->minimum(), bar->maximum());
  const int from = bar->value();
  if (target >= from) return;  // already in view at the start
  auto t = std::make_shared<int>(0);
  // Time is counted in steps of 16 ms per tick and not read from a clock, so late ticks make the
  // glide longer and do not make it jump.
  scroll_ = context_.controller().scheduler().every(
      base::Millis(16),
      [self = QPointer<EscapeView>(this), bar = QPointer<QScrollBar>(bar), from, target, t] {
        if (!self) return;
        if (!bar) {
          self->scroll_.cancel();
          return;
        }
        *t = std::min(*t + 16, kScrollMs);
        const double v = stage::ease(stage::Easing::easeOut, static_cast<double>(*t) / kScrollMs);
        // From 300 to 100 with an eased value of 0.5 this gives 300 - 100 = 200. The distance is
        // negative, as the glide goes up.
        bar->setValue(from + static_cast<int>(std::lround((target - from) * v)));
        if (*t >= kScrollMs) self->scroll_.cancel();
      });
}

// Plays a chain in which each step starts the next: scroll, a wait of kKeyAfterMs, the key's
// flight, a pulse of the room on landing, and after kStreakAfterMs the streak or the celebration.
// The callbacks check the board again, since it may be gone or hidden by then.
void EscapeView::unlocked(int m) {
  scrollToRoom();
  keep(context_.controller().scheduler().after(
      base::Millis(kKeyAfterMs), [self = QPointer<EscapeView>(this), m] {
        if (!self || !self->mounted()) return;
        const auto choreo = stage::StageChoreo::of(self);
        if (!choreo) return;
        const auto to = choreo->centreOf(self->room_);
        if (!to) return;
        std::optional<QPointF> from;
        // The submit button is hidden once the game has finished, so the key then starts from the
        // board's centre, or from 260 below the room if that is not known either.
        if (self->submit_->isVisible()) from = choreo->centreOf(self->submit_);
        if (!from) from = choreo->centreOf(self);
        if (!from) from = *to + QPointF(0, 260);
        QWidget* chip = flyingChip(GameIcon::key, 24, choreo->palette().good, true, 44, self);
        stage::FlyOptions fo;
        fo.role = stage::ChoreoRole::good;
        fo.strong = true;
        fo.cell = 140;
        fo.onLand = [self, m, chip = QPointer<QWidget>(chip)] {
          // Comes before the check of the board, so the chip is cleared away even when the board
          // was hidden during the flight.
          if (chip) retire(chip);
          if (!self || !self->mounted()) return;
          self->roomCue_.fire(ChoreoMove::pulse, m == 4 ? 2.0 : 1.2);
          self->keep(self->context_.controller().scheduler().after(
              base::Millis(kStreakAfterMs), [self, m] {
                if (!self || !self->mounted()) return;
                const auto c = stage::StageChoreo::of(self);
                if (!c) return;
                const auto at = c->centreOf(self->room_);
                if (!at) return;
                if (m < 4) {
                  c->streak(*at, std::clamp(m, 1, 3));
                } else {
                  c->celebrate(*at);
                }
              }));
        };
        choreo->fly(chip, *from, QSizeF(44, 44), *to, std::move(fo));
      }));
}

// Flies a bulb from the hint button to the hints card. Where one of them has no known centre the
// board's centre stands in, and without that as well there is no flight.
void EscapeView::hinted() {
  const auto choreo = stage::StageChoreo::of(this);
  if (!choreo) return;
  const auto board = choreo->centreOf(this);
  auto from = choreo->centreOf(hint_);
  if (!from) from = board;
  // react() queues this for after the frame, by which time refresh() has run rebuildHints, so the
  // card for a first hint can already exist.
  std::optional<QPointF> to = hintsCard_ != nullptr ? choreo->centreOf(hintsCard_) : std::nullopt;
  if (!to) to = board;
  if (!from || !to) return;
  QWidget* chip = flyingChip(GameIcon::lightbulb, 20, choreo->palette().secondary, false, 36, this);
  stage::FlyOptions fo;
  fo.role = stage::ChoreoRole::opponent;
  fo.cell = 80;
  fo.onLand = [chip = QPointer<QWidget>(chip)] {
    if (chip) retire(chip);
  };
  choreo->fly(chip, *from, QSizeF(36, 36), *to, std::move(fo));
}

}  // namespace qv::games::play

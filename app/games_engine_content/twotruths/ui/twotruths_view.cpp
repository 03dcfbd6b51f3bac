/*
 * Draws the game from the JSON view and sends each tap back as a GameAction; the rules stay in the
 * session. TwotruthsBody::build puts a header on top and picks the content by phase: the opt-in,
 * the write form or a waiting card, the tiles to guess from, or the revealed tiles. These are made
 * anew on each build, except WriteForm, which is kept for its round because it holds typed text
 * and the marked lie that the view doesn't have. Positions count from 0 in the data and from 1 in
 * texts and object names.
 */
#include "games_engine_content/twotruths/ui/twotruths_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <algorithm>

#include "games_core/json_read.h"
#include "games_engine_content/twotruths/twotruths_session.h"
#include "games_ui/ui/board/board_controls.h"
#include "games_ui/ui/board/game_view_container.h"
#include "games_ui/ui/board/stage_seams.h"

namespace qv::games::content {
namespace {

// An entry that is not a text becomes an empty one instead of being dropped, so that the later
// statements keep the positions which "lie" and "guess" refer to.
std::vector<std::string> statementsOf(const Json& view) {
  std::vector<std::string> out;
  const Json* list = member(view, "statements");
  if (list == nullptr || !list->is_array()) return out;
  for (const Json& s : *list) out.push_back(s.is_string() ? s.get<std::string>() : std::string());
  return out;
}

// A missing key gives no value instead of 0, which would point at the first statement. An empty
// optional never equals a position, so callers can compare it with a tile's position directly.
std::optional<std::int64_t> positionAt(const Json& view, std::string_view key) {
  const Json* v = member(view, key);
  if (v == nullptr) return std::nullopt;
  return integerOf(*v);
}

// The lie marker under a statement: a radio circle, checked when marked.
class LieMarker final : public QAbstractButton {
 public:
  // number counts from 1 and is used only in the accessible name. A click just runs onTap; the
  // look changes when the form calls setMarked.
  LieMarker(int number, std::function<void()> onTap, QWidget* parent)
      : QAbstractButton(parent), number_(number) {
    setCheckable(true);
    setFont(roleFont(TextRole::labelLarge));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setMarked(false);
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
  }
  // Setting the checked state from code doesn't emit clicked, so the form can call this from its
  // own click handling without a loop.
  void setMarked(bool marked) {
    setChecked(marked);
    setText(marked ? QStringLiteral("This is the lie") : QStringLiteral("Mark as the lie"));
    setAccessibleName(marked ? QStringLiteral("Statement %1 is the lie, selected").arg(number_)
                             : QStringLiteral("Mark statement %1 as the lie").arg(number_));
    // The two texts differ in width and the size policy is fixed, so the layout has to ask for the
    // size again.
    updateGeometry();
  }
  // Left margin 16, circle 20, gap 8, the text, right margin 16: a text 100 pixels wide gives 160.
  // The text therefore starts at 44 in paintEvent, and these numbers have to change together.
  QSize sizeHint() const override {
    const QFontMetrics fm(font());
    return {std::max(kMinTap, 16 + 20 + 8 + fm.horizontalAdvance(text()) + 16), kMinTap};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  // A checkable button would toggle itself on a click. Left empty, the mark is decided by the form
  // alone, and tapping the marked statement leaves it marked.
  void nextCheckState() override {}
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& s = gameThemeOf(this).scheme;
    p.setPen(QPen(argbColor(s.outline), 1));
    // The outline is inset 4.5 pixels at the top and bottom, so the area that takes taps is taller
    // than the pill that is seen. The half pixels keep a line of width 1 sharp.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 4.5, -0.5, -4.5), 20, 20);
    const QColor fg = argbColor(isChecked() ? s.primary : s.onSurface);
    const QRectF circle(16, (height() - 20) / 2.0, 20, 20);
    p.setPen(QPen(fg, 2));
    if (isChecked()) {
      p.setBrush(fg);
      p.drawEllipse(circle);
      p.setPen(QPen(argbColor(s.onPrimary), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      const QPointF c = circle.center();
      p.drawLine(c + QPointF(-5, 0), c + QPointF(-1, 4));
      p.drawLine(c + QPointF(-1, 4), c + QPointF(5, -4));
    } else {
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(circle);
    }
    p.setPen(argbColor(s.onSurface));
    p.drawText(QRectF(44, 0, width() - 44, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
  }

 private:
  int number_;
};

}  // namespace

QWidget* buildTwotruthsView(QWidget* parent, const GameViewContext& context) {
  // A view without a phase can't be laid out, so a placeholder takes the board's place.
  if (!hasPhase(context.view())) return new MissingGameView(parent);
  return new TwotruthsBody(context, parent);
}

// --- StatementTile ---

StatementTile::StatementTile(int position, const QString& text, std::function<void()> onTap,
                             std::optional<QString> label, const QString& hint, QWidget* parent)
    : QAbstractButton(parent),
      position_(position),
      label_(std::move(label)),
      onTap_(std::move(onTap)) {
  setText(text);
  setFont(roleFont(TextRole::body));
  QString spoken = QStringLiteral("Statement %1: ").arg(position + 1) + text;
  if (label_) spoken += QStringLiteral(", ") + *label_;
  // An empty onTap turns the button into plain text: no focus, no mouse events, and a static text
  // role, so a screen reader doesn't offer it as something to press.
  if (onTap_) {
    spoken += QStringLiteral(". ") + hint;
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, [this] { onTap_(); });
  } else {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleRole(this, QAccessible::StaticText);
  }
  setAccessibleName(spoken);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(false);
  setSizePolicy(policy);
}

// The text counts for at most 360 pixels of width and the height is measured with the text wrapped
// at 360. A text 500 wide without a label asks for 16 + 32 + 12 + 360 + 16 = 436.
QSize StatementTile::sizeHint() const {
  const QFontMetrics fm(font());
  const int chip =
      label_ ? QFontMetrics(roleFont(TextRole::labelMedium)).horizontalAdvance(*label_) + 40 : 0;
  const int width = 16 + 32 + 12 + std::min(fm.horizontalAdvance(text()), 360) + chip + 16;
  const QRect textBox = fm.boundingRect(QRect(0, 0, 360, 10000), Qt::TextWordWrap, text());
  return {width, std::max(kMinHeight, textBox.height() + 24)};
}

QSize StatementTile::minimumSizeHint() const {
  return {200, kMinHeight};
}

void StatementTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto& s = gameThemeOf(this).scheme;
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // The thicker outline under the mouse appears only on tiles that do something when tapped.
  p.setPen(QPen(argbColor(s.outline), underMouse() && onTap_ ? 2 : 1));
  p.setBrush(argbColor(s.surfaceContainerHigh.value_or(s.surface)));
  p.drawRoundedRect(box, 12, 12);
  const QRectF badge(16, (height() - 32) / 2.0, 32, 32);
  p.setPen(Qt::NoPen);
  p.setBrush(argbColor(s.primary));
  p.drawEllipse(badge);
  p.setPen(argbColor(s.onPrimary));
  p.setFont(roleFont(TextRole::labelLarge));
  p.drawText(badge, Qt::AlignCenter, QString::number(position_ + 1));
  // The right edge left for the statement; a label moves it inwards. Example: at width 400 a label
  // text 60 wide makes a chip of 96 from 288 to 384, so the statement ends at 280 and has 220
  // pixels from its start at 60.
  double right = width() - 16;
  if (label_) {
    const QFont chipFont = roleFont(TextRole::labelMedium);
    const double w = QFontMetrics(chipFont).horizontalAdvance(*label_) + 36;
    const QRectF chip(right - w, (height() - 28) / 2.0, w, 28);
    p.setPen(QPen(argbColor(s.outline), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(chip, 8, 8);
    // A small flag.
    const QPointF at = chip.topLeft() + QPointF(9, 7);
    p.setPen(QPen(argbColor(s.onSurface), 1.5));
    p.drawLine(at, at + QPointF(0, 14));
    QPainterPath flag;
    flag.moveTo(at);
    flag.lineTo(at + QPointF(10, 3));
    flag.lineTo(at + QPointF(0, 7));
    flag.closeSubpath();
    p.fillPath(flag, argbColor(s.onSurface));
    p.setFont(chipFont);
    // The 24 pixels on the left leave room for the flag, which starts at 9 and is 10 wide.
    p.drawText(chip.adjusted(24, 0, -6, 0), Qt::AlignLeft | Qt::AlignVCenter, *label_);
    right = chip.left() - 8;
  }
  p.setPen(argbColor(s.onSurface));
  // The badge and the chip set smaller roles on the painter; without this the statement would not
  // be drawn in the font that sizeHint measured.
  p.setFont(font());
  p.drawText(QRectF(60, 6, right - 60, height() - 12),
             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text());
}

// --- WriteForm ---

WriteForm::WriteForm(const GameViewContext& context, QString identity, QWidget* parent)
    : QWidget(parent), context_(context), identity_(std::move(identity)) {
  setObjectName(QStringLiteral("write-form"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(
      textLine(QStringLiteral("Write two true statements and one lie, then mark the lie."),
               TextRole::titleMedium, this));
  idea_ = textLine(QString(), TextRole::body, this);
  idea_->setObjectName(QStringLiteral("idea"));
  column->addWidget(idea_);
  for (int i = 0; i < 3; ++i) {
    auto* field =
        new CountedField(QStringLiteral("Statement %1").arg(i + 1), kMaxChars, 1, 3, true, this);
    field->setObjectName(QStringLiteral("statement-%1").arg(i + 1));
    // Each edit runs the check again, so Send follows the text as it is typed.
    field->onChange([this] { update(); });
    fields_[static_cast<std::size_t>(i)] = field;
    column->addWidget(field);
    // The lambda takes i by value, as the loop variable is gone by the time of a click. The click
    // goes through mark() to update(), which redraws all three markers.
    auto* marker = new LieMarker(
        i + 1, [this, i] { mark(i); }, this);
    marker->setObjectName(QStringLiteral("lie-%1").arg(i + 1));
    markers_[static_cast<std::size_t>(i)] = marker;
    column->addWidget(marker, 0, Qt::AlignLeft);
  }
  auto* buttons = new QWidget(this);
  auto* wrap = new WrapLayout(8, 8, buttons);
  send_ = new GameButton(
      ButtonLook::filled, QStringLiteral("Send statements"), [this] { submit(); }, buttons);
  send_->setObjectName(QStringLiteral("send-statements"));
  wrap->addWidget(send_);
  // Not tied to ready(): the writer can skip with empty fields or no lie marked.
  auto* skip = new GameButton(
      ButtonLook::outlined, QStringLiteral("Skip this round"),
      [this] { context_.send(GameAction("skip")); }, buttons);
  skip->setObjectName(QStringLiteral("skip-round"));
  wrap->addWidget(skip);
  column->addWidget(buttons);
  // Has to come after the loop and the buttons, because update() uses all three markers and send_.
  // It also gives Send its first enabled state.
  update();
}

// Changes only the idea line, so it can be called on each build without touching what has been
// typed.
void WriteForm::setIdea(const QString& idea) {
  idea_->setText(QStringLiteral("Idea: ") + idea);
}

// A lie_ below 0 means that nothing is marked. Blank fields are caught here, but the session
// cleans the texts itself and may still refuse one that passes.
bool WriteForm::ready() const {
  if (lie_ < 0) return false;
  return std::all_of(fields_.begin(), fields_.end(),
                     [](const CountedField* f) { return !f->text().trimmed().isEmpty(); });
}

// One number holds the choice, so marking a statement unmarks the one before it, as with radio
// buttons.
void WriteForm::mark(int position) {
  if (position < 0 || position > 2) return;
  lie_ = position;
  update();
}

// Checks ready() again instead of relying on the button's state. The texts go out in field order,
// since the lie is sent as an index into that list.
void WriteForm::submit() {
  if (!ready()) return;
  Json statements = Json::array();
  for (const CountedField* f : fields_) statements.push_back(f->text().toStdString());
  // The rules clean the texts; a refused submit leaves the form as it is.
  context_.send(GameAction("submit", Json{{"statements", statements}, {"lie", lie_}}));
}

// Hides QWidget::update(): a plain update() in this class syncs the markers and the Send button
// and does not ask for a repaint.
void WriteForm::update() {
  for (int i = 0; i < 3; ++i) {
    static_cast<LieMarker*>(markers_[static_cast<std::size_t>(i)])->setMarked(lie_ == i);
  }
  send_->setEnabled(ready());
}

// --- TwotruthsBody ---

TwotruthsBody::TwotruthsBody(const GameViewContext& context, QWidget* parent)
    : ColumnBoard(context, parent) {
  setObjectName(QStringLiteral("twotruths-board"));
  refresh();
}

// The view's round counts from 0, so round 2 of 4 shows as "Round 3 of 4". Scores are looked up by
// player id, not by seat, which puts the own score first for either player. The three labels are
// joined into one text for the live region.
QWidget* TwotruthsBody::header(QWidget* parent) {
  const Json& view = context().view();
  const QString round = QStringLiteral("Round %1 of %2")
                            .arg(intAt(view, "round", 0) + 1)
                            .arg(intAt(view, "roundsTotal", 1));
  const QString own = QStringLiteral("You: %1").arg(entryInt(view, "scores", context().selfId()));
  const QString peer = qtext(context().peerName()) +
                       QStringLiteral(": %1").arg(entryInt(view, "scores", context().peerId()));
  QWidget* strip = spreadLabels({{QStringLiteral("round"), round},
                                 {QStringLiteral("score-own"), own},
                                 {QStringLiteral("score-peer"), peer}},
                                parent);
  strip->setObjectName(QStringLiteral("header"));
  const QString said = round + QStringLiteral(". ") + own + QStringLiteral(". ") + peer;
  liveRegion(QStringLiteral("header"), strip, said);
  return strip;
}

void TwotruthsBody::build(QVBoxLayout* column) {
  const Json& view = context().view();
  QWidget* body = column->parentWidget();
  column->addWidget(header(body));
  const std::string phase = textAt(view, "phase").value_or("");
  // Without a "writer" in the view this is false, and the board is laid out for the guesser.
  const bool writer = textAt(view, "writer") == context().selfId();
  const std::int64_t round = intAt(view, "round", 0);
  const QString identity = QStringLiteral("w%1").arg(round + 1);
  // The form lives while this round is written (also while self-play
  // shows the other seat).
  if (form_ != nullptr && (phase != "write" || form_->identity() != identity)) {
    // The pointer is cleared along with the release, so the next write phase makes a new form with
    // the new identity instead of reusing a released one. Round 0 has "w1" and round 1 has "w2",
    // so text from one round can't turn up in another.
    release(form_);
    form_ = nullptr;
  }
  if (phase == "optIn") {
    bool accepted = false;
    if (const Json* list = member(view, "accepted"); list != nullptr && list->is_array()) {
      // With the own id already in the list, the opt-in is built in its accepted state.
      accepted = std::find(list->begin(), list->end(), Json(context().selfId())) != list->end();
    }
    auto* optIn = new RoundOptIn(
        ToneLevel::light, accepted, [this] { context().send(GameAction("accept")); },
        [this] { context().send(GameAction("decline")); }, body);
    optIn->setObjectName(QStringLiteral("optin"));
    column->addWidget(optIn);
  } else if (phase == "write") {
    if (writer) {
      // Made once for the round and laid out again by later builds, so the typed statements and
      // the mark survive a new view.
      if (form_ == nullptr) {
        form_ = new WriteForm(context(), identity, this);
        keep(form_);
      }
      const auto& topics = twotruthsTopics().items();
      if (!topics.empty()) {
        // Depends on the round alone, so a rebuild keeps the same idea. With five topics round 3
        // shows entry 3; with three topics it wraps to 3 % 3 = 0. The check for an empty pack has
        // to come first, as the remainder by 0 is undefined.
        const auto at = static_cast<std::size_t>(round % 8) % topics.size();
        form_->setIdea(qtext(topics[at].text));
      }
      column->addWidget(form_);
    } else {
      QVBoxLayout* inCard = nullptr;
      GameCard* card = cardWith(inCard, body);
      inCard->addWidget(
          live(QStringLiteral("writing"),
               qtext(context().peerName()) + QStringLiteral(" is writing three statements."),
               TextRole::body, card));
      column->addWidget(card);
    }
  } else if (phase == "guess") {
    column->addWidget(guessList(body, writer));
  } else if (phase == "reveal" || phase == "done") {
    column->addWidget(revealView(body, writer));
  } else {
    column->addWidget(new MissingGameView(body));
  }
}

// The same list serves both sides: the guesser gets tiles to tap and a Pass button, the writer
// gets plain tiles with the own lie labelled.
QWidget* TwotruthsBody::guessList(QWidget* parent, bool writer) {
  const Json& view = context().view();
  const auto statements = statementsOf(view);
  if (statements.empty()) return new MissingGameView(parent);
  auto* list = new QWidget(parent);
  list->setObjectName(QStringLiteral("guess-list"));
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  QLabel* heading = textLine(
      writer ? qtext(context().peerName()) + QStringLiteral(" is guessing which one is the lie.")
             : QStringLiteral("Which statement is the lie?"),
      TextRole::titleMedium, list);
  heading->setObjectName(QStringLiteral("guess-heading"));
  column->addWidget(heading);
  const auto lie = positionAt(view, "lie");
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const int position = static_cast<int>(i);
    std::optional<QString> label;
    std::function<void()> onTap;
    if (writer) {
      // Only the writer's view carries the lie at this phase, so the label is never set on the
      // guesser's tiles.
      if (lie == position) label = QStringLiteral("Your lie");
    } else {
      // Captures the position by value, so each tile sends its own index, counted from 0 as the
      // session expects.
      onTap = [this, position] { context().send(GameAction("guess", Json{{"index", position}})); };
    }
    auto* tile = new StatementTile(position, qtext(statements[i]), onTap, label,
                                   QStringLiteral("Guess this one"));
    tile->setObjectName(QStringLiteral("tile-%1").arg(position + 1));
    column->addWidget(label ? seams::heroAnchor("correct", true, tile) : tile);
  }
  if (!writer) {
    auto* pass = new GameButton(
        ButtonLook::outlined, QStringLiteral("Pass"),
        [this] { context().send(GameAction("pass")); }, list);
    pass->setObjectName(QStringLiteral("pass"));
    column->addWidget(pass, 0, Qt::AlignLeft);
  }
  return list;
}

// Serves both reveal and done, so the last round's outcome stays on the board after the game ends.
QWidget* TwotruthsBody::revealView(QWidget* parent, bool writer) {
  const Json& view = context().view();
  auto* reveal = new QWidget(parent);
  reveal->setObjectName(QStringLiteral("reveal"));
  auto* column = new QVBoxLayout(reveal);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  const auto lie = positionAt(view, "lie");
  const auto guess = positionAt(view, "guess");
  const QString peer = qtext(context().peerName());
  QString outcome;
  // The order of these checks matters. A skipped round has no guess either and would read as "No
  // guess was made.", and two empty optionals compare equal, so a missing guess has to be ruled
  // out before guess == lie is tested.
  if (isTrue(view, "skipped")) {
    outcome = QStringLiteral("This round was skipped.");
  } else if (!guess) {
    outcome = QStringLiteral("No guess was made.");
  } else if (guess == lie) {
    outcome = writer ? peer + QStringLiteral(" found your lie.")
                     : QStringLiteral("Correct, you found the lie.");
  } else {
    outcome = writer ? peer + QStringLiteral(" was fooled.")
                     : QStringLiteral("Not quite, that one was true.");
  }
  column->addWidget(live(QStringLiteral("outcome"), outcome, TextRole::titleMedium, reveal));
  const auto statements = statementsOf(view);
  // A skipped round comes with an empty list, so only the outcome line is shown.
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const int position = static_cast<int>(i);
    const bool isLie = lie == position;
    const bool guessed = guess == position;
    // Example: with the lie at 2 and a guess of 0 the tiles read "Guessed, true", "True" and "The
    // lie".
    const QString label =
        isLie ? (guessed ? QStringLiteral("The lie, guessed") : QStringLiteral("The lie"))
              : (guessed ? QStringLiteral("Guessed, true") : QStringLiteral("True"));
    auto* tile = new StatementTile(position, qtext(statements[i]), {}, label, QString());
    tile->setObjectName(QStringLiteral("tile-%1").arg(position + 1));
    column->addWidget(seams::heroAnchor("correct", true, tile));
  }
  // Offered to the writer and the guesser alike, since the session takes "next" from either. It is
  // there after the last round too, where the tap ends the game and settles the winner.
  if (!context().finished() && textAt(view, "phase") != "done") {
    auto* next = new GameButton(
        ButtonLook::filled, QStringLiteral("Next round"),
        [this] { context().send(GameAction("next")); }, reveal);
    next->setObjectName(QStringLiteral("next-round"));
    column->addWidget(next, 0, Qt::AlignLeft);
  }
  return reveal;
}

}  // namespace qv::games::content

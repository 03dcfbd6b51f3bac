/*
 * Draws the trivia board from the JSON view and sends the player's moves back as "buzz" and
 * "answer" actions. build() reads the view into a few flags, then lays out scores, question,
 * status line, buzzer and four answer buttons. It decides nothing about the rules: the flags just
 * enable buttons and choose texts, and correctness comes from the view. The answer buttons paint
 * themselves from the mark they are given.
 */
#include "games_engine_content/trivia/ui/trivia_view.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

#include "games_core/game_action.h"
#include "games_core/json_read.h"
#include "games_ui/stage/style/game_theme.h"
#include "games_ui/ui/board/game_view_container.h"
#include "games_ui/ui/board/stage_seams.h"

namespace qv::games::content {
namespace {

constexpr const char* kLetters[] = {"A", "B", "C", "D"};

// Whole numbers of the list under key (others skipped).
std::set<int> positions(const Json& view, std::string_view key) {
  std::set<int> out;
  const Json* list = member(view, key);
  if (list == nullptr || !list->is_array()) return out;
  for (const Json& v : *list) {
    // Clamping before the cast keeps huge values from wrapping into a real position. Both -1 and 4
    // match no button, so a value such as 4294967296 becomes 4 and marks nothing.
    if (const auto n = truncatedOf(v))
      out.insert(static_cast<int>(std::clamp<std::int64_t>(*n, -1, 4)));
  }
  return out;
}

// The name and, large below it, the points; one node for assistive technology.
QWidget* scoreColumn(const QString& name, int points, QWidget* parent) {
  auto* column = new QWidget(parent);
  auto* l = new QVBoxLayout(column);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(2);
  auto* who = new ElidedLabel(name, TextRole::titleSmall, column);
  hideFromAccessibility(who);
  l->addWidget(who, 0, Qt::AlignHCenter);
  QLabel* score = plainLabel(QString::number(points), TextRole::titleLarge, column);
  score->setFont(displayFont(TextRole::titleLarge, 1.6));
  score->setAlignment(Qt::AlignCenter);
  hideFromAccessibility(score);
  l->addWidget(score);
  setAccessibleRole(column, QAccessible::StaticText);
  return column;
}

}  // namespace

// build() reads choices 0 to 3 without further checks, so a view with a missing list or another
// length must be turned away first.
bool triviaBoardCanShow(const Json& view) {
  const Json* choices = member(view, "choices");
  return choices != nullptr && choices->is_array() && choices->size() == 4;
}

QWidget* buildTriviaView(QWidget* parent, const GameViewContext& context) {
  if (!triviaBoardCanShow(context.view())) return new MissingGameView(parent);
  return new TriviaView(context, parent);
}

// --- TriviaAnswerButton ---

TriviaAnswerButton::TriviaAnswerButton(int position, const QString& answer, Mark mark,
                                       QWidget* parent)
    : QAbstractButton(parent),
      letter_(QString::fromLatin1(kLetters[position])),
      answer_(answer),
      mark_(mark) {
  // The full text serves the size calculation; painting draws the letter and the answer
  // separately.
  setText(letter_ + QStringLiteral(".  ") + answer_);
  // The check, cross and strike-out are visual, so the spoken name has to carry the same result in
  // words.
  QString spoken = QStringLiteral("Answer ") + letter_ + QStringLiteral(": ") + answer_;
  if (mark == Mark::correct) spoken += QStringLiteral(", correct answer");
  if (mark == Mark::wrong) spoken += QStringLiteral(", wrong");
  setAccessibleName(spoken);
  setFont(roleFont(TextRole::labelLarge));
  setCursor(Qt::PointingHandCursor);
  // Tab reaches the button, but a mouse click does not leave the focus on it.
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The 32 covers the 16 pixel margins on both sides, and the 28 covers the 20 pixel icon with its
// gap of 8. The icon's space is counted even without a mark, so the hint does not grow when the
// answer is revealed.
QSize TriviaAnswerButton::sizeHint() const {
  const QFontMetrics fm(font());
  return {std::max(kMinTap, fm.horizontalAdvance(text()) + 32 + 28),
          std::max(TriviaView::kAnswerHeight, fm.height() + 20)};
}

// The minimum width ignores the text, which lets a narrow board shrink the button; paintEvent()
// then shortens the answer.
QSize TriviaAnswerButton::minimumSizeHint() const {
  return {kMinTap * 2, sizeHint().height()};
}

// Paints the frame, the focus ring, the letter, the answer and the icon from left to right, with x
// as the running position.
void TriviaAnswerButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto& s = gameThemeOf(this).scheme;
  // Outside the player's own turn the buttons are disabled and fade, but the correct answer keeps
  // its full strength so that it stands out.
  if (!isEnabled() && mark_ != Mark::correct) p.setOpacity(0.55);
  const bool lit = mark_ == Mark::correct;
  // A 3 pixel pen is centred on its line, so an inset of 1.5 keeps the whole stroke inside the
  // widget.
  const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
  const double radius = 14;
  if (lit) {
    p.setPen(QPen(argbColor(s.primary), 3));
    QColor fill = argbColor(s.primary);
    fill.setAlphaF(0.3);
    // A scheme without a container colour falls back to the primary colour at 30 percent.
    p.setBrush(s.primaryContainer ? argbColor(*s.primaryContainer) : fill);
  } else {
    p.setPen(QPen(argbColor(s.outline), 1));
    p.setBrush(Qt::NoBrush);
  }
  p.drawRoundedRect(box, radius, radius);
  if (hasFocus()) {
    p.setPen(QPen(argbColor(s.primary), 2));
    p.setBrush(Qt::NoBrush);
    // The ring lies 3 pixels inside the frame, and taking the same 3 off the radius keeps the
    // corners parallel.
    p.drawRoundedRect(box.adjusted(3, 3, -3, -3), radius - 3, radius - 3);
  }
  const QColor fg = argbColor(lit ? s.onPrimaryContainer.value_or(s.onSurface) : s.onSurface);
  p.setPen(fg);
  QFont f = font();
  const QFontMetrics fm(f);
  const QString head = letter_ + QStringLiteral(".  ");
  const double iconSide = mark_ == Mark::none ? 0 : 20;
  double x = 16;
  // For a marked button 300 wide this leaves 300 - 16 - 16 - 28 = 240, so the text ends at 256 at
  // the latest and the icon fits between 264 and 284.
  const double room = width() - 16 - x - (iconSide > 0 ? iconSide + 8 : 0);
  p.setFont(f);
  p.drawText(QRectF(x, 0, room, height()), Qt::AlignLeft | Qt::AlignVCenter, head);
  x += fm.horizontalAdvance(head);
  QFont body = f;
  // The strike-out applies to the answer, while the letter in front stays readable.
  body.setStrikeOut(mark_ == Mark::wrong);
  p.setFont(body);
  const QFontMetrics bm(body);
  // On a very narrow button the letter may use up the room, and the width must not go below zero.
  const QString shown =
      bm.elidedText(answer_, Qt::ElideRight, std::max(0, static_cast<int>(16 + room - x)));
  p.drawText(QRectF(x, 0, 16 + room - x, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
  x += bm.horizontalAdvance(shown) + 8;
  if (iconSide > 0) {
    // An unmarked button has no icon size and skips this block, so what is not correct here is
    // wrong.
    const ContentSymbol symbol = lit ? ContentSymbol::check : ContentSymbol::cross;
    paintContentSymbol(p, symbol, QRectF(x, (height() - iconSide) / 2.0, iconSide, iconSide),
                       lit ? fg : argbColor(s.error));
  }
}

// --- TriviaView ---

TriviaView::TriviaView(const GameViewContext& context, QWidget* parent)
    : ContentBoard(context, parent) {
  setObjectName(QStringLiteral("trivia-view"));
  refresh();
}

TriviaAnswerButton* TriviaView::answer(int position) const {
  return position >= 0 && position < 4 ? answers_[position] : nullptr;
}

// Seat 0 is the viewer and seat 1 the other player, whatever their order in the session.
QWidget* TriviaView::scoreColumn(int seat) const {
  return seat == 0 || seat == 1 ? scores_[seat] : nullptr;
}

QWidget* TriviaView::build() {
  const Json& view = context().view();
  const std::string self = context().selfId();
  const std::string peer = context().peerId();
  const QString peerName = QString::fromStdString(context().peerName());
  const std::string phase = viewText(view, "phase", QStringLiteral("buzz")).toStdString();
  const Json* correctValue = member(view, "correct");
  const std::optional<std::int64_t> correct =
      correctValue != nullptr ? truncatedOf(*correctValue) : std::nullopt;
  // The session sends a null correct position until the reveal, so both conditions are needed
  // before *correct may be read.
  const bool revealed = phase == "reveal" && correct.has_value();
  const std::string buzzer = viewText(view, "buzzer").toStdString();
  // The empty test keeps an absent buzzer from matching an empty own id.
  const bool iBuzzed = !buzzer.empty() && buzzer == self;
  const bool over = context().finished() || viewFlag(view, "finished");
  // These flags mirror the session's checks so that useless buttons are disabled; the session
  // still checks the action itself.
  const bool canBuzz = phase == "buzz" && !over;
  const bool canAnswer = phase == "answer" && iBuzzed && !over;
  const std::set<int> eliminated = positions(view, "eliminated");
  // In the answer phase a locked player means the first try was missed, since a second miss goes
  // straight to the reveal. The status texts rely on this to tell a first try from a passed one.
  const bool anyLocked = !viewTexts(view, "locked").empty();
  const std::string outcome = viewText(view, "outcome", QStringLiteral("none")).toStdString();
  const std::string solver = viewText(view, "solver").toStdString();

  QVBoxLayout* column = nullptr;
  QWidget* body = boardColumn(this, &column);

  // Scores.
  auto* scores = new QWidget(body);
  auto* scoreRow = new QHBoxLayout(scores);
  scoreRow->setContentsMargins(0, 0, 0, 0);
  const int own = viewIntOf(view, "scores", self);
  const int theirs = viewIntOf(view, "scores", peer);
  // The namespace is spelled out because the member function scoreColumn() hides the free function
  // of that name.
  scores_[0] = content::scoreColumn(QStringLiteral("You"), own, scores);
  scores_[1] = content::scoreColumn(peerName, theirs, scores);
  speak("trivia-score-own", scores_[0], QStringLiteral("You, score %1").arg(own));
  speak("trivia-score-peer", scores_[1], peerName + QStringLiteral(", score %1").arg(theirs));
  scoreRow->addWidget(scores_[0], 1);
  scoreRow->addWidget(scores_[1], 1);
  column->addWidget(scores);

  // Header and question.
  header_ = boardText(QStringLiteral("Question %1 of %2  -  ")
                              .arg(viewInt(view, "index", 0) + 1)
                              .arg(viewInt(view, "total", 10)) +
                          viewText(view, "categoryName"),
                      TextRole::labelLarge, body);
  header_->setObjectName(QStringLiteral("trivia-header"));
  column->addWidget(header_);
  auto* card = new GameCard(QMargins(16, 16, 16, 16));
  auto* cardLayout = new QVBoxLayout(card);
  cardLayout->setContentsMargins(0, 0, 0, 0);
  QLabel* question = boardText(viewText(view, "question"), TextRole::titleMedium, card);
  question->setObjectName(QStringLiteral("trivia-question"));
  question->setAccessibleName(question->text());
  setAccessibleRole(question, QAccessible::Heading);
  cardLayout->addWidget(question);
  column->addWidget(seams::heroAnchor("prompt", true, card));

  // Status line.
  QString status;
  // An answer timeout by the second player arrives as "wrong" and reads as nobody getting it. A
  // question that no one buzzed for arrives as "none" and falls through to the text about time.
  if (revealed) {
    if (outcome == "correct" && !solver.empty() && solver == self) {
      status = QStringLiteral("Correct! You get the point.");
    } else if (outcome == "correct" && !solver.empty() && solver == peer) {
      status = peerName + QStringLiteral(" got it right.");
    } else if (outcome == "wrong") {
      status = QStringLiteral("Nobody got it. The answer is marked.");
    } else {
      status = QStringLiteral("Time is up. The answer is marked.");
    }
  } else if (phase == "answer") {
    // Four cases come from who holds the buzzer and whether someone missed. If the viewer is not
    // answering and a lock exists, the viewer is the one who missed, as there are two players.
    if (iBuzzed && anyLocked) {
      status = QStringLiteral("The other player missed. Your turn, pick an answer.");
    } else if (iBuzzed) {
      status = QStringLiteral("You buzzed in. Pick an answer.");
    } else if (anyLocked) {
      status = QStringLiteral("You missed. ") + peerName + QStringLiteral(" gets a try.");
    } else {
      status = peerName + QStringLiteral(" buzzed in and is choosing.");
    }
  } else {
    status = QStringLiteral("Be the first to buzz in!");
  }
  status_ = live("trivia-status", status, TextRole::body, body, Qt::AlignCenter);
  column->addWidget(status_);

  // Buzzer, or who is answering.
  buzz_ = nullptr;
  // Both pointers are cleared because just the matching phase creates its widget; otherwise they
  // could keep pointing at one from an earlier build.
  answering_ = nullptr;
  if (phase == "buzz") {
    auto* buzz = symbolButton(
        ContentSymbol::bell, QStringLiteral("BUZZ!"), ButtonLook::filled,
        [this] { context().send(GameAction("buzz", Json::object())); }, body, 26);
    buzz->setObjectName(QStringLiteral("trivia-buzz"));
    buzz->setAccessibleName(QStringLiteral("Buzz in"));
    buzz->setMinimum(QSize(kMinTap, kBuzzHeight));
    QFont f = roleFont(TextRole::titleLarge);
    f.setWeight(QFont::Bold);
    buzz->setFont(f);
    buzz->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The button can be visible yet disabled, when the match is over while the phase still says
    // buzz.
    buzz->setEnabled(canBuzz);
    buzz_ = buzz;
    column->addWidget(buzz);
  } else if (phase == "answer" && !buzzer.empty()) {
    const QString who = iBuzzed ? QStringLiteral("You are") : peerName + QStringLiteral(" is");
    answering_ =
        boardText(who + QStringLiteral(" answering"), TextRole::titleSmall, body, Qt::AlignCenter);
    answering_->setObjectName(QStringLiteral("trivia-answering"));
    column->addWidget(answering_);
  }

  // Answers.
  const Json& choices = view["choices"];
  // The four buttons are created in each phase, so answer() has a widget for positions 0 to 3 and
  // the layout keeps its shape.
  for (int i = 0; i < 4; ++i) {
    const Json& c = choices[static_cast<std::size_t>(i)];
    // A choice that is not text leaves a blank label, which keeps the later answers at their right
    // positions.
    const QString text = c.is_string() ? QString::fromStdString(c.get<std::string>()) : QString();
    const bool isCorrect = revealed && *correct == i;
    const bool isEliminated = eliminated.count(i) != 0;
    // The correct mark is tested first, so it wins if a view lists the same position as
    // eliminated.
    const auto mark = isCorrect      ? TriviaAnswerButton::Mark::correct
                      : isEliminated ? TriviaAnswerButton::Mark::wrong
                                     : TriviaAnswerButton::Mark::none;
    auto* button = new TriviaAnswerButton(i, text, mark);
    button->setObjectName(QStringLiteral("trivia-answer-%1").arg(i));
    button->setEnabled(canAnswer && !isEliminated);
    // The number sent is the position on screen, which the session compares through its own answer
    // order. Using the button as the connection's context ends the connection together with the
    // button.
    connect(button, &QAbstractButton::clicked, button, [this, i] {
      context().send(GameAction("answer", Json{{"choice", i}}));
    });
    answers_[i] = button;
    column->addWidget(
        seams::heroAnchor(isCorrect ? "correct" : "wrong", isCorrect || isEliminated, button));
  }
  column->addStretch(1);
  return body;
}

}  // namespace qv::games::content

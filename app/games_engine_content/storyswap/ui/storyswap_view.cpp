/*
 * Draws the story board from the session's JSON view and turns taps into actions. build() works
 * out whether the own player is the teller, drops the pointers of the previous drawing, then adds
 * the score row and the part that fits the phase. The board changes no game state itself: each tap
 * goes out through context().send(), and the session accepts or rejects it. Which buttons a role
 * gets mirrors the session's rules, so the two have to change together.
 */
#include "games_engine_content/storyswap/ui/storyswap_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "games_core/game_action.h"
#include "games_core/json_read.h"
#include "games_ui/stage/style/game_theme.h"
#include "games_ui/ui/board/board_controls.h"
#include "games_ui/ui/board/game_view_container.h"

namespace qv::games::content {
namespace {

constexpr ToneLevel kTones[] = {ToneLevel::light, ToneLevel::medium, ToneLevel::deep};

const StickerInfo* stickerOf(const std::string& id) {
  for (const auto& s : storyswapStickers()) {
    if (id == s.id) return &s;
  }
  return nullptr;
}

ToneLevel toneOf(const Json& view) {
  return viewTone(view);
}

QString promptText(const Json& view) {
  const Json* prompt = member(view, "prompt");
  return prompt != nullptr ? viewText(*prompt, "text") : QString();
}

}  // namespace

// The ids must equal those of StoryswapSession::stickers(), because a tap sends the id and the
// session answers "bad_sticker" to one it does not know. The table is static, so the pointers
// stickerOf() returns stay valid.
const std::vector<StickerInfo>& storyswapStickers() {
  static const std::vector<StickerInfo> stickers = {
      {"heart", "Heart", ContentSymbol::heart},
      {"laugh", "Laugh", ContentSymbol::laugh},
      {"wow", "Wow", ContentSymbol::sparkles},
      {"hug", "Hug", ContentSymbol::handHeart},
      {"cheer", "Cheer", ContentSymbol::partyPopper},
      {"thinking", "Thoughtful", ContentSymbol::bulb},
  };
  return stickers;
}

bool storyswapBoardCanShow(const Json& view) {
  const Json* phase = member(view, "phase");
  return phase != nullptr && phase->is_string();
}

QWidget* buildStoryswapView(QWidget* parent, const GameViewContext& context) {
  // Has to come before the view is constructed, since build() chooses its content by the phase
  // text.
  if (!storyswapBoardCanShow(context.view())) return new MissingGameView(parent);
  return new StoryswapView(context, parent);
}

// --- StickerChip ---

StickerChip::StickerChip(const std::string& sticker, QWidget* parent) : QWidget(parent) {
  const StickerInfo* s = stickerOf(sticker);
  label_ = s != nullptr ? QString::fromLatin1(s->label) : QString::fromStdString(sticker);
  symbol_ = s != nullptr ? s->symbol : ContentSymbol::heart;
  setFont(roleFont(TextRole::labelMedium));
  // The chip stays silent because buildReacting() speaks the labels of all chips as one text on
  // the row around them.
  hideFromAccessibility(this);
}

// Adds up left padding 8, symbol 18, gap 6, the label and right padding 12: a label 40 wide gives
// 84 by 32. The numbers are repeated in paintEvent(), so change both together.
QSize StickerChip::sizeHint() const {
  const QFontMetrics fm(font());
  return {8 + 18 + 6 + fm.horizontalAdvance(label_) + 12, 32};
}

void StickerChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto& s = gameThemeOf(this).scheme;
  // The half-pixel inset keeps the smoothed edge inside the widget. At the hinted height of 32 the
  // corner radius of 16 makes the ends round.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(Qt::NoPen);
  p.setBrush(
      argbColor(s.secondaryContainer.value_or(s.surfaceContainerHighest.value_or(s.surface))));
  p.drawRoundedRect(box, 16, 16);
  const QColor fg = argbColor(s.onSecondaryContainer.value_or(s.onSurface));
  paintContentSymbol(p, symbol_, QRectF(8, (height() - 18) / 2.0, 18, 18), fg);
  p.setPen(fg);
  p.setFont(font());
  // The text starts at 8 + 18 + 6 = 32. Its box ends 4 before the right edge, so a chip 84 wide
  // leaves 48 for a label that needs 40, and rounding in the font metrics does not clip it.
  p.drawText(QRectF(32, 0, width() - 36, height()), Qt::AlignLeft | Qt::AlignVCenter, label_);
}

// --- StoryswapView ---

StoryswapView::StoryswapView(const GameViewContext& context, QWidget* parent)
    : ContentBoard(context, parent) {
  setObjectName(QStringLiteral("storyswap-view"));
  // Called here and not left to the base constructor, because a virtual call made during base
  // construction would not reach this class's build().
  refresh();
}

QWidget* StoryswapView::build() {
  const Json& view = context().view();
  const std::string phase = viewText(view, "phase").toStdString();
  const std::string self = context().selfId();
  teller_ = viewText(view, "teller").toStdString() == self;
  tone_ = toneOf(view);
  peerName_ = QString::fromStdString(context().peerName());
  // Each phase and role creates only some of these widgets, so the rest must read as null and not
  // point at widgets of an earlier drawing. own_ and peer_ are left out because scoreRow() sets
  // them on every build.
  header_ = nullptr;
  lead_ = nullptr;
  status_ = nullptr;
  tones_ = nullptr;
  done_ = nullptr;
  lighter_ = nullptr;
  skipNote_ = nullptr;
  stickers_.clear();
  reactions_ = nullptr;
  next_ = nullptr;

  QVBoxLayout* column = nullptr;
  QWidget* body = boardColumn(this, &column);
  // The closing card has no story count. With two stories completed, the view's "story" is 3 and
  // the line reads "Story 3 of 6".
  if (phase != "done") {
    header_ = boardText(QStringLiteral("Story %1 of %2")
                            .arg(viewInt(view, "story", 1))
                            .arg(viewInt(view, "total", 6)),
                        TextRole::titleMedium, body, Qt::AlignCenter);
    header_->setObjectName(QStringLiteral("storyswap-header"));
    setAccessibleRole(header_, QAccessible::Heading);
    column->addWidget(header_);
  }
  column->addWidget(scoreRow(body));

  if (phase == "optin") {
    buildOptIn(column, body);
  } else if (phase == "telling") {
    buildTelling(column, body);
  } else if (phase == "reacting") {
    buildReacting(column, body);
  } else {
    // The last branch serves "done" and also takes a phase text that none of the branches above
    // names.
    lead_ = live("storyswap-end", QStringLiteral("Thanks for sharing your stories."),
                 TextRole::titleMedium, body, Qt::AlignCenter);
    column->addWidget(lead_);
  }
  column->addStretch(1);
  return body;
}

// Reads the totals by player id, so both players can be sent the same view and each still sees the
// own count on the left.
QWidget* StoryswapView::scoreRow(QWidget* body) {
  const Json& view = context().view();
  auto* scores = new QWidget(body);
  auto* row = new QHBoxLayout(scores);
  row->setContentsMargins(0, 0, 0, 0);
  own_ =
      live("storyswap-score-own",
           QStringLiteral("You: %1 reactions").arg(viewIntOf(view, "received", context().selfId())),
           TextRole::labelLarge, scores, Qt::AlignCenter);
  peer_ = live(
      "storyswap-score-peer",
      peerName_ +
          QStringLiteral(": %1 reactions").arg(viewIntOf(view, "received", context().peerId())),
      TextRole::labelLarge, scores, Qt::AlignCenter);
  row->addWidget(own_, 1);
  row->addWidget(peer_, 1);
  return scores;
}

QWidget* StoryswapView::toneChooser(QWidget* body) {
  auto* tones = new QWidget(body);
  tones->setObjectName(QStringLiteral("storyswap-tones"));
  auto* chips = new QHBoxLayout(tones);
  chips->setContentsMargins(0, 0, 0, 0);
  chips->setSpacing(8);
  for (const ToneLevel t : kTones) {
    // Fixed when the chip is built, so a tap on the selected tone sends nothing. The callback
    // copies t and selected, which do not outlive the loop step.
    const bool selected = t == tone_;
    auto* chip = new ChoiceChip(
        toneName(t), selected,
        [this, t, selected] {
          if (!selected)
            context().send(GameAction("set_tone", Json{{"tone", std::string(nameOf(t))}}));
        },
        tones);
    chips->addWidget(chip);
  }
  chips->addStretch(1);
  return tones;
}

void StoryswapView::buildOptIn(QVBoxLayout* column, QWidget* body) {
  const Json& view = context().view();
  lead_ = boardText(
      teller_ ? QStringLiteral("Next up: you tell a story.")
              : QStringLiteral("Next up: ") + peerName_ + QStringLiteral(" tells a story."),
      TextRole::titleSmall, body);
  lead_->setObjectName(QStringLiteral("storyswap-next-up"));
  column->addWidget(lead_);
  column->addWidget(
      boardText(QStringLiteral("Pick a tone together. Either of you can lower it at any time."),
                TextRole::body, body));
  tones_ = toneChooser(body);
  column->addWidget(tones_);
  // The buttons copy this small lambda instead of referring to it, because it is a local that is
  // gone by the time somebody taps. It holds only the board's pointer, so it must not be called
  // after the board is destroyed.
  auto send = [this](const char* type) { context().send(GameAction(type, Json::object())); };
  // The own accept flag comes from the view and not from the tap. If the other player raises the
  // tone, the session clears both flags and the next build passes false here again.
  column->addWidget(new RoundOptIn(
      tone_, viewFlagOf(view, "accepts", context().selfId()), [send] { send("accept"); },
      [send] { send("decline"); }, body));
  status_ = live("storyswap-status",
                 peerName_ + (viewFlagOf(view, "accepts", context().peerId())
                                  ? QStringLiteral(" is ready.")
                                  : QStringLiteral(" has not answered yet.")),
                 TextRole::body, body);
  column->addWidget(status_);
}

void StoryswapView::buildTelling(QVBoxLayout* column, QWidget* body) {
  const Json& view = context().view();
  auto send = [this](const char* type) { context().send(GameAction(type, Json::object())); };
  lead_ = live("storyswap-heading",
               teller_ ? QStringLiteral("Tell your story out loud.")
                       : peerName_ + QStringLiteral(" is telling a story. Listen, then react."),
               TextRole::titleSmall, body);
  setAccessibleRole(lead_, QAccessible::Heading);
  column->addWidget(lead_);
  if (viewFlag(view, "skipNote")) {
    skipNote_ = live("storyswap-skip-note", QStringLiteral("The previous prompt was skipped."),
                     TextRole::body, body);
    column->addWidget(skipNote_);
  }
  std::vector<QWidget*> actions;
  // Only the teller gets the done button, as the session answers "not_teller" to the listener. The
  // card below offers skip to both roles, which the session allows.
  if (teller_) {
    done_ =
        new GameButton(ButtonLook::filled, QStringLiteral("I am done"), [send] { send("done"); });
    done_->setObjectName(QStringLiteral("storyswap-done"));
    actions.push_back(done_);
  }
  column->addWidget(new PromptCard(
      promptText(view), tone_, [send] { send("skip"); }, std::nullopt, std::move(actions), body));
  if (tone_ != ToneLevel::light) {
    // Goes down one step per tap, deep to medium and medium to light, so at light there is no
    // button. A way up is not offered here because the session refuses a raise outside the opt-in.
    const ToneLevel lower = tone_ == ToneLevel::deep ? ToneLevel::medium : ToneLevel::light;
    lighter_ = new GameButton(
        ButtonLook::text, QStringLiteral("Make it lighter"),
        [this, lower] {
          context().send(GameAction("set_tone", Json{{"tone", std::string(nameOf(lower))}}));
        },
        body);
    lighter_->setObjectName(QStringLiteral("storyswap-lighter"));
    column->addWidget(lighter_, 0, Qt::AlignLeft);
  }
}

void StoryswapView::buildReacting(QVBoxLayout* column, QWidget* body) {
  const Json& view = context().view();
  lead_ =
      boardText(teller_ ? QStringLiteral("Waiting for ") + peerName_ + QStringLiteral(" to react.")
                        : QStringLiteral("React to ") + peerName_ + QStringLiteral("'s story."),
                TextRole::titleSmall, body);
  lead_->setObjectName(QStringLiteral("storyswap-heading"));
  setAccessibleRole(lead_, QAccessible::Heading);
  column->addWidget(lead_);
  auto* card = new GameCard(QMargins(16, 16, 16, 16));
  auto* cardLayout = new QVBoxLayout(card);
  cardLayout->setContentsMargins(0, 0, 0, 0);
  cardLayout->addWidget(boardText(promptText(view), TextRole::titleMedium, card));
  column->addWidget(card);
  // Stickers and the next button are for the listener; the session answers "not_listener" to the
  // teller, who sees just the prompt and the reactions so far.
  if (!teller_) {
    auto* buttons = new QWidget(body);
    auto* wrap = new WrapLayout(8, 8, buttons);
    for (const auto& s : storyswapStickers()) {
      const std::string id = s.id;
      auto* b = symbolButton(
          s.symbol, QString::fromLatin1(s.label), ButtonLook::outlined,
          [this, id] {
            context().send(GameAction("react", Json{{"sticker", id}}));
          },
          buttons);
      b->setObjectName(QStringLiteral("storyswap-sticker-") + QString::fromStdString(id));
      stickers_.push_back(b);
      wrap->addWidget(b);
    }
    column->addWidget(buttons);
  }
  const std::vector<std::string> reactions = viewTexts(view, "reactions");
  if (!reactions.empty()) {
    reactions_ = new QWidget(body);
    reactions_->setObjectName(QStringLiteral("storyswap-reactions"));
    auto* wrap = new WrapLayout(6, 6, reactions_);
    // Collected from the chips, so what is spoken matches what is drawn, including the bare id of
    // an unknown sticker. Heart and wow give "Reactions: Heart, Wow".
    QStringList labels;
    for (const auto& r : reactions) {
      auto* chip = new StickerChip(r, reactions_);
      labels << chip->label();
      wrap->addWidget(chip);
    }
    setAccessibleRole(reactions_, QAccessible::Grouping);
    speak("storyswap-reactions", reactions_,
          QStringLiteral("Reactions: ") + labels.join(QStringLiteral(", ")));
    column->addWidget(reactions_);
  }
  if (!teller_) {
    next_ = new GameButton(
        ButtonLook::filled, QStringLiteral("Next story"),
        [this] { context().send(GameAction("next", Json::object())); }, body);
    next_->setObjectName(QStringLiteral("storyswap-next"));
    column->addWidget(next_, 0, Qt::AlignLeft);
  }
}

}  // namespace qv::games::content

/*
 * Draws the compliments board from the JSON view and turns taps into game actions. build() lays
 * out the sticker strip first, then the end card or the tone chooser with the panel for the
 * current phase, and the helpers read that same view again for their texts. Nothing here changes
 * the game: each button only sends a GameAction, and what comes of it shows when a later view is
 * built. The example field and the id of the card it was typed for carry over between builds, so
 * their handling in build() and givePanel() belongs together.
 */
#include "games_engine_content/compliments/ui/compliments_view.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <QPainter>

#include <array>
#include <functional>
#include <map>

#include "games_art/ui/art_elements.h"
#include "games_core/content_pack.h"
#include "games_core/json_read.h"
#include "games_engine_content/compliments/compliments_session.h"
#include "games_engine_content/text_clean.h"
#include "games_ui/ui/board/board_controls.h"
#include "games_ui/ui/board/game_view_container.h"

namespace qv::games::content {
namespace {

// iconFor() picks from this list by position, so moving or inserting a name changes the face that
// existing card ids get.
constexpr std::array<const char*, 24> kIcons = {
    "heart", "star",   "moon", "sun",  "leaf",  "flame",  "drop", "cloud",
    "bolt",  "key",    "bell", "gem",  "crown", "anchor", "flag", "note",
    "paw",   "flower", "cup",  "gift", "house", "boat",   "eye",  "smile"};

// Gives a reference into the view, or to a static null Json when the card is missing or no object.
// The result is therefore usable without a null check, but is_object() is the test for a real
// card, and the reference must not outlive the view.
const Json& cardOf(const Json& view) {
  static const Json none;
  const Json* card = member(view, "card");
  return card != nullptr && card->is_object() ? *card : none;
}

// Name and description of a card text, split at its first colon.
std::pair<QString, QString> splitTrait(const QString& text) {
  // Only the first colon splits: "Kind: helps: often" gives "Kind" and "helps: often". Without a
  // colon the whole text is the name and the description stays empty.
  const auto colon = text.indexOf(QLatin1Char(':'));
  if (colon < 0) return {text.trimmed(), QString()};
  return {text.left(colon).trimmed(), text.mid(colon + 1).trimmed()};
}

QWidget* cardFace(const QString& icon, QSize size, QWidget* parent) {
  auto* face = new games_art::ArtCardFace(icon, 0, parent);
  face->setFixedSize(size);
  return face;
}

// A sticker button: the sticker's card face above its name.
class StickerButton final : public QAbstractButton {
 public:
  StickerButton(const QString& icon, const QString& name, std::function<void()> onTap,
                QWidget* parent)
      : QAbstractButton(parent) {
    // The face and the label are both hidden from assistive technology, so the button is read
    // once, as "Send Heart sticker".
    setAccessibleName(QStringLiteral("Send ") + name + QStringLiteral(" sticker"));
    setCursor(Qt::PointingHandCursor);
    // Focus comes by Tab only, so a mouse click does not leave the focus outline of paintEvent()
    // behind.
    setFocusPolicy(Qt::TabFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(4);
    QWidget* face = cardFace(icon, {44, 62}, this);
    hideFromAccessibility(face);
    // The face and the label cover most of the button. Letting mouse events through them is what
    // makes a click on either count as a click on the button.
    face->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(face, 0, Qt::AlignHCenter);
    QLabel* label = plainLabel(name, TextRole::labelMedium, this);
    // A button's children would take its button text role.
    label->setForegroundRole(QPalette::WindowText);
    label->setAlignment(Qt::AlignHCenter);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    hideFromAccessibility(label);
    column->addWidget(label);
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
  }

 protected:
  // The child widgets show the content, so only the outline for hover or keyboard focus is drawn
  // here. The half pixel inset puts the one pixel pen on pixel centres, which keeps the straight
  // edges sharp and inside the widget.
  void paintEvent(QPaintEvent*) override {
    if (!underMouse() && !hasFocus()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(argbColor(gameThemeOf(this).scheme.outline), 1));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  }
  // paintEvent() reads underMouse() while painting, so entering and leaving must ask for a repaint
  // or the outline would lag behind the pointer.
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
};

// A hairline in the outline colour.
class Divider final : public QWidget {
 public:
  explicit Divider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    hideFromAccessibility(this);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The colour is looked up at each paint rather than stored, so a changed theme shows at the
    // next repaint.
    p.fillRect(rect(), argbColor(gameThemeOf(this).scheme.outline));
  }
};

QWidget* divider(QWidget* parent) {
  return new Divider(parent);
}

}  // namespace

// A view without a phase gives build() nothing to choose a panel by, so it gets the placeholder
// widget instead of a board.
QWidget* buildComplimentsView(QWidget* parent, const GameViewContext& context) {
  if (!hasPhase(context.view())) return new MissingGameView(parent);
  return new ComplimentsBoard(context, parent);
}

ComplimentsBoard::ComplimentsBoard(const GameViewContext& context, QWidget* parent)
    : ColumnBoard(context, parent) {
  setObjectName(QStringLiteral("compliments-board"));
  // The first refresh waits for this constructor because build() is virtual: a call made while the
  // base class is still being constructed would not reach the override here.
  refresh();
}

QString ComplimentsBoard::iconFor(const std::string& cardId) {
  bool digits = false;
  int n = 0;
  // Modulo as the digits come, so a long id cannot overflow.
  for (char c : cardId) {
    if (c < '0' || c > '9') continue;
    digits = true;
    // For "a125" n runs 1, 12, then 125 % 24 = 5, which is "flame". Other characters are skipped
    // and do not separate numbers, so "a1b2" counts as 12 and gives "crown".
    n = (n * 10 + (c - '0')) % static_cast<int>(kIcons.size());
  }
  return QString::fromLatin1(kIcons[digits ? static_cast<std::size_t>(n) : 0]);
}

QString ComplimentsBoard::stickerName(const std::string& sticker) {
  static const std::map<std::string, const char*> names = {
      {"heart", "Heart"},   {"star", "Star"}, {"smile", "Smile"}, {"sun", "Sun"},
      {"flower", "Flower"}, {"gift", "Gift"}, {"crown", "Crown"}, {"gem", "Gem"}};
  const auto it = names.find(sticker);
  return it != names.end() ? QString::fromLatin1(it->second) : qtext(sticker);
}

bool ComplimentsBoard::isGiver() const {
  return textAt(context().view(), "giver") == context().selfId();
}

QString ComplimentsBoard::authorName() const {
  const bool nextRound = textAt(context().view(), "phase") == "optin";
  // "You" needs exactly one of the two to be true. While reacting, the giver is the author; in the
  // opt-in, the player who is not named as giver wrote the last text. A giver looking at the
  // opt-in has true on both sides and so sees the peer's name.
  return isGiver() != nextRound ? QStringLiteral("You") : qtext(context().peerName());
}

void ComplimentsBoard::build(QVBoxLayout* column) {
  const Json& view = context().view();
  // A new card (a skip or the next round) starts an empty example.
  const Json& card = cardOf(view);
  std::optional<std::string> cardId = textAt(card, "id");
  // Comparing ids keeps a half typed example when the view is rebuilt for the same card, for
  // instance after a tone change that leaves the card in place. The id is remembered even while
  // field_ is still null, which it is until this player first gives.
  if (cardId != lastCard_) {
    lastCard_ = cardId;
    if (field_ != nullptr) field_->setText(QString());
  }
  QWidget* body = column->parentWidget();
  column->addWidget(stickerStrip(body));
  const std::string phase = textAt(view, "phase").value_or("");
  // The end card replaces the tone chooser, the panels and the End game button; only the sticker
  // strip stays above it.
  if (phase == "done") {
    column->addWidget(done(body));
    return;
  }
  column->addWidget(toneChooser(phase, body));
  if (phase == "optin") {
    optInPanel(column);
  } else if (phase == "give") {
    givePanel(column);
  } else {
    // Any phase other than the ones tested above lands here. reactPanel() adds nothing when the
    // view has no card.
    reactPanel(column);
  }
  auto* end = new GameButton(
      ButtonLook::text, QStringLiteral("End game"), [this] { context().send(GameAction("end")); },
      body);
  end->setObjectName(QStringLiteral("end-game"));
  column->addWidget(end, 0, Qt::AlignRight);
}

QWidget* ComplimentsBoard::stickerStrip(QWidget* parent) {
  const Json& view = context().view();
  const QString own = QStringLiteral("You: %1").arg(entryInt(view, "stickers", context().selfId()));
  // arg() binds to the literal before the name is joined on, so a "%1" inside a player's name is
  // left as it is.
  const QString peer = qtext(context().peerName()) +
                       QStringLiteral(": %1").arg(entryInt(view, "stickers", context().peerId()));
  QWidget* strip = spreadLabels(
      {{QStringLiteral("stickers-own"), own}, {QStringLiteral("stickers-peer"), peer}}, parent);
  strip->setObjectName(QStringLiteral("sticker-strip"));
  liveRegion(QStringLiteral("sticker-strip"), strip, QStringLiteral("Stickers received"),
             own + QLatin1Char('\n') + peer);
  return strip;
}

// Before a round all three tones can be chosen; during one only the current tone or a lighter one.
// With Medium selected (1), Light (0) stays open and Deep (2) is closed. The casts rely on
// ToneLevel counting light, medium, deep from 0, in the order of the labels.
QWidget* ComplimentsBoard::toneChooser(const std::string& phase, QWidget* parent) {
  const ToneLevel current = toneAt(context().view(), "tone");
  const int selected = static_cast<int>(current);
  const bool optin = phase == "optin";
  QWidget* chooser = segmentedChoice(
      QStringLiteral("Tone"),
      {QStringLiteral("Light"), QStringLiteral("Medium"), QStringLiteral("Deep")}, selected,
      [optin, selected](int i) { return optin || i <= selected; },
      [this, selected](int i) {
        // A tap on the tone already set sends nothing.
        if (i == selected) return;
        // These are the names the action carries and must stay in the same order as the labels
        // above, since both are picked by the index i.
        static constexpr std::array<const char*, 3> names = {"light", "medium", "deep"};
        context().send(GameAction("tone", Json{{"tone", names[static_cast<std::size_t>(i)]}}));
      },
      parent);
  chooser->setObjectName(QStringLiteral("tone"));
  return chooser;
}

void ComplimentsBoard::optInPanel(QVBoxLayout* column) {
  const Json& view = context().view();
  QWidget* body = column->parentWidget();
  // Before the first round there is no result to show. lastResult() can also return null later on,
  // when the view has no card.
  if (intAt(view, "round", 0) > 0) {
    if (QWidget* last = lastResult(body)) column->addWidget(last);
  }
  const ToneLevel tone = toneAt(view, "tone");
  auto* optIn = new RoundOptIn(
      tone, entryTrue(view, "accepted", context().selfId()),
      [this] {
        context().send(GameAction("optin", Json{{"accept", true}}));
      },
      [this] {
        context().send(GameAction("optin", Json{{"accept", false}}));
      },
      body);
  optIn->setObjectName(QStringLiteral("optin"));
  column->addWidget(optIn);
}

// Shows the round just played above the opt-in. The text, the sticker and the note about a pass
// each appear only if the view has them, so a round that ended without one simply gives a shorter
// box. Of the trait only the name is shown, not its description. Returns null without a card.
QWidget* ComplimentsBoard::lastResult(QWidget* parent) {
  const Json& view = context().view();
  const Json& card = cardOf(view);
  if (!card.is_object()) return nullptr;
  QVBoxLayout* column = nullptr;
  GameCard* box = cardWith(column, parent);
  box->setObjectName(QStringLiteral("last-result"));
  const auto [name, description] = splitTrait(qtext(textAt(card, "text").value_or("")));
  column->addWidget(textLine(name, TextRole::titleMedium, box));
  if (auto text = textAt(view, "text")) {
    QLabel* said =
        textLine(authorName() + QStringLiteral(": ") + qtext(*text), TextRole::body, box);
    said->setObjectName(QStringLiteral("last-compliment"));
    column->addWidget(said);
  }
  if (auto reaction = textAt(view, "reaction")) {
    auto* row = new QWidget(box);
    row->setObjectName(QStringLiteral("last-sticker"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    // The sticker id itself serves as the icon name here, while trait faces get theirs from
    // iconFor().
    QWidget* face = cardFace(qtext(*reaction), {32, 44}, row);
    hideFromAccessibility(face);
    line->addWidget(face);
    line->addWidget(plainLabel(stickerName(*reaction), TextRole::body, row));
    line->addStretch(1);
    column->addWidget(row);
  }
  if (isTrue(view, "lastPassed")) {
    column->addWidget(
        textLine(QStringLiteral("Passed on the last card. No worries."), TextRole::body, box));
  }
  return box;
}

QWidget* ComplimentsBoard::traitHeader(QWidget* parent) {
  const Json& card = cardOf(context().view());
  const auto [name, description] = splitTrait(qtext(textAt(card, "text").value_or("")));
  auto* header = new QWidget(parent);
  header->setObjectName(QStringLiteral("trait-header"));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  QWidget* face = cardFace(iconFor(textAt(card, "id").value_or("")), {56, 78}, header);
  face->setObjectName(QStringLiteral("trait-face"));
  row->addWidget(face, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  QLabel* title = textLine(name, TextRole::titleLarge, header);
  title->setObjectName(QStringLiteral("trait-name"));
  texts->addWidget(title);
  if (!description.isEmpty()) texts->addWidget(textLine(description, TextRole::body, header));
  texts->addStretch(1);
  row->addLayout(texts, 1);
  // One element for assistive technology.
  for (QWidget* child : header->findChildren<QWidget*>()) hideFromAccessibility(child);
  header->setAccessibleName(QStringLiteral("Compliment Cards card: ") + name +
                            QStringLiteral(". ") + description);
  setAccessibleRole(header, QAccessible::StaticText);
  return header;
}

// Both players see the card and the note about a skip. The receiver then gets only a waiting line,
// while the giver gets the field and the prompt with its send and skip buttons.
void ComplimentsBoard::givePanel(QVBoxLayout* column) {
  const Json& view = context().view();
  const Json& card = cardOf(view);
  if (!card.is_object()) return;
  QWidget* body = column->parentWidget();
  if (isTrue(view, "lastSkipped")) {
    column->addWidget(live(QStringLiteral("skipped"),
                           QStringLiteral("A card was skipped. Here is a new one."), TextRole::body,
                           body));
  }
  QVBoxLayout* inCard = nullptr;
  GameCard* box = cardWith(inCard, body);
  inCard->addWidget(traitHeader(box));
  column->addWidget(box);
  const QString peer = qtext(context().peerName());
  if (!isGiver()) {
    column->addWidget(live(QStringLiteral("waiting"),
                           peer + QStringLiteral(" is thinking of an example for you."),
                           TextRole::body, body, Qt::AlignCenter));
    return;
  }
  // The field is made once, on this player's first turn as giver, and added again by later builds.
  // A new one each time would lose the typed text whenever the view changes.
  if (field_ == nullptr) {
    field_ = new CountedField(QStringLiteral("Share a specific example of how they show it"),
                              kMaxExample, 2, 3, false, this);
    field_->setObjectName(QStringLiteral("example"));
    keep(field_);
  }
  column->addWidget(field_);
  auto* send = new GameButton(ButtonLook::filled, QStringLiteral("Send"), [this] {
    // A text the rules refuse (too short) leaves the board as it was.
    const std::string text = sanitizeComplimentText(field_->text().toStdString());
    context().send(GameAction("give", Json{{"text", text}}));
  });
  send->setObjectName(QStringLiteral("send"));
  // The prompt takes its tone from the card and not from the view's own tone, which is the one the
  // chooser shows.
  auto* prompt = new PromptCard(
      QStringLiteral("Give an example of how ") + peer + QStringLiteral(" shows this."),
      toneAt(card, "tone"), [this] { context().send(GameAction("skip")); },
      QStringLiteral("Skip this card"), {send}, body);
  column->addWidget(prompt);
}

// The receiver gets the sticker buttons and Pass, the giver a waiting line below the same card. In
// this phase authorName() gives the view's giver, so the compliment is signed "You" for its writer
// and with the peer's name for the receiver.
void ComplimentsBoard::reactPanel(QVBoxLayout* column) {
  const Json& view = context().view();
  if (!cardOf(view).is_object()) return;
  QWidget* body = column->parentWidget();
  QVBoxLayout* inCard = nullptr;
  GameCard* box = cardWith(inCard, body);
  inCard->addWidget(traitHeader(box));
  inCard->addWidget(divider(box));
  inCard->addWidget(
      live(QStringLiteral("compliment"),
           authorName() + QStringLiteral(": ") + qtext(textAt(view, "text").value_or("")),
           TextRole::body, box));
  column->addWidget(box);
  const QString peer = qtext(context().peerName());
  if (isGiver()) {
    column->addWidget(live(QStringLiteral("waiting"),
                           peer + QStringLiteral(" is choosing a sticker or passing."),
                           TextRole::body, body, Qt::AlignCenter));
    return;
  }
  QLabel* heading =
      textLine(QStringLiteral("Send a sticker back, or pass"), TextRole::titleSmall, body);
  setAccessibleRole(heading, QAccessible::Heading);
  column->addWidget(heading);
  auto* stickers = new QWidget(body);
  stickers->setObjectName(QStringLiteral("stickers"));
  auto* wrap = new WrapLayout(8, 8, stickers);
  // The buttons come from the session's own list, so a sticker added there shows up here without a
  // change. Its face needs an icon of the same name, and stickerName() falls back to the id.
  for (const std::string& sticker : ComplimentsSession::stickers())
    wrap->addWidget(stickerButton(sticker, stickers));
  column->addWidget(stickers);
  auto* pass = new GameButton(
      ButtonLook::outlined, QStringLiteral("Pass"), [this] { context().send(GameAction("pass")); },
      body);
  pass->setObjectName(QStringLiteral("pass"));
  column->addWidget(pass, 0, Qt::AlignLeft);
}

QWidget* ComplimentsBoard::stickerButton(const std::string& sticker, QWidget* parent) {
  auto* button = new StickerButton(
      qtext(sticker), stickerName(sticker),
      [this, sticker] {
        context().send(GameAction("react", Json{{"sticker", sticker}}));
      },
      parent);
  button->setObjectName(QStringLiteral("sticker-") + qtext(sticker));
  return button;
}

QWidget* ComplimentsBoard::done(QWidget* parent) {
  const Json& view = context().view();
  QVBoxLayout* column = nullptr;
  GameCard* box = cardWith(column, parent);
  box->setObjectName(QStringLiteral("end-card"));
  column->addWidget(textLine(QStringLiteral("Thanks for sharing"), TextRole::titleLarge, box));
  QString said = QStringLiteral("Thanks for sharing");
  // The note says that the game ended early but not who declined, although the view holds a value
  // for it.
  if (textAt(view, "declinedBy")) {
    const QString early = QStringLiteral("The game ended before the next round.");
    column->addWidget(textLine(early, TextRole::body, box));
    said += QLatin1Char('\n') + early;
  }
  // Adds one line to the box and the same words to the text for the live region, so both stay
  // alike. The captures by reference are fine because the lambda is called only within this
  // method. A line reads like "You: 5 shared, 4 stickers received".
  const auto line = [&](const QString& who, const std::string& id) {
    const QString text = who + QStringLiteral(": %1 shared, %2 stickers received")
                                   .arg(entryInt(view, "given", id))
                                   .arg(entryInt(view, "stickers", id));
    column->addWidget(textLine(text, TextRole::body, box));
    said += QLatin1Char('\n') + text;
  };
  line(QStringLiteral("You"), context().selfId());
  line(qtext(context().peerName()), context().peerId());
  liveRegion(QStringLiteral("end-card"), box, said);
  return box;
}

}  // namespace qv::games::content

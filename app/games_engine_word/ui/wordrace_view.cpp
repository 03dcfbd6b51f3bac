/*
 * Turns the game's JSON view and the player's local picks into widgets. Picks are tile indexes in
 * word order; a second set records which word positions have their letter in place, and a third
 * list gives the display order of the tiles. Taps, landings, resizes and new views change this
 * state and then call sync(), which brings the widgets into line with it. refresh() first compares
 * the new view with the last one to find refusals and new words. On a stage letters and words fly
 * before they appear; elsewhere they appear at once.
 */
#include "games_engine_word/ui/wordrace_view.h"

#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/clock.h"
#include "base/ui/kept_text.h"
#include "games_art/ui/art_elements.h"
#include "games_core/game_action.h"
#include "games_core/json_read.h"
#include "games_engine_word/ui/word_board_kit.h"
#include "games_ui/stage/choreo/stage_choreo.h"
#include "games_ui/stage/choreo/ui/choreo_owned_view.h"
#include "games_ui/stage/choreo/ui/choreo_react.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/liquid/ui/liquid_surface.h"
#include "games_ui/stage/ui/text/stage_type.h"
#include "games_ui/ui/board/game_view_container.h"
#include "games_ui/ui/board/game_widgets.h"

namespace qv::games::word {
namespace {

using stage::ChoreoMove;
using stage::ChoreoRole;
using stage::PackPalette;

constexpr stage::Argb kOffStageInk = 0xFFEEF5FF;

// Null, a value that is not a number and a number that truncatedOf cannot give all yield the
// fallback, so callers can pass a member lookup straight in.
std::int64_t numberOr(const Json* v, std::int64_t fallback) {
  if (v == nullptr || !v->is_number()) return fallback;
  return truncatedOf(*v).value_or(fallback);
}

// 0 stands for no notice: it comes back when the notice is absent, is not an object or has no
// numeric seq. refresh() relies on this and ignores a seq of 0.
std::int64_t seqOf(const Json& view) {
  const Json* n = member(view, "notice");
  return n != nullptr && n->is_object() ? numberOr(member(*n, "seq"), 0) : 0;
}

const Json* noticeOf(const Json& view) {
  const Json* n = member(view, "notice");
  return n != nullptr && n->is_object() ? n : nullptr;
}

// A missing table or an id that is not in it reads as 0, so a seat without an entry shows as 0
// points.
std::int64_t seatValue(const Json& view, std::string_view key, const std::string& id) {
  const Json* m = member(view, key);
  if (m == nullptr || !m->is_object()) return 0;
  return numberOr(member(*m, id), 0);
}

QString upperText(const std::string& s) {
  return qstr(s).toUpper();
}

}  // namespace

bool wordraceCanShow(const Json& view) {
  const Json* tiles = member(view, "tiles");
  if (tiles == nullptr || !tiles->is_array() || tiles->empty()) return false;
  // The board has a key and a cue for twelve tiles; the view is the peer's.
  if (tiles->size() > static_cast<std::size_t>(kRaceTileKeys)) return false;
  return std::all_of(tiles->begin(), tiles->end(), [](const Json& t) {
    if (!t.is_string()) return false;
    const std::string& s = t.get_ref<const std::string&>();
    // The size is in bytes, so a letter that takes more than one byte in UTF-8 is refused. The
    // cast matters because isalpha is undefined for negative char values.
    return s.size() == 1 && std::isalpha(static_cast<unsigned char>(s[0]));
  });
}

// An unlisted or empty reason gives the general text; the raw reason is not put on screen.
QString wordraceRefusal(const std::string& reason) {
  static const std::map<std::string, const char*> kTexts = {
      {"too_short", "Too short: use at least 3 letters."},
      {"not_on_tiles", "Those letters are not on the tiles."},
      {"not_a_word", "Not in the word list."},
      {"already_found", "You already found that word."},
      {"taken", "Your opponent found that word first."},
      {"time_up", "Time is up for this round."},
      {"bad_word", "That is not a valid entry."},
  };
  const auto it = kTexts.find(reason);
  return QString::fromUtf8(it != kTexts.end() ? it->second : "Not accepted.");
}

// Works out the sizes from the board's width and the window's height. At 360 by 640 the column is
// 336; the width allows (336 - 18) / 3 = 106 a tile and the height (332.8 - 24) / 3 = 102.9, so
// the tile is 102.9. The 18 is the two gaps of 9 between three tiles and has to match the grid's
// spacing.
RaceLayout raceLayout(double width, double screenHeight) {
  RaceLayout l;
  l.wide = width >= 700;
  l.shortScreen = screenHeight < 460;
  l.column = l.wide ? std::min((width - 24) * 0.52, 480.0) : std::min(width - 24, 520.0);
  const double byHeight = l.shortScreen ? (screenHeight - 214) / 3 : (screenHeight * 0.52 - 24) / 3;
  // The floor of 40 wins over the height: a window 300 high would allow only (300 - 214) / 3 =
  // 28.7.
  l.tile = std::clamp(std::min((l.column - 18) / 3, byHeight), 40.0, 132.0);
  l.maxWidth = l.wide ? 1100 : 560;
  l.padding = l.shortScreen ? 4 : 12;
  return l;
}

// Shares the column among n slots after taking off the banner's side padding (12 + 12) and the
// gaps of 4 between slots; both must follow the constructor's values. Nine slots in a column of
// 336 get (336 - 24 - 32) / 9 = 31.1 each. At least one slot is assumed, which keeps the division
// valid.
double raceSlotWidth(double column, int n) {
  n = std::max(n, 1);
  return std::clamp((column - 24 - 4.0 * (n - 1)) / n, 24.0, 52.0);
}

// --- RaceTile ---

RaceTile::RaceTile(std::function<void(int)> tap, QWidget* parent)
    : QAbstractButton(parent), tap_(std::move(tap)) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_NoSystemBackground);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  connect(this, &QAbstractButton::clicked, this, [this] {
    // A checkable button has already flipped its state when clicked arrives. Putting it back to
    // the last inputs means a tap the board turns down, such as one past the pick limit, leaves no
    // mark.
    setChecked(in_.place.has_value());  // the board decides
    if (in_.live && tap_) tap_(in_.index);
  });
}

// Brings the tile to the given inputs and does nothing when they are unchanged, which keeps the
// frequent syncs cheap. The built_ flag lets the first call through even if the inputs equal the
// defaults.
void RaceTile::setInputs(const Inputs& in) {
  if (built_ && in == in_) return;
  // Only a change of stage or style needs another kind of face. A pick, a new letter or a new size
  // updates the face in place.
  const bool rebuild = !built_ || in.stage != in_.stage || in.style != in_.style;
  in_ = in;
  built_ = true;
  setObjectName(QStringLiteral("race-tile-%1").arg(in_.index));
  setFixedSize(in_.size, in_.size);
  setEnabled(in_.live);
  setChecked(in_.place.has_value());
  QString name = QStringLiteral("Letter ") + in_.letter;
  if (in_.place) name += QStringLiteral(", selected as letter %1").arg(*in_.place);
  setAccessibleName(name);
  const QString up = in_.letter.toUpper();
  const QString place = in_.place ? QString::number(*in_.place) : QString();
  if (rebuild) {
    // The labels sit inside the face, so their pointers are dropped with it and nothing below can
    // touch a retired label.
    if (face_ != nullptr) retire(face_);
    face_ = nullptr;
    letter_ = place_ = nullptr;
  }
  if (in_.stage) {
    // Style must be set whenever stage is true; syncTiles() fills both from the same choreo.
    const PackPalette& palette = PackPalette::of(*in_.style);
    stage::LiquidSurfaceOptions o;
    o.role = stage::LiquidRole::tile;
    o.selected = in_.place.has_value();
    o.phaseIndex = in_.index;
    o.breathe = true;
    o.pressable = true;
    o.padding = QMargins(0, 0, 0, 0);
    QColor faded = QColor::fromRgba(palette.text);
    faded.setAlphaF(0.7f);
    if (face_ == nullptr) {
      letter_ = displayLabel(up, in_.style, palette.text, 0.5 * in_.size);
      face_ = new stage::LiquidSurface(letter_, o, this);
      // Presses have to pass through the face to reach the button beneath it, which owns the
      // click.
      face_->setAttribute(Qt::WA_TransparentForMouseEvents);
      layout()->addWidget(face_);
    } else {
      static_cast<stage::LiquidSurface*>(face_)->setOptions(o);
    }
    // A picked tile's letter sits in the word row: the tile shows its place.
    letter_->setText(in_.place ? place : up);
    // The place number is faded and smaller than a letter: on a tile of 100 it is drawn at 30
    // instead of 50.
    setDisplayStyle(letter_, in_.style, in_.place ? faded.rgba() : palette.text,
                    (in_.place ? 0.3 : 0.5) * in_.size);
    return;
  }
  if (face_ == nullptr) {
    letter_ = new ui::KeptLabel;
    letter_->setAlignment(Qt::AlignCenter);
    letter_->setTextFormat(Qt::PlainText);
    auto* art = new games_art::ArtTile(0, letter_, false, this);
    art->setAttribute(Qt::WA_TransparentForMouseEvents);
    place_ = new ui::KeptLabel(art);
    place_->setTextFormat(Qt::PlainText);
    face_ = art;
    layout()->addWidget(face_);
  }
  // The cast holds because a change between stage and no stage forces a rebuild, so a face kept
  // until here was made by the branch above.
  auto* art = static_cast<games_art::ArtTile*>(face_);
  art->setHighlighted(in_.place.has_value());
  setTextColour(letter_, QColor::fromRgba(kOffStageInk));
  setTextColour(place_, QColor::fromRgba(kOffStageInk));
  QFont f = letter_->font();
  f.setBold(true);
  f.setPixelSize(std::max(1, static_cast<int>(0.46 * in_.size)));
  letter_->setFont(f);
  letter_->setText(up);
  f.setPixelSize(12);
  place_->setFont(f);
  place_->setText(place);
  place_->adjustSize();
  // Sits in the top right corner, 6 pixels in from the edge. The label must have been resized to
  // its text first, because its width sets the position.
  place_->move(in_.size - 6 - place_->width(), 4);
  place_->setVisible(in_.place.has_value());
  if (in_.place) {
    auto* fade = new QGraphicsOpacityEffect(art);
    fade->setOpacity(0.55);
    // The widget owns its effect and deletes the one it had, so setting a new effect on each
    // update leaves none behind.
    art->setGraphicsEffect(fade);
  } else {
    art->setGraphicsEffect(nullptr);
  }
}

// --- WordraceView ---

QWidget* buildWordraceView(QWidget* parent, const GameViewContext& context) {
  // The view is checked before the board is built, and an unusable one gets the placeholder widget
  // instead.
  if (!wordraceCanShow(context.view())) return new MissingGameView(parent);
  return new WordraceView(context, parent);
}

// Creates each lasting part once. Several start without a parent because arrange() places them in
// the page, and moves them again when the page changes shape. Slots and tiles are made for the
// largest deal, so later views only show, hide and update them.
WordraceView::WordraceView(const GameViewContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
  setObjectName(QStringLiteral("wordrace-view"));
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  scroll_ = boardScrollArea(this);
  l->addWidget(scroll_);

  header_ = new QWidget;
  auto* hl = new QVBoxLayout(header_);
  hl->setContentsMargins(0, 0, 0, 0);
  round_ = new LiveText(QString(), TextRole::titleLarge, header_, Qt::AlignCenter);
  round_->setObjectName(QStringLiteral("race-round"));
  hl->addWidget(round_);
  auto* scoreRow = new QHBoxLayout;
  for (int i = 0; i < 2; ++i) {
    scores_[i] = new LiveText(QString(), TextRole::labelLarge, header_, Qt::AlignCenter);
    scores_[i]->setObjectName(QStringLiteral("race-score-%1").arg(i));
    scoreRow->addWidget(scores_[i], 1);
  }
  hl->addLayout(scoreRow);
  lastRound_ = new LiveText(QString(), TextRole::small, header_, Qt::AlignCenter);
  lastRound_->setObjectName(QStringLiteral("race-last-round"));
  hl->addWidget(lastRound_);

  // The word row: slots on the stage, a text elsewhere.
  auto* rowBox = new QWidget;
  auto* rl = new QVBoxLayout(rowBox);
  rl->setContentsMargins(0, 0, 0, 0);
  slotRow_ = new QWidget(rowBox);
  auto* sl = new QHBoxLayout(slotRow_);
  sl->setContentsMargins(0, 0, 0, 0);
  sl->setSpacing(4);
  sl->addStretch(1);
  for (int i = 0; i < kRaceTileKeys; ++i) {
    slotLabels_[i] = new ui::KeptLabel;
    slotLabels_[i]->setAlignment(Qt::AlignCenter);
    slotLabels_[i]->setTextFormat(Qt::PlainText);
    stage::LiquidSurfaceOptions o;
    o.role = stage::LiquidRole::chip;
    o.padding = QMargins(0, 0, 0, 0);
    slots_[i] = new stage::LiquidSurface(slotLabels_[i], o);
    // Cue i belongs to word position i, not to a tile: flyIn() fires it when a letter lands there.
    slotReacts_[i] = new stage::ChoreoReact(slotCues_[i], slots_[i], slotRow_);
    slotReacts_[i]->setObjectName(QStringLiteral("race-slot-%1").arg(i));
    sl->addWidget(slotReacts_[i]);
  }
  sl->addStretch(1);
  rl->addWidget(slotRow_);
  wordText_ = new ui::KeptLabel(rowBox);
  wordText_->setTextFormat(Qt::PlainText);
  wordText_->setAlignment(Qt::AlignCenter);
  rl->addWidget(wordText_);
  stage::LiquidSurfaceOptions banner;
  banner.role = stage::LiquidRole::banner;
  banner.padding = QMargins(12, 8, 12, 8);
  banner.breathe = true;
  banner.pressable = true;
  // Both forms of the word row live in this one surface, and syncWordRow() shows one of them.
  wordSurface_ = new stage::LiquidSurface(rowBox, banner);
  wordSurface_->setMinimumHeight(52);
  wordReact_ = new stage::ChoreoReact(wordCue_, wordSurface_);
  wordReact_->setObjectName(QStringLiteral("race-word"));
  setAccessibleRole(wordReact_, QAccessible::StaticText);

  feedback_ = new LiveText(QString(), TextRole::body, nullptr, Qt::AlignCenter);
  feedback_->setObjectName(QStringLiteral("race-feedback"));
  feedback_->setFixedHeight(40);

  tileGrid_ = new QWidget;
  tileGrid_->setObjectName(QStringLiteral("race-tiles"));
  tileLayout_ = new QGridLayout(tileGrid_);
  tileLayout_->setContentsMargins(0, 0, 0, 0);
  tileLayout_->setSpacing(9);
  for (int i = 0; i < kRaceTileKeys; ++i) {
    // The index a tile reports comes from its inputs and is its place in the deal. Shuffling moves
    // the tile to another cell but leaves that index alone.
    tiles_[i] = new RaceTile([this](int t) { toggle(t); }, tileGrid_);
    tiles_[i]->hide();
  }

  buttonRow_ = new QWidget;
  auto* bl = new WrapLayout(8, 8, buttonRow_);
  bl->setCentred(true);
  buttons_[0] =
      new GameButton(ButtonLook::outlined, QStringLiteral("Delete"), [this] { removeLast(); });
  buttons_[1] = new GameButton(ButtonLook::outlined, QStringLiteral("Clear"), [this] { clear(); });
  buttons_[2] =
      new GameButton(ButtonLook::outlined, QStringLiteral("Shuffle tiles"), [this] { shuffle(); });
  buttons_[3] = new GameButton(ButtonLook::filled, QStringLiteral("Submit"), [this] { submit(); });
  const GameIcon icons[4] = {GameIcon::backspace, GameIcon::clear, GameIcon::shuffle,
                             GameIcon::check};
  for (int i = 0; i < 4; ++i) {
    buttons_[i]->setIcon(icons[i], 18);
    buttons_[i]->setParent(buttonRow_);
    bl->addWidget(buttons_[i]);
  }

  foundBox_ = new QWidget;
  auto* fl = new QVBoxLayout(foundBox_);
  fl->setContentsMargins(0, 0, 0, 0);
  foundTitle_ = plainLabel(new ui::KeptLabel(foundBox_), QString(), TextRole::titleSmall);
  foundTitle_->setObjectName(QStringLiteral("race-found-title"));
  fl->addWidget(foundTitle_);
  noWords_ =
      plainLabel(new ui::KeptLabel(foundBox_), QStringLiteral("No words yet"), TextRole::body);
  fl->addWidget(noWords_);
  chipArea_ = new QWidget(foundBox_);
  auto* cl = new WrapLayout(6, 6, chipArea_);
  (void)cl;
  fl->addWidget(chipArea_);

  // The opening view counts as already seen. Without these two lines the first refresh() could
  // replay an old refusal or fly in words found before the board was opened.
  last_ = context_.view();
  seenFound_ = static_cast<int>(found().size());
  arrange();
  sync();
}

WordraceView::~WordraceView() {
  // Done in the body because the members are destroyed only after it ends.
  owned_.attach(nullptr);
}

// Reads the letters afresh on each call. The list is capped at kRaceTileKeys because its indexes
// are used on the fixed tile and slot arrays.
std::vector<std::string> WordraceView::tiles() const {
  std::vector<std::string> out;
  const Json* t = member(context_.view(), "tiles");
  if (t == nullptr || !t->is_array()) return out;
  for (const Json& v : *t) {
    if (out.size() == static_cast<std::size_t>(kRaceTileKeys)) break;
    // An entry that is not a string becomes an empty letter instead of being skipped, so the
    // indexes after it still match the deal.
    out.push_back(v.is_string() ? v.get<std::string>() : std::string());
  }
  return out;
}

// Entries that are not objects are skipped, while a missing word or finder is kept as empty text.
// The position in this list is the index that chips, cues and arriving_ share, so they all have to
// use this list and not the raw JSON.
std::vector<WordraceView::Found> WordraceView::found() const {
  std::vector<Found> out;
  const Json* f = member(context_.view(), "found");
  if (f == nullptr || !f->is_array()) return out;
  for (const Json& e : *f) {
    if (!e.is_object()) continue;
    const Json* w = member(e, "word");
    const Json* b = member(e, "by");
    out.push_back({w != nullptr && w->is_string() ? w->get<std::string>() : std::string(),
                   b != nullptr && b->is_string() ? b->get<std::string>() : std::string()});
  }
  return out;
}

bool WordraceView::live() const {
  return !context_.finished();
}

bool WordraceView::onStage() const {
  return stage::StageChoreo::of(this).has_value();
}

// Spells the picks in the order they were tapped, in lower case. This is the form submit() sends;
// the upper case is for display only. With tiles C, A, T and picks 2, 1, 0 the word is "tac".
QString WordraceView::word() const {
  const auto t = tiles();
  QString w;
  for (int i : picked_) {
    if (i < static_cast<int>(t.size())) w += qstr(t[static_cast<std::size_t>(i)]).toLower();
  }
  return w;
}

RaceTile* WordraceView::tile(int index) const {
  return index >= 0 && index < kRaceTileKeys ? tiles_[index] : nullptr;
}

QWidget* WordraceView::slotBox(int position) const {
  return position >= 0 && position < kRaceTileKeys ? slotReacts_[position] : nullptr;
}

QWidget* WordraceView::wordRow() const {
  return wordReact_;
}

QWidget* WordraceView::chip(int index) const {
  return index >= 0 && index < static_cast<int>(chips_.size()) ? chips_[index] : nullptr;
}

// Made on first use and held by pointer, so the cue stays at the same address when the chip at
// this index is rebuilt around it.
stage::ChoreoCue& WordraceView::chipCue(int index) {
  auto& cue = chipCues_[index];
  if (!cue) cue = std::make_unique<stage::ChoreoCue>();
  return *cue;
}

QSize WordraceView::sizeHint() const {
  return boardPageHint(scroll_, width()).value_or(QWidget::sizeHint());
}

void WordraceView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Attaching comes before the sync, since the tiles, the word row and the chips are all drawn
  // differently when a stage is found.
  stage::attachToStage(owned_, this);
  sync();
}

void WordraceView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange();
  // Tile and slot sizes depend on the new measurements even when arrange() keeps the page as it
  // is, so the full sync follows.
  sync();
}

// Brings the local picks into line with the view. A new deal is recognised by its letters in
// order: a changed string drops the picks and resets the display order, while the same string
// keeps both. It runs at the start of each sync, so it must change nothing when the view has not
// moved.
void WordraceView::syncWithView() {
  const auto t = tiles();
  std::string key;
  for (const auto& s : t) key += s;
  if (key != tilesKey_) {
    tilesKey_ = key;
    picked_.clear();
    landed_.clear();
    order_.resize(t.size());
    // Shows the tiles in dealt order until shuffle() is used; nine tiles give 0 to 8.
    std::iota(order_.begin(), order_.end(), 0);
  }
  const Json* notice = noticeOf(context_.view());
  if (notice == nullptr) return;
  const std::int64_t seq = numberOr(member(*notice, "seq"), 0);
  // Each notice is acted on once. Otherwise an accepted word, still in the view, would wipe the
  // letters tapped after it at the next sync.
  if (seq == lastNotice_) return;
  lastNotice_ = seq;
  // A refusal keeps the letters, so the player can mend the word.
  if (isTrue(*notice, "ok")) {
    picked_.clear();
    landed_.clear();
  }
}

// Takes in a changed view. It works out what is new against the last one, starts the matching
// effects and then syncs.
void WordraceView::refresh() {
  const Json& view = context_.view();
  const std::int64_t before = seqOf(last_);
  const std::int64_t now = seqOf(view);
  // Both sequence numbers have to be read before this line, as it overwrites the view they are
  // compared with.
  last_ = view;
  const Json* notice = noticeOf(view);
  if (notice != nullptr && now != before && now != 0 && !isTrue(*notice, "ok")) rejected();
  const auto list = found();
  const int n = static_cast<int>(list.size());
  // Only growth brings new words: from 3 seen to 5 now, indexes 3 and 4 are fresh. A list that is
  // shorter, as after a reset, just lowers the count below.
  if (seenFound_ >= 0 && seenFound_ < n) {
    std::vector<std::pair<int, Found>> fresh;
    for (int i = seenFound_; i < n; ++i) {
      // Marked before the sync at the end, so the new chip is created invisible and does not flash
      // up ahead of its flight.
      arriving_.insert(i);
      fresh.emplace_back(i, list[static_cast<std::size_t>(i)]);
    }
    // The flight needs the chip's position, and the chip is created by the sync below and laid out
    // after that. Hence the wait for a frame. The entries are copied because the list is local.
    afterFrame(this, [this, fresh] {
      for (const auto& [i, entry] : fresh) newWord(i, entry);
    });
  }
  seenFound_ = n;
  // Drops marks past the end, so that a later word which reuses such an index is not hidden by an
  // old mark.
  std::erase_if(arriving_, [n](int i) { return i >= n; });
  sync();
}

// Adds the shake and the reject effect on a stage. The refusal's text is set by sync() and shows
// with or without one.
void WordraceView::rejected() {
  const auto choreo = stage::StageChoreo::of(this);
  if (!choreo) return;
  wordCue_.fire(ChoreoMove::jolt);
  if (const auto at = choreo->centreOf(wordReact_)) choreo->reject(*at);
}

QSizeF WordraceView::glyphSize(int position) const {
  QWidget* s = slotBox(position);
  // A slot that has no size yet gives 36 by 36, so the flying letter still has something to be
  // drawn in.
  if (s == nullptr || s->width() <= 0 || s->height() <= 0) return {36, 36};
  return QSizeF(s->size());
}

// Makes the flying copy of a tile's letter; the caller has to start it and delete it when it
// lands.
QWidget* WordraceView::tileGlyph(int t, QSizeF size) {
  const auto choreo = stage::StageChoreo::of(this);
  const auto list = tiles();
  const QString letter = t < static_cast<int>(list.size())
                             ? qstr(list[static_cast<std::size_t>(t)]).toUpper()
                             : QString();
  return flightChip(this, letter, stage::LiquidRole::tile, std::nullopt,
                    choreo ? choreo->palette().text : kOffStageInk, 0.5 * size.width(), size);
}

// A tap on a free tile adds it to the end of the word. A tap on a picked tile takes it out
// together with the letters after it: with picks 4, 1, 7, 2 a tap on 7 finds p = 2 and leaves 4,
// 1. Indexes out of range and taps after the game has finished are ignored.
void WordraceView::toggle(int t) {
  if (!live()) return;
  if (t < 0 || t >= static_cast<int>(tiles().size())) return;
  const auto at = std::find(picked_.begin(), picked_.end(), t);
  const auto choreo = stage::StageChoreo::of(this);
  if (at == picked_.end()) {
    if (static_cast<int>(picked_.size()) >= kMaxPicked) return;
    const int position = static_cast<int>(picked_.size());
    picked_.push_back(t);
    if (!choreo) {
      // With no flight to wait for, the letter counts as landed at once and the sync shows it.
      landed_.insert(position);
    } else {
      // On a stage the pick is made now but its slot stays blank until the flight lands. The frame
      // in between gives the slot time to be laid out.
      afterFrame(this, [this, t, position] { flyIn(t, position); });
    }
    sync();
    return;
  }
  const int p = static_cast<int>(at - picked_.begin());
  if (choreo) {
    for (int k = 0; p + k < static_cast<int>(picked_.size()); ++k) {
      const int position = p + k;
      // A letter still on its way in is not in its slot, so there is nothing to fly back.
      if (!landed_.count(position)) continue;
      const auto from = choreo->centreOf(slotBox(position));
      const auto to = choreo->centreOf(tile(picked_[static_cast<std::size_t>(position)]));
      // Without both ends known the letter simply vanishes from the row; the pick is removed all
      // the same.
      if (!from || !to) continue;
      const QSizeF size = glyphSize(position);
      QWidget* glyph = tileGlyph(picked_[static_cast<std::size_t>(position)], size);
      stage::FlyOptions o;
      o.quiet = true;
      o.fast = 1.7;
      // Letters leave one after another: the first at once, the third after two gaps.
      o.delayMs = kFlyBackGapMs * k;
      o.onLand = [glyph = QPointer<QWidget>(glyph)] {
        if (glyph) glyph->deleteLater();
      };
      choreo->fly(glyph, *from, size, *to, std::move(o));
    }
  }
  // The cut comes after the loop, which still reads the tile index of each letter it sends back.
  // The landed positions must be cut at the same point, or a new letter there would show before it
  // arrives.
  picked_.resize(static_cast<std::size_t>(p));
  std::erase_if(landed_, [p](int position) { return position >= p; });
  sync();
}

void WordraceView::flyIn(int t, int position) {
  // The letter may have gone again before the frame.
  auto stillThere = [this, t, position] {
    // Both position and tile are compared, since another letter may have taken the same position
    // in the meantime.
    return position < static_cast<int>(picked_.size()) &&
           picked_[static_cast<std::size_t>(position)] == t;
  };
  if (!stillThere()) return;
  const auto choreo = stage::StageChoreo::of(this);
  auto centre = [&](QWidget* w) -> std::optional<QPointF> {
    if (!choreo) return std::nullopt;
    if (auto c = choreo->centreOf(w)) return c;
    // A tile or slot that cannot be located is replaced by the middle of the board, so the flight
    // can still run.
    return choreo->centreOf(this);
  };
  const auto from = centre(tile(t));
  const auto to = centre(slotBox(position));
  if (!from || !to) {
    // With no route for a flight the letter lands directly. If this step were missing, its slot
    // would stay blank.
    landed_.insert(position);
    sync();
    return;
  }
  const QSizeF size = glyphSize(position);
  QWidget* glyph = tileGlyph(t, size);
  stage::FlyOptions o;
  o.role = ChoreoRole::mine;
  o.cell = 1.6 * size.width();
  o.onLand = [self = QPointer<WordraceView>(this), glyph = QPointer<QWidget>(glyph), stillThere,
              position] {
    // The glyph goes first, before the checks below, so it is cleaned up even when its letter was
    // taken back in flight.
    if (glyph) glyph->deleteLater();
    // The order counts: stillThere reads the view through a plain this, so it may run only after
    // the guarded pointer has shown that the view exists.
    if (!boardShown(self) || !stillThere()) return;
    self->landed_.insert(position);
    self->slotCues_[static_cast<std::size_t>(position)].fire(ChoreoMove::pop);
    if (const auto c = stage::StageChoreo::of(self)) c->tick();
    self->sync();
  };
  choreo->fly(glyph, *from, size, *to, std::move(o));
}

// Toggling the last pick cuts off that letter alone, with its flight back.
void WordraceView::removeLast() {
  if (!picked_.empty()) toggle(picked_.back());
}

// Toggling the first pick cuts the word at position 0, so the whole word goes and the landed
// letters fly home in turn.
void WordraceView::clear() {
  if (!picked_.empty()) toggle(picked_.front());
}

// The word is untouched, because picks are stored as tile indexes and not as cells of the grid.
void WordraceView::shuffle() {
  if (!live()) return;
  // Only this player's display moves: the platform's random, not the deal's.
  std::shuffle(order_.begin(), order_.end(), *QRandomGenerator::global());
  sync();
}

// The letters stay picked after sending. They are cleared when a notice with ok arrives, in
// syncWithView(). The limit of three is the same one that enables the Submit button.
void WordraceView::submit() {
  if (!live() || picked_.size() < 3) return;
  context_.send(GameAction("submit", Json{{"word", word().toStdString()}}));
}

// Flies a found word to its chip, which sync() has already placed invisibly. Own words leave from
// the word row and the other player's from the opponent side.
void WordraceView::newWord(int index, Found entry) {
  const bool own = entry.by == context_.selfId();
  const auto choreo = stage::StageChoreo::of(this);
  QWidget* box = chip(index);
  auto show = [this, index] {
    arriving_.erase(index);
    sync();
  };
  const auto at = choreo && box != nullptr ? choreo->centreOf(box) : std::nullopt;
  const auto rect = choreo && box != nullptr ? choreo->rectOf(box) : std::nullopt;
  if (!at || !rect) {
    // With no stage or no chip to aim at, the mark is removed and the chip appears at once;
    // otherwise it would stay invisible.
    show();
    return;
  }
  const auto row = choreo->rectOf(wordReact_);
  const QPointF from = own ? (row ? row->center() : *at) : choreo->opponentSide();
  // Slightly larger than the chip, and never narrower than 96, so a short word is still easy to
  // follow in the air.
  const QSizeF size(std::max(rect->width(), 96.0), rect->height() + 8);
  const PackPalette& palette = choreo->palette();
  // The tint is chosen as in syncFound(), so the flying word and the chip it becomes have the same
  // colours.
  const ChipColours colours = chipColours(own ? palette.good : palette.secondary);
  int streak = 0;
  if (own) {
    const std::int64_t now = animationClock(this, context_).monotonicMs();
    // The division drops the part of a second, so a word leaves the window only once it is a full
    // second older than kStreakWindowS.
    std::erase_if(recentOwn_, [now](std::int64_t t) { return (now - t) / 1000 > kStreakWindowS; });
    // Counted before this word is added: the first own word gives 0 and no streak, the second
    // gives 1, and the fourth and later ones within the window give 3.
    streak = std::min(static_cast<int>(recentOwn_.size()), 3);
    recentOwn_.push_back(now);
  }
  QWidget* glyph = flightChip(this, upperText(entry.word), stage::LiquidRole::chip, colours.tint,
                              colours.ink, 16, size);
  stage::FlyOptions o;
  o.role = own ? ChoreoRole::good : ChoreoRole::opponent;
  o.strong = own;
  o.cell = 2.2 * rect->height();
  const QPointF target = *at;
  o.onLand = [self = QPointer<WordraceView>(this), glyph = QPointer<QWidget>(glyph), index, streak,
              target] {
    if (glyph) glyph->deleteLater();
    if (!boardShown(self)) return;
    // The mark must be gone before the sync below, which is what makes the chip visible in the
    // glyph's place.
    self->arriving_.erase(index);
    self->chipCue(index).fire(ChoreoMove::pop);
    if (streak > 0) {
      playStreak(self, self->context_, target, streak, self->streaks_);
    }
    self->sync();
  };
  choreo->fly(glyph, from, size, target, std::move(o));
  // The time at which the word reaches its chip. The effects that follow are delayed by it instead
  // of being started from onLand.
  const int landsMs = choreo->sig().windUpMs + choreo->sig().travelMs;
  if (own) {
    const Json* notice = noticeOf(context_.view());
    const Json* points = notice != nullptr ? member(*notice, "points") : nullptr;
    // The points are taken from the view's notice, and without a number there no label is flown.
    if (points != nullptr && points->is_number()) {
      QWidget* label =
          flightChip(this, QStringLiteral("+%1").arg(numberOr(points, 0)), stage::LiquidRole::chip,
                     std::nullopt, palette.good, 22, {72, 30});
      // Replaces the selected look that flightChip gave it with a colour of zero alpha.
      static_cast<stage::LiquidSurface*>(label)->setOptions(
          {.role = stage::LiquidRole::chip, .color = 0x00000000});
      stage::FlyOptions p;
      p.role = ChoreoRole::good;
      p.quiet = true;
      p.fast = 0.8;
      p.delayMs = landsMs;
      p.onLand = [label = QPointer<QWidget>(label)] {
        if (label) label->deleteLater();
      };
      // Starts 6 above the chip's centre and ends 46 above it, a rise of 40 pixels.
      choreo->fly(label, target - QPointF(0, 6), {72, 30}, target - QPointF(0, 46), std::move(p));
    }
  } else {
    // The ring comes 60 ms after the landing. It is dropped if the board is hidden by then, and
    // the stage is looked up again because it can have changed during the wait.
    choreo->host().later(choreo->placement().scheduler(), base::Millis(landsMs + 60),
                         boundTo(this, [this, target] {
                           if (const auto c = stage::StageChoreo::of(this)) c->opponentRing(target);
                         }));
  }
}

// Chooses between the one-column and two-column page and rebuilds the frame around the lasting
// parts only when the width class or the padding changes. Sync calls it each time, so the usual
// case must stay cheap.
void WordraceView::arrange() {
  const RaceLayout l = raceLayout(width(), window()->height());
  const bool rebuild = !arranged_ || l.wide != layout_.wide || l.padding != layout_.padding;
  // Stored even without a rebuild, because the tile size and the column width are read from here
  // by the tile and word row syncs.
  layout_ = l;
  if (!rebuild) return;
  arranged_ = true;
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("race-content"));
  auto* outer = new QHBoxLayout(content);
  outer->setContentsMargins(l.padding, l.padding, l.padding, l.padding);
  auto* body = new QWidget(content);
  body->setMaximumWidth(l.maxWidth);
  outer->addWidget(body, 1, Qt::AlignTop | Qt::AlignHCenter);
  auto* column = new QWidget(body);
  column->setObjectName(QStringLiteral("race-column"));
  auto* cl = new QVBoxLayout(column);
  cl->setContentsMargins(0, 0, 0, 0);
  cl->setSpacing(8);
  // The wide page puts the word and the tiles on the left and the rest beside them. The narrow one
  // stacks everything, with the tiles between the header and the buttons.
  if (l.wide) {
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);
    row->addWidget(column, 0, Qt::AlignTop);
    auto* right = new QVBoxLayout;
    right->setSpacing(12);
    right->addWidget(header_);
    right->addWidget(buttonRow_);
    right->addWidget(foundBox_);
    right->addStretch(1);
    row->addLayout(right, 1);
  } else {
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);
    col->addWidget(header_);
    col->addWidget(column);
    col->addWidget(buttonRow_);
    col->addWidget(foundBox_);
    col->addStretch(1);
  }
  cl->addWidget(wordReact_);
  cl->addWidget(feedback_);
  cl->addWidget(tileGrid_, 0, Qt::AlignHCenter);
  // By now the lasting parts have been moved into the new page, so retiring the old one does not
  // take them along. The old page is taken out first because setWidget would delete it on the
  // spot.
  QWidget* old = scroll_->takeWidget();
  scroll_->setWidget(content);
  content->setAutoFillBackground(false);  // the stage shows through
  if (old != nullptr) retire(old);
}

// The order matters: picks are settled first, then the layout, and the widgets are filled from
// both. It can be called at any time and repeated without effect when nothing has changed.
void WordraceView::sync() {
  syncWithView();
  arrange();
  for (QLabel* l : {static_cast<QLabel*>(round_), static_cast<QLabel*>(scores_[0]),
                    static_cast<QLabel*>(scores_[1]), static_cast<QLabel*>(lastRound_),
                    static_cast<QLabel*>(feedback_), foundTitle_, noWords_, wordText_}) {
    // Repeated on each sync so a change of theme is picked up; setTextColour() returns early when
    // the colour already stands.
    setThemeText(l, this);
  }
  const Json& view = context_.view();
  const std::string self = context_.selfId();
  const std::string peer = context_.peerId();
  const QString peerName = qstr(context_.peerName());
  // A view without round numbers reads as round 1 of 3.
  round_->setLive(QStringLiteral("Round %1 / %2")
                      .arg(numberOr(member(view, "round"), 1))
                      .arg(numberOr(member(view, "maxRounds"), 3)));
  const std::pair<std::string, QString> seats[2] = {{self, QStringLiteral("You")},
                                                    {peer, peerName}};
  for (int i = 0; i < 2; ++i) {
    scores_[i]->setLive(seats[i].second + QStringLiteral(": %1 pts, %2 won")
                                              .arg(seatValue(view, "roundScore", seats[i].first))
                                              .arg(seatValue(view, "roundWins", seats[i].first)));
  }
  const Json* lr = member(view, "lastRound");
  // The result of the last round is shown only while the game is running.
  const bool showLast = live() && lr != nullptr && lr->is_object();
  lastRound_->setVisible(showLast);
  if (showLast) {
    const Json* w = member(*lr, "winner");
    // A winner that is missing or not a string means a tie.
    QString who = QStringLiteral("tied");
    if (w != nullptr && w->is_string()) {
      who = w->get<std::string>() == self ? QStringLiteral("won by you")
                                          : QStringLiteral("won by ") + peerName;
    }
    lastRound_->setLive(QStringLiteral("Round %1 ").arg(numberOr(member(*lr, "round"), 0)) + who);
  }
  QString feedback;
  const Json* notice = noticeOf(view);
  QFont ff = roleFont(TextRole::body);
  // syncWithView() has just set lastNotice_ from this view, so a notice whose seq is 0 shows no
  // text.
  if (notice != nullptr && lastNotice_ != 0) {
    if (isTrue(*notice, "ok")) {
      const Json* w = member(*notice, "word");
      feedback = (w != nullptr && w->is_string() ? upperText(w->get<std::string>()) : QString()) +
                 QStringLiteral(": +%1 points").arg(numberOr(member(*notice, "points"), 0));
      ff.setBold(true);
    } else {
      const Json* r = member(*notice, "reason");
      feedback = wordraceRefusal(r != nullptr && r->is_string() ? r->get<std::string>() : "");
    }
  }
  feedback_->setFont(ff);
  feedback_->setLive(feedback);
  syncWordRow();
  syncTiles();
  const bool any = !picked_.empty();
  buttons_[0]->setEnabled(live() && any);
  buttons_[1]->setEnabled(live() && any);
  buttons_[2]->setEnabled(live());
  // The same minimum as in submit(), so an enabled button is never turned down there for length.
  buttons_[3]->setEnabled(live() && picked_.size() >= 3);
  syncFound();
  // The page's height can change with the number of chips or rows, so the parent layout is told to
  // ask for the size again.
  updateGeometry();
}

// Draws the word as slots on a stage and as spaced text elsewhere. The accessible name carries the
// whole word in both cases, including letters that are still in flight.
void WordraceView::syncWordRow() {
  const auto choreo = stage::StageChoreo::of(this);
  const auto t = tiles();
  const QString w = word();
  wordReact_->setAccessibleName(w.isEmpty() ? QStringLiteral("Tap tiles to spell a word")
                                            : QStringLiteral("Your word: ") + w);
  slotRow_->setVisible(choreo.has_value());
  wordText_->setVisible(!choreo);
  if (!choreo) {
    QFont f = roleFont(w.isEmpty() ? TextRole::body : TextRole::titleLarge);
    if (!w.isEmpty()) f.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    wordText_->setFont(f);
    wordText_->setText(w.isEmpty() ? QStringLiteral("Tap tiles to spell a word") : w.toUpper());
    return;
  }
  const PackPalette& palette = choreo->palette();
  // At least one slot is kept, so an empty deal still gives a valid width.
  const int n = std::max(1, static_cast<int>(t.size()));
  const double sw = raceSlotWidth(layout_.column, n);
  for (int i = 0; i < kRaceTileKeys; ++i) {
    slotReacts_[i]->setVisible(i < n);
    if (i >= n) continue;
    slotReacts_[i]->setFixedSize(static_cast<int>(std::lround(sw)),
                                 static_cast<int>(std::lround(1.14 * sw)));
    const bool picked = i < static_cast<int>(picked_.size());
    // A slot has three states. With picks 4, 1 and only position 0 landed, slot 0 shows the letter
    // of tile 4, slot 1 is blank while its letter flies, and the slots from 2 on show a dot.
    const bool shown = picked && landed_.count(i) > 0;
    slots_[i]->setOptions(
        {.role = stage::LiquidRole::chip, .selected = shown, .padding = QMargins(0, 0, 0, 0)});
    if (shown) {
      const int tileIndex = picked_[static_cast<std::size_t>(i)];
      slotLabels_[i]->setText(tileIndex < static_cast<int>(t.size())
                                  ? qstr(t[static_cast<std::size_t>(tileIndex)]).toUpper()
                                  : QString());
      setDisplayStyle(slotLabels_[i], choreo->style(), palette.text, 0.56 * sw);
    } else if (!picked) {
      // A mark, so it needs 3:1 on the chip: the text faded to 35 % read
      // 2.7:1 on paper. The theme's quieter on-surface ink reads in every
      // pack.
      const auto& s = gameThemeOf(this).scheme;
      slotLabels_[i]->setText(QStringLiteral("\u00b7"));
      setDisplayStyle(slotLabels_[i], choreo->style(), s.onSurfaceVariant.value_or(s.onSurface),
                      0.4 * sw);
    } else {
      // Picked but not landed: the letter is in the air, so showing it here as well would double
      // it.
      slotLabels_[i]->setText(QString());
    }
  }
}

void WordraceView::syncTiles() {
  const auto choreo = stage::StageChoreo::of(this);
  const auto t = tiles();
  const int n = static_cast<int>(t.size());
  // Rounded down, 102.9 to 102, so three tiles and their gaps do not outgrow the column.
  const int size = static_cast<int>(layout_.tile);
  for (int i = 0; i < kRaceTileKeys; ++i) {
    // The tiles are taken out of the grid first because the order may have changed; adding them
    // again below puts each in its present cell.
    tileLayout_->removeWidget(tiles_[i]);
    tiles_[i]->setVisible(i < n);
  }
  for (int pos = 0; pos < static_cast<int>(order_.size()); ++pos) {
    const int i = order_[static_cast<std::size_t>(pos)];
    if (i >= n) continue;
    RaceTile::Inputs in;
    in.index = i;
    in.letter = qstr(t[static_cast<std::size_t>(i)]);
    in.size = size;
    const auto at = std::find(picked_.begin(), picked_.end(), i);
    // Places count from 1 as they are shown to the player: with picks 4, 1 tile 4 gets 1 and tile
    // 1 gets 2.
    if (at != picked_.end()) in.place = static_cast<int>(at - picked_.begin()) + 1;
    in.live = live();
    in.stage = choreo.has_value();
    if (choreo) in.style = choreo->style();
    tiles_[i]->setInputs(in);
    // Three to a row: position 5 goes to row 1, column 2.
    tileLayout_->addWidget(tiles_[i], pos / 3, pos % 3);
  }
}

// Keeps one chip for each found word, matched by index, and rebuilds only those whose content has
// changed. Keeping the others spares their cues and any running effect.
void WordraceView::syncFound() {
  const auto choreo = stage::StageChoreo::of(this);
  const auto list = found();
  const int n = static_cast<int>(list.size());
  foundTitle_->setText(QStringLiteral("Words found (%1)").arg(n));
  noWords_->setVisible(n == 0);
  auto* wrap = static_cast<WrapLayout*>(chipArea_->layout());
  const std::string self = context_.selfId();
  const QString peerName = qstr(context_.peerName());
  // The widget list and the list of looks are shortened together, since they are read with the
  // same index.
  while (static_cast<int>(chips_.size()) > n) {
    wrap->removeWidget(chips_.back());
    retire(chips_.back());
    chips_.pop_back();
    chipTexts_.pop_back();
  }
  for (int i = 0; i < n; ++i) {
    const Found& f = list[static_cast<std::size_t>(i)];
    const bool own = f.by == self;
    const QString name = own ? QStringLiteral("You") : peerName;
    // Rebuilt when anything it shows moves (a seat switch renames finders).
    const std::string look = f.word + "|" + f.by + "|" + name.toStdString() + "|" +
                             (choreo ? "s" : "f") +
                             (choreo ? std::to_string(static_cast<int>(choreo->style())) : "");
    if (i == static_cast<int>(chips_.size()) || chipTexts_[static_cast<std::size_t>(i)] != look) {
      auto* body = new QWidget;
      auto* row = new QHBoxLayout(body);
      row->setContentsMargins(0, 0, 0, 0);
      row->setSpacing(4);
      auto* text = new ui::KeptLabel(upperText(f.word) + QStringLiteral("  ") + name);
      text->setTextFormat(Qt::PlainText);
      QFont bold = roleFont(TextRole::labelLarge);
      bold.setBold(true);
      text->setFont(bold);
      stage::LiquidSurfaceOptions o;
      o.role = stage::LiquidRole::chip;
      o.padding = QMargins(10, 5, 10, 5);
      std::optional<QColor> ink;
      if (choreo) {
        const ChipColours colours =
            chipColours(own ? choreo->palette().good : choreo->palette().secondary);
        o.color = colours.tint;
        ink = QColor::fromRgba(colours.ink);
      }
      setTextColour(text, ink.value_or(argbColor(gameThemeOf(this).scheme.onSurface)));
      auto* icon = new GameGlyph(own ? GameIcon::person : GameIcon::personOutline, 16, ink);
      hideFromAccessibility(icon);
      row->addWidget(icon);
      row->addWidget(text);
      auto* surface = new stage::LiquidSurface(body, o);
      // The cue is the one stored for this index, so a pop fired from newWord() also reaches a
      // chip that was rebuilt.
      auto* react = new stage::ChoreoReact(chipCue(i), surface, chipArea_);
      react->setObjectName(QStringLiteral("race-chip-%1").arg(i));
      react->setAccessibleName(qstr(f.word) + QStringLiteral(", found by ") + name);
      setAccessibleRole(react, QAccessible::StaticText);
      if (i == static_cast<int>(chips_.size())) {
        chips_.push_back(react);
        chipTexts_.push_back(look);
        wrap->addWidget(react);
      } else {
        // Swapped in place instead of removed and added, which would move the chip to the end of
        // the row.
        wrap->replaceWidget(chips_[static_cast<std::size_t>(i)], react);
        retire(chips_[static_cast<std::size_t>(i)]);
        chips_[static_cast<std::size_t>(i)] = react;
        chipTexts_[static_cast<std::size_t>(i)] = look;
      }
      // A child added to a parent that is already visible stays hidden until it is shown
      // explicitly.
      react->show();
    }
    // Hidden while its word is in the air, holding its place.
    QWidget* c = chips_[static_cast<std::size_t>(i)];
    auto* effect = dynamic_cast<QGraphicsOpacityEffect*>(c->graphicsEffect());
    const bool hidden = arriving_.count(i) > 0;
    // Opacity is used instead of hiding, as a hidden widget would lose its place in the layout and
    // the flight its target. The effect is added or removed only when the state changes.
    if (hidden && effect == nullptr) {
      effect = new QGraphicsOpacityEffect(c);
      effect->setOpacity(0);
      c->setGraphicsEffect(effect);
    } else if (!hidden && effect != nullptr) {
      c->setGraphicsEffect(nullptr);
    }
  }
  wrap->invalidate();
}

}  // namespace qv::games::word

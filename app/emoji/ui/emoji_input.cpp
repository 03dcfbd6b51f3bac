/*
 * Puts an emoji button on a text field and runs the picker panel it opens. A click goes through
 * toggle to setOpen, which creates an EmojiPanel above the field or disposes of it. In the panel,
 * the search text, the chosen category and the recent picks feed rebuild, which fills shown_ and
 * relabels the cells; a clicked cell goes through pickAt to EmojiInput::pick, which edits the
 * field. Event filters on the field and the application handle submitting, Escape, button
 * placement and presses outside.
 */
#include "emoji/ui/emoji_input.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "base/ui/frames.h"
#include "emoji/emoji_search.h"
#include "feature_api/ui/web/web_glyph.h"
#include "feature_api/ui/web/web_theme.h"

namespace qv::emoji {

namespace {

const QColor kGreen(0x62, 0xD9, 0x8B);
const QString kFaceOutline = QStringLiteral(
    "M12 2a10 10 0 1 0 0 20a10 10 0 1 0 0-20Zm0 2a8 8 0 1 1 0 16a8 8 0 1 1 0-16Z"
    "M8.5 8.5a1.5 1.5 0 1 0 0 3a1.5 1.5 0 1 0 0-3Zm7 0a1.5 1.5 0 1 0 0 3a1.5 1.5 0 1 0 0-3Z"
    "M7.5 14h9a4.5 4.5 0 0 1-9 0Z");
const QString kFaceFilled = QStringLiteral(
    "M12 2a10 10 0 1 0 0 20a10 10 0 1 0 0-20ZM8.5 8.5a1.5 1.5 0 1 1 0 3a1.5 1.5 0 1 1 0-3Z"
    "m7 0a1.5 1.5 0 1 1 0 3a1.5 1.5 0 1 1 0-3ZM7.5 14a4.5 4.5 0 0 0 9 0Z");
const QString kSearch = QStringLiteral(
    "M15.5 14h-.79l-.28-.27A6.47 6.47 0 0 0 16 9.5 6.5 6.5 0 1 0 9.5 16c1.61 0 3.09-.59 "
    "4.23-1.57l.27.28v.79l5 4.99L20.49 19l-4.99-5Zm-6 0C7.01 14 5 11.99 5 9.5S7.01 5 9.5 5 14 "
    "7.01 14 9.5 11.99 14 9.5 14Z");
constexpr int kCell = 40;

// A tool button that shows a glyph.
class GlyphButton : public QToolButton {
 public:
  using QToolButton::QToolButton;
  QString path;
  QColor color = web::colors::mainText;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const double size = std::min(width(), height()) - 8;
    web::WebGlyph::paintGlyph(p, path,
                              QRectF((width() - size) / 2, (height() - size) / 2, size, size),
                              isEnabled() ? color : web::colors::secondaryText);
  }
};

QFont emojiFont(double px);

// A grid cell: the emoji drawn from a process-wide cache of rendered
// glyphs, as colour emoji are costly to rasterise on every frame.
class EmojiCell : public QToolButton {
 public:
  using QToolButton::QToolButton;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (underMouse()) p.fillRect(rect(), web::colors::hoverWash);
    const qreal dpr = devicePixelRatioF();
    // The key names the text and the pixel ratio but not the font, so cells sharing this cache
    // must share one font, as those made in rebuild do. A screen with another ratio gets its own
    // entry.
    const QString key = QStringLiteral("emoji:%1:%2").arg(text()).arg(dpr);
    QPixmap glyph;
    if (!QPixmapCache::find(key, &glyph)) {
      glyph = QPixmap(QSize(30, 30) * dpr);
      glyph.setDevicePixelRatio(dpr);
      glyph.fill(Qt::transparent);
      QPainter g(&glyph);
      g.setFont(font());
      g.drawText(QRect(0, 0, 30, 30), Qt::AlignCenter, text());
      g.end();
      QPixmapCache::insert(key, glyph);
    }
    p.drawPixmap((width() - 30) / 2, (height() - 30) / 2, glyph);
  }
};

QFont emojiFont(double px) {
  QFont f = web::WebFonts::font(px);
  QStringList families = f.families();
  families.prepend(QStringLiteral("Noto Color Emoji"));
  f.setFamilies(families);
  return f;
}

// The field's text and selection, and setting them back.
TextEditValue valueOf(QWidget* field) {
  // A line edit reports its selection from start to end, so base never exceeds extent here, while
  // the text edits below give anchor and position, which run backwards for a leftward selection.
  // Another kind of widget, or null, yields a default value.
  if (auto* line = qobject_cast<QLineEdit*>(field)) {
    if (line->hasSelectedText()) {
      return {line->text(), line->selectionStart(), line->selectionEnd()};
    }
    return {line->text(), line->cursorPosition(), line->cursorPosition()};
  }
  if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) {
    const QTextCursor c = plain->textCursor();
    return {plain->toPlainText(), c.anchor(), c.position()};
  }
  if (auto* rich = qobject_cast<QTextEdit*>(field)) {
    const QTextCursor c = rich->textCursor();
    return {rich->toPlainText(), c.anchor(), c.position()};
  }
  return {};
}

// Replaces the whole text and then places the caret at v.extent; v.base is ignored, so no
// selection comes back. The caret must be set second because replacing the text moves it. The
// replacement also clears the field's undo history.
void apply(QWidget* field, const TextEditValue& v) {
  if (auto* line = qobject_cast<QLineEdit*>(field)) {
    line->setText(v.text);
    line->setCursorPosition(v.extent);
    return;
  }
  auto place = [&](auto* edit) {
    edit->setPlainText(v.text);
    QTextCursor c = edit->textCursor();
    c.setPosition(v.extent);
    edit->setTextCursor(c);
  };
  if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) place(plain);
  if (auto* rich = qobject_cast<QTextEdit*>(field)) place(rich);
}

void moveCaretToEnd(QWidget* field) {
  TextEditValue v = valueOf(field);
  v.base = v.extent = static_cast<int>(v.text.size());
  if (auto* line = qobject_cast<QLineEdit*>(field)) {
    line->setCursorPosition(v.extent);
    return;
  }
  auto place = [&](auto* edit) {
    QTextCursor c = edit->textCursor();
    c.movePosition(QTextCursor::End);
    edit->setTextCursor(c);
  };
  if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) place(plain);
  if (auto* rich = qobject_cast<QTextEdit*>(field)) place(rich);
}

}  // namespace

// ---- EmojiPanel ----

EmojiPanel::EmojiPanel(std::function<void(const QString&)> pick, std::function<void()> close,
                       bool focusSearch, QWidget* parent)
    : QWidget(parent), pick_(std::move(pick)), close_(std::move(close)) {
  setObjectName(QStringLiteral("emoji-panel"));
  setFixedHeight(250);
  setAttribute(Qt::WA_StyledBackground);
  // The id selector keeps the border and background on the panel itself, so it must match the
  // object name set above.
  setStyleSheet(QStringLiteral("#emoji-panel{background:%1;border:1px solid %2;border-radius:8px;}"
                               "QToolButton{background:transparent;border:0;color:%3;}"
                               "QToolButton:checked{border-bottom:2px solid %4;}"
                               "QToolButton:hover{background:%5;}")
                    .arg(web::css(web::colors::surface), web::css(web::colors::divider),
                         web::css(web::colors::mainText), web::css(kGreen),
                         web::css(web::colors::hoverWash)));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(0);

  // The search box with its glyph and, while searching, a clear button.
  auto* searchRow = new QWidget(this);
  auto* searchLayout = new QHBoxLayout(searchRow);
  searchLayout->setContentsMargins(0, 0, 0, 0);
  search_ = new QLineEdit(searchRow);
  search_->setObjectName(QStringLiteral("emoji-search"));
  search_->setPlaceholderText(QStringLiteral("Search emoji"));
  search_->setFixedHeight(36);
  search_->setTextMargins(24, 0, 28, 0);
  search_->installEventFilter(this);
  searchLayout->addWidget(search_);
  auto* glyph = new web::WebGlyph(kSearch, 18, web::colors::secondaryText, search_);
  glyph->move(8, 9);
  clear_ = new GlyphButton(search_);
  static_cast<GlyphButton*>(clear_)->path = QStringLiteral(
      "M19 6.41 17.59 5 12 10.59 6.41 5 5 6.41 10.59 12 5 17.59 6.41 19 12 "
      "13.41 17.59 19 19 17.59 13.41 12Z");
  clear_->setObjectName(QStringLiteral("emoji-search-clear"));
  clear_->setAccessibleName(QStringLiteral("Clear search"));
  clear_->setFixedSize(26, 26);
  clear_->hide();
  connect(clear_, &QToolButton::clicked, this, [this] { search_->clear(); });
  // Covers typing as well as search_->clear() and setText, so nothing else needs to rebuild after
  // the text changes. rebuild touches the tabs and the grid, so the text must stay unchanged until
  // the constructor has made them.
  connect(search_, &QLineEdit::textChanged, this, [this] { rebuild(); });
  layout->addWidget(searchRow);
  layout->addSpacing(6);

  // The tabs.
  auto* tabArea = new QScrollArea(this);
  tabArea->setFrameShape(QFrame::NoFrame);
  tabArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  tabArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tabArea->setFixedHeight(34);
  tabArea->setWidgetResizable(true);
  auto* tabRow = new QWidget();
  auto* tabLayout = new QHBoxLayout(tabRow);
  tabLayout->setContentsMargins(0, 0, 0, 0);
  tabLayout->setSpacing(0);
  auto makeTab = [&](const char* glyphText, const QString& label, const QString& id) {
    auto* tab = new QToolButton(tabRow);
    tab->setObjectName(id);
    tab->setText(QString::fromUtf8(glyphText));
    tab->setFont(emojiFont(18));
    tab->setToolTip(label);
    tab->setAccessibleName(label);
    tab->setCheckable(true);
    tab->setFixedSize(34, 30);
    tab->setCursor(Qt::PointingHandCursor);
    tabLayout->addWidget(tab);
    return tab;
  };
  recentTab_ =
      makeTab("\U0001F558", QStringLiteral("Recent"), QStringLiteral("emoji-category-recent"));
  connect(recentTab_, &QToolButton::clicked, this, [this] { select(std::nullopt); });
  for (const auto& c : categories()) {
    QToolButton* tab = makeTab(c.glyph, QString::fromUtf8(c.label),
                               QStringLiteral("emoji-category-") + QString::fromUtf8(c.id));
    const EmojiCategory category = c.category;
    connect(tab, &QToolButton::clicked, this, [this, category] { select(category); });
    // Kept in the order of categories(), since rebuild matches tabs_[i] with categories()[i].
    tabs_.push_back(tab);
  }
  tabLayout->addStretch(1);
  tabArea->setWidget(tabRow);
  layout->addWidget(tabArea);
  layout->addSpacing(4);

  // The grid, or the empty message.
  gridArea_ = new QScrollArea(this);
  gridArea_->setFrameShape(QFrame::NoFrame);
  gridArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  gridArea_->setWidgetResizable(false);
  grid_ = new QWidget();
  grid_->setObjectName(QStringLiteral("emoji-grid"));
  gridArea_->setWidget(grid_);
  gridArea_->viewport()->installEventFilter(this);
  layout->addWidget(gridArea_, 1);
  empty_ = new QLabel(this);
  empty_->setObjectName(QStringLiteral("emoji-empty"));
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setTextFormat(Qt::PlainText);
  empty_->setStyleSheet(QStringLiteral("color:%1;").arg(web::css(web::colors::secondaryText)));
  layout->addWidget(empty_, 1);

  // The Recent tab first when something was picked before.
  hadRecents_ = !EmojiRecents::list().empty();
  category_ = hadRecents_ ? std::nullopt : std::optional(EmojiCategory::smileysAndEmotion);
  rebuild();
  // Waits for the event loop because the caller has yet to lay out and show the panel; with
  // search_ as the context, the timer is dropped if the box is destroyed first.
  if (focusSearch) QTimer::singleShot(0, search_, [s = search_] { s->setFocus(); });
}

// Switching tabs also ends a search. Clearing a non-empty box emits textChanged, which rebuilds;
// an already empty box emits nothing, so the rebuild is called directly. category_ is set first
// because both paths read it.
void EmojiPanel::select(std::optional<EmojiCategory> category) {
  category_ = category;
  if (!search_->text().isEmpty()) {
    search_->clear();  // rebuilds
  } else {
    rebuild();
  }
}

// Brings the whole panel in line with the search text, category_ and the recents. A search
// outranks the category and unchecks the tabs, but category_ is kept for when the box is emptied.
// The query is trimmed, so a box holding only blanks counts as not searching.
void EmojiPanel::rebuild() {
  const std::string query = search_->text().trimmed().toStdString();
  const bool searching = !query.empty();
  clear_->setVisible(searching);
  clear_->move(search_->width() - 30, 5);
  if (searching) {
    shown_ = searchEmojis(query);
  } else if (!category_) {
    shown_.clear();
    for (const auto& text : EmojiRecents::list()) {
      if (const EmojiRecord* e = emojiByText(text)) shown_.push_back(e);
    }
  } else {
    shown_ = emojisOf(*category_);
  }
  recentTab_->setVisible(hadRecents_ || !EmojiRecents::list().empty());
  recentTab_->setChecked(!searching && !category_);
  for (std::size_t i = 0; i < tabs_.size(); ++i) {
    tabs_[i]->setChecked(!searching && category_ && categories()[i].category == *category_);
  }
  const bool empty = shown_.empty();
  empty_->setText(searching ? QStringLiteral("No emoji found")
                            : QStringLiteral("Emoji you use appear here"));
  empty_->setVisible(empty);
  gridArea_->setVisible(!empty);
  // Cells are kept and relabelled, so a rebuild creates few widgets.
  while (cells_.size() < shown_.size()) {
    auto* cell = new EmojiCell(grid_);
    cell->setFont(emojiFont(22));
    cell->setAttribute(Qt::WA_Hover);
    cell->setCursor(Qt::PointingHandCursor);
    const std::size_t index = cells_.size();
    // The closure holds the position, not the emoji: a cell keeps its index for life while rebuild
    // changes what shown_ has there, so the click picks what the cell shows now.
    connect(cell, &QToolButton::clicked, this, [this, index] { pickAt(index); });
    cells_.push_back(cell);
  }
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    QToolButton* cell = cells_[i];
    if (i >= shown_.size()) {
      cell->hide();
      continue;
    }
    const EmojiRecord* e = shown_[i];
    const QString name = QString::fromUtf8(e->name);
    cell->setText(QString::fromUtf8(e->text));
    cell->setObjectName(QStringLiteral("emoji-") + QString::fromUtf8(e->unified));
    cell->setToolTip(name);
    cell->setAccessibleName(name);
    cell->show();
  }
  layoutGrid();
}

// Fits square cells to the viewport width by rounding the column count up, so no side exceeds
// kCell. At 390 pixels, (390 + 39) / 40 gives 10 columns of 39; 23 emoji then take (23 + 9) / 10 =
// 3 rows and a grid 117 high. Any remainder of the width stays free on the right. The lower bounds
// of 1 keep the divisions defined while the viewport has no width.
void EmojiPanel::layoutGrid() {
  const int width = std::max(1, gridArea_->viewport()->width());
  const int columns = std::max(1, (width + kCell - 1) / kCell);
  const int cell = width / columns;
  const int rows = static_cast<int>((shown_.size() + columns - 1) / columns);
  grid_->resize(width, rows * cell);
  for (std::size_t i = 0; i < shown_.size(); ++i) {
    const int r = static_cast<int>(i) / columns;
    const int c = static_cast<int>(i) % columns;
    cells_[i]->setGeometry(c * cell, r * cell, cell, cell);
  }
}

// Records the pick before the callback runs, so it counts as recent even when the field refuses
// it. The closing rebuild refreshes the Recent list and shows its tab after a first pick.
void EmojiPanel::pickAt(std::size_t index) {
  if (index >= shown_.size()) return;
  const std::string text = shown_[index]->text;
  EmojiRecents::add(text);
  if (pick_) pick_(QString::fromStdString(text));
  rebuild();
}

void EmojiPanel::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    if (close_) close_();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

// Only Escape in the search box is consumed; the resizes are observed and passed on. The null
// checks matter because the filter is installed while the constructor is still creating members.
bool EmojiPanel::eventFilter(QObject* watched, QEvent* event) {
  if (gridArea_ && watched == gridArea_->viewport() && event->type() == QEvent::Resize) {
    layoutGrid();
  }
  if (watched == search_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    if (close_) close_();
    return true;
  }
  if (clear_ && watched == search_ && event->type() == QEvent::Resize) {
    clear_->move(search_->width() - 30, 5);
  }
  return QWidget::eventFilter(watched, event);
}

// ---- EmojiInput ----

EmojiInput::EmojiInput(EmojiInputOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* row = new QWidget(this);
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  // The 44 extra pixels take in the 32-pixel button and the 6-pixel gap to its right that
  // eventFilter keeps. Without a factory a plain line edit is used, which is given no inset.
  field_ = options_.field ? options_.field(row, options_.endInset + 44) : new QLineEdit(row);
  rowLayout->addWidget(field_, 1);
  if (options_.trailing) rowLayout->addWidget(options_.trailing);
  layout->addWidget(row);
  auto* button = new GlyphButton(field_);
  button->path = kFaceOutline;
  button_ = button;
  button_->setObjectName(options_.buttonId);
  button_->setToolTip(QStringLiteral("Insert emoji"));
  button_->setAccessibleName(QStringLiteral("Insert emoji"));
  button_->setFixedSize(32, 32);
  button_->setCursor(Qt::PointingHandCursor);
  button_->setEnabled(options_.enabled);
  connect(button_, &QToolButton::clicked, this, [this] { toggle(); });
  field_->installEventFilter(this);
  // Needed to see presses on other widgets. Application filters run before an object's own, so a
  // field event that is not consumed passes through eventFilter twice, and its cases must bear
  // being repeated.
  qApp->installEventFilter(this);
  if (options_.focusAtStart) {
    auto focus = [self = QPointer<EmojiInput>(this)] {
      if (!self) return;
      moveCaretToEnd(self->field_);
      self->field_->setFocus();
    };
    if (ui::FrameSource* frames = ui::frameSourceOf(this)) {
      frames->afterNextFrame(focus);
    } else {
      QTimer::singleShot(0, this, focus);
    }
  }
}

EmojiInput::~EmojiInput() {
  qApp->removeEventFilter(this);
}

void EmojiInput::toggle() {
  if (options_.toggle) {
    options_.toggle();
    return;
  }
  setOpen(!open());
}

void EmojiInput::setOpen(bool open) {
  if (open == this->open()) return;
  auto* button = static_cast<GlyphButton*>(button_);
  if (open) {
    panel_ =
        new EmojiPanel([this](const QString& e) { pick(e); }, [this] { close(true); }, true, this);
    static_cast<QVBoxLayout*>(layout())->insertWidget(0, panel_);
    button->path = kFaceFilled;
    button->color = kGreen;
  } else {
    // Hidden at once so the layout closes up, but deleted later, since the call can come from the
    // panel's own key handler or event filter. Nulling panel_ now makes open() false without
    // waiting for the deletion.
    panel_->hide();
    panel_->deleteLater();
    panel_ = nullptr;
    button->path = kFaceOutline;
    button->color = web::colors::mainText;
  }
  button->update();
}

void EmojiInput::close(bool refocus) {
  if (!open()) return;
  setOpen(false);
  if (refocus) field_->setFocus();
}

// Runs insertEmoji on a snapshot of the field and writes the result back. An empty result leaves
// the text alone and skips the inserted callback, but focus goes back to the field either way. A
// disabled input ignores the pick.
void EmojiInput::pick(const QString& emoji) {
  if (!options_.enabled) return;
  if (!field_->hasFocus() && valueOf(field_).base < 0) moveCaretToEnd(field_);
  if (auto next = insertEmoji(valueOf(field_), emoji, options_.maxBytes, options_.maxChars)) {
    apply(field_, *next);
    if (options_.inserted) options_.inserted();
  }
  field_->setFocus();
}

bool EmojiInput::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_) {
    switch (event->type()) {
      case QEvent::Resize:
        // Holds the button in the lower right corner, so it stays at the bottom of a tall field:
        // in a field of 300 by 40 it goes to (262, 4).
        button_->move(field_->width() - button_->width() - 6,
                      field_->height() - button_->height() - 4);
        break;
      case QEvent::InputMethod: {
        // A composition runs while the input method shows pre-edit text.
        const auto* im = static_cast<QInputMethodEvent*>(event);
        composing_ = !im->preeditString().isEmpty();
        break;
      }
      case QEvent::FocusOut:
        // A flag left set by an unfinished composition would keep Enter from submitting.
        composing_ = false;
        break;
      case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // The keypad modifier is left out of the mask, so Enter on the number pad also counts as
        // unmodified.
        const auto modifiers = key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier |
                                                   Qt::MetaModifier | Qt::AltModifier);
        // Consuming the key keeps a line break out of a multi-line field. During a composition
        // Enter is passed on, since it usually confirms the pre-edit text.
        if (options_.submit && enter && modifiers == Qt::NoModifier && !composing_) {
          options_.submit();
          return true;
        }
        if (open() && key->key() == Qt::Key_Escape) {
          close(true);
          return true;
        }
        break;
      }
      default:
        break;
    }
  } else if (event->type() == QEvent::MouseButtonPress && open() && watched->isWidgetType()) {
    // A tap outside the input (panel and field) closes the panel; decided by
    // where it lands, so the parents a press travels up to agree.
    const auto* press = static_cast<QMouseEvent*>(event);
    // The press is not consumed, so the widget under it still reacts, and the focus is left to go
    // there. This widget's rectangle spans panel, field and button, so presses on them leave the
    // panel open.
    if (!rect().contains(mapFromGlobal(press->globalPosition().toPoint()))) close(false);
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace qv::emoji

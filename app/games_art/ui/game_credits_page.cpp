/*
 * Builds the credits page from the packs the resolver holds at construction time, and shows it
 * through the navigator. The page lays out a top bar, then either one centred line when there are
 * no packs or a scrolling column with a card for each pack. Cards copy the manifest texts into
 * labels and keep no reference to the manifest. Closing goes through the navigator, and that is
 * what ends the wait in the coroutine at the bottom.
 */
#include "games_art/ui/game_credits_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

#include "base/ui/navigator.h"
#include "feature_api/ui/web/web_theme.h"
#include "games_art/art_resolver.h"

namespace qv::games_art {

namespace {

constexpr int kListMargin = 16;
constexpr int kCardGap = 12;
constexpr int kCardPadding = 14;
constexpr int kLineGap = 4;

// Shared by the cards and the empty page. Callers may override the font or the alignment
// afterwards, as the pack name and the empty line do.
QLabel* plainLabel(const QString& text, QWidget* parent, bool selectable) {
  auto* label = new QLabel(parent);
  // Pack texts come from asset files: never read as rich text.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setWordWrap(true);
  // Lines start at the reading edge and take the card's whole width.
  label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
  label->setFont(web::WebTheme::text(16));
  if (selectable) {
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  }
  return label;
}

}  // namespace

// Adds the lines from top to bottom in reading order, and the layout follows the order of the
// calls. The style sheet names the card by its object name because QLabel is itself a QFrame: a
// plain QFrame rule would also put the border around each label.
PackTile::PackTile(const ArtPackManifest& pack, QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("game-credits-pack"));
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#game-credits-pack{background:%1;border:1px solid %2;"
                               "border-radius:12px;} QLabel{color:%3;}")
                    .arg(web::css(web::colors::surface), web::css(web::colors::modalBorder),
                         web::css(web::colors::mainText)));
  auto* lines = new QVBoxLayout(this);
  lines->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
  lines->setSpacing(kLineGap);

  auto* name = plainLabel(QString::fromStdString(pack.name), this, false);
  name->setObjectName(QStringLiteral("game-credits-pack-name"));
  name->setFont(web::WebTheme::text(16, QFont::Medium));
  lines->addWidget(name);
  // Tier 0 and below get the built-in line; a pack of tier 1 or 2 goes straight from its name to
  // its source.
  if (pack.tier < 1) lines->addWidget(plainLabel(QString::fromUtf8(kBuiltInArt), this, false));
  const auto addLine = [&](const char* title, const std::string& value) {
    // An empty value takes no space at all.
    if (value.empty()) return;
    // Both values go into one arg call, which fills the places in a single pass, so a "%1" inside
    // a pack's text stays as written.
    lines->addWidget(plainLabel(
        QStringLiteral("%1: %2").arg(QLatin1String(title), QString::fromStdString(value)), this,
        true));
  };
  addLine("Source", pack.source);
  // Only the start of the id is compared, so "cook-kitchen" matches. Such a pack gets the fixed
  // line in place of its licence and attribution, even when its manifest gives them.
  if (pack.id.starts_with("cook")) {
    lines->addWidget(plainLabel(QString::fromUtf8(kDrawnInCode), this, false));
  } else {
    addLine("License", pack.license);
    addLine("Attribution", pack.attribution);
  }
}

GameCreditsPage::GameCreditsPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("game-credits-page"));
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#game-credits-page{background:%1;} QLabel{color:%2;}")
                    .arg(web::css(web::colors::pageBackground), web::css(web::colors::mainText)));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* bar = new QHBoxLayout();
  bar->setContentsMargins(8, 8, 8, 8);
  bar->setSpacing(8);
  auto* backButton = new QToolButton(this);
  backButton->setObjectName(QStringLiteral("game-credits-back"));
  backButton->setText(QString::fromUtf8("\xE2\x86\x90"));  // the back arrow
  backButton->setToolTip(QStringLiteral("Back"));
  backButton->setAccessibleName(QStringLiteral("Back"));
  // Passing the page as context ends the connection when the page is destroyed.
  connect(backButton, &QToolButton::clicked, this, [this] { back(); });
  bar->addWidget(backButton);
  auto* title = new QLabel(QStringLiteral("Game credits"), this);
  title->setObjectName(QStringLiteral("game-credits-title"));
  title->setFont(web::WebTheme::text(20, QFont::DemiBold));
  bar->addWidget(title, 1);
  outer->addLayout(bar);

  // The shared pointer keeps the list alive while the cards are built; nothing refers to it
  // afterwards.
  const std::shared_ptr<const ArtPacks> packs = ArtResolver::instance().packs();
  if (packs->empty()) {
    auto* none = plainLabel(QString::fromUtf8(kBuiltInArt), this, false);
    none->setObjectName(QStringLiteral("game-credits-empty"));
    none->setAlignment(Qt::AlignCenter);
    outer->addWidget(none, 1);
    return;
  }
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("game-credits-list"));
  // The holder follows the width of the viewport, so long lines wrap instead of scrolling
  // sideways.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // The page's background shows between the cards. The child selectors stop at the holder, so the
  // cards keep their own surface colour.
  scroll->setStyleSheet(
      QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget"
                     "{background:transparent;}"));
  auto* holder = new QWidget(scroll);
  auto* list = new QVBoxLayout(holder);
  list->setContentsMargins(kListMargin, kListMargin, kListMargin, kListMargin);
  list->setSpacing(0);
  list->setAlignment(Qt::AlignTop);
  for (const ArtPackManifest& pack : *packs) {
    list->addWidget(new PackTile(pack, holder));
    // The gap also follows the last card, which leaves 12 + 16 = 28 pixels below it.
    list->addSpacing(kCardGap);
  }
  // The scroll area takes ownership of the holder here, after its layout is in place.
  scroll->setWidget(holder);
  outer->addWidget(scroll, 1);
}

// Does nothing when the page sits outside a navigator, as it does when a test builds it directly.
void GameCreditsPage::back() {
  if (ui::Navigator* navigator = ui::Navigator::of(this)) navigator->popIfTopHolds(this);
}

// Completes at once, without a page, when the context has no navigator. The page itself is made by
// the route's factory, and the value the route closes with is dropped.
QCoro::Task<> showGameCreditsPage(QWidget* context) {
  ui::Navigator* navigator = ui::Navigator::of(context);
  if (navigator == nullptr) co_return;
  auto route =
      std::make_unique<ui::Route>(QStringLiteral("game-credits"), ui::Route::Kind::page,
                                  [](QWidget* parent) { return new GameCreditsPage(parent); });
  QCoro::Task<std::optional<QVariant>> waiting = navigator->pushAndWait(std::move(route), context);
  co_await std::move(waiting);
}

}  // namespace qv::games_art

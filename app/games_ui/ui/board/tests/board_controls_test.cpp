/*
 * Checks the board controls through their geometry, accessibility nodes, clicks and grabbed
 * pixels. Input tests send events and count the callbacks. Colour tests draw a control over a
 * chosen ground and measure its contrast, and the tests of kept drawings compare them pixel for
 * pixel with ones made from nothing. Where a test depends on a layout, it shows the host and lets
 * events run before it reads sizes or positions. Tests of stage colours and previews build their
 * controls on a StageRig, so that a style pack's theme applies.
 */
#include "games_ui/ui/board/board_controls.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "games_ui/stage/style/style_packs.h"
#include "games_ui/stage/style/ui/web_game_theme.h"
#include "games_ui/stage/ui/stage_placement.h"
#include "games_ui/stage/ui/tests/stage_rig.h"
#include "games_ui/ui/board/game_widgets.h"
#include "games_ui/ui/board/testing/stage_ground.h"

namespace qv::games {
namespace {

using Options = TileGridBoard::Options;

// Qt's accessibility cache owns the interface, so callers must not delete it.
QAccessibleInterface* node(QWidget* w) {
  return QAccessible::queryAccessibleInterface(w);
}

// The label is made without a parent and holds the bare indices, so row 1, column 2 reads 12.
QWidget* cellLabel(QWidget*, int r, int c) {
  return new QLabel(QString("%1%2").arg(r).arg(c));
}

// Names count from one and cell ids from zero: the cell (1, 2) is named "Row 2, column 3" and has
// the id tgb-1-2.
QString cellName(int r, int c) {
  return QString("Row %1, column %2").arg(r + 1).arg(c + 1);
}

TEST(TileGridBoard, CellsFitTheSpaceWithinTheirLimits) {
  struct Case {
    const char* name;
    Options o;
    // An absent width or height puts no bound on the cell from that side.
    std::optional<double> width, height;
    double cell;
  };
  // The options give the two counts, the gap, then the least and the greatest side of a cell.
  // Three cells have two gaps between them, so a width of 300 gives (300 - 8) / 3 = 97.3, cut to
  // 96. Ten cells in 200 give (200 - 18) / 10 = 18.2, raised to 22.
  const Case cases[] = {
      {"capped at the maximum", {3, 3, 4, 44, 96}, 300, std::nullopt, 96},
      {"held at the minimum", {10, 10, 2, 22, 110}, 200, std::nullopt, 22},
      {"fits a smaller height", {3, 3, 4, 20, 200}, 300, 150, (150 - 8) / 3.0},
      {"64 a column when unbounded",
       {3, 3, 4, 20, 200},
       std::nullopt,
       std::nullopt,
       (192 - 8) / 3.0},
      {"the minimum wins over the maximum", {2, 2, 0, 50, 40}, 60, std::nullopt, 50},
  };
  // In the last case the limits are crossed: 60 / 2 = 30 is below both the minimum of 50 and the
  // maximum of 40, and the minimum decides.
  for (const Case& c : cases) {
    EXPECT_NEAR(TileGridBoard::cellSize(c.o, c.width, c.height), c.cell, 1e-9) << c.name;
  }
  EXPECT_EQ(TileGridBoard::cellId(2, 5), "tgb-2-5");
}

TEST(TileGridBoard, ATenByTenBoardAtItsMinimumScrollsSideways) {
  QWidget host;
  auto* layout = new QVBoxLayout(&host);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* board = new TileGridBoard({10, 10, 2, 22, 110}, cellLabel, {}, cellName);
  layout->addWidget(board);
  host.resize(200, 400);
  host.show();
  QApplication::processEvents();
  EXPECT_EQ(board->cell(), 22);
  // Ten cells of 22 and nine gaps of 2 make 238. That is 38 more than the host is wide, so the
  // scroll bar must have a range.
  EXPECT_EQ(board->gridWidth(), 238);
  auto* scroll = board->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  EXPECT_GT(scroll->horizontalScrollBar()->maximum(), 0);
}

TEST(TileGridBoard, OnlyATappableBoardPreviewsPressesAndExposesButtons) {
  for (const bool tappable : {true, false}) {
    SCOPED_TRACE(tappable);
    stage::testing::StageRig rig("neon");
    std::vector<std::pair<int, int>> taps;
    // Left empty, the handler is what makes the board one that cannot be tapped: its cells become
    // static text with no press action and no preview.
    TileGridBoard::OnTap onTap;
    if (tappable) onTap = [&](int r, int c) { taps.emplace_back(r, c); };
    auto* board =
        new TileGridBoard({3, 3, 4, 44, 60}, cellLabel, onTap, cellName, false, rig.board);
    board->setGeometry(20, 20, 200, 200);
    board->show();
    rig.drain();
    QWidget* cell = board->cellAt(1, 2);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->objectName(), "tgb-1-2");
    EXPECT_EQ(node(cell)->text(QAccessible::Name), "Row 2, column 3");
    EXPECT_EQ(node(cell)->role(), tappable ? QAccessible::Button : QAccessible::StaticText);
    // A screen reader presses a tappable cell as a click does.
    QAccessibleActionInterface* actions = node(cell)->actionInterface();
    // A cell that is plain text may have no action interface at all, so null counts as having no
    // press action. This must stop the test on failure, because the block below calls through the
    // pointer.
    ASSERT_EQ(actions != nullptr &&
                  actions->actionNames().contains(QAccessibleActionInterface::pressAction()),
              tappable);
    if (tappable) {
      actions->doAction(QAccessibleActionInterface::pressAction());
      EXPECT_TRUE(taps.empty()) << "pressed after the reader's call";
      // The tap comes from the event loop, so the loop has to turn once before the count is read.
      QCoreApplication::processEvents();
      ASSERT_EQ(taps.size(), 1u);
      // Emptied so that the mouse click further down is counted from zero.
      taps.clear();
    }
    // active() hands out a reference to shared state, so the old value is kept here and put back
    // at the end of the round; otherwise the next round and later tests would start with the value
    // set here.
    const int mounted = stage::PlacementBoards::active();
    stage::PlacementBoards::active() = 0;
    QTest::mousePress(cell, Qt::LeftButton, {}, QPoint(10, 10));
    // Taken between the press and the release, since the release clears the ghost. The copy stays
    // valid for the checks that follow.
    const stage::Ghost ghost = rig.view->placement().ghost().value();
    EXPECT_EQ(ghost != nullptr, tappable);
    if (ghost != nullptr) {
      EXPECT_EQ(std::get<std::string>(ghost->cell), "tgb-1-2");
    }
    QTest::mouseRelease(cell, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(rig.view->placement().ghost().value(), nullptr);
    EXPECT_EQ(taps.size(), tappable ? 1u : 0u);
    // A board running its own impacts is mounted: no preview.
    stage::PlacementBoards::active() = 1;
    QTest::mousePress(cell, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(rig.view->placement().ghost().value(), nullptr);
    QTest::mouseRelease(cell, Qt::LeftButton, {}, QPoint(10, 10));
    stage::PlacementBoards::active() = mounted;
  }
}

// A scroll area fills the widget it holds; the boards' backdrop must show
// between their cells and cards instead.
TEST(BoardScrolls, TheBackdropShowsBetweenCellsAndCards) {
  // A strong magenta, so that a fill left by either scroll area would show as a different pixel.
  const QColor backdrop(200, 0, 200);
  QWidget host;
  host.setAutoFillBackground(true);
  QPalette palette = host.palette();
  palette.setColor(QPalette::Window, backdrop);
  host.setPalette(palette);
  auto* layout = new QVBoxLayout(&host);
  auto* grid = new TileGridBoard({3, 3, 4, 44, 60}, nullptr, {}, cellName);
  auto* hand = new CardHand(
      2, [](QWidget*, int i) { return new QLabel(QString::number(i)); }, {}, {}, {}, 76, 100);
  layout->addWidget(grid);
  layout->addWidget(hand);
  host.resize(400, 500);
  host.show();
  QApplication::processEvents();
  const QImage shot = host.grab().toImage();
  // Points are measured from the content inside the scroll area, so they stay right wherever the
  // layout places the grid or the hand.
  auto* gridInside = grid->findChild<QScrollArea*>()->widget();
  auto* handInside = hand->findChild<QScrollArea*>()->widget();
  // The cells are capped at 60 here, so x = 62 lies in the gap of 4 between the first cell and the
  // second.
  const QPoint betweenCells =
      gridInside->mapTo(&host, QPoint(static_cast<int>(grid->cell()) + 2, 10));
  // Three pixels in is still ahead of the first card.
  const QPoint beforeCards = handInside->mapTo(&host, QPoint(3, 10));
  EXPECT_EQ(shot.pixelColor(betweenCells), backdrop);
  EXPECT_EQ(shot.pixelColor(beforeCards), backdrop);
}

TEST(CardHand, CardsGrowWithTheTextScaleUpTo240AndAreAtLeast44Wide) {
  struct Case {
    int width, height;
    double scale;
    QSize card;
  };
  for (const Case c : {Case{76, 100, 1.5, {76, 150}}, Case{76, 100, 3.0, {76, 240}},
                       Case{76, 100, 0.8, {76, 100}}, Case{30, 100, 1.0, {44, 100}}}) {
    // Only the height follows the text scale: 100 at 1.5 becomes 150, at 3.0 it would be 300 and
    // is held at 240, and at 0.8 it stays 100 instead of shrinking. The width has only its lower
    // limit, so 30 becomes 44.
    EXPECT_EQ(CardHand::cardSize(c.width, c.height, c.scale), c.card) << c.scale;
  }
}

TEST(CardHand, AHandOfCardsWithTheSelectedOnesRaised) {
  QWidget host;
  host.resize(420, 200);
  std::vector<int> taps;
  auto* hand = new CardHand(
      3, [](QWidget*, int i) { return new QLabel(QString::number(i + 1)); },
      [&](int i) { taps.push_back(i); }, {1}, [](int i) { return QString("Card %1").arg(i + 1); },
      76, 100, &host);
  // The width is imposed, but the height is the one the hand chose for itself.
  hand->setGeometry(0, 0, 420, hand->height());
  host.show();
  QApplication::processEvents();
  EXPECT_EQ(node(hand)->text(QAccessible::Name), "Your hand, 3 cards");
  EXPECT_EQ(node(hand->cardAt(0))->role(), QAccessible::Button);
  EXPECT_EQ(node(hand->cardAt(2))->text(QAccessible::Name), "Card 3");
  // The selected card stands 16 higher than the others.
  const int raised = hand->cardAt(1)->mapTo(hand, QPoint(0, 0)).y();
  const int low = hand->cardAt(0)->mapTo(hand, QPoint(0, 0)).y();
  // y grows downwards, so the raised card has the smaller value.
  EXPECT_EQ(low - raised, 16);
  QTest::mouseClick(hand->cardAt(2), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(taps, std::vector<int>{2});
  // A press on the card's own content reaches the card.
  auto* face = hand->cardAt(0)->findChild<QLabel*>();
  ASSERT_NE(face, nullptr);
  QTest::mouseClick(face, Qt::LeftButton, {}, QPoint(2, 2));
  // The tap is appended to the earlier one, so the whole list also shows that no click was counted
  // twice.
  EXPECT_EQ(taps, (std::vector<int>{2, 0}));
}

TEST(ConversationControls, TextsOfTheOptInThePromptAndTheToneChip) {
  QWidget host;
  auto* layout = new QVBoxLayout(&host);
  int accepted = 0, skipped = 0;
  auto* optIn = new RoundOptIn(
      ToneLevel::deep, false, [&] { ++accepted; }, [] {});
  auto* waiting = new RoundOptIn(
      ToneLevel::light, true, [] {}, [] {});
  auto* prompt = new PromptCard("What made you laugh today?", ToneLevel::medium, [&] { ++skipped; },
                                std::nullopt, {});
  // A label given here replaces the "Skip" that the other prompt falls back to.
  auto* named = new PromptCard("Tell a story", ToneLevel::light, [] {}, QString("Pass"), {});
  for (QWidget* w : {static_cast<QWidget*>(optIn), static_cast<QWidget*>(waiting),
                     static_cast<QWidget*>(prompt), static_cast<QWidget*>(named)}) {
    layout->addWidget(w);
  }
  host.resize(360, 700);
  host.show();
  QApplication::processEvents();
  // Gathers what a control says from its labels and its button captions, so the checks do not
  // depend on how the control is laid out inside.
  auto texts = [](QWidget* w) {
    QStringList out;
    for (auto* l : w->findChildren<QLabel*>()) out << l->text();
    for (auto* b : w->findChildren<GameButton*>()) out << b->text();
    return out;
  };
  EXPECT_TRUE(texts(optIn).contains("Ready for a Deep round?"));
  EXPECT_TRUE(texts(optIn).contains("I am in"));
  EXPECT_TRUE(texts(optIn).contains("Not this round"));
  EXPECT_TRUE(texts(waiting).contains("Waiting for your friend to agree..."));
  EXPECT_FALSE(texts(waiting).contains("I am in"));
  EXPECT_TRUE(texts(prompt).contains("Skip"));
  EXPECT_TRUE(texts(named).contains("Pass"));
  ToneChip* chip = nullptr;
  // dynamic_cast goes by the C++ type, so the search needs no meta object of ToneChip's own.
  for (QWidget* w : prompt->findChildren<QWidget*>()) {
    if (auto* c = dynamic_cast<ToneChip*>(w)) chip = c;
  }
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(node(chip)->text(QAccessible::Name), "Tone: Medium");
  for (auto* b : optIn->findChildren<GameButton*>()) {
    EXPECT_GE(b->width(), kMinTap);
    EXPECT_GE(b->height(), kMinTap);
    // Both buttons are measured, but only this one is clicked, which is why accepted must end at
    // exactly 1.
    if (b->text() == "I am in") QTest::mouseClick(b, Qt::LeftButton);
  }
  QTest::mouseClick(prompt->findChild<GameButton*>("prompt-skip"), Qt::LeftButton);
  EXPECT_EQ(accepted, 1);
  EXPECT_EQ(skipped, 1);
  // Saving an image does not create missing folders, so the folder has to exist first.
  QDir().mkpath(QV_SCREENS_DIR "/board");
  EXPECT_TRUE(host.grab().save(QV_SCREENS_DIR "/board/conversation_controls.png"));
}

// Controls built before they join a stage take its text colour once they
// are shown there: on a light pack the dark theme's light text would vanish
// on the light cards.
TEST(ConversationControls, TextsTakeTheColourOfTheStageTheyJoin) {
  stage::testing::StageRig rig("candy", "q36");
  const QColor ink = argbColor(gameThemeOf(rig.board).scheme.onSurface);
  // If the pack's ink equalled the default theme's, the checks below would pass even for controls
  // that never changed colour.
  ASSERT_NE(ink, argbColor(stage::webGameTheme().scheme.onSurface)) << "a light pack";
  // The controls are built without a parent, so they cannot find the stage's theme until the
  // layout puts them under rig.board.
  auto* optIn = new RoundOptIn(
      ToneLevel::light, false, [] {}, [] {});
  auto* prompt =
      new PromptCard("What made you laugh today?", ToneLevel::medium, [] {}, std::nullopt, {});
  auto* live = new LiveText("Answer aloud", TextRole::body);
  auto* own = plainLabel("Chosen", TextRole::body, nullptr, QColor(Qt::red));
  auto* layout = new QVBoxLayout(rig.board);
  for (QWidget* w : {static_cast<QWidget*>(optIn), static_cast<QWidget*>(prompt),
                     static_cast<QWidget*>(live), static_cast<QWidget*>(own)}) {
    layout->addWidget(w);
  }
  rig.drain();
  QApplication::processEvents();
  // Wrong labels are collected first, so that one failure names all of them.
  QStringList wrong;
  for (QWidget* w : {static_cast<QWidget*>(optIn), static_cast<QWidget*>(prompt)}) {
    for (const QLabel* l : w->findChildren<QLabel*>()) {
      if (l->palette().color(QPalette::WindowText) != ink) wrong << l->text();
    }
  }
  EXPECT_TRUE(wrong.isEmpty()) << wrong.join(", ").toStdString();
  EXPECT_EQ(live->palette().color(QPalette::WindowText), ink);
  EXPECT_EQ(own->palette().color(QPalette::WindowText), QColor(Qt::red)) << "a colour of its own";
}

// An icon's layer is kept for the next paint of the same icon, side, pixel
// ratio and colour: every paint, repeated, in another colour or side, and
// after more icons than are kept, is what a thread that never drew one
// (nothing kept) draws.
TEST(GameIcons, AKeptIconLayerIsWhatAFreshOneDraws) {
  struct Draw {
    GameIcon icon;
    double side;
    QColor colour;
  };
  std::vector<Draw> draws = {{GameIcon::controller, 24, Qt::red},
                             {GameIcon::controller, 24, Qt::blue},
                             {GameIcon::controller, 24, Qt::red},
                             {GameIcon::controller, 30.5, Qt::red},
                             {GameIcon::phone, 24, Qt::red}};
  // Forty gears, each with its own side and colour, from 10 to 49 pixels, so none can reuse
  // another's layer and the early controller layers are pushed out. The sides too large for the
  // image are cut off alike in both drawings.
  for (int i = 0; i < 40; ++i) draws.push_back({GameIcon::gear, 10.0 + i, QColor(i, 90, 200)});
  // Asks again for the very first drawing, now that its layer has been displaced.
  draws.push_back({GameIcon::controller, 24, Qt::red});
  const auto paint = [](const Draw& d) {
    QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // The fractional offset and a rectangle 4 taller than it is wide test the placing of a kept
    // layer as well as its content.
    paintGameIcon(p, d.icon, QRectF(3.25, 2, d.side, d.side + 4), d.colour);
    return image;
  };
  for (std::size_t i = 0; i < draws.size(); ++i) {
    QImage fresh;
    // Joined at once, so the captured references stay valid and the two threads never paint at the
    // same time.
    std::thread([&] { fresh = paint(draws[i]); }).join();
    EXPECT_EQ(paint(draws[i]), fresh) << "draw " << i;
  }
}

// A ground of many colours, moved by `shift`.
class Ground : public QWidget {
 public:
  // Read only while painting. Setting it asks for no repaint, so the change shows at the next
  // render.
  int shift = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    for (int y = 0; y < height(); ++y) {
      for (int x = 0; x < width(); x += 4) {
        // Neighbouring blocks and rows differ in colour, so a button laid out of place or over an
        // old ground would not match. The shift moves only the red channel: with 40, the block at
        // x = 0 goes from red 0 to red 40.
        p.fillRect(x, y, 4, 1, QColor((x * 3 + shift) % 256, (y * 5) % 256, (x + y) % 256));
      }
    }
  }
};

// Relative luminance: each sRGB channel is made linear before it is weighted. The weights add up
// to 1, so black gives 0 and white gives 1.
double luminanceOf(QColor c) {
  const auto lin = [](double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

// The lighter colour goes on top, so the order of the arguments does not matter. Equal colours
// give 1, and black with white gives 1.05 / 0.05 = 21.
double contrastOf(QColor a, QColor b) {
  const double la = luminanceOf(a), lb = luminanceOf(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A control whose text has no fill of its own reads on whatever the
// stage's backdrop draws behind it: its ink against the ground inside it
// holds 4.5:1 over the darkest, the lightest and a warm mid backdrop
// (before, the looks had no ground: paper's "Back to call" read 3.9:1 on
// the backdrop of the seat that lost, and an unpicked variant chip 2.56:1
// on sunset's orange glow). A picked chip's fill and ink come as a pair.
TEST(StageTextLooks, ReadOverAnyBackdrop) {
  // make builds the control as a child of the ground it is given; ink picks the scheme colour its
  // text is expected to have.
  struct Look {
    const char* name;
    std::function<QWidget*(QWidget*)> make;
    std::function<QColor(const stage::GameColorScheme&)> ink;
  };
  const std::vector<Look> looks = {
      {"text button",
       [](QWidget* g) {
         return new GameButton(
             ButtonLook::text, QStringLiteral("Back to call"), [] {}, g);
       },
       [](const stage::GameColorScheme& s) { return argbColor(s.accentInk()); }},
      {"outlined button",
       [](QWidget* g) {
         return new GameButton(
             ButtonLook::outlined, QStringLiteral("Back to call"), [] {}, g);
       },
       [](const stage::GameColorScheme& s) { return argbColor(s.accentInk()); }},
      {"chip",
       [](QWidget* g) {
         return new ChoiceChip(
             QStringLiteral("Misere 3x3"), false, [] {}, g);
       },
       [](const stage::GameColorScheme& s) { return argbColor(s.onSurface); }},
      {"picked chip",
       [](QWidget* g) {
         return new ChoiceChip(
             QStringLiteral("Misere 3x3"), true, [] {}, g);
       },
       [](const stage::GameColorScheme& s) { return argbColor(s.onSecondaryContainerInk()); }},
  };
  for (const char* pack : {"paper", "neon", "candy", "sunset_synthwave"}) {
    stage::testing::StageRig rig(pack);
    for (const QColor backdrop : {QColor(Qt::black), QColor(Qt::white), QColor(0xae, 0x9c, 0x8e),
                                  QColor(0xcc, 0x8c, 0x54)}) {
      for (const Look& look : looks) {
        SCOPED_TRACE(std::string(pack) + " over " + backdrop.name().toStdString() + ", " +
                     look.name);
        // On the stack inside the loop, so each ground and the control it owns are gone before the
        // next look is built, and before the rig that holds them.
        QWidget ground(rig.board);
        ground.setAutoFillBackground(true);
        QPalette pal = ground.palette();
        pal.setColor(QPalette::Window, backdrop);
        ground.setPalette(pal);
        ground.setGeometry(0, 0, 200, 60);
        QWidget* control = look.make(&ground);
        control->setGeometry(10, 6, 160, 48);
        ground.show();
        // Only the fill behind the text is read from the image. The ink comes from the scheme,
        // because the smoothed edges of letters would blur a measured one.
        const QImage image = ground.grab().toImage();
        // Inside the box past its rounded ends and its outline, right of a
        // picked chip's tick and above the text.
        const QColor inside = image.pixelColor(10 + 160 / 2, 6 + 10);
        EXPECT_GE(contrastOf(look.ink(gameThemeOf(control).scheme), inside), 4.5)
            << inside.name().toStdString();
      }
    }
  }
}

// A button painted again is what a fresh button in its state paints, laid
// from its kept paint where it looks the same and its ground is unchanged,
// painted again where either moved: a new ground, hover, press, focus,
// disabled, a new text, font or icon, and a repaint under a clip of part
// of it (left to Qt).
TEST(GameButton, AKeptPaintIsWhatAFreshButtonPaints) {
  // laid says whether the paint after this change should come from the kept one.
  struct Step {
    const char* what;
    std::function<void(Ground&, GameButton&)> change;
    bool laid;
  };
  const auto font = [] {
    QFont f = roleFont(TextRole::labelLarge);
    f.setPixelSize(19);
    return f;
  };
  // The steps build on each other: each starts from the state the one before it left. Those named
  // "again" change nothing, so they alone expect the kept paint to be used.
  const Step steps[] = {
      {"first", [](Ground&, GameButton&) {}, false},
      {"again", [](Ground&, GameButton&) {}, true},
      {"a new ground", [](Ground& g, GameButton&) { g.shift = 40; }, false},
      {"again", [](Ground&, GameButton&) {}, true},
      {"hovered",
       [](Ground&, GameButton& b) {
         // Hover comes from a sent event, so the test does not depend on where the real pointer
         // is.
         QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
         QApplication::sendEvent(&b, &enter);
       },
       false},
      {"pressed", [](Ground&, GameButton& b) { b.setDown(true); }, false},
      {"focused",
       [](Ground&, GameButton& b) {
         b.setDown(false);
         b.setFocus();
       },
       false},
      {"disabled", [](Ground&, GameButton& b) { b.setEnabled(false); }, false},
      {"again", [](Ground&, GameButton&) {}, true},
      {"a new text", [](Ground&, GameButton& b) { b.setText(QStringLiteral("Clear")); }, false},
      {"a new font", [font](Ground&, GameButton& b) { b.setFont(font()); }, false},
      {"a new icon", [](Ground&, GameButton& b) { b.setIcon(GameIcon::check, 18); }, false},
      {"again", [](Ground&, GameButton&) {}, true},
  };
  for (const ButtonLook look : {ButtonLook::outlined, ButtonLook::filled}) {
    const auto make = [look](Ground& ground) {
      ground.resize(200, 80);
      auto* b = new GameButton(
          look, QStringLiteral("Shuffle tiles"), [] {}, &ground);
      b->setGeometry(13, 9, 150, 48);
      return b;
    };
    Ground ground;
    GameButton* kept = make(ground);
    ground.show();
    int laid = 0;
    for (const bool clipped : {false, true}) {
      for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.what) + (look == ButtonLook::filled ? ", filled" : "") +
                     (clipped ? ", clipped" : ""));
        step.change(ground, *kept);
        // A fresh button brought to the same state by the same steps.
        Ground freshGround;
        GameButton* fresh = make(freshGround);
        freshGround.show();
        for (const Step& s : steps) {
          s.change(freshGround, *fresh);
          // Leaves after the change, so the current step is included. It compares addresses
          // because the name "again" occurs more than once.
          if (&s == &step) break;
        }
        // Two separate rectangles, both inside the button's box of 150 by 48 at (13, 9), so the
        // clip is not one plain rectangle.
        const QRegion clip =
            clipped ? QRegion(20, 15, 30, 20) + QRegion(90, 30, 40, 25) : QRegion(ground.rect());
        // render paints at once, without waiting for the event loop, so each step paints the kept
        // button once and the count can be checked straight after.
        const auto shot = [&clip](Ground& g) {
          QImage image(g.size(), QImage::Format_ARGB32_Premultiplied);
          image.fill(Qt::black);
          g.render(&image, QPoint(), clip);
          return image;
        };
        EXPECT_EQ(shot(ground), shot(freshGround));
        // Unclipped, the count ends at 4, one for each "again". In the clipped round it stays at
        // 0.
        if (step.laid && !clipped) ++laid;
        EXPECT_EQ(kept->keptPaints(), laid);
      }
      // The clipped round starts from the first step's state.
      delete kept;
      ground.shift = 0;
      kept = make(ground);
      // The ground is already visible, and a child added to a visible parent stays hidden until it
      // is shown itself.
      kept->show();
      laid = 0;
    }
  }
}

// Text in the accent on the stage (text and outlined looks) reads at 4.5:1
// where the stage is darkest behind it, the hills at its foot, in every
// pack: in the accent stepped for a sixth's shade, paper's "Leave game" read
// 3.1:1 there.
TEST(GameButton, AccentTextReadsOnTheStagesDarkestGroundInEveryPack) {
  for (int i = 0; i < stage::kLiquidStyleCount; ++i) {
    const auto style = static_cast<stage::LiquidStyle>(i);
    // The style at index i has its id one place further on in kIds, hence the + 1.
    const std::string pack(stage::StylePacks::kIds[static_cast<std::size_t>(i) + 1]);
    stage::testing::StageRig rig(pack);
    const auto& s = gameThemeOf(rig.board).scheme;
    // A scheme may have no dim surface of its own; the plain surface then stands in for it.
    auto* ground = new testing::HillsGround(style, s.surfaceDim.value_or(s.surface), rig.board);
    ground->setGeometry(0, 0, 300, 600);
    auto* text = new GameButton(
        ButtonLook::text, QStringLiteral("Leave game"), [] {}, ground);
    auto* outlined = new GameButton(
        ButtonLook::outlined, QStringLiteral("Skip"), [] {}, ground);
    // Both buttons span y 556 to 596 of a ground 600 high, where the hills lie behind them.
    text->setGeometry(20, 556, 140, 40);
    outlined->setGeometry(170, 556, 110, 40);
    ground->show();
    QApplication::processEvents();
    const QImage shot = ground->grab().toImage();
    for (const GameButton* b : {text, outlined}) {
      // inkContrast takes the strongest colour it finds, so 4 pixels are trimmed from each side to
      // keep an outline from being measured in place of the text.
      EXPECT_GE(testing::inkContrast(shot.copy(b->geometry().adjusted(4, 4, -4, -4))), 4.5)
          << pack << ", " << b->text().toStdString();
    }
  }
}

}  // namespace
}  // namespace qv::games

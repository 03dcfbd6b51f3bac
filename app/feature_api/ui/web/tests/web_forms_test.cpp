#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>

#include "base/ui/navigator.h"
#include "feature_api/ui/web/web_buttons.h"
#include "feature_api/ui/web/web_forms.h"
#include "feature_api/ui/web/web_modal.h"
#include "feature_api/ui/web/web_theme.h"
#include "screens.h"
#include "v2_client/testing/task_outcome.h"

namespace qv::web {
namespace {

using v2::testing::capture;

double opacityOf(QWidget* w) {
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
  return effect ? effect->opacity() : 1.0;
}

void settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// The theme's page behind the controls.
void themed(QWidget& w) {
  w.setPalette(WebTheme::palette());
  w.setAutoFillBackground(true);
}

TEST(WebForms, ACheckRowIsNamedByItsLabelsTitle) {
  // A title over a hint, as the settings' rows are labelled.
  auto* label = new QWidget;
  auto* column = new QVBoxLayout(label);
  column->addWidget(new QLabel("Display Visualizer"));
  column->addWidget(new QLabel("May improve performance on some devices."));
  SettingsCheckRow row(
      true, [](bool) {}, label);
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&row);
  EXPECT_EQ(a->text(QAccessible::Name), "Display Visualizer");
  EXPECT_EQ(a->text(QAccessible::Description), "May improve performance on some devices.");
  EXPECT_TRUE(a->state().checked);
  SettingsCheckRow plain(
      false, [](bool) {}, new QLabel("Remember me"));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(&plain)->text(QAccessible::Name), "Remember me");
}

TEST(WebForms, SelectChecksAndRangesReportWhatTheUserPicks) {
  QWidget page;
  themed(page);
  auto* layout = new QVBoxLayout(&page);
  const WebSelect::Items items = {{1, "One"}, {2, "Two"}};
  std::vector<int> picked;
  auto* select = new WebSelect(
      "Quality", 2, items, [&](const QVariant& v) { picked.push_back(v.toInt()); },
      "Applies to new calls", 12, "quality-select");
  auto* readOnly = new WebSelect("Locked", 1, items, nullptr);
  auto* unknown = new WebSelect("Stale", 9, items, [](const QVariant&) {});
  std::vector<bool> taps;
  auto* row = new SettingsCheckRow(
      false, [&](bool v) { taps.push_back(v); }, new QLabel("Remember me"));
  auto* inert = new SettingsCheckRow(true, nullptr, new QLabel("Fixed"));
  std::vector<double> values;
  auto* range = new SettingsRange(
      "Volume", 120, 0, 100, "120 %", 5, [&](double v) { values.push_back(v); }, nullptr);
  auto* feedback = new Notice("Check your microphone.", NoticeKind::feedback);
  auto* invite = new Notice("This invite has expired.", NoticeKind::invite);
  for (QWidget* w : std::initializer_list<QWidget*>{select, readOnly, unknown, row, inert, range,
                                                    feedback, invite}) {
    layout->addWidget(w);
  }
  page.resize(900, 700);
  page.show();
  settle();

  EXPECT_EQ(select->field()->objectName(), "quality-select");
  EXPECT_EQ(select->field()->currentText(), "Two");
  select->field()->activated(0);
  EXPECT_TRUE(picked.empty()) << "reported only after the combo box's signals";
  ASSERT_TRUE(QTest::qWaitFor([&] { return !picked.empty(); }, 5000));
  EXPECT_EQ(picked, std::vector<int>{1});
  EXPECT_FALSE(readOnly->field()->isEnabled());
  EXPECT_DOUBLE_EQ(opacityOf(readOnly->field()), 0.6);
  EXPECT_EQ(unknown->field()->currentIndex(), -1);  // not a crash: no selection

  QTest::mouseClick(row, Qt::LeftButton);
  EXPECT_EQ(taps, std::vector<bool>{true});
  EXPECT_FALSE(row->box()->checked());  // the caller rebuilds with the new value
  // A screen reader's toggle sets the button state without a click: it is
  // reported like a tap, and the row keeps showing the caller's value.
  row->toggle();
  EXPECT_EQ(taps, (std::vector<bool>{true, true}));
  EXPECT_FALSE(row->isChecked());
  row->setValue(true);
  EXPECT_TRUE(row->isChecked());
  EXPECT_TRUE(row->box()->checked());
  EXPECT_EQ(taps.size(), 2u);  // setting the shown value reports nothing
  QTest::mouseClick(inert, Qt::LeftButton);
  EXPECT_DOUBLE_EQ(opacityOf(inert->box()), 0.5);

  EXPECT_EQ(range->divisions(), 20);
  EXPECT_DOUBLE_EQ(range->shownValue(), 100);
  EXPECT_EQ(range->slider()->accessibleName(), "Volume 120 %");
  range->slider()->setValue(3);
  EXPECT_EQ(values, std::vector<double>{15});

  EXPECT_LE(invite->width(), 640);
  EXPECT_EQ(invite->message()->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
  EXPECT_GT(feedback->width(), 640);
  EXPECT_EQ(feedback->message()->accessibleName(), "");
  EXPECT_EQ(feedback->accessibleName(), "Check your microphone.");
  testing::saveGrab(page, "web_forms");
}

// What a keyboard and a screen reader need of a drop-down: its label as the
// label of the field, and a border that shows where the keyboard is.
TEST(WebForms, SelectIsLabelledAndShowsTheKeyboardFocus) {
  QWidget page;
  themed(page);
  auto* layout = new QVBoxLayout(&page);
  auto* select = new WebSelect("Room", 1, {{1, "Lobby"}, {2, "Deck"}}, [](const QVariant&) {});
  auto* other = new WebSelect("Quality", 1, {{1, "One"}}, [](const QVariant&) {});
  layout->addWidget(select);
  layout->addWidget(other);
  page.resize(400, 200);
  page.show();
  page.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&page));

  QAccessibleInterface* field = QAccessible::queryAccessibleInterface(select->field());
  ASSERT_NE(field, nullptr);
  const auto labels = field->relations(QAccessible::Label);
  ASSERT_EQ(labels.size(), 1);
  EXPECT_EQ(labels.front().first->text(QAccessible::Name).toStdString(), "Room");

  // The top border line, halfway across.
  auto border = [&] {
    QComboBox* combo = select->field();
    return combo->grab().toImage().pixelColor(combo->width() / 2, 0);
  };
  other->field()->setFocus();
  settle();
  const QColor unfocused = border();
  select->field()->setFocus();
  settle();
  const QColor focused = border();
  EXPECT_GT(focused.blue(), unfocused.blue() + 40)
      << focused.name().toStdString() << " " << unfocused.name().toStdString();
  EXPECT_GT(focused.blue(), focused.red());
}

TEST(WebModal, FitsTheWindowAndAnswersWithTheContentsValue) {
  QWidget window;
  themed(window);
  window.resize(500, 400);
  auto* nav = new ui::Navigator(&window);
  nav->resize(500, 400);
  nav->push(std::make_unique<ui::Route>("main", ui::Route::Kind::page, [](QWidget* parent) {
    auto* w = new QLabel("Main screen", parent);
    w->setAlignment(Qt::AlignCenter);
    return w;
  }));
  window.show();
  settle();

  QWidget* closeButton = nullptr;
  auto answer = capture(showWebModal(
      nav->top()->view(),
      [&](QWidget*) {
        auto* content = new QWidget();
        auto* l = new QVBoxLayout(content);
        l->addWidget(settingsHeading("Audio", 0, 8));
        for (int i = 0; i < 20; ++i) l->addWidget(new QLabel(QString("Line %1").arg(i)));
        auto* done =
            new WebBtn("Done", WebBtnKind::primary, [content] { closeWebModal(content, 42); });
        l->addWidget(done);
        closeButton = done;
        return content;
      },
      false, 900));
  settle();
  auto* modal = window.findChild<WebModal*>("web-modal");
  ASSERT_NE(modal, nullptr);
  EXPECT_EQ(modal->width(), 462);
  EXPECT_LE(modal->height(), 368);
  EXPECT_EQ(modal->layout()->contentsMargins().left(), 16);
  testing::saveGrab(window, "web_modal");

  // Dismissal off: a tap beside the panel does nothing.
  QWidget* page = window.findChild<QWidget*>("web-modal-page");
  ASSERT_NE(page, nullptr);
  QTest::mouseClick(page, Qt::LeftButton, {}, QPoint(3, 3));
  settle();
  EXPECT_FALSE(answer->done);
  ASSERT_NE(closeButton, nullptr);
  static_cast<QAbstractButton*>(closeButton)->click();
  settle();
  ASSERT_TRUE(answer->value);
  ASSERT_TRUE(*answer->value);
  EXPECT_EQ((*answer->value)->toInt(), 42);

  // Dismissible: a tap beside it closes with no value.
  auto dismissed =
      capture(showWebModal(nav->top()->view(), [](QWidget*) { return new QLabel("Hi"); }));
  settle();
  QTest::mouseClick(window.findChild<QWidget*>("web-modal-page"), Qt::LeftButton, {}, QPoint(3, 3));
  settle();
  ASSERT_TRUE(dismissed->value);
  EXPECT_FALSE(*dismissed->value);
}

// A drag reports every step and ends once, at the release; a step by key
// or by wheel is a whole change on its own.
TEST(WebForms, RangeEndsEveryKindOfChange) {
  QWidget page;
  themed(page);
  auto* layout = new QVBoxLayout(&page);
  std::vector<double> changes;
  std::vector<double> ends;
  auto* range = new SettingsRange(
      "Volume", 1, 0, 2, "100%", 0.05, [&](double v) { changes.push_back(v); },
      [&](double v) { ends.push_back(v); });
  layout->addWidget(range);
  page.resize(400, 100);
  page.show();
  page.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
  QSlider* slider = range->slider();
  const int y = slider->height() / 2;

  QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(slider->width() - 2, y));
  QTest::mouseMove(slider, QPoint(slider->width() * 3 / 4, y));
  EXPECT_TRUE(ends.empty());
  QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(slider->width() - 2, y));
  EXPECT_FALSE(slider->isSliderDown());
  EXPECT_EQ(ends, std::vector<double>{2.0});
  EXPECT_EQ(changes.back(), 2.0);

  ends.clear();
  slider->setFocus();
  QTest::keyClick(slider, Qt::Key_Left);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_NEAR(ends[0], 1.95, 1e-9);
}

// A backdrop pixel of the page colour `under`: darkened by #02050B at 0xBF.
QColor dimmed(QColor under) {
  auto mix = [](int below, int dim) {
    return qRound(below * (1 - 0xBF / 255.0) + dim * 0xBF / 255.0);
  };
  return QColor(mix(under.red(), 0x02), mix(under.green(), 0x05), mix(under.blue(), 0x0B));
}

void expectNear(QColor actual, QColor expected) {
  EXPECT_NEAR(actual.red(), expected.red(), 4) << actual.name().toStdString();
  EXPECT_NEAR(actual.green(), expected.green(), 4) << actual.name().toStdString();
  EXPECT_NEAR(actual.blue(), expected.blue(), 4) << actual.name().toStdString();
}

void fill(QWidget* w, QColor c) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, c);
  w->setPalette(p);
  w->setAutoFillBackground(true);
  w->update();
}

// The backdrop is what lies under the modal as it is now: the page beside
// a sidebar, not the whole window squeezed in, and the page's later look,
// not a picture from the opening.
TEST(WebModal, BackdropDimsWhatLiesBeneathAsItIsNow) {
  QWidget window;
  themed(window);
  window.resize(800, 500);
  auto* sidebar = new QWidget(&window);
  sidebar->setGeometry(0, 0, 200, 500);
  fill(sidebar, Qt::green);
  auto* nav = new ui::Navigator(&window);
  nav->setGeometry(200, 0, 600, 500);
  QWidget* page = nullptr;
  nav->push(std::make_unique<ui::Route>("main", ui::Route::Kind::page, [&](QWidget* parent) {
    page = new QWidget(parent);
    fill(page, Qt::red);
    return page;
  }));
  window.show();
  settle();

  auto first = capture(showWebModal(
      nav->top()->view(), [](QWidget*) { return new QLabel("One"); }, false, 300));
  settle();
  const QPoint beside(200 + 20, 250);  // on the page, clear of the panel
  expectNear(window.grab().toImage().pixelColor(beside), dimmed(Qt::red));
  testing::saveGrab(window, "web_modal_backdrop");

  fill(page, Qt::blue);
  settle();
  expectNear(window.grab().toImage().pixelColor(beside), dimmed(Qt::blue));

  // A modal over a modal dims the first one's backdrop once more.
  auto second = capture(showWebModal(
      nav->top()->view(), [](QWidget*) { return new QLabel("Two"); }, false, 200));
  settle();
  expectNear(window.grab().toImage().pixelColor(beside), dimmed(dimmed(Qt::blue)));
  // Untouched beside the navigator.
  EXPECT_EQ(window.grab().toImage().pixelColor(100, 250), QColor(Qt::green));
  nav->pop();
  nav->pop();
  settle();
  EXPECT_EQ(window.grab().toImage().pixelColor(beside), QColor(Qt::blue));
}

// A heading keeps the space above and below it through a style change that
// reaches it while it is still shorter than that space.
TEST(WebForms, HeadingKeepsItsSpaceThroughAStyleChange) {
  QWidget page;
  auto* layout = new QVBoxLayout(&page);
  QWidget* heading = settingsHeading("Microphone Settings", 20, 10, &page);
  layout->addWidget(heading);
  const int text = QFontMetrics(heading->font()).height();
  page.setStyleSheet("QLabel{color:white;}");
  page.show();
  settle();
  EXPECT_GE(heading->height(), text + 30);
  EXPECT_EQ(static_cast<QLabel*>(heading)->contentsRect().left(), 0);
}

// A scrollable panel takes its content's height up to h - 32, also after
// the content grew or shrank.
TEST(WebModal, ScrollablePanelFollowsItsContentsHeight) {
  QWidget window;
  window.resize(700, 900);
  auto* nav = new ui::Navigator(&window);
  nav->resize(700, 900);
  nav->push(std::make_unique<ui::Route>("main", ui::Route::Kind::page,
                                        [](QWidget* parent) { return new QWidget(parent); }));
  window.show();
  settle();
  QVBoxLayout* rows = nullptr;
  auto answer = capture(showWebModal(
      nav->top()->view(),
      [&](QWidget*) {
        auto* content = new QWidget();
        rows = new QVBoxLayout(content);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        auto* first = new QLabel("Line");
        first->setFixedHeight(30);
        rows->addWidget(first);
        return content;
      },
      false, 620));
  settle();
  auto* modal = window.findChild<WebModal*>("web-modal");
  ASSERT_NE(modal, nullptr);
  EXPECT_EQ(modal->height(), 30 + 48);
  struct Case {
    int lines;
    int height;
  };
  for (const Case& c : std::vector<Case>{{20, 20 * 30 + 48}, {40, 900 - 32}, {3, 3 * 30 + 48}}) {
    while (rows->count() < c.lines) {
      auto* line = new QLabel("Line");
      line->setFixedHeight(30);
      rows->addWidget(line);
    }
    while (rows->count() > c.lines) delete rows->takeAt(rows->count() - 1)->widget();
    settle();
    EXPECT_EQ(modal->height(), c.height) << c.lines;
    EXPECT_EQ(modal->y(), (900 - c.height) / 2) << c.lines;
  }
  // The panel's own surface shows through the scrolled content (the scroll
  // area fills what it holds unless told otherwise after taking it).
  const QImage shot = window.grab().toImage();
  const QPoint inside = modal->mapTo(&window, QPoint(modal->width() - 40, modal->height() / 2));
  EXPECT_EQ(shot.pixelColor(inside), colors::surface);
}

}  // namespace
}  // namespace qv::web

/*
 * Opens the "Are you still listening?" prompt in the settings rig and checks the boolean that its
 * awaiting caller receives. For each way of closing it, the test first presses the area around the
 * card, which must leave the prompt open and unanswered, and then ends it by a button or by
 * popping the route.
 */
#include "settings/still_listening_modal.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPushButton>

#include "settings/tests/settings_rig.h"

namespace qv::settings {
namespace {

using testing::byId;
using testing::settle;

struct PromptRig : testing::ScreenRig {
  // Returns with the prompt on screen and its coroutine still waiting.
  void open() {
    // The rig comes in as a parameter because a coroutine keeps its parameters but not a lambda's
    // captures, and this lambda is gone when open() returns.
    auto ask = [](PromptRig* self) -> QCoro::Task<> {
      QCoro::Task<bool> shown = showStillListeningModal(self->page());
      self->answer = co_await std::move(shown);
    };
    base::runDetached(ask(this), "test prompt");
    settle();
  }
  // Empty while the prompt waits, which differs from an answer of false.
  std::optional<bool> answer;
};

TEST(StillListeningModal, AnswersAndTheBarrierDoesNotClose) {
  struct Case {
    const char* name;
    const char* button;  // none: closed by its caller
    bool expected;
  };
  for (const Case& c : std::vector<Case>{{"keep", "still-listening-keep", true},
                                         {"disconnect", "still-listening-disconnect", false},
                                         {"closed without an answer", nullptr, false}}) {
    PromptRig rig;
    rig.open();
    QWidget* card = byId(&rig.window, "still-listening-modal");
    ASSERT_NE(card, nullptr) << c.name;
    EXPECT_EQ(rig.navigator->top()->name(), "Are you still listening?");
    EXPECT_LE(card->width(), 480);
    EXPECT_EQ(card->accessibleName(), "Are you still listening?");
    QWidget* barrier = byId(&rig.window, "still-listening-barrier");
    ASSERT_NE(barrier, nullptr);
    EXPECT_EQ(barrier->parentWidget()->accessibleName(), "Are you still listening?");
    if (std::string(c.name) == "keep") testing::saveGrab(rig.window, "still_listening_prompt");

    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), barrier->mapToGlobal(QPointF(2, 2)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(barrier->parentWidget(), &press);
    settle();
    EXPECT_TRUE(rig.modalOpen()) << c.name;
    EXPECT_FALSE(rig.answer) << c.name;

    if (c.button != nullptr) {
      byId<QPushButton>(&rig.window, c.button)->click();
    } else {
      // Popping the route gives no explicit answer; the caller must then receive false.
      rig.navigator->pop();
    }
    settle();
    EXPECT_FALSE(rig.modalOpen()) << c.name;
    ASSERT_TRUE(rig.answer) << c.name;
    EXPECT_EQ(*rig.answer, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace qv::settings

/*
 * Drives the add-server, remove-server and invite-confirmation dialogs in a real window against a
 * scripted backend. A test opens a dialog as a coroutine whose outcome is captured, finds widgets
 * by object name and clicks them, then checks what is shown, what the backend recorded and what
 * the dialog returned. Events are pumped after each opening and press, since the dialogs move on
 * through the event loop. FakeBackend takes its answers from members that a test sets beforehand,
 * and a gate can hold a preview half-way to show the busy state.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <set>

#include "base/testing/eventually.h"
#include "feature_api/ui/web/web_buttons.h"
#include "fixtures.h"
#include "sidebar/ui/add_server_dialogs.h"
#include "v2_client/testing/task_outcome.h"

namespace qv::sidebar {
namespace {

using namespace testing;
using base::testing::eventually;
using v2::testing::capture;

const std::string kLink = "quorvanta-lantern://join?host=cove.example&server=cove-1&invite=code-42";

// The backend's side, scripted per test.
class FakeBackend : public AddServerBackend {
 public:
  std::vector<std::string> previewed;
  // Called when a preview is answered, so a test can swap in another preview or a throw; the
  // exception then leaves through the coroutine to the dialog awaiting it.
  std::function<PreviewHandle(const std::string&)> answerPreview = [](const std::string&) {
    return std::make_shared<AddServerPreview>(AddServerPreview{"Cove", "cove.example"});
  };
  Gate* previewGate = nullptr;
  std::optional<RailServer> saved;
  std::vector<std::string> selected;
  struct AddCall {
    std::string link;
    std::string name;
    bool selectAfterAdd;
  };
  std::vector<AddCall> adds;
  std::function<std::optional<RailServer>()> answerAdd = [] { return server("cove-1", "Cove"); };
  bool addFindsSaved = false;

  QCoro::Task<PreviewHandle> preview(std::string link) override {
    // Recorded before the gate, so a test can see the request while its answer is still held back.
    previewed.push_back(link);
    if (previewGate) co_await previewGate->wait();
    PreviewHandle p = answerPreview(link);
    // Remembers the handles given out. savedFor reports the saved server for these alone, so a
    // dialog that passed on some other preview would fail the already-saved test.
    made_.insert(p.get());
    co_return p;
  }
  std::optional<RailServer> savedFor(const std::string&, const PreviewHandle& p) override {
    return made_.count(p.get()) ? saved : std::nullopt;
  }
  QCoro::Task<> select(std::string id) override {
    selected.push_back(id);
    co_return;
  }
  QCoro::Task<std::optional<RailServer>> add(std::string link, PreviewHandle, std::string name,
                                             AlreadyAdded onAlreadyAdded,
                                             bool selectAfterAdd) override {
    adds.push_back({link, name, selectAfterAdd});
    if (addFindsSaved) {
      // Runs the dialog's own callback and waits for it, so add stays pending while the
      // already-added dialog is up and returns nothing once it is closed.
      QCoro::Task<> told = onAlreadyAdded(server("cove-1", "Cove"));
      co_await std::move(told);
      co_return std::nullopt;
    }
    co_return answerAdd();
  }

 private:
  std::set<const AddServerPreview*> made_;
};

struct DialogTest : ::testing::Test {
  Window w;
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  AddServerStrings strings = AddServerStrings::english();

  // Closed modals are freed while their navigator still stands.
  void TearDown() override {
    // settle alone does not free them: processEvents leaves deleteLater's deletions waiting when
    // no event loop is running, hence the explicit send.
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  auto open(std::optional<std::string> name = std::string("Ada")) {
    auto out = capture(showAddServerDialog(w.page(), backend, name, true, strings));
    settle();
    return out;
  }
  QPlainTextEdit* link() { return w.find<QPlainTextEdit>("add-server-link"); }
  web::ButtonShell* button(const char* id) { return w.find<web::ButtonShell>(id); }
  QLabel* label(const char* id) { return w.find<QLabel>(id); }
  // True for a widget that exists and is visible, so a false answer does not tell a missing widget
  // from a hidden one.
  bool shown(const char* id) {
    auto* x = w.find(id);
    return x && x->isVisible();
  }
  void press(const char* id) {
    auto* b = button(id);
    // A failed ASSERT ends press but not the calling test, which runs on with the failure
    // recorded.
    ASSERT_NE(b, nullptr) << id;
    ASSERT_TRUE(b->isEnabled()) << id;
    b->click();
    settle();
  }
};

TEST_F(DialogTest, CheckShowsThePreviewAndAddUsesGuestForABlankName) {
  auto result = open();
  ASSERT_NE(link(), nullptr);
  EXPECT_FALSE(button("add-server-check")->isEnabled()) << "empty field";
  EXPECT_FALSE(button("add-server-confirm")->isEnabled());
  EXPECT_FALSE(shown("add-server-name"));

  link()->setPlainText(QString::fromStdString(kLink));
  // No settle is needed after setPlainText: press asserts that Check is already enabled, so the
  // button must follow the text at once.
  press("add-server-check");
  ASSERT_EQ(backend->previewed, std::vector<std::string>{kLink});
  EXPECT_EQ(label("add-server-preview")->text(), "This invite is for \"Cove\" (cove.example).");
  EXPECT_TRUE(shown("add-server-name"));
  EXPECT_EQ(w.find<QLineEdit>("add-server-name")->text(), "Ada");
  // The field's limit is said, not found out by a name that stops short.
  EXPECT_EQ(w.find<QLineEdit>("add-server-name")->maxLength(), 40);
  const auto labels = w.window.findChildren<QLabel*>();
  EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](const QLabel* l) {
    return l->text() == "Up to 40 characters." && l->isVisible();
  }));
  EXPECT_FALSE(button("add-server-check")->isEnabled()) << "until the link is edited";
  saveGrab(w.window, "add_server_dialog_preview");

  // Editing the link drops the preview and the name field.
  link()->setPlainText(QString::fromStdString(kLink) + " ");
  // One added space is enough to count as an edit, since a preview holds for exactly the text that
  // was checked.
  settle();
  EXPECT_FALSE(shown("add-server-preview"));
  EXPECT_FALSE(shown("add-server-name"));
  EXPECT_FALSE(button("add-server-confirm")->isEnabled());
  link()->setPlainText(QString::fromStdString(kLink));
  press("add-server-check");

  w.find<QLineEdit>("add-server-name")->setText("   ");
  press("add-server-confirm");
  ASSERT_EQ(backend->adds.size(), 1u);
  EXPECT_EQ(backend->adds[0].name, "Guest");
  EXPECT_TRUE(backend->adds[0].selectAfterAdd);
  ASSERT_TRUE(eventually([&] { return result->done; }));
  // The outcome nests two optionals: the outer is filled when the dialog returns, the inner holds
  // the server or is empty after a cancel. Later tests use EXPECT_FALSE(*result->value) for that
  // inner emptiness.
  ASSERT_TRUE(result->value && *result->value);
  EXPECT_EQ((*result->value)->id, "cove-1");
}

TEST_F(DialogTest, PasteTrimsAndChecksAtOnceEvenWhenItIsNoLink) {
  backend->answerPreview = [](const std::string&) -> PreviewHandle {
    throw AddServerFailure("That is not a Quorvanta invite link.");
  };
  open();
  // Spaces, tabs and newlines around the text go, the space inside it stays. Unlike typed text,
  // the pasted text is sent to the backend although it is no invite.
  QGuiApplication::clipboard()->setText("  \n hello there \t\n");
  press("add-server-paste");
  EXPECT_EQ(link()->toPlainText(), "hello there");
  ASSERT_EQ(backend->previewed, std::vector<std::string>{"hello there"});
  EXPECT_TRUE(shown("add-server-error"));
  EXPECT_EQ(label("add-server-error")->text(), "That is not a Quorvanta invite link.");
  EXPECT_FALSE(button("add-server-check")->isEnabled()) << "not a link";
}

TEST_F(DialogTest, TextThatIsNoInviteSaysWhyCheckStaysOff) {
  open();
  struct Case {
    const char* typed;
    bool told;
  };
  // One dialog serves all the cases, so the blank ones also prove that the earlier error goes
  // away. Blank text is neither an error nor something to check.
  for (const Case& c : {Case{"hello there", true}, Case{"quorvanta-lantern://nope", true},
                        Case{"   ", false}, Case{"", false}, Case{kLink.c_str(), false}}) {
    link()->setPlainText(QString::fromUtf8(c.typed));
    EXPECT_EQ(shown("add-server-error"), c.told) << c.typed;
    if (c.told)
      EXPECT_EQ(label("add-server-error")->text().toStdString(), strings.notAnInvite) << c.typed;
    EXPECT_EQ(button("add-server-check")->isEnabled(), std::string(c.typed) == kLink) << c.typed;
  }
}

TEST_F(DialogTest, WhileBusyOnlyCancelIsEnabled) {
  // The gate is declared before the dialog opens and released before the test ends, because the
  // backend keeps only a pointer to it and the suspended preview resumes through it.
  Gate gate;
  backend->previewGate = &gate;
  auto result = open();
  link()->setPlainText(QString::fromStdString(kLink));
  press("add-server-check");
  EXPECT_TRUE(shown("add-server-busy"));
  EXPECT_EQ(label("add-server-busy")->text(), "Contacting the server\u2026");
  for (const char* id : {"add-server-paste", "add-server-check", "add-server-confirm"})
    EXPECT_FALSE(button(id)->isEnabled()) << id;
  EXPECT_FALSE(link()->isEnabled());
  EXPECT_TRUE(button("add-server-dialog-cancel")->isEnabled());
  // Resumes the suspended preview right here on this stack; settle then gives the dialog time to
  // show the result.
  gate.release();
  settle();
  EXPECT_FALSE(shown("add-server-busy"));
  EXPECT_TRUE(button("add-server-confirm")->isEnabled());
  press("add-server-dialog-cancel");
  ASSERT_TRUE(eventually([&] { return result->done; }));
  EXPECT_FALSE(*result->value);
  EXPECT_TRUE(backend->adds.empty());
}

TEST_F(DialogTest, AnAlreadySavedServerIsSelectedAndTheDialogClosesWithNull) {
  backend->saved = server("cove-1", "Cove");
  auto result = open();
  link()->setPlainText(QString::fromStdString(kLink));
  press("add-server-check");
  ASSERT_TRUE(shown("server-already-added-dialog"));
  EXPECT_FALSE(shown("add-server-preview"));
  EXPECT_TRUE(backend->selected.empty()) << "after the dialog is closed";
  press("server-already-added-ok");
  ASSERT_TRUE(eventually([&] { return result->done; }));
  // The server is selected through the backend, yet the dialog returns null because nothing was
  // added.
  EXPECT_EQ(backend->selected, std::vector<std::string>{"cove-1"});
  EXPECT_FALSE(*result->value);
  EXPECT_TRUE(backend->adds.empty());
}

TEST_F(DialogTest, FailuresShowTheirTextsAndLeaveTheDialogUsable) {
  // onAdd chooses the step that throws. An AddServerFailure is shown in its own words; a
  // runtime_error is replaced by a general text for that step, so "socket" and "disk" stay out of
  // the dialog.
  struct Case {
    const char* name;
    bool onAdd;
    std::function<void()> failure;
    std::string text;
  };
  const Case cases[] = {
      {"refused check", false, [] { throw AddServerFailure("This invite has expired."); },
       "This invite has expired."},
      {"unexpected check", false, [] { throw std::runtime_error("socket"); },
       "Could not reach the server. Check your connection and try again."},
      {"refused add", true, [] { throw AddServerFailure("This invite was revoked."); },
       "This invite was revoked."},
      {"unexpected add", true, [] { throw std::runtime_error("disk"); },
       "Could not save the server. Try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new backend for each case, so that one case's throwing answer does not carry over into the
    // next.
    backend = std::make_shared<FakeBackend>();
    if (c.onAdd) {
      backend->answerAdd = [f = c.failure]() -> std::optional<RailServer> {
        f();
        return std::nullopt;
      };
    } else {
      backend->answerPreview = [f = c.failure](const std::string&) -> PreviewHandle {
        f();
        return nullptr;
      };
    }
    auto result = open();
    link()->setPlainText(QString::fromStdString(kLink));
    press("add-server-check");
    if (c.onAdd) press("add-server-confirm");
    EXPECT_EQ(label("add-server-error")->text().toStdString(), c.text);
    EXPECT_FALSE(shown("add-server-busy"));
    // A failed add keeps the preview so the user can try again.
    EXPECT_EQ(button("add-server-confirm")->isEnabled(), c.onAdd);
    EXPECT_FALSE(result->done);
    press("add-server-dialog-cancel");
    ASSERT_TRUE(eventually([&] { return result->done; }));
  }
}

TEST_F(DialogTest, AClickOutsideClosesWithNull) {
  auto result = open();
  // The modal page covers the window, and (3, 3) lies in its corner, outside the dialog's card.
  QTest::mouseClick(w.find("web-modal-page"), Qt::LeftButton, {}, QPoint(3, 3));
  ASSERT_TRUE(eventually([&] { return result->done; }));
  EXPECT_FALSE(*result->value);
}

TEST_F(DialogTest, SmallDialogsAnswerOnlyForTheirButton) {
  auto removeOutside = capture(showRemoveServerDialog(w.page(), server("cove-1", "Cove"), strings));
  settle();
  ASSERT_TRUE(shown("remove-server-dialog"));
  EXPECT_LE(w.find("web-modal")->width(), 420);
  saveGrab(w.window, "remove_server_dialog");
  QTest::mouseClick(w.find("web-modal-page"), Qt::LeftButton, {}, QPoint(3, 3));
  ASSERT_TRUE(eventually([&] { return removeOutside->done; }));
  // Closing by a click outside counts as a refusal; the second round shows that the button gives
  // true.
  EXPECT_FALSE(*removeOutside->value);

  auto remove = capture(showRemoveServerDialog(w.page(), server("cove-1", "Cove"), strings));
  settle();
  press("remove-server-confirm");
  ASSERT_TRUE(eventually([&] { return remove->done; }));
  EXPECT_TRUE(*remove->value);
}

// The steps share one backend, so its records add up: the single entry expected in adds after the
// confirmation also proves that the two earlier steps added nothing.
TEST_F(DialogTest, ConfirmationFlow) {
  // Not an invite: only the error dialog with the caller's text.
  auto notLink = capture(
      confirmAndAddInvite(w.page(), backend, "Ada", "hello", "Not an invite.", true, strings));
  settle();
  ASSERT_TRUE(shown("invite-error-dialog"));
  EXPECT_EQ(label("invite-error-message")->text(), "Not an invite.");
  press("invite-error-ok");
  ASSERT_TRUE(eventually([&] { return notLink->done; }));
  EXPECT_FALSE(*notLink->value);
  // The text was turned down before the backend was asked for a preview.
  EXPECT_TRUE(backend->previewed.empty());

  // Declined.
  auto declined = capture(confirmAndAddInvite(w.page(), backend, "Ada", kLink, "x", true, strings));
  settle();
  ASSERT_TRUE(shown("add-server-confirm-dialog"));
  EXPECT_EQ(label("add-server-confirm-host")->text(), "Host: cove.example");
  saveGrab(w.window, "add_server_confirm_dialog");
  press("add-server-cancel");
  ASSERT_TRUE(eventually([&] { return declined->done; }));
  EXPECT_FALSE(*declined->value);
  EXPECT_TRUE(backend->adds.empty());

  // Confirmed, with a blank name.
  auto added = capture(confirmAndAddInvite(w.page(), backend, " ", kLink, "x", false, strings));
  settle();
  press("add-server-add");
  ASSERT_TRUE(eventually([&] { return added->done; }));
  ASSERT_TRUE(*added->value);
  ASSERT_EQ(backend->adds.size(), 1u);
  EXPECT_EQ(backend->adds[0].name, "Guest");
  // The false passed to confirmAndAddInvite arrives here unchanged.
  EXPECT_FALSE(backend->adds[0].selectAfterAdd);

  // The add finds the server saved: the already-added dialog, then null.
  backend->addFindsSaved = true;
  auto again = capture(confirmAndAddInvite(w.page(), backend, "Ada", kLink, "x", true, strings));
  settle();
  press("add-server-add");
  ASSERT_TRUE(shown("server-already-added-dialog"));
  press("server-already-added-ok");
  ASSERT_TRUE(eventually([&] { return again->done; }));
  EXPECT_FALSE(*again->value);

  // An unexpected failure of the add reads "unreachable", not "save failed".
  backend->addFindsSaved = false;
  // This throw is reached only with addFindsSaved off, since add returns from that branch before
  // it calls answerAdd.
  backend->answerAdd = []() -> std::optional<RailServer> { throw std::runtime_error("x"); };
  auto failed = capture(confirmAndAddInvite(w.page(), backend, "Ada", kLink, "x", true, strings));
  settle();
  press("add-server-add");
  ASSERT_TRUE(shown("invite-error-dialog"));
  EXPECT_EQ(label("invite-error-message")->text().toStdString(), strings.unreachable);
  press("invite-error-ok");
  ASSERT_TRUE(eventually([&] { return failed->done; }));
  EXPECT_FALSE(*failed->value);
}

}  // namespace
}  // namespace qv::sidebar

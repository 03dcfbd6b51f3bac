/*
 * Checks the texts, buttons and card placement of the two widgets shown when a server cannot be
 * used. The page and banner tests each walk a table of cases, build a fresh widget per row, look
 * its children up by object name and click the buttons to count callbacks. Both share entry() for
 * sample servers, and textOf() serves the page test. The last test renders both widgets to image
 * files and runs only when a folder is set in the environment.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <memory>

#include "home/server_auth_banner.h"
#include "home/server_unavailable_page.h"

namespace qv::home {
namespace {

using servers::MemberAuthPhase;
using servers::UnavailableReason;

// The name of the server that is not built in carries markup, so a widget that dropped or
// interpreted the tags would stand out.
servers::ServerEntry entry(bool builtIn) {
  servers::ServerEntry e;
  e.id = builtIn ? "quorvanta" : "srv-1234";
  e.name = builtIn ? "Hushlantern" : "Night <b>Owls</b>";
  e.builtIn = builtIn;
  return e;
}

// Returns a marker instead of dereferencing null, so a missing label shows up as a failed
// comparison and the remaining checks still run.
QString textOf(QWidget& root, const char* id) {
  auto* label = root.findChild<QLabel*>(QString::fromLatin1(id));
  return label ? label->text() : QStringLiteral("<missing>");
}

// Pairs each reason with the advice that suits it: waiting for failures that may pass, removing
// the server once access has ended.
TEST(ServerUnavailablePage, TextsAndButtonsPerReasonAndServer) {
  struct Case {
    UnavailableReason reason;
    bool builtIn;
    const char* reasonText;
    const char* advice;
  };
  const char* byItself = "This page opens by itself when the server is back.";
  const char* removeIt = "Remove this server, then open the new invite link to add it again.";
  for (const Case& c : {
           Case{UnavailableReason::unreachable, true,
                "The app cannot reach this server. It may be offline, or your connection may be "
                "down.",
                byItself},
           Case{UnavailableReason::timeout, false,
                "The server is taking too long to answer. It may be busy or offline.", byItself},
           Case{UnavailableReason::serverError, false,
                "The server reported an error. It may be restarting.", byItself},
           Case{UnavailableReason::accessExpired, false,
                "Your access to this server expired. Ask the host for a new invite.", removeIt},
           Case{UnavailableReason::removed, true, "You were removed from this server.", removeIt},
       }) {
    int retries = 0, removals = 0;
    const auto e = entry(c.builtIn);
    std::function<void()> remove;
    // For the built-in server the callback stays an empty std::function. The checks below then
    // expect a note in place of the remove button.
    if (!c.builtIn) remove = [&] { ++removals; };
    ServerUnavailablePage page(
        e, c.reason, [&] { ++retries; }, remove);
    EXPECT_EQ(textOf(page, "server-unavailable-name"), QString::fromStdString(e.displayName()));
    EXPECT_EQ(textOf(page, "server-unavailable-title"), "This server is currently unavailable");
    EXPECT_EQ(textOf(page, "server-unavailable-reason"), c.reasonText);
    EXPECT_EQ(textOf(page, "server-unavailable-advice"), c.advice);
    auto* retry = page.findChild<QAbstractButton*>("server-unavailable-retry");
    // A fatal check leaves the whole test, so the click below cannot run on null; later rows are
    // then not tried.
    ASSERT_NE(retry, nullptr);
    retry->click();
    EXPECT_EQ(retries, 1);
    auto* removeButton = page.findChild<QAbstractButton*>("server-unavailable-remove");
    auto* note = page.findChild<QLabel*>("server-unavailable-builtin");
    if (c.builtIn) {
      EXPECT_EQ(removeButton, nullptr);
      ASSERT_NE(note, nullptr);
      EXPECT_EQ(note->text(), "This is the built-in server. It cannot be removed.");
    } else {
      ASSERT_NE(removeButton, nullptr);
      removeButton->click();
      EXPECT_EQ(removals, 1);
      EXPECT_EQ(note, nullptr);
    }
  }
}

TEST(ServerAuthBanner, TextAndActionPerPhase) {
  struct Case {
    MemberAuthPhase phase;
    // Used by the storageFailed rows: "disk full" ends up in the text, while no value gives
    // "unknown".
    std::optional<std::string> storageError;
    const char* text;
    const char* action;  // null: no button
  };
  for (const Case& c : {
           Case{MemberAuthPhase::removed, std::nullopt, "You were removed from this server",
                nullptr},
           Case{MemberAuthPhase::inviteRequired, std::nullopt,
                "Your access expired. Ask the host for a new invite", "Add invite"},
           Case{MemberAuthPhase::storageFailed, std::nullopt,
                "Could not save the sign-in on this device: unknown", "Retry"},
           Case{MemberAuthPhase::storageFailed, "disk full",
                "Could not save the sign-in on this device: disk full", "Retry"},
           Case{MemberAuthPhase::unreachable, std::nullopt,
                "Could not reach Night <b>Owls</b>. Check your connection and retry.", "Retry"},
       }) {
    int pressed = 0;
    ServerAuthBanner banner([&] { ++pressed; }, new QLabel("main"));
    banner.resize(500, 400);
    // A child counts as visible only when its parents are shown, so without this call the card
    // would read as hidden even with a problem set.
    banner.show();
    EXPECT_FALSE(banner.card()->isVisible());
    banner.setProblem(servers::ServerAuthProblem{entry(false), c.phase, c.storageError});
    ASSERT_TRUE(banner.card()->isVisible());
    EXPECT_EQ(banner.findChild<QLabel*>("server-auth-text")->text(), c.text);
    // Plain text keeps the tags in "Night <b>Owls</b>" on screen as characters instead of turning
    // them into bold type.
    EXPECT_EQ(banner.findChild<QLabel*>("server-auth-text")->textFormat(), Qt::PlainText);
    auto* action = banner.findChild<QPushButton*>("server-auth-action");
    // The button is looked up in every row and only its visibility differs, so the removed row
    // expects a hidden button, not a missing one.
    EXPECT_EQ(action->isVisible(), c.action != nullptr);
    if (c.action != nullptr) {
      EXPECT_EQ(action->text(), c.action);
      action->click();
      EXPECT_EQ(pressed, 1);
    }
    // The card keeps 16 px from the sides and the bottom.
    EXPECT_EQ(banner.card()->geometry().left(), 16);
    // QRect::right() is left + width - 1, hence the extra 1: a 500 px banner with a 16 px margin
    // gives 483, and bottom() likewise gives 383 for 400 px.
    EXPECT_EQ(banner.card()->geometry().right(), 500 - 16 - 1);
    EXPECT_EQ(banner.card()->geometry().bottom(), 400 - 16 - 1);
    // Clearing the problem has to hide the card again on the same banner.
    banner.setProblem(std::nullopt);
    EXPECT_FALSE(banner.card()->isVisible());
  }
}

// QV_GRAB_DIR=folder keeps pictures of both views for a look.
TEST(ServerPages, GrabsForALook) {
  const QString dir = qEnvironmentVariable("QV_GRAB_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "QV_GRAB_DIR not set";
  ServerUnavailablePage page(
      entry(false), UnavailableReason::accessExpired, [] {}, [] {});
  page.resize(900, 600);
  page.show();
  // Lets the pending show and layout events run before the picture is taken.
  QApplication::processEvents();
  EXPECT_TRUE(page.grab().save(dir + "/unavailable.png"));
  ServerAuthBanner banner([] {}, new QLabel("main"));
  banner.setProblem(
      servers::ServerAuthProblem{entry(false), MemberAuthPhase::inviteRequired, std::nullopt});
  banner.resize(900, 300);
  banner.show();
  QApplication::processEvents();
  EXPECT_TRUE(banner.grab().save(dir + "/banner.png"));
}

}  // namespace
}  // namespace qv::home

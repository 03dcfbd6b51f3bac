/*
 * Checks the moderation core without any widgets: how verdicts become notices, which links are
 * offered, the sentences and composer edits, the localized texts, and the controller's notices,
 * restrictions, retractions and review requests. Verdicts come from the verdict() builder. The
 * controller tests run on a virtual clock and send reviews through ScriptedAppeals, which records
 * each request and answers at once, later or with an exception. The Controller fixture joins these
 * and counts change events, while the lifetime test builds its own controller so that it can
 * dispose of or delete it with an answer still due.
 */
#include <gtest/gtest.h>

#include <utility>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/virtual_clock.h"
#include "localization/quorvanta_app_localizations.h"
#include "moderation_ui/moderation_controller.h"
#include "moderation_ui/moderation_localizations.h"
#include "moderation_ui/moderation_strings.h"
#include "moderation_ui/tests/verdict_builder.h"
#include "proto_v2/families/live.h"

namespace qv::moderation {
namespace {

using proto::ProtoStr;

using testing::verdict;

TEST(VerdictMapping, KindCodesTextsAndFields) {
  struct Case {
    const char* name;
    proto::LiveChatVerdict verdict;
    std::optional<ModerationNotice> notice;
  };
  // Each row gives a verdict and the whole notice expected from it, so a field that should stay
  // empty is checked as well. Codes 0 and 6 must give no notice, although they carry text.
  const std::vector<Case> cases = {
      {"code 0", verdict(0, "x"), std::nullopt},
      {"code 6", verdict(6, "x"), std::nullopt},
      {"blocked, blank text", verdict(1, "   ", 2, true, "d-1"),
       ModerationNotice{ModerationKind::blocked,
                        "Your message was not sent. Please change it and try again.",
                        true,
                        2,
                        "d-1",
                        std::nullopt,
                        {}}},
      {"held, text trimmed", verdict(4, "  Waiting.  ", 1, false, ""),
       ModerationNotice{ModerationKind::held, "Waiting.", false, 1, "", std::nullopt, {}}},
      {"restricted until", verdict(3, "", 3, true, "d-2", 1'700'000'090'000),
       ModerationNotice{ModerationKind::restricted,
                        "Sending messages is paused for you in this chat for now.",
                        false,
                        3,
                        "d-2",
                        1'700'000'090'000,
                        {}}},
      {"restricted, end time 0 is open-ended", verdict(3, "Paused.", 0, false, std::nullopt, 0),
       ModerationNotice{
           ModerationKind::restricted, "Paused.", false, 0, std::nullopt, std::nullopt, {}}},
      {"retracted", verdict(5, "", 4, true, "d-3", 99),
       ModerationNotice{ModerationKind::retracted,
                        "A message of yours was removed by moderation.",
                        false,
                        4,
                        "d-3",
                        std::nullopt,
                        {}}},
  };
  // Notices are compared as whole values, and the name tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(noticeFromVerdict(c.verdict), c.notice) << c.name;

  // The support verdict carries strike 3, a restore flag, a decision reference and an end time, to
  // show that a strike and an appeal are dropped for this kind even when the server sends them.
  proto::LiveChatVerdict support = verdict(2, "", 3, true, "d-4", 5);
  proto::SupportResource line;
  line.name = ProtoStr::of("Talk Line");
  line.detail = ProtoStr::of("Call 0800 111");
  line.url = ProtoStr::of("https://talk.example/help");
  support.resources.push_back(line);
  // The same resource goes in a second time without its link, so the contacts must keep both
  // entries and their order, the second with no url.
  line.url.reset();
  support.resources.push_back(line);
  const auto n = noticeFromVerdict(support);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->text, "If things feel heavy right now, these services are free and open to talk.");
  EXPECT_EQ(n->strike, 0);
  EXPECT_FALSE(n->canAppeal());
  ASSERT_EQ(n->contacts.size(), 2u);
  EXPECT_EQ(n->contacts[0],
            (SupportContact{"Talk Line", "Call 0800 111", "https://talk.example/help"}));
  EXPECT_EQ(n->contacts[1].url, std::nullopt);

  // A refusal without usable text falls back to the same sentence as a blocked verdict and is
  // restorable; other text is trimmed, so " No links. " becomes "No links.".
  const ModerationNotice refused = noticeFromChatError("  ");
  EXPECT_EQ(refused.text, "Your message was not sent. Please change it and try again.");
  EXPECT_TRUE(refused.restorable);
  EXPECT_EQ(noticeFromChatError(" No links. ").text, "No links.");
}

TEST(SupportContacts, OnlyHttpsLinksWithAHostAreSafe) {
  // The accepted rows cover an upper-case scheme, a port and a bracketed IPv6 host. The refused
  // ones each break one thing, such as the scheme, an empty host, a space, a port with a letter or
  // a bad percent escape.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {"https://help.example/chat?x=1#top", true},
      {"HTTPS://help.example:8443", true},
      {"https://[2001:db8::1]/", true},
      {"http://help.example", false},
      {"https:///nohost", false},
      {"https:help.example", false},
      {"https://help example", false},
      {"https://help.example:80a", false},
      {"https://bad%zz.example", false},
      {"javascript:alert(1)", false},
      {"", false},
      {std::nullopt, false},
  };
  for (const auto& [url, safe] : cases) {
    SupportContact c{"n", "d", url};
    EXPECT_EQ(c.safeUrl().has_value(), safe) << url.value_or("(none)");
  }
}

TEST(ModerationStringsTest, ProgressionAndCountdown) {
  // Strike 0 has no sentence, 1 has its own wording, and 9 is held at 4.
  const std::vector<std::pair<int, std::optional<std::string>>> strikes = {
      {0, std::nullopt}, {1, "Warning 1 of 4"}, {2, "Strike 2 of 4"}, {9, "Strike 4 of 4"}};
  for (const auto& [strike, text] : strikes) {
    EXPECT_EQ(ModerationStrings::progression(strike), text) << strike;
  }
  // 59,200 ms rounds up to 60 seconds and so carries into the minutes as 01:00. 43,509,000 ms is
  // 43,509 seconds, which is 12 hours, 5 minutes and 9 seconds. Negative time shows as zero.
  const std::vector<std::pair<std::int64_t, std::string>> countdowns = {
      {0, "00:00"},      {59'200, "01:00"},        {61'500, "01:02"}, {3'600'000, "1:00:00"},
      {-5'000, "00:00"}, {43'509'000, "12:05:09"}, {240'000, "04:00"}};
  for (const auto& [ms, text] : countdowns) EXPECT_EQ(formatCountdown(ms), text) << ms;
  EXPECT_EQ(ModerationStrings::restrictedCountdown("04:59"), "You can write again in 04:59.");
}

TEST(ComposerTexts, MergeApplyAndClear) {
  // Each row holds the current text, the restored text and the merged result. Blank text is
  // replaced, line break included, and a text that already contains the restored words stays as it
  // was.
  const std::vector<std::tuple<std::string, std::string, std::string>> merges = {
      {"", "hi", "hi"},
      {"  \n", "hi", "hi"},
      {"say hi there", "hi", "say hi there"},
      {"note", "hi", "hi\nnote"},
  };
  for (const auto& [current, restored, merged] : merges) {
    EXPECT_EQ(mergeRestoredText(current, restored), merged) << current;
  }
  // The old selection from 1 to 3 must not survive the merge, since both ends move to the end of
  // the new text.
  ComposerText composer{"na\xC3\xAFve \xF0\x9F\x98\x80", 1, 3};
  applyRestoredText(composer, "hi");
  EXPECT_EQ(composer.text, "hi\nna\xC3\xAFve \xF0\x9F\x98\x80");
  // The sum is 2 for "hi", 1 for the line break, 5 for the word with its two-byte letter, 1 for
  // the space and 2 for the emoji, together 11. Counting bytes would give 14.
  EXPECT_EQ(composer.selectionStart, 11u);  // the emoji is two UTF-16 units
  EXPECT_EQ(composer.selectionEnd, 11u);
  clearIfUnchanged(composer, "hi");
  EXPECT_FALSE(composer.text.empty());  // typed meanwhile: kept
  ComposerText sent{"hello", 5, 5};
  clearIfUnchanged(sent, "hello");
  EXPECT_EQ(sent.text, "");
}

TEST(ModerationTexts, PluralsLabelsAndLookup) {
  const ModerationLocalizationsEn en;
  // Only a count of 1 takes the singular; 0 takes the plural like 3 does.
  EXPECT_EQ(en.reportQueueDeadNotice(1),
            "1 report was not delivered. The server refused it. Retry or discard it below.");
  EXPECT_EQ(en.reportQueueDeadNotice(3),
            "3 reports were not delivered. The server refused them. Retry or discard them below.");
  EXPECT_EQ(en.reportQueueDeadNotice(0),
            "0 reports were not delivered. The server refused them. Retry or discard them below.");
  EXPECT_EQ(en.reportQueueAwaitingNotice(3),
            "3 reports were saved by an earlier version without a server. It is not sent anywhere "
            "until you choose a server.");
  EXPECT_EQ(en.reportQueueSendToSemantics(0, "Night Owls"),
            "Send the 0 reports without a server to Night Owls");
  EXPECT_EQ(en.reportQueueDiscardAllSemantics(1), "Discard the 1 report without a server");
  EXPECT_EQ(en.reportQueueRefused(403, "refused"), "Refused by the server (403, refused)");
  EXPECT_EQ(ReportReasonL10n::reportReasonLabel(en, v2::ReportReason::minorInvolved),
            "Content involving a minor");

  // A region does not matter for the lookup: en_GB resolves to the plain English texts, whereas a
  // language without texts throws instead of quietly falling back.
  EXPECT_EQ(lookupModerationLocalizations("en_GB")->localeName(), "en");
  for (const char* foreign : {"de", "iw", "he-IL"}) {
    EXPECT_THROW(lookupModerationLocalizations(foreign), app::UnsupportedLocaleError) << foreign;
  }
  try {
    lookupModerationLocalizations("iw");
  } catch (const app::UnsupportedLocaleError& e) {
    EXPECT_NE(std::string(e.what()).find("he"), std::string::npos);
  }
  // Unlike the lookup, this call accepts a null argument and falls back to English.
  EXPECT_EQ(ModerationL10n::moderationL10n(nullptr).localeName(), "en");
}

// An appeal sender whose every answer the test decides.
struct ScriptedAppeals {
  // answerNow and throwNow finish inside the sender's call. later and failLater park the answer
  // until finish() is called, which passes on result for the first and an exception for the
  // second.
  enum class Mode { answerNow, later, throwNow, failLater };
  Mode mode = Mode::answerNow;
  AppealResult result = AppealResult::ok;
  std::vector<std::pair<std::string, std::optional<std::string>>> sent;
  std::function<void(AppealAnswer)> pending;

  AppealSender sender() {
    // The returned function holds a pointer to this object, so the object must not be moved and
    // must outlive each call made through the sender.
    return [this](const std::string& ref, const std::optional<std::string>& note,
                  std::function<void(AppealAnswer)> answer) {
      // Recorded before the mode is looked at, so a request that throws is still in the list.
      sent.emplace_back(ref, note);
      switch (mode) {
        case Mode::answerNow:
          answer(result);
          break;
        case Mode::later:
        case Mode::failLater:
          pending = std::move(answer);
          break;
        case Mode::throwNow:
          throw std::runtime_error("socket gone");
      }
    };
  }
  void finish() {
    // Taken out first: an answer may send the next request, which stores
    // its own answer here while this one still runs.
    auto answer = std::exchange(pending, nullptr);
    // The mode is read when finishing, not when the request was sent, so a test must not change it
    // in between. finish() also needs a parked answer, because calling an empty std::function
    // throws.
    if (mode == Mode::failLater) {
      answer(std::make_exception_ptr(std::runtime_error("lost")));
    } else {
      answer(result);
    }
  }
};

struct Controller : ::testing::Test {
  Controller() {
    // The body runs after all members are constructed, so appeals can be used here although it is
    // declared after the controller.
    controller.setAppealSender(appeals.sender());
    sub = controller.changes().subscribe([this] { ++changes; });
  }
  // The answer lands in the fixture: a later one outlives this call.
  std::optional<AppealResult> request(std::string note = {}) {
    // Cleared first, so an empty return value means that the answer is still due and not that an
    // older one was left over.
    answered.reset();
    controller.requestReview(std::move(note), [this](AppealResult r) { answered = r; });
    return answered;
  }
  std::optional<AppealResult> answered;
  base::VirtualClock clock;
  ModerationController controller{clock};
  ScriptedAppeals appeals;
  int changes = 0;
  // Declared last and so destroyed first: the subscription ends while the counter and the
  // controller it refers to still exist.
  base::Subscription sub;
};

TEST_F(Controller, NoticesRestoreTextAndRestriction) {
  // A verdict without a notice returns nothing and must not wake the listeners either, even though
  // a text came with it.
  EXPECT_EQ(controller.onVerdict(verdict(6, "x"), std::string("hello")), std::nullopt);
  EXPECT_EQ(changes, 0);
  controller.onVerdict(verdict(1, "No.", 0, true), std::string("   "));
  EXPECT_EQ(controller.notice()->text, "No.");
  EXPECT_EQ(controller.takeRestoreText(), std::nullopt);  // only blanks
  // The text comes back with its outer spaces, exactly as typed, and taking it empties the slot:
  // the second take finds nothing.
  controller.onVerdict(verdict(1, "No.", 0, true), std::string(" my words "));
  EXPECT_EQ(controller.takeRestoreText(), " my words ");
  EXPECT_EQ(controller.takeRestoreText(), std::nullopt);
  // The refusal of the same message after its verdict changes nothing.
  const auto before = changes;
  controller.onChatError(true, "refused", std::string("x"));
  EXPECT_EQ(changes, before);
  // With false as the first argument the error does take effect, and the text can be taken back
  // although the error carries no message.
  controller.onChatError(false, "", std::string("retry me"));
  EXPECT_EQ(controller.takeRestoreText(), "retry me");
  controller.onLineDelivered();
  EXPECT_EQ(controller.notice(), std::nullopt);

  // Restricted: until a second in the past is over already.
  const auto now = static_cast<uint64_t>(clock.nowMs());
  // An end time that has passed still leaves a notice, but restricted() is false. The two are
  // separate answers, and code that shows the restriction must ask for both.
  controller.onVerdict(verdict(3, "", 0, false, std::nullopt, now - 1000), std::nullopt);
  EXPECT_FALSE(controller.restricted());
  EXPECT_TRUE(controller.notice());
  controller.onLineDelivered();  // not for restrictions
  EXPECT_TRUE(controller.notice());
  controller.onVerdict(verdict(3, "", 0, false, std::nullopt, now + 90'000), std::nullopt);
  EXPECT_TRUE(controller.restricted());
  // Exactly at the end time the restriction no longer holds, and moving the clock is enough for
  // that.
  clock.advance(std::chrono::seconds(90));
  EXPECT_FALSE(controller.restricted());
  controller.dismiss();
  controller.clearRestriction();
  EXPECT_EQ(controller.notice(), std::nullopt);
}

TEST_F(Controller, RetractionsAreRecordedAndClearedSilently) {
  // The first set holds the removed messages and the second those of the user: 3 is retracted but
  // not own, 4 is both.
  controller.onRetracted({3, 4, 5}, {4});
  EXPECT_TRUE(controller.isRetracted(3));
  EXPECT_EQ(controller.ownRetracted(), (std::set<std::int64_t>{4}));
  const auto before = changes;
  controller.clearRetractions();
  EXPECT_FALSE(controller.isRetracted(3));
  EXPECT_TRUE(controller.ownRetracted().empty());
  // Clearing sends no change event, so a view that must redraw cannot wait for one.
  EXPECT_EQ(changes, before);
}

TEST_F(Controller, ReviewRequests) {
  // Without a notice, or with an empty reference as in the next step, the answer comes at once and
  // nothing reaches the sender.
  EXPECT_EQ(request(), AppealResult::unknown);  // no notice
  controller.onVerdict(verdict(4, "Held.", 2, false, ""), std::nullopt);
  EXPECT_EQ(request(), AppealResult::unknown);  // no reference
  EXPECT_TRUE(appeals.sent.empty());

  struct Case {
    const char* name;
    ScriptedAppeals::Mode mode;
    AppealResult answer;
    AppealResult result;
    AppealPhase phase;
    bool canAgain;
  };
  using Mode = ScriptedAppeals::Mode;
  // ok and closed end the matter for that decision, while offline and unavailable leave the way
  // open. An exception, thrown at once or delivered later, counts as offline, so the answer column
  // has no effect in those rows.
  const std::vector<Case> cases = {
      {"ok", Mode::answerNow, AppealResult::ok, AppealResult::ok, AppealPhase::sent, false},
      {"closed is final", Mode::answerNow, AppealResult::closed, AppealResult::closed,
       AppealPhase::failed, false},
      {"offline may retry", Mode::answerNow, AppealResult::offline, AppealResult::offline,
       AppealPhase::failed, true},
      {"unavailable may retry", Mode::answerNow, AppealResult::unavailable,
       AppealResult::unavailable, AppealPhase::failed, true},
      {"thrown at once", Mode::throwNow, AppealResult::ok, AppealResult::offline,
       AppealPhase::failed, true},
      {"failed later", Mode::failLater, AppealResult::ok, AppealResult::offline,
       AppealPhase::failed, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new reference for each row, d-1 to d-6, because a final result is remembered per decision
    // and would otherwise spill into the next row.
    const std::string ref = "d-" + std::to_string(++n);
    controller.onVerdict(verdict(1, "No.", 1, false, ref), std::nullopt);
    appeals.mode = c.mode;
    appeals.result = c.answer;
    auto result = request("  please look  ");
    if (c.mode == Mode::failLater) {
      EXPECT_EQ(controller.appeal().phase, AppealPhase::sending) << c.name;
      std::optional<AppealResult> second;
      // The second request has no note. Had it reached the sender, the last entry checked below
      // would lack "please look", so that check also proves it was turned away.
      controller.requestReview({}, [&](AppealResult r) { second = r; });
      EXPECT_EQ(second, AppealResult::unavailable) << c.name;  // one at a time
      answered.reset();
      appeals.finish();
      result = answered;
    }
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(controller.appeal().phase, c.phase) << c.name;
    EXPECT_EQ(controller.canRequestReview(), c.canAgain) << c.name;
    // The note arrives trimmed: "  please look  " is sent as "please look".
    EXPECT_EQ(appeals.sent.back(),
              (std::pair<std::string, std::optional<std::string>>{ref, std::string("please look")}))
        << c.name;
    // The same decision again later: still not appealable when it was final.
    controller.onVerdict(verdict(1, "No.", 1, false, ref), std::nullopt);
    EXPECT_EQ(controller.canRequestReview(), c.canAgain) << c.name;
  }
  appeals.mode = Mode::answerNow;
  appeals.result = AppealResult::ok;
  controller.onVerdict(verdict(1, "No.", 1, false, "d-blank"), std::nullopt);
  request("   ");
  EXPECT_EQ(appeals.sent.back().second, std::nullopt);  // a blank note is none
}

TEST(ControllerLifetime, AReviewAnsweredAfterDisposalChangesNothing) {
  base::VirtualClock clock;
  ScriptedAppeals appeals;
  // Stays in force for both halves of the test, so each request is still open when its controller
  // is disposed of or deleted.
  appeals.mode = ScriptedAppeals::Mode::later;
  std::optional<AppealResult> result;
  {
    ModerationController controller(clock);
    controller.setAppealSender(appeals.sender());
    controller.onVerdict(verdict(1, "No.", 1, false, "d-1"), std::nullopt);
    controller.requestReview("", [&](AppealResult r) { result = r; });
    // Disposed of with the request open. The caller still gets ok, but no event follows and the
    // phase stays at sending, since a disposed controller no longer takes the answer into its
    // state.
    controller.dispose();
    int changes = 0;
    auto sub = controller.changes().subscribe([&] { ++changes; });
    appeals.finish();
    EXPECT_EQ(result, AppealResult::ok);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(controller.appeal().phase, AppealPhase::sending);
  }
  // Gone altogether: the late answer still reaches its caller only.
  ModerationController* gone = new ModerationController(clock);
  gone->setAppealSender(appeals.sender());
  gone->onVerdict(verdict(1, "No.", 1, false, "d-2"), std::nullopt);
  result.reset();
  gone->requestReview("", [&](AppealResult r) { result = r; });
  delete gone;
  // The parked answer now runs without its controller, so it must notice that before it touches
  // any member.
  appeals.finish();
  EXPECT_EQ(result, AppealResult::ok);
}

}  // namespace
}  // namespace qv::moderation

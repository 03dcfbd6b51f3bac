/*
 * Drives one game session for two players on a virtual clock and reports broken promises as test
 * failures. A scripted step goes from play to send, which builds the action's text, then to
 * sendText, which decodes it and calls the session through guarded. Timeouts enter through guarded
 * as well, so actions and timeouts alike end with checkViews encoding the view of both players and
 * the outsider. The constructor and a successful reload run the same check, because they too put a
 * new session in place.
 */
#include "games_core/testing/two_seat.h"

#include <gtest/gtest.h>

#include <functional>

#include "games_core/json_read.h"
#include "games_core/text_units.h"

namespace qv::games::testing {

std::string describe(const ActionResult& r) {
  std::string s = r.ok ? "ok" : "rejected";
  if (r.reason) s += " " + *r.reason;
  if (r.finished) s += " finished";
  if (r.winner) s += " winner " + *r.winner;
  return s;
}

TwoSeatTable::TwoSeatTable(const GameDefinition& definition, std::int64_t seed, Json setup,
                           std::vector<std::string> players)
    : definition_(definition), setup_(std::move(setup)), players_(std::move(players)) {
  // Reads the members and not the parameters, which have been moved from by now. Setup and players
  // are kept because reload builds its session from them again.
  session_ = definition_.create(players_, seed, "match-1", setup_, clock_);
  checkViews();
}

const std::string& TwoSeatTable::id(int seat) const {
  // A seat outside the player list, negative or too high, acts under the outsider's name, so
  // scripts can test refusals with the same calls.
  if (seat < 0 || static_cast<std::size_t>(seat) >= players_.size()) return outsider_;
  return players_[static_cast<std::size_t>(seat)];
}

ActionResult TwoSeatTable::guarded(const std::function<ActionResult()>& step) {
  ActionResult r;
  try {
    r = step();
  } catch (const std::exception&) {
    // A throw becomes an ordinary result that a script can expect. The views are still checked
    // below, since the session may have changed before it threw.
    r = ActionResult::rejected("error");
  }
  checkViews();
  return r;
}

std::optional<ActionResult> TwoSeatTable::send(int seat, const std::string& type,
                                               const std::string& dataJson) {
  // Parsed outside guarded, so malformed data in a script throws to the test and is not mistaken
  // for a refusal by the session.
  Json data = Json::parse(dataJson);
  return sendText(seat, GameAction(type, std::move(data)).toJson().dump());
}

std::optional<ActionResult> TwoSeatTable::sendText(int seat, const std::string& actionJson) {
  // Exactly 2,048 units still pass. This check and the two decoding steps return before the
  // session is touched.
  if (utf16Length(actionJson) > kMaxActionChars) return std::nullopt;
  auto parsed = parseUntrustedJson(actionJson);
  if (!parsed) return std::nullopt;
  GameAction action;
  try {
    action = GameAction::fromJson(*parsed);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const std::string& by = id(seat);
  return guarded([&] { return session_->apply(action, by); });
}

ActionResult TwoSeatTable::expire() {
  auto left = session_->timer().remaining();
  // Rounds up to whole milliseconds: a count of 1500 advances the clock by 2, where plain division
  // would give 1 and stop short of the end.
  clock_.advance(std::chrono::milliseconds((left.count() + 999) / 1000));
  EXPECT_TRUE(session_->timer().isExpired() || !session_->timer().active());
  return timeout();
}

ActionResult TwoSeatTable::timeout() {
  return guarded([&] { return session_->onTimeout(); });
}

Json TwoSeatTable::view(int seat) const {
  return Json::parse(session_->viewFor(id(seat)).dump());
}

Json TwoSeatTable::snapshot() const {
  return Json::parse(session_->snapshot().dump());
}

bool TwoSeatTable::reload() {
  std::string text = session_->snapshot().dump();
  // With seed 0, generator state that the snapshot failed to carry would show up as different
  // draws later on. The old session stays in place until restore has succeeded.
  auto fresh = definition_.create(players_, 0, "match-1", setup_, clock_);
  try {
    fresh->restore(Json::parse(text));
  } catch (const std::exception& e) {
    ADD_FAILURE() << definition_.id << ": own snapshot refused: " << e.what() << "\n" << text;
    return false;
  }
  session_ = std::move(fresh);
  checkViews();
  return true;
}

void TwoSeatTable::checkViews() {
  for (int seat : {0, 1, kOutsiderSeat}) {
    std::string text;
    try {
      // Strict: text that is not UTF-8 cannot be sent.
      text = session_->viewFor(id(seat)).dump();
    } catch (const std::exception& e) {
      ADD_FAILURE() << definition_.id << ": view of " << id(seat)
                    << " cannot be sent: " << e.what();
      continue;
    }
    largestView_ = std::max(largestView_, text.size());
    EXPECT_LE(text.size(), kMaxStateBytes) << definition_.id << ": view of " << id(seat);
  }
}

void TwoSeatTable::play(const std::vector<SeatStep>& steps, const std::string& label) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const SeatStep& st = steps[i];
    auto bare = [&] {
      // Works on a copy, so erasing the permitted top-level keys leaves the session alone.
      Json j = session_->snapshot();
      for (const auto& k : refusalKeys_) j.erase(k);
      return j.dump();
    };
    std::string before = bare();
    auto r = send(st.seat, st.type, st.data.empty() ? "{}" : st.data);
    // ASSERT leaves play at once and skips the later steps, while the EXPECT checks below let the
    // script carry on.
    ASSERT_TRUE(r.has_value()) << label << " step " << i << ": too long to send";
    EXPECT_EQ(*r, st.expect) << label << " step " << i << ": " << st.type << " " << st.data
                             << " by " << id(st.seat);
    if (!r->ok) {
      EXPECT_EQ(bare(), before) << label << " step " << i << " changed";
    }
  }
}

}  // namespace qv::games::testing

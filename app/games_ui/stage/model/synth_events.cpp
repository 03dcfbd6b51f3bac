/*
 * Compares two successive views of one game key by key and turns the differences into stage
 * events, with a branch for each known game id. Keys are looked up through valueAt, and numberOf
 * and countOf turn a missing key or a wrong type into 0, so the branches need no type checks of
 * their own. If either view is empty or not an object the result is empty, so a first view after
 * nothing stays silent, as does an unknown id. Events come out in the order the branch pushes
 * them.
 */
#include "games_ui/stage/model/synth_events.h"

#include <cmath>
#include <cstdint>

namespace qv::stage {

namespace {

using games::Json;

// One null that lives for the whole program, so valueAt can return a reference for a missing key
// without it dangling.
const Json& nullJson() {
  static const Json kNull;
  return kNull;
}

const Json& valueAt(const Json& view, const char* key) {
  if (!view.is_object()) return nullJson();
  const auto it = view.find(key);
  return it == view.end() ? nullJson() : *it;
}

// Fractions are cut toward zero, so a move from 1 to 1.9 is no growth while 1 to 2.9 reads as 1 to
// 2. Strings, booleans, null and containers read as 0.
std::int64_t numberOf(const Json& v) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      // A plain cast of a larger value would turn negative and look like a drop.
      return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
    }
    return v.get<std::int64_t>();
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d)) return 0;
    // Casting a double outside the 64-bit range is undefined; the limits sit just inside 2^63,
    // about 9.22e18.
    if (d >= 9.2e18) return INT64_MAX;
    if (d <= -9.2e18) return INT64_MIN;
    return static_cast<std::int64_t>(std::trunc(d));
  }
  return 0;
}

// A plain number counts as 0 here, which is why keys that may be a list or a number are tested
// with both countGrew and numberGrew.
std::int64_t countOf(const Json& v) {
  if (v.is_array() || v.is_object()) return static_cast<std::int64_t>(v.size());
  return 0;
}

// One comparison of the two views, with the three readings.
struct Views {
  // a is the earlier view and b the later. Both are references, so a Views must not outlive the
  // two views it compares.
  const Json& a;
  const Json& b;
  std::int64_t number0(const char* k) const { return numberOf(valueAt(a, k)); }
  std::int64_t number1(const char* k) const { return numberOf(valueAt(b, k)); }
  std::int64_t count0(const char* k) const { return countOf(valueAt(a, k)); }
  std::int64_t count1(const char* k) const { return countOf(valueAt(b, k)); }
  bool countGrew(const char* k) const { return count1(k) > count0(k); }
  bool numberGrew(const char* k) const { return number1(k) > number0(k); }
  bool changed(const char* k) const { return !sameContent(valueAt(a, k), valueAt(b, k)); }
  const Json& now(const char* k) const { return valueAt(b, k); }
  bool nowIs(const char* k, const char* text) const {
    const Json& v = now(k);
    return v.is_string() && v.get_ref<const std::string&>() == text;
  }
  bool nowTrue(const char* k) const {
    const Json& v = now(k);
    return v.is_boolean() && v.get<bool>();
  }
};

// Null and 0, also 0.0, are free cells; anything else is filled, strings included. [0,null,1]
// gives 1 and [0,2,1] gives 2.
std::int64_t filledCells(const Json& view) {
  const Json& cells = valueAt(view, "cells");
  if (!cells.is_array()) return 0;
  std::int64_t n = 0;
  for (const auto& c : cells) {
    if (c.is_null()) continue;
    if (c.is_number() && c == 0) continue;
    ++n;
  }
  return n;
}

// Asks for a change, not growth, so going from round 3 back to 1 also starts a round. A round that
// turns 0 or vanishes is silent.
void roundRule(const Views& v, std::vector<StageEvent>& out) {
  if (v.changed("round") && v.number1("round") > 0) out.push_back(StageEvent::roundStart);
}

}  // namespace

bool sameContent(const Json& a, const Json& b) noexcept {
  // Must come before the type test: 2 and 2.0 carry different type tags yet count as equal.
  if (a.is_number() && b.is_number()) return a == b;
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    // Keys are unique, so with equal sizes it is enough to find each key of a in b.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      const auto other = b.find(it.key());
      if (other == b.end() || !sameContent(*it, *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!sameContent(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

std::vector<StageEvent> synthEvents(std::string_view id, const Json& previous, const Json& next) {
  std::vector<StageEvent> out;
  auto empty = [](const Json& j) { return !j.is_object() || j.empty(); };
  if (empty(previous) || empty(next)) return out;
  const Views v{previous, next};
  using E = StageEvent;

  if (id == "tictactoe") {
    if (filledCells(next) > filledCells(previous)) out.push_back(E::move);
  } else if (id == "memory") {
    if (v.countGrew("matched")) {
      out.push_back(E::match);
      // A combo needs the same turn holder and an earlier match: [1] to [1,2] by one player gives
      // both events, [] to [1] only the match.
      if (sameContent(valueAt(previous, "turn"), valueAt(next, "turn")) &&
          v.count0("matched") > 0) {
        out.push_back(E::combo);
      }
    } else if (v.count1("up") >= 2 && v.count0("up") < 2) {
      // Fires on the step up to two cards, not again while they stay up.
      out.push_back(E::miss);
    }
  } else if (id == "trivia") {
    if (v.changed("outcome")) {
      if (v.nowIs("outcome", "correct")) out.push_back(E::hit);
      if (v.nowIs("outcome", "wrong")) out.push_back(E::miss);
    }
    if (v.changed("index") && v.number1("index") != 0) out.push_back(E::roundStart);
  } else if (id == "battleship") {
    if (v.countGrew("hits") || v.countGrew("incomingHits")) out.push_back(E::hit);
    if (v.countGrew("misses") || v.countGrew("incomingMisses")) out.push_back(E::miss);
    if (v.countGrew("oppSunk") || v.countGrew("mySunk")) out.push_back(E::combo);
  } else if (id == "maze") {
    if (v.numberGrew("moves")) out.push_back(E::move);
    roundRule(v, out);
  } else if (id == "cardduel") {
    if (v.numberGrew("turnCount")) out.push_back(E::move);
    if (v.countGrew("log")) out.push_back(E::hit);
  } else if (id == "liarsdice") {
    if (v.changed("bid") && !v.now("bid").is_null()) out.push_back(E::move);
    if (v.changed("reveal") && !v.now("reveal").is_null()) out.push_back(E::reveal);
    roundRule(v, out);
  } else if (id == "wordrace") {
    if (v.countGrew("found")) out.push_back(E::hit);
    roundRule(v, out);
  } else if (id == "hangman") {
    const bool lost = v.number1("lives") < v.number0("lives");
    if (lost) out.push_back(E::miss);
    // A guess that costs a life also lengthens the list, so it must not count as a hit too.
    if (v.countGrew("guessed") && !lost) out.push_back(E::hit);
  } else if (id == "knowme" || id == "wyr" || id == "values") {
    const bool revealed = v.changed("phase") && v.nowIs("phase", "reveal");
    if (revealed) out.push_back(E::reveal);
    if (id == "wyr" && revealed && v.nowTrue("same")) out.push_back(E::combo);
    if (id != "values") roundRule(v, out);
  } else if (id == "q36") {
    if (v.changed("card") || v.numberGrew("answered")) out.push_back(E::move);
  } else if (id == "compliments") {
    if (v.countGrew("given") || v.numberGrew("given")) out.push_back(E::move);
    roundRule(v, out);
  } else if (id == "twotruths") {
    if (v.changed("guess") && !v.now("guess").is_null()) {
      out.push_back(sameContent(v.now("guess"), v.now("lie")) ? E::hit : E::miss);
    }
    roundRule(v, out);
  } else if (id == "storyswap") {
    if (v.countGrew("story")) out.push_back(E::move);
  } else if (id == "jigsaw") {
    // The total comes from the later view, since the earlier one may lack the order. Twelve pieces
    // put the marks at 3, 6 and 9: going from 2 to 3 locked passes one, 2 to 9 passes all three, 3
    // to 4 none.
    const auto total = v.count1("order");
    const auto a = v.count0("locked");
    const auto b = v.count1("locked");
    if (b > a) {
      out.push_back(E::move);
      if (total > 0) {
        for (const double f : {0.25, 0.5, 0.75}) {
          const double mark = f * static_cast<double>(total);
          if (static_cast<double>(a) < mark && static_cast<double>(b) >= mark) {
            out.push_back(E::milestone);
          }
        }
      }
    }
  } else if (id == "pictionary") {
    if (v.changed("phase") && v.nowIs("phase", "reveal")) out.push_back(E::reveal);
    if (v.countGrew("solved") || (v.changed("solved") && v.nowTrue("solved"))) {
      out.push_back(E::hit);
    }
    if (v.changed("round") && v.number1("round") > 0) out.push_back(E::roundStart);
  } else if (id == "escape") {
    if (v.numberGrew("stage")) {
      out.push_back(E::hit);
      out.push_back(E::milestone);
    }
    if (v.numberGrew("mistakes")) out.push_back(E::miss);
    if (v.countGrew("hints") || v.numberGrew("hints")) out.push_back(E::nearMiss);
  } else if (id == "rhythm") {
    if (v.numberGrew("pos")) out.push_back(E::hit);
    // Just the new value is tested: 4 to 5 is a combo, a jump from 4 to 6 is not.
    if (v.numberGrew("streak") && v.number1("streak") % 5 == 0) out.push_back(E::combo);
    if (v.changed("wrongPad") && v.number1("wrongPad") >= 0) out.push_back(E::miss);
  }
  return out;
}

}  // namespace qv::stage

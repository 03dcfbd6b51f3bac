// The toy bodies as tables: what each reader takes and refuses, and what
// the writers put on the wire.
#include <gtest/gtest.h>

#include "toys/core/toy_json.h"
#include "toys_ui/wire/control_wire.h"

namespace qv::toys_ui {
namespace {

using toys::ControlMode;
using toys::ToyFormatError;

WireJson j(const char* text) {
  return WireJson::parse(text);
}

// Turns a reader's outcome into text the tables can compare: the message of a ToyFormatError, or
// "ok" when nothing was thrown. Any other exception, such as a JSON parse error, passes through
// and fails the test.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ToyFormatError& e) {
    return e.what();
  }
  return "ok";
}

// Wraps one command in a valid version 1 frame, so that a refusal comes from the command itself.
// The joined string is a temporary that lives until j() has returned, and the parsed value doesn't
// point into it.
WireJson ctrlWith(const char* command) {
  return j((std::string(R"({"v":1,"cmds":[)") + command + "]}").c_str());
}

TEST(ControlWire, KindsInRegistrationOrderWithTheirLimits) {
  // The status kind comes from its own function, so it is put in front of the six control kinds to
  // line up with the rows.
  std::vector<ToyKindSpec> kinds = {statusKindSpec()};
  for (auto& k : controlSignalingKinds()) kinds.push_back(k);
  struct Row {
    const char* name;
    double rate;
    std::size_t bytes;
    bool consent, lossy, always;
  };
  const Row rows[] = {
      {"TOY_STATUS", 4, 4096, true, false, false}, {"TOY_GRANT", 20, 512, false, false, false},
      {"TOY_CTRL", 45, 8192, true, false, false},  {"TOY_PATTERN", 10, 512, true, false, false},
      {"TOY_HELLO", 10, 128, false, false, false}, {"TOY_BALL", 70, 256, true, true, false},
      {"TOY_STOP", 10, 128, false, false, true}};
  // Must stop the test on a mismatch, since the loop indexes rows by the position in kinds.
  ASSERT_EQ(kinds.size(), std::size(rows));
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(kinds[i].name, rows[i].name);
    // Exact comparison works because the rates are small whole numbers, which a double holds
    // exactly.
    EXPECT_EQ(kinds[i].ratePerSecond, rows[i].rate);
    EXPECT_EQ(kinds[i].burst, 1);
    EXPECT_EQ(kinds[i].maxBytes, rows[i].bytes);
    EXPECT_EQ(kinds[i].consent, rows[i].consent);
    EXPECT_EQ(kinds[i].lossy, rows[i].lossy);
    EXPECT_EQ(kinds[i].always, rows[i].always);
  }
}

// The validators look at less than the readers do: an offer without modes passes here, while
// parseGrant refuses the same body with "modes required".
TEST(ControlWire, Validators) {
  std::map<std::string, ToyKindSpec> byName;
  byName.emplace("TOY_STATUS", statusKindSpec());
  for (auto& k : controlSignalingKinds()) byName.emplace(k.name, k);
  struct Row {
    const char* kind;
    const char* body;
    bool ok;
  } rows[] = {
      {"TOY_STATUS", R"({"v":1,"devices":[]})", true},
      {"TOY_STATUS", R"({"v":1,"devices":{}})", false},
      {"TOY_GRANT", R"({"v":1,"op":"offer"})", true},
      {"TOY_GRANT", R"({"v":1,"op":3})", false},
      {"TOY_GRANT", R"({"v":2,"op":"offer"})", false},
      {"TOY_CTRL", R"({"v":1,"cmds":[]})", true},
      {"TOY_CTRL", R"({"v":1})", false},
      {"TOY_PATTERN", R"({"v":1})", true},
      {"TOY_HELLO", R"({"v":1.0})", false},  // a double is no integer
      {"TOY_STOP", R"({"v":1})", true},
      {"TOY_BALL", R"({"v":1,"seq":0,"active":true,"pos":0,"amp":0,"speed":0,"freq":null})", true},
      {"TOY_BALL", R"({"v":1,"seq":0,"active":true,"pos":2,"amp":0,"speed":0})", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.kind) + " " + r.body);
    // at() throws for a name that was not registered, so a renamed kind fails here instead of
    // being skipped.
    EXPECT_EQ(byName.at(r.kind).validate(j(r.body)), r.ok);
  }
}

// Apart from the two bodies that are fine or of the wrong version, each row breaks one rule, and
// the expected text names the field that was refused. A single bad command makes the whole body
// throw.
TEST(ControlWire, ControlBodies) {
  std::string many = R"({"v":1,"cmds":[)";
  // One more than kMaxCommandsPerBody. The commands are well formed in themselves, so their number
  // is what gets the body refused.
  for (int i = 0; i < 33; ++i) {
    // The comma goes before each command but the first, and the index serves as seq, so no two
    // commands share one.
    many += std::string(i ? "," : "") +
            R"({"mode":"onScreen","device":"d","feature":0,"kind":"scalar","value":0.5,"seq":)" +
            std::to_string(i) + "}";
  }
  many += "]}";
  // One character over 128, to be refused as "bad device" just like the empty id.
  const std::string long129(129, 'x');
  struct Row {
    std::string body;
    std::string error;
  } rows[] = {
      {many, "bad frame"},
      {R"({"v":2,"cmds":[]})", "bad frame"},
      {R"({"v":1,"cmds":[]})", "ok"},
      {R"({"v":1,"cmds":[3]})", "bad command"},
      {ctrlWith(R"({"mode":"x","device":"d","feature":0,"kind":"scalar","value":0,"seq":1})")
           .dump(),
       "bad mode"},
      {ctrlWith(R"({"mode":"pattern","device":"d","feature":0,"kind":"x","value":0,"seq":1})")
           .dump(),
       "bad kind"},
      {ctrlWith(R"({"mode":"pattern","device":"d","feature":64,"kind":"scalar","value":0,"seq":1})")
           .dump(),
       "bad feature"},
      {ctrlWith(R"({"mode":"pattern","device":"","feature":0,"kind":"scalar","value":0,"seq":1})")
           .dump(),
       "bad device"},
      {ctrlWith((R"({"mode":"pattern","device":")" + long129 +
                 R"(","feature":0,"kind":"scalar","value":0,"seq":1})")
                    .c_str())
           .dump(),
       "bad device"},
      {ctrlWith(R"({"mode":"pattern","device":"d","feature":0,"kind":"linear","value":0,"seq":1,)"
                R"("durationMs":60001})")
           .dump(),
       "bad durationMs"},
      {ctrlWith(R"({"mode":"pattern","device":"d","feature":0,"kind":"linear","value":0,"seq":1})")
           .dump(),
       "bad durationMs"},
      {ctrlWith(
           R"({"mode":"pattern","device":"d","feature":0,"kind":"scalar","value":0,"seq":3.0})")
           .dump(),
       "bad seq"},
      {ctrlWith(R"({"mode":"pattern","device":"d","feature":0,"kind":"scalar","value":0,)"
                R"("seq":4503599627370497})")
           .dump(),
       "bad seq"},
      // A member may not turn the command into another type.
      {ctrlWith(R"({"type":"stopAll"})").dump(), "bad command"},
  };
  for (const auto& r : rows) {
    // Cut short, as the body with 33 commands would flood the failure output.
    SCOPED_TRACE(r.body.substr(0, 120));
    EXPECT_EQ(errorOf([&] { parseControl(WireJson::parse(r.body)); }), r.error);
  }
}

// A missing clockwise, or one that is not a JSON boolean, reads as true: the number 0 does not
// turn the direction round. Kinds that don't use a field ignore it, so a scalar command with
// clockwise false and 900 ms comes back with true and 0.
TEST(ControlWire, RotateDirectionAndIgnoredDurations) {
  struct Row {
    const char* command;
    bool clockwise;
    int duration;
  } rows[] = {
      {R"({"mode":"onScreen","device":"d","feature":1,"kind":"rotate","value":0.5,"seq":1})", true,
       0},
      {R"({"mode":"onScreen","device":"d","feature":1,"kind":"rotate","value":0.5,"seq":1,)"
       R"("clockwise":0})",
       true, 0},
      {R"({"mode":"onScreen","device":"d","feature":1,"kind":"rotate","value":0.5,"seq":1,)"
       R"("clockwise":false})",
       false, 0},
      {R"({"mode":"onScreen","device":"d","feature":1,"kind":"scalar","value":0.5,"seq":1,)"
       R"("clockwise":false,"durationMs":900})",
       true, 0},
      {R"({"mode":"onScreen","device":"d","feature":1,"kind":"linear","value":0.5,"seq":1,)"
       R"("durationMs":900})",
       true, 900},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.command);
    const auto cmds = parseControl(ctrlWith(r.command));
    // Stops here on a wrong count, because the next lines read cmds[0].
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].clockwise, r.clockwise);
    EXPECT_EQ(cmds[0].durationMs, r.duration);
  }
}

TEST(ControlWire, ControlRoundTrip) {
  // One command of each kind. Fields that a kind does not write hold their defaults here
  // (clockwise true, duration 0); other values would be lost on the wire and the comparison at the
  // end would fail.
  std::vector<toys::ControlCommand> cmds = {
      {ControlMode::onScreen, "toy-1", 0, toys::ControlKind::scalar, 0.25, true, 0, 7},
      {ControlMode::pattern, "toy-1", 1, toys::ControlKind::rotate, 0.5, false, 0, 8},
      {ControlMode::onScreen, "toy-2", 0, toys::ControlKind::linear, 1.0, true, 300, 9}};
  const WireJson body = controlPayload(cmds);
  // Comparing the text fixes the member order too, which WireJson keeps as inserted. Only the
  // rotate command carries clockwise and only the linear one durationMs.
  EXPECT_EQ(
      body.dump(),
      R"({"v":1,"cmds":[{"mode":"onScreen","device":"toy-1","feature":0,"kind":"scalar",)"
      R"("value":0.25,"seq":7},{"mode":"pattern","device":"toy-1","feature":1,)"
      R"("kind":"rotate","value":0.5,"clockwise":false,"seq":8},{"mode":"onScreen",)"
      R"("device":"toy-2","feature":0,"kind":"linear","value":1.0,"durationMs":300,"seq":9}]})");
  EXPECT_EQ(parseControl(body), cmds);
}

TEST(ControlWire, GrantBodies) {
  // A call-wide grant is marked by "scope":"call"; without it the member is left out, as the
  // revoke below shows.
  EXPECT_EQ(
      grantPayload("offer", std::vector{ControlMode::onScreen, ControlMode::pattern}, true).dump(),
      R"({"v":1,"op":"offer","scope":"call","modes":["onScreen","pattern"]})");
  EXPECT_EQ(grantPayload("revoke", std::nullopt, false).dump(), R"({"v":1,"op":"revoke"})");
  struct Row {
    const char* body;
    std::string error;
    // For a revoke, no count means the modes were absent or null and all are revoked. In rows that
    // expect an error it is not looked at.
    std::optional<std::size_t> modes;  // the modes read, none: all
  } rows[] = {
      {R"({"v":1,"op":"offer","modes":["onScreen","pattern"]})", "ok", 2},
      {R"({"v":1,"op":"offer","modes":[]})", "empty modes", {}},
      {R"({"v":1,"op":"offer"})", "modes required", {}},
      {R"({"v":1,"op":"accept","modes":null})", "modes required", {}},
      {R"({"v":1,"op":"revoke"})", "ok", {}},
      {R"({"v":1,"op":"revoke","modes":null})", "ok", {}},
      {R"({"v":1,"op":"revoke","modes":["audio"]})", "ok", 1},
      {R"({"v":1,"op":"offer","modes":["audio","audio","audio","audio","audio","audio","audio"]})",
       "bad modes",
       {}},
      {R"({"v":1,"op":"offer","modes":["audio","audio"]})", "ok", 1},
      {R"({"v":1,"op":"offer","modes":["nope"]})", "bad mode", {}},
      {R"({"v":1,"op":"grant","modes":["audio"]})", "bad op", {}},
  };
  // Offer and accept need modes, while revoke may go without. Repeats are merged, so two "audio"
  // count as one mode, but seven are refused although merging would leave just one: the length of
  // the list as sent is what counts.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.body);
    // Filled only when parseGrant returns, so it stays empty for refused bodies and the checks on
    // modes are skipped.
    std::optional<toys::RemoteCommand> cmd;
    EXPECT_EQ(errorOf([&] { cmd = parseGrant(j(r.body)); }), r.error);
    if (!cmd) continue;
    // as() gives null when the command is of another type, so each row reaches only the check for
    // its own op.
    if (const auto* o = cmd->as<toys::GrantOfferCommand>()) {
      EXPECT_EQ(o->modes.size(), *r.modes);
    }
    if (const auto* rv = cmd->as<toys::GrantRevokeCommand>()) {
      EXPECT_EQ(rv->modes.has_value(), r.modes.has_value());
      if (rv->modes) {
        EXPECT_EQ(rv->modes->size(), *r.modes);
      }
    }
  }
}

// Speed is the lenient field: 1.7 is pulled down to 1.0. A wrong type, a negative seq, the kind
// "off" or another version refuses the whole body, and with the same message each time.
TEST(ControlWire, PatternBodies) {
  struct Row {
    const char* body;
    std::string error;
    double speed;
  } rows[] = {
      {R"({"v":1,"on":true,"kind":"sine","speed":0.5,"level":0.4,"seq":3})", "ok", 0.5},
      {R"({"v":1,"on":true,"kind":"sine","speed":1.7,"level":0.4,"seq":3})", "ok", 1.0},
      {R"({"v":1,"on":true,"kind":"off","speed":0.5,"level":0.4,"seq":3})", "bad pattern", 0},
      {R"({"v":1,"on":1,"kind":"sine","speed":0.5,"level":0.4,"seq":3})", "bad pattern", 0},
      {R"({"v":1,"on":true,"kind":"sine","speed":0.5,"level":0.4,"seq":-1})", "bad pattern", 0},
      {R"({"v":1,"on":true,"kind":"sine","speed":0.5,"level":0.4,"seq":3.0})", "bad pattern", 0},
      {R"({"v":2,"on":true,"kind":"sine","speed":0.5,"level":0.4,"seq":3})", "bad pattern", 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.body);
    PatternParams p;
    EXPECT_EQ(errorOf([&] { p = PatternParams::parse(j(r.body)); }), r.error);
    // After a refusal p still holds its defaults, so speed is compared only for bodies that were
    // read.
    if (r.error == "ok") {
      EXPECT_EQ(p.speed, r.speed);
    }
  }
  // Speed and level are 0.5 and 0.25, which have exact binary forms, so the comparison with ==
  // holds after the trip through JSON.
  const PatternParams p{true, "stroke", 0.5, 0.25, 9};
  EXPECT_EQ(PatternParams::parse(p.toJson()), p);
}

// Unlike the pattern's speed, a position out of range is not clamped: 1.0001 refuses the sample. A
// freq of null and a missing one are both accepted, a negative one is not. The reader reports
// refusal by an empty optional, so errorOf is not needed.
TEST(ControlWire, BallSamples) {
  struct Row {
    const char* body;
    bool ok;
  } rows[] = {
      {R"({"v":1,"seq":0,"active":true,"pos":1,"amp":0,"speed":0,"freq":null})", true},
      {R"({"v":1,"seq":0,"active":true,"pos":1,"amp":0,"speed":0})", true},
      {R"({"v":1,"seq":0,"active":true,"pos":1.0001,"amp":0,"speed":0})", false},
      {R"({"v":1,"seq":0,"active":true,"pos":1,"amp":0,"speed":0,"freq":-1})", false},
      {R"({"v":1,"seq":3.0,"active":true,"pos":1,"amp":0,"speed":0})", false},
      {R"({"v":1,"seq":-1,"active":true,"pos":1,"amp":0,"speed":0})", false},
      {R"({"v":1,"seq":1,"active":"yes","pos":1,"amp":0,"speed":0})", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.body);
    EXPECT_EQ(BallSample::parse(j(r.body)).has_value(), r.ok);
  }
  struct Round {
    double in, out;
  } rounds[] = {{0.123449, 0.1234},
                {0.12345, 0.1235},
                {1.0, 1.0},
                {0.00005, 0.0001},
                {1e305, 1e305}};  // too large to scale: kept, so it reads back
  // Scaled by 10000, 0.123449 becomes 1234.49 and rounds down, while 0.12345 becomes 1234.5 and
  // rounds up. Scaling 1e305 would exceed the largest double and give infinity, which JSON cannot
  // carry.
  for (const auto& r : rounds) EXPECT_EQ(roundBallValue(r.in), r.out) << r.in;
  // The position has five decimals on purpose: the writer rounds it to 0.1235, while the sample
  // itself keeps 0.12345.
  const BallSample s{4, true, 0.12345, 0.5, 0.25, std::nullopt};
  // An absent freq is written as null instead of being left out.
  EXPECT_EQ(s.toJson().dump(),
            R"({"v":1,"seq":4,"active":true,"pos":0.1235,"amp":0.5,"speed":0.25,"freq":null})");
  using K = toys::ToyFeatureKind;
  // The three fields differ, so a mix-up shows: vibrate follows amp, rotate follows speed and
  // linear follows pos, unrounded.
  EXPECT_EQ(s.valueFor(K::vibrate), 0.5);
  EXPECT_EQ(s.valueFor(K::rotate), 0.25);
  EXPECT_EQ(s.valueFor(K::linear), 0.12345);
  EXPECT_EQ(BallSample{}.valueFor(K::vibrate), 0.0);  // not active
}

// Where the two disagree about being connected, the connected flag wins: false with "connected"
// reads as disconnected, and true with "reconnecting" reads as connected. With the flag false,
// "failed" is kept, since it does not contradict it.
TEST(ControlWire, StatusStateAgainstConnected) {
  struct Row {
    const char* entry;
    std::string error;
    toys::ToyLinkStatus state;
  } rows[] = {
      {R"({"id":"a","name":"A","connected":false,"state":"connected","enabled":false,"kinds":[]})",
       "ok", toys::ToyLinkStatus::disconnected},
      {R"({"id":"a","name":"A","connected":true,"state":"reconnecting","enabled":false,"kinds":[]})",
       "ok", toys::ToyLinkStatus::connected},
      {R"({"id":"a","name":"A","connected":false,"state":"failed","enabled":false,"kinds":[]})",
       "ok", toys::ToyLinkStatus::failed},
      {R"({"id":"a","name":"A","connected":true,"enabled":false,"kinds":[],)"
       R"("sensors":[{"i":0,"kind":"battery","value":0.5}]})",
       "bad sensor kind",
       {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.entry);
    std::vector<toys::ToyStatusEntry> list;
    const std::string body = std::string(R"({"v":1,"devices":[)") + r.entry + "]}";
    // The assignment does not happen when parseStatus throws, so the list stays empty and the
    // state of that row is not compared.
    EXPECT_EQ(errorOf([&] { list = parseStatus(WireJson::parse(body)); }), r.error);
    if (!list.empty()) {
      EXPECT_EQ(list[0].state, r.state);
    }
  }
}

// What the receivers refuse never leaves: long ids, too many entries, and a
// body over its kind's 4096 bytes.
TEST(ControlWire, TheStatusWriterSendsOnlyWhatReceiversTake) {
  std::vector<toys::ToyStatusEntry> list;
  // Twenty entries exceed the limit of 16 even after the first, with its id of 129 characters, has
  // been dropped.
  for (int i = 0; i < 20; ++i) {
    toys::ToyStatusEntry e;
    e.id = i == 0 ? std::string(129, 'x') : "toy-" + std::to_string(i);
    e.name = std::string(64, 'n');
    e.connected = true;
    e.state = toys::ToyLinkStatus::connected;
    // Eight more than kMaxStatusKinds, so the list of kinds has to be cut as well.
    e.kinds.assign(40, toys::ToyFeatureKind::vibrate);
    list.push_back(e);
  }
  const auto fitted = fitStatusForWire(list);
  ASSERT_FALSE(fitted.empty());
  // An upper bound, not an exact count, because the byte limit may remove further entries.
  EXPECT_LE(fitted.size(), kMaxStatusEntries);
  // The entry with the long id is gone, and the cuts for size came off the end, leaving the
  // earliest valid entry first.
  EXPECT_EQ(fitted[0].id, "toy-1");
  EXPECT_EQ(fitted[0].kinds.size(), kMaxStatusKinds);
  const WireJson body = statusPayload(fitted);
  EXPECT_LE(wireBytes(body), kStatusMaxBytes);
  // Equality shows that the reader neither refuses nor alters anything the fitting let through.
  EXPECT_EQ(parseStatus(body), fitted);  // a receiver reads it whole
}

}  // namespace
}  // namespace qv::toys_ui

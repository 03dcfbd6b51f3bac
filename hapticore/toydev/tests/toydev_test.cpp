// The toy stack end to end over simulated toys.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "diag/classify.h"
#include "hapticore/toydev/tests/stack_fixture.h"

namespace qv::toydev {
namespace {

using testing::StackTest;
using Op = lantern::Op;

// Null when no device has that name, so the result has to be asserted before use. The first match
// wins if names repeat.
std::shared_ptr<ClientDevice> named(const std::vector<std::shared_ptr<ClientDevice>>& devices,
                                    const std::string& name) {
  for (const auto& d : devices)
    if (d->name() == name) return d;
  return nullptr;
}

TEST_F(StackTest, AScanFindsEachSimulatedToyWithItsFeatures) {
  ASSERT_TRUE(build({"simulated-2vibe", "simulated-rotator", "simulated-sensor"}).ok());
  const auto devices = scan();
  ASSERT_EQ(devices.size(), 3u);
  const auto vibe = named(devices, "Simulated 2-Vibe");
  const auto sensor = named(devices, "Simulated Sensor Toy");
  ASSERT_TRUE(vibe && sensor && named(devices, "Simulated Rotator"));
  ASSERT_EQ(vibe->features().size(), 2u);
  EXPECT_EQ(vibe->features()[1].spec().outputs[0].type, OutputType::Vibrate);
  EXPECT_EQ(vibe->features()[1].spec().outputs[0].steps, (Range{0, 20}));
  EXPECT_EQ(sensor->displayName(), "Sensor toy");
  ASSERT_EQ(sensor->features().size(), 5u);
  const InputSpec& pressure = sensor->features()[3].spec().inputs[0];
  EXPECT_EQ(pressure.type, InputType::Pressure);
  EXPECT_TRUE(pressure.ranges.empty());
  EXPECT_TRUE(pressure.read && pressure.subscribe);
  // A second scan finds nothing new: the toys are connected.
  EXPECT_TRUE(scan().empty());
  // Addresses reach the server's device manager.
  const auto address = manager_->addressOf(vibe->index());
  ASSERT_TRUE(address);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(address->rfind("SimulatedDevice(", 0), 0u);
}

// Outputs are given as fractions and must arrive as whole steps: 0.5 of 20 is 10, -0.25 of 20 is
// -5 and 0.4 of 100 is 40. An input above 1 is expected to stop at the top step.
TEST_F(StackTest, OutputsAndStopsReachTheToyAsStepsOfItsRange) {
  ASSERT_TRUE(build({"simulated-2vibe", "simulated-rotator", "simulated-stroker"}).ok());
  const auto devices = scan();
  const auto vibe = named(devices, "Simulated 2-Vibe");
  const auto rotor = named(devices, "Simulated Rotator");
  const auto stroker = named(devices, "Simulated Stroker");
  ASSERT_TRUE(vibe && rotor && stroker);
  EXPECT_TRUE(run(vibe->features()[1].output(OutputType::Vibrate, 0.5)).ok());
  EXPECT_TRUE(run(vibe->features()[0].output(OutputType::Vibrate, 1.7)).ok());  // clamped
  EXPECT_TRUE(run(rotor->features()[0].output(OutputType::Rotate, -0.25)).ok());
  EXPECT_TRUE(run(stroker->features()[0].output(OutputType::PositionWithDuration, 0.4, 750)).ok());
  EXPECT_TRUE(run(vibe->stop()).ok());
  EXPECT_TRUE(run(client_->stopAllDevices()).ok());

  const auto vibeToy = SimulatedToy::newest("simulated-2vibe");
  const auto got = vibeToy->received();
  // Two outputs plus two stops, one from vibe->stop() and one from stopAllDevices(), which is sent
  // even though the toy was just stopped.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].message.feature, 1);
  EXPECT_EQ(got[0].message.value, 10);
  EXPECT_EQ(got[1].message.value, 20);
  EXPECT_EQ(got[2].message.op, Op::Stop);
  EXPECT_EQ(got[3].message.op, Op::Stop);
  const auto rotation = SimulatedToy::newest("simulated-rotator")->received(Op::Output);
  ASSERT_EQ(rotation.size(), 1u);
  EXPECT_EQ(rotation[0].message.value, -5);
  const auto strokes = SimulatedToy::newest("simulated-stroker")->received(Op::Position);
  ASSERT_EQ(strokes.size(), 1u);
  EXPECT_EQ(strokes[0].message.value, 40);
  EXPECT_EQ(strokes[0].message.durationMs, 750u);
}

TEST_F(StackTest, RequestsTheToyCannotServeFailWithTextsThatClassify) {
  ASSERT_TRUE(build({"simulated-2vibe", "simulated-oscillator"}).ok());
  const auto devices = scan();
  const auto vibe = named(devices, "Simulated 2-Vibe");
  ASSERT_TRUE(vibe);
  // The first two Output attempts that reach the toy fail. The Rotate request below has to be
  // refused before that, or it would use one of them up.
  SimulatedToy::newest("simulated-2vibe")->setFault(SimulatedToy::Op::Output, {2});
  msg::Request stopUnknown = msg::StopDevice{42};
  // The requests run while the array is built, from top to bottom, so every status is fixed before
  // the loop starts. The battery entry turns an unexpected success into okStatus(), so the loop's
  // ASSERT_FALSE reports it instead of error() being asked of a success.
  const struct {
    Status status;
    uint8_t cls;
  } cases[] = {
      {run(vibe->features()[0].output(OutputType::Rotate, 0.5)), hapticore::kClassUnsupported},
      {run(vibe->features()[0].readInput(InputType::Battery)).ok()
           ? okStatus()
           : Status(run(vibe->features()[0].readInput(InputType::Battery)).error()),
       hapticore::kClassUnsupported},
      {Status(run(vibe->battery()).error()), hapticore::kClassUnsupported},
      {run(vibe->features()[0].output(OutputType::Vibrate, 0.5)), hapticore::kClassWriteFailed},
      {run(client_->request(std::move(stopUnknown))).error.value(), hapticore::kClassDisconnected},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.status.ok());
    EXPECT_EQ(hapticore::classify(c.status.error().display()), c.cls) << c.status.error().display();
  }
  // The two scripted failures are spent: the next output goes through.
  EXPECT_FALSE(run(vibe->features()[0].output(OutputType::Vibrate, 0.5)).ok());
  // Of the two scripted failures, the Vibrate entry in the table took the first and the output
  // just above took the second, so this is the first one to succeed.
  EXPECT_TRUE(run(vibe->features()[0].output(OutputType::Vibrate, 0.5)).ok());
}

TEST_F(StackTest, ReadsAnswerAndSubscriptionsStreamReadings) {
  ASSERT_TRUE(build({"simulated-sensor"}).ok());
  const auto devices = scan();
  ASSERT_EQ(devices.size(), 1u);
  const auto device = devices[0];
  const auto toy = SimulatedToy::newest("simulated-sensor");
  // 250 needs an unsigned byte: taken as a signed one it would read as -6.
  toy->setValue(1, InputType::Battery, 250);
  // Fits in 32 unsigned bits but not in signed ones, so it crosses the wire as -294967296 and has
  // to come back as 4000000000.
  toy->setValue(3, InputType::Pressure, 4000000000);
  auto battery = run(device->battery());
  ASSERT_TRUE(battery.ok());
  EXPECT_EQ(battery.value(), 250);
  auto pressure = run(device->features()[3].readInput(InputType::Pressure));
  ASSERT_TRUE(pressure.ok());
  EXPECT_EQ(pressure.value().value, 4000000000);

  // Taken before subscribing, so the first reading is not missed. The shared_ptr lets each
  // coroutine below hold the receiver by value.
  auto readings = std::make_shared<async::Receiver<InputReading>>(device->readings());
  ASSERT_TRUE(run(device->features()[2].subscribe(InputType::Button)).ok());
  EXPECT_TRUE(toy->subscribed(2, InputType::Button));
  // With the value sent on subscribing, the stream must hold 0, 1, 0; a 9 among them would mean
  // the pressure reading got through.
  toy->emitReading(2, InputType::Button, 1);
  toy->emitReading(3, InputType::Pressure, 9);  // not subscribed: the toy sends nothing
  toy->emitReading(2, InputType::Button, 0);
  const auto next = [&] {
    return run([](std::shared_ptr<async::Receiver<InputReading>> r)
                   -> async::Task<std::optional<InputReading>> {
      auto v = co_await async::withTimeout(r->recv(), std::chrono::milliseconds(300));
      co_return v ? *v : std::nullopt;
    }(readings));
  };
  auto current = next();  // a new subscription gets the current value first
  ASSERT_TRUE(current);
  EXPECT_EQ(current->feature, 2u);
  EXPECT_EQ(current->value, 0);
  auto first = next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->value, 1);
  auto second = next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->value, 0);
  ASSERT_TRUE(run(device->features()[2].unsubscribe(InputType::Button)).ok());
  toy->emitReading(2, InputType::Button, 1);
  EXPECT_FALSE(next());
  // Empties the receiver on the strand, so only an empty one is left for the test thread to
  // destroy.
  run([](std::shared_ptr<async::Receiver<InputReading>> r) -> async::Task<void> {
    *r = async::Receiver<InputReading>();
    co_return;
  }(readings));
}

TEST_F(StackTest, TheMessageGapSpacesEveryMessageToOneToy) {
  ASSERT_TRUE(build({"simulated-stroker"}).ok());
  const auto devices = scan();
  ASSERT_EQ(devices.size(), 1u);
  const auto feature = devices[0]->features()[0];
  // The three outputs start together, so the spacing between arrivals has to come from the stack
  // and not from the test.
  run([](ClientFeature f) -> async::Task<void> {
    using namespace asio::experimental::awaitable_operators;
    co_await (f.output(OutputType::Position, 0.1) && f.output(OutputType::Position, 0.2) &&
              f.output(OutputType::Position, 0.3));
  }(feature));
  // Arrival times are taken in deliver(). Three messages give two gaps, and each is checked
  // against a lower bound only, so a slow machine does not fail the test.
  const auto got = SimulatedToy::newest("simulated-stroker")->received();
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 1; i < got.size(); ++i)
    EXPECT_GE(got[i].at - got[i - 1].at, std::chrono::milliseconds(20)) << i;
}

TEST_F(StackTest, AnAbandonedRequestLeavesTheStackUsable) {
  ASSERT_TRUE(build({"simulated-2vibe"}).ok());
  const auto devices = scan();
  ASSERT_EQ(devices.size(), 1u);
  const auto toy = SimulatedToy::newest("simulated-2vibe");
  toy->setFault(SimulatedToy::Op::Output, {0, "", true});
  const auto feature = devices[0]->features()[0];
  // False means the 50 ms ran out. Giving up ends the caller's wait, but the write itself is still
  // hanging in the toy.
  const bool finished = run(async::withTimeoutVoid(
      [](ClientFeature f) -> async::Task<void> {
        co_await f.output(OutputType::Vibrate, 0.5);
      }(feature),
      std::chrono::milliseconds(50)));
  EXPECT_FALSE(finished);
  // The client answers meanwhile; the toy itself is busy with the hung write.
  EXPECT_TRUE(run(client_->stopScanning()).ok());
  // Removes the fault as well as releasing the hang, so the output on the next line goes straight
  // through.
  toy->clearFaults();
  EXPECT_TRUE(run(feature.output(OutputType::Vibrate, 0.25)).ok());
  const auto got = toy->received(Op::Output);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message.value, 10);  // the abandoned write, let go
  EXPECT_EQ(got[1].message.value, 5);
}

// Counts a call as done whatever status it ends with, so a dropped output counts too. The shared
// counter stays alive if a spawned task outlasts the code that started it.
async::Task<void> tracked(async::Task<Status> call, std::shared_ptr<std::atomic<int>> done) {
  co_await std::move(call);
  ++*done;
}

// A write that hangs holds the toy's turn; a stop and a zero level go past
// it, and an output still waiting behind it is dropped once a stop overtook
// it (written afterwards it would start the toy again).
TEST_F(StackTest, StopsAndZeroLevelsGoPastAHungWriteAndOvertakeWhatWaits) {
  ASSERT_TRUE(build({"simulated-2vibe"}).ok());
  const auto devices = scan();
  ASSERT_EQ(devices.size(), 1u);
  const auto toy = SimulatedToy::newest("simulated-2vibe");
  // Only Output hangs, so a stop can be delivered in the meantime.
  toy->setFault(SimulatedToy::Op::Output, {0, "", true});
  auto done = std::make_shared<std::atomic<int>>(0);
  // All steps run in one coroutine on the strand, so the spawned calls advance only while this one
  // waits.
  const Status stopped = run([](std::shared_ptr<ServerDevice> device, async::Executor exec,
                                std::shared_ptr<SimulatedToy> toy,
                                std::shared_ptr<std::atomic<int>> done) -> async::Task<Status> {
    async::spawn(exec, tracked(device->output(0, OutputType::Vibrate, 0.5, 0), done));
    // calls() goes up in decide(), before the hang, so reaching 1 shows that the write has entered
    // the toy.
    while (toy->calls(SimulatedToy::Op::Output) < 1)
      co_await async::sleepFor(std::chrono::milliseconds(1));
    // Waits for its turn behind the hung write.
    async::spawn(exec, tracked(device->output(0, OutputType::Vibrate, 0.75, 0), done));
    // Gives the spawned output a chance to queue up before the stop overtakes it.
    co_await async::sleepFor(std::chrono::milliseconds(1));
    Status s = co_await device->stop();
    // The zero level goes to feature 1 and hangs in the toy as well; a count of 2 shows that it
    // got past the first write.
    async::spawn(exec, tracked(device->output(1, OutputType::Vibrate, 0.0, 0), done));
    while (toy->calls(SimulatedToy::Op::Output) < 2)
      co_await async::sleepFor(std::chrono::milliseconds(1));
    co_return s;
  }(manager_->device(devices[0]->index()), exec_, toy, done));
  EXPECT_TRUE(stopped.ok());
  // Checked before clearFaults(), while the first write still hangs, so the stop cannot have
  // waited for it.
  ASSERT_EQ(toy->received(Op::Stop).size(), 1u);
  toy->clearFaults();
  // All three tracked calls have to end, including the dropped 0.75, before the toy's record is
  // final.
  run([](std::shared_ptr<std::atomic<int>> done) -> async::Task<void> {
    while (*done < 3) co_await async::sleepFor(std::chrono::milliseconds(1));
  }(done));
  const auto outputs = toy->received(Op::Output);
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].message.value, 10);  // the hung write, let go
  EXPECT_EQ(outputs[1].message.feature, 1);
  EXPECT_EQ(outputs[1].message.value, 0);
  EXPECT_EQ(toy->calls(SimulatedToy::Op::Output), 2);  // 0.75 never reached the toy
}

// Dropping the link makes connected() false on the toy, so the second scan offers it again. The
// toy object stays the same and only the link is new; the stack is expected to recognise it and
// give it the old index.
TEST_F(StackTest, AToyThatDropsItsLinkIsRemovedAndComesBackUnderItsNumber) {
  ASSERT_TRUE(build({"simulated-2vibe"}).ok());
  auto devices = scan();
  ASSERT_EQ(devices.size(), 1u);
  const uint32_t index = devices[0]->index();
  SimulatedToy::newest("simulated-2vibe")->dropLink();
  auto removed = nextEvent();
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->kind, ClientEvent::Kind::DeviceRemoved);
  EXPECT_EQ(removed->index, index);
  EXPECT_FALSE(devices[0]->connected());
  devices = scan();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]->index(), index);
}

// Each entry gives an archetype and may add an identifier and an address; finish() has to fill in
// what is left out.
TEST(DeviceConfiguration, FinishChecksArchetypesAndAddresses) {
  const struct {
    std::vector<SimulatedDeviceEntry> entries;
    const char* error;  // nullptr: finishes
  } cases[] = {
      {{{"simulated-2vibe"}, {"simulated-rotator"}}, nullptr},
      {{{"simulated-2vibe"}, {"simulated-unicorn"}},
       "unknown simulated archetype \"simulated-unicorn\""},
      {{{"simulated-2vibe", std::nullopt, "X"}, {"simulated-rotator", std::nullopt, "X"}},
       "two simulated devices share the address X"},
      {{{"simulated-2vibe", std::nullopt, simulatedAddress(1)}, {"simulated-rotator"}}, nullptr},
  };
  for (const auto& c : cases) {
    auto builder = DeviceConfigurationBuilder::load(std::nullopt, std::nullopt);
    ASSERT_TRUE(builder.ok());
    for (const auto& e : c.entries) builder.value().addSimulated(e);
    auto config = builder.value().finish();
    if (c.error == nullptr) {
      ASSERT_TRUE(config.ok()) << config.error().display();
      const auto& sims = config.value()->simulatedDevices();
      // Holds for generated addresses too: in the last case the first entry already has
      // simulatedAddress(1), which the one made for the second must avoid.
      EXPECT_NE(sims[0].address, sims[1].address);
      EXPECT_EQ(sims[0].identifier, c.entries[0].archetype);
    } else {
      ASSERT_FALSE(config.ok());
      EXPECT_EQ(config.error().display(), c.error);
    }
  }
}

// deviceDefinition() has a side effect: the first lookup creates the user record, which is why
// hasUserRecord() goes from false to true around it. An identifier with an unknown protocol gives
// no definition.
TEST(DeviceConfiguration, UserDeviceRecordsAreMadeOnFirstAsk) {
  auto builder = DeviceConfigurationBuilder::load(std::nullopt, std::nullopt);
  ASSERT_TRUE(builder.ok());
  builder.value().addSimulated({"simulated-sensor"});
  auto config = builder.value().finish().value();
  const auto& e = config->simulatedDevices()[0];
  const UserDeviceIdentifier id{*e.address, "simulated", e.identifier};
  EXPECT_FALSE(config->hasUserRecord(id));
  const auto def = config->deviceDefinition(id);
  ASSERT_TRUE(def);
  EXPECT_EQ(def->name, "Simulated Sensor Toy");
  EXPECT_TRUE(config->hasUserRecord(id));
  EXPECT_FALSE(config->deviceDefinition({"x", "no-such-protocol", std::nullopt}));
}

// The base text is the first argument of load(). Its simulated section defines simulated-tiny, so
// finish() must accept that archetype.
TEST(DeviceDatabase, ABaseConfigurationReplacesAProtocolAndBadTextFails) {
  auto extended = DeviceConfigurationBuilder::load(
      R"({"version": 1, "protocols": {"simulated": {"configurations": [
          {"identifier": ["simulated-tiny"], "name": "Tiny", "features": []}]}}})",
      std::nullopt);
  ASSERT_TRUE(extended.ok());
  EXPECT_TRUE(extended.value().addSimulated({"simulated-tiny"}).finish().ok());
  // One text does not parse, one has a version other than 1 and one names an unknown output type;
  // all must fail with the same message prefix.
  const char* bad[] = {"not json", R"({"version": 2, "protocols": {}})",
                       R"({"version": 1, "protocols": {"p": {"defaults": {"features": [
                           {"outputs": [{"type": "wobble", "steps": [0, 1]}]}]}}}})"};
  for (const char* text : bad) {
    auto r = DeviceConfigurationBuilder::load(std::nullopt, std::string_view(text));
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().display().rfind("device database: ", 0), 0u) << r.error().display();
  }
}

TEST(LanternProtocol, MessagesSurviveTheRoundTripAndMalformedOnesAreRefused) {
  // Negative values test the sign handling: -20 goes through 16 bits, and 4000000000 is held as
  // -294967296 in 32.
  const lantern::Message messages[] = {
      {Op::Output, 3, 2, -20},
      {Op::Position, 1, 8, 100, 7500},
      {Op::Stop},
      {Op::Read, 2, 3},
      {Op::Subscribe, 4, 5, 0, 0, true},
      {Op::Reading, 1, 1, -70},
      {Op::ReadAnswer, 0, 3, static_cast<int32_t>(4000000000u)},
  };
  for (const auto& m : messages) {
    const auto decoded = lantern::decode(lantern::encode(m));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->op, m.op);
    EXPECT_EQ(decoded->feature, m.feature);
    EXPECT_EQ(decoded->value, m.value);
    EXPECT_EQ(decoded->durationMs, m.durationMs);
    EXPECT_EQ(decoded->on, m.on);
  }
  // Each buffer has a different length, so the size printed on failure tells which one decode()
  // let through.
  const std::vector<uint8_t> malformed[] = {{},        {0x01, 0, 1},    {0x01, 0, 8, 0, 0},
                                            {0x03, 0}, {0x05, 0, 1, 2}, {0x85, 0, 9, 0, 0, 0, 0},
                                            {0x77}};
  for (const auto& b : malformed) EXPECT_FALSE(lantern::decode(b)) << b.size();
  EXPECT_EQ(lantern::readingValue(InputType::Rssi, -70), -70);
  // Only the low byte counts for a battery: 0x1FA becomes 0xFA, which is 250.
  EXPECT_EQ(lantern::readingValue(InputType::Battery, 0x1FA), 0xFA);
  EXPECT_EQ(lantern::readingValue(InputType::Pressure, static_cast<int32_t>(4000000000u)),
            4000000000);
}

}  // namespace
}  // namespace qv::toydev

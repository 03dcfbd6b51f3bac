/*
 * Checks how failures of different origin end up as one ToyError value with a kind, an optional
 * detail and an optional device id. Free text is sorted by an ordered search for word groups;
 * thrown values are unwrapped first, and their text is searched only when they carry no ToyError
 * and are not a timeout. The remaining tests cover the length limit on details, the lookup by
 * fault number, equality with hashing, and the display texts.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <unordered_set>

#include "toys/core/toy_error.h"

namespace qv::toys {
namespace {

TEST(ToyErrorText, FirstMatchingGroupDecides) {
  struct Case {
    const char* text;
    int code;
  };
  // Matching ignores case and looks for parts of words. Where several groups match, the order
  // decides: permission beats write and timeout, and timeout beats write, so a write that timed
  // out gives 8 while a plain failed write gives 7.
  const Case cases[] = {
      {"Adapter is off: Access Denied", 1},  // permission is tested first
      {"write failed: operation TIMED OUT", 8},
      {"GATT write failed", 7},
      {"bluetooth is disabled", 2},
      {"No Bluetooth adapter found", 3},
      {"device busy", 4},
      {"signal strange", 5},  // "range" inside a longer word
      {"peripheral went away", 6},
      {"feature not supported", 9},
      {"engine panicked", 10},
      {"denied... write... timeout", 1},
      {"all good", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(classifyToyText(c.text), c.code) << c.text;
}

TEST(ToyErrorClassify, ThrownValues) {
  struct Case {
    std::exception_ptr thrown;
    // The id known to the caller. When present it replaces the one inside the error, as 7 replaces
    // 3 in the first case.
    OptText deviceId;
    ToyErrorKind kind;
    OptText detail;
    OptText device;
  };
  // A wrapper passes on the error it holds and drops its own text: "no library" does not become
  // the detail. A timeout keeps its message only if it has one, a standard exception is sorted by
  // its text and keeps that as detail, and a thrown int has no text, so a fixed one stands in.
  const Case cases[] = {
      // An error keeps its detail and takes the given device.
      {std::make_exception_ptr(ToyAdapterOff(std::string("radio"), std::string("3"))),
       std::string("7"), ToyErrorKind::adapterOff, std::string("radio"), std::string("7")},
      // Without a device id it stays as it is.
      {std::make_exception_ptr(ToyDeviceBusy(std::nullopt, std::string("3"))), std::nullopt,
       ToyErrorKind::deviceBusy, std::nullopt, std::string("3")},
      {std::make_exception_ptr(HapticoreException("no library", ToyAdapterOff())), std::string("7"),
       ToyErrorKind::adapterOff, std::nullopt, std::string("7")},
      {std::make_exception_ptr(FaultedToyBackendException(HapticoreFailure(std::string("x")))),
       std::nullopt, ToyErrorKind::engineFailure, std::string("x"), std::nullopt},
      {std::make_exception_ptr(TimeoutException()), std::string("1"), ToyErrorKind::timeout,
       std::nullopt, std::string("1")},
      {std::make_exception_ptr(TimeoutException(std::string("connect"))), std::nullopt,
       ToyErrorKind::timeout, std::string("connect"), std::nullopt},
      {std::make_exception_ptr(std::runtime_error("GATT characteristic write")), std::string("2"),
       ToyErrorKind::writeFailed, std::string("GATT characteristic write"), std::string("2")},
      {std::make_exception_ptr(42), std::nullopt, ToyErrorKind::unknown,
       std::string("unknown error"), std::nullopt},
  };
  for (const auto& c : cases) {
    const ToyError e = ToyError::classify(c.thrown, c.deviceId);
    EXPECT_EQ(e.kind(), c.kind) << e.toString();
    EXPECT_EQ(e.detail(), c.detail) << e.toString();
    EXPECT_EQ(e.deviceId(), c.device) << e.toString();
  }
}

TEST(ToyErrorClassify, LongTextsAreCutTo300Units) {
  // Ten characters plus 490 make 500, well over the limit; the words that decide the kind sit at
  // the front and survive the cut.
  const std::string text = "timed out " + std::string(490, 'x');
  const ToyError e = ToyError::classify(std::make_exception_ptr(std::runtime_error(text)));
  EXPECT_EQ(e.kind(), ToyErrorKind::timeout);
  EXPECT_EQ(*e.detail(), text.substr(0, 300));
  // A cut never splits a character: 299 units of 'a' and then a pair.
  const std::string wide = std::string(299, 'a') + "\xF0\x9F\x98\x80" + "tail";
  // The emoji takes two UTF-16 units, number 300 and 301. Keeping it would pass the limit and
  // halving it would break the text, so the detail ends at 299.
  const ToyError w = ToyError::classify(std::make_exception_ptr(std::runtime_error(wide)));
  EXPECT_EQ(*w.detail(), std::string(299, 'a'));
}

TEST(ToyErrorValue, TableEqualityAndDisplay) {
  const ToyError lost = ToyConnectionLost(std::nullopt, std::string("5"));
  EXPECT_EQ(lost.code(), 6);
  EXPECT_EQ(lost.message(), "The connection to the haptic device was lost.");
  EXPECT_TRUE(lost.retryable());
  EXPECT_FALSE(ToyPermissionDenied().retryable());
  EXPECT_EQ(ToyUnknownError().code(), 0);
  // A fault number outside the table falls back to the unknown kind instead of failing.
  EXPECT_EQ(ToyError::fromFault(42).kind(), ToyErrorKind::unknown);
  EXPECT_EQ(ToyError::fromFault(10).hint(),
            "Press Retry to restart it. Your haptic devices are stopped.");

  // Equal on kind, device and detail; the hash agrees.
  EXPECT_EQ(lost, ToyConnectionLost(std::nullopt, std::string("5")));
  EXPECT_NE(lost, ToyConnectionLost(std::nullopt, std::string("6")));
  EXPECT_NE(lost, ToyConnectionLost(std::string("d"), std::string("5")));
  EXPECT_NE(lost, ToyTimeout(std::nullopt, std::string("5")));
  // Two equal errors must hash alike, or the set would hold both.
  std::unordered_set<ToyError> set{lost, ToyConnectionLost(std::nullopt, std::string("5"))};
  EXPECT_EQ(set.size(), 1u);

  // Detail follows the kind after a colon and the device after a comma; absent parts leave no
  // separator behind.
  EXPECT_EQ(ToyTimeout(std::string("late"), std::string("7")).toString(),
            "ToyError(timeout: late, 7)");
  EXPECT_EQ(ToyAdapterOff().toString(), "ToyError(adapterOff)");
  EXPECT_STREQ(HapticoreException("missing", ToyAdapterOff()).what(),
               "HapticoreException: missing");
  // With no text of its own, this exception shows the message of the error it wraps.
  EXPECT_STREQ(FaultedToyBackendException(ToyAdapterOff()).what(),
               "FaultedToyBackendException: Bluetooth is turned off.");
  EXPECT_EQ(toString(ToyErrorKind::deviceOutOfRange), "ToyErrorKind.deviceOutOfRange");
}

}  // namespace
}  // namespace qv::toys

/*
 * Feeds argumentsFromArgv a table of argument vectors, each with a codeset name, and compares the
 * complete result with the expected UTF-8 strings. Comparing whole vectors means that a lost,
 * merged or shifted argument fails as well as a badly converted one. A separate test covers a
 * count of zero.
 */
#include "runner/command_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace qv::runner {
namespace {

struct ArgvCase {
  const char* name;
  const char* codeset;
  std::vector<const char*> argv;  // argv[0] is the program path
  std::vector<std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name on a failure
// instead of the struct's raw bytes.
void PrintTo(const ArgvCase& c, std::ostream* os) {
  *os << c.name;
}

class ArgvConversion : public ::testing::TestWithParam<ArgvCase> {};

TEST_P(ArgvConversion, ConvertsEveryArgumentAfterTheProgramPath) {
  const ArgvCase& c = GetParam();
  EXPECT_EQ(argumentsFromArgv(static_cast<int>(c.argv.size()), c.argv.data(), c.codeset),
            c.expected);
}

// Text that cannot be converted leaves an empty string in its place, so later arguments keep their
// index: "first", "bad\xFF", "last" gives "first", "", "last". Some literals are split because a
// hex escape would otherwise swallow a following "e" as one more digit.
const ArgvCase kCases[] = {
    {"ProgramPathOnly", "UTF-8", {"/opt/hushlantern/hushlantern"}, {}},
    {"ArgumentWithSpaceArrivesWhole",
     "UTF-8",
     {"hushlantern", "two words", "--room=a b"},
     {"two words", "--room=a b"}},
    {"EmptyArgumentKeepsItsPlace", "UTF-8", {"hushlantern", "a", "", "b"}, {"a", "", "b"}},
    {"Utf8TextIsKept",
     "UTF-8",
     {"hushlantern",
      "gr\xC3\xBC\xC3\x9F"
      "e \xF0\x9F\x8E\xB5"},
     {"gr\xC3\xBC\xC3\x9F"
      "e \xF0\x9F\x8E\xB5"}},
    {"InvalidByteBecomesEmptyAtItsPosition",
     "UTF-8",
     {"hushlantern", "first", "bad\xFF", "last"},
     {"first", "", "last"}},
    {"TruncatedSequenceBecomesEmpty", "UTF-8", {"hushlantern", "x\xC3", "y"}, {"", "y"}},
    {"OverlongFormBecomesEmpty", "UTF-8", {"hushlantern", "\xC0\xAF", "y"}, {"", "y"}},
    {"EncodedSurrogateBecomesEmpty", "UTF-8", {"hushlantern", "\xED\xA0\x80", "y"}, {"", "y"}},
    {"BeyondUnicodeBecomesEmpty", "UTF-8", {"hushlantern", "\xF4\x90\x80\x80"}, {""}},
    {"Latin1IsConverted", "ISO-8859-1", {"hushlantern", "caf\xE9", "x"}, {"caf\xC3\xA9", "x"}},
    {"InvalidInEucJpBecomesEmpty",
     "EUC-JP",
     {"hushlantern", "\xA4\xA2", "\xFF\xFF"},
     {"\xE3\x81\x82", ""}},
    // The C locale reports ASCII; its arguments are taken as UTF-8.
    {"CLocaleTakesUtf8", "ANSI_X3.4-1968", {"hushlantern", "\xC3\xA9", "\xFF"}, {"\xC3\xA9", ""}},
};

// The row name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, ArgvConversion, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ArgvConversionEdges, NoArgvGivesNoArguments) {
  // With a null array even the program path must not be read.
  EXPECT_TRUE(argumentsFromArgv(0, nullptr, "UTF-8").empty());
  const char* argv[] = {"hushlantern"};
  // The count decides, not the array: an entry is there, but a count of zero hides it.
  EXPECT_TRUE(argumentsFromArgv(0, argv, "UTF-8").empty());
}

}  // namespace
}  // namespace qv::runner

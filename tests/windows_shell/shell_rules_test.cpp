/*
 * Checks the shell's rules as plain functions, without a window or an engine: scaling the frame,
 * choosing the title bar and converting arguments. Inputs and expected results are written out as
 * literals, so a changed rule shows up as a concrete difference.
 */
#include "windows_shell/shell_rules.h"

#include <gtest/gtest.h>

namespace zel::shell {
namespace {

TEST(ShellRulesTest, FrameIsScaledByTheMonitorsDpiAndTruncated) {
  struct Case {
    unsigned dpi;
    Frame expected;
  };
  // The scale is dpi / 96, so 144 gives 1.5 and 1280 becomes 1920. At 97 the height is 720 x 97 /
  // 96 = 727.5, which tells truncation (727) from rounding (728).
  const Case cases[] = {
      {96, {{10, 10}, {1280, 720}}},
      {144, {{15, 15}, {1920, 1080}}},
      {120, {{12, 12}, {1600, 900}}},
      // 10 x 1.0416... and 720 x 1.0416... are not whole: truncated, never rounded up.
      {100, {{10, 10}, {1333, 750}}},
      {97, {{10, 10}, {1293, 727}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    EXPECT_EQ(physicalFrame({10, 10}, {1280, 720}, scaleForDpi(c.dpi)), c.expected);
  }
  // Toward zero for negative origins (a monitor left of the primary one).
  EXPECT_EQ(physicalFrame({-10, -1}, {1, 1}, 1.5), (Frame{{-15, -1}, {1, 1}}));
}

TEST(ShellRulesTest, DarkTitleBarOnlyForALightThemeValueOfZero) {
  EXPECT_EQ(darkTitleBar(0u), true);
  EXPECT_EQ(darkTitleBar(1u), false);
  EXPECT_EQ(darkTitleBar(2u), false);
  // No theme value gives no answer, which is distinct from false.
  EXPECT_EQ(darkTitleBar(std::nullopt), std::nullopt);
}

TEST(ShellRulesTest, ArgumentsAfterTheProgramBecomeUtf8AndInvalidOnesEmpty) {
  const std::u16string unpairedHigh = u"a\xD800z";
  const std::u16string unpairedLow = u"\xDC00";
  const std::u16string highAtEnd = u"x\xDBFF";
  const std::vector<std::u16string> commandLine = {
      u"C:\\signer\\zel_signer_buyer.exe",
      u"plain",
      u"",
      u"grüße",
      u"\U0001F600 pair",
      unpairedHigh,
      unpairedLow,
      highAtEnd,
      u"\x7F\x80\x7FF\x800\xFFFF",
  };
  // The program is dropped and invalid arguments stay as empty strings, so later ones keep their
  // positions. "e" stands in a literal of its own because a hex escape would take it as a further
  // digit. The last entry covers the edges of the one, two and three byte forms.
  const std::vector<std::string> expected = {
      "plain",
      "",
      "gr\xC3\xBC\xC3\x9F"
      "e",
      "\xF0\x9F\x98\x80 pair",
      "",
      "",
      "",
      "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF",
  };
  EXPECT_EQ(engineArguments(commandLine), expected);
  EXPECT_TRUE(engineArguments({}).empty());
  EXPECT_TRUE(engineArguments({u"program only"}).empty());
}

TEST(ShellRulesTest, OnlyTheFirst32767UnitsOfAnArgumentAreConverted) {
  const std::u16string longest(kArgumentUnitsMax, u'a');
  EXPECT_EQ(engineArguments({u"p", longest + u"bcd"}),
            std::vector<std::string>{std::string(kArgumentUnitsMax, 'a')});
  // A pair split by the limit leaves an unpaired half: the argument is invalid.
  const std::u16string split = std::u16string(kArgumentUnitsMax - 1, u'a') + u"\U0001F600";
  // The emoji takes two units, one more than fits, so the cut keeps only its high half. The whole
  // argument then becomes empty, not just its end.
  EXPECT_EQ(engineArguments({u"p", split}), std::vector<std::string>{""});
}

}  // namespace
}  // namespace zel::shell

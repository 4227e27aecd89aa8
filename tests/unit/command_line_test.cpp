/*
 * Checks that ParseCommandLine splits an ANSI command line into dash switches, each stored as its
 * letter followed by its value, and leftover words, and that CollectCommandFlags turns those words
 * into command bits and a verbose setting.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include "app/globals.h"

namespace {
struct ParseCase {
  const char* line;
  std::vector<std::wstring> switches;
  std::wstring words;
};

TEST(CommandLine, ParsesSwitchesAndWords) {
  // A switch with no value, such as a trailing "-f" or one before a lone quote, is dropped. The
  // words keep the blanks left around removed switches, so "-f a -f b" leaves one blank. An
  // unquoted value after -o runs to the end of the line.
  const ParseCase cases[] = {
      {"", {}, L""},
      {"install update", {}, L"install update"},
      {"-f x verbose", {L"fx"}, L" verbose"},
      {"-f \"C:\\a b\" compress", {L"fC:\\a b"}, L"\" compress"},
      {"-o A|B update", {L"oA|B update"}, L""},
      {"-o \"A|B\" update", {L"oA|B"}, L"\" update"},
      {"update -", {}, L"update "},
      {"update -f", {}, L"update "},
      {"update -f   ", {}, L"update "},
      {"update -f \"", {}, L"update "},
      {"-u\thttp://h/ setbaseurl", {L"uhttp://h/"}, L" setbaseurl"},
      {"-fx", {L"fx"}, L""},
      {"-r notepad.exe", {L"rnotepad.exe"}, L""},
      {"-f a -f b", {L"fa", L"fb"}, L" "},
      {"-f \"unterminated value", {L"funterminated value"}, L""},
      {"a\x85-f b", {L"fb"}, L"a\x2026"},  // 0x85 is "..." in code page 1252
  };
  for (const ParseCase& c : cases) {
    CommandLine line = ParseCommandLine(c.line);
    EXPECT_EQ(line.switches, c.switches) << c.line;
    EXPECT_EQ(line.words, c.words) << c.line;
  }
}

TEST(CommandLine, FirstSwitchOfALetterWins) {
  CommandLine line = ParseCommandLine("-f a -f b -u x");
  EXPECT_STREQ(line.Switch(L'f'), L"a");
  EXPECT_STREQ(line.Switch(L'u'), L"x");
  EXPECT_EQ(line.Switch(L'F'), nullptr);  // letters are case-sensitive
}

// Word matching is case-sensitive, so "Update" sets nothing, and a word made of two command names,
// such as "updatepostpone", sets both bits.
TEST(CommandLine, CollectsFlags) {
  struct {
    const char* line;
    uint32_t flags;
    bool verbose;
  } cases[] = {
      {"", 0, false},
      {"noappselect", kCmdNoAppSelect, false},
      {"resetbaseurl", kCmdResetBaseUrl, false},
      {"setbaseurl", kCmdSetBaseUrl, false},
      {"getbaseurl verbose install", kCmdGetBaseUrl, false},
      {"setbaseurl getbaseurl", kCmdSetBaseUrl | kCmdGetBaseUrl, false},
      {"updatepostpone", kCmdUpdate | kCmdPostpone, false},
      {"Update", 0, false},
      {"-f x verbose compress", kCmdCompress, true},
      {"-o A|B update", 0, false},
      {"internet install update finalize extract prepareftp script",
       kCmdInternet | kCmdInstall | kCmdUpdate | kCmdFinalize | kCmdExtract | kCmdPrepareFtp | kCmdScript, false},
  };
  for (const auto& c : cases) {
    // Starts true so that a case expecting false proves the function writes verbose rather than
    // leaving it untouched.
    bool verbose = true;
    EXPECT_EQ(CollectCommandFlags(ParseCommandLine(c.line), &verbose), c.flags) << c.line;
    EXPECT_EQ(verbose, c.verbose) << c.line;
  }
}
}  // namespace

// Paths, names, folders, GUID text and version comparison.
#include <gtest/gtest.h>
#include <windows.h>

#include "common/files.h"
#include "common/guid_text.h"
#include "common/paths.h"
#include "common/text_case.h"
#include "common/versions.h"
#include "common/web_address.h"
#include "tests/support/scratch_folder.h"

namespace {
TEST(Versions, Ordering) {
  struct {
    const wchar_t* a;
    const wchar_t* b;
    int sign;
  } cases[] = {
      {L"2.10", L"2.9", 1},    {L"5.0", L"5.00", 0},     {L"5.0", L"5.0.1", -1}, {L"1.0", nullptr, 1},
      {nullptr, L"1.0", -1},   {nullptr, nullptr, 0},    {L"", L"", 0},          {L"3", L"3", 0},
      {L"1.2.3", L"1.2.4", -1}, {L"10", L"9.99", 1},     {L"1.0a", L"1.0a", 0},  {L"2.1.3.6 Release", L"2.1.3.6 Release", 0},
      {L"2.1.3.7 Beta", L"2.1.3.6 Release", 1},
  };
  for (const auto& c : cases) {
    int r = CompareVersions(c.a, c.b);
    // (r > 0) - (r < 0) folds any result to -1, 0 or 1, so only its sign is checked; for example r
    // = 5 gives 1 - 0 = 1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << (c.a ? c.a : L"(none)") << " vs " << (c.b ? c.b : L"(none)");
  }
  // A word after the last number decides by the locale comparison, both ways.
  int r = CompareVersions(L"1.0 Release", L"1.0 Beta");
  EXPECT_NE(r, 0);
  // Only checks that the two orders disagree, without fixing which word ranks higher.
  EXPECT_EQ(r > 0, CompareVersions(L"1.0 Beta", L"1.0 Release") < 0);
}

TEST(GuidText, SwapsTheFourthGroupAndRoundTrips) {
  GUID g = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}};
  // The first two bytes of Data4, 0x01 and 0x02, come out as "0201", with the pair reversed; the
  // other six bytes print in order.
  EXPECT_EQ(GuidToText(g), L"{12345678-9ABC-DEF0-0201-030405060708}");
  GUID back;
  ASSERT_TRUE(TextToGuid(L"{12345678-9ABC-DEF0-0201-030405060708}", &back));
  EXPECT_TRUE(GuidEquals(g, back));
  ASSERT_TRUE(TextToGuid(L"{12345678-9abc-def0-0201-030405060708}", &back));  // lower case reads too
  EXPECT_TRUE(GuidEquals(g, back));
  // The last group is one hex digit short, so the text is refused.
  EXPECT_FALSE(TextToGuid(L"{12345678-9ABC-DEF0-0201-03040506070}", &back));
  // Without the braces the same digits are refused.
  EXPECT_FALSE(TextToGuid(L"12345678-9ABC-DEF0-0201-030405060708", &back));
  EXPECT_FALSE(TextToGuid(nullptr, &back));
  GUID other = g;
  // Flipping the lowest bit of the final byte shows that GuidEquals looks at Data4 through its
  // last byte.
  other.Data4[7] ^= 1;
  EXPECT_FALSE(GuidEquals(g, other));
}

TEST(Paths, BackslashesAndSafeNames) {
  WString s;
  // An empty string stays empty rather than becoming a lone backslash.
  AppendBackslash(s);
  EXPECT_EQ(s.str(), L"");
  s.Assign(L"C:\\");
  AppendBackslash(s);
  EXPECT_EQ(s.str(), L"C:\\");
  s.Assign(L"C:\\a");
  AppendBackslash(s);
  EXPECT_EQ(s.str(), L"C:\\a\\");
  // The 8-byte buffer holds "abcdef" and its terminator, with room for exactly one more character.
  char narrow[8] = "abcdef";
  AppendBackslash(narrow, sizeof narrow);
  EXPECT_STREQ(narrow, "abcdef\\");
  AppendBackslash(narrow, sizeof narrow);  // already ends in one
  EXPECT_STREQ(narrow, "abcdef\\");
  char full[4] = "abc";
  AppendBackslash(full, sizeof full);  // no room: unchanged, still terminated
  EXPECT_STREQ(full, "abc");

  struct {
    const wchar_t *folder, *name, *joined;
  } joins[] = {
      {L"C:\\a", L"b.txt", L"C:\\a\\b.txt"}, {L"C:\\a\\", L"b.txt", L"C:\\a\\b.txt"}, {L"C:\\", L"b", L"C:\\b"},
      {L"site/", L"b", L"site/b"},           {L"", L"b", L"b"},                      {L"a", L"", L"a\\"},
  };
  // JoinPath adds a backslash only when the folder does not already end in a slash or backslash
  // ("site/" + "b" gives "site/b"). An empty folder yields the name alone, and an empty name
  // yields the folder plus a backslash.
  for (const auto& j : joins) EXPECT_EQ(JoinPath(j.folder, j.name), j.joined) << j.folder << L" + " << j.name;

  WString name(L"Product 5.0 ");
  // MakeSafeName drops the trailing space and turns spaces and dots into underscores, whereas
  // MakeSafeFileName below keeps spaces and dots.
  MakeSafeName(name);
  EXPECT_EQ(name.str(), L"Product_5_0");
  name.Assign(L"Product 5.0 ");
  MakeSafeFileName(name);
  EXPECT_EQ(name.str(), L"Product 5.0");
  name.Assign(L"a/b\\c*d\te");
  // Slash, backslash, asterisk and tab each become one underscore.
  MakeSafeFileName(name);
  EXPECT_EQ(name.str(), L"a_b_c_d_e");

  WString rel(L"plugins/a/b.w5p");
  SlashesToBackslashes(rel);
  EXPECT_EQ(rel.str(), L"plugins\\a\\b.w5p");
}

TEST(Folders, CreateTestAndPruneEmptyTrees) {
  ScratchFolder dir;
  std::wstring a = dir.Path(L"a");
  EXPECT_TRUE(CreateFolder(a.c_str()));
  EXPECT_TRUE(CreateFolder(a.c_str()));  // existing is fine
  std::wstring aFile = dir.Write(L"a-file", "x");
  EXPECT_FALSE(CreateFolder(aFile.c_str()));  // a file holds the name
  EXPECT_FALSE(FolderExists(aFile.c_str()));
  // Only one level is created, so a path whose parents are absent fails.
  EXPECT_FALSE(CreateFolder(dir.Path(L"x\\y\\z").c_str()));  // parents are not created
  EXPECT_TRUE(FolderExists(a.c_str()));
  EXPECT_TRUE(PathExists(a.c_str()));
  std::wstring file = dir.Write(L"a\\keep\\f.txt", "x");
  EXPECT_FALSE(FolderExists(file.c_str()));
  EXPECT_TRUE(PathExists(file.c_str()));
  CreateFolder(dir.Path(L"a\\empty").c_str());
  CreateFolder(dir.Path(L"a\\empty\\deeper").c_str());
  CreateFolder(dir.Path(L"a\\.hidden").c_str());
  // Returns false because a file and a dot-named folder remain, yet it still removes the empty
  // branch a\empty together with its empty child.
  EXPECT_FALSE(RemoveEmptyFolderTree(a.c_str()));
  EXPECT_FALSE(PathExists(dir.Path(L"a\\empty").c_str()));
  EXPECT_TRUE(PathExists(file.c_str()));
  EXPECT_TRUE(PathExists(dir.Path(L"a\\.hidden").c_str()));  // neither inspected nor removed

  CreateFolder(dir.Path(L"b").c_str());
  CreateFolder(dir.Path(L"b\\c").c_str());
  // A tree made only of empty folders is removed whole, the top folder included, and the call
  // returns true.
  EXPECT_TRUE(RemoveEmptyFolderTree(dir.Path(L"b").c_str()));
  EXPECT_FALSE(PathExists(dir.Path(L"b").c_str()));
}

TEST(Strings, AnsiConversionsCutAndTerminate) {
  wchar_t wide[4];
  // The size counts characters including the terminator, so "abcdef" into 4 keeps "abc".
  AnsiToWide("abcdef", wide, 4);
  EXPECT_STREQ(wide, L"abc");
  // A null source leaves an empty, terminated string.
  AnsiToWide(nullptr, wide, 4);
  EXPECT_STREQ(wide, L"");
  char narrow[4];
  WideToAnsi(L"\x20AC" L"xyz", narrow, 4);  // the euro sign is 0x80 in code page 1252
  // The wide text is cut to three characters in the same way, so "y" is the last one kept.
  EXPECT_STREQ(narrow, "\x80xy");
  WString w;
  EXPECT_FALSE(w.IsSet());
  w.AssignAnsi("caf\xe9");
  // The byte 0xE9 becomes U+00E9, the same code under code page 1252.
  EXPECT_EQ(w.str(), L"caf\xe9");
}
// Schemes are case-insensitive; anything else is a path.
TEST(WebAddress, SchemesInAnyCase) {
  struct Case {
    const wchar_t* address;
    WebScheme scheme;
  } cases[] = {
      {L"http://127.0.0.1/site/", WebScheme::kHttp},
      {L"HTTP://127.0.0.1:9/site/", WebScheme::kHttp},
      {L"hTtP://a/", WebScheme::kHttp},
      {L"https://a/", WebScheme::kHttps},
      {L"Https://a/", WebScheme::kHttps},
      {L"HTTPS://a/", WebScheme::kHttps},
      {L"http:/a/", WebScheme::kNone},
      {L"httpx://a/", WebScheme::kNone},
      {L"file:///C:/site/", WebScheme::kNone},
      {L"C:\\site\\", WebScheme::kNone},
      {L"\\\\server\\site\\", WebScheme::kNone},
      {L"http", WebScheme::kNone},
      {L"", WebScheme::kNone},
      {nullptr, WebScheme::kNone},
  };
  // For each case, IsWebAddress must agree with whether WebSchemeOf found a scheme. "http:/a/"
  // with one slash, "file:" addresses and UNC or drive paths all count as no scheme.
  for (const Case& c : cases) {
    EXPECT_EQ(WebSchemeOf(c.address), c.scheme) << (c.address ? c.address : L"(none)");
    EXPECT_EQ(IsWebAddress(c.address), c.scheme != WebScheme::kNone);
  }
}

// Protocol texts fold ASCII letters only; file names fold as Windows compares
// them, the same whatever the user's language, and the upper-case key agrees
// with the comparison.
TEST(TextCase, AsciiForProtocolsWindowsRuleForFileNames) {
  EXPECT_EQ(AsciiLower(L"HTTP://Host.EXAMPLE/\u00C4\u0416\u0130I"), L"http://host.example/\u00C4\u0416\u0130i");
  EXPECT_EQ(AsciiUpper(L"con.txt \u00e9\u0436\u0131i"), L"CON.TXT \u00e9\u0436\u0131I");
  EXPECT_TRUE(StartsWithAsciiNoCase(L"FiLe:///c:/x", L"file:"));
  EXPECT_FALSE(StartsWithAsciiNoCase(L"fil", L"file:"));
  // The dotted capital İ is not an ASCII letter, so it does not match "i".
  EXPECT_FALSE(StartsWithAsciiNoCase(L"f\u0130le:", L"file:"));
  EXPECT_FALSE(StartsWithAsciiNoCase(nullptr, L"file:"));

  struct {
    const wchar_t *a, *b;
    bool same;
  } names[] = {
      {L"readme.TXT", L"README.txt", true},
      {L"\u00e9t\u00e9.w5p", L"\u00c9T\u00c9.W5P", true},  // accented Latin
      {L"\u0436\u0443\u0440", L"\u0416\u0423\u0420", true},  // Cyrillic
      {L"\u00ff", L"\u0178", true},                           // y with diaeresis: its capital lies outside Latin-1
      {L"\u03c3", L"\u03a3", true},                           // Greek sigma
      {L"file", L"FILE", true},                                 // "i" is "I" even in Turkish
      {L"f\u0131le", L"FILE", false},                          // the dotless i is a letter of its own
      {L"F\u0130LE", L"file", false},                          // and so is the dotted capital I
      {L"stra\u00dfe", L"STRASSE", false},                     // no letter becomes two
      {L"\u212a", L"k", false},                                // the Kelvin sign is no letter K
      {L"a", L"ab", false},
  };
  // The three checks on each pair must agree with each other: SameFileName, equality of the
  // FileNameUpper keys, and opposite signs from CompareFileNames in the two orders.
  for (const auto& n : names) {
    EXPECT_EQ(SameFileName(n.a, n.b), n.same) << n.a << L" ~ " << n.b;
    EXPECT_EQ(FileNameUpper(n.a) == FileNameUpper(n.b), n.same) << n.a << L" ~ " << n.b;
    int ab = CompareFileNames(n.a, n.b), ba = CompareFileNames(n.b, n.a);
    EXPECT_EQ((ab > 0) - (ab < 0), -((ba > 0) - (ba < 0))) << n.a << L" ~ " << n.b;
  }
  // 'B' (0x42) sorts below 'a' (0x61) as a code unit, so this passes only because case is folded
  // before ordering.
  EXPECT_LT(CompareFileNames(L"apple", L"Banana"), 0);  // letter case does not order
  // Backslashes and the drive letter pass through unchanged; Cyrillic and Latin letters are
  // raised.
  EXPECT_EQ(FileNameUpper(L"C:\\\u0416\u0443\u0440\\Tessary.log"), L"C:\\\u0416\u0423\u0420\\TESSARY.LOG");
}
}  // namespace

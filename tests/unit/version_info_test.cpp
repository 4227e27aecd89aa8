/*
 * Tests reading version resources in two ways: ReadVersionStrings against fixture executables kept
 * beside the test binary, and WalkVersionBlock and ParseApiVersionText against blocks built byte
 * by byte. BlockBuilder writes each node as a little-endian length word, value-length word and
 * type word, then a UTF-16 key and 4-byte padding, and patches each length once its contents are
 * known. It records where the string table and each entry start, so the damage tests can overwrite
 * a single length word. The checks cover which matching key wins, how texts are cleaned, how API
 * versions parse, and what a damaged or cut block keeps.
 */
#include "plugins/version_info.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "plugins/version_block.h"

namespace {

// GetModuleFileNameW with a null module gives the running test binary's path. Everything up to and
// including its last backslash is kept, and "fixtures\" is appended.
std::wstring FixtureFile(const wchar_t* name) {
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring path = exe;
  return path.substr(0, path.rfind(L'\\') + 1) + L"fixtures\\" + name;
}

TEST(ReadVersionStringsTest, ReadsTheFirstStringTableOfRealResources) {
  struct Case {
    const wchar_t* file;
    const wchar_t* key;
    bool found;
    const wchar_t* text;  // null: outText and outStatus untouched
    uint32_t minApi, maxApi;
  };
  // When a file has no API version strings, the expected minApi and maxApi are the values 1 and 2
  // set before the call, left unchanged.
  const Case cases[] = {
      {L"product_versioned.exe", L"FileVersion", true, L"5. 1. 0. 12", 0x8E, 0x8E},
      {L"product_versioned.exe", L"CompanyName", true, L"Vantrel", 0x8E, 0x8E},
      {L"product_versioned.exe", L"fileversion", true, nullptr, 0x8E, 0x8E},  // keys compare exactly
      {L"product_versioned.exe", L"Comments", true, nullptr, 0x8E, 0x8E},    // empty value: nothing
      {L"product_ranged.exe", L"FileVersion", true, L"7.2.0.1", 0x8C, 0x91},  // not the second language's
      {L"product_plain.exe", L"FileVersion", true, L"6.0", 1, 2},
      {L"product_bare.exe", L"FileVersion", false, nullptr, 1, 2},
      {L"no such file.exe", L"FileVersion", false, nullptr, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::wstring(c.file) + L" " + c.key);
    WString text(L"untouched");
    uint32_t minApi = 1, maxApi = 2;
    // The values "untouched", 1, 2 and 7 are sentinels that show which outputs the call wrote.
    // Status becomes 0 only in the cases where text is written.
    int status = 7;
    EXPECT_EQ(ReadVersionStrings(FixtureFile(c.file).c_str(), c.key, &text, &minApi, &maxApi, &status), c.found);
    EXPECT_EQ(text.str(), c.text ? c.text : L"untouched");
    EXPECT_EQ(status, c.text ? 0 : 7);
    EXPECT_EQ(minApi, c.minApi);
    EXPECT_EQ(maxApi, c.maxApi);
    // Every output may be absent.
    EXPECT_EQ(ReadVersionStrings(FixtureFile(c.file).c_str(), c.key, nullptr, nullptr, nullptr, nullptr), c.found);
  }
  // The minimum follows the API version only when the API version is asked for.
  uint32_t minApi = 1;
  // maxApi is not asked for, so minApi stays 1 even though the file's range is 0x8E to 0x8E.
  ReadVersionStrings(FixtureFile(L"product_versioned.exe").c_str(), L"FileVersion", nullptr, &minApi, nullptr,
                     nullptr);
  EXPECT_EQ(minApi, 1u);
}

// Builds a version block: the fixed header, "StringFileInfo" and one table
// with the given entries (type 1 texts), then a trailing VarFileInfo.
struct BlockBuilder {
  std::vector<uint8_t> bytes;
  size_t table = 0;
  std::vector<size_t> entries;  // where each entry starts
  // Writes the low byte first.
  void Word(uint16_t w) {
    bytes.push_back(w & 0xFF);
    bytes.push_back(w >> 8);
  }
  // Writes the UTF-16 code units and then a zero terminator.
  void Text(const std::u16string& t) {
    for (char16_t c : t) Word(c);
    Word(0);
  }
  // Pads with zeros to a multiple of four, so each following header starts on a 4-byte boundary.
  void Align() {
    while (bytes.size() % 4) bytes.push_back(0);
  }
  // Overwrites a word already written; length fields are filled in this way once their extent is
  // known.
  void Patch(size_t at, uint16_t w) {
    bytes[at] = w & 0xFF;
    bytes[at + 1] = w >> 8;
  }
  static BlockBuilder Build(const std::vector<std::pair<std::u16string, std::u16string>>& entries) {
    BlockBuilder b;
    // The root header has a value length of 0, so no fixed file info follows its key.
    b.Word(0), b.Word(0), b.Word(0), b.Text(u"VS_VERSION_INFO"), b.Align();
    size_t sfi = b.bytes.size();
    b.Word(0), b.Word(0), b.Word(1), b.Text(u"StringFileInfo"), b.Align();
    size_t table = b.table = b.bytes.size();
    b.Word(0), b.Word(0), b.Word(1), b.Text(u"040904b0"), b.Align();
    for (const auto& e : entries) {
      size_t entry = b.bytes.size();
      b.entries.push_back(entry);
      // The value length counts characters plus the terminator, so "4,5" gives 4. The entry length
      // is patched before the final Align, so it covers the header, key, padding and value but not
      // the padding after the value.
      b.Word(0), b.Word((uint16_t)(e.second.size() + 1)), b.Word(1), b.Text(e.first), b.Align();
      b.Text(e.second);
      b.Patch(entry, (uint16_t)(b.bytes.size() - entry));
      b.Align();
    }
    // The table and StringFileInfo lengths are patched after all entries, so they include the last
    // padding but not VarFileInfo.
    b.Patch(table, (uint16_t)(b.bytes.size() - table));
    b.Patch(sfi, (uint16_t)(b.bytes.size() - sfi));
    b.Word(0x24), b.Word(4), b.Word(0), b.Text(u"VarFileInfo"), b.Align(), b.Word(0x0409), b.Word(1200);
    // The root length is patched last, so it covers the whole buffer, VarFileInfo included.
    b.Patch(0, (uint16_t)b.bytes.size());
    return b;
  }
  static std::vector<uint8_t> Make(const std::vector<std::pair<std::u16string, std::u16string>>& entries) {
    return Build(entries).bytes;
  }
};

TEST(VersionBlockTest, CleansTextsAndReadsApiVersions) {
  // "0X91zz" still gives 0x91, since the hex digits end at the first z. These longer key spellings
  // and the shorter "MinAPIVersion" and "APIVersion" used below both fill the API range.
  auto block = BlockBuilder::Make({{u"FileVersion", u"1,\t2, 3"},
                                   {u"Minimum API Version", u"0x8c"},
                                   {u"API Version", u"0X91zz"},
                                   {u"FileVersion", u"4,5"}});
  VersionBlockTexts t;
  ASSERT_TRUE(WalkVersionBlock(block.data(), block.size(), u"FileVersion", t));
  EXPECT_TRUE(t.hasText);
  EXPECT_EQ(t.text, u"4.5");  // the last entry with the key wins
  EXPECT_EQ(t.minApi, 0x8Cu);
  EXPECT_EQ(t.maxApi, 0x91u);

  block = BlockBuilder::Make({{u"FileVersion", u"1,\t2, 3"}});
  ASSERT_TRUE(WalkVersionBlock(block.data(), block.size(), u"FileVersion", t));
  EXPECT_EQ(t.text, u"1.2. 3");  // the tab dropped, commas turned into points
  // t still held the earlier maxApi and minApi, so these checks show that each walk resets its
  // output first.
  EXPECT_FALSE(t.hasMaxApi);
  EXPECT_FALSE(t.hasMinApi);

  // The key is found at an odd offset too.
  block.insert(block.begin(), 0x5A);
  ASSERT_TRUE(WalkVersionBlock(block.data(), block.size(), u"FileVersion", t));
  EXPECT_EQ(t.text, u"1.2. 3");  // the tab dropped, commas turned into points
}

TEST(VersionBlockTest, DamageStopsTheWalkAndKeepsTheEntriesBeforeIt) {
  const BlockBuilder built =
      BlockBuilder::Build({{u"FileVersion", u"2.0"}, {u"MinAPIVersion", u"0x8C"}, {u"APIVersion", u"0x8E"}});
  const std::vector<uint8_t>& good = built.bytes;
  VersionBlockTexts t;
  ASSERT_TRUE(WalkVersionBlock(good.data(), good.size(), u"FileVersion", t));
  ASSERT_TRUE(t.hasText && t.hasMinApi && t.hasMaxApi);

  struct Case {
    const char* what;
    int entry;  // the length word changed: of this entry, or of the table (-1)
    uint16_t length;
    bool ok;
    int entriesKept;  // entries before the damage
  };
  // A table length beyond the block or below its header fails the whole walk and keeps nothing.
  // Damage to an entry ends the walk with success, keeping the entries before it.
  const Case cases[] = {
      {"table longer than the block", -1, 0xFFFF, false, 0},
      {"table shorter than its header", -1, 20, false, 0},
      {"entry length zero", 0, 0, true, 0},
      {"entry length below its header", 1, 5, true, 1},
      {"key without terminator inside its entry", 1, 10, true, 1},
      {"entry longer than its table", 2, 0x2000, true, 2},
      {"value without terminator inside its entry", 2, 32, true, 2},  // key and "0x" only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bad = good;
    const size_t at = c.entry < 0 ? built.table : built.entries[c.entry];
    bad[at] = c.length & 0xFF;
    bad[at + 1] = c.length >> 8;
    t = VersionBlockTexts();
    // "stale" shows that the walk clears the text when no entry is kept.
    t.text = u"stale";
    EXPECT_EQ(WalkVersionBlock(bad.data(), bad.size(), u"FileVersion", t), c.ok);
    EXPECT_EQ(t.hasText, c.entriesKept > 0);
    EXPECT_EQ(t.text, c.entriesKept > 0 ? u"2.0" : u"");
    EXPECT_EQ(t.hasMinApi, c.entriesKept > 1);
    EXPECT_EQ(t.minApi, c.entriesKept > 1 ? 0x8Cu : 0u);
    // The APIVersion entry is the third, so it is never reached in any case: each case damages the
    // table or one of the entries before or at it.
    EXPECT_FALSE(t.hasMaxApi);
  }

  // Every cut inside the string table leaves no table; cuts after it change nothing.
  const size_t tableEnd = built.table + (good[built.table] | (good[built.table + 1] << 8));
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + n);
    bool ok = WalkVersionBlock(cut.data(), cut.size(), u"FileVersion", t);
    // Every prefix length from 0 up is tried; a walk succeeds exactly when the cut keeps the whole
    // string table.
    EXPECT_EQ(ok, n >= tableEnd) << n;
    if (ok) {
      EXPECT_EQ(t.text, u"2.0") << n;
    }
  }
  // Null data fails even with a nonzero size.
  EXPECT_FALSE(WalkVersionBlock(nullptr, 100, u"FileVersion", t));
}

TEST(VersionBlockTest, ApiVersionTexts) {
  struct Case {
    std::u16string text;
    bool ok;
    uint32_t value;
  };
  // The first two characters are skipped whatever they are, so "8C" reads nothing and gives 0.
  // "0x" alone gives 0 and true, a value above 32 bits caps at 0xFFFFFFFF, and fewer than two
  // characters fails.
  const Case cases[] = {
      {u"0x8C", true, 0x8C},       {u"0x8e ", true, 0x8E},   {u"0x", true, 0},
      {u"8C", true, 0},            // read from the third character on
      {u"0x1FFFFFFFF", true, 0xFFFFFFFF}, {u"x", false, 0}, {u"", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t value = 0;
    EXPECT_EQ(ParseApiVersionText(c.text, &value), c.ok);
    EXPECT_EQ(value, c.value);
  }
}

}  // namespace

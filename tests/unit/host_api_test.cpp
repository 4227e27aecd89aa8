/*
 * Tests the host side of the plug-in interface: the reference-counted w5_COLLECTION and w5_STRING
 * helpers, the language-resource parser, the services and stub rows reached through each
 * interface's slot table, the registry-backed plug-in settings, and the names the host executable
 * exports. HostApiTest points MainWindow at the desktop, routes log text into g_lines and installs
 * a probe record, so stub calls can be checked by the lines they log; TearDown undoes all three.
 * CallSlotOf reaches a slot by reading the interface object's table pointer. DefinitionFileExports
 * and ClassOf parse the embedded definition file, whose names are then checked against the host
 * executable's export and virtual tables and against the imports of a compiled probe plug-in.
 * Tests that depend on 32-bit calling conventions call SKIP_UNLESS_X86 first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/globals.h"
#include "app/log.h"
#include "plugins/api/api.h"
#include "plugins/api/language.h"
#include "plugins/api/operations.h"
#include "plugins/api/slots.h"
#include "plugins/api/w5_collection.h"
#include "plugins/api/w5_string.h"
#include "plugins/probe.h"
#include "plugins/products.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/x86_only.h"

namespace {

// --- w5_COLLECTION -----------------------------------------------------------------

int g_freed = 0;
// Counts calls so tests can check how many items a collection passed to ItemFree.
void CountFree(void*) { ++g_freed; }

// Sixty-four distinct addresses used as opaque items; collections store and compare only these
// pointers.
int items[64];
void* Item(int i) { return &items[i]; }

TEST(W5Collection, InsertGrowsByItsStepAndRefusesBadIndices) {
  // Capacity 2, growth step 3: the third insert grows the block to 2 + 3 = 5 slots; a new
  // collection starts with one reference and empty slots.
  w5_COLLECTION* c = w5c_Create(2, 3);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->RefCount, 1);
  EXPECT_EQ(c->Items[0], nullptr);
  EXPECT_EQ(w5c_Insert(c, Item(0)), 0);
  EXPECT_EQ(w5c_Insert(c, Item(1)), 1);
  EXPECT_EQ(w5c_Insert(c, Item(2)), 2);
  EXPECT_EQ(c->Capacity, 5);
  // Valid insert positions run from 0 to Count; Count is 3 here.
  EXPECT_FALSE(w5c_AtInsert(c, 4, Item(9))) << "count + 1";
  EXPECT_FALSE(w5c_AtInsert(c, -1, Item(9)));
  EXPECT_TRUE(w5c_AtInsert(c, 0, Item(3)));  // 3 0 1 2
  EXPECT_EQ(w5c_At(c, 0), Item(3));
  EXPECT_EQ(w5c_At(c, 3), Item(2));
  // Out-of-range reads return null instead of failing.
  EXPECT_EQ(w5c_At(c, 4), nullptr);
  EXPECT_EQ(w5c_At(c, -1), nullptr);
  EXPECT_EQ(w5c_IndexOf(c, Item(1)), 2);
  EXPECT_EQ(w5c_IndexOf(c, Item(7)), -1);
  EXPECT_FALSE(w5c_AtPut(c, 4, Item(9)));
  EXPECT_TRUE(w5c_AtPut(c, 1, Item(5)));  // 3 5 1 2
  EXPECT_TRUE(w5c_Swap(c, 0, 3));         // 2 5 1 3
  EXPECT_FALSE(w5c_Swap(c, 0, 4));
  EXPECT_EQ(w5c_At(c, 0), Item(2));
  EXPECT_EQ(w5c_At(c, 3), Item(3));
  EXPECT_TRUE(w5c_AtDelete(c, 1));  // 2 1 3
  EXPECT_FALSE(w5c_AtDelete(c, 3));
  EXPECT_TRUE(w5c_DeleteItem(c, Item(1)));  // 2 3
  EXPECT_FALSE(w5c_DeleteItem(c, Item(1)));
  EXPECT_EQ(c->Count, 2);
  EXPECT_EQ(w5c_At(c, 1), Item(3));
  EXPECT_TRUE(w5c_IsIndexValid(c, 1));
  EXPECT_FALSE(w5c_IsIndexValid(c, 2));
  EXPECT_EQ(w5c_GetByNameA(c, "x"), nullptr);
  EXPECT_EQ(w5c_GetByNameW(c, L"x"), nullptr);
  // AddRef and Release return the new count; reaching 0 destroys the collection.
  EXPECT_EQ(w5c_AddRef(c), 2);
  EXPECT_EQ(w5c_Release(c), 1);
  EXPECT_EQ(w5c_Release(c), 0);  // destroyed through slots 0 and 3
}

TEST(W5Collection, FullCollectionWithoutGrowthRefusesAndZeroCapacityGrows) {
  // Growth 0 means a full collection never grows: Insert returns -1, AtInsert refuses, Count stays
  // 2.
  w5_COLLECTION* fixed = w5c_Create(2, 0);
  EXPECT_EQ(w5c_Insert(fixed, Item(0)), 0);
  EXPECT_EQ(w5c_Insert(fixed, Item(1)), 1);
  EXPECT_EQ(w5c_Insert(fixed, Item(2)), -1);
  EXPECT_FALSE(w5c_AtInsert(fixed, 0, Item(2)));
  EXPECT_EQ(fixed->Count, 2);
  w5c_Release(fixed);

  // Capacity 0 allocates no block; the first insert grows it by the step to 16.
  w5_COLLECTION* empty = w5c_Create(0, 16);
  EXPECT_EQ(empty->Items, nullptr);
  EXPECT_EQ(w5c_Insert(empty, Item(0)), 0);
  EXPECT_EQ(empty->Capacity, 16);
  w5c_Release(empty);
}

TEST(W5Collection, TheItemFreeFunctionFreesWhatTheCollectionDrops) {
  g_freed = 0;
  // Capacity 4 with step 4: the fifth insert grows the block, so all six items fit.
  w5_COLLECTION* c = w5c_Create(4, 4);
  c->ItemFree = CountFree;
  for (int i = 0; i < 6; ++i) w5c_Insert(c, Item(i));
  // AtFree and FreeItem remove an item and pass it to ItemFree; FreeItem on an item no longer held
  // returns false and frees nothing.
  EXPECT_TRUE(w5c_AtFree(c, 0));
  EXPECT_TRUE(w5c_FreeItem(c, Item(3)));
  EXPECT_FALSE(w5c_FreeItem(c, Item(3)));
  EXPECT_EQ(g_freed, 2);
  w5c_DeleteAll(c);  // without freeing
  EXPECT_EQ(c->Count, 0);
  EXPECT_EQ(g_freed, 2);
  for (int i = 0; i < 3; ++i) w5c_Insert(c, Item(i));
  // FreeAll passes each of the three items to ItemFree: 2 + 3 = 5.
  w5c_FreeAll(c);
  EXPECT_EQ(g_freed, 5);
  EXPECT_EQ(c->Count, 0);
  w5c_Insert(c, Item(0));
  w5c_DeleteThis(c);  // the destructor frees the remaining item
  EXPECT_EQ(g_freed, 6);
}

std::vector<void*> g_freedItems;
// Records items in the order they are freed, so the test can see destruction order.
void RecordFree(void* item) { g_freedItems.push_back(item); }

// Slot 3 as the platform's compiler calls it: the object in ECX, the flags on
// the stack (`delete c` passes 1, an explicit destructor call 0, `delete[]` 3
// with the pointer after the array's element count).
TEST(W5Collection, DestructorSlotDestroysAndFreesByItsFlags) {
  SKIP_UNLESS_X86();
  using DeletingDestructor = void*(__attribute__((thiscall)) *)(w5_COLLECTION*, uint32_t);
  // The destructor entry of the exported collection table, called as a thiscall member.
  auto slot = reinterpret_cast<DeletingDestructor>(const_cast<void*>(kW5CollectionTable[kColDestructor]));
  struct Case {
    uint32_t flags;
    uint32_t elements;  // 0: a single object
    bool freed;
  };
  // Flag bit 0 decides whether the heap block is freed, bit 1 whether `first` is an array whose
  // element count sits in the word before it; both array cases hold two collections.
  const Case cases[] = {{0, 0, false}, {1, 0, true}, {2, 2, false}, {3, 2, true}};
  HANDLE heap = GetProcessHeap();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // One block holds the count word and room for two collections; a single object starts at the
    // block itself.
    auto* block = static_cast<uint32_t*>(HeapAlloc(heap, 0, sizeof(uint32_t) + 2 * sizeof(w5_COLLECTION)));
    ASSERT_NE(block, nullptr);
    block[0] = c.elements;
    auto* first = reinterpret_cast<w5_COLLECTION*>(c.elements ? block + 1 : block);
    for (uint32_t i = 0; i < (c.elements ? c.elements : 1); ++i) {
      // Each collection is built in place with one item, Item(i), and reports it to RecordFree.
      w5c_Construct(first + i, 1, 1);
      first[i].ItemFree = RecordFree;
      w5c_Insert(first + i, Item(int(i)));
    }
    g_freedItems.clear();
    // For arrays the slot returns the block start, which holds the count; otherwise it returns the
    // object.
    EXPECT_EQ(slot(first, c.flags), c.elements ? static_cast<void*>(block) : first);
    const std::vector<void*> destroyed =
        c.elements ? std::vector<void*>{Item(1), Item(0)} : std::vector<void*>{Item(0)};  // last element first
    EXPECT_EQ(g_freedItems, destroyed);
    EXPECT_EQ(HeapValidate(heap, 0, block) == FALSE, c.freed);
    // When the slot did not free the block, the test frees it itself.
    if (!c.freed) HeapFree(heap, 0, block);
  }
}

TEST(W5Collection, OlderCollectionForwardsToItsInnerOne) {
  // The older collection wraps an inner w5_COLLECTION created with capacity 10 and step 10.
  W5_COLLECTION* c = w5o_CreateOldCollection(nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Inner->Capacity, 10);
  EXPECT_EQ(c->Inner->Growth, 10);
  using Insert = int32_t(__attribute__((stdcall)) *)(W5_COLLECTION*, void*);
  using Count = int32_t(__attribute__((stdcall)) *)(W5_COLLECTION*);
  using Release = int32_t(__attribute__((stdcall)) *)(W5_COLLECTION*);
  auto insert = reinterpret_cast<Insert>(const_cast<void*>(c->Table[kOldInsert]));
  // Eleven inserts go past the inner capacity of 10; each returns its index.
  for (int i = 0; i < 11; ++i) EXPECT_EQ(insert(c, Item(i)), i);
  EXPECT_EQ(reinterpret_cast<Count>(const_cast<void*>(c->Table[kOldCount]))(c), 11);
  // One Release from the starting count of 1 returns 0.
  EXPECT_EQ(reinterpret_cast<Release>(const_cast<void*>(c->Table[kOldRelease]))(c), 0);
}

TEST(W5String, OwnsItsTextAndSurvivesSelfAssignment) {
  w5_STRING s;
  w5str_ConstructW(&s, L"abc");
  w5str_Append(&s, L"def");
  EXPECT_STREQ(w5str_GetText(&s), L"abcdef");
  w5str_AssignW(&s, w5str_GetText(&s) + 3);  // from inside its own block
  EXPECT_STREQ(w5str_GetText(&s), L"def");
  // Assigning a string to itself keeps its text and length.
  w5str_Assign(&s, &s);
  EXPECT_EQ(w5str_GetLength(&s), 3);
  w5_STRING copy;
  // The copy gets its own text, so clearing `s` with a null AssignW leaves it "def".
  w5str_Copy(&copy, &s);
  w5str_AssignW(&s, nullptr);
  EXPECT_STREQ(w5str_GetText(&s), L"");
  EXPECT_STREQ(w5str_GetText(&copy), L"def");
  w5str_Destruct(&copy);
  w5str_Destruct(&s);
}

// --- Language resources ------------------------------------------------------------------

LanguageParse Parse(const std::string& text) {
  // Parses the bytes of `text` without the terminator and returns the entries and any error left
  // by the parser.
  LanguageParse parse;
  ParseLanguageResource(text.data(), text.size(), parse);
  return parse;
}

TEST(LanguageResource, EntriesCommentsAndEscapes) {
  // Four entries remain: the ';' line and text after '#' are comments, number 0 and a number too
  // big are skipped, two entries may share a line, and the second 12 replaces the first.
  LanguageParse p = Parse(
      "; comment 3 = \"no\"\n"
      "12 = \"a\\nb\"\n"
      "0=\"zero is skipped\"  # and so is this\n"
      "7\t=  \"q\\\"t\\tz\\\\\\y\" 8=\"same line\"\n"
      "12=\"again\"\n"
      "99999999999=\"too big\"\n"
      "5=\"\xE9\x80\"\n");
  EXPECT_EQ(p.error, nullptr);
  ASSERT_EQ(p.entries.size(), 4u);
  EXPECT_EQ(p.entries[12], u"again") << "a repeated number replaces the text";
  EXPECT_EQ(p.entries[7], u"q\"t\tz\\y");
  EXPECT_EQ(p.entries[8], u"same line");
  EXPECT_EQ(p.entries[5], u"\u00E9\u20AC") << "bytes from 0x80 are code page 1252";
  // A \n escape is stored as CR LF.
  EXPECT_EQ(Parse("12=\"a\\nb\"").entries[12], u"a\r\nb");
}

TEST(LanguageResource, Utf16FormStartsWithADollar) {
  // A leading '$' selects the UTF-16 form, so text is read two bytes per code unit.
  std::u16string text = u"$ header\n3 = \"\u03A9\"\n";
  LanguageParse parse;
  ASSERT_TRUE(ParseLanguageResource(text.data(), text.size() * 2 + 1, parse));  // odd size: last byte ignored
  EXPECT_EQ(parse.entries[3], u"\u03A9");
}

TEST(LanguageResource, ErrorsStopTheParseAndKeepEarlierEntries) {
  struct Case {
    const char* text;
    const char* error;
    int line;
  };
  // Each text has a good entry 1, then one error: no '=', a value without a quote, a quote open at
  // line end, a backslash before line end, CR LF in an open quote, end of text in a quote, a
  // number at the end. The parse stops there, keeps entry 1 and reports the 1-based line.
  const Case cases[] = {
      {"1=\"one\"\n\n4 \"x\"\n", "'=' - expected ", 3},
      {"1=\"one\"\n2 = x\n", "'\"' - expected ", 2},
      {"1=\"one\"\n2=\"open\n3=\"x\"\n", "unexpected end of line", 2},
      {"1=\"one\"\n2=\"a\\\n\"\n", "unexpected end of line", 2},
      {"1=\"one\"\r\n2=\"a\r\n", "unexpected end of line", 2},
      {"1=\"one\"\n2=\"never closed", "unexpected end of line", 2},
      {"1=\"one\"\n2", "'=' - expected ", 2},
  };
  for (const Case& c : cases) {
    LanguageParse p = Parse(c.text);
    EXPECT_STREQ(p.error, c.error) << c.text;
    EXPECT_EQ(p.errorLine, c.line) << c.text;
    EXPECT_EQ(p.entries.size(), 1u) << c.text;
  }
}

// --- Services and stubs --------------------------------------------------------------------

std::vector<std::wstring> g_lines;

struct HostApiTest : ::testing::Test {
  void SetUp() override {
    g_lines.clear();
    // MainWindow is a shared global, so TearDown restores it.
    saved = MainWindow;
    MainWindow = GetDesktopWindow();
    SetLogTabSink([](const wchar_t* text) { g_lines.push_back(text); });
    // Stub rows log the current probe record's file name, which is why expected lines name
    // probe.w5p.
    record.FileName.Assign(L"probe.w5p");
    SetCurrentProbeRecord(&record);
  }
  void TearDown() override {
    SetCurrentProbeRecord(nullptr);
    SetLogTabSink(nullptr);
    MainWindow = saved;
  }
  HWND saved = nullptr;
  PluginRecord record;
};

template <typename R, typename... A>
R CallSlotOf(HostInterface which, int slot, A... args) {
  void* api = HostInterfaceObject(which);
  // The object's first pointer-sized field is its slot table; the entry is called stdcall with the
  // object as first argument, then `args`, and its result is read as R.
  const void* const* table = *static_cast<const void* const* const*>(api);
  using Fn = R(__attribute__((stdcall)) *)(void*, A...);
  return reinterpret_cast<Fn>(const_cast<void*>(table[slot]))(api, args...);
}

TEST_F(HostApiTest, TellTaleStubRowsLogTheirUnitAndLine) {
  // The four stubs log in call order, each naming its unit and a number.
  EXPECT_EQ(CallSlotOf<uint32_t>(kApi90, 0), 0u);  // GetVersion
  EXPECT_EQ(CallSlotOf<uint32_t>(kApi90, 1, uint32_t(0)), 0u);  // InitLanguage
  EXPECT_EQ(CallSlotOf<int32_t>(kApi90, 29, uint32_t(0), uint32_t(0)), -8);  // QueryFormatInfo
  w5_GUID guid;
  memset(&guid, 0xAB, sizeof(guid));
  // GetFileTypeEx zeroes the GUID it is given and returns that same pointer.
  EXPECT_EQ(CallSlotOf<w5_GUID*>(kApi90, 27, &guid, uint32_t(0), uint32_t(0)), &guid);  // GetFileTypeEx
  static const w5_GUID kZero = {};
  EXPECT_EQ(memcmp(&guid, &kZero, sizeof(guid)), 0);
  ASSERT_EQ(g_lines.size(), 4u);
  EXPECT_EQ(g_lines[0], L"DummyCall<probe.w5p> in api_misc (198)\n");
  EXPECT_EQ(g_lines[1], L"DummyCall<probe.w5p> in api_misc (197)\n");
  EXPECT_EQ(g_lines[2], L"DummyCall<probe.w5p> in api_misc (190)\n");
  EXPECT_EQ(g_lines[3], L"DummyCall<probe.w5p> in api_misc (15)\n");
  // The same methods in the other two newer interfaces.
  CallSlotOf<uint32_t>(kApi95, 0);
  EXPECT_EQ(g_lines.back(), L"DummyCall<probe.w5p> in api_misc (198)\n");
}

TEST_F(HostApiTest, VersionStubsAndNotedStubs) {
  struct Case {
    HostInterface which;
    int slot;
    uint32_t value;
  };
  // The version slot sits at 0 in the two older interfaces and at 63, 68 and 69 in the newer ones;
  // kApi90 reports 0x91.
  const Case versions[] = {{kApi8B, 0, 0x8B}, {kApi8D, 0, 0x8D}, {kApi90, 63, 0x91}, {kApi94, 68, 0x94}, {kApi95, 69, 0x95}};
  for (const Case& c : versions) EXPECT_EQ(CallSlotOf<uint32_t>(c.which, c.slot), c.value) << c.which;
  EXPECT_EQ(CallSlotOf<int32_t>(kApi90, 119, uint32_t(0), uint32_t(0)), -8);
  EXPECT_EQ(CallSlotOf<int32_t>(kApi94, 124, uint32_t(0), uint32_t(0)), -8);
  EXPECT_EQ(CallSlotOf<int32_t>(kApi95, 125, uint32_t(0), uint32_t(0)), -8);
  g_lines.clear();
  int notes = 0;
  // Calls every kApi90 stub row that takes three arguments and returns 0, then counts the lines
  // carrying a note after ") --- ".
  for (int slot = 0; slot < kSlotCount[kApi90]; ++slot)
    if (kSlotInfo[kApi90][slot].kind == kSlotStub && kSlotInfo[kApi90][slot].args == 3 &&
        kSlotInfo[kApi90][slot].value == 0)
      CallSlotOf<uint32_t>(kApi90, slot, uint32_t(0), uint32_t(0), uint32_t(0));
  for (const auto& line : g_lines) notes += line.find(L") --- ") != std::wstring::npos;
  EXPECT_EQ(notes, 4) << "the four registry-handler notes of api_reg";
  bool sawKeepGoing = false;
  // One of those notes comes from api_reg and ends in KeepGoing.
  for (const auto& line : g_lines) sawKeepGoing |= line.find(L" in api_reg (") != std::wstring::npos &&
                                                    line.find(L") --- KeepGoing\n") != std::wstring::npos;
  EXPECT_TRUE(sawKeepGoing);
}

TEST(HostApi, InterfaceByApiVersion) {
  struct Case {
    uint32_t version;
    HostInterface expected;
  };
  // The cases pin each boundary: 0x8B/0x8C, 0x8D/0x8E, 0x92/0x93 and 0x94/0x95, plus both
  // extremes.
  const Case cases[] = {{0, kApi8B},     {0x8B, kApi8B}, {0x8C, kApi8D}, {0x8D, kApi8D}, {0x8E, kApi90},
                        {0x92, kApi90},  {0x93, kApi94}, {0x94, kApi94}, {0x95, kApi95}, {0xFFFFFFFF, kApi95}};
  for (const Case& c : cases) EXPECT_EQ(HostInterfaceFor(c.version), c.expected) << c.version;
}

TEST(HostApi, PathAndTextServices) {
  struct Case {
    const wchar_t* path;
    const wchar_t* folder;
    bool result;
  };
  // The folder is everything before the last '\' or '/', without it; a separator gives true even
  // for an empty folder, none gives false, and "junk" is always overwritten.
  const Case cases[] = {{L"C:\\a\\b.w5p", L"C:\\a", true}, {L"dir/file", L"dir", true},
                        {L"a\\b/c", L"a\\b", true},         {L"\\x", L"", true},
                        {L"file.w5p", L"", false},          {L"", L"", false}};
  for (const Case& c : cases) {
    wchar_t folder[64] = L"junk";
    EXPECT_EQ(w5o_GetPathFromFileW(nullptr, c.path, folder), c.result) << c.path;
    EXPECT_STREQ(folder, c.folder);
  }
  wchar_t folder[8] = L"junk";
  // A null path also empties the folder and returns false.
  EXPECT_FALSE(w5o_GetPathFromFileW(nullptr, nullptr, folder));
  EXPECT_STREQ(folder, L"");
  char narrow[16] = "";
  EXPECT_TRUE(w5o_GetPathFromFileA(nullptr, "x\\y", narrow));
  EXPECT_STREQ(narrow, "x");

  wchar_t slash[8] = L"a";
  // A backslash is added only when missing, so the second call leaves "a\"; an empty string gets
  // none.
  EXPECT_STREQ(w5o_AddSlashW(nullptr, slash), L"a\\");
  EXPECT_STREQ(w5o_AddSlashW(nullptr, slash), L"a\\");
  char empty[4] = "";
  EXPECT_STREQ(w5o_AddSlashA(nullptr, empty), "");

  char ansi[4];
  // A buffer of 4 holds three characters and the terminator; a null source gives an empty string.
  EXPECT_STREQ(w5o_ConvertToAnsi(nullptr, L"abcdef", ansi, 4), "abc");
  EXPECT_STREQ(w5o_ConvertToAnsi(nullptr, nullptr, ansi, 4), "");
  wchar_t wide[8];
  EXPECT_STREQ(w5o_ConvertToWide(nullptr, "\xE9t\xE9", wide, 8), L"\x00E9t\x00E9");

  w5_GUID g = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  char text[40];
  // The first three fields print in hex; Data4's first two bytes, 1 and 2, come out as 0201 and
  // the other six in order. TextToGuidA reverses this and returns 1.
  EXPECT_STREQ(w5o_GuidToTextA(nullptr, &g, text), "{12345678-9ABC-DEF0-0201-030405060708}");
  w5_GUID back{};
  EXPECT_EQ(w5o_TextToGuidA(nullptr, &back, text), 1);
  EXPECT_EQ(memcmp(&back, &g, sizeof(g)), 0);

  // GetLANG returns the handle it is given; with no resource, LGetStringEx returns the default;
  // ReadSettingFloat returns its default 2.5 here.
  EXPECT_EQ(w5o_GetLANG(nullptr, HINSTANCE(0x1234)), HINSTANCE(0x1234));
  EXPECT_STREQ(w5o_LGetStringEx(nullptr, nullptr, 5, L"default"), L"default");
  EXPECT_EQ(*w5o_GetStaticRecord(nullptr), 0);
  EXPECT_EQ(w5o_ReadSettingFloat(nullptr, &g, "a\\b", 2.5f), 2.5f);
}

TEST(HostApi, FoldersAreCutToTheBuffer) {
  // Folder 0 is the current plug-ins path; the buffer size counts the terminator, so 6 leaves five
  // characters and a narrow buffer of 8 leaves seven.
  SetCurrentPluginsPath(L"C:\\Products\\Studio\\plugins");
  wchar_t buffer[64];
  EXPECT_TRUE(w5o_GetFolderW(nullptr, 0, buffer, 64));
  EXPECT_STREQ(buffer, L"C:\\Products\\Studio\\plugins");
  EXPECT_TRUE(w5o_GetFolderW(nullptr, 0, buffer, 6));
  EXPECT_STREQ(buffer, L"C:\\Pr");
  // Folder 2 is refused, and the buffer is emptied.
  EXPECT_FALSE(w5o_GetFolderW(nullptr, 2, buffer, 64));
  EXPECT_STREQ(buffer, L"");
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  *wcsrchr(exe, L'\\') = 0;
  // Folder 1 is the test program's own folder, cut to 63 characters.
  EXPECT_TRUE(w5o_GetFolderW(nullptr, 1, buffer, 64));
  EXPECT_EQ(std::wstring(exe).substr(0, 63), buffer);
  char narrow[8];
  EXPECT_TRUE(w5o_GetFolderA(nullptr, 0, narrow, 8));
  EXPECT_STREQ(narrow, "C:\\Prod");
  // Resets the shared path for later tests.
  SetCurrentPluginsPath(L"");
}

TEST(HostApi, LanguageStringsWithoutAResource) {
  PluginRecord record;
  SetCurrentProbeRecord(&record);
  // The test program has no "LNG" resource; nothing is cached, so it is looked for again.
  EXPECT_STREQ(w5o_LGetString(nullptr, GetModuleHandleW(nullptr), 1), L"No language resource");
  EXPECT_EQ(record.LanguageStrings, nullptr);
  SetCurrentProbeRecord(nullptr);
}

// Plug-in settings live under the current product's "Plugins" keys.
struct PluginSettingsTest : ::testing::Test {
  void SetUp() override {
    // Removes what an earlier run left, then creates User and Machine subkeys whose handles the
    // product holds as its plug-in keys.
    RegDeleteTreeW(HKEY_CURRENT_USER, kRoot);
    RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(kRoot) + L"\\User").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                    nullptr, &product.UserPluginsKey, nullptr);
    RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(kRoot) + L"\\Machine").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                    nullptr, &product.MachinePluginsKey, nullptr);
    SetCurrentProduct(&product);
  }
  void TearDown() override {
    // The product is detached before its keys' tree is deleted.
    SetCurrentProduct(nullptr);
    RegDeleteTreeW(HKEY_CURRENT_USER, kRoot);
  }
  static constexpr const wchar_t* kRoot = L"Software\\TessaryTests\\PluginSettings";
  ProductRecord product;
  w5_GUID guid = {0xCAFE0001, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA}};
};

TEST_F(PluginSettingsTest, WriteReadSizeAndTheMachineFirstPrefix) {
  EXPECT_TRUE(w5o_WriteSettingString(nullptr, &guid, "Options\\Mode", "fast"));
  char buffer[16];
  EXPECT_TRUE(w5o_ReadSettingString(nullptr, &guid, "Options\\Mode", buffer, 16));
  EXPECT_STREQ(buffer, "fast");
  // Five counts the four characters and the terminator; a missing setting gives 0.
  EXPECT_EQ(w5o_ReadSettingSize(nullptr, &guid, "Options\\Mode"), 5);
  EXPECT_FALSE(w5o_ReadSettingString(nullptr, &guid, "Options\\Other", buffer, 16));
  EXPECT_EQ(w5o_ReadSettingSize(nullptr, &guid, "Nothing\\Here"), 0);
  // Stored under the GUID text and the path's folder.
  HKEY key = nullptr;
  // The GUID text has the GuidToTextA form (Data4 bytes 0x33 and 0x44 appear as 4433), then the
  // setting path's folder; its last part is not a key.
  ASSERT_EQ(RegOpenKeyExW(product.UserPluginsKey, L"{CAFE0001-1111-2222-4433-5566778899AA}\\Options", 0, KEY_READ,
                          &key),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // "(machine|user)" tries the machine-wide key first, then the other one.
  EXPECT_TRUE(w5o_ReadSettingString(nullptr, &guid, "(machine|user)Options\\Mode", buffer, 16));
  EXPECT_STREQ(buffer, "fast");
  // The prefixed read found nothing under Machine and fell back to User; the prefixed write stores
  // under Machine, so the next prefixed read gets "slow".
  EXPECT_TRUE(w5o_WriteSettingString(nullptr, &guid, "(machine|user)Options\\Mode", "slow"));
  EXPECT_TRUE(w5o_ReadSettingString(nullptr, &guid, "(machine|user)Options\\Mode", buffer, 16));
  EXPECT_STREQ(buffer, "slow");
  EXPECT_TRUE(w5o_ReadSettingString(nullptr, &guid, "Options\\Mode", buffer, 16));
  EXPECT_STREQ(buffer, "fast") << "the user key kept its value";
  // A buffer too small for the text: no read, and no text left unterminated.
  char small[3] = "xy";
  // Three bytes cannot hold five, and the buffer is left empty.
  EXPECT_FALSE(w5o_ReadSettingString(nullptr, &guid, "Options\\Mode", small, 3));
  EXPECT_EQ(small[0], 0);
}

TEST_F(PluginSettingsTest, WithoutACurrentProductEverythingFails) {
  // With no product every setting call fails, yet GetApplicationGuid returns 1 with a GUID chosen
  // by the product: none, MaxApiVersion 0x8D, or 0x90.
  SetCurrentProduct(nullptr);
  char buffer[8] = "x";
  EXPECT_FALSE(w5o_WriteSettingString(nullptr, &guid, "A\\B", "v"));
  EXPECT_FALSE(w5o_ReadSettingString(nullptr, &guid, "A\\B", buffer, 8));
  EXPECT_EQ(w5o_ReadSettingSize(nullptr, &guid, "A\\B"), 0);
  w5_GUID app;
  EXPECT_EQ(w5o_GetApplicationGuid(nullptr, &app), 1);
  EXPECT_EQ(memcmp(&app, &kApplicationGuidNoProduct, 16), 0);
  SetCurrentProduct(&product);
  product.MaxApiVersion = 0x8D;
  w5o_GetApplicationGuid(nullptr, &app);
  EXPECT_EQ(memcmp(&app, &kApplicationGuidBefore90, 16), 0);
  product.MaxApiVersion = 0x90;
  w5o_GetApplicationGuid(nullptr, &app);
  EXPECT_EQ(memcmp(&app, &kApplicationGuidFrom90, 16), 0);
}

// --- The exports of tessary.exe ---------------------------------------------------------------

// The definition file tessary.exe (and this program) is linked with.
const char kHostExportsDef[] =
#if defined(__i386__)
#include "host_exports_def.inc"
#else
    ""
#endif
    ;

struct DefExport {
  std::string name;
  std::string target;  // our symbol
};

// Reads lines after "EXPORTS" that start with two spaces; on other targets the text is empty and
// the list stays empty.
std::vector<DefExport> DefinitionFileExports() {
  std::vector<DefExport> exports;
  std::istringstream in(kHostExportsDef);
  std::string line;
  bool inExports = false;
  while (std::getline(in, line)) {
    if (line == "EXPORTS") inExports = true;
    if (!inExports || line.rfind("  ", 0) != 0) continue;
    size_t equals = line.find('=');
    size_t end = line.find(' ', equals);
    // For "  Foo=bar 1", name is "Foo", the text after the indent up to '=', and target is "bar",
    // up to the next space or line end.
    exports.push_back({line.substr(2, equals - 2), line.substr(equals + 1, end - equals - 1)});
  }
  return exports;
}

// "Class" of "?Method@Class@@...", empty for other names.
std::string ClassOf(const std::string& name) {
  if (name.size() < 2 || name[0] != '?' || name[1] == '?') return "";
  // For "?Insert@w5_COLLECTION@@UAGHPAX@Z", `at` is the '@' after Insert and `end` the "@@",
  // giving w5_COLLECTION.
  size_t at = name.find('@'), end = name.find("@@", at + 1);
  return end == std::string::npos ? "" : name.substr(at + 1, end - at - 1);
}

TEST(HostApiExports, EveryNameOfTheDefinitionFileIsExportedAndItsMethodsAreSlotsOfTheirClass) {
  SKIP_UNLESS_X86();
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring exe = path;
  // The host executable lies in bin, two folders above the test program's folder.
  exe = exe.substr(0, exe.find_last_of(L'\\')) + L"\\..\\..\\bin\\tessary.exe";
  // Mapped without resolving its imports; only its tables and exports are read.
  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  ASSERT_NE(module, nullptr) << GetLastError();
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(module);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(reinterpret_cast<char*>(module) + dos->e_lfanew);
  const uintptr_t base = reinterpret_cast<uintptr_t>(module), preferred = nt->OptionalHeader.ImageBase;
  // Without resolving, the loader may leave the tables unrelocated: compare
  // an entry's offset in the image with the export's.
  auto isEntry = [&](const void* entry, FARPROC method) {
    uintptr_t e = reinterpret_cast<uintptr_t>(entry), offset = reinterpret_cast<uintptr_t>(method) - base;
    // Accepts a table entry matching the export's offset from either the load base or the
    // preferred base.
    return e - base == offset || e - preferred == offset;
  };
  auto tableOf = [&](const std::string& cls) {
    return reinterpret_cast<void* const*>(GetProcAddress(module, ("??_7" + cls + "@@6B@").c_str()));
  };
  // Bounds the slot search per class; an exported virtual member of a class missing here makes
  // at() throw.
  const std::map<std::string, int> slotCounts = {{"W5_GAPI90", kSlotCount[kApi90]},
                                                 {"W5_GAPI94", kSlotCount[kApi94]},
                                                 {"W5_GAPI95", kSlotCount[kApi95]},
                                                 {"w5_COLLECTION", kColSlotCount},
                                                 {"w5_interface", 3}};

  const std::vector<DefExport> exports = DefinitionFileExports();
  ASSERT_FALSE(exports.empty());
  for (const DefExport& e : exports) {
    FARPROC address = GetProcAddress(module, e.name.c_str());
    EXPECT_NE(address, nullptr) << e.name;
    // A virtual member ("U" after the class) is one of its class's slots.
    const std::string cls = ClassOf(e.name);
    if (!address || cls.empty() || e.name[e.name.find("@@") + 2] != 'U') continue;
    void* const* table = tableOf(cls);
    ASSERT_NE(table, nullptr) << cls;
    bool found = false;
    for (int slot = 0; slot < slotCounts.at(cls); ++slot) found |= isEntry(table[slot], address);
    EXPECT_TRUE(found) << e.name;
  }

  // Where the interfaces differ, the exact slot.
  struct Case {
    const char* method;
    int slot;
  };
  // Slots where the interfaces differ: RegisterType is 67 in W5_GAPI94 and 68 in W5_GAPI95.
  const Case cases[] = {
      {"?GetVersion@W5_GAPI90@@UAGKXZ", 0},
      {"?RegisterType@W5_GAPI94@@UAGJPAUw5_FILETYPE@@@Z", 67},
      {"?RegisterType@W5_GAPI95@@UAGJPAUw5_FILETYPE@@@Z", 68},
      {"?IsOptionRegistered@W5_GAPI95@@UAG_NPB_W@Z", 62},
      {"?RegisterTYPE@W5_GAPI90@@UAGJPAUw5_FILETYPE@@@Z", 10},
      {"?Insert@w5_COLLECTION@@UAGHPAX@Z", 12},
      {"?GetByNameW@w5_COLLECTION@@UAGPAXPB_W@Z", 18},
  };
  for (const Case& c : cases) {
    void* const* table = tableOf(ClassOf(c.method));
    FARPROC method = GetProcAddress(module, c.method);
    ASSERT_TRUE(table && method) << c.method;
    EXPECT_TRUE(isEntry(table[c.slot], method)) << c.method;
  }
  FreeLibrary(module);
}

// --- A plug-in of the platform's own compiler -----------------------------------------------

// The names a PE file imports from `library`.
std::set<std::string> ImportedNames(const std::string& image, const char* library) {
  // The image is raw file bytes, not a loaded module, so addresses must go through the section
  // table to file offsets.
  std::set<std::string> names;
  const char* data = image.data();
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(
      data + reinterpret_cast<const IMAGE_DOS_HEADER*>(data)->e_lfanew);
  const IMAGE_SECTION_HEADER* sections = IMAGE_FIRST_SECTION(nt);
  // Maps an RVA to its place in the file; an RVA in no section gives null, which ends the loops
  // below.
  auto at = [&](DWORD rva) -> const char* {
    for (int i = 0; i < nt->FileHeader.NumberOfSections; ++i)
      if (rva >= sections[i].VirtualAddress && rva < sections[i].VirtualAddress + sections[i].Misc.VirtualSize)
        return data + (rva - sections[i].VirtualAddress + sections[i].PointerToRawData);
    return nullptr;
  };
  const DWORD imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
  // Descriptors end at one with Name 0; the library name matches without regard to case.
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(at(imports)); d && d->Name; ++d) {
    if (_stricmp(at(d->Name), library) != 0) continue;
    // Entries flagged as ordinals have no name and are skipped.
    for (auto* entry = reinterpret_cast<const DWORD*>(at(d->OriginalFirstThunk)); entry && *entry; ++entry)
      if (!(*entry & IMAGE_ORDINAL_FLAG32))
        names.insert(reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(at(*entry))->Name);
  }
  return names;
}

// maker_abi.w5p (tests/plugins/maker_abi.cpp) is built with the C++ ABI of the
// platform's compiler and imports the host API from this program, which exports
// it under the same definition file as tessary.exe. Probed, it calls every
// exported member as that compiler calls it and checks the results and the
// stack; its description names the first call that went wrong.
struct MakerAbiPluginTest : HostApiTest {
  // The record store is created and emptied so the probe finds only this plug-in's record;
  // TearDown empties it before the base restores its globals.
  void SetUp() override {
    HostApiTest::SetUp();
    CreateRecordStore();
    ClearRecords();
  }
  void TearDown() override {
    ClearRecords();
    HostApiTest::TearDown();
  }
  ScratchFolder dir;
};

TEST_F(MakerAbiPluginTest, CallsEveryExportedMemberAsThePlatformsCompilerDoes) {
  SKIP_UNLESS_X86();
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring source = exe;
  // The plug-in is copied into a scratch folder so probing that folder finds it alone.
  source = source.substr(0, source.find_last_of(L'\\') + 1) + L"plugins\\maker_abi.w5p";
  ASSERT_TRUE(CopyFileW(source.c_str(), dir.Path(L"maker_abi.w5p").c_str(), FALSE));

  std::set<std::string> exported;
  size_t stubs = 0;
  for (const DefExport& e : DefinitionFileExports()) {
    exported.insert(e.name);
    // Counts exported members of a W5_GAPI class whose target starts with "w5s_"; each should log
    // one call when the plug-in runs.
    stubs += ClassOf(e.name).rfind("W5_GAPI", 0) == 0 && e.target.rfind("w5s_", 0) == 0;
  }
  const std::string image = dir.Read(L"maker_abi.w5p");
  ASSERT_GT(image.size(), 1024u);
  // The two sets must match both ways, so every export is exercised and the plug-in imports
  // nothing else.
  const std::set<std::string> imported = ImportedNames(image, "unit_tests.exe");
  for (const std::string& name : exported) EXPECT_EQ(imported.count(name), 1u) << "not used: " << name;
  for (const std::string& name : imported) EXPECT_EQ(exported.count(name), 1u) << "not exported: " << name;

  ProbeFolder(dir.path().c_str());
  ASSERT_EQ(RecordCount(), 1u);
  const PluginRecord& r = *RecordAt(0);
  ASSERT_EQ(r.LoadStatus, kPluginLoaded) << "load error " << r.ApiVersion;
  EXPECT_EQ(r.Description.str(), L"ok");
  // Every stub member logged its one call; the registrations of the three
  // interfaces reached the plug-in's record.
  size_t dummyCalls = 0;
  for (const auto& line : g_lines) dummyCalls += line.rfind(L"DummyCall<maker_abi.w5p> in ", 0) == 0;
  EXPECT_EQ(dummyCalls, stubs);
  EXPECT_EQ(r.FileTypes.size(), 3u);
  EXPECT_EQ(r.Extensions.size(), 3u);
}

}  // namespace

/*
 * Tests the plug-in prober by copying prepared `.w5p` libraries from `TestPluginFolder` into a
 * scratch folder, running `ProbeFolder` or the probe thread, and checking the `PluginRecord` each
 * one leaves in the record store. `SetUp` swaps `MainWindow` for the desktop window and routes Log
 * tab lines and language error messages into two vectors. `TearDown` empties the store, drops any
 * hooks a test installed and restores the saved window. The checks cover API versions, faults
 * inside requests, cut buffers, configuration, icons, language tables, stub slots and a hanging
 * plug-in. The last two tests call `RunGuarded` directly and check that a caught exception reports
 * its code and leaves the exception chain as before.
 */
#include "plugins/probe.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "app/globals.h"
#include "app/log.h"
#include "plugins/api/api.h"
#include "plugins/api/slots.h"
#include "plugins/products.h"
#include "plugins/seh_guard.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/x86_only.h"

namespace {

// Every text sent to the Log tab during a test, in order; the detach checks and `CountLines`
// search it.
std::vector<std::wstring> g_logLines;
// Texts handed to the language error box; the language test expects exactly one.
std::vector<std::wstring> g_languageErrors;

// Probes a scratch folder holding copies of our test plug-ins, with the log
// tab and the language error box captured.
struct ProbeTest : ::testing::Test {
  void SetUp() override {
    g_logLines.clear();
    g_languageErrors.clear();
    savedMainWindow = MainWindow;
    MainWindow = GetDesktopWindow();  // AddLogLine needs a main window
    SetLogTabSink([](const wchar_t* text) { g_logLines.push_back(text); });
    SetLanguageErrorSink([](const wchar_t* text) { g_languageErrors.push_back(text); });
    // The store is emptied here and again in `TearDown`, so `RecordCount` and `RecordAt` see only
    // the plug-ins this test probed.
    CreateRecordStore();
    ClearRecords();
  }
  // Hooks go back to a default `ProbeHooks` because some tests install their own, such as the list
  // reader and busy counters.
  void TearDown() override {
    ClearRecords();
    SetProbeHooks(ProbeHooks());
    SetLogTabSink(nullptr);
    SetLanguageErrorSink(nullptr);
    MainWindow = savedMainWindow;
  }
  // Copies `name.w5p` under the name `as.w5p` when `as` is given. For example, `Copy(L"api_95",
  // L"ba")` yields `ba.w5p`. `FALSE` lets a copy overwrite a file already there.
  void Copy(const std::wstring& name, const std::wstring& as = L"") {
    std::wstring target = dir.Path((as.empty() ? name : as) + L".w5p");
    ASSERT_TRUE(CopyFileW((TestPluginFolder() + name + L".w5p").c_str(), target.c_str(), FALSE)) << name;
  }
  // All files are copied before the single `ProbeFolder` call, so one probe sees them together.
  void Probe(const std::vector<std::wstring>& names) {
    for (const auto& n : names) Copy(n);
    ProbeFolder(dir.path().c_str());
  }
  // Takes the name without `.w5p`. On a miss it records a failure and returns a shared static
  // empty record, so the following checks read defaults instead of a null pointer.
  PluginRecord* Find(const std::wstring& name) {
    for (size_t i = 0; i < RecordCount(); ++i)
      if (RecordAt(i)->FileName.str() == name + L".w5p") return RecordAt(i);
    ADD_FAILURE() << "no record for " << std::string(name.begin(), name.end());
    static PluginRecord none;
    return &none;
  }
  // `rfind(start, 0)` can only match at position 0, so this counts lines that begin with `start`.
  size_t CountLines(const std::wstring& start) {
    size_t n = 0;
    for (const auto& line : g_logLines) n += line.rfind(start, 0) == 0;
    return n;
  }
  ScratchFolder dir;
  HWND savedMainWindow = nullptr;
};

TEST_F(ProbeTest, ApiVersionsChooseTheInterfaceAndTheRequestCodes) {
  struct Case {
    const wchar_t* name;
    uint32_t api;
    bool extended;
    const wchar_t* interfaceVersion;  // what the interface's version stub answered
    std::wstring codes;               // requests received, in order, up to the last text by kind
  };
  // `Requires` holds the comma-separated codes a plug-in received. Whether `ExtendedCodes` is set
  // decides which of the two sequences is expected.
  const std::wstring kPlain = L"10,1,20,21,22,23,24,24,24";
  const std::wstring kExtended = L"10,1010,1001,1020,1021,1022,1023,1024,1024,1024";
  const Case cases[] = {
      {L"api_00", 0, true, L"8b", kExtended},
      {L"api_8b", 0x8B, false, L"8b", kPlain},
      {L"api_8d", 0x8D, false, L"8d", kPlain},
      {L"api_8e", 0x8E, false, L"91", kPlain},
      {L"api_92", 0x92, false, L"91", kPlain},
      {L"api_93", 0x93, false, L"94", kPlain},
      {L"api_94", 0x94, false, L"94", kPlain},
      {L"api_95", 0x95, false, L"95", kPlain},
      {L"api_a0", 0xA0, false, L"95", kPlain},
      {L"ext_8e", 0x8E, true, L"91", kExtended},
      {L"ext_00", 0, true, L"8b", kExtended},
  };
  std::vector<std::wstring> names;
  for (const Case& c : cases) names.push_back(c.name);
  // All eleven plug-ins are probed in one pass, so the check on `CurrentProbeRecord` at the end
  // refers to the last record added.
  Probe(names);
  ASSERT_EQ(RecordCount(), names.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
    PluginRecord* r = Find(c.name);
    EXPECT_EQ(r->LoadStatus, kPluginLoaded);
    EXPECT_EQ(r->ApiVersion, c.api);
    EXPECT_EQ(r->ExtendedCodes, c.extended);
    EXPECT_EQ(r->VersionText.str(), L"1.2.3");
    // "$APP_NAME$ " is removed with its blank.
    EXPECT_EQ(r->Description.str(), std::wstring(L"Version test, interface ") + c.interfaceVersion);
    EXPECT_EQ(r->Requires.str(), c.codes);
    EXPECT_EQ(r->Details.str(), L"details");
    EXPECT_EQ(r->Identity[0], 0x5A);
    EXPECT_EQ(r->Identity[15], 0x5A);
    EXPECT_FALSE(r->Dependencies.IsSet());
    EXPECT_FALSE(r->ModuleName.IsSet());
    WIN32_FILE_ATTRIBUTE_DATA file;
    ASSERT_TRUE(GetFileAttributesExW(dir.Path(std::wstring(c.name) + L".w5p").c_str(), GetFileExInfoStandard, &file));
    // Only the low 32 bits of the file size are compared.
    EXPECT_EQ(r->FileSize, file.nFileSizeLow);
    EXPECT_EQ(CompareFileTime(&r->FileTime, &file.ftLastWriteTime), 0);
    EXPECT_TRUE(r->Enabled);
    // Detach comes last, in the plug-in's code space, with the object attach gave.
    const std::wstring detached = std::wstring(c.name) + L" detached: " + c.codes + (c.extended ? L",1002" : L",2");
    EXPECT_EQ(std::count(g_logLines.begin(), g_logLines.end(), detached), 1)
        << std::string(detached.begin(), detached.end());
  }
  EXPECT_EQ(CurrentProbeRecord(), RecordAt(RecordCount() - 1));
}

TEST_F(ProbeTest, ExceptionsInRequestsAreRecordedAndTheDescribingGoesOn) {
  struct Case {
    const wchar_t* name;
    int status;
    uint32_t flags;
    uint32_t code;
    const wchar_t* version;
    const wchar_t* description;
    bool moduleName;  // the texts by kind ran
  };
  const uint32_t kAv = EXCEPTION_ACCESS_VIOLATION;
  // A fault in request 10 (`fault_10`, `ext_fault`) gives `kPluginApiRequestFault` and no texts.
  // Later faults keep `kPluginLoaded`, set one `ExceptionFlags` bit and leave only the faulting
  // text empty.
  const Case cases[] = {
      {L"fault_10", kPluginApiRequestFault, 0, kAv, L"", L"", false},
      {L"ext_fault", kPluginApiRequestFault, 0, kAv, L"", L"", false},
      {L"fault_01", kPluginLoaded, 0, 0, L"2.0", L"Faulty test", true},
      {L"fault_20", kPluginLoaded, kFaultVersionText, kAv, L"", L"Faulty test", true},
      {L"fault_21", kPluginLoaded, kFaultDescription, kAv, L"2.0", L"", true},
      {L"raise_21", kPluginLoaded, kFaultDescription, 0xE0000042, L"2.0", L"", true},
      {L"fault_22", kPluginLoaded, kFaultDetails, kAv, L"2.0", L"Faulty test", true},
      {L"fault_23", kPluginLoaded, 0, 0, L"2.0", L"Faulty test", true},
      {L"fault_24", kPluginLoaded, 0, 0, L"2.0", L"Faulty test", false},
      {L"fault_02", kPluginLoaded, 0, 0, L"2.0", L"Faulty test", true},
  };
  std::vector<std::wstring> names;
  for (const Case& c : cases) names.push_back(c.name);
  // The chain head is read before probing and compared after, so a guard that left a frame
  // registered would show here.
  void* chainBefore = CurrentExceptionChain();
  Probe(names);
  EXPECT_EQ(CurrentExceptionChain(), chainBefore);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
    PluginRecord* r = Find(c.name);
    EXPECT_EQ(r->LoadStatus, c.status);
    EXPECT_EQ(r->ExceptionFlags, c.flags);
    EXPECT_EQ(r->ExceptionCode, c.code);
    EXPECT_EQ(r->VersionText.str(), c.version);
    EXPECT_EQ(r->Description.str(), c.description);
    EXPECT_EQ(r->ModuleName.IsSet(), c.moduleName);
  }
}

TEST_F(ProbeTest, UnterminatedBuffersAreCutAtTheirSize) {
  Probe({L"full_20", L"full_22"});
  // A buffer filled without a terminator keeps size minus one characters: a buffer of N characters
  // yields N-1 `x`s.
  EXPECT_EQ(Find(L"full_20")->VersionText.str(), std::wstring(kSmallBufferChars - 1, L'x'));
  EXPECT_EQ(Find(L"full_22")->Details.str(), std::wstring(kLargeBufferChars - 1, L'x'));
  // Cutting `Details` leaves the same plug-in's `Description` intact.
  EXPECT_EQ(Find(L"full_22")->Description.str(), L"Faulty test");
}

TEST_F(ProbeTest, LibrariesThatCannotServeKeepAStatus) {
  Probe({L"noentry", L"missing_dep"});
  EXPECT_EQ(Find(L"noentry")->LoadStatus, kPluginNoEntry);
  PluginRecord* missing = Find(L"missing_dep");
  EXPECT_EQ(missing->LoadStatus, kPluginLoadFailed);
  // For a library that fails to load, `ApiVersion` carries the Windows error code, here
  // `ERROR_MOD_NOT_FOUND` from the absent dependency.
  EXPECT_EQ(missing->ApiVersion, uint32_t(ERROR_MOD_NOT_FOUND));
}

TEST_F(ProbeTest, AnEntryOfTheWrongCallingConventionIsSurvived) {
  SKIP_UNLESS_X86();
  Probe({L"cdecl_entry"});
  // An entry point that leaves its arguments on the stack is survived.
  PluginRecord* wrongConvention = Find(L"cdecl_entry");
  EXPECT_EQ(wrongConvention->LoadStatus, kPluginLoaded);
  EXPECT_EQ(wrongConvention->VersionText.str(), L"3.0");
  EXPECT_EQ(wrongConvention->Description.str(), L"Wrong convention");
}

TEST_F(ProbeTest, TextsByKindFillOnlyWhatWasAnswered) {
  Probe({L"module", L"deps"});
  PluginRecord* module = Find(L"module");
  EXPECT_EQ(module->ModuleName.str(), L"Test Module");
  // Kinds a plug-in did not answer stay unset rather than empty: `module` answered only its module
  // name, `deps` only dependencies and requirements.
  EXPECT_FALSE(module->Dependencies.IsSet());
  EXPECT_FALSE(module->Requires.IsSet());
  PluginRecord* deps = Find(L"deps");
  EXPECT_FALSE(deps->ModuleName.IsSet());
  EXPECT_EQ(deps->Dependencies.str(), L"<file name=\"helper.dll\" version=\"1.0\"/>");
  EXPECT_EQ(deps->Requires.str(), L"<requires product=\"Modeller\"/>");
}

TEST_F(ProbeTest, ConfigurationDisablesByPlainSubstring) {
  Copy(L"api_95", L"a");
  Copy(L"api_95", L"ba");
  Copy(L"api_95", L"c");
  Copy(L"api_95", L"d");
  // a.w5p occurs inside ba.w5p; C.w5p differs from c.w5p in case only.
  dir.Write(L"$plugin$.cfg", "[plugins]\n{ba.w5p}\nenable=0\n; C.w5p\n[formats]\n");
  ProbeFolder(dir.path().c_str());
  // Disabling follows a plain, case-sensitive substring search. So `{ba.w5p}` also disables `a`,
  // while `C.w5p` on a comment line leaves `c` enabled.
  EXPECT_FALSE(Find(L"a")->Enabled);
  EXPECT_FALSE(Find(L"ba")->Enabled);
  EXPECT_TRUE(Find(L"c")->Enabled);
  EXPECT_TRUE(Find(L"d")->Enabled);
}

TEST_F(ProbeTest, EmptyFolderFallsBackToTheListReaderAndRestoresTheCurrentFolder) {
  static std::wstring listPath;
  static int busy = 0;
  listPath.clear();
  busy = 0;
  ProbeHooks hooks;
  // The lambdas capture nothing, so they write to statics. `beginBusy` adds 1 and `endBusy` adds
  // 10, so a total of 11 means each ran exactly once.
  hooks.readListFile = [](const wchar_t* path) { listPath = path; };
  hooks.beginBusy = [] { ++busy; };
  hooks.endBusy = [] { busy += 10; };
  SetProbeHooks(hooks);
  wchar_t before[MAX_PATH], after[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, before);
  ProbeFolder(dir.path().c_str());
  GetCurrentDirectoryW(MAX_PATH, after);
  EXPECT_EQ(RecordCount(), 0u);
  EXPECT_EQ(listPath, dir.path());
  EXPECT_EQ(busy, 11);
  EXPECT_STREQ(before, after);
}

TEST_F(ProbeTest, ARelativePathIsTakenFromTheCurrentFolder) {
  Copy(L"api_95");
  dir.Write(L"$plugin$.cfg", "[plugins]\n{api_95.w5p}\nenable=0\n");
  // `dir.path()` ends with a backslash. Dropping it and splitting at the last backslash gives the
  // parent folder and the folder's bare name, which is then passed as a relative path.
  std::wstring folder = dir.path().substr(0, dir.path().size() - 1);
  const size_t cut = folder.find_last_of(L'\\');
  wchar_t saved[MAX_PATH], before[MAX_PATH], after[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, saved);
  ASSERT_TRUE(SetCurrentDirectoryW(folder.substr(0, cut).c_str()));
  GetCurrentDirectoryW(MAX_PATH, before);
  ProbeFolder(folder.substr(cut + 1).c_str());
  GetCurrentDirectoryW(MAX_PATH, after);
  SetCurrentDirectoryW(saved);
  ASSERT_EQ(RecordCount(), 1u);
  EXPECT_EQ(Find(L"api_95")->LoadStatus, kPluginLoaded);
  // The configuration is read from the folder named relative to the current directory.
  EXPECT_FALSE(Find(L"api_95")->Enabled) << "the configuration of that folder";
  EXPECT_STREQ(before, after);
}

TEST_F(ProbeTest, RegistrationsGoToTheRecordAndATypeBeforeItsIconGetsIndexZero) {
  HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 16, 8);
  // Images 0 to 6 are the window's own; plug-in icons come after.
  HICON blank = LoadIconW(nullptr, IDI_APPLICATION);
  // Seven placeholder icons fill indices 0 to 6, so the first plug-in icon lands at 7.
  for (int i = 0; i < 7; ++i) ImageList_ReplaceIcon(list, -1, blank);
  SetSharedImageList(list);
  Copy(L"register");
  Copy(L"register_8b");
  // The type "Second" is disabled in the configuration (GUID, then enable=0).
  dir.Write(L"$plugin$.cfg", "[plugins]\n[formats]\n;Second\n{22222222-2222-3333-5544-66778899AABB}\nenable=0\n");
  ProbeFolder(dir.path().c_str());
  SetSharedImageList(nullptr);

  ASSERT_EQ(RecordCount(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    PluginRecord* r = RecordAt(i);
    ASSERT_EQ(r->FileTypes.size(), 3u);
    // Types keep the order in which the plug-in registered them, which puts Second ahead of First.
    const FileTypeRecord& second = *r->FileTypes[0];
    const FileTypeRecord& first = *r->FileTypes[1];
    const FileTypeRecord& third = *r->FileTypes[2];
    EXPECT_EQ(second.TypeName.str(), L"Second");
    EXPECT_FALSE(second.Enabled);
    EXPECT_EQ(first.TypeName.str(), L"First");
    EXPECT_EQ(first.Extensions.str(), L"obj,3ds");
    EXPECT_EQ(first.Flags, 0xC01u);
    EXPECT_EQ(first.TypeGuid.Data1, 0x11111111u);
    EXPECT_EQ(first.Owner, r);
    EXPECT_TRUE(first.Enabled);
    // "obj,3ds" and "3DS" share an item, within a plug-in and across both.
    EXPECT_TRUE(first.ExtensionConflict);
    EXPECT_TRUE(third.ExtensionConflict);
    EXPECT_FALSE(second.ExtensionConflict) << "disabled";
    EXPECT_EQ(third.Extensions.str(), L"3DS");
    ASSERT_EQ(r->Extensions.size(), 2u);
    EXPECT_EQ(r->Extensions[0]->Name.str(), L"3ds");
    EXPECT_EQ(r->Extensions[0]->Kind, 5u);
    EXPECT_EQ(r->Extensions[0]->Description.str(), L"3D Studio");
    EXPECT_EQ(r->Extensions[1]->Name.str(), L"obj");
    EXPECT_FALSE(r->Extensions[1]->Description.IsSet());
    // Icon indices follow the image list; a type takes the first icon entry
    // with its GUID, also one of an earlier plug-in.
    EXPECT_EQ(first.IconIndex, 7);
    EXPECT_EQ(third.IconIndex, 8);
    // The first plug-in registers Second before any icon entry has its GUID, so it gets 0. The
    // second plug-in finds the first one's entry at 8.
    EXPECT_EQ(second.IconIndex, i == 0 ? 0 : 8) << "registered before its icon";
    EXPECT_EQ(r->Description.str(), i == 0 ? L"icons 7,8,0" : L"icons 9,10,0");
  }
  // Two icon entries per plug-in, and the image count is 7 placeholders plus 7, 8, 9 and 10, which
  // makes 11.
  EXPECT_EQ(IconEntries().size(), 4u);
  EXPECT_EQ(ImageList_GetImageCount(list), 11);
  ImageList_Destroy(list);
}

TEST_F(ProbeTest, LanguageResourcesInBothFormsAndAMalformedOne) {
  Probe({L"lang_ansi", L"lang_utf16", L"lang_bad"});
  EXPECT_EQ(Find(L"lang_ansi")->Description.str(), L"[One][a\r\nb][$$$$$$]");
  const LanguageTable& table = *Find(L"lang_ansi")->LanguageStrings;
  EXPECT_EQ(table.Lowest, 1u);
  // Ids span 1 to 12 while only three texts exist, so `Texts` holds only the ids the file defines.
  EXPECT_EQ(table.Highest, 12u);
  EXPECT_EQ(table.Texts.size(), 3u);
  EXPECT_EQ(table.Texts.at(7).str(), L"tab\tquote\"back\\slashx");
  EXPECT_EQ(Find(L"lang_utf16")->Description.str(), L"[Ein \x03A9][zw\x00F6lf][$$$$$$]");
  // The error is shown once, the entries before it stay.
  EXPECT_EQ(Find(L"lang_bad")->Description.str(), L"[fine][$$$$$$][$$$$$$]");
  ASSERT_EQ(g_languageErrors.size(), 1u);
  EXPECT_EQ(g_languageErrors[0], L"Language file error: unexpected end of line\nat line:3");
  EXPECT_EQ(Find(L"lang_bad")->LanguageStrings->Texts.size(), 2u);
}

TEST_F(ProbeTest, EveryStubSlotRemovesItsArgumentsAndAnswersAsDeclared) {
  SKIP_UNLESS_X86();
  const wchar_t* names[] = {L"caller_8b", L"caller_8d", L"caller_90", L"caller_94", L"caller_95"};
  for (int i = 0; i < kHostInterfaceCount; ++i) Copy(names[i]);
  ProbeFolder(dir.path().c_str());
  for (int i = 0; i < kHostInterfaceCount; ++i) {
    SCOPED_TRACE(i);
    int stubs = 0;
    // A slot counts as a stub when its kind is at or below `kSlotGuidStub`. Both the caller's
    // reported description and its number of DummyCall log lines must equal that count.
    for (int s = 0; s < kSlotCount[i]; ++s) stubs += kSlotInfo[i][s].kind <= kSlotGuidStub;
    EXPECT_EQ(Find(names[i])->Description.str(), L"ok " + std::to_wstring(stubs) + L" stubs");
    EXPECT_EQ(CountLines(L"DummyCall<" + std::wstring(names[i]) + L".w5p> in "), size_t(stubs));
  }
  // GetVersion is the first slot of the newer interfaces.
  EXPECT_EQ(CountLines(L"DummyCall<caller_90.w5p> in api_misc (198)\n"), 1u);
  // Each of the five caller plug-ins logs one line starting with this text.
  EXPECT_EQ(CountLines(L"caller 7-x"), 5u);
}

TEST_F(ProbeTest, APlugInThatHangsIsNamedAndTheProbeFinishesWhenItReturns) {
  Copy(L"slow_21");
  SetCurrentPluginsPath(dir.path().c_str());
  HANDLE thread = StartProbeThread();
  ASSERT_NE(thread, nullptr);
  // However slow the machine, catch the probe inside the slow request and hold
  // it there: a call of 300 ms that comes after the version text is that
  // request, and a suspended thread cannot return from it. Between suspending
  // and resuming, only reads that take no lock (it may be inside the loader).
  bool held = false;
  while (!held) {
    // Polls every 10 ms; `WAIT_TIMEOUT` confirms the probe is still running.
    ASSERT_EQ(WaitForSingleObject(thread, 10), DWORD(WAIT_TIMEOUT)) << "the probe ended before it was caught in slow_21";
    if (ProbeStuckFor() < 300) continue;
    ASSERT_NE(SuspendThread(thread), DWORD(-1));
    // A suspend takes effect some time after the call returns (the thread may
    // still finish the request and start the next); reading the thread's
    // context waits until it has stopped.
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_CONTROL;
    ASSERT_TRUE(GetThreadContext(thread, &context));
    PluginRecord* current = CurrentProbeRecord();
    // The hold counts only while the thread is inside `slow_21`, after its version text `2.0` but
    // before `Description` is set. Otherwise it is resumed and polling goes on.
    held = ProbeStuckFor() >= 300 && current && wcscmp(current->VersionText.c_str(), L"2.0") == 0 &&
           !current->Description.IsSet();
    if (!held) ResumeThread(thread);
  }
  std::wstring stuckIn;
  // With the thread suspended, `WaitForProbe` times out after 100 and reports the file name of the
  // plug-in it is stuck in.
  EXPECT_FALSE(WaitForProbe(thread, 100, &stuckIn));
  EXPECT_EQ(stuckIn, L"slow_21.w5p");
  EXPECT_GE(ProbeStuckFor(), 300u);
  ResumeThread(thread);
  EXPECT_TRUE(WaitForProbe(thread, INFINITE));
  CloseHandle(thread);
  // Once the request returns, the stuck time drops back to 0 and `slow_21` gets its description.
  EXPECT_EQ(ProbeStuckFor(), 0u);
  EXPECT_EQ(Find(L"slow_21")->Description.str(), L"Faulty test");
  // `TearDown` does not reset the current plug-ins path, so the test clears what it set.
  SetCurrentPluginsPath(L"");
}

// --- The guard itself --------------------------------------------------------------

int* volatile g_faultAddress = reinterpret_cast<int*>(uintptr_t(0x20));
// `volatile` keeps the write through the fixed low address, which raises the access violation the
// guard test expects.
void Fault(void*) { *g_faultAddress = 5; }

TEST(SehGuard, SurvivesThousandsOfFaultsAndLeavesTheChainAsItWas) {
  void* chain = CurrentExceptionChain();
  for (int i = 0; i < 5000; ++i) {
    uint32_t code = 0;
    // A faulting callback makes `RunGuarded` return false and store the exception code. Five
    // thousand rounds would expose any chain entry left behind per call.
    ASSERT_FALSE(RunGuarded(Fault, nullptr, &code));
    ASSERT_EQ(code, uint32_t(EXCEPTION_ACCESS_VIOLATION));
    ASSERT_EQ(CurrentExceptionChain(), chain);
  }
  int value = 0;
  // A null code pointer is accepted when nothing faults, and the callback's argument is passed
  // through.
  EXPECT_TRUE(RunGuarded([](void* v) { *static_cast<int*>(v) = 42; }, &value, nullptr));
  EXPECT_EQ(value, 42);
  EXPECT_EQ(CurrentExceptionChain(), chain);
}

TEST(SehGuard, NestedGuardsCatchAtTheInnerOne) {
  struct Nest {
    bool innerResult = true;
    uint32_t innerCode = 0;
  } nest;
  uint32_t outerCode = 1;
  bool outer = RunGuarded(
      [](void* p) {
        Nest* n = static_cast<Nest*>(p);
        n->innerResult = RunGuarded([](void*) { RaiseException(0xE0000001, 0, 0, nullptr); }, nullptr, &n->innerCode);
      },
      &nest, &outerCode);
  EXPECT_TRUE(outer);
  EXPECT_FALSE(nest.innerResult);
  EXPECT_EQ(nest.innerCode, 0xE0000001u);
  // `outerCode` keeps its initial 1, showing the outer guard writes a code only when an exception
  // reaches it.
  EXPECT_EQ(outerCode, 1u) << "untouched when nothing reached the outer guard";
}

}  // namespace

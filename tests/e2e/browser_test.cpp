// npLumiscope.dll as browsers meet it: registered by regsvr32, found through
// the registry and its version resource, loaded and driven by the strict
// test browser (tests/browser), and its entry points called directly.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "npplugin/npapi.h"
#include "tests/e2e/support.h"

namespace {

// An export by name, as the function type it has.
template <typename Function>
Function Entry(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

const wchar_t kPluginKey[] = L"SOFTWARE\\MozillaPlugins\\Lumiscope@vantrel.com";
const wchar_t kMimeKey[] = L"SOFTWARE\\MozillaPlugins\\Lumiscope@vantrel.com\\MimeTypes\\application/x-vx";

std::wstring PluginPath() { return DeliverablesFolder() + L"npLumiscope.dll"; }
std::wstring TestBrowser() { return DeliverablesFolder() + L"..\\tests\\bin\\test_browser.exe"; }

DWORD RunProgram(const std::wstring& commandLine, DWORD timeoutMs = 120000) {
  std::wstring cmd = commandLine;
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 0xBAD;
  CloseHandle(pi.hThread);
  return WaitExit(pi.hProcess, timeoutMs);
}

DWORD Regsvr32(const std::wstring& arguments) { return RunProgram(L"regsvr32.exe /s " + arguments); }

// The plug-in's registry entries are removed before and after each test.
class PluginKeyGuard {
 public:
  PluginKeyGuard() { Remove(); }
  ~PluginKeyGuard() { Remove(); }
  static void Remove() {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kPluginKey);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kPluginKey);
  }
};

bool KeyExists(const wchar_t* key) {
  HKEY h;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

struct Expected {
  const wchar_t* key;
  const wchar_t* name;
  std::wstring value;
};

void ExpectEntries(const std::wstring& folder) {
  const Expected entries[] = {
      {kPluginKey, L"Description", L"Vantrel Lumiscope 5"},
      {kPluginKey, L"GeckoVersion", L"1.0"},
      {kPluginKey, L"Path", folder + L"npLumiscope.dll"},
      {kPluginKey, L"ProductName", L"Vantrel Lumiscope Mozilla Plugin"},
      {kPluginKey, L"Vendor", L"Vantrel"},
      {kPluginKey, L"Version", L"0.6.3.0"},
      {kMimeKey, L"Description", L"VX Binary"},
      {kMimeKey, L"Suffixes", L"vx"},
  };
  for (const Expected& e : entries) {
    std::wstring value;
    EXPECT_TRUE(ReadRegString(HKEY_LOCAL_MACHINE, e.key, e.name, &value)) << Narrow(e.name);
    EXPECT_EQ(Narrow(e.value), Narrow(value)) << Narrow(e.name);
  }
}

TEST(BrowserPlugin, Regsvr32WritesTheMozillaPluginsEntriesAndRewritesThemFromAnotherFolder) {
  PluginKeyGuard guard;
  ScratchFolder first, second;
  for (const ScratchFolder* folder : {&first, &second})
    ASSERT_TRUE(CopyFileW(PluginPath().c_str(), folder->Path(L"npLumiscope.dll").c_str(), FALSE));

  ASSERT_EQ(0u, Regsvr32(L"\"" + first.Path(L"npLumiscope.dll") + L"\""));
  // The folder without the trailing backslash, which the script adds itself.
  ExpectEntries(first.path());

  // Registering again rebuilds the key: a value left in it goes.
  WriteRegString(HKEY_LOCAL_MACHINE, kPluginKey, L"Stray", L"x");
  ASSERT_EQ(0u, Regsvr32(L"\"" + second.Path(L"npLumiscope.dll") + L"\""));
  ExpectEntries(second.path());
  std::wstring stray;
  EXPECT_FALSE(ReadRegString(HKEY_LOCAL_MACHINE, kPluginKey, L"Stray", &stray));

  // Unregistering succeeds and leaves the entries for browsers that still
  // have the library loaded.
  EXPECT_EQ(0u, Regsvr32(L"/u \"" + second.Path(L"npLumiscope.dll") + L"\""));
  EXPECT_TRUE(KeyExists(kMimeKey));
  ExpectEntries(second.path());
}

TEST(BrowserPlugin, VersionResourceCarriesTheFieldsBrowsersRead) {
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(PluginPath().c_str(), &handle);
  ASSERT_NE(0u, size);
  std::vector<BYTE> data(size);
  ASSERT_TRUE(GetFileVersionInfoW(PluginPath().c_str(), 0, size, data.data()));
  const std::pair<const wchar_t*, const wchar_t*> fields[] = {
      {L"CompanyName", L"Vantrel"},
      {L"FileDescription", L"Lumiscope"},
      {L"FileExtents", L"vx"},
      {L"FileOpenName", L"Lumiscope"},
      {L"FileVersion", L"5.6.0.3440 Release"},
      {L"InternalName", L"Lumiscope"},
      {L"MIMEType", L"application/x-vx"},
      {L"ProductName", L"Vantrel Lumiscope"},
      {L"ProductVersion", L"5.6.0.3440 Release"},
      {L"API Version", L"0x95"},
      {L"Minimum API Version", L"0x95"},
  };
  for (const auto& field : fields) {
    std::wstring query = std::wstring(L"\\StringFileInfo\\040904E4\\") + field.first;
    wchar_t* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
        << Narrow(field.first);
    EXPECT_EQ(Narrow(field.second), Narrow(value)) << Narrow(field.first);
  }
  WORD* translation = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
  ASSERT_GE(length, 4u);
  EXPECT_EQ(0x1409, translation[0]);
  EXPECT_EQ(0x04B0, translation[1]);
  VS_FIXEDFILEINFO* fixed = nullptr;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(0x00050006u, fixed->dwFileVersionMS);
  EXPECT_EQ(0x00000D70u, fixed->dwFileVersionLS);  // 0.3440
}

// ---- The entry points called directly, without a browser ----

class LoadedPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW(PluginPath().c_str());
    ASSERT_NE(nullptr, module_);
    getEntryPoints_ = Entry<NP_GetEntryPointsFunc>(module_, "NP_GetEntryPoints");
    initialize_ = Entry<NP_InitializeFunc>(module_, "NP_Initialize");
    shutdown_ = Entry<NP_ShutdownFunc>(module_, "NP_Shutdown");
    ASSERT_TRUE(getEntryPoints_ && initialize_ && shutdown_);
    ASSERT_EQ(NPERR_NO_ERROR, getEntryPoints_(&funcs_));
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
  NP_GetEntryPointsFunc getEntryPoints_ = nullptr;
  NP_InitializeFunc initialize_ = nullptr;
  NP_ShutdownFunc shutdown_ = nullptr;
  NPPluginFuncs funcs_ = {};
};

TEST_F(LoadedPlugin, InitializeChecksTheBrowserTable) {
  EXPECT_EQ(NPERR_INVALID_FUNCTABLE_ERROR, getEntryPoints_(nullptr));
  EXPECT_EQ(NPERR_INVALID_FUNCTABLE_ERROR, initialize_(nullptr));
  struct Case {
    uint16_t size, version;
    NPError expected;
  } cases[] = {
      {171, 0x0013, NPERR_INVALID_FUNCTABLE_ERROR},
      {172, 0x0013, NPERR_NO_ERROR},
      {172, 0x0100, NPERR_INCOMPATIBLE_VERSION_ERROR},
      {0, 0x0100, NPERR_INCOMPATIBLE_VERSION_ERROR},  // the version is checked first
      {sizeof(NPBrowserFuncs), 0x00FF, NPERR_NO_ERROR},
  };
  for (const Case& c : cases) {
    NPBrowserFuncs browser = {};
    browser.size = c.size;
    browser.version = c.version;
    EXPECT_EQ(c.expected, initialize_(&browser)) << c.size << " " << c.version;
  }
  EXPECT_EQ(NPERR_NO_ERROR, shutdown_());
}

TEST_F(LoadedPlugin, EntryPointsSetTheVersionAndLeaveSizeAndJavaAlone) {
  NPPluginFuncs table = {};
  table.size = 7;
  table.javaClass = &table;
  ASSERT_EQ(NPERR_NO_ERROR, getEntryPoints_(&table));
  EXPECT_EQ(0x0010, table.version);
  EXPECT_EQ(7, table.size);
  EXPECT_EQ(&table, table.javaClass);
}

TEST_F(LoadedPlugin, InstanceFunctionsAnswerWithoutInstanceOrWindow) {
  EXPECT_EQ(NPERR_INVALID_INSTANCE_ERROR, funcs_.newp(nullptr, nullptr, NP_EMBED, 0, nullptr, nullptr, nullptr));
  EXPECT_EQ(NPERR_INVALID_INSTANCE_ERROR, funcs_.destroy(nullptr, nullptr));
  EXPECT_EQ(NPERR_INVALID_INSTANCE_ERROR, funcs_.setwindow(nullptr, nullptr));
  EXPECT_EQ(NPERR_INVALID_INSTANCE_ERROR, funcs_.getvalue(nullptr, NPPVpluginScriptableIID, nullptr));
  EXPECT_EQ(0x0FFFFFFF, funcs_.writeready(nullptr, nullptr));
  EXPECT_EQ(1234, funcs_.write(nullptr, nullptr, 0, 1234, nullptr));

  // An instance without a plug-in object behind it.
  NPP_t bare = {};
  NPWindow descriptor = {};
  EXPECT_EQ(NPERR_GENERIC_ERROR, funcs_.setwindow(&bare, &descriptor));
  EXPECT_EQ(NPERR_GENERIC_ERROR, funcs_.newstream(&bare, nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(NPERR_NO_ERROR, funcs_.destroy(&bare, nullptr));

  // A window descriptor without a window does not open the instance; its
  // stream data is taken and dropped.
  NPP_t instance = {};
  ASSERT_EQ(NPERR_NO_ERROR, funcs_.newp(nullptr, &instance, NP_EMBED, 0, nullptr, nullptr, nullptr));
  ASSERT_NE(nullptr, instance.pdata);
  EXPECT_EQ(NPERR_GENERIC_ERROR, funcs_.setwindow(&instance, nullptr));
  EXPECT_EQ(NPERR_NO_ERROR, funcs_.setwindow(&instance, &descriptor));
  EXPECT_NE(nullptr, instance.pdata);
  char data[16] = {};
  EXPECT_EQ(0x0FFFFFFF, funcs_.writeready(&instance, nullptr));
  EXPECT_EQ(16, funcs_.write(&instance, nullptr, 0, 16, data));
  int untouched = 5;
  EXPECT_EQ(NPERR_NO_ERROR, funcs_.getvalue(&instance, NPPVariable(1), &untouched));
  EXPECT_EQ(5, untouched);
  EXPECT_EQ(NPERR_NO_ERROR, funcs_.destroy(&instance, nullptr));
  EXPECT_EQ(nullptr, instance.pdata);
}

// ---- The test browser ----

struct BrowserRun {
  DWORD exitCode = 0;
  std::string report;
  bool Has(const std::string& line) const { return ("\n" + report).find("\n" + line + "\n") != std::string::npos; }
};

BrowserRun RunPage(const std::string& page) {
  ScratchFolder dir;
  std::wstring pageFile = dir.Write(L"page.txt", page);
  BrowserRun run;
  run.exitCode = RunProgram(L"\"" + TestBrowser() + L"\" \"" + pageFile + L"\" \"" + dir.Path(L"report.txt") + L"\"");
  run.report = dir.Read(L"report.txt");
  return run;
}

class BrowserPage : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0u, Regsvr32(L"\"" + PluginPath() + L"\"")); }
  PluginKeyGuard guard_;
};

TEST_F(BrowserPage, OpensTheViewerInTheInstanceWindowAndFollowsItsSize) {
  BrowserRun run = RunPage(
      "page http://pages.test/viewer.html\n"
      "embed v 320 200 ID=viewer1 src=scene.vx type=application/x-vx\n"
      "viewer-size v\n"
      "scriptable-iid v\n"
      "resize v 410 260\n"
      "viewer-size v\n");
  SCOPED_TRACE(run.report);
  EXPECT_EQ(0u, run.exitCode);
  EXPECT_NE(std::string::npos, run.report.find("version-mime application/x-vx\n"));
  EXPECT_TRUE(run.Has("getentrypoints 0 version 16"));
  EXPECT_TRUE(run.Has("initialize 0"));
  EXPECT_TRUE(run.Has("new v 0"));
  EXPECT_TRUE(run.Has("setwindow v 0 procedure-replaced"));
  EXPECT_TRUE(run.Has("viewer-size v 320 200"));
  EXPECT_TRUE(run.Has("scriptable-iid v 0 expected"));
  EXPECT_TRUE(run.Has("setwindow v 0"));
  EXPECT_TRUE(run.Has("viewer-size v 410 260"));
  EXPECT_TRUE(run.Has("destroy v 0 procedure-restored"));
  EXPECT_TRUE(run.Has("shutdown 0"));
  EXPECT_EQ(std::string::npos, run.report.find("FAIL"));
}

// Two elements on one page, their windows with different procedures: each
// must get its own back, whichever closes first.
TEST_F(BrowserPage, TwoInstancesEachGetTheirWindowProcedureBack) {
  const std::pair<const char*, const char*> orders[] = {{"a", "b"}, {"b", "a"}};
  for (const auto& order : orders) {
    BrowserRun run = RunPage(std::string("page http://pages.test/two.html\n"
                                         "embed a 200 150 ID=first\n"
                                         "embed b 240 150 ID=second\n"
                                         "viewer-size a\n"
                                         "viewer-size b\n"
                                         "close ") + order.first + "\nclose " + order.second + "\n");
    SCOPED_TRACE(run.report);
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_TRUE(run.Has("setwindow a 0 procedure-replaced"));
    EXPECT_TRUE(run.Has("setwindow b 0 procedure-replaced"));
    EXPECT_TRUE(run.Has("viewer-size a 200 150"));
    EXPECT_TRUE(run.Has("viewer-size b 240 150"));
    EXPECT_TRUE(run.Has("destroy a 0 procedure-restored"));
    EXPECT_TRUE(run.Has("destroy b 0 procedure-restored"));
  }
}

}  // namespace

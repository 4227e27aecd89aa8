// npLumiscope.dll as browsers meet it: registered by regsvr32, found through
// the registry and its version resource, loaded and driven by the strict
// test browser (tests/browser), and its entry points called directly.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/handles.h"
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

// The exit code; with `processes`, the program runs in a job of its own and
// that receives how many processes the job ever held (it and its children).
DWORD RunProgram(const std::wstring& commandLine, DWORD timeoutMs = 120000, const wchar_t* folder = nullptr,
                 DWORD* processes = nullptr) {
  std::wstring cmd = commandLine;
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  KernelHandle job(processes ? CreateJobObjectW(nullptr, nullptr) : nullptr);
  if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, processes ? CREATE_SUSPENDED : 0, nullptr, folder, &si,
                      &pi))
    return 0xBAD;
  if (processes) {
    if (!job || !AssignProcessToJobObject(job.get(), pi.hProcess)) {
      TerminateProcess(pi.hProcess, 0xBAD);
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
      return 0xBAD;
    }
    ResumeThread(pi.hThread);
  }
  CloseHandle(pi.hThread);
  DWORD code = WaitExit(pi.hProcess, timeoutMs);
  if (processes) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info = {};
    *processes = QueryInformationJobObject(job.get(), JobObjectBasicAccountingInformation, &info, sizeof info, nullptr)
                     ? info.TotalProcesses
                     : 0;
  }
  return code;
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

// After the first initialisation: the exported folder text is the viewer's
// folder of the user's local application data, which exists, and the
// library stays loaded once the browser lets it go.
TEST_F(LoadedPlugin, InitializeFillsTheAppDataTextAndKeepsTheLibraryLoaded) {
  const auto* appData = reinterpret_cast<const wchar_t*>(GetProcAddress(module_, "str_common_app_data"));
  ASSERT_NE(nullptr, appData);
  NPBrowserFuncs browser = {};
  browser.size = sizeof browser;
  browser.version = 0x0013;
  ASSERT_EQ(NPERR_NO_ERROR, initialize_(&browser));
  wchar_t expected[MAX_PATH] = L"";
  ASSERT_TRUE(GetEnvironmentVariableW(L"LOCALAPPDATA", expected, MAX_PATH));
  EXPECT_EQ(std::wstring(appData), std::wstring(expected) + L"\\Lumiscope");
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(appData));
  EXPECT_EQ(NPERR_NO_ERROR, shutdown_());
  FreeLibrary(module_);
  module_ = nullptr;
  EXPECT_NE(nullptr, GetModuleHandleW(PluginPath().c_str()));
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
  bool Contains(const std::string& text) const { return report.find(text) != std::string::npos; }
  // The value of the last "call <name> <method> 0x00000000 = <value>" line.
  std::string Value(const std::string& call) const {
    size_t at = ("\n" + report).rfind("\ncall " + call + " 0x00000000 = ");
    if (at == std::string::npos) return "";
    size_t begin = at + std::string("call " + call + " 0x00000000 = ").size();
    return report.substr(begin, report.find('\n', begin) - begin);
  }
};

// The page played by the test browser, started in `folder` (the test's own
// when none); `processes`, when given, counts the processes it started too.
BrowserRun RunPage(const std::string& page, const wchar_t* folder = nullptr, DWORD* processes = nullptr) {
  ScratchFolder dir;
  std::wstring pageFile = dir.Write(L"page.txt", page);
  BrowserRun run;
  run.exitCode = RunProgram(L"\"" + TestBrowser() + L"\" \"" + pageFile + L"\" \"" + dir.Path(L"report.txt") + L"\"",
                            120000, folder, processes);
  run.report = dir.Read(L"report.txt");
  return run;
}

std::string Utf8Path(const std::wstring& path) { return Narrow(path); }

// A Windows path as a file: URL ("Z:\\a b\\c" is "file:///Z:/a%20b/c").
std::string FileUrl(const std::wstring& path) {
  std::string url = "file:///";
  for (wchar_t c : path) url += c == L'\\' ? std::string("/") : c == L' ' ? std::string("%20") : std::string(1, char(c));
  return url;
}

const wchar_t kModels[] = L"Z:\\usr\\share\\assimp\\models\\";
const wchar_t kGltfFolder[] = L"glTF2\\BoxTextured-glTF";
std::wstring GltfModel() { return kModels + std::wstring(kGltfFolder) + L"\\BoxTextured.gltf"; }
std::wstring ObjModel() { return kModels + std::wstring(L"OBJ\\box.obj"); }
bool ModelsInstalled() { return GetFileAttributesW(GltfModel().c_str()) != INVALID_FILE_ATTRIBUTES; }

// The start of a page at the address with one element, "viewer1", whose
// scriptable object the page holds as "v".
std::string ScriptedPage(const std::string& url) {
  return "page " + url + "\nembed v 320 240 ID=viewer1\nscriptable v\n";
}
// The start of the report line of a callback to that element.
const char kToPage[] = "geturl v _self JavaScript:document.getElementById(\"viewer1\").";

// The glTF and OBJ models in a folder of the test run's web server, for
// pages served from it; removed again with the object.
class ServedModels {
 public:
  ServedModels() : folder_(ServerFolder() + L"www\\plugin_pages\\") {
    CopyTree(kModels + std::wstring(kGltfFolder), folder_);
    CopyFileW(ObjModel().c_str(), (folder_ + L"box.obj").c_str(), FALSE);
  }
  ~ServedModels() { DeleteTree(folder_); }
  std::string Url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(ServerPort()) + "/plugin_pages/" + name;
  }

 private:
  std::wstring folder_;
};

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

// The page tabs to an element: the focus goes on into the viewer, which
// keeps it for its own keys, and Tab there gives it back to the element's
// window, which keeps it; then on to the next element and out of it again.
TEST_F(BrowserPage, TabbingIntoAndOutOfEachViewer) {
  BrowserRun run = RunPage(
      "page http://pages.test/viewer.html\n"
      "embed a 200 150 ID=first\n"
      "embed b 200 150 ID=second\n"
      "viewer-size a\n"
      "viewer-size b\n"
      "focus a\n"
      "key a left\n"
      "key a tab\n"
      "focus b\n"
      "key b tab\n");
  SCOPED_TRACE(run.report);
  EXPECT_EQ(0u, run.exitCode);
  EXPECT_TRUE(run.Has("focus a focus plugin"));
  EXPECT_TRUE(run.Has("key a left focus plugin"));
  EXPECT_TRUE(run.Has("key a tab focus instance"));
  EXPECT_TRUE(run.Has("focus b focus plugin"));
  EXPECT_TRUE(run.Has("key b tab focus instance"));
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

// ---- Scripting the viewer ----

class BrowserScript : public BrowserPage {
 protected:
  void SetUp() override {
    if (!ModelsInstalled()) GTEST_SKIP() << "assimp-testmodels is not installed";
    BrowserPage::SetUp();
  }
};

// A local page opens by path and relative to its own folder; a page served
// over http opens relative to its address and by http URL. Every open ends
// with the page's SceneLoaded(true) on the element.
TEST_F(BrowserScript, SetSourceOpensModelsFromALocalAndAnHttpPage) {
  ASSERT_GT(ServerPort(), 0);
  ServedModels served;
  struct Case {
    std::string page, source, expectedSource;
  } cases[] = {
      {FileUrl(kModels + std::wstring(L"page.html")), Utf8Path(GltfModel()), Utf8Path(GltfModel())},
      {FileUrl(kModels + std::wstring(L"OBJ\\page.html")), "box.obj", Utf8Path(ObjModel())},
      {served.Url("index.html"), "BoxTextured.gltf", served.Url("BoxTextured.gltf")},
      {served.Url("index.html"), served.Url("box.obj"), served.Url("box.obj")},
  };
  for (const Case& c : cases) {
    BrowserRun run = RunPage(ScriptedPage(c.page) +
                             "call v SetSource " + c.source + "\n"
                             "wait-url v SceneLoaded( 60000\n"
                             "call v GetSource\n");
    SCOPED_TRACE(run.report);
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_TRUE(run.Has("scriptable v 0 object"));
    EXPECT_TRUE(run.Has("call v SetSource 0x00000000"));
    EXPECT_TRUE(run.Has(std::string(kToPage) + "SceneLoaded(true)"));
    EXPECT_EQ(c.expectedSource, run.Value("v GetSource"));
  }
}

// The picture the plug-in shows, read back: the model in the middle, the
// background in the corners, and after the element is resized the picture
// has the new size with the model still in the middle.
TEST_F(BrowserScript, ThePictureFollowsTheElementsSize) {
  ScratchFolder dir;
  BrowserRun run = RunPage(ScriptedPage(FileUrl(kModels + std::wstring(L"page.html"))) +
                           "call v SetSource " + Utf8Path(GltfModel()) + "\n"
                           "wait-url v SceneLoaded( 60000\n"
                           "screenshot v " + Utf8Path(dir.Path(L"before.ppm")) + "\n"
                           "resize v 410 260\n"
                           "viewer-size v\n"
                           "screenshot v " + Utf8Path(dir.Path(L"after.ppm")) + "\n");
  SCOPED_TRACE(run.report);
  EXPECT_EQ(0u, run.exitCode);
  EXPECT_TRUE(run.Has("screenshot v 320x240"));
  EXPECT_TRUE(run.Has("screenshot v 410x260"));
  for (const wchar_t* name : {L"before.ppm", L"after.ppm"}) {
    std::istringstream in(dir.Read(name));
    std::string magic;
    int width = 0, height = 0, depth = 0;
    in >> magic >> width >> height >> depth;
    in.get();
    std::string pixels((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(pixels.size(), size_t(width) * height * 3) << Narrow(name);
    auto at = [&](int x, int y) { return pixels.substr((size_t(y) * width + x) * 3, 3); };
    EXPECT_EQ(at(1, 1), at(width - 2, height - 2)) << "the corners are background";
    EXPECT_NE(at(width / 2, height / 2), at(1, 1)) << "the model shows in the middle of " << Narrow(name);
  }
}

TEST_F(BrowserScript, AnInvalidModelGivesSceneLoadedFalseAndAnErrorCall) {
  ScratchFolder dir;
  std::wstring broken = dir.Write(L"broken.gltf", "{\"asset\": {\"version\": \"2.0\"}, \"nodes\": [");
  BrowserRun run = RunPage(ScriptedPage(FileUrl(dir.Path(L"page.html"))) +
                           "call v SetSource broken.gltf\n"
                           "wait-url v SceneLoaded( 60000\n");
  SCOPED_TRACE(run.report);
  EXPECT_EQ(0u, run.exitCode);
  EXPECT_TRUE(run.Has(std::string(kToPage) + "SceneLoaded(false)"));
  EXPECT_TRUE(run.Contains(std::string(kToPage) + "UnhandledError(-2147467259, \""));
  EXPECT_TRUE(run.Contains("broken.gltf"));
}

// A page from the web reaches no local file in any spelling: each refusal
// is a failed result and an error call, and nothing is read or written.
TEST_F(BrowserScript, AnHttpPageIsRefusedLocalLocations) {
  ASSERT_GT(ServerPort(), 0);
  ScratchFolder dir;
  std::wstring saved = dir.Path(L"saved.json");
  std::string local = Utf8Path(GltfModel());
  std::string slashed = FileUrl(GltfModel()).substr(8);
  const std::string refused[] = {
      local,
      "  " + local + "  ",
      "FILE:///" + slashed,
      "file:" + local,
      "\\\\127.0.0.1\\share\\x.gltf",
      "\\\\?\\" + local,
      "//?/" + slashed,
      "\\\\.\\" + local,
      "javascript:alert(1)",
  };
  std::string page = ScriptedPage("http://127.0.0.1:" + std::to_string(ServerPort()) + "/site/page.html");
  for (const std::string& location : refused) page += "call v SetSource " + location + "\n";
  page += "call v SaveCollaboration \"\" \"" + Utf8Path(saved) + "\" 0\n";
  page += "call v LoadCollaboration \"\" \"" + Utf8Path(saved) + "\" 0\n";
  page += "call v GetSource\n";
  BrowserRun run = RunPage(page);
  SCOPED_TRACE(run.report);
  EXPECT_EQ(0u, run.exitCode);
  size_t calls = 0, errors = 0;
  for (size_t at = 0; (at = run.report.find("call v SetSource 0x80004005\n", at)) != std::string::npos; ++at) ++calls;
  for (size_t at = 0; (at = run.report.find(".UnhandledError(-2147467259, \"Refused", at)) != std::string::npos; ++at)
    ++errors;
  EXPECT_EQ(std::size(refused), calls);
  EXPECT_TRUE(run.Has("call v SaveCollaboration 0x80004005"));
  EXPECT_TRUE(run.Has("call v LoadCollaboration 0x80004005"));
  EXPECT_EQ(std::size(refused) + 2, errors);
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(saved.c_str()));
  EXPECT_TRUE(run.Has("call v GetSource 0x00000000"));  // nothing was opened
}

// The same save from a local page is allowed: the rule is the page's origin.
TEST_F(BrowserScript, ALocalPageSavesBesideItself) {
  ScratchFolder dir;
  BrowserRun run = RunPage(ScriptedPage(FileUrl(dir.Path(L"page.html"))) +
                           "call v SaveCollaboration \"\" saved.json 0\n"
                           "wait-url v FinishedSavingToServer(true) 20000\n");
  SCOPED_TRACE(run.report);
  EXPECT_EQ(0u, run.exitCode);
  EXPECT_TRUE(run.Has("call v SaveCollaboration 0x00000000"));
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(dir.Path(L"saved.json").c_str()));
}

// The port of the tests' web server of faults; 0 when it is not running.
int FaultServerPort() {
  std::wstring path = L"Z:" TESSARY_FAULT_SERVER L"/ports";
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 0;
  char text[128] = {};
  DWORD got = 0;
  ReadFile(f, text, sizeof text - 1, &got, nullptr);
  CloseHandle(f);
  const char* at = std::strstr(text, "http=");
  return at ? std::atoi(at + 5) : 0;
}

// A scene server that never answers, or sends the headers and then nothing,
// holds no close: the destroy returns within a second, the page learns
// nothing more, and the browser's process ends normally.
TEST_F(BrowserPage, ClosingWhileAServerStallsIsQuick) {
  int port = FaultServerPort();
  ASSERT_GT(port, 0) << "the fault server is not running";
  std::string origin = "http://127.0.0.1:" + std::to_string(port);
  for (const char* kind : {"stall", "stall-headers/1000000"}) {
    std::string source = origin + "/" + kind + "/" + std::to_string(GetCurrentProcessId()) + "-" +
                         std::to_string(GetTickCount()) + "/scene.obj";
    BrowserRun run = RunPage(ScriptedPage(origin + "/site/page.html") +
                             "call v SetSource " + source + "\n"
                             // Time for the request to reach the server: the
                             // close must not wait whether it has or not.
                             "wait 1500\n"
                             "close v\n");
    SCOPED_TRACE(run.report);
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_TRUE(run.Has("call v SetSource 0x00000000"));
    EXPECT_TRUE(run.Has("destroy v 0 procedure-restored"));
    size_t at = run.report.find("destroy-time v ");
    ASSERT_NE(std::string::npos, at);
    EXPECT_LT(std::atol(run.report.c_str() + at + std::strlen("destroy-time v ")), 1000L);
    EXPECT_FALSE(run.Contains("SceneLoaded("));
    EXPECT_TRUE(run.Has("shutdown 0"));
    EXPECT_TRUE(run.Has("exit 0"));
  }
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text + " ") {
    if (c != ' ') {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

// The view state read, changed and written back is what is read next; the
// page flag keeps what the page set, 1 alone counting as true.
TEST_F(BrowserScript, ViewStateRoundTripAndPageFlag) {
  BrowserRun first = RunPage(ScriptedPage(FileUrl(GltfModel())) +
                             "call v GetViewState\n"
                             "call v SetSource BoxTextured.gltf\n"
                             "wait-url v SceneLoaded(true) 60000\n"
                             "call v GetViewState\n");
  SCOPED_TRACE(first.report);
  ASSERT_EQ(0u, first.exitCode);
  EXPECT_TRUE(first.Has("call v GetViewState 0x00000000 = (unchanged)"));  // no scene yet
  std::vector<std::string> state = Words(first.Value("v GetViewState"));
  ASSERT_EQ(29u, state.size());
  // Another field of view and the orthographic flag.
  state[27] = "30";
  state[28] = "0";
  std::string changed;
  for (const std::string& word : state) changed += (changed.empty() ? "" : " ") + word;

  BrowserRun second = RunPage(ScriptedPage(FileUrl(GltfModel())) +
                              "call v SetSource BoxTextured.gltf\n"
                              "wait-url v SceneLoaded(true) 60000\n"
                              "call v SetViewState " + changed + "\n"
                              "call v GetViewState\n"
                              "call v GetPageFlag\n"
                              "call v SetPageFlag 1\n"
                              "call v GetPageFlag\n"
                              "call v SetPageFlag 2\n"
                              "call v GetPageFlag\n"
                              "call v ReservedMethod\n"
                              "security v\n");
  SCOPED_TRACE(second.report);
  EXPECT_EQ(0u, second.exitCode);
  EXPECT_TRUE(second.Has("call v SetViewState 0x00000000"));
  // The matrix comes back through the camera, to float precision.
  std::vector<std::string> read = Words(second.Value("v GetViewState"));
  ASSERT_EQ(29u, read.size());
  for (size_t i = 0; i < 29; ++i) EXPECT_NEAR(std::atof(state[i].c_str()), std::atof(read[i].c_str()), 1e-4) << i;
  EXPECT_NE(std::string::npos, second.report.find("call v GetPageFlag 0x00000000 = 0\n"
                                                  "call v SetPageFlag 0x00000000\n"
                                                  "call v GetPageFlag 0x00000000 = 1\n"
                                                  "call v SetPageFlag 0x00000000\n"
                                                  "call v GetPageFlag 0x00000000 = 0\n"));
  EXPECT_TRUE(second.Has("call v ReservedMethod 0x80004001"));
  EXPECT_TRUE(second.Has("security v AllAccess AllAccess AllAccess AllAccess language 1 flags 24"));
}

// A browser that never asks for the interface gets the installer started
// (a hidden run of its own program, which finds no package here) and a
// working object all the same; every reference comes back.
TEST_F(BrowserPage, ScriptableObjectWithoutTheInterfaceStartsTheInstallerAndBalancesReferences) {
  BrowserRun run = RunPage("page http://pages.test/viewer.html\n"
                           "embed v 320 240 ID=viewer1\n"
                           "scriptable-instance v\n"
                           "scriptable-instance v\n"
                           "scriptable v\n"
                           "scriptable v\n"
                           "call v GetPageFlag\n");
  SCOPED_TRACE(run.report);
  EXPECT_EQ(0u, run.exitCode);
  EXPECT_TRUE(run.Has("scriptable-instance v 0 object"));
  EXPECT_TRUE(run.Has("scriptable v 0 object"));
  EXPECT_TRUE(run.Has("call v GetPageFlag 0x00000000 = 0"));
  EXPECT_FALSE(run.Contains("FAIL"));
}

// The slots on an opened scene, each call followed by what the page reads
// back; only 1 counts as true, and markups loaded as text come back saved.
TEST_F(BrowserScript, SlotsDriveTheViewer) {
  ScratchFolder dir;
  CopyTree(kModels + std::wstring(kGltfFolder), dir.path());
  const std::string markups =
      "{\\\"version\\\": 1, \\\"markups\\\": [{\\\"id\\\": \\\"5\\\", \\\"name\\\": \\\"Corner\\\", "
      "\\\"text\\\": \\\"t\\\", \\\"position\\\": [0, 0, 0], \\\"attached\\\": true}]}";
  BrowserRun run = RunPage(ScriptedPage(FileUrl(dir.Path(L"page.html"))) +
                           "call v GetSceneValue\n"
                           "call v GetSceneText\n"
                           "call v SetSource BoxTextured.gltf\n"
                           "wait-url v SceneLoaded(true) 60000\n"
                           "call v SetTransparent 1\n"
                           "call v GetTransparent\n"
                           "call v SetTransparent 2\n"
                           "call v GetTransparent\n"
                           "call v ShowWidgetGroup markupmenu 1\n"
                           "call v ShowWidgetGroup DimensionMenu 1\n"
                           "call v SetModifiedState 1\n"
                           "call v GetModifiedState\n"
                           "call v SetModifiedState 2\n"
                           "call v GetModifiedState\n"
                           "call v SetAllowModifications 0\n"
                           "call v GetAllowModifications\n"
                           "call v SetAllowModifications 1\n"
                           "call v LoadCollaboration \"" + markups + "\" \"\" 0\n"
                           "call v SelectMarkup 5 1\n"
                           "wait-url v MarkupSelectionChanged( 20000\n"
                           "call v SelectMarkup -1 1\n"
                           "call v SaveCollaboration \"\" saved.json 0\n"
                           "wait-url v FinishedSavingToServer(true) 20000\n"
                           "call v SetTeamworkArgument a note\n"
                           "call v GetTeamworkArgument\n"
                           "call v FlagObjectByName nothing-of-that-name\n");
  SCOPED_TRACE(run.report);
  EXPECT_EQ(0u, run.exitCode);
  const char* lines[] = {
      "call v GetSceneValue 0x00000000 = 0",
      "call v GetSceneText 0x00000000 = (unchanged)",
      "call v GetTransparent 0x00000000 = 1\ncall v SetTransparent 0x00000000\ncall v GetTransparent 0x00000000 = 0",
      "call v ShowWidgetGroup 0x00000000\ncall v ShowWidgetGroup 0x00000000",
      "call v GetModifiedState 0x00000000 = 1\ncall v SetModifiedState 0x00000000\n"
      "call v GetModifiedState 0x00000000 = 0",
      "call v GetAllowModifications 0x00000000 = 0",
      "call v LoadCollaboration 0x00000000",
      "call v SelectMarkup 0x00000000",
      "call v SelectMarkup 0x80004005",  // -1 is no markup's id
      "call v SaveCollaboration 0x00000000",
      // No point was picked to put the note at: the text is kept all the same.
      "call v SetTeamworkArgument 0x80004005\ncall v GetTeamworkArgument 0x00000000 = a note",
      "call v FlagObjectByName 0x00000000",
  };
  for (const char* line : lines) EXPECT_TRUE(run.Contains(std::string(line) + "\n")) << line;
  EXPECT_TRUE(run.Has(std::string(kToPage) + "MarkupSelectionChanged(5, \"Corner\", true)"));
  EXPECT_NE(std::string::npos, dir.Read(L"saved.json").find("\"Corner\""));
}

// A word of a page file: in double quotes, backslashes and quotes escaped.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) out += c == '\\' || c == '"' ? std::string("\\") + c : std::string(1, c);
  return out + "\"";
}

std::string Repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Markups text with one markup, id 5, named "Secret".
const char kSecretMarkups[] =
    R"({"version": 1, "markups": [{"id": "5", "name": "Secret", "text": "t", "position": [0, 0, 0], "attached": true}]})";

// A page from the web saves and loads markups through no spelling of a
// location as a file: not relative ones whose ".." climb out of a URL to
// the browser's working folder's root, not with a scheme in another case or
// with backslashes, not percent-escaped, not as device or network paths.
// Each is refused with an error call; no file is made, changed or read.
TEST_F(BrowserPage, AWebPageReachesNoFileThroughUrlText) {
  ASSERT_GT(ServerPort(), 0);
  ScratchFolder dir;  // the browser's working folder, so ".." lead to its drive's root
  std::wstring existing = dir.Write(L"existing.json", kSecretMarkups);
  std::string below;  // the folder from its drive's root, with slashes
  for (wchar_t c : dir.path().substr(3)) below += c == L'\\' ? '/' : char(c);
  std::string backslashed;
  for (char c : below) backslashed += c == '/' ? '\\' : c;
  const std::string up = Repeated("../", 30);
  const std::string spellings[] = {
      up + below + "a.json",
      "http://evil.example/" + up + below + "b.json",
      "https:" + Repeated("..\\", 30) + backslashed + "c.json",
      "HTTP:" + up + below + "d.json",
      "Http://127.0.0.1:" + std::to_string(ServerPort()) + "/" + up + below + "e.json",
      Repeated("%2e%2e/", 30) + below + "f.json",
      Repeated(".%2E/", 30) + below + "g.json",
      "\\\\?\\" + Utf8Path(dir.Path(L"h.json")),
      "\\\\.\\" + Utf8Path(dir.Path(L"i.json")),
      "\\\\127.0.0.1\\c$\\" + backslashed + "j.json",
      "file:///" + Utf8Path(dir.Path(L"k.json")),
      up + below + "existing.json",
  };
  std::string page = ScriptedPage("http://127.0.0.1:" + std::to_string(ServerPort()) + "/site/page.html");
  for (const std::string& location : spellings) page += "call v SaveCollaboration \"\" " + Quoted(location) + " 0\n";
  for (const std::string& location : {up + below + "existing.json", "http://evil.example/" + up + below + "existing.json",
                                      "HTTPS:" + Repeated("..\\", 30) + backslashed + "existing.json"})
    page += "call v LoadCollaboration \"\" " + Quoted(location) + " 0\n";
  page += "call v SelectMarkup 5 1\ncall v GetSceneText\n";
  BrowserRun run = RunPage(page, dir.path().c_str());
  SCOPED_TRACE(run.report);
  EXPECT_EQ(0u, run.exitCode);
  size_t refused = 0;
  for (size_t at = 0; (at = run.report.find("call v SaveCollaboration 0x80004005\n", at)) != std::string::npos; ++at)
    ++refused;
  EXPECT_EQ(std::size(spellings), refused);
  refused = 0;
  for (size_t at = 0; (at = run.report.find("call v LoadCollaboration 0x80004005\n", at)) != std::string::npos; ++at)
    ++refused;
  EXPECT_EQ(3u, refused);
  EXPECT_TRUE(run.Has("call v SelectMarkup 0x80004005"));
  EXPECT_FALSE(run.Contains("Secret"));
  EXPECT_FALSE(run.Contains("FinishedSavingToServer(true)"));
  EXPECT_EQ(kSecretMarkups, dir.Read(L"existing.json"));
  // Nothing new in the folder, or on the drive's root where ".." would end.
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(dir.Path(L"*").c_str(), &found);
  ASSERT_NE(INVALID_HANDLE_VALUE, find);
  std::vector<std::wstring> names;
  do {
    std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  EXPECT_EQ(std::vector<std::wstring>{L"existing.json"}, names);
}

// A page from the web learns no local path: a picture converted to a scene
// for markups keeps its URL as the source, in progress texts and all.
TEST_F(BrowserScript, AWebPageIsToldNoLocalPathOfAConvertedPicture) {
  ASSERT_GT(ServerPort(), 0);
  ServedModels served;
  const std::string markups = Quoted(kSecretMarkups);
  BrowserRun run = RunPage(ScriptedPage(served.Url("index.html")) +
                           "call v SetSource CesiumLogoFlat.png\n"
                           "wait-url v SceneLoaded(true) 60000\n"
                           "call v LoadCollaboration " + markups + " \"\" 0\n"
                           "wait-url v SceneLoaded(true) 60000\n"
                           "call v GetSource\n"
                           "call v SelectMarkup 5 1\n");
  SCOPED_TRACE(run.report);
  EXPECT_EQ(0u, run.exitCode);
  EXPECT_TRUE(run.Has("call v LoadCollaboration 0x00000000"));
  EXPECT_TRUE(run.Has("call v SelectMarkup 0x00000000"));  // the markups were loaded into the converted scene
  EXPECT_EQ(served.Url("CesiumLogoFlat.png"), run.Value("v GetSource"));
  EXPECT_TRUE(run.Contains(".Progress("));
  for (const char* local : {"convertedFromBitmap", "Lumiscope-", "\\\\users\\\\"})
    EXPECT_FALSE(run.Contains(local)) << local;
}

// The port of the tests' fault server (tests/servers/fault_server.py).
// A web page's error texts quote a file's content, or a server's status,
// only for files of the page's own origin, after redirects: a location of
// another server, or one of its own that redirects to another, gives a plain
// reason.
TEST_F(BrowserPage, ErrorTextsQuoteOnlyFilesOfThePagesOwnOrigin) {
  ASSERT_GT(ServerPort(), 0);
  ASSERT_GT(FaultServerPort(), 0);
  std::wstring site = UniqueSiteName(L"secret");
  std::wstring folder = ServerFolder() + L"www\\" + site + L"\\";
  ScratchFolder scratch;
  std::wstring file = scratch.Write(L"secret.obj", "v INTRANET-SECRET-TOKEN 0 0\n");
  CreateDirectoryW(folder.c_str(), nullptr);
  ASSERT_TRUE(CopyFileW(file.c_str(), (folder + L"secret.obj").c_str(), FALSE));
  const std::string web = "http://127.0.0.1:" + std::to_string(ServerPort());
  const std::string other = "http://127.0.0.1:" + std::to_string(FaultServerPort());
  const std::string secret = web + "/" + Narrow(site) + "/secret.obj";
  struct Case {
    std::string page, source;
    bool quotes;
  } cases[] = {
      {web + "/page.html", secret, true},
      {other + "/page.html", secret, false},
      {other + "/page.html", other + "/to?" + secret, false},
      {other + "/page.html", web + "/" + Narrow(site) + "/missing.obj", false},
  };
  for (const Case& c : cases) {
    BrowserRun run = RunPage(ScriptedPage(c.page) + "call v SetSource " + c.source + "\nwait-url v SceneLoaded( 60000\n");
    SCOPED_TRACE(run.report);
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_TRUE(run.Has(std::string(kToPage) + "SceneLoaded(false)"));
    EXPECT_TRUE(run.Contains(".UnhandledError(-2147467259, \""));
    EXPECT_EQ(c.quotes, run.Contains("INTRANET-SECRET-TOKEN"));
    if (!c.quotes) {
      EXPECT_FALSE(run.Contains("answered"));  // no status of another server either
    }
  }
  DeleteTree(folder);
}

// The page learns a picked node by a number that is not where the node
// lives: a count, far below any address of the process's heap.
TEST_F(BrowserScript, SelectionChangedNamesTheNodeByANumber) {
  BrowserRun run = RunPage(ScriptedPage(FileUrl(GltfModel())) +
                           "call v SetSource BoxTextured.gltf\n"
                           "wait-url v SceneLoaded(true) 60000\n"
                           "click v 160 120\n"
                           "wait-url v SelectionChanged( 20000\n");
  SCOPED_TRACE(run.report);
  ASSERT_EQ(0u, run.exitCode);
  const std::string call = std::string(kToPage) + "SelectionChanged(";
  size_t at = run.report.find(call);
  ASSERT_NE(std::string::npos, at);
  long long handle = std::atoll(run.report.c_str() + at + call.size());
  EXPECT_GT(handle, 0);
  EXPECT_LT(handle, 65536);
}

// A view state of degenerate vectors (every value -1) is refused as a whole:
// the camera reads back as it was.
TEST_F(BrowserScript, DegenerateViewStateLeavesTheCameraAsItWas) {
  std::string minusOnes;
  for (int i = 0; i < 29; ++i) minusOnes += i ? " -1" : "-1";
  BrowserRun run = RunPage(ScriptedPage(FileUrl(GltfModel())) +
                           "call v SetSource BoxTextured.gltf\n"
                           "wait-url v SceneLoaded(true) 60000\n"
                           "call v GetViewState\n"
                           "call v SetViewState " + minusOnes + "\n"
                           "call v GetViewState\n");
  SCOPED_TRACE(run.report);
  ASSERT_EQ(0u, run.exitCode);
  const std::string line = "call v GetViewState 0x00000000 = ";
  size_t first = run.report.find(line), second = run.report.rfind(line);
  ASSERT_NE(std::string::npos, first);
  ASSERT_NE(first, second);
  auto value = [&](size_t at) { return run.report.substr(at, run.report.find('\n', at) - at); };
  EXPECT_EQ(value(first), value(second));
}

// However often a browser asks for the scriptable instance without the
// interface, in however many elements, the installer starts once.
TEST_F(BrowserPage, TheInstallerStartsOncePerProcess) {
  DWORD processes = 0;
  BrowserRun run = RunPage("page http://pages.test/viewer.html\n"
                           "embed v 320 240 ID=viewer1\n"
                           "embed w 320 240 ID=viewer2\n" +
                               Repeated("scriptable-instance v\n", 6) + Repeated("scriptable-instance w\n", 4),
                           nullptr, &processes);
  SCOPED_TRACE(run.report);
  EXPECT_EQ(0u, run.exitCode);
  EXPECT_TRUE(run.Has("scriptable-instance w 0 object"));
  EXPECT_EQ(2u, processes);  // the browser and one installer
}

}  // namespace

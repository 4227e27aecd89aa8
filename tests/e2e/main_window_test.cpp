// The interactive main window end to end: tessary.exe started without a
// command, its lists, trees and tabs read and driven from this process the
// way a UI-automation tool does, on a product whose plug-ins folder holds the
// test plug-ins.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they build on.
#include <commctrl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/remote_controls.h"
#include "tests/e2e/support.h"
#include "tests/support/scratch_folder.h"

namespace {
const wchar_t kSettingsKey[] = L"Software\\Vantrel\\Tessary";
// Child window ids of the main window.
const int kComboId = 1101, kTabId = 1102, kModuleListId = 1103, kPluginListId = 1104, kFormatListId = 1105,
          kModuleTreeId = 1106, kPluginTreeId = 1107, kLogTreeId = 1108, kWaitNoteId = 1109;
const UINT kShowLogCommand = 40011, kAdvancedCommand = 40010, kInternetUpdateCommand = 40005;

// The settings live under both roots, the machine's read first.
void SetSetting(const wchar_t* name, const std::wstring& value) {
  WriteRegString(HKEY_LOCAL_MACHINE, kSettingsKey, name, value);
  WriteRegString(HKEY_CURRENT_USER, kSettingsKey, name, value);
}
void ClearSettings() {
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kSettingsKey);
  RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey);
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A product "Viewer" whose plug-ins folder holds copies of the named test plug-ins.
class PluginProduct {
 public:
  PluginProduct(const ScratchFolder& where, const std::vector<std::wstring>& plugins)
      : product_(where, L"Viewer", {}) {
    plugins_ = product_.Path(L"plugins");
    WriteRegString(HKEY_CURRENT_USER, product_.key().c_str(), L"PluginsPath", plugins_);
    for (const std::wstring& name : plugins) Add(name, name);
  }
  // A copy of a test plug-in under another name.
  void Add(const std::wstring& testPlugin, const std::wstring& name) const {
    CopyFileW((TestPluginFolder() + testPlugin + L".w5p").c_str(), (plugins_ + L"\\" + name + L".w5p").c_str(), FALSE);
  }
  // A ".w5p" file that is no library at all.
  void AddGarbage(const std::wstring& name) const {
    HANDLE f = CreateFileW((plugins_ + L"\\" + name + L".w5p").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written;
    const char text[] = "This is a text file, not a library.";
    WriteFile(f, text, sizeof text - 1, &written, nullptr);
    CloseHandle(f);
  }
  const std::wstring& plugins() const { return plugins_; }
  std::wstring config() const { return plugins_ + L"\\$plugin$.cfg"; }

 private:
  TestProduct product_;
  std::wstring plugins_;
};

// One interactive run of tessary.exe and the windows of its main window.
class Window {
 public:
  explicit Window(const TessaryCopy& tessary, const std::wstring& arguments = L"") {
    process_ = tessary.Start(arguments);
    DWORD pid = GetProcessId(process_);
    main = WaitForWindow(pid, L"Tessary", 30000);
    if (!main) return;
    combo = FindChildById(main, kComboId);
    tab = FindChildById(main, kTabId);
    modules = FindChildById(main, kModuleListId);
    plugins = FindChildById(main, kPluginListId);
    formats = FindChildById(main, kFormatListId);
    moduleTree = FindChildById(main, kModuleTreeId);
    pluginTree = FindChildById(main, kPluginTreeId);
    logTree = FindChildById(main, kLogTreeId);
    waitNote = FindChildById(main, kWaitNoteId);
  }
  ~Window() {
    if (process_ && WaitExit(process_, 0) == 0xDEAD) {
      TerminateProcess(process_, 1);
      WaitExit(process_, 10000);
    }
    if (process_) CloseHandle(process_);
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Waits until the probe has listed `records` plug-ins and ended.
  bool WaitForProbe(int records, DWORD timeoutMs = 30000) const {
    DWORD start = GetTickCount();
    while (GetTickCount() - start < timeoutMs) {
      int rows = static_cast<int>(SendMessageW(plugins, LVM_GETITEMCOUNT, 0, 0) +
                                  SendMessageW(modules, LVM_GETITEMCOUNT, 0, 0));
      if (rows == records && IsWindowEnabled(combo)) return true;
      Sleep(100);
    }
    return false;
  }
  // Closes the window and waits for the program's end; its exit code.
  DWORD Close(DWORD timeoutMs = 30000) const {
    PostMessageW(main, WM_CLOSE, 0, 0);
    return WaitExit(process_, timeoutMs);
  }
  int CurrentTab() const { return static_cast<int>(SendMessageW(tab, TCM_GETCURSEL, 0, 0)); }
  HANDLE process() const { return process_; }

  HWND main = nullptr, combo = nullptr, tab = nullptr, modules = nullptr, plugins = nullptr, formats = nullptr;
  HWND moduleTree = nullptr, pluginTree = nullptr, logTree = nullptr, waitNote = nullptr;

 private:
  HANDLE process_ = nullptr;
};

std::vector<std::wstring> Column(const std::vector<ListRow>& rows, size_t column) {
  std::vector<std::wstring> texts;
  for (const ListRow& r : rows) texts.push_back(column < r.cells.size() ? r.cells[column] : L"<none>");
  return texts;
}

std::wstring WindowText(HWND window) {
  wchar_t text[512] = L"";
  SendMessageW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
  return text;
}

// A click on the row's first cell gives it the focus (in the Modules and
// Plugins lists a double-click does nothing more).
bool SelectRow(HWND list, int row) { return DoubleClickListRow(list, row); }

bool HasDirectionControl(const std::wstring& text) {
  for (wchar_t c : text)
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C)
      return true;
  return false;
}

bool HasLine(const std::vector<TreeLine>& lines, const std::wstring& start) {
  for (const TreeLine& l : lines)
    if (l.text.compare(0, start.size(), start) == 0) return true;
  return false;
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearSettings(); }
  void TearDown() override { ClearSettings(); }

  ScratchFolder dir_;
  TessaryCopy tessary_;
};

TEST_F(MainWindowTest, ListsShowEveryProbedPluginWithItsColumnsDetailsAndJumps) {
  PluginProduct product(dir_, {L"module", L"register", L"register_8b", L"missing_dep", L"api_8b"});
  Window w(tessary_);
  ASSERT_TRUE(w.main);
  ASSERT_TRUE(w.WaitForProbe(5));

  EXPECT_EQ(WindowText(w.main), L"Tessary - " + product.plugins());
  EXPECT_EQ(WindowText(w.combo), L"Viewer Ver.5.0");
  EXPECT_EQ(TabTexts(w.tab), (std::vector<std::wstring>{L"Modules", L"Plugins", L"File Formats"}));

  EXPECT_EQ(ListHeaders(w.plugins), (std::vector<std::wstring>{L"Plugin", L"Description", L"Version"}));
  EXPECT_EQ(ListHeaders(w.modules), (std::vector<std::wstring>{L"Module", L"Description", L"Plugin", L"Version"}));
  EXPECT_EQ(ListHeaders(w.formats), (std::vector<std::wstring>{L"File Format", L"Extension", L"Type", L"Import",
                                                               L"Export", L"Plugin"}));

  std::vector<ListRow> plugins = ReadListView(w.plugins);
  ASSERT_EQ(plugins.size(), 4u);
  // Sorted by the first column as they arrive; a failed load says why.
  EXPECT_EQ(Column(plugins, 0), (std::vector<std::wstring>{L"api_8b.w5p", L"missing_dep.w5p", L"register.w5p",
                                                          L"register_8b.w5p"}));
  EXPECT_EQ(plugins[0].cells[1], L"Version test, interface 8b");
  EXPECT_EQ(plugins[0].cells[2], L"1.2.3");
  EXPECT_EQ(plugins[1].cells[2], L"Can't load W5P");
  for (const ListRow& row : plugins) EXPECT_TRUE(row.checked) << Narrow(row.cells[0]);

  std::vector<ListRow> modules = ReadListView(w.modules);
  ASSERT_EQ(modules.size(), 1u);
  EXPECT_EQ(modules[0].cells[0], L"Test Module");
  EXPECT_EQ(modules[0].cells[2], L"module.w5p");

  std::vector<ListRow> formats = ReadListView(w.formats);
  ASSERT_EQ(formats.size(), 6u);
  int first = -1;
  for (size_t i = 0; i < formats.size(); ++i)
    if (formats[i].cells[0] == L"First" && formats[i].cells[5] == L"register.w5p") first = static_cast<int>(i);
  ASSERT_GE(first, 0);
  EXPECT_EQ(formats[first].cells, (std::vector<std::wstring>{L"First", L"obj,3ds", L"Scene", L"Yes", L"Yes",
                                                              L"register.w5p"}));

  // The focused row's details: its file types, then a double-click on one
  // of them jumps to its row on the File Formats tab.
  SelectRow(w.plugins, 2);
  std::vector<TreeLine> details = ReadTreeView(w.pluginTree);
  ASSERT_FALSE(details.empty());
  EXPECT_EQ(details[0].text, L"File Formats");
  EXPECT_EQ(details[1].depth, 1);
  EXPECT_TRUE(HasLine(details, L"First [obj,3ds] Import/Export"));
  EXPECT_TRUE(HasLine(details, L"Second [sec] Import"));

  // A failed load's details start with the system's text for its error.
  SelectRow(w.plugins, 1);
  details = ReadTreeView(w.pluginTree);
  ASSERT_FALSE(details.empty());
  EXPECT_FALSE(details[0].text.empty());
  EXPECT_EQ(details[0].text.find_first_of(L"\r\n"), std::wstring::npos);

  // From a file type to its owner, which is a module.
  int moduleFormat = -1;
  for (size_t i = 0; i < formats.size(); ++i)
    if (formats[i].cells[5] == L"module.w5p") moduleFormat = static_cast<int>(i);
  if (moduleFormat >= 0) {
    DoubleClickListRow(w.formats, moduleFormat);
    EXPECT_EQ(w.CurrentTab(), 0);
  }
  DoubleClickListRow(w.formats, first);
  EXPECT_EQ(w.CurrentTab(), 1);
  EXPECT_EQ(SelectedListRow(w.plugins), FindListRow(w.plugins, L"register.w5p"));

  EXPECT_EQ(w.Close(), 0u);
}

TEST_F(MainWindowTest, TickingWritesTheConfigurationAndRecolorsConflictsAndARestartShowsTheSameState) {
  PluginProduct product(dir_, {L"register", L"register_8b", L"api_8b"});
  SetSetting(L"CurrentTab", L"2");  // the File Formats tab, where the colours show
  const COLORREF kConflict = RGB(255, 128, 128);
  // "Second" claims "sec", which only the other plug-in claims too.
  auto secondOfRegister = [](HWND formats) {
    std::vector<ListRow> rows = ReadListView(formats);
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].cells[0] == L"Second" && rows[i].cells[5] == L"register.w5p") return static_cast<int>(i);
    return -1;
  };
  {
    Window w(tessary_);
    ASSERT_TRUE(w.main);
    ASSERT_TRUE(w.WaitForProbe(3));
    EXPECT_EQ(w.CurrentTab(), 2);
    Sleep(300);
    int row = secondOfRegister(w.formats);
    ASSERT_GE(row, 0);
    // Both plug-ins register "sec": the extension cell is marked.
    EXPECT_EQ(ListCellColour(w.formats, row, 1), kConflict);
    EXPECT_NE(ListCellColour(w.formats, row, 2), kConflict);

    int other = FindListRow(w.plugins, L"register_8b.w5p");
    ASSERT_GE(other, 0);
    ASSERT_TRUE(SetListCheck(w.plugins, other, false));
    Sleep(300);
    EXPECT_NE(ListCellColour(w.formats, row, 1), kConflict);
    std::string config = dir_.Read(L"Viewer\\plugins\\$plugin$.cfg");
    EXPECT_NE(config.find("register_8b.w5p"), std::string::npos) << config;
    EXPECT_EQ(config.find("api_8b.w5p"), std::string::npos) << config;
    EXPECT_EQ(w.Close(), 0u);
  }
  {
    Window w(tessary_);
    ASSERT_TRUE(w.main);
    ASSERT_TRUE(w.WaitForProbe(3));
    std::vector<ListRow> plugins = ReadListView(w.plugins);
    ASSERT_EQ(plugins.size(), 3u);
    EXPECT_TRUE(plugins[0].checked);   // api_8b
    EXPECT_TRUE(plugins[1].checked);   // register
    EXPECT_FALSE(plugins[2].checked);  // register_8b
    Sleep(300);
    EXPECT_NE(ListCellColour(w.formats, secondOfRegister(w.formats), 1), kConflict);

    // Ticked again: nothing is disabled, so the file goes.
    ASSERT_TRUE(SetListCheck(w.plugins, 2, true));
    Sleep(300);
    EXPECT_FALSE(Exists(product.config()));
    EXPECT_EQ(ListCellColour(w.formats, secondOfRegister(w.formats), 1), kConflict);
    EXPECT_EQ(w.Close(), 0u);
  }
}

TEST_F(MainWindowTest, AChangeThatCannotBeSavedIsTakenBackOnScreenAndLogged) {
  PluginProduct product(dir_, {L"register", L"api_8b"});
  // A folder where the file must go: the write fails as on a read-only folder.
  ASSERT_TRUE(CreateDirectoryW(product.config().c_str(), nullptr));
  SetSetting(L"ShowLog", L"1");
  Window w(tessary_);
  ASSERT_TRUE(w.main);
  ASSERT_TRUE(w.WaitForProbe(2));
  ASSERT_TRUE(SetListCheck(w.plugins, 0, false));
  Sleep(300);
  EXPECT_TRUE(ReadListView(w.plugins)[0].checked);
  EXPECT_TRUE(HasLine(ReadTreeView(w.logTree), L"!Plug-in settings not saved"));
  // File types too.
  ASSERT_TRUE(SetListCheck(w.formats, 0, false));
  Sleep(300);
  EXPECT_TRUE(ReadListView(w.formats)[0].checked);
  EXPECT_EQ(w.Close(), 0u);
}

TEST_F(MainWindowTest, HeaderClicksSortEachColumnBothWays) {
  PluginProduct product(dir_, {L"api_00", L"api_8b", L"deps", L"register", L"register_8b", L"missing_dep", L"noentry"});
  Window w(tessary_);
  ASSERT_TRUE(w.main);
  ASSERT_TRUE(w.WaitForProbe(7));

  auto lower = [](std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(towlower(c));
    return s;
  };
  auto sortedBy = [&](HWND list, size_t column, bool descending) {
    std::vector<std::wstring> texts = Column(ReadListView(list), column), expected = texts;
    std::stable_sort(expected.begin(), expected.end(), [&](const std::wstring& a, const std::wstring& b) {
      return descending ? lower(b) < lower(a) : lower(a) < lower(b);
    });
    bool ok = true;
    for (size_t i = 0; i < texts.size(); ++i) ok = ok && lower(texts[i]) == lower(expected[i]);
    return ok;
  };
  // Case-insensitive text columns: the same column twice turns the order round;
  // another column keeps the direction.
  struct Click {
    HWND list;
    int column;
    bool descending;
  } clicks[] = {
      {w.plugins, 0, false}, {w.plugins, 0, true}, {w.plugins, 1, true}, {w.plugins, 1, false},
      {w.formats, 5, false}, {w.formats, 1, false}, {w.formats, 1, true}, {w.formats, 0, true},
  };
  for (const Click& c : clicks) {
    ASSERT_TRUE(ClickListHeader(c.list, c.column));
    EXPECT_TRUE(sortedBy(c.list, c.column, c.descending))
        << "column " << c.column << (c.descending ? " descending" : " ascending");
  }
  EXPECT_EQ(w.Close(), 0u);
}

TEST_F(MainWindowTest, TheLogTabShowsDiscoveryAndProbeLinesAndCanBeHidden) {
  PluginProduct product(dir_, {L"api_00", L"register"});
  // A product left out by -o: discovery says so before the window exists.
  TestProduct other(dir_, L"Other", {});
  SetSetting(L"ShowLog", L"1");
  SetSetting(L"CurrentTab", L"3");  // never restored: the Log tab is not a start tab
  Window w(tessary_, L"-o Viewer");
  ASSERT_TRUE(w.main);
  ASSERT_TRUE(w.WaitForProbe(2));
  EXPECT_EQ(w.CurrentTab(), 0);
  EXPECT_EQ(TabTexts(w.tab).size(), 4u);
  std::vector<TreeLine> log = ReadTreeView(w.logTree);
  // Discovery ran before the window existed; its lines waited for the tab.
  EXPECT_TRUE(HasLine(log, L"Other Ver.5.0 - Ignored"));
  EXPECT_TRUE(HasLine(log, L"DummyCall<api_00.w5p>"));
  for (const TreeLine& l : log) EXPECT_FALSE(l.text.empty());

  SendMessageW(w.main, WM_COMMAND, kShowLogCommand, 0);
  EXPECT_EQ(TabTexts(w.tab).size(), 3u);
  EXPECT_EQ(w.Close(), 0u);
  std::wstring showLog;
  ASSERT_TRUE(ReadRegString(HKEY_CURRENT_USER, kSettingsKey, L"ShowLog", &showLog));
  EXPECT_EQ(showLog, L"0");
}

TEST_F(MainWindowTest, PlacementViewAndColumnWidthsAreRestoredOnTheNextStart) {
  PluginProduct product(dir_, {L"api_8b"});
  {
    Window w(tessary_);
    ASSERT_TRUE(w.main);
    ASSERT_TRUE(w.WaitForProbe(1));
    SetWindowPos(w.main, nullptr, 100, 120, 640, 480, SWP_NOZORDER);
    SendMessageW(w.main, WM_COMMAND, kAdvancedCommand, 0);
    EXPECT_EQ(ListHeaders(w.plugins).size(), 6u);
    SendMessageW(w.plugins, LVM_SETCOLUMNWIDTH, 1, 222);
    EXPECT_EQ(w.Close(), 0u);
  }
  {
    Window w(tessary_);
    ASSERT_TRUE(w.main);
    ASSERT_TRUE(w.WaitForProbe(1));
    RECT r;
    GetWindowRect(w.main, &r);
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.top, 120);
    EXPECT_EQ(r.right - r.left, 640);
    EXPECT_EQ(r.bottom - r.top, 480);
    EXPECT_EQ(ListHeaders(w.plugins),
              (std::vector<std::wstring>{L"Plugin", L"Description", L"Version", L"Size", L"Date", L"API"}));
    EXPECT_EQ(SendMessageW(w.plugins, LVM_GETCOLUMNWIDTH, 1, 0), 222);
    std::vector<ListRow> rows = ReadListView(w.plugins);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].cells[5], L"0x8B");
    // Back to the simple view: the widths survive the round trip.
    SendMessageW(w.main, WM_COMMAND, kAdvancedCommand, 0);
    EXPECT_EQ(ListHeaders(w.plugins).size(), 3u);
    EXPECT_EQ(SendMessageW(w.plugins, LVM_GETCOLUMNWIDTH, 1, 0), 222);
    // Minimised at the end: the last normal placement stays.
    ShowWindow(w.main, SW_MINIMIZE);
    Sleep(300);
    EXPECT_EQ(w.Close(), 0u);
  }
  std::wstring x, maximized;
  ASSERT_TRUE(ReadRegString(HKEY_CURRENT_USER, kSettingsKey, L"WindowPosX", &x));
  ASSERT_TRUE(ReadRegString(HKEY_CURRENT_USER, kSettingsKey, L"WindowMaximized", &maximized));
  EXPECT_EQ(x, L"100");
  EXPECT_EQ(maximized, L"0");
}

TEST_F(MainWindowTest, TheSplitterBetweenListAndDetailsIsDraggedWithinItsLimitsAndKept) {
  PluginProduct product(dir_, {L"api_8b"});
  SetSetting(L"CurrentTab", L"1");
  auto bottomOf = [](HWND main, HWND child) {
    RECT r;
    GetWindowRect(child, &r);
    POINT p = {r.left, r.bottom};
    ScreenToClient(main, &p);
    return static_cast<int>(p.y);
  };
  auto drag = [](HWND main, int fromY, int toY) {
    SendMessageW(main, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(200, fromY));
    SendMessageW(main, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(200, toY));
    SendMessageW(main, WM_LBUTTONUP, 0, MAKELPARAM(200, toY));
  };
  int kept = 0;
  {
    Window w(tessary_);
    ASSERT_TRUE(w.main);
    ASSERT_TRUE(w.WaitForProbe(1));
    RECT client;
    GetClientRect(w.main, &client);
    int bottom = bottomOf(w.main, w.plugins);
    // The first start puts the split in the middle.
    EXPECT_NEAR(bottom, client.bottom / 2 + 30, 2);
    drag(w.main, bottom + 5, bottom + 45);
    EXPECT_EQ(bottomOf(w.main, w.plugins), bottom + 40);
    EXPECT_EQ(bottomOf(w.main, w.modules), bottom + 40);
    // Beyond the limit nothing moves; a press outside the gap drags nothing.
    drag(w.main, bottom + 45, client.bottom - 10);
    EXPECT_EQ(bottomOf(w.main, w.plugins), bottom + 40);
    drag(w.main, bottom + 60, bottom + 20);
    EXPECT_EQ(bottomOf(w.main, w.plugins), bottom + 40);
    kept = bottom + 40;
    EXPECT_EQ(w.Close(), 0u);
  }
  Window w(tessary_);
  ASSERT_TRUE(w.main);
  ASSERT_TRUE(w.WaitForProbe(1));
  EXPECT_EQ(bottomOf(w.main, w.plugins), kept);
  EXPECT_EQ(w.Close(), 0u);
}

TEST_F(MainWindowTest, AFileThatIsNoLibraryNamesItselfInItsDetails) {
  PluginProduct product(dir_, {L"api_8b"});
  product.AddGarbage(L"notaplugin");
  Window w(tessary_);
  ASSERT_TRUE(w.main);
  ASSERT_TRUE(w.WaitForProbe(2));
  int row = FindListRow(w.plugins, L"notaplugin.w5p");
  ASSERT_GE(row, 0);
  EXPECT_EQ(ReadListView(w.plugins)[row].cells[2], L"Can't load W5P");
  SelectRow(w.plugins, row);
  std::vector<TreeLine> details = ReadTreeView(w.pluginTree);
  ASSERT_FALSE(details.empty());
  // The system's text for a bad image has a place for the file: it is filled.
  EXPECT_NE(details[0].text.find(product.plugins() + L"\\notaplugin.w5p"), std::wstring::npos) << Narrow(details[0].text);
  EXPECT_EQ(details[0].text.find(L"%1"), std::wstring::npos) << Narrow(details[0].text);
  EXPECT_EQ(w.Close(), 0u);
}

// A name that turns the text round (a right-to-left override first) would
// show reversed and, in the Log tab, reverse the rest of its line: every
// direction control of a plug-in's name shows as a mark instead.
TEST_F(MainWindowTest, DirectionControlsInPlugInNamesShowAsMarksInListsDetailsAndLog) {
  PluginProduct product(dir_, {});
  struct Case {
    const wchar_t* testPlugin;  // its behaviour follows the name's "api_8b", "register"
    std::wstring name, shown;
  } cases[] = {
      {L"api_00", L"\u202E" L"api_00", L"[U+202E]api_00"},
      {L"api_8b", L"api_8b\u2067x\u2069", L"api_8b[U+2067]x[U+2069]"},
      {L"register", L"reg\u200F" L"ister\u061C\u202A", L"reg[U+200F]ister[U+061C][U+202A]"},
  };
  for (const Case& c : cases) product.Add(c.testPlugin, c.name);
  product.AddGarbage(L"\u202E" L"bad\u200E");
  SetSetting(L"ShowLog", L"1");
  Window w(tessary_);
  ASSERT_TRUE(w.main);
  ASSERT_TRUE(w.WaitForProbe(4));

  std::vector<ListRow> plugins = ReadListView(w.plugins), formats = ReadListView(w.formats);
  for (const Case& c : cases) EXPECT_GE(FindListRow(w.plugins, c.shown + L".w5p"), 0) << Narrow(c.shown);
  for (const std::vector<ListRow>* rows : {&plugins, &formats})
    for (const ListRow& row : *rows)
      for (const std::wstring& cell : row.cells) EXPECT_FALSE(HasDirectionControl(cell)) << Narrow(cell);
  ASSERT_FALSE(formats.empty());
  EXPECT_EQ(formats[0].cells[5], cases[2].shown + L".w5p");

  int bad = FindListRow(w.plugins, L"[U+202E]bad[U+200E].w5p");
  ASSERT_GE(bad, 0);
  SelectRow(w.plugins, bad);
  std::vector<TreeLine> details = ReadTreeView(w.pluginTree);
  ASSERT_FALSE(details.empty());
  EXPECT_NE(details[0].text.find(L"[U+202E]bad[U+200E].w5p"), std::wstring::npos) << Narrow(details[0].text);
  EXPECT_FALSE(HasDirectionControl(details[0].text));

  std::vector<TreeLine> log = ReadTreeView(w.logTree);
  EXPECT_TRUE(HasLine(log, L"DummyCall<[U+202E]api_00.w5p>"));
  EXPECT_TRUE(HasLine(log, L"[U+202E]api_00 detached: "));
  for (const TreeLine& l : log) EXPECT_FALSE(HasDirectionControl(l.text)) << Narrow(l.text);
  EXPECT_EQ(w.Close(), 0u);
}

// While a plug-in keeps the probe waiting, the window says which one and for
// how long; the note goes when the plug-in returns.
TEST_F(MainWindowTest, APlugInThatKeepsTheProbeWaitingIsNamedWithItsTimeUntilItReturns) {
  PluginProduct product(dir_, {L"api_8b", L"held_21", L"register"});
  Window w(tessary_);
  ASSERT_TRUE(w.main);
  ASSERT_TRUE(w.waitNote);
  const std::wstring prefix = L"Waiting for held_21.w5p for ";
  // The seconds of the note, or -1 while it does not show the plug-in.
  auto seconds = [&]() {
    std::wstring text = WindowText(w.waitNote);
    if (!IsWindowVisible(w.waitNote) || text.compare(0, prefix.size(), prefix) != 0) return -1;
    return _wtoi(text.c_str() + prefix.size());
  };
  auto waitFor = [](auto condition) {
    for (int i = 0; i < 600 && !condition(); ++i) Sleep(50);
    return condition();
  };
  int first = -1;
  ASSERT_TRUE(waitFor([&] { return (first = seconds()) >= 0; })) << Narrow(WindowText(w.waitNote));
  EXPECT_TRUE(waitFor([&] { return seconds() > first; })) << Narrow(WindowText(w.waitNote));
  EXPECT_EQ(WindowText(w.waitNote).back(), L's');
  EXPECT_FALSE(IsWindowEnabled(w.combo));
  // The note takes its own room below the tabs, which keep their width.
  RECT tab, note, client;
  GetWindowRect(w.tab, &tab);
  GetWindowRect(w.waitNote, &note);
  EXPECT_LE(tab.bottom, note.top);
  MapWindowPoints(nullptr, w.main, reinterpret_cast<POINT*>(&tab), 2);
  GetClientRect(w.main, &client);
  EXPECT_EQ(tab.left, 0);
  EXPECT_EQ(tab.right, client.right);

  dir_.Write(L"Viewer\\plugins\\go", "");
  ASSERT_TRUE(w.WaitForProbe(3));
  EXPECT_FALSE(IsWindowVisible(w.waitNote));
  // Its room is given back.
  GetWindowRect(w.tab, &tab);
  POINT bottom = {0, tab.bottom};
  ScreenToClient(w.main, &bottom);
  EXPECT_EQ(bottom.y, client.bottom);
  EXPECT_EQ(w.Close(), 0u);
}

TEST_F(MainWindowTest, TheSplitKeepsItsShareOfTheHeightWhenResizedAndOnTheNextStart) {
  PluginProduct product(dir_, {L"api_8b"});
  SetSetting(L"CurrentTab", L"1");
  // The split position in the tab control (the list's bottom) and the
  // main window's client height.
  auto split = [](const Window& w, int* height) {
    RECT r, client;
    GetWindowRect(w.plugins, &r);
    POINT p = {r.left, r.bottom};
    ScreenToClient(w.tab, &p);
    GetClientRect(w.main, &client);
    *height = client.bottom;
    return static_cast<int>(p.y);
  };
  double share = 0;
  {
    Window w(tessary_);
    ASSERT_TRUE(w.main);
    ASSERT_TRUE(w.WaitForProbe(1));
    int h0, y0 = split(w, &h0);
    SetWindowPos(w.main, nullptr, 0, 0, 1000, 950, SWP_NOZORDER | SWP_NOMOVE);
    int h1, y1 = split(w, &h1);
    ASSERT_GT(h1, h0 + 200);
    EXPECT_NEAR(y1, static_cast<double>(y0) * h1 / h0, 1.0) << y0 << "/" << h0 << " became " << y1 << "/" << h1;
    // Back and forth: no drift.
    for (int i = 0; i < 10; ++i) {
      SetWindowPos(w.main, nullptr, 0, 0, 700, 500 + 37 * i, SWP_NOZORDER | SWP_NOMOVE);
      SetWindowPos(w.main, nullptr, 0, 0, 1000, 950, SWP_NOZORDER | SWP_NOMOVE);
    }
    EXPECT_NEAR(split(w, &h1), y1, 1);
    share = static_cast<double>(y1) / h1;
    EXPECT_EQ(w.Close(), 0u);
  }
  {
    // The same size: the same place.
    Window w(tessary_);
    ASSERT_TRUE(w.main);
    ASSERT_TRUE(w.WaitForProbe(1));
    int h, y = split(w, &h);
    EXPECT_NEAR(y, share * h, 1.0);
    EXPECT_EQ(w.Close(), 0u);
  }
  // Another size than the one the split was saved in: the same share.
  SetSetting(L"WindowSizeY", L"600");
  Window w(tessary_);
  ASSERT_TRUE(w.main);
  ASSERT_TRUE(w.WaitForProbe(1));
  int h, y = split(w, &h);
  EXPECT_LT(h, 600);
  EXPECT_NEAR(y, share * h, 1.0);
  EXPECT_EQ(w.Close(), 0u);
}

// "Exception 0xC0000005" in the Version column fits its default width.
TEST_F(MainWindowTest, TheVersionColumnFitsAnExceptionText) {
  PluginProduct product(dir_, {L"fault_20"});
  Window w(tessary_);
  ASSERT_TRUE(w.main);
  ASSERT_TRUE(w.WaitForProbe(1));
  std::vector<ListRow> modules = ReadListView(w.modules);
  ASSERT_EQ(modules.size(), 1u);
  ASSERT_EQ(modules[0].cells[3], L"Exception 0xC0000005");
  int plugins = static_cast<int>(SendMessageW(w.plugins, LVM_GETCOLUMNWIDTH, 2, 0));
  int width = static_cast<int>(SendMessageW(w.modules, LVM_GETCOLUMNWIDTH, 3, 0));
  // The width the list itself finds for its longest text.
  SendMessageW(w.modules, LVM_SETCOLUMNWIDTH, 3, LVSCW_AUTOSIZE);
  int needed = static_cast<int>(SendMessageW(w.modules, LVM_GETCOLUMNWIDTH, 3, 0));
  EXPECT_GE(width, needed);
  EXPECT_GE(plugins, needed);
  EXPECT_EQ(w.Close(), 0u);
}

TEST_F(MainWindowTest, InternetUpdateFromTheMenuRunsInItsProgressWindowAndGivesTheWindowBack) {
  PluginProduct product(dir_, {L"api_8b"});
  // An update site in a folder that offers nothing for the product.
  std::wstring site = dir_.Path(L"site\\");
  dir_.Write(L"site\\tessary.xml", "<Tessary version=\"1.0.0.0\"></Tessary>");
  Window w(tessary_, L"-u " + site);
  ASSERT_TRUE(w.main);
  ASSERT_TRUE(w.WaitForProbe(1));
  PostMessageW(w.main, WM_COMMAND, kInternetUpdateCommand, 0);
  HWND progress = WaitForWindow(GetProcessId(w.process()), L"TessaryBatch");
  ASSERT_TRUE(progress);
  EXPECT_EQ(WindowText(progress), L"Internet Update");
  EXPECT_EQ(GetWindow(progress, GW_OWNER), w.main);
  DialogInfo box;
  ASSERT_TRUE(WaitForDialog(GetProcessId(w.process()), &box));
  EXPECT_FALSE(IsWindowEnabled(w.main));
  EXPECT_EQ(box.caption, L"Internet Update");
  EXPECT_NE(box.text.find(L"Nothing to update"), std::wstring::npos) << Narrow(box.text);
  PressButton(box.window, IDOK);
  for (int i = 0; i < 50 && IsWindow(progress); ++i) Sleep(100);
  EXPECT_FALSE(IsWindow(progress));
  EXPECT_TRUE(IsWindowEnabled(w.main));
  // The lists are those of before: nothing was installed.
  EXPECT_EQ(ReadListView(w.plugins).size(), 1u);
  EXPECT_EQ(w.Close(), 0u);
}

TEST_F(MainWindowTest, StaysResponsiveWhileAPluginHangsAndStillCloses) {
  PluginProduct product(dir_, {L"api_8b", L"hang_21", L"register"});
  Window w(tessary_);
  ASSERT_TRUE(w.main);
  Sleep(1500);
  // The probe waits in the plug-in: busy, yet every message is answered.
  EXPECT_FALSE(IsWindowEnabled(w.combo));
  DWORD longest = 0;
  for (int i = 0; i < 20; ++i) {
    DWORD start = GetTickCount();
    DWORD_PTR answer;
    EXPECT_TRUE(SendMessageTimeoutW(w.main, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &answer));
    longest = std::max<DWORD>(longest, GetTickCount() - start);
    Sleep(50);
  }
  printf("longest answer while the probe hangs: %lu ms\n", static_cast<unsigned long>(longest));
  // Rows of the plug-ins before the hanging one are there.
  EXPECT_GE(SendMessageW(w.plugins, LVM_GETITEMCOUNT, 0, 0), 1);
  // A close waits for the probe while it may still end, then goes anyway.
  PostMessageW(w.main, WM_CLOSE, 0, 0);
  Sleep(1000);
  EXPECT_TRUE(IsWindow(w.main));
  EXPECT_EQ(WaitExit(w.process(), 30000), 0u);
  std::wstring path;
  ASSERT_TRUE(ReadRegString(HKEY_CURRENT_USER, kSettingsKey, L"PluginsPath", &path));
  EXPECT_EQ(path, product.plugins());
}

}  // namespace

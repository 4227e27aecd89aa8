// The plug-in list file end to end: the real tessary.exe writes the list of a
// product's plug-ins through "Generate Plugins List...", then shows it again
// through "Examine Plugins List..." and, on the next start, through the probe,
// without loading a plug-in; the rows must be the live view's.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they build on.
#include <commctrl.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/remote_controls.h"
#include "tests/e2e/support.h"
#include "tests/support/scratch_folder.h"

namespace {
const wchar_t kSettingsKey[] = L"Software\\Vantrel\\Tessary";
const int kComboId = 1101, kModuleListId = 1103, kPluginListId = 1104, kPluginTreeId = 1107;
const UINT kExamineCommand = 40002, kGenerateCommand = 40003, kAdvancedCommand = 40010;
// The file name box of the common file dialogs (combo box, or edit box).
const int kFileNameCombo = 1148, kFileNameEdit = 1152;

void ClearSettings() {
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kSettingsKey);
  RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey);
}

std::wstring WindowText(HWND window) {
  wchar_t text[1024] = L"";
  SendMessageW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text));
  return text;
}

// Types the path into the process's open or save dialog and confirms it.
bool AnswerFileDialog(DWORD pid, const std::wstring& path) {
  DialogInfo dialog;
  if (!WaitForDialog(pid, &dialog)) return false;
  HWND name = FindChildById(dialog.window, kFileNameCombo);
  if (!name) name = FindChildById(dialog.window, kFileNameEdit);
  if (!name) return false;
  SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
  return PressButton(dialog.window, IDOK);
}

struct Main {
  explicit Main(const TessaryCopy& tessary) {
    process = tessary.Start(L"");
    main = WaitForWindow(GetProcessId(process), L"Tessary", 30000);
    combo = FindChildById(main, kComboId);
    modules = FindChildById(main, kModuleListId);
    plugins = FindChildById(main, kPluginListId);
    tree = FindChildById(main, kPluginTreeId);
  }
  ~Main() {
    if (WaitExit(process, 0) == 0xDEAD) TerminateProcess(process, 1);
    CloseHandle(process);
  }
  bool WaitForRows(int rows) const {
    for (int i = 0; i < 300; ++i) {
      int now = static_cast<int>(SendMessageW(plugins, LVM_GETITEMCOUNT, 0, 0) +
                                 SendMessageW(modules, LVM_GETITEMCOUNT, 0, 0));
      if (now == rows && IsWindowEnabled(combo)) return true;
      Sleep(100);
    }
    return false;
  }
  DWORD Close() const {
    PostMessageW(main, WM_CLOSE, 0, 0);
    return WaitExit(process, 30000);
  }
  // Every row of both lists by file name: version, size, date, API and tick.
  std::map<std::wstring, std::vector<std::wstring>> Rows() const {
    std::map<std::wstring, std::vector<std::wstring>> rows;
    for (const ListRow& r : ReadListView(plugins))
      rows[r.cells[0]] = {r.cells[2], r.cells[3], r.cells[4], r.cells[5], r.checked ? L"on" : L"off"};
    for (const ListRow& r : ReadListView(modules))
      rows[r.cells[2]] = {r.cells[3], r.cells[4], r.cells[5], r.cells[6], r.checked ? L"on" : L"off"};
    return rows;
  }
  HANDLE process = nullptr;
  HWND main = nullptr, combo = nullptr, modules = nullptr, plugins = nullptr, tree = nullptr;
};

std::vector<std::string> Lines(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(text, line)) lines.push_back(line);
  return lines;
}

class PluginListTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearSettings(); }
  void TearDown() override { ClearSettings(); }
  ScratchFolder dir_;
  TessaryCopy tessary_;
};

TEST_F(PluginListTest, AnExportedListShowsTheLiveRowsWhenExaminedAndOnTheNextStart) {
  TestProduct product(dir_, L"Viewer", {});
  const std::wstring folder = product.Path(L"plugins");
  WriteRegString(HKEY_CURRENT_USER, product.key().c_str(), L"PluginsPath", folder);
  const std::vector<std::pair<std::wstring, std::wstring>> copies = {
      {L"module", L"module"}, {L"register", L"register"}, {L"missing_dep", L"missing_dep"},
      {L"api_8b", L"with blank"}, {L"deps", L"deps"}};
  for (const auto& c : copies)
    CopyFileW((TestPluginFolder() + c.first + L".w5p").c_str(), (folder + L"\\" + c.second + L".w5p").c_str(), FALSE);
  dir_.Write(L"Viewer\\plugins\\helper.dll", "12345");
  const std::wstring list = dir_.Path(L"exported list.txt");

  std::map<std::wstring, std::vector<std::wstring>> live;
  {
    Main w(tessary_);
    ASSERT_TRUE(w.main);
    ASSERT_TRUE(w.WaitForRows(5));
    SendMessageW(w.main, WM_COMMAND, kAdvancedCommand, 0);  // Size, Date and API columns
    ASSERT_TRUE(w.WaitForRows(5));
    // A disabled plug-in is written with its "*".
    ASSERT_TRUE(SetListCheck(w.plugins, FindListRow(w.plugins, L"register.w5p"), false));
    live = w.Rows();
    ASSERT_EQ(live.size(), 5u);
    ASSERT_EQ(live[L"register.w5p"][4], L"off");

    PostMessageW(w.main, WM_COMMAND, kGenerateCommand, 0);
    ASSERT_TRUE(AnswerFileDialog(GetProcessId(w.process), list));
    for (int i = 0; i < 100 && GetFileAttributesW(list.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
    Sleep(500);  // written in one piece, but let the close finish
    std::vector<std::string> lines = Lines(list);
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0].rfind(";Plugin list generated by Tessary ", 0), 0u);
    EXPECT_EQ(lines[1].rfind(";Viewer 5.0 (Api 0x", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], ";" + Narrow(folder) + "\r");
    bool disabled = false, blank = false, dependency = false;
    for (size_t i = 3; i < lines.size(); ++i) {
      disabled |= lines[i].rfind("*register.w5p\t", 0) == 0;
      blank |= lines[i].rfind("with blank.w5p\t", 0) == 0;
      dependency |= lines[i] == ";;helper.dll\t5\r" && lines[i - 1].rfind("deps.w5p\t", 0) == 0;
    }
    EXPECT_TRUE(disabled);
    EXPECT_TRUE(blank);
    EXPECT_TRUE(dependency);

    // Examined: the same rows from the file, none loaded (no module names, so
    // every row is a plug-in row), and no product current.
    PostMessageW(w.main, WM_COMMAND, kExamineCommand, 0);
    ASSERT_TRUE(AnswerFileDialog(GetProcessId(w.process), list));
    for (int i = 0; i < 100 && WindowText(w.main) != L"Tessary - " + list; ++i) Sleep(100);
    ASSERT_TRUE(w.WaitForRows(5));
    EXPECT_EQ(WindowText(w.main), L"Tessary - " + list);
    EXPECT_EQ(SendMessageW(w.combo, CB_GETCURSEL, 0, 0), CB_ERR);
    EXPECT_EQ(SendMessageW(w.modules, LVM_GETITEMCOUNT, 0, 0), 0);
    EXPECT_EQ(w.Rows(), live);
    // The dependency from the file's line.
    DoubleClickListRow(w.plugins, FindListRow(w.plugins, L"deps.w5p"));
    std::vector<TreeLine> details = ReadTreeView(w.tree);
    ASSERT_EQ(details.size(), 2u);
    EXPECT_EQ(details[0].text, L"Dependencies");
    EXPECT_EQ(details[1].text, L"helper.dll - 5 bytes");
    EXPECT_EQ(w.Close(), 0u);
  }
  // The list stays the plug-ins source: the probe reads it on the next start.
  Main again(tessary_);
  ASSERT_TRUE(again.main);
  ASSERT_TRUE(again.WaitForRows(5));
  EXPECT_EQ(again.Rows(), live);
  EXPECT_EQ(again.Close(), 0u);
}

}  // namespace

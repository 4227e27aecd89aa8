// The Update Settings dialog of the real tessary.exe, opened from the menu
// and answered from outside: the schedule goes to both roots and comes back
// on reopening, or to the user's root alone with a word when the machine's
// refuses; "Default" and the site test against the loopback server; the
// Rollback button undoes a real installation.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they build on.
#include <commctrl.h>

#include <aclapi.h>

#include <fstream>
#include <memory>
#include <string>

#include "tests/e2e/remote_controls.h"
#include "tests/e2e/support.h"
#include "tests/support/scratch_folder.h"

namespace {
const UINT kUpdateSettingsCommand = 40006;
const int kAutoUpdate = 3002, kInterval = 3003, kLastUpdate = 3004, kRollback = 1013, kUrl = 1016, kDefault = 1017,
          kTest = 1018;
const wchar_t kSettingsKey[] = L"Software\\Vantrel\\Tessary";

std::wstring Text(HWND dialog, int id) {
  wchar_t text[1024] = L"";
  SendMessageW(GetDlgItem(dialog, id), WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text));
  return text;
}

bool ReadDword(HKEY root, const std::wstring& key, const wchar_t* name, DWORD* value) {
  DWORD bytes = sizeof *value;
  return RegGetValueW(root, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, value, &bytes) == ERROR_SUCCESS;
}

class UpdateSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override {
    // A failed check must not leave the program running: its pipes would hold the test run.
    if (open_ && WaitExit(open_, 0) == 0xDEAD) {
      TerminateProcess(open_, 1);
      WaitExit(open_, 10000);
    }
    if (open_) CloseHandle(open_);
    Clear();
  }
  void Clear() {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kSettingsKey);
    RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey);
  }
  // A product "Viewer" whose one plug-in makes it the current product.
  std::unique_ptr<TestProduct> MakeProduct(const FileList& files = {}) {
    auto product = std::make_unique<TestProduct>(dir_, L"Viewer", files);
    CreateDirectoryW(product->Path(L"plugins").c_str(), nullptr);
    CopyFileW((TestPluginFolder() + L"api_8b.w5p").c_str(), product->Path(L"plugins\\api_8b.w5p").c_str(), FALSE);
    WriteRegString(HKEY_CURRENT_USER, product->key().c_str(), L"PluginsPath", product->Path(L"plugins"));
    return product;
  }
  // Starts tessary and opens the dialog from the menu.
  HWND Open(HANDLE* process) {
    *process = tessary_.Start(L"");
    if (open_) CloseHandle(open_);
    open_ = nullptr;
    DuplicateHandle(GetCurrentProcess(), *process, GetCurrentProcess(), &open_, 0, FALSE, DUPLICATE_SAME_ACCESS);
    HWND main = WaitForWindow(GetProcessId(*process), L"Tessary", 30000);
    if (!main) return nullptr;
    // The probe of its one plug-in is over (commands wait for it).
    HWND combo = FindChildById(main, 1101), plugins = FindChildById(main, 1104);
    for (int i = 0; i < 300 && !(SendMessageW(plugins, LVM_GETITEMCOUNT, 0, 0) == 1 && IsWindowEnabled(combo)); ++i)
      Sleep(100);
    PostMessageW(main, WM_COMMAND, kUpdateSettingsCommand, 0);
    DialogInfo dialog;
    if (!WaitForDialog(GetProcessId(*process), &dialog)) {
      ADD_FAILURE() << "no dialog";
      return nullptr;
    }
    EXPECT_EQ(Narrow(dialog.caption), "Update Settings") << Narrow(dialog.text);
    main_ = main;
    return dialog.window;
  }
  DWORD CloseMain(HANDLE process) {
    PostMessageW(main_, WM_CLOSE, 0, 0);
    DWORD code = WaitExit(process, 30000);
    CloseHandle(process);
    return code;
  }
  // The one message box the dialog shows now: its text, answered with OK.
  std::wstring Box(HANDLE process, HWND settings) {
    DialogInfo box;
    for (int i = 0; i < 600; ++i) {
      if (WaitForDialog(GetProcessId(process), &box, 100) && box.window != settings) {
        PressButton(box.window, IDOK);
        // Gone before the next step: a box still closing would be taken
        // for the next one and answered twice.
        for (int j = 0; j < 100 && IsWindow(box.window); ++j) Sleep(50);
        return box.text;
      }
    }
    return L"<no box>";
  }
  ScratchFolder dir_;
  TessaryCopy tessary_;
  HWND main_ = nullptr;
  HANDLE open_ = nullptr;
};

TEST_F(UpdateSettingsTest, TheScheduleIsStoredUnderBothRootsAndShownOnReopening) {
  auto product = MakeProduct();
  const std::wstring update = product->key() + L"\\Update";
  HANDLE process;
  HWND dialog = Open(&process);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(Text(dialog, kAutoUpdate), L"Automatically update Viewer");
  EXPECT_EQ(Text(dialog, kLastUpdate), L"Has never been updated yet");
  EXPECT_EQ(Text(dialog, kInterval), L"Once in 2 weeks");
  EXPECT_EQ(SendMessageW(GetDlgItem(dialog, kAutoUpdate), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageW(GetDlgItem(dialog, kInterval), CB_GETCOUNT, 0, 0), 10);

  SendMessageW(GetDlgItem(dialog, kInterval), CB_SETCURSEL, 6, 0);  // "Every week"
  SendMessageW(GetDlgItem(dialog, kAutoUpdate), BM_CLICK, 0, 0);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, kInterval)));
  PressButton(dialog, IDOK);
  for (int i = 0; i < 100 && IsWindow(dialog); ++i) Sleep(100);
  ASSERT_FALSE(IsWindow(dialog));
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    DWORD interval = 0, enable = 1;
    EXPECT_TRUE(ReadDword(root, update, L"Interval", &interval));
    EXPECT_TRUE(ReadDword(root, update, L"Enable", &enable));
    EXPECT_EQ(interval, 7u);
    EXPECT_EQ(enable, 0u);
  }
  EXPECT_EQ(CloseMain(process), 0u);

  dialog = Open(&process);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(Text(dialog, kInterval), L"Every week");
  EXPECT_EQ(SendMessageW(GetDlgItem(dialog, kAutoUpdate), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  PressButton(dialog, IDCANCEL);
  EXPECT_EQ(CloseMain(process), 0u);
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, product->key().c_str());
}

// A user without rights on the machine's key: the user's root takes the
// schedule, the user is told so, and reopening shows the user's value.
TEST_F(UpdateSettingsTest, AMachineRootThatRefusesKeepsTheScheduleForTheUserAndSaysSo) {
  auto product = MakeProduct();
  const std::wstring update = product->key() + L"\\Update";
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, update.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  DWORD machineInterval = 3, machineEnable = 1;
  RegSetValueExW(key, L"Interval", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&machineInterval), 4);
  RegSetValueExW(key, L"Enable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&machineEnable), 4);
  // Everyone may read, nobody may write or create.
  EXPLICIT_ACCESSW allow = {};
  BuildExplicitAccessWithNameW(&allow, const_cast<wchar_t*>(L"EVERYONE"), KEY_READ, SET_ACCESS, NO_INHERITANCE);
  PACL acl = nullptr;
  ASSERT_EQ(SetEntriesInAclW(1, &allow, nullptr, &acl), ERROR_SUCCESS);
  ASSERT_EQ(SetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, acl, nullptr),
            ERROR_SUCCESS);
  LocalFree(acl);
  RegCloseKey(key);
  HKEY probe = nullptr;
  const bool refused =
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, update.c_str(), 0, KEY_SET_VALUE, &probe) == ERROR_ACCESS_DENIED;
  if (probe) RegCloseKey(probe);
  ASSERT_TRUE(refused) << "the registry does not enforce the key's rights here";

  HANDLE process;
  HWND dialog = Open(&process);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(Text(dialog, kInterval), L"Once in 3 days");
  SendMessageW(GetDlgItem(dialog, kInterval), CB_SETCURSEL, 6, 0);  // "Every week"
  PressButton(dialog, IDOK);
  const std::wstring box = Box(process, dialog);
  EXPECT_NE(box.find(L"saved for your user account only"), std::wstring::npos) << Narrow(box);
  for (int i = 0; i < 100 && IsWindow(dialog); ++i) Sleep(100);
  DWORD interval = 0;
  EXPECT_TRUE(ReadDword(HKEY_CURRENT_USER, update, L"Interval", &interval));
  EXPECT_EQ(interval, 7u);
  EXPECT_TRUE(ReadDword(HKEY_LOCAL_MACHINE, update, L"Interval", &interval));
  EXPECT_EQ(interval, 3u);
  EXPECT_EQ(CloseMain(process), 0u);

  dialog = Open(&process);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(Text(dialog, kInterval), L"Every week");  // the user's root wins
  PressButton(dialog, IDCANCEL);
  EXPECT_EQ(CloseMain(process), 0u);

  // Rights back, so that the key can go.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, update.c_str(), 0, WRITE_DAC, &key), ERROR_SUCCESS);
  BuildExplicitAccessWithNameW(&allow, const_cast<wchar_t*>(L"EVERYONE"), KEY_ALL_ACCESS, SET_ACCESS, NO_INHERITANCE);
  SetEntriesInAclW(1, &allow, nullptr, &acl);
  SetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr);
  LocalFree(acl);
  RegCloseKey(key);
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, product->key().c_str());
}

// After a real installation the button is enabled; it undoes the
// installation byte for byte and is then disabled.
TEST_F(UpdateSettingsTest, RollbackUndoesTheLastInstallationAndThenIsDisabled) {
  auto product = MakeProduct({{L"a.txt", "old a"}});
  tessary_.dir().Write(L"Viewer.5.0\\a.txt", "new a");
  tessary_.dir().Write(L"Viewer.5.0\\b.txt", "new b");
  RecordStagedSet(tessary_.dir().Path(L"Viewer.5.0"));
  ASSERT_EQ(tessary_.Run(L"update -o Viewer"), 0u);
  ASSERT_EQ(Snapshot(product->folder())[L"a.txt"], "new a");

  HANDLE process;
  HWND dialog = Open(&process);
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, kRollback)));
  PressButton(dialog, kRollback);
  EXPECT_EQ(Box(process, dialog), L"Rollback succeeded.");
  for (int i = 0; i < 100 && IsWindowEnabled(GetDlgItem(dialog, kRollback)); ++i) Sleep(100);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, kRollback)));
  Tree after = Snapshot(product->folder());
  EXPECT_EQ(after[L"a.txt"], "old a");
  EXPECT_EQ(after.count(L"b.txt"), 0u);
  PressButton(dialog, IDCANCEL);
  EXPECT_EQ(CloseMain(process), 0u);

  dialog = Open(&process);  // the journal is gone with the backup folder
  ASSERT_TRUE(dialog);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, kRollback)));
  PressButton(dialog, IDCANCEL);
  EXPECT_EQ(CloseMain(process), 0u);
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, product->key().c_str());
}

TEST_F(UpdateSettingsTest, DefaultAndTheSiteTestAgainstTheLoopbackServer) {
  ASSERT_GT(ServerPort(), 0);
  auto product = MakeProduct();
  const std::wstring site = ServerFolder() + L"www\\settings_site";
  CreateDirectoryW(site.c_str(), nullptr);
  std::ofstream((site + L"\\tessary.xml").c_str()) << "<Tessary/>";
  const std::wstring base = L"http://127.0.0.1:" + std::to_wstring(ServerPort()) + L"/";
  HANDLE process;
  HWND dialog = Open(&process);
  ASSERT_TRUE(dialog);
  // The box is emptied first, so that the wait below sees the posted press
  // handled: a text set before that would be overwritten by it.
  SendMessageW(GetDlgItem(dialog, kUrl), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
  PressButton(dialog, kDefault);
  for (int i = 0; i < 50 && Text(dialog, kUrl).empty(); ++i) Sleep(100);
  EXPECT_EQ(Text(dialog, kUrl).rfind(L"http", 0), 0u);

  SendMessageW(GetDlgItem(dialog, kUrl), WM_SETTEXT, 0, reinterpret_cast<LPARAM>((base + L"settings_site").c_str()));
  PressButton(dialog, kTest);
  EXPECT_EQ(Box(process, dialog), L"The update site you entered is valid.");

  SendMessageW(GetDlgItem(dialog, kUrl), WM_SETTEXT, 0, reinterpret_cast<LPARAM>((base + L"no_such_site/").c_str()));
  PressButton(dialog, kTest);
  std::wstring failed = Box(process, dialog);
  const std::wstring invalid =
      L"The update site you entered is invalid. Please enter another site address and try again. Error: ";
  EXPECT_EQ(failed.rfind(invalid, 0), 0u) << Narrow(failed);
  EXPECT_GT(failed.size(), invalid.size());  // the code in words follows

  // OK stores the address with its "/" under both roots.
  SendMessageW(GetDlgItem(dialog, kUrl), WM_SETTEXT, 0, reinterpret_cast<LPARAM>((base + L"settings_site").c_str()));
  PressButton(dialog, IDOK);
  for (int i = 0; i < 100 && IsWindow(dialog); ++i) Sleep(100);
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    std::wstring stored;
    EXPECT_TRUE(ReadRegString(root, kSettingsKey, L"InternetUpdateURL", &stored));
    EXPECT_EQ(stored, base + L"settings_site/");
  }
  EXPECT_EQ(CloseMain(process), 0u);
  DeleteFileW((site + L"\\tessary.xml").c_str());
  RemoveDirectoryW(site.c_str());
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, product->key().c_str());
}

}  // namespace

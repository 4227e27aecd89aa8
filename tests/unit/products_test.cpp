/*
 * Tests how installed products are found: each test writes product keys whose names start with
 * "Tsq" under HKCU and HKLM, builds folders holding copied fixture executables, runs
 * DiscoverProducts or its legacy-row form, and checks the resulting ProductRecord list, the lines
 * sent to the log sink and the Plugins key handles. The fixture switches the program to unattended
 * mode with a throwaway main window, routes log lines into g_logLines and deletes fixture keys
 * both before and after each test. Find, IndexOf and FixtureLines read the list and the log so
 * that tests see only their own products.
 */
#include "plugins/products.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/globals.h"
#include "app/log.h"
#include "common/text_case.h"
#include "tests/support/scratch_folder.h"

namespace {

// Fixture products live under these keys; the names start with "Tsq" so that
// they never meet a product of the machine.
const wchar_t kOlderTestKey[] = L"Software\\Vantrel Graphics";

std::wstring FixtureFile(const wchar_t* name) {
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring path = exe;
  return path.substr(0, path.rfind(L'\\') + 1) + L"fixtures\\" + name;
}

// Every line the program sends to its log tab during a test; SetUp clears it and CaptureLogLine,
// installed as the sink, appends to it, so tests can compare exact texts.
std::vector<std::wstring> g_logLines;
void CaptureLogLine(const wchar_t* text) { g_logLines.push_back(text); }

// One registry value for WriteKey: its name and its text, always written as REG_SZ.
struct Value {
  const wchar_t* name;
  std::wstring text;
};

// TearDown undoes SetUp's global changes so later tests see GuiMode and MainWindow as they were
// before this one.
struct ProductsTest : ::testing::Test {
  void SetUp() override {
    // Saves the two globals the tests overwrite so that TearDown can put them back.
    savedGui = GuiMode;
    savedMain = MainWindow;
    // Unattended by default: logos stay unloaded and ProductBaseFolders is filled, as the
    // interactive test shows by switching this on.
    GuiMode = false;
    // AddLogLine shows lines only while a main window exists.
    window = CreateWindowExW(0, L"STATIC", L"Tessary", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    MainWindow = window;
    SetLogTabSink(CaptureLogLine);
    g_logLines.clear();
    // Keys left behind by an earlier run that stopped midway would otherwise be discovered as
    // products.
    RemoveTestKeys();
  }
  void TearDown() override {
    // Empties the product list, which also clears CurrentProduct as the selection test checks, so
    // nothing from this test reaches the next discovery.
    DestroyProductList();
    // Drops the refresher a test may have installed, since it points at that test's lambda.
    SetPluginViewRefresher(nullptr);
    SetLogTabSink(nullptr);
    MainWindow = savedMain;
    GuiMode = savedGui;
    // The window is destroyed only after MainWindow no longer names it.
    DestroyWindow(window);
    RemoveTestKeys();
  }

  // Deletes every fixture product under both roots and both maker keys: sub-keys whose names begin
  // with "Tsq" and the special product's key. A root or maker key that cannot be opened with full
  // access, such as HKLM without the rights, is passed over.
  void RemoveTestKeys() {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      for (const wchar_t* base : {L"Software\\Vantrel", kOlderTestKey}) {
        HKEY maker;
        if (RegOpenKeyExW(root, base, 0, KEY_ALL_ACCESS, &maker) != ERROR_SUCCESS) continue;
        // Names are gathered first and deleted afterwards, because deleting while RegEnumKeyExW
        // walks by index would shift the later keys down and skip some of them.
        std::vector<std::wstring> doomed;
        wchar_t name[256];
        for (DWORD i = 0;; ++i) {
          // Reset on every pass because the call overwrites chars with the length it read; a name
          // of 256 or more characters makes the call fail and ends the walk.
          DWORD chars = 256;
          if (RegEnumKeyExW(maker, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
          if (wcsncmp(name, L"Tsq", 3) == 0 || wcscmp(name, kSpecialProduct.keyName) == 0) doomed.push_back(name);
        }
        // RegDeleteTreeW removes each key together with its sub-keys, such as Plugins.
        for (const auto& d : doomed) RegDeleteTreeW(maker, d.c_str());
        RegCloseKey(maker);
      }
    }
  }

  // Writes a product key with string values (a value text of "\x01" skips it).
  void WriteKey(HKEY root, const std::wstring& path, const std::vector<Value>& values) {
    HKEY key;
    // Creates the key and any missing parents, or opens it if it exists; on failure the ASSERT
    // returns from WriteKey and fails the test.
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    for (const Value& v : values)
      RegSetValueExW(key, v.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.text.c_str()),
                     (DWORD)((v.text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  void WriteProduct(HKEY root, const std::wstring& keyName, const std::vector<Value>& values) {
    // Product keys go directly under the newer maker key, so the key name is the Id that Find
    // looks up.
    WriteKey(root, L"Software\\Vantrel\\" + keyName, values);
  }

  // A product folder with a "plugins" subfolder and, unless null, a copy of a
  // fixture file as its executable.
  std::wstring MakeFolder(const std::wstring& name, const wchar_t* fixture, const wchar_t* exeName = L"app.exe",
                          const wchar_t* pluginsSubfolder = L"plugins") {
    std::wstring folder = scratch.path() + name;
    // A folder that already exists is reused, since the result of CreateDirectoryW is ignored.
    CreateDirectoryW(folder.c_str(), nullptr);
    // Passing null for pluginsSubfolder leaves the product without the default plugins folder,
    // which makes a generic key skipped unless it names its own PluginsPath.
    if (pluginsSubfolder) CreateDirectoryW((folder + L"\\" + pluginsSubfolder).c_str(), nullptr);
    if (fixture) {
      // EXPECT rather than ASSERT, so a missing fixture lets the test run on and fail at the
      // product checks.
      EXPECT_TRUE(CopyFileW(FixtureFile(fixture).c_str(), (folder + L"\\" + exeName).c_str(), FALSE));
    }
    return folder;
  }

  // Linear search by Id; returns null when discovery dropped or filtered out the product.
  static ProductRecord* Find(const wchar_t* id) {
    for (int i = 0; i < ProductCount(); ++i)
      if (ProductAt(i)->Id.str() == id) return ProductAt(i);
    return nullptr;
  }
  // Position in the list, or -1; used to check the order in which the two roots were read.
  static int IndexOf(const wchar_t* id) {
    for (int i = 0; i < ProductCount(); ++i)
      if (ProductAt(i)->Id.str() == id) return i;
    return -1;
  }
  static bool Logged(const std::wstring& line) {
    for (const auto& l : g_logLines)
      if (l == line) return true;
    return false;
  }
  // Log lines about our fixture products only.
  static std::vector<std::wstring> FixtureLines() {
    // Lines about products installed on the host differ between machines, so tests compare only
    // lines naming the "Tsq" fixtures.
    std::vector<std::wstring> lines;
    for (const auto& l : g_logLines)
      if (l.find(L"Tsq") != std::wstring::npos) lines.push_back(l);
    return lines;
  }

  // Holds the product folders MakeFolder creates; expected folders are built from its path by
  // plain concatenation.
  ScratchFolder scratch;
  HWND window = nullptr;
  HWND savedMain = nullptr;
  bool savedGui = false;
};

// All seven keys are written first and one discovery is run; the display and key names lose a
// trailing version such as " 5" or " 6.9", the version comes from the executable's resource before
// the registry's "Version", and cases without an API resource get the range 0x8C to 0x8D.
TEST_F(ProductsTest, GenericScanReadsRecordsVersionsAndApiRanges) {
  struct Case {
    const wchar_t* key;
    const wchar_t* fixture;       // executable copied in, or null for none
    std::vector<Value> extra;     // values beside "Exe" and "Path"
    bool accepted;
    const wchar_t* name;
    const wchar_t* keyName;
    const wchar_t* version;
    int status;
    // The API range the record must carry when the case is accepted.
    uint32_t minApi, maxApi;
  };
  const std::vector<Case> cases = {
      // Commas of the file version become points, blanks stay; "API Version" without a minimum.
      {L"TsqVersioned 5", L"product_versioned.exe", {}, true, L"TsqVersioned", L"TsqVersioned", L"5. 1. 0. 12",
       0, 0x8E, 0x8E},
      // Both ends of the range; the second language of the resource is not read.
      {L"TsqRanged", L"product_ranged.exe", {{L"ProductName", L"Modeller 7"}}, true, L"Modeller", L"TsqRanged",
       L"7.2.0.1", 0, 0x8C, 0x91},
      // A name of digits only stays; no version anywhere: usable with status 2 and the default range.
      {L"TsqBare", L"product_bare.exe", {{L"ProductName", L"2024"}}, true, L"2024", L"TsqBare", L"", 2, 0x8C,
       0x8D},
      // No version resource: the registry's "Version" makes the product usable.
      {L"TsqFallback 2.0", L"product_bare.exe", {{L"Version", L"3.5"}}, true, L"TsqFallback", L"TsqFallback",
       L"3.5", 0, 0x8C, 0x8D},
      // The version resource wins over the registry's "Version".
      {L"TsqBoth", L"product_plain.exe", {{L"Version", L"1.0"}, {L"ProductName", L"Tsq Studio 6.9"}}, true,
       L"Tsq Studio", L"TsqBoth", L"6.0", 0, 0x8C, 0x8D},
      // Missing executable rescued by "Version".
      {L"TsqRescued", nullptr, {{L"Version", L"1.1"}}, true, L"TsqRescued", L"TsqRescued", L"1.1", 0, 0x8C, 0x8D},
      // Missing executable without "Version": dropped with a line.
      {L"TsqMissing", nullptr, {}, false},
  };
  for (const Case& c : cases) {
    // Every product's executable is named app.exe, inside a scratch folder named like its key.
    std::wstring folder = MakeFolder(c.key, c.fixture);
    std::vector<Value> values = {{L"Exe", L"app.exe"}, {L"Path", folder}};
    values.insert(values.end(), c.extra.begin(), c.extra.end());
    WriteProduct(HKEY_CURRENT_USER, c.key, values);
  }
  // A null filter keeps every product found.
  DiscoverProducts(nullptr);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ProductRecord* p = Find(c.key);
    // The record must exist exactly when the case is accepted; a rejected case stops here.
    ASSERT_EQ(p != nullptr, c.accepted);
    if (!p) continue;
    EXPECT_EQ(p->Name.str(), c.name);
    EXPECT_EQ(p->KeyName.str(), c.keyName);
    EXPECT_EQ(p->Version.str(), c.version);
    EXPECT_EQ(p->Status, c.status);
    EXPECT_EQ(p->MinApiVersion, c.minApi);
    EXPECT_EQ(p->MaxApiVersion, c.maxApi);
    EXPECT_EQ(p->ExeName.str(), L"app.exe");
    // Folders are kept as written in Path, with no trailing separator added.
    EXPECT_EQ(p->BaseFolder.str(), scratch.path() + c.key);
    EXPECT_EQ(p->PluginsFolder.str(), scratch.path() + c.key + L"\\plugins");
    EXPECT_EQ(p->MainRegistryFolder.str(), std::wstring(L"Software\\Vantrel\\") + c.key);
    EXPECT_TRUE(p->ApiLibrary.empty());
    EXPECT_FALSE(p->UpdateSelected);
  }
  // Only the rejected case logs; its line has an empty version after "Ver.".
  EXPECT_EQ(FixtureLines(), std::vector<std::wstring>{L"TsqMissing Ver. - Executable file is missing"});
}

TEST_F(ProductsTest, KeysWithoutRequiredValuesAreSkippedSilently) {
  std::wstring folder = MakeFolder(L"TsqPlain", L"product_plain.exe");
  std::wstring noPlugins = MakeFolder(L"TsqNoPlugins", L"product_plain.exe", L"app.exe", nullptr);
  // 300 characters for Exe, a length the discovery does not accept.
  std::wstring tooLong(300, L'x');
  WriteProduct(HKEY_CURRENT_USER, L"TsqNoExe", {{L"Path", folder}});
  WriteProduct(HKEY_CURRENT_USER, L"TsqNoPath", {{L"Exe", L"app.exe"}});
  WriteProduct(HKEY_CURRENT_USER, L"TsqNoPluginsFolder", {{L"Exe", L"app.exe"}, {L"Path", noPlugins}});
  WriteProduct(HKEY_CURRENT_USER, L"TsqLongExe", {{L"Exe", tooLong}, {L"Path", folder}});
  // A value of another type counts as missing.
  WriteProduct(HKEY_CURRENT_USER, L"TsqExpandPath", {{L"Exe", L"app.exe"}});
  HKEY key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Vantrel\\TsqExpandPath", 0, KEY_SET_VALUE, &key),
            ERROR_SUCCESS);
  // Replaces Path with a REG_EXPAND_SZ value of the same folder, so only the type differs from a
  // valid key; the size is two bytes per character plus the terminator.
  RegSetValueExW(key, L"Path", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                 (DWORD)((folder.size() + 1) * 2));
  RegCloseKey(key);
  // A given "PluginsPath" need not exist; without one, "plugins" must.
  WriteProduct(HKEY_CURRENT_USER, L"TsqOwnPlugins",
               {{L"Exe", L"app.exe"}, {L"Path", noPlugins}, {L"PluginsPath", L"Q:\\Elsewhere\\Ext"}});
  // The program's own settings key is never a product.
  WriteProduct(HKEY_CURRENT_USER, L"Tessary", {});

  DiscoverProducts(nullptr);
  for (const wchar_t* id : {L"TsqNoExe", L"TsqNoPath", L"TsqNoPluginsFolder", L"TsqLongExe", L"TsqExpandPath"})
    EXPECT_EQ(Find(id), nullptr) << id;
  ProductRecord* own = Find(L"TsqOwnPlugins");
  ASSERT_NE(own, nullptr);
  // The given PluginsPath is taken as written, though no such drive or folder exists.
  EXPECT_EQ(own->PluginsFolder.str(), L"Q:\\Elsewhere\\Ext");
  EXPECT_EQ(Find(L"Tessary"), nullptr);
  // The skips are silent: no log line names any fixture.
  EXPECT_TRUE(FixtureLines().empty());
}

TEST_F(ProductsTest, BothRootsListAProductOnceWithTheMachineValues) {
  std::wstring machine = MakeFolder(L"machine", L"product_versioned.exe");
  std::wstring user = MakeFolder(L"user", L"product_plain.exe");
  // TsqShared is written under both roots with different folders and executables; HKLM is read
  // first, so its values win and the HKCU copy is dropped.
  WriteProduct(HKEY_LOCAL_MACHINE, L"TsqShared", {{L"Exe", L"app.exe"}, {L"Path", machine}});
  WriteProduct(HKEY_CURRENT_USER, L"TsqShared", {{L"Exe", L"app.exe"}, {L"Path", user}});
  WriteProduct(HKEY_CURRENT_USER, L"TsqUserOnly", {{L"Exe", L"app.exe"}, {L"Path", user}});
  // An empty Plugins sub-key under the machine's TsqShared and one holding a value under the
  // user-only product, read back through the record's handle below.
  WriteKey(HKEY_LOCAL_MACHINE, L"Software\\Vantrel\\TsqShared\\Plugins", {});
  WriteKey(HKEY_CURRENT_USER, L"Software\\Vantrel\\TsqUserOnly\\Plugins", {{L"Setting", L"1"}});
  DiscoverProducts(nullptr);

  int shared = IndexOf(L"TsqShared");
  int userOnly = IndexOf(L"TsqUserOnly");
  ASSERT_GE(shared, 0);
  ASSERT_GE(userOnly, 0);
  EXPECT_LT(shared, userOnly);  // machine root first
  int count = 0;
  for (int i = 0; i < ProductCount(); ++i) count += ProductAt(i)->Id.str() == L"TsqShared";
  EXPECT_EQ(count, 1);
  ProductRecord* p = ProductAt(shared);
  EXPECT_EQ(p->BaseFolder.str(), machine);
  // The versioned executable sits only in the machine folder, so this version proves which copy
  // was kept.
  EXPECT_EQ(p->Version.str(), L"5. 1. 0. 12");
  EXPECT_NE(p->UserPluginsKey, nullptr);     // "Plugins" of the machine key it was found under
  EXPECT_NE(p->MachinePluginsKey, nullptr);
  ProductRecord* u = ProductAt(userOnly);
  EXPECT_NE(u->UserPluginsKey, nullptr);
  // The user-only product has no machine key, so no machine Plugins handle.
  EXPECT_EQ(u->MachinePluginsKey, nullptr);
  wchar_t text[16] = {};
  // Size in bytes of the 16-character buffer; RegQueryValueExW reads at most that and updates it.
  DWORD bytes = sizeof text;
  EXPECT_EQ(RegQueryValueExW(u->UserPluginsKey, L"Setting", nullptr, nullptr, (BYTE*)text, &bytes), ERROR_SUCCESS);
  EXPECT_STREQ(text, L"1");
  // The duplicate is dropped without a line.
  EXPECT_TRUE(FixtureLines().empty());
  // Unattended: every product offered leaves its folder, the duplicate included.
  const auto& folders = ProductBaseFolders();
  // ProductBaseFolders keeps one entry per product key offered, before duplicates are dropped: the
  // machine folder once, and the user folder twice, for TsqShared under HKCU and for TsqUserOnly.
  int machineSeen = 0, userSeen = 0;
  for (const auto& f : folders) {
    machineSeen += f.str() == machine;
    userSeen += f.str() == user;
  }
  EXPECT_EQ(machineSeen, 1);
  EXPECT_EQ(userSeen, 2);
}

// The access a handle was opened with (the basic information of NtQueryObject).
ACCESS_MASK GrantedAccess(HANDLE handle) {
  struct {
    ULONG Attributes;
    ACCESS_MASK GrantedAccess;
    ULONG Counts[12];
  } info = {};
  using Query = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  auto query = reinterpret_cast<Query>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  return query && query(handle, 0, &info, sizeof info, nullptr) == 0 ? info.GrantedAccess : 0;
}

// Everyone may read the key below HKCU (and delete it, for the clean-up); nobody may write.
void MakeReadOnly(const std::wstring& path) {
  HKEY key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  // A buffer sized for the largest SID; CreateWellKnownSid writes the Everyone SID into it and
  // sets sidSize.
  DWORD sid[SECURITY_MAX_SID_SIZE / sizeof(DWORD)];
  DWORD sidSize = sizeof sid;
  // 256 bytes, room for an ACL holding a single allow entry.
  DWORD aclBuffer[64];
  ACL* acl = reinterpret_cast<ACL*>(aclBuffer);
  SECURITY_DESCRIPTOR sd;
  // The steps are chained with && so each runs only if the previous one succeeded: the SID, an
  // empty ACL, one entry granting KEY_READ and DELETE, then a descriptor carrying that ACL. No
  // entry grants KEY_SET_VALUE or KEY_CREATE_SUB_KEY, so the key grants no writing.
  EXPECT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, sid, &sidSize) &&
              InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION) &&
              AddAccessAllowedAce(acl, ACL_REVISION, KEY_READ | DELETE, sid) &&
              InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
              SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
  // Only the DACL is replaced; the owner and other parts of the descriptor stay as they were.
  EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &sd), ERROR_SUCCESS);
  RegCloseKey(key);
}

// Plug-in settings are written into sub-keys created under the "Plugins" keys,
// which Windows allows only through a handle opened for writing; where writing
// is refused the key is still opened for reading.
TEST_F(ProductsTest, PluginsKeysAreOpenedForWritingWhereAllowed) {
  std::wstring writable = MakeFolder(L"writable", L"product_plain.exe");
  std::wstring readOnly = MakeFolder(L"readonly", L"product_plain.exe");
  WriteProduct(HKEY_CURRENT_USER, L"TsqWritable", {{L"Exe", L"app.exe"}, {L"Path", writable}});
  WriteProduct(HKEY_CURRENT_USER, L"TsqReadOnly", {{L"Exe", L"app.exe"}, {L"Path", readOnly}});
  WriteKey(HKEY_CURRENT_USER, L"Software\\Vantrel\\TsqWritable\\Plugins", {});
  WriteKey(HKEY_CURRENT_USER, L"Software\\Vantrel\\TsqReadOnly\\Plugins", {{L"Setting", L"1"}});
  // Made read-only after its value is written, so the value can still be read back through the
  // read-only handle.
  MakeReadOnly(L"Software\\Vantrel\\TsqReadOnly\\Plugins");
  DiscoverProducts(nullptr);

  struct Case {
    const wchar_t* id;
    bool writable;
  };
  // Both rights are needed: one to set values, one to create the sub-keys that plug-in settings go
  // into.
  const ACCESS_MASK kWrite = KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
  for (const Case& c : {Case{L"TsqWritable", true}, Case{L"TsqReadOnly", false}}) {
    SCOPED_TRACE(std::wstring(c.id));
    ProductRecord* p = Find(c.id);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->UserPluginsKey, nullptr);
    const ACCESS_MASK granted = GrantedAccess(p->UserPluginsKey);
    EXPECT_EQ(granted & KEY_READ, ACCESS_MASK(KEY_READ)) << std::hex << granted;
    // Reading is granted in both cases and writing only where the key allows it, so discovery must
    // fall back to a read-only open rather than leave the handle null.
    EXPECT_EQ((granted & kWrite) == kWrite, c.writable) << std::hex << granted;
  }
  wchar_t text[16] = {};
  DWORD bytes = sizeof text;
  EXPECT_EQ(RegQueryValueExW(Find(L"TsqReadOnly")->UserPluginsKey, L"Setting", nullptr, nullptr, (BYTE*)text, &bytes),
            ERROR_SUCCESS);
  EXPECT_STREQ(text, L"1");
}

// With GuiMode on, each logo is loaded from the resource library beside the executable when one is
// there, else from the executable itself, and none comes from an executable holding no logo; an
// interactive run leaves ProductBaseFolders empty.
TEST_F(ProductsTest, InteractiveRunsLoadLogosAndKeepNoBaseFolders) {
  GuiMode = true;
  std::wstring branded = MakeFolder(L"branded", L"product_plain.exe");
  ASSERT_TRUE(CopyFileW(FixtureFile(kProductResourceLibrary).c_str(),
                        (branded + L"\\" + kProductResourceLibrary).c_str(), FALSE));
  WriteProduct(HKEY_CURRENT_USER, L"TsqBranded", {{L"Exe", L"app.exe"}, {L"Path", branded}});
  WriteProduct(HKEY_CURRENT_USER, L"TsqExeLogo",
               {{L"Exe", L"app.exe"}, {L"Path", MakeFolder(L"exe", L"product_plain.exe")}});
  WriteProduct(HKEY_CURRENT_USER, L"TsqNoLogo",
               {{L"Exe", L"app.exe"}, {L"Path", MakeFolder(L"none", L"product_versioned.exe")}});
  DiscoverProducts(nullptr);
  struct Case {
    const wchar_t* id;
    int width, height;  // 0: no logo
  };
  for (const Case& c : {Case{L"TsqBranded", 5, 3}, Case{L"TsqExeLogo", 4, 2}, Case{L"TsqNoLogo", 0, 0}}) {
    SCOPED_TRACE(c.id);
    ProductRecord* p = Find(c.id);
    ASSERT_NE(p, nullptr);
    // A logo handle exists exactly when the case gives a non-zero size.
    EXPECT_EQ(p->Logo != nullptr, c.width != 0);
    EXPECT_EQ(p->LogoWidth, c.width);
    EXPECT_EQ(p->LogoHeight, c.height);
  }
  EXPECT_TRUE(ProductBaseFolders().empty());

  // Unattended runs load no logo.
  GuiMode = false;
  // A second discovery over the same keys, now unattended.
  DiscoverProducts(nullptr);
  EXPECT_EQ(Find(L"TsqBranded")->Logo, nullptr);
  // The name still comes from the resource library when no logo is loaded.
  EXPECT_EQ(Find(L"TsqBranded")->Name.str(), L"Studio Deluxe 2");
}

// Each case runs a fresh discovery with a filter whose items are separated by "|"; an item keeps a
// product whose trimmed display name equals it exactly, or whose plugins folder matches it
// regardless of case and trailing backslash, and every product left out is logged as ignored.
TEST_F(ProductsTest, FilterSelectsByExactNameOrByPluginsFolder) {
  std::wstring a = MakeFolder(L"a", L"product_plain.exe");
  std::wstring b = MakeFolder(L"b", L"product_plain.exe");
  WriteProduct(HKEY_CURRENT_USER, L"TsqAlpha", {{L"Exe", L"app.exe"}, {L"Path", a}, {L"ProductName", L"Tsq Alpha 2"}});
  WriteProduct(HKEY_CURRENT_USER, L"TsqBeta", {{L"Exe", L"app.exe"}, {L"Path", b}});
  // The B folder in upper case, to show the folder comparison ignores case.
  std::wstring bUpper = FileNameUpper(b);
  struct Case {
    std::wstring filter;
    bool alpha, beta;
  };
  const std::vector<Case> cases = {
      {L"Tsq Alpha", true, false},                  // the trimmed display name, exactly
      {L"tsq alpha", false, false},                 // names compare exactly
      {L"TsqAlpha", false, false},                  // the key name is not the display name
      {bUpper + L"\\PLUGINS\\", false, true},       // folder: case and trailing backslash ignored
      {b + L"\\plugins", false, true},
      {L"Tsq Alpha|" + b + L"\\plugins", true, true},
      {L"||Tsq Alpha|", true, false},               // empty items match nothing
      {L"", false, false},                          // an empty filter ignores everything
      {L"Nothing Known", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    // Cleared for each case so that Logged sees only this discovery's lines.
    g_logLines.clear();
    DiscoverProducts(c.filter.c_str());
    EXPECT_EQ(Find(L"TsqAlpha") != nullptr, c.alpha);
    EXPECT_EQ(Find(L"TsqBeta") != nullptr, c.beta);
    // Both fixtures use the plain executable, version 6.0; TsqAlpha is logged under its display
    // name, TsqBeta, which has no ProductName, under its key name.
    EXPECT_EQ(Logged(L"Tsq Alpha Ver.6.0 - Ignored (\"-o\" command line parameter)"), !c.alpha);
    EXPECT_EQ(Logged(L"TsqBeta Ver.6.0 - Ignored (\"-o\" command line parameter)"), !c.beta);
    // Neither filter can match any product, the host's own included, so the list is empty.
    if (c.filter == L"Nothing Known" || c.filter.empty()) {
      EXPECT_EQ(ProductCount(), 0);
    }
  }
}

TEST_F(ProductsTest, SpecialKeyAndResourceLibrary) {
  // The special product: its own display name everywhere, its plug-ins
  // subfolder and its API library read before the executable.
  std::wstring special = MakeFolder(L"special", L"product_plain.exe", L"app.exe", kSpecialProduct.pluginsSubfolder);
  // The ranged fixture is copied under the API library's name, so that library's resource supplies
  // the API range.
  ASSERT_TRUE(CopyFileW(FixtureFile(L"product_ranged.exe").c_str(),
                        (special + L"\\" + kSpecialProduct.apiLibrary).c_str(), FALSE));
  // Written under the special product's key name, yet the record's Id, names and registry folder
  // below all use its display name.
  WriteProduct(HKEY_CURRENT_USER, kSpecialProduct.keyName, {{L"Exe", L"app.exe"}, {L"Path", special}});
  WriteKey(HKEY_CURRENT_USER, std::wstring(L"Software\\Vantrel\\") + kSpecialProduct.keyName + L"\\Plugins", {});
  // The resource library's string 1 names the product, untrimmed.
  std::wstring branded = MakeFolder(L"branded", L"product_plain.exe");
  ASSERT_TRUE(CopyFileW(FixtureFile(kProductResourceLibrary).c_str(),
                        (branded + L"\\" + kProductResourceLibrary).c_str(), FALSE));
  WriteProduct(HKEY_CURRENT_USER, L"TsqBranded", {{L"Exe", L"app.exe"}, {L"Path", branded}});

  DiscoverProducts(nullptr);
  ProductRecord* p = Find(kSpecialProduct.displayName);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Name.str(), kSpecialProduct.displayName);
  EXPECT_EQ(p->KeyName.str(), kSpecialProduct.displayName);
  EXPECT_EQ(p->MainRegistryFolder.str(), std::wstring(L"Software\\Vantrel\\") + kSpecialProduct.displayName);
  EXPECT_EQ(p->PluginsFolder.str(), special + L"\\" + kSpecialProduct.pluginsSubfolder);
  EXPECT_EQ(p->ApiLibrary.str(), kSpecialProduct.apiLibrary);
  EXPECT_EQ(p->Version.str(), L"6.0");  // the executable's, read last
  EXPECT_EQ(p->MinApiVersion, 0x8Cu);   // the library's range
  EXPECT_EQ(p->MaxApiVersion, 0x91u);
  EXPECT_NE(p->UserPluginsKey, nullptr);
  ProductRecord* b = Find(L"TsqBranded");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Name.str(), L"Studio Deluxe 2");
  EXPECT_EQ(b->KeyName.str(), L"TsqBranded");
}

TEST_F(ProductsTest, SelectProductSetsThePathTitleAndRefreshes) {
  WriteProduct(HKEY_CURRENT_USER, L"TsqOne", {{L"Exe", L"app.exe"}, {L"Path", MakeFolder(L"one", L"product_plain.exe")}});
  WriteProduct(HKEY_CURRENT_USER, L"TsqTwo", {{L"Exe", L"app.exe"}, {L"Path", MakeFolder(L"two", L"product_plain.exe")}});
  DiscoverProducts(L"TsqOne|TsqTwo");
  ASSERT_EQ(ProductCount(), 2);
  EXPECT_EQ(CurrentProductIndex(), -1);
  // Static so the lambda below can count into it without capturing; reset because a static keeps
  // its value across repeated runs of the test.
  static int refreshes;
  refreshes = 0;
  SetPluginViewRefresher([] { ++refreshes; });
  SetCurrentPluginsPath(L"C:\\before");

  SelectProduct(2, true);  // out of range: nothing
  SelectProduct(-1, true);
  EXPECT_EQ(CurrentProductIndex(), -1);
  EXPECT_STREQ(CurrentPluginsPath(), L"C:\\before");

  SelectProduct(1, false);
  EXPECT_EQ(CurrentProductIndex(), 1);
  EXPECT_EQ(std::wstring(CurrentPluginsPath()), ProductAt(1)->PluginsFolder.str());
  wchar_t title[300];
  GetWindowTextW(MainWindow, title, 300);
  EXPECT_EQ(std::wstring(title), L"Tessary - " + ProductAt(1)->PluginsFolder.str());
  EXPECT_EQ(refreshes, 0);
  EXPECT_EQ(CurrentProduct(), nullptr);  // the reference is the caller's to set

  SetCurrentPluginsPath(L"C:\\changed by the caller");
  SelectProduct(1, true);  // the same index changes nothing
  EXPECT_STREQ(CurrentPluginsPath(), L"C:\\changed by the caller");
  EXPECT_EQ(refreshes, 0);
  SelectProduct(0, true);
  EXPECT_EQ(refreshes, 1);
  // The lookup matches the upper-cased folder back to the same record.
  EXPECT_EQ(FindProductByPluginsFolder(FileNameUpper(ProductAt(0)->PluginsFolder.str()).c_str()), ProductAt(0));

  SetCurrentProduct(ProductAt(0));
  // Destroying the list also clears the current product set just before.
  DestroyProductList();
  EXPECT_EQ(CurrentProduct(), nullptr);
  EXPECT_EQ(ProductCount(), 0);
  // An index past the now empty list yields null.
  EXPECT_EQ(ProductAt(0), nullptr);
}

// Discovery driven by a table of legacy rows, each naming a root and key, the executables and how
// plug-ins are placed: TsqNoDirs is skipped, TsqOld 3 is found through its alternative executable,
// and TsqAncient is dropped for a version below its row's threshold.
TEST_F(ProductsTest, LegacyRows) {
  std::wstring old = MakeFolder(L"old", L"product_versioned.exe", L"alt.exe", nullptr);
  std::wstring ancient = MakeFolder(L"ancient", L"product_plain.exe", L"main.exe", L"Addons");
  WriteKey(HKEY_CURRENT_USER, std::wstring(kOlderTestKey) + L"\\TsqOld 3", {});
  // TsqOld 3 takes its base folder from the Base Directory value of its Directories sub-key, and
  // has an empty Plugins sub-key.
  WriteKey(HKEY_CURRENT_USER, std::wstring(kOlderTestKey) + L"\\TsqOld 3\\Directories", {{L"Base Directory", old}});
  WriteKey(HKEY_CURRENT_USER, std::wstring(kOlderTestKey) + L"\\TsqOld 3\\Plugins", {});
  // TsqAncient lives under HKLM with only a Path value; its folder has an Addons subfolder and
  // main.exe.
  WriteKey(HKEY_LOCAL_MACHINE, std::wstring(kOlderTestKey) + L"\\TsqAncient", {{L"Path", ancient}});
  WriteKey(HKEY_CURRENT_USER, L"Software\\Vantrel\\TsqNoDirs", {{L"Path", old}});
  using Row = LegacyProductRow;
  const Row rows[] = {
      // No "Directories" subkey: skipped.
      {HKEY_CURRENT_USER, false, L"TsqNoDirs", true, L"main.exe", nullptr, Row::kPluginsBaseFolder, nullptr, false,
       119, 134, Row::kNoPluginsNever, nullptr, false},
      // Missing first executable, the alternative is used; plug-ins in the base folder.
      {HKEY_CURRENT_USER, true, L"TsqOld 3", true, L"main.exe", L"alt.exe", Row::kPluginsBaseFolder, nullptr, true,
       119, 135, Row::kNoPluginsBelow, L"4", false},
      // Version 6.0 below 7: does not use plug-ins.
      {HKEY_LOCAL_MACHINE, true, L"TsqAncient", false, L"main.exe", nullptr, Row::kPluginsSubfolder, L"Addons",
       false, 119, 137, Row::kNoPluginsBelow, L"7", false},
  };
  // The three rows are passed with their count.
  DiscoverProductsWithLegacyRows(nullptr, rows, 3);
  EXPECT_EQ(Find(L"TsqNoDirs"), nullptr);
  ProductRecord* p = Find(L"TsqOld 3");
  ASSERT_NE(p, nullptr);
  // The trailing " 3" is trimmed from the display name.
  EXPECT_EQ(p->Name.str(), L"TsqOld");
  EXPECT_EQ(p->ExeName.str(), L"alt.exe");
  EXPECT_EQ(p->BaseFolder.str(), old);
  EXPECT_EQ(p->PluginsFolder.str(), old);
  EXPECT_EQ(p->Version.str(), L"5. 1. 0. 12");
  EXPECT_EQ(p->MinApiVersion, 0x8Eu);  // the resource overrides the row's range
  // Products from legacy rows leave the main registry folder empty.
  EXPECT_TRUE(p->MainRegistryFolder.empty());
  EXPECT_NE(p->UserPluginsKey, nullptr);
  EXPECT_EQ(p->MachinePluginsKey, nullptr);
  EXPECT_EQ(Find(L"TsqAncient"), nullptr);
  // Only TsqAncient is logged; TsqNoDirs is skipped without a line.
  EXPECT_EQ(FixtureLines(), std::vector<std::wstring>{L"TsqAncient Ver.6.0 - Product doesn't use plugins"});
}

}  // namespace

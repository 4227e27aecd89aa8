// An installation killed at many moments, from its start to its end: after
// each kill, a rollback gives back the product and its registry values byte
// for byte, and (on the state as the kill left it) a later run completes the
// update so that the product equals the new release. TESSARY_KILL_POINTS
// sets how many moments are tried (default 16).
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "common/tree_walk.h"
#include "tests/e2e/support.h"

namespace {
using Values = std::map<std::wstring, std::wstring>;  // name -> type and data, as text

const wchar_t kComKey[] = L"Software\\TessaryTest\\Com";

Values ReadValues(const std::wstring& key) {
  Values values;
  HKEY k;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return values;
  for (DWORD i = 0;; ++i) {
    wchar_t name[512];
    BYTE data[2048];
    DWORD nameChars = 512, size = sizeof data, type = 0;
    if (RegEnumValueW(k, i, name, &nameChars, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    std::wstring text = std::to_wstring(type) + L":";
    for (DWORD b = 0; b < size; ++b) text += (wchar_t)data[b];
    values[name] = text;
  }
  RegCloseKey(k);
  return values;
}

void WriteValues(const std::wstring& key, const Values& values) {
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  HKEY k;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr)) return;
  for (const auto& v : values) {
    size_t colon = v.second.find(L':');
    DWORD type = (DWORD)std::stoul(v.second.substr(0, colon));
    std::string data;
    for (wchar_t c : v.second.substr(colon + 1)) data += (char)c;
    RegSetValueExW(k, v.first.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()), (DWORD)data.size());
  }
  RegCloseKey(k);
}

bool ProcessRuns(const wchar_t* exeName) {
  bool found = false;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W pe{};
  pe.dwSize = sizeof pe;
  for (BOOL ok = Process32FirstW(snap, &pe); ok && !found; ok = Process32NextW(snap, &pe))
    found = lstrcmpiW(pe.szExeFile, exeName) == 0;
  CloseHandle(snap);
  return found;
}

// A registration started by the killed run goes on by itself: let it end.
// Under Wine a child whose parent is killed while it starts can hang in its
// start-up for good, before it runs anything; such a one is ended after a
// while, and false says that the registration it was to make is lost.
bool WaitForRegistrations() {
  for (int i = 0; i < 200 && ProcessRuns(L"regsvr32.exe"); ++i) Sleep(100);
  if (!ProcessRuns(L"regsvr32.exe")) return true;
  KillProcesses(L"regsvr32.exe");
  return false;
}

bool HasPendingCopy(const std::wstring& folder) {
  std::vector<WalkedFile> files;
  WalkFiles(folder, false, &files);
  for (const WalkedFile& f : files)
    if (f.path.size() > 5 && f.path.compare(f.path.size() - 5, 5, L".$tq$") == 0) return true;
  return false;
}

std::string Content(const char* kind, int i, size_t size) {
  std::string text = std::string(kind) + " " + std::to_string(i) + "\n";
  while (text.size() < size) text += text;
  text.resize(size);
  return text;
}

struct KillTest : ::testing::Test {
  TessaryCopy tessary;
  ScratchFolder installed, stash;
  const std::wstring name = L"Kappa";
  std::unique_ptr<TestProduct> product;
  FileList before, staged;
  Tree baseline, release;
  Values baselineValues, releaseValues, baselineCom, releaseCom;
  std::string script;

  std::wstring ValueKey() const { return product->key() + L"\\Kill"; }
  std::wstring Staging() const { return tessary.dir().Path(name + L".5.0"); }
  std::wstring Backup() const { return tessary.dir().Path(L"rollback"); }
  std::wstring Journal() const { return Backup() + L"\\" + name + L".5.0\\_creport.txt"; }
  std::wstring Marker() const { return product->Path(L"plugins\\$changes$.$p$"); }

  void SetUp() override {
    for (int i = 0; i < 150; ++i) before.push_back({L"changed\\f" + std::to_wstring(i) + L".txt", Content("old", i, 200)});
    for (int i = 0; i < 100; ++i) before.push_back({L"same\\f" + std::to_wstring(i) + L".txt", Content("same", i, 200)});
    for (int i = 0; i < 30; ++i) before.push_back({L"del\\f" + std::to_wstring(i) + L".txt", Content("del", i, 200)});
    // Large enough that some kills land inside a copy.
    for (int i = 0; i < 8; ++i) before.push_back({L"big\\b" + std::to_wstring(i) + L".bin", Content("old big", i, 3 << 20)});
    for (int i = 0; i < 150; ++i) staged.push_back({L"changed\\f" + std::to_wstring(i) + L".txt", Content("new", i, 300)});
    for (int i = 0; i < 100; ++i) staged.push_back({L"added\\g" + std::to_wstring(i) + L".txt", Content("added", i, 100)});
    for (int i = 0; i < 8; ++i) staged.push_back({L"big\\b" + std::to_wstring(i) + L".bin", Content("new big", i, 3 << 20)});
    script = "<TessaryScript><INSTALL>"
             "<SetRegistry path=\"Kill\\Str\" string=\"new text\"/><SetRegistry path=\"Kill\\Num\" dword=\"2\"/>"
             "<SetRegistry path=\"Kill\\Added\" string=\"added\"/>";
    for (int i = 0; i < 30; ++i) script += "<DeleteFile name=\"del\\f" + std::to_string(i) + ".txt\"/>";
    script += "<CopyCOMComponent name=\"com.dll\"/></INSTALL></TessaryScript>";
    Reset();
    baseline = Snapshot(product->folder());
    baselineValues = ReadValues(ValueKey());
    baselineCom = ReadValues(kComKey);
  }
  void TearDown() override {
    KillProcesses(L"tessary.exe");
    WaitForRegistrations();
    RegDeleteTreeW(HKEY_CURRENT_USER, kComKey);
  }

  // The product as released before, the update staged, nothing installed yet.
  void Reset() {
    product.reset();
    DeleteTree(installed.Path(name));
    DeleteTree(Staging());
    DeleteTree(Backup());
    product = std::make_unique<TestProduct>(installed, name, before);
    CopyFileW((DeliverablesFolder() + L"..\\tests\\bin\\com_old\\com.dll").c_str(), product->Path(L"com.dll").c_str(),
              FALSE);
    for (const auto& f : staged) tessary.dir().Write(name + L".5.0\\" + f.first, f.second);
    CopyFileW((DeliverablesFolder() + L"..\\tests\\bin\\com_new\\com.dll").c_str(),
              (Staging() + L"\\com.dll").c_str(), FALSE);
    tessary.dir().Write(name + L".5.0\\tessary.csc", script);
    WriteValues(ValueKey(), {{L"Str", L"1:"}, {L"Num", L"4:"}});
    WriteRegString(HKEY_CURRENT_USER, ValueKey().c_str(), L"Str", L"old text");
    HKEY k;
    DWORD one = 1;
    RegOpenKeyExW(HKEY_CURRENT_USER, ValueKey().c_str(), 0, KEY_ALL_ACCESS, &k);
    RegSetValueExW(k, L"Num", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    RegCloseKey(k);
    // The old server registered, as regsvr32 would have left it.
    RegDeleteTreeW(HKEY_CURRENT_USER, kComKey);
    RegSetKeyValueW(HKEY_CURRENT_USER, kComKey, product->Path(L"com.dll").c_str(), REG_SZ, L"old", sizeof L"old");
  }

  // Everything the killed run may have touched, put aside and put back.
  void Stash() {
    DeleteTree(stash.Path(L"state"));
    CreateDirectoryW(stash.Path(L"state").c_str(), nullptr);
    CopyTree(product->folder(), stash.Path(L"state\\product"));
    CopyTree(Staging(), stash.Path(L"state\\staging"));
    CopyTree(Backup(), stash.Path(L"state\\backup"));
  }
  void Unstash(const Values& values, const Values& com) {
    for (const std::wstring& f : {product->folder(), Staging(), Backup()}) DeleteTree(f);
    CopyTree(stash.Path(L"state\\product"), product->folder());
    CopyTree(stash.Path(L"state\\staging"), Staging());
    CopyTree(stash.Path(L"state\\backup"), Backup());
    WriteValues(ValueKey(), values);
    WriteValues(kComKey, com);
  }
};

TEST_F(KillTest, KilledInstallationIsRolledBackOrCompleted) {
  // The whole installation once, for its length and the new release.
  DWORD start = GetTickCount();
  ASSERT_EQ(tessary.Run(L"update -o " + name, 120000), 0u);
  DWORD length = GetTickCount() - start;
  release = Snapshot(product->folder());
  releaseValues = ReadValues(ValueKey());
  releaseCom = ReadValues(kComKey);
  ASSERT_EQ(release[L"changed\\f3.txt"], Content("new", 3, 300));
  ASSERT_EQ(release.count(L"del\\f3.txt"), 0u);
  ASSERT_EQ(releaseCom.begin()->second.substr(0, 2), L"1:");
  ASSERT_NE(releaseCom, baselineCom);
  ASSERT_NE(releaseValues, baselineValues);
  std::string boxes;
  ASSERT_EQ(RunRollback(Journal(), &boxes), 0u) << boxes;
  WaitForRegistrations();
  ASSERT_EQ(Snapshot(product->folder()), baseline);
  ASSERT_EQ(ReadValues(ValueKey()), baselineValues);
  ASSERT_EQ(ReadValues(kComKey), baselineCom);

  int points = 16;
  if (const char* n = getenv("TESSARY_KILL_POINTS")) points = atoi(n) > 0 ? atoi(n) : points;
  int insideCopy = 0, beforeAnyChange = 0, lostRegistrations = 0;
  for (int k = 0; k < points; ++k) {
    Reset();
    DWORD delay = (DWORD)((length * (2 * k + 1)) / (2 * points));
    HANDLE process = tessary.Start(L"update -o " + name);
    ASSERT_NE(process, nullptr);
    Sleep(delay);
    TerminateProcess(process, 9);
    WaitForSingleObject(process, 10000);
    CloseHandle(process);
    // When Wine lost a registration of the killed run, its effect on the COM
    // value is unknown; everything else is still checked.
    bool registrationsWhole = WaitForRegistrations();
    if (!registrationsWhole) ++lostRegistrations;
    if (HasPendingCopy(product->folder()) || HasPendingCopy(Backup())) ++insideCopy;
    SCOPED_TRACE("kill after " + std::to_string(delay) + " ms of " + std::to_string(length));
    Stash();
    Values killedValues = ReadValues(ValueKey()), killedCom = ReadValues(kComKey);

    // One way: undo what the killed run did.
    if (GetFileAttributesW(Journal().c_str()) != INVALID_FILE_ATTRIBUTES) {
      boxes.clear();
      EXPECT_EQ(RunRollback(Journal(), &boxes), 0u) << boxes;
      WaitForRegistrations();
    } else {
      ++beforeAnyChange;
    }
    Tree rolledBack = Snapshot(product->folder());
    rolledBack.erase(L"plugins\\$changes$.$p$");  // the pending marker stays for the staged update
    EXPECT_EQ(rolledBack, baseline);
    EXPECT_EQ(ReadValues(ValueKey()), baselineValues);
    if (registrationsWhole) {
      EXPECT_EQ(ReadValues(kComKey), baselineCom);
    }

    // The other way: a later run finishes the installation.
    Unstash(killedValues, killedCom);
    bool pending = GetFileAttributesW(Marker().c_str()) != INVALID_FILE_ATTRIBUTES;
    EXPECT_EQ(tessary.Run((pending ? L"finalize -o " : L"update -o ") + name, 120000), 0u);
    WaitForRegistrations();
    EXPECT_EQ(Snapshot(product->folder()), release);
    EXPECT_EQ(ReadValues(ValueKey()), releaseValues);
    if (registrationsWhole) {
      EXPECT_EQ(ReadValues(kComKey), releaseCom);
    }
    EXPECT_FALSE(HasPendingCopy(product->folder()));
  }
  printf("kill test: %d kill points over an installation of %lu ms; %d fell inside a file copy, %d before any change, "
         "%d lost a registration in Wine's process start\n",
         points, length, insideCopy, beforeAnyChange, lostRegistrations);
  RecordProperty("KillPoints", points);
  RecordProperty("InsideCopy", insideCopy);
}

// The moment between the copy of a new COM server and its registration,
// reached on purpose: the new server holds its registration until the run is
// killed. A later run must still register it, and a rollback must bring the
// old one back registered.
TEST_F(KillTest, KilledBetweenCopyAndRegistrationOfAComServer) {
  const std::wstring com = product->Path(L"com.dll");
  CloseHandle(CreateFileW((com + L".hold").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  HANDLE process = tessary.Start(L"update -o " + name);
  ASSERT_NE(process, nullptr);
  bool holding = false;
  for (int i = 0; i < 1200 && !holding; ++i) {
    Sleep(100);
    holding = GetFileAttributesW((com + L".holding").c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  TerminateProcess(process, 9);
  WaitForSingleObject(process, 10000);
  CloseHandle(process);
  KillProcesses(L"regsvr32.exe");
  DeleteFileW((com + L".hold").c_str());
  DeleteFileW((com + L".holding").c_str());
  ASSERT_TRUE(holding) << "the installation never registered the new server";
  ASSERT_TRUE(ReadValues(kComKey).empty()) << "the old server is still registered, or the new one already";
  Stash();
  Values killedValues = ReadValues(ValueKey());

  ASSERT_EQ(tessary.Run(L"finalize -o " + name, 120000), 0u);
  WaitForRegistrations();
  Values registered = ReadValues(kComKey);
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered.begin()->first, com);
  EXPECT_EQ(registered.begin()->second, L"1:" + std::wstring(L"n\0e\0w\0\0\0", 8));
  EXPECT_EQ(Snapshot(Staging()).size(), 0u);

  // From the killed state again, the other way: undone, the old server is
  // registered as before.
  Unstash(killedValues, {});
  std::string boxes;
  EXPECT_EQ(RunRollback(Journal(), &boxes), 0u) << boxes;
  WaitForRegistrations();
  EXPECT_EQ(ReadValues(kComKey), baselineCom);
}
}  // namespace

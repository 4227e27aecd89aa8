// An installation killed at many moments, from its start to its end: after
// each kill, a rollback gives back the product and its registry values byte
// for byte, and (on the state as the kill left it) a later run completes the
// update so that the product equals the new release. TESSARY_KILL_POINTS
// sets how many moments are tried (default 16).
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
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

int CountPendingCopies(const std::wstring& folder) {
  std::vector<WalkedFile> files;
  WalkFiles(folder, false, &files);
  int n = 0;
  for (const WalkedFile& f : files)
    if (f.path.size() > 5 && f.path.compare(f.path.size() - 5, 5, L".$tq$") == 0) ++n;
  return n;
}

int CountFiles(const std::wstring& folder) {
  std::vector<WalkedFile> files;
  WalkFiles(folder, false, &files);
  return (int)files.size();
}

int CountOccurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Runs a program as its debugger with a breakpoint on one system function
// and ends it at the first call for which `stop` (asked while the program is
// frozen at that call) says yes. The product has no switch to stop at a phase
// of its work; its calls into the system mark the phases from outside.
// Returns false when the program ended by itself or the breakpoint could not
// be set.
template <typename Stop>
bool RunUntilCall(const std::wstring& exe, const std::wstring& folder, const std::wstring& arguments,
                  const char* function, Stop stop) {
  HMODULE kernelbase = GetModuleHandleW(L"kernelbase.dll");
  FARPROC address = kernelbase ? GetProcAddress(kernelbase, function) : nullptr;
  if (!address) address = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), function);
  if (!address) return false;
  std::wstring cmd = L"\"" + exe + L"\" " + arguments;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr, folder.c_str(),
                      &si, &pi))
    return false;
  CloseHandle(pi.hThread);
  BYTE* at = reinterpret_cast<BYTE*>(address);
  BYTE original = 0, mine[16] = {}, theirs[16] = {};
  const BYTE int3 = 0xCC;
  bool armed = false, stopped = false, set = false;
  std::vector<DWORD> stepping;
  auto arm = [&](bool on) {
    SIZE_T done = 0;
    WriteProcessMemory(pi.hProcess, at, on ? &int3 : &original, 1, &done);
    FlushInstructionCache(pi.hProcess, at, 1);
    armed = on;
  };
  for (;;) {
    DEBUG_EVENT event{};
    if (!WaitForDebugEvent(&event, 120000)) {
      TerminateProcess(pi.hProcess, 9);
      break;
    }
    DWORD status = DBG_CONTINUE;
    if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
      if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
    } else if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) {
      if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
    } else if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
      ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
      break;
    } else if (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT) {
      const EXCEPTION_RECORD& record = event.u.Exception.ExceptionRecord;
      HANDLE thread = OpenThread(THREAD_ALL_ACCESS, FALSE, event.dwThreadId);
      CONTEXT context{};
      context.ContextFlags = CONTEXT_CONTROL;
      if (record.ExceptionCode == EXCEPTION_BREAKPOINT && record.ExceptionAddress == at) {
        if (!stopped && stop()) {
          stopped = true;
          TerminateProcess(pi.hProcess, 9);
        } else if (GetThreadContext(thread, &context)) {
          // Back to the function's first instruction, run it without the
          // breakpoint for one step, then put the breakpoint back.
#ifdef _WIN64
          context.Rip = reinterpret_cast<DWORD64>(at);
#else
          context.Eip = reinterpret_cast<DWORD>(at);
#endif
          context.EFlags |= 0x100;
          SetThreadContext(thread, &context);
          if (armed) arm(false);
          stepping.push_back(event.dwThreadId);
        }
      } else if (record.ExceptionCode == EXCEPTION_BREAKPOINT && !set) {
        // The loader's breakpoint: the system libraries are mapped, in this
        // process as in ours.
        SIZE_T done = 0;
        memcpy(mine, at, sizeof mine);
        if (ReadProcessMemory(pi.hProcess, at, theirs, sizeof theirs, &done) && memcmp(mine, theirs, sizeof mine) == 0) {
          original = theirs[0];
          arm(true);
        }
        set = true;
        if (!armed) TerminateProcess(pi.hProcess, 9);
      } else if (record.ExceptionCode == EXCEPTION_SINGLE_STEP) {
        auto it = std::find(stepping.begin(), stepping.end(), event.dwThreadId);
        if (it != stepping.end()) {
          stepping.erase(it);
          if (stepping.empty() && !stopped) arm(true);
        } else {
          status = DBG_EXCEPTION_NOT_HANDLED;
        }
      } else if (record.ExceptionCode != EXCEPTION_BREAKPOINT) {
        status = DBG_EXCEPTION_NOT_HANDLED;
      }
      if (thread) CloseHandle(thread);
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
  }
  CloseHandle(pi.hProcess);
  return stopped;
}

// The names on which two trees differ: a tree of large files is too big to print.
std::string Difference(const Tree& a, const Tree& b) {
  std::string names;
  for (const auto& f : a)
    if (!b.count(f.first) || b.at(f.first) != f.second) names += " " + Narrow(f.first);
  for (const auto& f : b)
    if (!a.count(f.first)) names += " +" + Narrow(f.first);
  return "differing:" + names;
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
    RecordStagedSet(Staging());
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

  // The new release as a whole installation leaves it; then undone again.
  void TakeRelease() {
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
  }

  // From the state a killed run left, both ways: a rollback gives back the
  // product (no temporary left in it) and its values, and, from the same
  // state, a later run completes the update. False when the run was killed
  // before it wrote a journal.
  bool ExpectUndoneAndCompleted(bool registrationsWhole) {
    Stash();
    Values killedValues = ReadValues(ValueKey()), killedCom = ReadValues(kComKey);
    bool journaled = GetFileAttributesW(Journal().c_str()) != INVALID_FILE_ATTRIBUTES;
    if (journaled) {
      std::string boxes;
      EXPECT_EQ(RunRollback(Journal(), &boxes), 0u) << boxes;
      WaitForRegistrations();
    }
    Tree rolledBack = Snapshot(product->folder());
    // Undone, the installation leaves nothing a later run would go on with;
    // killed before its journal, the update is still to be installed.
    if (!journaled) rolledBack.erase(L"plugins\\$changes$.$p$");
    EXPECT_TRUE(rolledBack == baseline) << Difference(rolledBack, baseline);
    if (journaled) {
      EXPECT_EQ(GetFileAttributesW(Staging().c_str()), INVALID_FILE_ATTRIBUTES);
    }
    EXPECT_EQ(ReadValues(ValueKey()), baselineValues);
    if (registrationsWhole) {
      EXPECT_EQ(ReadValues(kComKey), baselineCom);
    }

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
    return journaled;
  }
};

TEST_F(KillTest, KilledInstallationIsRolledBackOrCompleted) {
  // The whole installation once, for its length and the new release.
  DWORD start = GetTickCount();
  ASSERT_EQ(tessary.Run(L"update -o " + name, 120000), 0u);
  DWORD length = GetTickCount() - start;
  TakeRelease();
  if (HasFatalFailure()) return;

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
    if (!ExpectUndoneAndCompleted(registrationsWhole)) ++beforeAnyChange;
  }
  printf("kill test: %d kill points over an installation of %lu ms; %d fell inside a file copy, %d before any change, "
         "%d lost a registration in Wine's process start\n",
         points, length, insideCopy, beforeAnyChange, lostRegistrations);
  RecordProperty("KillPoints", points);
  RecordProperty("InsideCopy", insideCopy);
}

// Killed while renaming new files into place, then rolled back: the later
// finalize and update runs find nothing to go on with, so the product stays
// the old release instead of taking the rest of the staged files.
TEST_F(KillTest, RollbackAfterAKillLeavesNothingForALaterRun) {
  int mostTemporaries = 0;
  auto renaming = [&] {
    int now = CountPendingCopies(product->folder());
    mostTemporaries = std::max(mostTemporaries, now);
    return now > 0 && now <= mostTemporaries - 20;
  };
  ASSERT_TRUE(RunUntilCall(tessary.exe(), tessary.folder(), L"update -o " + name, "SetFileInformationByHandle",
                           renaming));
  WaitForRegistrations();
  ASSERT_TRUE(Snapshot(product->folder()) != baseline) << "the kill came before any file was installed";
  std::string boxes;
  ASSERT_EQ(RunRollback(Journal(), &boxes), 0u) << boxes;
  WaitForRegistrations();
  Tree now = Snapshot(product->folder());
  EXPECT_TRUE(now == baseline) << Difference(now, baseline);
  for (const wchar_t* words : {L"finalize -o ", L"update -o "}) {
    EXPECT_EQ(tessary.Run(words + name, 120000), 0u);
    WaitForRegistrations();
    now = Snapshot(product->folder());
    EXPECT_TRUE(now == baseline) << Narrow(words) << Difference(now, baseline);
  }
  EXPECT_EQ(ReadValues(ValueKey()), baselineValues);
}

// An update merged into an earlier one that waits, postponed, killed at each
// rename made while the new set and the earlier one are both there: the
// staging folder then holds one whole set or the other, never a mix, and a
// finalize installs it whole.
TEST(MergeKillTest, KilledWhileMergingIntoAPostponedUpdateStagesOneWholeSet) {
  int port = ServerPort();
  ASSERT_NE(port, 0) << "the web server is not running";
  TessaryCopy tessary;
  ScratchFolder installed;
  const std::wstring name = L"Mu", siteName = UniqueSiteName(L"merge"), url = SiteUrl(port, siteName);
  const std::wstring staging = tessary.dir().Path(name + L".5.0"), pending = staging + L".$staging$";
  FileList before, earlier, newer;
  for (int i = 0; i < 8; ++i) {
    std::wstring file = L"f" + std::to_wstring(i) + L".txt";
    before.push_back({file, Content("old", i, 100)});
    earlier.push_back({file, Content("earlier", i, 120)});
    newer.push_back({file, Content("newer", i, 140)});
  }
  for (int i = 0; i < 3; ++i) earlier.push_back({L"x\\e" + std::to_wstring(i) + L".txt", Content("only earlier", i, 90)});
  for (const auto& f : before) tessary.dir().Write(L"released\\" + name + L".5.0\\" + f.first, f.second);
  for (const auto& f : newer) tessary.dir().Write(L"updated\\" + name + L".5.0\\" + f.first, f.second);
  ASSERT_EQ(tessary.Run(L"prepareftp"), 0u);
  ASSERT_TRUE(MoveFileW(tessary.dir().Path(L"changes").c_str(), (ServerFolder() + L"www\\" + siteName).c_str()));

  std::unique_ptr<TestProduct> product;
  auto reset = [&] {
    product.reset();
    DeleteTree(installed.Path(name));
    for (const wchar_t* suffix : {L"", L".$staging$", L".$merged$", L".$replaced$"}) DeleteTree(staging + suffix);
    DeleteFileW(tessary.dir().Path(L"rollback\\" + name + L".5.0.staged.merged").c_str());
    DeleteTree(tessary.dir().Path(L"rollback"));
    product = std::make_unique<TestProduct>(installed, name, before);
    for (const auto& f : earlier) tessary.dir().Write(name + L".5.0\\" + f.first, f.second);
    RecordStagedSet(staging);
    installed.Write(name + L"\\plugins\\$changes$.$p$", "1");
  };
  reset();
  Tree wholeEarlier = Snapshot(product->folder()), wholeMerged;
  wholeEarlier.erase(L"plugins\\$changes$.$p$");  // gone once the update is installed
  for (const auto& f : earlier) wholeEarlier[f.first] = f.second;
  wholeMerged = wholeEarlier;
  for (const auto& f : newer) wholeMerged[f.first] = f.second;

  const std::wstring words = L"install update postpone -u " + url + L" -o " + name;
  int kills = 0;
  for (int k = 1; k <= 12; ++k) {
    SCOPED_TRACE("killed at rename " + std::to_string(k));
    reset();
    // Renames once the new set is wholly staged, while it or the merged set
    // is there beside the earlier one.
    int renames = 0;
    bool whole = false;
    bool killed = RunUntilCall(tessary.exe(), tessary.folder(), words, "MoveFileExW", [&] {
      whole = whole || CountFiles(pending) >= (int)newer.size();
      bool aside = GetFileAttributesW(pending.c_str()) != INVALID_FILE_ATTRIBUTES ||
                   GetFileAttributesW((staging + L".$merged$").c_str()) != INVALID_FILE_ATTRIBUTES;
      return whole && aside && GetFileAttributesW(staging.c_str()) != INVALID_FILE_ATTRIBUTES && ++renames == k;
    });
    if (!killed) break;
    ++kills;
    EXPECT_EQ(tessary.Run(L"finalize -o " + name, 120000), 0u);
    Tree now = Snapshot(product->folder());
    EXPECT_TRUE(now == wholeEarlier || now == wholeMerged)
        << "a mix of the two staged sets was installed; " << Difference(now, wholeMerged);
  }
  EXPECT_GT(kills, 0) << "no rename was made while the two sets were there";
  reset();
  ASSERT_EQ(tessary.Run(words, 120000), 0u);
  ASSERT_EQ(tessary.Run(L"finalize -o " + name, 120000), 0u);
  Tree merged = Snapshot(product->folder());
  EXPECT_TRUE(merged == wholeMerged) << Difference(merged, wholeMerged);
  DeleteTree(ServerFolder() + L"www\\" + siteName);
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
// Killed inside each phase of a batch of files, reached on purpose: the run
// is stopped at a call into the system that the phase makes, once the files
// show that the phase has begun and not ended (the run is frozen while they
// are looked at). Phases: saved copies made (not yet journaled), journal
// lines written (nothing done yet), new contents being written under their
// temporary names, being flushed, being renamed into place.
TEST_F(KillTest, KilledInsideEachPhaseOfABatch) {
  ASSERT_EQ(tessary.Run(L"update -o " + name, 120000), 0u);
  TakeRelease();
  if (HasFatalFailure()) return;

  const std::wstring savedChanged = Backup() + L"\\" + name + L".5.0\\changed";
  const std::string changedLine = "*" + Narrow(product->Path(L"changed\\"));
  const std::string addedLine = "+" + Narrow(product->Path(L"added\\"));
  auto temporaries = [&] { return CountPendingCopies(product->folder()); };
  int flushes = 0, mostTemporaries = 0;
  struct Phase {
    const char* name;
    const char* function;
    std::function<bool()> inside;
  };
  const Phase phases[] = {
      {"saving old files", "CreateHardLinkW",
       [&] {
         int saved = CountFiles(savedChanged);
         return saved >= 20 && CountOccurrences(ReadFileBytes(Journal()), changedLine) < saved && temporaries() == 0;
       }},
      {"journal written", "FlushFileBuffers",
       [&] {
         std::string journal = ReadFileBytes(Journal());
         return CountOccurrences(journal, changedLine) + CountOccurrences(journal, addedLine) > 0 &&
                temporaries() == 0 && CountFiles(product->Path(L"added")) == 0;
       }},
      // Each new content is a copy made under its temporary name.
      {"writing temporaries", "CreateFileW", [&] { return temporaries() >= 20; }},
      {"flushing temporaries", "FlushFileBuffers", [&] { return temporaries() >= 20 && ++flushes == 5; }},
      // Each is renamed through its open handle.
      {"renaming into place", "SetFileInformationByHandle",
       [&] {
         int now = temporaries();
         mostTemporaries = std::max(mostTemporaries, now);
         return now > 0 && now <= mostTemporaries - 20;
       }},
  };
  for (const Phase& phase : phases) {
    SCOPED_TRACE(phase.name);
    Reset();
    flushes = mostTemporaries = 0;
    ASSERT_TRUE(RunUntilCall(tessary.exe(), tessary.folder(), L"update -o " + name, phase.function, phase.inside))
        << "the installation ended without being inside this phase at a call of " << phase.function;
    ExpectUndoneAndCompleted(WaitForRegistrations());
  }
}
// A transfer from nginx killed half-way leaves its bytes, with their
// sidecar, beside the staging folder: the next run asks only for the rest
// (counted in nginx's access log) and stages the file whole; a file changed
// on the server after the kill (its validator with it) comes whole again.
TEST(ResumeKillTest, KilledTransferAsksOnlyForTheRestInTheNextRun) {
  int port = ServerPort();
  ASSERT_NE(port, 0) << "the web server is not running";
  TessaryCopy tessary;
  ScratchFolder installed;
  const std::wstring name = L"Rz", siteName = UniqueSiteName(L"resume"), url = SiteUrl(port, siteName);
  const std::wstring partials = tessary.dir().Path(name + L".5.0.$partial$");
  // Bytes that bzip2 cannot shrink, so the transfer is as long as the file.
  std::string big(8u << 20, '\0');
  uint32_t seed = 12345;
  for (char& c : big) {
    seed = seed * 1103515245u + 12345u;
    c = (char)(seed >> 24);
  }
  FileList before = {{L"big.bin", "old"}, {L"a.txt", "old a"}}, after = {{L"big.bin", big}, {L"a.txt", "new a"}};
  for (const auto& f : before) tessary.dir().Write(L"released\\" + name + L".5.0\\" + f.first, f.second);
  for (const auto& f : after) tessary.dir().Write(L"updated\\" + name + L".5.0\\" + f.first, f.second);
  ASSERT_EQ(tessary.Run(L"prepareftp", 180000), 0u);
  const std::wstring site = ServerFolder() + L"www\\" + siteName;
  ASSERT_TRUE(MoveFileW(tessary.dir().Path(L"changes").c_str(), site.c_str()));
  TestProduct product(installed, name, before);
  std::vector<WalkedFile> siteFiles;
  WalkFiles(site, false, &siteFiles);
  std::wstring stream;
  for (const WalkedFile& f : siteFiles)
    if (f.path.find(L"big.bin") != std::wstring::npos) stream = f.path;
  ASSERT_FALSE(stream.empty());
  const uint64_t streamSize = ReadFileBytes(stream).size();

  // nginx's lines ("URI STATUS BYTES") for the stream, from `from` on.
  const std::wstring accessLog = ServerFolder() + L"logs\\access.log";
  const std::string uri = "/" + Narrow(siteName) + "/";
  struct Line {
    int status;
    uint64_t bytes;
  };
  auto served = [&](size_t from) {
    std::vector<Line> lines;
    std::string text = ReadFileBytes(accessLog);
    for (size_t at = from; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) break;
      std::string line = text.substr(at, end - at);
      at = end + 1;
      char path[1024] = {};
      Line l{};
      unsigned long long bytes = 0;
      if (line.compare(0, uri.size(), uri) == 0 && line.find("big.bin") != std::string::npos &&
          sscanf(line.c_str(), "%1023s %d %llu", path, &l.status, &bytes) == 3) {
        l.bytes = bytes;
        lines.push_back(l);
      }
    }
    return lines;
  };
  // The kill, once a few mebibytes of the stream are kept; then the killed
  // request's line, which nginx writes when it sees the connection gone.
  const std::wstring words = L"install -u " + url + L" -o " + name;
  auto killHalfWay = [&](size_t* logEnd) {
    *logEnd = ReadFileBytes(accessLog).size();
    uint64_t kept = 0;
    bool killed = RunUntilCall(tessary.exe(), tessary.folder(), words, "WriteFile", [&] {
      std::vector<WalkedFile> files;
      WalkFiles(partials, false, &files);
      WIN32_FILE_ATTRIBUTE_DATA info;
      for (const WalkedFile& f : files)
        if (f.path.size() > 5 && f.path.compare(f.path.size() - 5, 5, L".part") == 0 &&
            GetFileAttributesExW(f.path.c_str(), GetFileExInfoStandard, &info))
          kept = info.nFileSizeLow;
      return kept >= (3u << 20);
    });
    EXPECT_TRUE(killed) << "the run ended before 3 MB of the file were kept";
    for (int i = 0; i < 600 && served(*logEnd).empty(); ++i) Sleep(100);
    EXPECT_EQ(served(*logEnd).size(), 1u) << "nginx wrote no line for the killed transfer";
    *logEnd = ReadFileBytes(accessLog).size();
    return kept;
  };

  size_t logEnd = 0;
  uint64_t kept = killHalfWay(&logEnd);
  ASSERT_GE(kept, 3u << 20);
  ASSERT_EQ(tessary.Run(words, 180000), 0u);
  std::string log = tessary.dir().Read(L"tessary.log");
  EXPECT_NE(log.find("big.bin resumed at " + std::to_string(kept) + " bytes"), std::string::npos) << log;
  EXPECT_TRUE(tessary.dir().Read(name + L".5.0\\big.bin") == big);
  std::vector<Line> lines = served(logEnd);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].status, 206);
  EXPECT_EQ(lines[0].bytes, streamSize - kept);
  EXPECT_EQ(GetFileAttributesW(partials.c_str()), INVALID_FILE_ATTRIBUTES);

  // Killed again; the stream is then written anew on the server (a later
  // time of change, so a new validator).
  kept = killHalfWay(&logEnd);
  ASSERT_GE(kept, 3u << 20);
  std::string bytes = ReadFileBytes(stream);
  DeleteFileW(stream.c_str());
  HANDLE f = CreateFileW(stream.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD put = 0;
  WriteFile(f, bytes.data(), (DWORD)bytes.size(), &put, nullptr);
  FILETIME now, later;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER time;
  time.LowPart = now.dwLowDateTime;
  time.HighPart = now.dwHighDateTime;
  time.QuadPart += 3600ull * 10000000ull;  // an hour on
  later.dwLowDateTime = time.LowPart;
  later.dwHighDateTime = time.HighPart;
  SetFileTime(f, nullptr, nullptr, &later);
  CloseHandle(f);
  ASSERT_EQ(tessary.Run(words, 180000), 0u);
  log = tessary.dir().Read(L"tessary.log");
  EXPECT_NE(log.find("big.bin sends the whole file (changed, or no ranges); the " + std::to_string(kept) +
                     " bytes kept are dropped"),
            std::string::npos)
      << log;
  EXPECT_TRUE(tessary.dir().Read(name + L".5.0\\big.bin") == big);
  lines = served(logEnd);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].status, 200);
  EXPECT_EQ(lines[0].bytes, streamSize);
  DeleteTree(site);
}
}  // namespace

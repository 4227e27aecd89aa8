// The main window filling its lists from a large plug-ins folder: 1,000
// copies of a test plug-in that registers five file types each. Measures the
// probe of the folder in this process (no window), then the real tessary.exe
// started without a command, from outside: how long until its lists hold
// every row and the busy state has ended, and meanwhile the longest time its
// window thread took to answer a message. An empty plug-ins folder gives the
// program's own start-up, which is taken off the window's figure.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "plugins/probe.h"

namespace {
constexpr int kCopies = 1000;
constexpr int kTypesPerCopy = 5;
constexpr int kProbeRounds = 3;
constexpr int kWindowRounds = 3;
constexpr DWORD kAskEveryMs = 10;
const wchar_t kSettingsKey[] = L"Software\\Vantrel\\Tessary";
const wchar_t kProductKey[] = L"Software\\Vantrel\\TsqBench";
// Child window ids of the main window.
const int kComboId = 1101, kTabId = 1102, kModuleListId = 1103, kPluginListId = 1104, kFormatListId = 1105;

void WriteString(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& value) {
  HKEY k;
  if (RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr) != ERROR_SUCCESS) return;
  RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
}

// The program's settings live under both roots, the machine's read first.
void SetPluginsPath(const std::wstring& folder) {
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kSettingsKey);
  RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey);
  WriteString(HKEY_LOCAL_MACHINE, kSettingsKey, L"PluginsPath", folder);
  WriteString(HKEY_CURRENT_USER, kSettingsKey, L"PluginsPath", folder);
}

// A product "Bench" of the maker whose plug-ins folder is `plugins`.
bool RegisterProduct(const std::wstring& folder, const std::wstring& plugins) {
  HANDLE exe = CreateFileW((folder + L"\\app.exe").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (exe == INVALID_HANDLE_VALUE) return false;
  CloseHandle(exe);
  WriteString(HKEY_CURRENT_USER, kProductKey, L"Exe", L"app.exe");
  WriteString(HKEY_CURRENT_USER, kProductKey, L"Path", folder);
  WriteString(HKEY_CURRENT_USER, kProductKey, L"Version", L"5.0");
  WriteString(HKEY_CURRENT_USER, kProductKey, L"ProductName", L"Bench");
  WriteString(HKEY_CURRENT_USER, kProductKey, L"PluginsPath", plugins);
  return true;
}

double ProbeAlone(const std::wstring& folder) {
  ClearRecords();
  double start = Now();
  ProbeFolder(folder.c_str());
  return Now() - start;
}

struct FindTop {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK FindMainWindow(HWND w, LPARAM lp) {
  auto* s = reinterpret_cast<FindTop*>(lp);
  DWORD pid = 0;
  wchar_t cls[32];
  GetWindowThreadProcessId(w, &pid);
  if (pid == s->pid && GetClassNameW(w, cls, 32) && lstrcmpW(cls, L"Tessary") == 0) {
    s->found = w;
    return FALSE;
  }
  return TRUE;
}

LRESULT Count(HWND list) {
  DWORD_PTR n = 0;
  if (!SendMessageTimeoutW(list, LVM_GETITEMCOUNT, 0, 0, SMTO_NORMAL, 30000, &n)) return -1;
  return static_cast<LRESULT>(n);
}

struct WindowRun {
  bool ok = false;
  double window = 0;   // start to the main window's creation
  double ready = 0;    // start to the first message the window thread answered
  double filled = 0;   // start to every row listed and the busy state over
  double stallMs = 0;  // the longest wait for an answer to WM_NULL
  int stallAt = 0;     // rows listed (Plugins + Modules) when it happened
  LRESULT rows = 0, formats = 0;
  bool enabled = false;
};

// Starts tessary.exe without a command and watches its main window until the
// lists hold `rows` plug-ins and `formats` file types and the product combo
// box is enabled again (the busy state disables it).
WindowRun RunWindow(const std::wstring& exe, LRESULT rows, LRESULT formats) {
  WindowRun run;
  std::wstring line = L"\"" + exe + L"\"";
  std::wstring folder = exe.substr(0, exe.rfind(L'\\'));
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  double start = Now();
  if (!CreateProcessW(exe.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi)) {
    fwprintf(stderr, L"cannot start %s\n", exe.c_str());
    return run;
  }
  CloseHandle(pi.hThread);
  FindTop search = {pi.dwProcessId, nullptr};
  while (!search.found && Now() - start < 60) {
    EnumWindows(FindMainWindow, reinterpret_cast<LPARAM>(&search));
    if (!search.found) Sleep(1);
  }
  HWND main = search.found;
  if (main) {
    run.window = Now() - start;
    HWND combo = nullptr, modules = nullptr, plugins = nullptr, formatList = nullptr;
    double lastCount = 0;
    while (Now() - start < 300) {
      if (!combo) {
        // Found during its creation: the children come after the window.
        HWND tab = GetDlgItem(main, kTabId);
        modules = GetDlgItem(tab, kModuleListId);
        plugins = GetDlgItem(tab, kPluginListId);
        formatList = GetDlgItem(tab, kFormatListId);
        if (modules && plugins && formatList) combo = GetDlgItem(main, kComboId);
      }
      double asked = Now();
      DWORD_PTR answer;
      if (!SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &answer)) break;
      double waited = (Now() - asked) * 1000;
      if (run.ready == 0) {
        // The first answer comes once start-up has reached a message loop.
        run.ready = Now() - start;
      } else if (waited > run.stallMs) {
        run.stallMs = waited;
        run.stallAt = static_cast<int>(run.rows);
      }
      if (combo && Now() - lastCount > 0.1) {
        lastCount = Now();
        run.enabled = IsWindowEnabled(combo);
        run.rows = Count(modules) + Count(plugins);
        run.formats = Count(formatList);
        if (run.enabled && run.rows == rows && run.formats == formats && IsWindowEnabled(combo)) {
          run.filled = Now() - start;
          run.ok = true;
          break;
        }
      }
      // Asking more often would itself slow the window: every message
      // crosses the Wine server, on a machine of two cores. A stall is
      // still seen to within this step.
      Sleep(kAskEveryMs);
    }
    PostMessageW(main, WM_CLOSE, 0, 0);
  }
  if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) {
    fwprintf(stderr, L"tessary.exe did not end; terminated\n");
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, 10000);
    run.ok = false;
  }
  CloseHandle(pi.hProcess);
  return run;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) {
    fwprintf(stderr, L"usage: bench_main_window <work folder> <formats plug-in .w5p> <tessary.exe>\n");
    return 2;
  }
  std::wstring work = argv[1], product = work + L"\\product", plugins = product + L"\\plugins";
  std::wstring empty = work + L"\\empty";
  CreateDirectoryW(product.c_str(), nullptr);
  CreateDirectoryW(plugins.c_str(), nullptr);
  CreateDirectoryW(empty.c_str(), nullptr);
  for (int i = 0; i < kCopies; ++i) {
    wchar_t name[32];
    _snwprintf(name, 32, L"\\p%04d.w5p", i);
    if (!CopyFileW(argv[2], (plugins + name).c_str(), FALSE)) {
      fwprintf(stderr, L"cannot copy %s\n", argv[2]);
      return 1;
    }
  }
  if (!RegisterProduct(product, plugins)) {
    fwprintf(stderr, L"cannot write the product's program file\n");
    return 1;
  }

  // The probe alone, in this process and without a window.
  CreateRecordStore();
  ProbeAlone(plugins);  // warms the file cache
  size_t types = 0;
  for (size_t i = 0; i < RecordCount(); ++i) types += RecordAt(i)->FileTypes.size();
  wprintf(L"%u plug-ins registering %u file types\n", unsigned(RecordCount()), unsigned(types));
  if (RecordCount() != kCopies || types != size_t(kCopies) * kTypesPerCopy) {
    fwprintf(stderr, L"the probe did not describe every copy\n");
    return 1;
  }
  double probe = 1e9;
  for (int round = 0; round < kProbeRounds; ++round) {
    double t = ProbeAlone(plugins);
    probe = std::min(probe, t);
    wprintf(L"probe round %d: %.3f s\n", round + 1, t);
  }
  DestroyRecordStore();

  // The program's own start-up: an empty plug-ins folder.
  double startup = 1e9, emptyStall = 0;
  for (int round = 0; round < kWindowRounds; ++round) {
    SetPluginsPath(empty);
    WindowRun r = RunWindow(argv[3], 0, 0);
    if (!r.ok) {
      fwprintf(stderr, L"the empty window did not come up: %d rows, %d file types, combo box %s\n", int(r.rows),
               int(r.formats), r.enabled ? L"enabled" : L"disabled");
      return 1;
    }
    wprintf(L"empty folder round %d: window after %.3f s, answering after %.3f s\n", round + 1, r.window, r.ready);
    startup = std::min(startup, r.ready);
    emptyStall = std::max(emptyStall, r.stallMs);
  }

  double filled = 1e9, fromWindow = 1e9, stallLow = 1e9, stallHigh = 0;
  for (int round = 0; round < kWindowRounds; ++round) {
    SetPluginsPath(plugins);
    WindowRun r = RunWindow(argv[3], kCopies, LRESULT(kCopies) * kTypesPerCopy);
    if (!r.ok) {
      fwprintf(stderr, L"the lists were not filled: %d rows, %d file types, combo box %s\n", int(r.rows),
               int(r.formats), r.enabled ? L"enabled" : L"disabled");
      return 1;
    }
    wprintf(L"window round %d: window after %.3f s, filled after %.3f s (%.3f s after the window), "
            L"longest stall %.0f ms (at %d rows)\n",
            round + 1, r.window, r.filled, r.filled - r.window, r.stallMs, r.stallAt);
    filled = std::min(filled, r.filled);
    fromWindow = std::min(fromWindow, r.filled - r.window);
    stallLow = std::min(stallLow, r.stallMs);
    stallHigh = std::max(stallHigh, r.stallMs);
  }
  double fill = filled - startup;
  wprintf(L"\nstart-up with an empty folder (subtracted): %.3f s\n", startup);
  wprintf(L"probe alone: %.3f s\n", probe);
  wprintf(L"probe and fill in the window: %.3f s (%.3f s from the window's creation)\n", fill, fromWindow);
  wprintf(L"fill overhead ratio: %.2f (goal < 1.20)\n", fill / probe);
  wprintf(L"longest UI stall: %.0f ms, rounds ranging %.0f..%.0f ms (goal < 100; empty folder %.0f ms)\n", stallHigh,
          stallLow, stallHigh, emptyStall);
  return 0;
}

#include "app/startup.h"

#include <commctrl.h>
#include <tlhelp32.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "app/command_line.h"
#include "app/commands.h"
#include "app/folders.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/progress.h"
#include "common/files.h"
#include "common/handles.h"
#include "common/protected_folder.h"
#include "common/text_case.h"
#include "ui/main_window.h"
#include "update/self_update.h"

const char kMutexName[] = "Tessary MUTEX|{C4D5F37C-5AF3-4239-AF30-482BEE9E8C25}";
const DWORD kUpdaterEndWaitMs = 5000;

namespace {
void SetFolders() {
  wchar_t module[kPathChars];
  DWORD n = GetModuleFileNameW(nullptr, module, kPathChars);
  if (n == 0 || n >= kPathChars) module[0] = 0;
  wchar_t* slash = wcsrchr(module, L'\\');
  if (slash) slash[1] = 0;
  wcscpy(ProgramFolder, module);

  wchar_t temp[kPathChars + 2];
  DWORD t = GetTempPathW(kPathChars + 2, temp);
  if (t == 0 || t >= kPathChars) {
    wcscpy(TempFolder, ProgramFolder);
  } else {
    wcscpy(TempFolder, temp);
    if (TempFolder[t - 1] != L'\\' && t + 1 < kPathChars) wcscat(TempFolder, L"\\");
  }
}

// The updater that restarted this program ends a moment after starting it,
// and its file cannot be deleted while it runs: wait for it, briefly.
void WaitForUpdaterToEnd() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  KernelHandle owner(snapshot);
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  DWORD start = GetTickCount();
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (!SameFileName(entry.szExeFile, L"TessaryUpdater.exe")) continue;
    KernelHandle updater(OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID));
    DWORD spent = GetTickCount() - start;
    if (updater && spent < kUpdaterEndWaitMs) WaitForSingleObject(updater.get(), kUpdaterEndWaitMs - spent);
  }
}

void DeleteLeftOvers() {
  std::wstring temp = TempFolder, program = ProgramFolder;
  std::wstring tempUpdater = temp + L"TessaryUpdater.exe", programUpdater = program + L"TessaryUpdater.exe";
  bool vista = IsWindowsVistaOrLater();
  // The folders from which an elevated hand-off started the updater: only
  // an elevated run (such as the one the updater restarts) can remove them.
  bool handOff = ProtectedFoldersLeft(kHandOffFolderPrefix);
  if ((vista && PathExists(tempUpdater.c_str())) || PathExists(programUpdater.c_str()) || handOff)
    WaitForUpdaterToEnd();
  if (handOff) RemoveProtectedFolders(kHandOffFolderPrefix, L"TessaryUpdater.exe");
  if (vista) DeleteFileW(tempUpdater.c_str());
  DeleteFileW((temp + L"tessary.chm").c_str());
  DeleteFileW(programUpdater.c_str());
  DeleteFileW((program + L"tessary.chm").c_str());
}

bool RegisterWindowClasses(HINSTANCE instance, int* failure) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(2));
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpfnWndProc = MainWindowProc;
  wc.lpszMenuName = MAKEINTRESOURCEW(107);
  wc.lpszClassName = kMainClassName;
  if (!RegisterClassExW(&wc)) {
    *failure = kExitMainClass;
    return false;
  }
  wc.lpfnWndProc = ProgressWindowProc;
  wc.lpszMenuName = nullptr;
  wc.lpszClassName = kBatchClassName;
  if (!RegisterClassExW(&wc)) {
    *failure = kExitBatchClass;
    return false;
  }
  return true;
}

void WriteIdentity() {
  Settings.WriteString(L"Version", kVersionStringW);
  wchar_t module[kPathChars];
  DWORD n = GetModuleFileNameW(nullptr, module, kPathChars);
  if (n == 0 || n >= kPathChars) return;
  wchar_t* slash = wcsrchr(module, L'\\');
  if (!slash) return;
  Settings.WriteString(L"Exe", slash + 1);
  *slash = 0;
  Settings.WriteString(L"Path", module);
}

// Reads the stored base URL and applies -u. A -u value too long for the
// 259 characters of BaseUrl, or one that is empty or blank (it would make
// "/" the update site), is refused: an unattended run then runs nothing
// (RunUnattended), as no other site may stand in for the one asked for.
void SetBaseUrl(const CommandLine& line) {
  Settings.ReadString(L"InternetUpdateURL", BaseUrl, sizeof BaseUrl, kDefaultBaseUrl);
  const wchar_t* u = line.Switch(L'u');
  if (!u) return;
  size_t n = wcslen(u);
  if (wcsspn(u, L" \t") == n) {
    RefusedBlankUrl = true;
    return;
  }
  bool needsSlash = n > 0 && u[n - 1] != L'/' && u[n - 1] != L'\\';
  if (n + (needsSlash ? 1 : 0) >= (size_t)kPathChars) {
    RefusedUrlLength = n;
    return;
  }
  wcscpy(BaseUrl, u);
  if (needsSlash) wcscat(BaseUrl, L"/");
}

void StartRunAfterExit() {
  if (!RunAfterExit.IsSet() || RunAfterExit.empty()) return;
  std::wstring cmd = RunAfterExit.str();
  for (wchar_t& c : cmd)
    if (c == L'*') c = L'"';
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
}

int MessageLoop() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return (int)msg.wParam;
}
}  // namespace


int RunTessary(HINSTANCE instance, const char* commandLine, int showCommand) {
  // The elevated side of a hand-off runs beside the instance that started
  // it, which still holds the mutex, and touches nothing of an ordinary run.
  const char* handOffRest = nullptr;
  if (IsElevatedHandOff(commandLine, &handOffRest)) return RunElevatedHandOff(instance, handOffRest);

  HANDLE mutex = CreateMutexA(nullptr, FALSE, kMutexName);
  if (!mutex) return kExitNoMutex;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return kExitAlreadyRunning;
  }
  WaitForSingleObject(mutex, INFINITE);

  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  Instance = instance;
  SetFolders();
  DeleteLeftOvers();

  CommandLine line = ParseCommandLine(commandLine);
  if (line.HasWord(L"help")) {
    ShowHelpFromCommandLine();
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return 0;
  }

  Settings.Open(L"Software\\Vantrel\\Tessary");
  CommandFlags = CollectCommandFlags(line, &VerboseMode);
  if ((CommandFlags & ~kCmdNoAppSelect) == 0 && Settings.ReadInt(L"UpdateFailure", 0) != 0) {
    int answer = MessageBoxW(nullptr,
                             L"Not all files were copied during the update process. Would you like to "
                             L"complete the process now?",
                             L"Vantrel Tessary Update Complete", MB_YESNO);
    if (answer == IDYES) {
      Settings.DeleteValue(L"UpdateFailure");
      CommandFlags |= kCmdUpdate;
    }
  }
  GuiMode = (CommandFlags & ~kCmdNoAppSelect) == 0;

  int failure = 0;
  if (!RegisterWindowClasses(instance, &failure)) {
    Settings.Close();
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return failure;
  }
  INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_LISTVIEW_CLASSES | ICC_TREEVIEW_CLASSES | ICC_TAB_CLASSES |
                                               ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&icc);

  SetUpSharedObjects(line);
  WriteIdentity();

  RECT work;
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) SetRect(&work, 0, 0, 800, 600);
  SetBaseUrl(line);
  if (const wchar_t* r = line.Switch(L'r')) RunAfterExit.Assign(r);

  if (GuiMode) {
    SetMainWindowCommandLine(AnsiToWide(std::string(commandLine ? commandLine : "")).c_str());
    OpenMainWindow(work, showCommand);
  } else {
    RunUnattended(line, commandLine, work, showCommand);
  }

  int code = MessageLoop();

  ReleaseSharedObjects();
  Settings.Close();
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  StartRunAfterExit();
  // A plug-in still holds the probe thread: end here, before the runtime's
  // exit tears down what that thread may touch when the plug-in returns.
  if (ProbeAbandoned()) TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  return code;
}

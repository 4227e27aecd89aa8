// TessaryUpdater.exe: closes the running tessary, puts "tessary.new" from the
// working folder in place of its executable and starts it again with this
// program's own arguments. It has no window; it runs with administrator
// rights (its manifest asks for them), which the restarted program inherits.
// Texts are narrow (ANSI code page); paths are limited to MAX_PATH bytes.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {
const char kCaption[] = "Tessary Internet Update";
const char kSettingsKey[] = "Software\\Vantrel\\Tessary";
const char kMutexName[] = "Tessary MUTEX|{C4D5F37C-5AF3-4239-AF30-482BEE9E8C25}";
const char kNewExe[] = "tessary.new";
// Beside the executable: the copy that then replaces it in one rename.
const char kPendingSuffix[] = ".updating";
const int kReplaceAttempts = 26;
const DWORD kReplacePauseMs = 200;
// How long the closed program may take to end and let go of its lock.
const DWORD kExitWaitMs = 10000;

class Handle {
public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  ~Handle() {
    if (h_) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }

private:
  HANDLE h_;
};

class RegKey {
public:
  RegKey() = default;
  ~RegKey() {
    if (k_) RegCloseKey(k_);
  }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  HKEY* put() { return &k_; }
  HKEY get() const { return k_; }

private:
  HKEY k_ = nullptr;
};

void ShowError(const char* text) { MessageBoxA(nullptr, text, kCaption, MB_OK | MB_ICONERROR); }

// Closes the main window, else the progress window, and waits until it is
// gone. Returns the process that owned it (null when none was found, or when
// it could not be opened).
HANDLE CloseTessary() {
  for (const char* cls : {"Tessary", "TessaryBatch"}) {
    HWND window = FindWindowA(cls, nullptr);
    if (!window) continue;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    HANDLE process = pid ? OpenProcess(SYNCHRONIZE, FALSE, pid) : nullptr;
    SendMessageA(window, WM_CLOSE, 0, 0);
    while (FindWindowA(cls, nullptr)) Sleep(100);
    return process;
  }
  return nullptr;
}

// The window goes some moments before the process releases its single-instance
// mutex; a restart before that would end at once as a second instance.
void WaitForExit(HANDLE process) {
  DWORD start = GetTickCount();
  if (process) WaitForSingleObject(process, kExitWaitMs);
  for (;;) {
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, kMutexName);
    if (!mutex) return;
    CloseHandle(mutex);
    if (GetTickCount() - start >= kExitWaitMs) return;
    Sleep(100);
  }
}

bool ReadString(HKEY key, const char* name, char* out, DWORD capacity) {
  DWORD type = 0, size = capacity - 1;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return false;
  out[size < capacity ? size : capacity - 1] = 0;
  return true;
}

// The executable that tessary recorded at its last start: Path + "\" + Exe.
bool LocateTessary(std::string* exePath) {
  RegKey key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_READ, nullptr, key.put(), nullptr) !=
      ERROR_SUCCESS)
    return false;
  char path[MAX_PATH] = {}, exe[MAX_PATH] = {};
  if (!ReadString(key.get(), "Path", path, sizeof path)) return false;
  if (!ReadString(key.get(), "Exe", exe, sizeof exe)) strcpy(exe, "tessary.exe");
  *exePath = path;
  if (exePath->empty() || exePath->back() != '\\') *exePath += '\\';
  *exePath += exe;
  return true;
}

std::string SystemText(DWORD code) {
  char* text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result = text ? text : "";
  if (text) LocalFree(text);
  for (char& c : result)
    if (c == '\r' || c == '\n') c = ' ';
  return result;
}

// Copies the new executable beside the old one, then swaps it in with one
// rename: whatever fails, the executable is either the old one or the new one,
// whole. Retried while the closing program still holds its file.
bool Replace(const std::string& source, const std::string& exePath, DWORD* error) {
  std::string pending = exePath + kPendingSuffix;
  bool copied = false;
  for (int attempt = 1; attempt <= kReplaceAttempts; ++attempt) {
    if (!copied) copied = CopyFileA(source.c_str(), pending.c_str(), FALSE) != 0;
    if (copied && MoveFileExA(pending.c_str(), exePath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return true;
    *error = GetLastError();
    if (attempt < kReplaceAttempts) Sleep(kReplacePauseMs);
  }
  DeleteFileA(pending.c_str());
  return false;
}

// Everything after the program name, as it was given.
const char* OwnArguments() {
  const char* p = GetCommandLineA();
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != ' ' && *p != '\t') ++p;
  }
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// Starts the command line shown, without waiting: the restarted program
// waits for this one to end before it deletes this program's file, so waiting
// for it to become idle (as WinExec does) would hold both.
void Start(std::string command) {
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOW;
  PROCESS_INFORMATION pi = {};
  if (CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
}

int Run() {
  Handle closed(CloseTessary());
  WaitForExit(closed.get());

  std::string exePath;
  if (!LocateTessary(&exePath)) {
    ShowError("Cannot locate Tessary in registry (HKCU\\Software\\Vantrel\\Tessary\\Path).");
    return 1;
  }

  char folder[MAX_PATH] = {};
  DWORD n = GetCurrentDirectoryA(MAX_PATH, folder);
  std::string workFolder = (n && n < MAX_PATH) ? folder : "";
  if (!workFolder.empty() && workFolder.back() != '\\') workFolder += '\\';
  std::string source = workFolder + kNewExe;
  if (GetFileAttributesA(source.c_str()) != INVALID_FILE_ATTRIBUTES) {
    DWORD error = 0;
    if (!Replace(source, exePath, &error)) {
      std::string text = SystemText(error);
      char message[2048];
      _snprintf(message, sizeof message,
                "Unable to auto-update tessary.exe (error 0x%08X - %s). Please try again.\rOr you can manually "
                "overwrite \"%s\" with \"%s%s\".",
                (unsigned)error, text.c_str(), exePath.c_str(), workFolder.c_str(), kNewExe);
      message[sizeof message - 1] = 0;
      ShowError(message);
      return 0;
    }
    DeleteFileA(source.c_str());
  }

  // Quoted: this process is elevated, and an unquoted path with a blank would
  // let the system try a shorter name first.
  std::string command = "\"" + exePath + "\" " + OwnArguments();
  Start(command);
  return 0;
}
}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return Run(); }

// TessaryUpdater.exe: closes the running tessary, puts "tessary.new" from the
// working folder in place of its executable and starts it again with this
// program's own arguments. It has no window; it runs with administrator
// rights (its manifest asks for them), which the restarted program inherits.
// Texts are narrow (ANSI code page); paths are limited to MAX_PATH bytes.
//
// The settings that name the executable (HKCU Path and Exe) and the folder
// of "tessary.new" belong to the user, so nothing in them is taken on trust:
// the executable is replaced only when its version resource says it is
// Tessary, and only by a whole program for this processor that is Tessary
// too and newer (what tessary checked before handing over); and only Tessary
// is started, also when there is no "tessary.new" to put in place.
//
// Exit code: 0 when done, and also when the executable could not be replaced
// and a box said so; 1 when the settings do not say where Tessary is; 2 when
// "tessary.new" or the executable was refused, with a box that says why.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/versions.h"
#include "update/program_image.h"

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
const int kExitNoSettings = 1;
const int kExitRefused = 2;
const char kNotTessary[] = "\"%s\" is not Tessary.";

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

void ShowError(const std::string& text) {
  MessageBoxA(nullptr, text.c_str(), kCaption, MB_OK | MB_ICONERROR);
}

std::string Format(const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  _vsnprintf(text, sizeof text, format, args);
  va_end(args);
  text[sizeof text - 1] = 0;
  return text;
}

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

// Opens a file for reading such that nobody can write, rename or delete it
// while it is open. Null when it cannot be opened (GetLastError says why).
HANDLE HoldFile(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

bool ReadWholeFile(const std::string& path, std::string* bytes) {
  Handle file(HoldFile(path));
  LARGE_INTEGER size;
  if (!file.get() || !GetFileSizeEx(file.get(), &size) || size.QuadPart > 0x40000000) return false;
  bytes->resize((size_t)size.QuadPart);
  size_t done = 0;
  while (done < bytes->size()) {
    DWORD got = 0;
    if (!ReadFile(file.get(), &(*bytes)[done], (DWORD)(bytes->size() - done), &got, nullptr) || got == 0) return false;
    done += got;
  }
  return true;
}

// What a program's version resource says of it.
struct Identity {
  bool tessary = false;  // InternalName "Tessary", OriginalFilename "tessary.exe"
  std::string version;   // FileVersion, empty when none
  const char* shown() const { return version.empty() ? "none" : version.c_str(); }
};

std::string VersionValue(const std::vector<char>& block, const char* table, const char* name) {
  std::string query = std::string("\\StringFileInfo\\") + table + "\\" + name;
  void* value = nullptr;
  UINT chars = 0;
  if (!VerQueryValueA(block.data(), query.c_str(), &value, &chars) || !value) return std::string();
  const char* text = static_cast<const char*>(value);
  return std::string(text, strnlen(text, chars));
}

// Reads the string table of the first language the resource lists; the
// version as tessary reads it (no control characters, "," as ".").
Identity Identify(const std::string& path) {
  Identity identity;
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return identity;
  std::vector<char> block(size);
  if (!GetFileVersionInfoA(path.c_str(), 0, size, block.data())) return identity;
  char table[16] = "040904b0";
  void* languages = nullptr;
  UINT bytes = 0;
  if (VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &languages, &bytes) && languages && bytes >= 4) {
    const WORD* language = static_cast<const WORD*>(languages);
    _snprintf(table, sizeof table, "%04x%04x", language[0], language[1]);
    table[sizeof table - 1] = 0;
  }
  identity.tessary = lstrcmpiA(VersionValue(block, table, "InternalName").c_str(), "Tessary") == 0 &&
                     lstrcmpiA(VersionValue(block, table, "OriginalFilename").c_str(), "tessary.exe") == 0;
  for (char c : VersionValue(block, table, "FileVersion"))
    if ((unsigned char)c >= 32) identity.version += c == ',' ? '.' : c;
  return identity;
}

std::wstring Wide(const std::string& text) {
  int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(n > 0 ? n : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], n);
  wide.resize(wcslen(wide.c_str()));
  return wide;
}

// Tessary's own ordering of versions; a program without one is never newer.
bool Newer(const Identity& a, const Identity& b) {
  std::wstring va = Wide(a.version), vb = Wide(b.version);
  return CompareVersions(va.empty() ? nullptr : va.c_str(), vb.empty() ? nullptr : vb.c_str()) > 0;
}

// Whether the copy of the new program may replace the installed one: tessary
// checked the download before handing over, but the user's folder is no
// proof of that. The refusal names the new program as found (`source`).
bool Acceptable(const std::string& copy, const std::string& source, const std::string& exePath,
                const Identity& installed, std::string* refusal) {
  std::string image;
  if (!ReadWholeFile(copy, &image) || !IsWholeProgramForThisMachine(image)) {
    *refusal = Format("\"%s\" is not a complete program for this computer.", source.c_str());
    return false;
  }
  Identity offered = Identify(copy);
  if (!offered.tessary) {
    *refusal = Format(kNotTessary, source.c_str());
    return false;
  }
  if (!Newer(offered, installed)) {
    *refusal = Format("\"%s\" (version %s) is not newer than \"%s\" (version %s).", source.c_str(), offered.shown(),
                      exePath.c_str(), installed.shown());
    return false;
  }
  return true;
}

// The attempts of one replacement, shared by its steps: about 5 seconds in
// all while the closing program still holds its file.
class Attempts {
public:
  // Repeats `step` (true when done) until it is done or the attempts are
  // used up; then false, with the error of the last attempt.
  template <typename Step>
  bool Until(Step step, DWORD* error) {
    for (;;) {
      if (step()) return true;
      *error = GetLastError();
      if (++made_ >= kReplaceAttempts) return false;
      Sleep(kReplacePauseMs);
    }
  }

private:
  int made_ = 0;
};

enum class Replaced { kYes, kRefused, kFailed };

// Checks the executable, copies the new program beside it, checks the copy
// (which, unlike "tessary.new", the user may not be able to change) and
// swaps it in with one rename: whatever fails, the executable is either the
// old one or the new one, whole. Retried while the closing program still
// holds its file. A refusal says why in `refusal`, a failure gives `error`.
Replaced Replace(const std::string& source, const std::string& exePath, std::string* refusal, DWORD* error) {
  Attempts attempts;
  Identity installed;
  // Read while held; a file that is not there is no Tessary either.
  if (!attempts.Until(
          [&] {
            Handle held(HoldFile(exePath));
            if (!held.get()) return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
            installed = Identify(exePath);
            return true;
          },
          error))
    return Replaced::kFailed;
  if (!installed.tessary) {
    *refusal = Format(kNotTessary, exePath.c_str());
    return Replaced::kRefused;
  }
  std::string pending = exePath + kPendingSuffix;
  Replaced result = Replaced::kFailed;
  if (attempts.Until([&] { return CopyFileA(source.c_str(), pending.c_str(), FALSE) != 0; }, error)) {
    if (!Acceptable(pending, source, exePath, installed, refusal)) result = Replaced::kRefused;
    else if (attempts.Until(
                 [&] {
                   return MoveFileExA(pending.c_str(), exePath.c_str(),
                                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
                 },
                 error))
      return Replaced::kYes;
  }
  DeleteFileA(pending.c_str());
  return result;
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

// Starts the program with the command line, without waiting: the restarted
// program waits for this one to end before it deletes this program's file,
// so waiting for it to become idle (as WinExec does) would hold both. The
// program is named apart from the command line so that the system starts
// the very file that was checked, whatever it makes of the command line.
void Start(const std::string& program, std::string command) {
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOW;
  PROCESS_INFORMATION pi = {};
  if (CreateProcessA(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
}

// Starts the executable with this program's arguments, but only when it is
// Tessary; it is held open from the check until it has been started, so it
// cannot be swapped for another in between. False when it is not Tessary.
bool StartTessary(const std::string& exePath) {
  Handle held(HoldFile(exePath));
  if (!held.get() || !Identify(exePath).tessary) return false;
  // Quoted, so that the program reads its own arguments right.
  Start(exePath, "\"" + exePath + "\" " + OwnArguments());
  return true;
}

int Run() {
  Handle closed(CloseTessary());
  WaitForExit(closed.get());

  std::string exePath;
  if (!LocateTessary(&exePath)) {
    ShowError("Cannot locate Tessary in registry (HKCU\\Software\\Vantrel\\Tessary\\Path).");
    return kExitNoSettings;
  }

  char folder[MAX_PATH] = {};
  DWORD n = GetCurrentDirectoryA(MAX_PATH, folder);
  std::string workFolder = (n && n < MAX_PATH) ? folder : "";
  if (!workFolder.empty() && workFolder.back() != '\\') workFolder += '\\';
  std::string source = workFolder + kNewExe;
  if (GetFileAttributesA(source.c_str()) != INVALID_FILE_ATTRIBUTES) {
    std::string refusal;
    DWORD error = 0;
    switch (Replace(source, exePath, &refusal, &error)) {
      case Replaced::kRefused:
        ShowError(refusal);
        return kExitRefused;
      case Replaced::kFailed:
        ShowError(Format("Unable to auto-update tessary.exe (error 0x%08X - %s). Please try again.\rOr you can "
                         "manually overwrite \"%s\" with \"%s%s\".",
                         (unsigned)error, SystemText(error).c_str(), exePath.c_str(), workFolder.c_str(), kNewExe));
        return 0;
      case Replaced::kYes:
        break;
    }
    DeleteFileA(source.c_str());
  }

  if (!StartTessary(exePath)) {
    ShowError(Format(kNotTessary, exePath.c_str()));
    return kExitRefused;
  }
  return 0;
}
}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return Run(); }

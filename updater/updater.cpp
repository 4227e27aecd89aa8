// TessaryUpdater.exe: closes the running tessary, puts "tessary.new" from the
// working folder in place of its executable and starts it again with this
// program's own arguments. It has no window; it runs with administrator
// rights (its manifest asks for them), which the restarted program inherits.
// Texts are narrow (ANSI code page); paths are limited to MAX_PATH bytes.
//
// The settings that name the executable (HKCU Path and Exe), the working
// folder (the program folder, or the user's temporary folder when that is
// read-only) and this program's arguments belong to the user, so nothing in
// them is taken on trust:
// - before anything else, libraries are searched in the system folder only;
// - what it is handed ("tessary.new", and from a signed site "tessary.xml"
//   and "tessary.xml.sig") is first copied into a folder that this run makes
//   itself under the Windows folder's "Temp", which only administrators can
//   write; every check reads those copies, and the current folder moves to
//   the system folder;
// - with an update key configured (value "UpdateKey" of the machine root, in
//   either registry view) the copied manifest must carry a valid signature,
//   and the new program must have the size and SHA-256 that it lists;
// - the executable is replaced only when its version resource says it is
//   Tessary, and only by a whole program for this processor that is Tessary
//   too and newer; and only Tessary is started, also when there is no
//   "tessary.new" to put in place;
// - the restarted program gets no "-r" (a program to start at its end): only
//   this side could vouch for one, and it names none;
// - it starts in its own folder, not in the working folder.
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

#include "common/handles.h"
#include "common/key_text.h"
#include "common/protected_folder.h"
#include "common/site_crypto.h"
#include "common/update_key.h"
#include "common/versions.h"
#include "common/xml_reader.h"
#include "update/program_image.h"
#include "updater/system_library.h"

FARPROC SystemProcedure(const wchar_t* library, const char* name) {
  wchar_t path[MAX_PATH];
  UINT n = GetSystemDirectoryW(path, MAX_PATH);
  if (n == 0 || n + wcslen(library) + 2 > MAX_PATH) return nullptr;
  wcscat(path, L"\\");
  wcscat(path, library);
  // Loaded once and kept for the rest of the run.
  HMODULE module = GetModuleHandleW(path);
  if (!module) module = LoadLibraryExW(path, nullptr, 0);
  return module ? GetProcAddress(module, name) : nullptr;
}

namespace {
const char kCaption[] = "Tessary Internet Update";
const char kSettingsKey[] = "Software\\Vantrel\\Tessary";
const char kMutexName[] = "Tessary MUTEX|{C4D5F37C-5AF3-4239-AF30-482BEE9E8C25}";
const char kNewExe[] = "tessary.new";
const char kManifestName[] = "tessary.xml";
const char kSignatureName[] = "tessary.xml.sig";
// The most that is read of a file it is handed: the program, the manifest
// (as tessary takes it from a site).
const LONGLONG kMostInputBytes = 0x40000000;
const LONGLONG kMostManifestBytes = 16 << 20;
// Beside the executable: the copy that then replaces it in one rename.
const char kPendingSuffix[] = ".updating";
const int kReplaceAttempts = 26;
const DWORD kReplacePauseMs = 200;
// How long the closed program may take to end and let go of its lock.
const DWORD kExitWaitMs = 10000;
const int kExitNoSettings = 1;
const int kExitRefused = 2;
const char kNotTessary[] = "\"%s\" is not Tessary.";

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

bool ReadWholeFile(const std::string& path, std::string* bytes, LONGLONG most = kMostInputBytes) {
  KernelHandle file(HoldFile(path));
  LARGE_INTEGER size;
  if (!file || !GetFileSizeEx(file.get(), &size) || size.QuadPart > most) return false;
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

// A procedure of the system's version.dll, which the updater does not import
// (a copy beside it would be loaded in its place).
template <typename F>
F* VersionProcedure(const char* name) {
  return reinterpret_cast<F*>(reinterpret_cast<void*>(SystemProcedure(L"version.dll", name)));
}

std::string VersionValue(const std::vector<char>& block, const char* table, const char* name) {
  auto query = VersionProcedure<decltype(VerQueryValueA)>("VerQueryValueA");
  std::string path = std::string("\\StringFileInfo\\") + table + "\\" + name;
  void* value = nullptr;
  UINT chars = 0;
  if (!query || !query(block.data(), path.c_str(), &value, &chars) || !value) return std::string();
  const char* text = static_cast<const char*>(value);
  return std::string(text, strnlen(text, chars));
}

// Reads the string table of the first language the resource lists; the
// version as tessary reads it (no control characters, "," as ".").
Identity Identify(const std::string& path) {
  Identity identity;
  auto infoSize = VersionProcedure<decltype(GetFileVersionInfoSizeA)>("GetFileVersionInfoSizeA");
  auto info = VersionProcedure<decltype(GetFileVersionInfoA)>("GetFileVersionInfoA");
  auto query = VersionProcedure<decltype(VerQueryValueA)>("VerQueryValueA");
  if (!infoSize || !info || !query) return identity;
  DWORD ignored = 0;
  DWORD size = infoSize(path.c_str(), &ignored);
  if (size == 0) return identity;
  std::vector<char> block(size);
  if (!info(path.c_str(), 0, size, block.data())) return identity;
  char table[16] = "040904b0";
  void* languages = nullptr;
  UINT bytes = 0;
  if (query(block.data(), "\\VarFileInfo\\Translation", &languages, &bytes) && languages && bytes >= 4) {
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

std::string Narrow(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(n > 0 ? n : 1, '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &narrow[0], n, nullptr, nullptr);
  narrow.resize(strlen(narrow.c_str()));
  return narrow;
}

// Tessary's own ordering of versions; a program without one is never newer.
bool Newer(const Identity& a, const Identity& b) {
  std::wstring va = Wide(a.version), vb = Wide(b.version);
  return CompareVersions(va.empty() ? nullptr : va.c_str(), vb.empty() ? nullptr : vb.c_str()) > 0;
}

// The folder of this run's own copies of what it was handed: made by this
// run under the Windows folder's "Temp" (a name that exists already is never
// taken, so nobody can have prepared it) with a DACL that lets only the
// system and administrators in. Removed, with what it holds, at the end.
class WorkFolder {
public:
  WorkFolder() = default;
  ~WorkFolder() {
    for (const std::string& name : files_) DeleteFileA((path_ + name).c_str());
    if (!path_.empty()) RemoveDirectoryA(path_.c_str());
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  bool Create() {
    std::wstring made;
    if (!CreateProtectedFolder(L"TessaryUpdate", &made)) return false;
    path_ = Narrow(made);
    return true;
  }

  // With a trailing backslash; empty until created.
  const std::string& path() const { return path_; }

  enum class Copied { kYes, kMissing, kFailed };
  // Copies a file that it was handed into this folder under `name`, read
  // through one handle that lets nobody write it meanwhile. A link, a
  // junction or a folder under that name is refused, never followed.
  Copied CopyIn(const std::string& source, const char* name, LONGLONG most = kMostInputBytes) {
    FileHandle in(CreateFileA(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!in) {
      DWORD error = GetLastError();
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Copied::kMissing : Copied::kFailed;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(in.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
        info.nFileSizeHigh != 0 || (LONGLONG)info.nFileSizeLow > most)
      return Copied::kFailed;
    std::string bytes(info.nFileSizeLow, '\0');
    for (size_t done = 0; done < bytes.size();) {
      DWORD got = 0;
      if (!ReadFile(in.get(), &bytes[done], (DWORD)(bytes.size() - done), &got, nullptr) || got == 0)
        return Copied::kFailed;
      done += got;
    }
    std::string target = path_ + name;
    FileHandle out(CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) return Copied::kFailed;
    files_.push_back(name);
    for (size_t done = 0; done < bytes.size();) {
      DWORD put = 0;
      if (!WriteFile(out.get(), bytes.data() + done, (DWORD)(bytes.size() - done), &put, nullptr) || put == 0)
        return Copied::kFailed;
      done += put;
    }
    return Copied::kYes;
  }

  bool Holds(const char* name) const {
    for (const std::string& f : files_)
      if (f == name) return true;
    return false;
  }

private:
  std::string path_;
  std::vector<std::string> files_;
};

// With an update key configured, the new program (`image`) must be the one
// that the signed main manifest lists. The signature is checked on the
// copies in the work folder before the manifest is read at all.
bool SignedSiteVouches(const WorkFolder& work, const std::string& image, const std::string& source,
                       std::string* refusal) {
  SiteKey key;
  std::wstring problem;
  switch (ReadUpdateKey(&key, &problem)) {
    case UpdateKeyState::kNone:
      return true;
    case UpdateKeyState::kUnusable:
      *refusal = "The configured update key cannot be used: " + Narrow(problem) + ".";
      return false;
    case UpdateKeyState::kLoaded:
      break;
  }
  std::string manifest, signature;
  if (!work.Holds(kManifestName) || !work.Holds(kSignatureName) ||
      !ReadWholeFile(work.path() + kManifestName, &manifest, kMostManifestBytes) ||
      !ReadWholeFile(work.path() + kSignatureName, &signature, kMaxDerSignature) || !key.Verify(manifest, signature)) {
    *refusal = Format("\"%s\" comes without a main manifest signed with the configured update key.", source.c_str());
    return false;
  }
  XmlTree root = ParseXmlDocument(manifest.c_str(), "Tessary");
  const XmlAttribute* listed = root ? FindAttribute(root.get(), "exesha256") : nullptr;
  uint64_t size = 0;
  Sha256Digest expected, got;
  if (!listed || !AttributeDecimal(root.get(), "exesize", &size) ||
      !ParseHex(listed->value.c_str(), expected.bytes, kSha256Bytes) || image.size() != size ||
      !Sha256OfBytes(image.data(), image.size(), &got) || got != expected) {
    *refusal = Format("\"%s\" is not the program that the signed main manifest lists (size or SHA-256 differ).",
                      source.c_str());
    return false;
  }
  return true;
}

// Whether the copy of the new program may replace the installed one: tessary
// checked the download before handing over, but the user's folder is no
// proof of that. The refusal names the new program as it was handed over
// (`source`).
bool Acceptable(const std::string& copy, const std::string& source, const WorkFolder& work,
                const std::string& exePath, const Identity& installed, std::string* refusal) {
  std::string image;
  if (!ReadWholeFile(copy, &image) || !IsWholeProgramForThisMachine(image)) {
    *refusal = Format("\"%s\" is not a complete program for this computer.", source.c_str());
    return false;
  }
  if (!SignedSiteVouches(work, image, source, refusal)) return false;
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

// Checks the executable, copies the new program from the work folder beside
// it, checks that copy and swaps it in with one rename: whatever fails, the
// executable is either the old one or the new one, whole. Retried while the
// closing program still holds its file. A refusal says why in `refusal`
// (naming the new program as handed over, `source`), a failure gives `error`.
Replaced Replace(const WorkFolder& work, const std::string& source, const std::string& exePath,
                 std::string* refusal, DWORD* error) {
  Attempts attempts;
  Identity installed;
  // Read while held; a file that is not there is no Tessary either.
  if (!attempts.Until(
          [&] {
            KernelHandle held(HoldFile(exePath));
            if (!held) return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
            installed = Identify(exePath);
            return true;
          },
          error))
    return Replaced::kFailed;
  if (!installed.tessary) {
    *refusal = Format(kNotTessary, exePath.c_str());
    return Replaced::kRefused;
  }
  std::string copied = work.path() + kNewExe;
  std::string pending = exePath + kPendingSuffix;
  Replaced result = Replaced::kFailed;
  if (attempts.Until([&] { return CopyFileA(copied.c_str(), pending.c_str(), FALSE) != 0; }, error)) {
    if (!Acceptable(pending, source, work, exePath, installed, refusal)) result = Replaced::kRefused;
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

// As tessary reads its command line: control characters, the space and every
// byte from 0x80 up are blanks.
bool IsArgumentBlank(char c) { return static_cast<signed char>(c) <= 32; }

// The arguments without any "-r" switch (a program to start after the run)
// and its value, read exactly as tessary reads them: any "-" begins a switch
// whose letter follows; its value is quoted or runs to the next blank, and
// that of "-o" to the end. Everything else is kept as it was, so tessary
// finds the same words and other switches in what is left.
std::string WithoutRunAfter(const char* text) {
  std::string kept;
  const char* p = text;
  while (*p) {
    if (*p != '-') {
      kept += *p++;
      continue;
    }
    const char* start = p++;
    char letter = *p;
    if (*p) ++p;
    while (*p && *p != '"' && IsArgumentBlank(*p) && letter) ++p;
    if (*p == '"' && letter) {
      ++p;
      while (*p && *p != '"') ++p;
    } else if (letter == 'o') {
      while (*p) ++p;
    } else if (letter) {
      while (*p && !IsArgumentBlank(*p)) ++p;
    }
    if (letter != 'r') kept.append(start, p);
  }
  return kept;
}

// Starts the program with the command line, without waiting: the restarted
// program waits for this one to end before it deletes this program's file,
// so waiting for it to become idle (as WinExec does) would hold both. The
// program is named apart from the command line so that the system starts
// the very file that was checked, whatever it makes of the command line. It
// starts in its own folder: files that the run makes in its current folder
// go where the program itself lies, never into the folder it was handed in.
void Start(const std::string& program, std::string command) {
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOW;
  PROCESS_INFORMATION pi = {};
  std::string folder = program.substr(0, program.find_last_of('\\') + 1);
  if (CreateProcessA(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                     folder.empty() ? nullptr : folder.c_str(), &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
}

// Starts the executable with this program's arguments, but only when it is
// Tessary; it is held open from the check until it has been started, so it
// cannot be swapped for another in between. False when it is not Tessary.
bool StartTessary(const std::string& exePath) {
  KernelHandle held(HoldFile(exePath));
  if (!held || !Identify(exePath).tessary) return false;
  // Quoted, so that the program reads its own arguments right.
  Start(exePath, "\"" + exePath + "\" " + WithoutRunAfter(OwnArguments()));
  return true;
}

int Run() {
  // The working folder is the hand-off folder: take copies of what it holds
  // first, then leave it.
  char folder[MAX_PATH] = {};
  DWORD n = GetCurrentDirectoryA(MAX_PATH, folder);
  std::string handOff = (n && n < MAX_PATH) ? folder : "";
  if (!handOff.empty() && handOff.back() != '\\') handOff += '\\';
  std::string source = handOff + kNewExe;
  WorkFolder work;
  bool created = work.Create();
  WorkFolder::Copied program = WorkFolder::Copied::kMissing;
  if (created) {
    program = work.CopyIn(source, kNewExe);
    if (program == WorkFolder::Copied::kYes) {
      work.CopyIn(handOff + kManifestName, kManifestName, kMostManifestBytes);
      work.CopyIn(handOff + kSignatureName, kSignatureName, kMaxDerSignature);
    }
  } else if (GetFileAttributesA(source.c_str()) != INVALID_FILE_ATTRIBUTES) {
    program = WorkFolder::Copied::kFailed;
  }
  // Nothing relative to the hand-off folder from here on.
  char system[MAX_PATH];
  UINT length = GetSystemDirectoryA(system, MAX_PATH);
  SetCurrentDirectoryA(length && length < MAX_PATH ? system : "\\");
  if (program == WorkFolder::Copied::kFailed) {
    ShowError(Format("\"%s\" could not be copied into a folder of the updater's own.", source.c_str()));
    return kExitRefused;
  }

  KernelHandle closed(CloseTessary());
  WaitForExit(closed.get());

  std::string exePath;
  if (!LocateTessary(&exePath)) {
    ShowError("Cannot locate Tessary in registry (HKCU\\Software\\Vantrel\\Tessary\\Path).");
    return kExitNoSettings;
  }

  if (program == WorkFolder::Copied::kYes) {
    std::string refusal;
    DWORD error = 0;
    switch (Replace(work, source, exePath, &refusal, &error)) {
      case Replaced::kRefused:
        ShowError(refusal);
        return kExitRefused;
      case Replaced::kFailed:
        ShowError(Format("Unable to auto-update tessary.exe (error 0x%08X - %s). Please try again.\rOr you can "
                         "manually overwrite \"%s\" with \"%s%s\".",
                         (unsigned)error, SystemText(error).c_str(), exePath.c_str(), handOff.c_str(), kNewExe));
        return 0;
      case Replaced::kYes:
        break;
    }
    for (const char* name : {kNewExe, kManifestName, kSignatureName}) DeleteFileA((handOff + name).c_str());
  }

  if (!StartTessary(exePath)) {
    ShowError(Format(kNotTessary, exePath.c_str()));
    return kExitRefused;
  }
  return 0;
}
}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  RestrictLibrarySearch();
  return Run();
}

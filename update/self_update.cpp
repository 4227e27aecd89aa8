#include "update/self_update.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstring>

#include "app/folders.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/run_outcome.h"
#include "common/handles.h"
#include "common/paths.h"
#include "common/protected_folder.h"
#include "common/versions.h"
#include "common/wstring.h"
#include "plugins/version_info.h"
#include "update/downloader.h"
#include "update/program_image.h"
#include "update/site_seal.h"
#include "update/update_dialogs.h"

const wchar_t kHandOffFolderPrefix[] = L"TessaryHandOff";

namespace {
const wchar_t kUpdaterName[] = L"TessaryUpdater.exe";
const wchar_t kNewName[] = L"tessary.new";
// With the new program from a signed site: the verified main manifest and its
// signature, which the updater checks again itself before it installs.
const wchar_t kManifestName[] = L"tessary.xml";
const wchar_t kSignatureName[] = L"tessary.xml.sig";
// Where "tessary.new" is written until it is whole and checked.
const wchar_t kPartialSuffix[] = L".part";
// The start-up word of the elevated side of a hand-off.
const char kHandOffWord[] = "handoff";

// ProgramFolder when writable, else (Vista or later) TempFolder when
// writable; with a trailing backslash. False for none.
bool HandOffFolder(std::wstring* folder) {
  wchar_t chosen[kPathChars];
  if (!ChooseWritableFolder(false, chosen, kPathChars)) return false;
  *folder = chosen;
  AppendBackslash(*folder);
  return true;
}

std::wstring SeeAlsoSentence(const std::wstring& seeAlso) {
  return L"\rSee " + seeAlso + L" for more information.";
}

bool WriteWholeFile(const std::wstring& path, const std::string& bytes) {
  FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD put = 0;
    DWORD want = (DWORD)std::min<size_t>(bytes.size() - done, 1 << 24);
    if (!WriteFile(file.get(), bytes.data() + done, want, &put, nullptr) || put == 0) return false;
    done += put;
  }
  return CloseHandle(file.release()) != FALSE;
}

// The version that the program file reports, or "none".
std::wstring ProgramVersion(const std::wstring& path) {
  WString text;
  if (!ReadVersionStrings(path.c_str(), L"FileVersion", &text, nullptr, nullptr, nullptr) || text.empty())
    return L"none";
  return text.str();
}

enum class NewProgram { kWritten, kRefused, kNotWritten };

// Writes the downloaded program as "tessary.new" in the folder when it is a
// whole program newer than this one. It is written under another name first
// and renamed only when whole and checked, so no run ever finds a cut-off or
// refused "tessary.new".
NewProgram WriteNewProgram(const std::wstring& folder, const std::string& bytes) {
  std::wstring target = folder + kNewName;
  std::wstring partial = target + kPartialSuffix;
  if (!WriteWholeFile(partial, bytes)) {
    DeleteFileW(partial.c_str());
    return NewProgram::kNotWritten;
  }
  bool whole = IsWholeProgramForThisMachine(bytes);
  std::wstring theirs = whole ? ProgramVersion(partial) : L"none";
  if (!whole || theirs == L"none" || CompareVersions(theirs.c_str(), kVersionStringW) <= 0) {
    DeleteFileW(partial.c_str());
    LogLineW(L"!!! The update site's tessary.exe is %s (version %s, this program's %s); Tessary is not "
             L"replaced, the products are updated\n",
             whole ? L"not newer than this program" : L"not a whole program for this computer", theirs.c_str(),
             kVersionStringW);
    return NewProgram::kRefused;
  }
  if (!MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(partial.c_str());
    return NewProgram::kNotWritten;
  }
  return NewProgram::kWritten;
}
}  // namespace

void OfferRestartAsAdministrator(const std::wstring& folders, const std::wstring& seeAlso,
                                 const std::wstring& commandLine) {
  std::wstring question = L"You must have write permission for the " + folders + L" folder." +
                          SeeAlsoSentence(seeAlso) + L"\rWould you like to re-run Tessary as administrator?";
  if (ConfirmDialog(question)) {
    LogLine("vista update - restart Tessary\n");
    if (StartUpdater(seeAlso.c_str(), commandLine.c_str(), true) == UpdaterStart::kNotStarted) {
      NoteRunFailure(kRunInstallFailed);
      LogLine("Failed to run TessaryUpdater.exe\n");
      ShowError(L"Cannot restart Tessary as administrator (failed to execute TessaryUpdater.exe).");
    }
  } else {
    NoteRunFailure(kRunNotAnswered);
    ShowError(L"Update aborted.");
    LogLine("vista update - no restart Tessary\n");
  }
}

bool SelfUpdate(const std::wstring& seeAlso, const std::wstring& commandLine, const SignedSite* site) {
  LogLine("updating Tessary...\n");
  std::wstring folder;
  if (!HandOffFolder(&folder)) {
    if (IsWindowsVistaOrLater()) {
      OfferRestartAsAdministrator(std::wstring(ProgramFolder) + L" or " + TempFolder, seeAlso, commandLine);
    } else {
      NoteRunFailure(kRunInstallFailed);
      LogLine("update aborted - cannot write to Tessary folder\n");
      ShowError((std::wstring(L"Update aborted. You must have write permission for the ") + ProgramFolder +
                 L" folder.\rPlease ask your Systems Administrator to give you access." + SeeAlsoSentence(seeAlso))
                    .c_str());
    }
    return false;
  }

  OpenFileDownloadDialog();
  uint32_t status = 0;
  std::string bytes;
  // A signed site's program size bounds its download too.
  uint32_t limit = site && site->programSize <= 0xFFFFFFFFu ? (uint32_t)site->programSize : 0;
  bool fetched = DownloadToMemory((std::wstring(BaseUrl) + L"tessary.exe").c_str(), &status, site ? &limit : nullptr,
                                  &bytes);
  CloseFileDownloadDialog();
  if (!fetched) {
    NoteRunFailure(kRunSiteFailed);
    LogLineW(L"!!! %stessary.exe could not be fetched (%s)\n", BaseUrl, DownloadErrorText(status).c_str());
    ShowDownloadError(status);
    return false;
  }
  if (site && !MatchesDigest(bytes, site->program, site->programSize)) {
    RefuseSignedSite(L"the new tessary.exe is not the program that the main manifest lists (size or SHA-256 differ)");
    return false;
  }
  NewProgram written = WriteNewProgram(folder, bytes);
  std::string().swap(bytes);
  if (written == NewProgram::kRefused) return true;
  if (written == NewProgram::kWritten) {
    for (const wchar_t* name : {kManifestName, kSignatureName}) DeleteFileW((folder + name).c_str());
    if (site && (!WriteWholeFile(folder + kManifestName, site->manifest) ||
                 !WriteWholeFile(folder + kSignatureName, site->signature))) {
      DeleteFileW((folder + kNewName).c_str());
      written = NewProgram::kNotWritten;
    }
  }
  if (written == NewProgram::kNotWritten) {
    std::wstring path = folder + kNewName;
    NoteRunFailure(kRunInstallFailed);
    LogLineW(L"File creation error: %s\n", path.c_str());
    ShowError((L"Update aborted. Cannot create " + path + L" file." + SeeAlsoSentence(seeAlso)).c_str());
    return false;
  }

  if (StartUpdater(seeAlso.c_str(), commandLine.c_str(), false) == UpdaterStart::kNotStarted) {
    NoteRunFailure(kRunInstallFailed);
    LogLine("Failed to run TessaryUpdater.exe\n");
    ShowError((L"Cannot update Tessary (failed to execute TessaryUpdater.exe)." + SeeAlsoSentence(seeAlso)).c_str());
  }
  return false;
}

UpdaterStart StartUpdater(const wchar_t* seeAlso, const wchar_t* commandLine, bool restart) {
  std::wstring folder;
  if (!HandOffFolder(&folder)) {
    LogLine("update aborted - cannot write to Tessary folder\n");
    std::wstring message = std::wstring(L"Update aborted. You must have write permission for the ") + ProgramFolder;
    if (IsWindowsVistaOrLater()) message += std::wstring(L" or ") + TempFolder;
    message += L" folder.\rPlease ask your Systems Administrator to give you access.";
    if (seeAlso) message += SeeAlsoSentence(seeAlso);
    ShowError(message.c_str());
    return UpdaterStart::kNotPrepared;
  }

  // The updater replaces the program whenever it finds "tessary.new"; a
  // restart must only restart.
  if (restart)
    for (const wchar_t* name : {kNewName, kManifestName, kSignatureName}) DeleteFileW((folder + name).c_str());

  // Whatever the shell starts here runs with administrator rights. From the
  // program folder that is no worse than the program itself; the temporary
  // folder is the user's, who could swap the file before the consent
  // prompt. There only this executable, as protected as what it replaces,
  // is started, and its elevated run writes the updater where only
  // administrators can.
  std::wstring program, parameters;
  const wchar_t* verb = L"open";
  if (lstrcmpiW(folder.c_str(), ProgramFolder) == 0) {
    program = folder + kUpdaterName;
    if (!WriteResourceToFile(L"IU_CU", program.c_str())) {
      LogLine("update aborted - cannot create TessaryUpdater.exe\n");
      std::wstring message = L"Update aborted. Cannot create file " + program;
      message += seeAlso ? L"." + SeeAlsoSentence(seeAlso) : std::wstring(L".");
      ShowError(message.c_str());
      return UpdaterStart::kNotPrepared;
    }
    parameters = commandLine ? commandLine : L"";
  } else {
    wchar_t self[kPathChars];
    DWORD n = GetModuleFileNameW(nullptr, self, kPathChars);
    if (n == 0 || n >= kPathChars) return UpdaterStart::kNotStarted;
    program = self;
    parameters = AnsiToWide(std::string(kHandOffWord)) + L" " + (commandLine ? commandLine : L"");
    verb = L"runas";
  }

  LogLineW(L";Starting \"%s\" with \"%s\"\n", program.c_str(), parameters.c_str());
  HINSTANCE started = ShellExecuteW(nullptr, verb, program.c_str(), parameters.empty() ? nullptr : parameters.c_str(),
                                    folder.c_str(), SW_HIDE);
  return reinterpret_cast<INT_PTR>(started) > 32 ? UpdaterStart::kStarted : UpdaterStart::kNotStarted;
}

bool IsElevatedHandOff(const char* commandLine, const char** rest) {
  size_t n = strlen(kHandOffWord);
  if (!commandLine || strncmp(commandLine, kHandOffWord, n) != 0) return false;
  const char* p = commandLine + n;
  if (*p && *p != ' ' && *p != '\t') return false;  // a longer word
  while (*p == ' ' || *p == '\t') ++p;
  *rest = p;
  return true;
}

namespace {
// Writes the updater resource to a new file; never opens one that exists.
bool WriteUpdaterTo(HINSTANCE instance, const std::wstring& path) {
  HRSRC info = FindResourceW(instance, L"IU_CU", L"EXE");
  HGLOBAL loaded = info ? LoadResource(instance, info) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  DWORD size = info ? SizeofResource(instance, info) : 0;
  if (!data || size == 0) return false;
  FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  DWORD put = 0;
  bool whole = WriteFile(file.get(), data, size, &put, nullptr) && put == size;
  return CloseHandle(file.release()) && whole;
}

// Says why the updater was not started (with the system's reason, when
// there is one) and gives the hand-off's exit code.
int HandOffFailed(const wchar_t* what, DWORD error) {
  std::wstring text = std::wstring(L"Cannot run TessaryUpdater.exe as administrator: ") + what;
  if (wchar_t* reason = error ? SystemErrorText(error) : nullptr) {
    std::wstring said = reason;
    LocalFree(reason);
    while (!said.empty() && (said.back() == L' ' || said.back() == L'.')) said.pop_back();
    text += L" (" + said + L")";
  }
  ShowError((text + L".").c_str());
  return kHandOffFailed;
}
}  // namespace

int RunElevatedHandOff(HINSTANCE instance, const char* rest) {
  RestrictLibrarySearch();
  wchar_t current[kPathChars];
  DWORD n = GetCurrentDirectoryW(kPathChars, current);
  std::wstring handOff = n && n < kPathChars ? current : L"";
  wchar_t system[kPathChars];
  UINT s = GetSystemDirectoryW(system, kPathChars);
  SetCurrentDirectoryW(s && s < kPathChars ? system : L"\\");
  if (handOff.empty()) return HandOffFailed(L"the hand-off folder is unknown", GetLastError());
  // Its restart would be one more hand-off, without end.
  const char* again = nullptr;
  if (IsElevatedHandOff(rest, &again)) return HandOffFailed(L"its words hand off again", 0);

  std::wstring folder;
  if (!CreateProtectedFolder(kHandOffFolderPrefix, &folder))
    return HandOffFailed(L"no folder of its own could be made", GetLastError());
  std::wstring updater = folder + kUpdaterName;
  int code = kHandOffFailed;
  if (!WriteUpdaterTo(instance, updater)) {
    code = HandOffFailed(L"it could not be written", GetLastError());
  } else {
    // Named apart from the command line, so that exactly this file starts.
    std::wstring command = L"\"" + updater + L"\" " + AnsiToWide(std::string(rest));
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(updater.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, handOff.c_str(), &si,
                        &pi)) {
      code = HandOffFailed(L"it did not start", GetLastError());
    } else {
      // Not waited for: this process runs from the executable that the
      // updater replaces. The restarted program removes the folder.
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
      return 0;
    }
  }
  DeleteFileW(updater.c_str());
  RemoveDirectoryW(folder.c_str());
  return code;
}

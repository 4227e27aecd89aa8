#include "update/self_update.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>

#include "app/folders.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/run_outcome.h"
#include "common/handles.h"
#include "common/paths.h"
#include "common/versions.h"
#include "common/wstring.h"
#include "plugins/version_info.h"
#include "update/downloader.h"
#include "update/program_image.h"
#include "update/site_seal.h"
#include "update/update_dialogs.h"

namespace {
const wchar_t kUpdaterName[] = L"TessaryUpdater.exe";
const wchar_t kNewName[] = L"tessary.new";
// With the new program from a signed site: the verified main manifest and its
// signature, which the updater checks again itself before it installs.
const wchar_t kManifestName[] = L"tessary.xml";
const wchar_t kSignatureName[] = L"tessary.xml.sig";
// Where "tessary.new" is written until it is whole and checked.
const wchar_t kPartialSuffix[] = L".part";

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

  std::wstring updater = folder + kUpdaterName;
  if (!WriteResourceToFile(L"IU_CU", updater.c_str())) {
    LogLine("update aborted - cannot create TessaryUpdater.exe\n");
    std::wstring message = L"Update aborted. Cannot create file " + updater;
    message += seeAlso ? L"." + SeeAlsoSentence(seeAlso) : std::wstring(L".");
    ShowError(message.c_str());
    return UpdaterStart::kNotPrepared;
  }

  // The updater replaces the program whenever it finds "tessary.new"; a
  // restart must only restart.
  if (restart)
    for (const wchar_t* name : {kNewName, kManifestName, kSignatureName}) DeleteFileW((folder + name).c_str());

  LogLineW(L";Starting \"%s\" with \"%s\"\n", updater.c_str(), commandLine ? commandLine : L"");
  HINSTANCE started = ShellExecuteW(nullptr, L"open", updater.c_str(), commandLine,
                                    folder.c_str(), SW_HIDE);
  return reinterpret_cast<INT_PTR>(started) > 32 ? UpdaterStart::kStarted : UpdaterStart::kNotStarted;
}

#include "update/install_files.h"

#include <algorithm>
#include <vector>

#include "app/log.h"
#include "common/files.h"
#include "common/handles.h"
#include "common/paths.h"
#include "common/tree_walk.h"
#include "update/install_journal.h"

namespace {
// Makes the bytes of a file durable before the rename that publishes them.
bool FlushFile(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = FlushFileBuffers(h) != FALSE;
  CloseHandle(h);
  return ok;
}

void DropFile(const std::wstring& path) {
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(path.c_str());
}

DWORD Publish(const std::wstring& temp, const std::wstring& target) {
  if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DWORD error = GetLastError();
    DropFile(temp);
    return error;
  }
  return ERROR_SUCCESS;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
}  // namespace

std::wstring PendingName(const std::wstring& path) { return path + L".$tq$"; }

DWORD CopyFileAtomically(const std::wstring& source, const std::wstring& target) {
  std::wstring temp = PendingName(target);
  DropFile(temp);
  if (!CopyFileW(source.c_str(), temp.c_str(), FALSE)) {
    DWORD error = GetLastError();
    DropFile(temp);
    return error;
  }
  // A read-only source gives a read-only copy, which could be neither
  // flushed nor replaced later; the installed file takes the usual attributes.
  DWORD attributes = GetFileAttributesW(temp.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesW(temp.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (!FlushFile(temp)) {
    DWORD error = GetLastError();
    DropFile(temp);
    return error;
  }
  return Publish(temp, target);
}

DWORD WriteFileAtomically(const std::wstring& target, const void* data, size_t size) {
  std::wstring temp = PendingName(target);
  DropFile(temp);
  HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD put = 0;
  bool ok = (size == 0 || (WriteFile(h, data, (DWORD)size, &put, nullptr) && put == size)) && FlushFileBuffers(h);
  DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  CloseHandle(h);
  if (!ok) {
    DropFile(temp);
    return error ? error : ERROR_WRITE_FAULT;
  }
  return Publish(temp, target);
}

DWORD SaveCopy(const std::wstring& file, const std::wstring& savedCopy) {
  DropFile(savedCopy);
  // A second name for the old bytes is whole at once and costs no copying.
  // The installation never writes into a target, it puts a new file in its
  // place, so the saved name keeps the old bytes. Another volume: a copy.
  if (CreateHardLinkW(savedCopy.c_str(), file.c_str(), nullptr)) return ERROR_SUCCESS;
  return CopyFileAtomically(file, savedCopy);
}

DWORD SaveOldBytes(const InstallJournal* journal, const std::wstring& file, const std::wstring& proposed,
                   std::wstring* saved) {
  bool alreadySaved = false;
  *saved = journal ? journal->SavedCopyPath(file, proposed, &alreadySaved) : proposed;
  return alreadySaved ? ERROR_SUCCESS : SaveCopy(file, *saved);
}

void AddProblem(std::wstring& problems, const std::wstring& path, DWORD error) {
  std::wstring text = SystemErrorString(error);
  for (wchar_t& c : text)
    if (c == L'\r' || c == L'\n') c = L' ';
  problems += path + L" - " + text + L"\r\n";
}

bool InstallFile(std::wstring& problems, const std::wstring& source, const std::wstring& target,
                 InstallJournal* journal, const std::wstring& backupPath, bool isComServer, bool deleteSource) {
  bool existed = Exists(target);
  if (existed) {
    LogLineW(isComServer ? L"overwriteCOM: %s\n" : L"overwrite: %s\n", target.c_str());
    // Without a saved copy the old bytes could never come back: leave the
    // target alone and report it.
    std::wstring savedCopy;
    DWORD saved = SaveOldBytes(journal, target, backupPath, &savedCopy);
    if (saved != ERROR_SUCCESS) {
      LogLineW(L"File copy error: %s -> %s\n", target.c_str(), savedCopy.c_str());
      AddProblem(problems, target, saved);
      return false;
    }
    if (!JournalWrite(journal, L"*" + target + L"*" + savedCopy + (isComServer ? L"*\n" : L"\n"))) {
      AddProblem(problems, target, GetLastError() ? GetLastError() : ERROR_WRITE_FAULT);
      return false;
    }
    if (isComServer) RegisterComServer(target.c_str(), false);
  } else {
    LogLineW(isComServer ? L"addCOM: %s\n" : L"add: %s\n", target.c_str());
    if (!JournalWrite(journal, L"+" + target + (isComServer ? L"*\n" : L"\n"))) {
      AddProblem(problems, target, GetLastError() ? GetLastError() : ERROR_WRITE_FAULT);
      return false;
    }
  }
  DWORD copied = CopyFileAtomically(source, target);
  if (copied != ERROR_SUCCESS) {
    std::wstring text = SystemErrorString(copied);
    LogLineW(L"File copy error (%s): %s -> %s\n", text.c_str(), source.c_str(), target.c_str());
    AddProblem(problems, target, copied);
  }
  if (isComServer) RegisterComServer(target.c_str(), true);
  // The staged file goes only now: while it is there, a run after a crash
  // installs it again and so also makes the registration that may be lost.
  if (copied == ERROR_SUCCESS && deleteSource) DropFile(source);
  return copied == ERROR_SUCCESS;
}

void InstallFolder(std::wstring& problems, const std::wstring& sourceFolder, const std::wstring& targetFolder,
                   InstallJournal* journal, const std::wstring& backupFolder, bool checkOnly) {
  std::vector<FolderItem> items;
  ListFolder(sourceFolder, &items);
  for (const FolderItem& item : items) {
    std::wstring source = sourceFolder + L"\\" + item.name;
    std::wstring target = targetFolder + L"\\" + item.name;
    std::wstring backup = backupFolder + L"\\" + item.name;
    if (item.IsLink()) {
      LogLineW(L"!!! \"%s\" is a link; not installed\n", source.c_str());
      continue;
    }
    if (item.IsFile()) {
      if (checkOnly) {
        if (!Exists(target)) continue;
        HANDLE h = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) AddProblem(problems, target, GetLastError());
        else CloseHandle(h);
        continue;
      }
      InstallFile(problems, source, target, journal, backup, false, item.name != L"tessary.csc");
      continue;
    }
    if (item.name[0] == L'.') continue;
    if (checkOnly) {
      if (FolderExists(target.c_str())) InstallFolder(problems, source, target, journal, backup, true);
      continue;
    }
    if (FolderExists(target.c_str())) {
      CreateFolder(backup.c_str());
    } else {
      if (!JournalWrite(journal, L";" + target + L"\n")) {
        AddProblem(problems, target, GetLastError() ? GetLastError() : ERROR_WRITE_FAULT);
        continue;
      }
      LogLineW(L"directory: %s\n", target.c_str());
      CreateFolder(target.c_str());
    }
    InstallFolder(problems, source, target, journal, backup, false);
    RemoveDirectoryW(source.c_str());
  }
}

void RunBatch(const std::wstring& commandLine, DWORD timeoutMs) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out = CreateFileW(L"batout.$$$", GENERIC_READ | GENERIC_WRITE, 0, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  if (out != INVALID_HANDLE_VALUE) {
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdOutput = out;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(0);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE, nullptr, nullptr, &start,
                      &process)) {
    LogLineW(L"Couldn't execute batch file: %s\n", commandLine.c_str());
    AddLogLine(L"Couldn't execute batch file");
  } else {
    if (timeoutMs) WaitForSingleObject(process.hProcess, timeoutMs);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    LARGE_INTEGER size{};
    if (out != INVALID_HANDLE_VALUE && GetFileSizeEx(out, &size) && size.QuadPart > 0) {
      // The Log tab shows a screenful; the rest of a runaway output is not read.
      DWORD want = (DWORD)std::min<LONGLONG>(size.QuadPart, 1 << 20);
      std::string text(want, '\0');
      LARGE_INTEGER zero{};
      DWORD got = 0;
      SetFilePointerEx(out, zero, nullptr, FILE_BEGIN);
      if (ReadFile(out, &text[0], want, &got, nullptr)) {
        text.resize(got);
        std::wstring wide = AnsiToWide(text);
        LogLineW(L"batch output:\n%s\n", wide.c_str());
        AddLogLine(wide.c_str());
      }
    }
  }
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  // The console of a batch file that has ended may hold the file a moment longer.
  for (int i = 0; i < 40 && !DeleteFileW(L"batout.$$$") && GetLastError() != ERROR_FILE_NOT_FOUND; ++i) Sleep(50);
}

void DeleteFolderTree(const std::wstring& folder) { RemoveFolderTree(folder); }

void EnsureParentFolders(const std::wstring& path) {
  size_t last = path.rfind(L'\\');
  if (last == std::wstring::npos || last == 0) return;
  // Walk down from the root, creating what is missing; no recursion, so a
  // hostile path of any depth costs no stack.
  std::vector<size_t> missing;
  size_t end = last;
  while (end != std::wstring::npos && end > 0) {
    std::wstring folder = path.substr(0, end);
    if ((folder.size() == 2 && folder[1] == L':') || FolderExists(folder.c_str())) break;
    missing.push_back(end);
    if (missing.size() > 4096) return;  // deeper than any path the system can open
    end = path.rfind(L'\\', end - 1);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) CreateFolder(path.substr(0, *it).c_str());
}

#include "update/rollback.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/log.h"
#include "common/files.h"
#include "common/wstring.h"
#include "plugins/products.h"
#include "update/install_files.h"
#include "update/install_journal.h"
#include "update/update_run.h"

namespace {
constexpr size_t kLineBytes = 2047;

// Asks whether to try again; true on Retry.
bool AskRetry(const wchar_t* what, const std::wstring& path, DWORD error) {
  std::wstring text = std::wstring(what) + L" \"" + path + L"\".\r\nError: " + SystemErrorString(error) +
                      L"\r\nPlease close all programs that may use this file and click Retry.";
  return ShowMessage(L"Rollback error", text.c_str(), MB_RETRYCANCEL | MB_ICONERROR) == IDRETRY;
}

bool RestoreSavedCopy(const std::wstring& file, const std::wstring& saved, bool comServer) {
  if (comServer) RegisterComServer(file.c_str(), false);
  bool ok = true;
  for (;;) {
    DWORD error = CopyFileAtomically(saved, file);
    if (error == ERROR_SUCCESS) break;
    if (!AskRetry(L"Cannot overwrite the file", file, error)) {
      ok = false;
      break;
    }
  }
  if (comServer) RegisterComServer(file.c_str(), true);
  return ok;
}

bool DeleteAddedFile(const std::wstring& file, bool comServer) {
  // A crash may have come between the entry and the copy: then there is
  // nothing to delete but perhaps the new content under its temporary name.
  SetFileAttributesW(PendingName(file).c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(PendingName(file).c_str());
  if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
  if (comServer) RegisterComServer(file.c_str(), false);
  for (;;) {
    if (DeleteFileW(file.c_str())) return true;
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
    if (!AskRetry(L"Cannot delete the file", file, error)) return false;
  }
}

// Splits "key\name" at the last backslash.
bool SplitValuePath(const std::wstring& path, std::wstring* key, std::wstring* name) {
  size_t slash = path.rfind(L'\\');
  if (slash == std::wstring::npos) return false;
  *key = path.substr(0, slash);
  *name = path.substr(slash + 1);
  return true;
}

// "=key\name*saved file": a value saved whole (type, then its bytes).
bool RestoreSavedValue(const std::wstring& valuePath, const std::wstring& savedFile) {
  std::wstring key, name;
  if (!SplitValuePath(valuePath, &key, &name)) return false;
  std::string saved;
  if (!ReadWholeFile(savedFile.c_str(), saved) || saved.size() < sizeof(DWORD)) return false;
  DWORD type = 0;
  memcpy(&type, saved.data(), sizeof type);
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_ALL_ACCESS, &h) != ERROR_SUCCESS) return false;
  bool ok = RegSetValueExW(h, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(saved.data() + sizeof type),
                           (DWORD)(saved.size() - sizeof type)) == ERROR_SUCCESS;
  RegCloseKey(h);
  return ok;
}

// "&key\name" deletes the value; "#" and "$" write the old number or text back.
void RestoreRegistry(char kind, const std::wstring& valuePath, const std::wstring& old) {
  std::wstring key, name;
  if (!SplitValuePath(valuePath, &key, &name)) return;
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_ALL_ACCESS, &h) != ERROR_SUCCESS) return;
  if (kind == '&') {
    RegDeleteValueW(h, name.c_str());
  } else if (kind == '#') {
    DWORD number = (DWORD)wcstoul(old.c_str(), nullptr, 10);
    RegSetValueExW(h, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  } else {
    RegSetValueExW(h, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(old.c_str()),
                   (DWORD)((old.size() + 1) * sizeof(wchar_t)));
  }
  RegCloseKey(h);
}

// What an installation of one product could have changed, and so all that
// undoing it may change: files inside the product's folder, saved copies from
// its own backup folder (never the journal), and the registry values its
// install script named when the installation began. The journal lies in a
// folder a user may write to, while a rollback may run with administrator
// rights; nothing it names beyond these is acted on.
struct RollbackScope {
  std::wstring productFolder;  // empty when no product owns the journal
  std::wstring backupFolder;
  std::wstring journal;
  std::vector<std::wstring> registryValues;

  bool File(const std::wstring& path) const {
    return !productFolder.empty() && IsInsideFolder(path, productFolder);
  }
  bool SavedCopy(const std::wstring& path) const {
    return IsInsideFolder(path, backupFolder) && !SamePath(FullPath(path), journal);
  }
  bool RegistryValue(const std::wstring& value) const {
    for (const std::wstring& allowed : registryValues)
      if (SamePath(allowed, value)) return true;
    return false;
  }
  bool Allows(const JournalEntry& e) const {
    switch (e.kind) {
      case '*':
      case '-':
        return File(e.first) && SavedCopy(e.second);
      case '+':
        return File(e.first);
      case '&':
      case '#':
      case '$':
        return RegistryValue(e.first);
      case '=':
        return RegistryValue(e.first) && SavedCopy(e.second);
      default:
        return true;  // passed over anyway
    }
  }
};

// The product whose backup folder holds the journal: the folder is named
// after the product and its version, as the installation named it.
std::wstring OwningProductFolder(const std::wstring& backupFolder) {
  size_t slash = backupFolder.rfind(L'\\');
  std::wstring name = slash == std::wstring::npos ? backupFolder : backupFolder.substr(slash + 1);
  for (int i = 0; i < ProductCount(); ++i) {
    const ProductRecord* product = ProductAt(i);
    if (!SamePath(StagingFolder(*product, std::wstring()), name)) continue;
    std::wstring folder = FullPath(product->BaseFolder.c_str());
    if (!folder.empty()) return folder;
  }
  return std::wstring();
}

void Refuse(const std::string& line, const wchar_t* why) {
  std::wstring text = std::wstring(L"Rollback refused (") + why + L"): " + AnsiToWide(line);
  LogLineW(L"!!! %s\n", text.c_str());
  AddLogLine(text.c_str());
}
}  // namespace

bool Rollback(const std::wstring& journalPath) {
  std::string text;
  if (!ReadWholeFile(journalPath.c_str(), text)) return false;
  RollbackScope scope;
  scope.journal = FullPath(journalPath);
  size_t slash = scope.journal.rfind(L'\\');
  if (slash != std::wstring::npos) scope.backupFolder = scope.journal.substr(0, slash);
  scope.productFolder = OwningProductFolder(scope.backupFolder);
  if (scope.productFolder.empty())
    LogLineW(L"!!! Rollback: no installed product owns \"%s\"\n", scope.backupFolder.c_str());

  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) break;  // cut short by a crash: never acted on
    lines.push_back(text.substr(pos, end - pos));
    std::wstring value;
    if (ParseRegistryValueMark(lines.back(), &value)) scope.registryValues.push_back(value);
    pos = end + 1;
  }
  text.clear();

  bool failed = false;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string& line = *it;
    if (line.size() > kLineBytes) {
      failed = true;
      continue;
    }
    JournalEntry e = ParseJournalEntry(line);
    if (!e.kind) continue;
    // Lines without their "*" are malformed (files) or passed over (values).
    if ((e.kind == '*' || e.kind == '-' || e.kind == '=') && !e.hasSecond) {
      failed = true;
      continue;
    }
    if ((e.kind == '#' || e.kind == '$') && !e.hasSecond) continue;
    if (!scope.Allows(e)) {
      Refuse(line, strchr("*-+", e.kind) ? L"not a file of the product or not its saved copy"
                                         : L"not a value the installation could set");
      failed = true;
      continue;
    }
    switch (e.kind) {
      case '*':
      case '-':
        if (!RestoreSavedCopy(e.first, e.second, e.comServer)) failed = true;
        break;
      case '+':
        if (!DeleteAddedFile(e.first, e.comServer)) failed = true;
        break;
      case '&':
      case '#':
      case '$':
        RestoreRegistry(e.kind, e.first, e.second);
        break;
      case '=':
        if (!RestoreSavedValue(e.first, e.second)) failed = true;
        break;
      default:
        break;
    }
  }

  if (failed) {
    ShowMessage(L"Rollback", L"Rollback failed.", MB_OK | MB_ICONEXCLAMATION);
    return false;
  }
  if (journalPath.size() >= 13) DeleteFolderTree(journalPath.substr(0, journalPath.size() - 13));
  ShowMessage(L"Rollback", L"Rollback succeeded.", MB_OK);
  return true;
}

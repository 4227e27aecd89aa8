#include "update/rollback.h"

#include <windows.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/log.h"
#include "common/files.h"
#include "common/handles.h"
#include "common/paths.h"
#include "common/site_crypto.h"
#include "common/wstring.h"
#include "plugins/products.h"
#include "update/install_files.h"
#include "update/install_journal.h"
#include "update/install_updates.h"
#include "update/update_run.h"

namespace {
constexpr size_t kLineBytes = 2047;

// Asks whether to try again; true on Retry.
bool AskRetry(const wchar_t* what, const std::wstring& path, DWORD error) {
  std::wstring text = std::wstring(what) + L" \"" + path + L"\".\r\nError: " + SystemErrorString(error) +
                      L"\r\nPlease close all programs that may use this file and click Retry.";
  return ShowMessage(L"Rollback error", text.c_str(), MB_RETRYCANCEL | MB_ICONERROR) == IDRETRY;
}

// The saved copy `saved` over `file`, copied from the one handle that is
// checked against the journal's description: ERROR_INVALID_DATA when it is
// no longer the copy the installation made.
DWORD CopyCheckedCopy(const std::wstring& saved, const SavedCopyRecord& record, const std::wstring& file) {
  FileHandle in(CreateFileW(saved.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in) return GetLastError();
  std::wstring temp = PendingName(file);
  SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(temp.c_str());
  FileHandle out(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out) return GetLastError();
  Sha256 hash;
  std::vector<char> buffer(1 << 20);
  uint64_t total = 0;
  DWORD error = ERROR_SUCCESS;
  for (;;) {
    DWORD got = 0, put = 0;
    if (!ReadFile(in.get(), buffer.data(), (DWORD)buffer.size(), &got, nullptr)) {
      error = GetLastError();
      break;
    }
    if (got == 0) break;
    total += got;
    if (total > record.size || !hash.Add(buffer.data(), got)) {
      error = ERROR_INVALID_DATA;
      break;
    }
    if (!WriteFile(out.get(), buffer.data(), got, &put, nullptr) || put != got) {
      error = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
      break;
    }
  }
  Sha256Digest digest;
  if (error == ERROR_SUCCESS && (total != record.size || !hash.Finish(&digest) || digest != record.digest))
    error = ERROR_INVALID_DATA;
  if (error == ERROR_SUCCESS && !FlushFileBuffers(out.get())) error = GetLastError();
  out.reset();
  if (error == ERROR_SUCCESS && !MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING))
    error = GetLastError();
  if (error != ERROR_SUCCESS) DeleteFileW(temp.c_str());
  return error;
}

// True when `file` already holds what the saved copy held: the installation
// never replaced it (it failed or was stopped first), and there is nothing to undo.
bool AlreadyRestored(const std::wstring& file, const SavedCopyRecord& record) {
  SavedCopyRecord now;
  return Sha256OfFile(file.c_str(), &now.digest, &now.size) && now.size == record.size && now.digest == record.digest;
}

bool RestoreSavedCopy(const std::wstring& file, const std::wstring& saved, const SavedCopyRecord& record,
                      bool comServer) {
  if (comServer) RegisterComServer(file.c_str(), false);
  // A crash may have left the new content under its temporary name.
  SetFileAttributesW(PendingName(file).c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(PendingName(file).c_str());
  bool ok = true;
  if (!AlreadyRestored(file, record)) {
    for (;;) {
      DWORD error = CopyCheckedCopy(saved, record, file);
      if (error == ERROR_SUCCESS) break;
      if (error == ERROR_INVALID_DATA) {
        LogLineW(L"!!! Rollback refused (the saved copy is not the one the installation made): %s\n", saved.c_str());
        AddLogLine((L"Rollback refused (the saved copy is not the one the installation made): " + saved).c_str());
        ok = false;
        break;
      }
      if (!AskRetry(L"Cannot overwrite the file", file, error)) {
        ok = false;
        break;
      }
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
bool RestoreSavedValue(const std::wstring& valuePath, const std::wstring& savedFile, const SavedCopyRecord& record) {
  std::wstring key, name;
  if (!SplitValuePath(valuePath, &key, &name)) return false;
  std::string saved;
  if (!ReadWholeFile(savedFile.c_str(), saved) || saved.size() < sizeof(DWORD)) return false;
  Sha256Digest digest;
  if (saved.size() != record.size || !Sha256OfBytes(saved.data(), saved.size(), &digest) || digest != record.digest) {
    LogLineW(L"!!! Rollback refused (the saved value is not the one the installation made): %s\n", savedFile.c_str());
    return false;
  }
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
const ProductRecord* OwningProduct(const std::wstring& backupFolder) {
  size_t slash = backupFolder.rfind(L'\\');
  std::wstring name = slash == std::wstring::npos ? backupFolder : backupFolder.substr(slash + 1);
  for (int i = 0; i < ProductCount(); ++i) {
    const ProductRecord* product = ProductAt(i);
    if (!SamePath(StagingFolder(*product, std::wstring()), name)) continue;
    if (!FullPath(product->BaseFolder.c_str()).empty()) return product;
  }
  return nullptr;
}

// What would make a later run go on with the installation being undone: the
// product's staged files (beside the backup root, as the installation found
// them) and its pending marker. They go before anything is undone, so that
// however the rollback ends, no later run installs them over what it restored.
void ForgetStagedUpdate(const ProductRecord& product, const std::wstring& backupFolder) {
  size_t slash = backupFolder.rfind(L'\\');
  if (slash == std::wstring::npos) return;
  std::wstring root = backupFolder.substr(0, slash);  // ...\rollback
  size_t up = root.rfind(L'\\');
  if (up == std::wstring::npos || !SamePath(root.substr(up + 1), L"rollback")) return;
  std::wstring staging = StagingFolder(product, root.substr(0, up + 1));
  if (GetFileAttributesW(staging.c_str()) != INVALID_FILE_ATTRIBUTES)
    LogLineW(L"The staged update in %s is dropped with the installation it belongs to\n", staging.c_str());
  DropStagedUpdate(staging);
  std::wstring folders[] = {product.PluginsFolder.c_str(), CurrentPluginsPath() ? CurrentPluginsPath() : L""};
  for (std::wstring folder : folders) {
    if (folder.empty()) continue;
    DeleteFileW(JoinPath(folder, kPendingMarkerName).c_str());
  }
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
  const ProductRecord* owner = OwningProduct(scope.backupFolder);
  if (owner) {
    scope.productFolder = FullPath(owner->BaseFolder.c_str());
    ForgetStagedUpdate(*owner, scope.backupFolder);
  } else {
    LogLineW(L"!!! Rollback: no installed product owns \"%s\"\n", scope.backupFolder.c_str());
  }

  const bool utf8 = JournalIsUtf8(text);
  std::vector<std::string> lines;
  std::map<std::wstring, SavedCopyRecord> savedCopies;  // as made, by upper-case path
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) break;  // cut short by a crash: never acted on
    lines.push_back(text.substr(pos, end - pos));
    std::wstring value;
    SavedCopyRecord record;
    if (ParseRegistryValueMark(lines.back(), utf8, &value)) scope.registryValues.push_back(value);
    else if (ParseSavedCopyMark(lines.back(), utf8, &value, &record)) savedCopies[PathKey(value)] = record;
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
    JournalEntry e = ParseJournalEntry(line, utf8);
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
    const SavedCopyRecord* record = nullptr;
    if (e.kind == '*' || e.kind == '-' || e.kind == '=') {
      auto found = savedCopies.find(PathKey(e.second));
      if (found == savedCopies.end()) {
        Refuse(line, L"no size and SHA-256 of the saved copy recorded");
        failed = true;
        continue;
      }
      record = &found->second;
    }
    switch (e.kind) {
      case '*':
      case '-':
        if (!RestoreSavedCopy(e.first, e.second, *record, e.comServer)) failed = true;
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
        if (!RestoreSavedValue(e.first, e.second, *record)) failed = true;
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

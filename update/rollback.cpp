#include "update/rollback.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/log.h"
#include "common/files.h"
#include "common/wstring.h"
#include "update/install_files.h"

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
bool RestoreSavedValue(const std::wstring& rest) {
  size_t star = rest.find(L'*');
  if (star == std::wstring::npos) return false;
  std::wstring key, name;
  if (!SplitValuePath(rest.substr(0, star), &key, &name)) return false;
  std::string saved;
  if (!ReadWholeFile(rest.substr(star + 1).c_str(), saved) || saved.size() < sizeof(DWORD)) return false;
  DWORD type = 0;
  memcpy(&type, saved.data(), sizeof type);
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_ALL_ACCESS, &h) != ERROR_SUCCESS) return false;
  bool ok = RegSetValueExW(h, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(saved.data() + sizeof type),
                           (DWORD)(saved.size() - sizeof type)) == ERROR_SUCCESS;
  RegCloseKey(h);
  return ok;
}

void RestoreRegistry(wchar_t kind, const std::wstring& rest) {
  std::wstring valuePath = rest, old;
  if (kind != L'&') {
    size_t star = rest.find(L'*');
    if (star == std::wstring::npos) return;
    valuePath = rest.substr(0, star);
    old = rest.substr(star + 1);
  }
  std::wstring key, name;
  if (!SplitValuePath(valuePath, &key, &name)) return;
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_ALL_ACCESS, &h) != ERROR_SUCCESS) return;
  if (kind == L'&') {
    RegDeleteValueW(h, name.c_str());
  } else if (kind == L'#') {
    DWORD number = (DWORD)wcstoul(old.c_str(), nullptr, 10);
    RegSetValueExW(h, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  } else {
    RegSetValueExW(h, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(old.c_str()),
                   (DWORD)((old.size() + 1) * sizeof(wchar_t)));
  }
  RegCloseKey(h);
}
}  // namespace

bool Rollback(const std::wstring& journalPath) {
  std::string text;
  if (!ReadWholeFile(journalPath.c_str(), text)) return false;
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) break;  // cut short by a crash: never acted on
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  text.clear();

  bool failed = false;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string& line = *it;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line.size() > kLineBytes) {
      failed = true;
      continue;
    }
    char kind = line[0];
    bool comServer = false;
    if ((kind == '*' || kind == '-' || kind == '+') && line.size() > 1 && line.back() == '*') {
      line.pop_back();
      comServer = true;
    }
    std::wstring rest = AnsiToWide(line.substr(1));
    switch (kind) {
      case '*':
      case '-': {
        size_t star = rest.find(L'*');
        if (star == std::wstring::npos) {
          failed = true;
          break;
        }
        if (!RestoreSavedCopy(rest.substr(0, star), rest.substr(star + 1), comServer)) failed = true;
        break;
      }
      case '+':
        if (!DeleteAddedFile(rest, comServer)) failed = true;
        break;
      case '&':
      case '#':
      case '$':
        RestoreRegistry((wchar_t)kind, rest);
        break;
      case '=':
        if (!RestoreSavedValue(rest)) failed = true;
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

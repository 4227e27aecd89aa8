#include "common/update_key.h"

#include <windows.h>

#include <vector>

#include "common/handles.h"
#include "common/key_text.h"

namespace {
const wchar_t kSettingsKey[] = L"Software\\Vantrel\\Tessary";
const wchar_t kKeyValue[] = L"UpdateKey";

// The value's text in one view; kNone when that view has none.
UpdateKeyState ReadKeyText(REGSAM view, std::string* ascii, std::wstring* problem) {
  RegKey settings;
  LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_QUERY_VALUE | view, settings.put());
  if (opened == ERROR_FILE_NOT_FOUND) return UpdateKeyState::kNone;
  if (opened != ERROR_SUCCESS) {
    *problem = L"the settings key cannot be opened";
    return UpdateKeyState::kUnusable;
  }
  DWORD type = 0, bytes = 0;
  LONG asked = RegQueryValueExW(settings.get(), kKeyValue, nullptr, &type, nullptr, &bytes);
  if (asked == ERROR_FILE_NOT_FOUND) return UpdateKeyState::kNone;
  if (asked != ERROR_SUCCESS || type != REG_SZ || bytes > kMaxKeyText * sizeof(wchar_t)) {
    *problem = L"it is not a string of at most 16384 characters";
    return UpdateKeyState::kUnusable;
  }
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  DWORD got = (DWORD)(text.size() * sizeof(wchar_t));
  if (RegQueryValueExW(settings.get(), kKeyValue, nullptr, &type, reinterpret_cast<BYTE*>(&text[0]), &got) !=
          ERROR_SUCCESS ||
      type != REG_SZ) {
    *problem = L"it cannot be read";
    return UpdateKeyState::kUnusable;
  }
  text.resize(wcsnlen(text.c_str(), got / sizeof(wchar_t)));
  // PEM text is ASCII; anything else makes it no key text at all.
  ascii->clear();
  for (wchar_t c : text) {
    if (c > 0x7F) {
      *problem = L"it holds characters that no PEM text has";
      return UpdateKeyState::kUnusable;
    }
    *ascii += (char)c;
  }
  return UpdateKeyState::kLoaded;
}

bool IsWow64() {
  BOOL wow = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow) && wow;
}
}  // namespace

UpdateKeyState ReadUpdateKey(SiteKey* key, std::wstring* problem, std::string* fingerprint) {
  // A 32-bit program on a 64-bit system reads the 32-bit view by default;
  // every other program the 64-bit one (a 32-bit system has only that).
  const bool wow = sizeof(void*) == 4 && IsWow64();
  const bool native64 = sizeof(void*) == 8;
  std::vector<REGSAM> views = {0};
  if (wow) views.push_back(KEY_WOW64_64KEY);
  if (native64) views.push_back(KEY_WOW64_32KEY);
  std::string ascii;
  UpdateKeyState state = UpdateKeyState::kNone;
  for (REGSAM view : views) {
    state = ReadKeyText(view, &ascii, problem);
    if (state != UpdateKeyState::kNone) break;
  }
  if (state != UpdateKeyState::kLoaded) return state;
  // A string value rarely holds line ends; the PEM reader needs none (its
  // markers are found anywhere, blanks in the body are skipped).
  if (!key->LoadPublic(ascii, problem)) return UpdateKeyState::kUnusable;
  if (fingerprint) {
    std::vector<uint8_t> der;
    Sha256Digest digest;
    fingerprint->clear();
    if (PemBlock(ascii, "PUBLIC KEY", &der) && Sha256OfBytes(der.data(), der.size(), &digest))
      *fingerprint = HexText(digest.bytes, kSha256Bytes);
  }
  return UpdateKeyState::kLoaded;
}

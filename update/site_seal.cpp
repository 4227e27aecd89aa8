#include "update/site_seal.h"

#include <windows.h>

#include <cstdio>

#include "app/globals.h"
#include "app/log.h"
#include "app/run_outcome.h"
#include "common/handles.h"
#include "common/key_text.h"
#include "update/downloader.h"

namespace {
const wchar_t kSettingsKey[] = L"Software\\Vantrel\\Tessary";
const wchar_t kKeyValue[] = L"UpdateKey";
const wchar_t kSerialValue[] = L"UpdateSerial";
const wchar_t kSignatureName[] = L"tessary.xml.sig";

// A decimal attribute as the builder writes it: digits only, no overflow.
bool ReadDecimal(const XmlNode* node, const char* name, uint64_t* value) {
  const XmlAttribute* a = FindAttribute(node, name);
  if (!a || a->value.empty() || a->value.size() > 19) return false;
  uint64_t v = 0;
  for (char c : a->value) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (uint64_t)(c - '0');
  }
  *value = v;
  return true;
}

uint64_t ReadSerial(HKEY root) {
  RegKey key;
  if (RegOpenKeyExW(root, kSettingsKey, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) return 0;
  wchar_t text[32] = {};
  DWORD type = 0, bytes = sizeof text - sizeof(wchar_t);
  if (RegQueryValueExW(key.get(), kSerialValue, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) !=
          ERROR_SUCCESS ||
      type != REG_SZ)
    return 0;
  uint64_t v = 0;
  for (const wchar_t* p = text; *p >= L'0' && *p <= L'9' && p < text + 19; ++p) v = v * 10 + (uint64_t)(*p - L'0');
  return v;
}

bool WriteSerial(HKEY root, uint64_t serial) {
  RegKey key;
  if (RegCreateKeyExW(root, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
    return false;
  wchar_t text[32];
  _snwprintf(text, 32, L"%llu", (unsigned long long)serial);
  text[31] = 0;
  return RegSetValueExW(key.get(), kSerialValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                        (DWORD)((wcslen(text) + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

std::wstring Number(uint64_t n) {
  wchar_t text[32];
  _snwprintf(text, 32, L"%llu", (unsigned long long)n);
  text[31] = 0;
  return text;
}
}  // namespace

UpdateKeyState ReadUpdateKey(SiteKey* key, std::wstring* problem) {
  RegKey settings;
  LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_QUERY_VALUE, settings.put());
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
  std::string ascii;
  for (wchar_t c : text) {
    if (c > 0x7F) {
      *problem = L"it holds characters that no PEM text has";
      return UpdateKeyState::kUnusable;
    }
    ascii += (char)c;
  }
  // A string value rarely holds line ends; the PEM reader needs none (its
  // markers are found anywhere, blanks in the body are skipped).
  return key->LoadPublic(ascii, problem) ? UpdateKeyState::kLoaded : UpdateKeyState::kUnusable;
}

uint64_t HighestSerialSeen() {
  uint64_t machine = ReadSerial(HKEY_LOCAL_MACHINE), user = ReadSerial(HKEY_CURRENT_USER);
  return machine > user ? machine : user;
}

void RememberSerial(uint64_t serial) {
  if (serial <= HighestSerialSeen()) return;
  if (!WriteSerial(HKEY_LOCAL_MACHINE, serial) && !WriteSerial(HKEY_CURRENT_USER, serial))
    LogLine("!!! The update site's serial could not be stored\n");
}

bool CheckMainManifest(const SiteKey& key, const std::string& manifest, const std::string& signature,
                       const XmlNode* root, uint64_t now, uint64_t highestSeen, SignedSite* site,
                       std::wstring* failure) {
  if (!key.Verify(manifest, signature)) {
    *failure = L"the signature of the main manifest does not match it or the configured key";
    return false;
  }
  const XmlAttribute* program = FindAttribute(root, "exesha256");
  if (!ReadDecimal(root, "serial", &site->serial) || !ReadDecimal(root, "expires", &site->expires) ||
      !ReadDecimal(root, "exesize", &site->programSize) || !program ||
      !ParseHex(program->value.c_str(), site->program.bytes, kSha256Bytes)) {
    *failure = L"the signed main manifest lacks its serial, expiry or program digest";
    return false;
  }
  if (now > site->expires) {
    *failure = L"the main manifest expired (" + Number(now - site->expires) + L" seconds ago)";
    return false;
  }
  if (site->serial < highestSeen) {
    *failure = L"the main manifest's serial " + Number(site->serial) + L" is lower than " + Number(highestSeen) +
               L", already seen here (an older site offered again)";
    return false;
  }
  site->active = true;
  return true;
}

bool VerifySiteManifest(const std::string& manifest, const XmlNode* root, const std::wstring& baseUrl,
                        SignedSite* site) {
  *site = SignedSite();
  SiteKey key;
  std::wstring problem;
  switch (ReadUpdateKey(&key, &problem)) {
    case UpdateKeyState::kNone:
      return true;
    case UpdateKeyState::kUnusable:
      RefuseSignedSite(L"the configured update key cannot be used: " + problem);
      return false;
    case UpdateKeyState::kLoaded:
      break;
  }
  std::wstring address = baseUrl + kSignatureName;
  uint32_t status = 0;
  const uint32_t limit = (uint32_t)kMaxDerSignature;
  std::string signature;
  if (!DownloadToMemory(address.c_str(), &status, &limit, &signature)) {
    RefuseSignedSite(L"the signature " + address + L" could not be fetched (" + DownloadErrorText(status) + L")");
    return false;
  }
  std::wstring failure;
  if (!CheckMainManifest(key, manifest, signature, root, SecondsSince1970(), HighestSerialSeen(), site, &failure)) {
    RefuseSignedSite(failure);
    return false;
  }
  RememberSerial(site->serial);
  LogLine(";The update site is signed (serial %llu)\n", (unsigned long long)site->serial);
  return true;
}

bool MatchesDigest(const std::string& body, const Sha256Digest& digest, uint64_t size) {
  Sha256Digest got;
  return body.size() == size && Sha256OfBytes(body.data(), body.size(), &got) && got == digest;
}

void RefuseSignedSite(const std::wstring& failure) {
  NoteRunFailure(kRunSignatureRefused);
  LogLineW(L"!!! Update refused: %s; nothing is staged, installed or handed over\n", failure.c_str());
  if (GuiMode || VerboseMode) {
    std::wstring text = L"The update was refused because the update site failed verification: " + failure +
                        L".\rNothing was installed.";
    ShowError(text.c_str());
  }
}

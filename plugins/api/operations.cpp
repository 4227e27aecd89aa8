// The host API methods that do work: registrations, language strings and the
// services a plug-in needs while it describes itself.
#include "plugins/api/operations.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "app/log.h"
#include "common/guid_text.h"
#include "common/handles.h"
#include "common/wstring.h"
#include "plugins/api/api.h"
#include "plugins/api/language.h"
#include "plugins/plugin_config.h"
#include "plugins/probe.h"
#include "plugins/products.h"

// Our own identities for the host application, by API range; the maker's
// per-product table would name the maker's products and ships empty.
const GUID kApplicationGuidNoProduct = {0x6F1C2A40, 0x3B7D, 0x4C58, {0x9E, 0x21, 0x5A, 0x0D, 0x77, 0x3C, 0x18, 0xB4}};
// Differs from the no-product GUID only in its first field, as does the next one.
const GUID kApplicationGuidBefore90 = {0x6F1C2A41, 0x3B7D, 0x4C58, {0x9E, 0x21, 0x5A, 0x0D, 0x77, 0x3C, 0x18, 0xB4}};
const GUID kApplicationGuidFrom90 = {0x6F1C2A42, 0x3B7D, 0x4C58, {0x9E, 0x21, 0x5A, 0x0D, 0x77, 0x3C, 0x18, 0xB4}};

namespace {

// Set by the main window. While it is null, RegisterICON records nothing and returns 0.
HIMAGELIST g_imageList = nullptr;
// When set, RegisterICON hands each loaded icon to it instead of calling ImageList_ReplaceIcon.
// The icon is destroyed as soon as the adder returns.
IconAdder g_iconAdder = nullptr;
LanguageErrorSink g_languageErrorSink = nullptr;
// Language table used when a plug-in asks outside a describe (no record).
LanguageTable g_orphanLanguage;
// Once set, every call made without a record reads this one table, whichever module it names.
bool g_orphanLanguageLoaded = false;
// The single int that GetStaticRecord hands to every caller.
int32_t g_staticRecord = 0;

// A built-in product row; keyName is compared with the current product's KeyName.
struct ApplicationGuidRow {
  const wchar_t* keyName;
  bool onlyBelow90;  // the row applies only when MaxApiVersion is below 0x90
  GUID guid;
};
// Empty, so GetApplicationGuid's loop runs zero times and the choice falls to the three fallback
// GUIDs.
const ApplicationGuidRow* const kApplicationGuids = nullptr;
const size_t kApplicationGuidCount = 0;

// Reads a w5_GUID in place as a GUID, which relies on the two sharing their layout.
const GUID& AsGuid(const w5_GUID& g) { return reinterpret_cast<const GUID&>(g); }

bool SameGuid(const GUID& a, const GUID& b) { return memcmp(&a, &b, sizeof(GUID)) == 0; }

// Formats at most 299 characters and terminates by hand, because _snwprintf leaves no terminator
// when the text fills the count. A long error text is cut short, not overrun.
void ReportLanguageError(const char* error, int line) {
  wchar_t text[300];
  _snwprintf(text, 299, L"Language file error: %hs\nat line:%d", error, line);
  text[299] = 0;
  if (g_languageErrorSink) g_languageErrorSink(text);
  else ShowError(text);
}

// Finds and parses the module's "eng" resource of type "LNG". False when there is none.
bool LoadLanguage(HINSTANCE module, LanguageTable& table) {
  HRSRC found = FindResourceW(module, L"eng", L"LNG");
  if (!found) return false;
  HGLOBAL loaded = LoadResource(module, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  // The size comes from the resource entry, and the parser reads exactly that many bytes.
  DWORD size = SizeofResource(module, found);
  if (!data) return false;
  LanguageParse parse;
  // A parse error is reported but not fatal: the entries read before it still fill the table.
  if (!ParseLanguageResource(data, size, parse)) ReportLanguageError(parse.error, parse.errorLine);
  // Starts from an empty map, so the table holds only this resource's texts.
  table.Texts.clear();
  // Hands each u16string over as wchar_t text, which relies on wchar_t being 16 bits wide as on
  // Windows.
  for (auto& entry : parse.entries)
    table.Texts[entry.first].Assign(reinterpret_cast<const wchar_t*>(entry.second.c_str()));
  // The map's first and last keys: entries 5, 12 and 40 give 5 and 40, and an empty table gives 0
  // for both.
  table.Lowest = table.Texts.empty() ? 0 : table.Texts.begin()->first;
  table.Highest = table.Texts.empty() ? 0 : table.Texts.rbegin()->first;
  return true;
}

// The current product's two "Plugins" keys in the order a path asks for.
int PluginKeys(const char*& path, HKEY keys[2]) {
  // No product or no path yields no keys, and the setting calls then return 0.
  ProductRecord* product = CurrentProduct();
  if (!product || !path) return 0;
  int n = 0;
  static const char kBoth[] = "(machine|user)";
  // Consumes the "(machine|user)" prefix from the caller's path and puts the machine key first.
  // "(machine|user)View\Zoom" tries machine, then user, with "View\Zoom" left over; "View\Zoom"
  // alone tries only the user key.
  if (strncmp(path, kBoth, sizeof(kBoth) - 1) == 0) {
    path += sizeof(kBoth) - 1;
    if (product->MachinePluginsKey) keys[n++] = product->MachinePluginsKey;
  }
  if (product->UserPluginsKey) keys[n++] = product->UserPluginsKey;
  return n;
}

// GUID text + "\" + the path up to its last backslash; the rest is the value name.
void SplitSettingPath(const w5_GUID* guid, const char* path, std::string& keyPath, std::string& valueName) {
  char guidText[40];
  WideToAnsi(GuidToText(AsGuid(*guid)).c_str(), guidText, sizeof(guidText));
  keyPath = guidText;
  // Splits at the last backslash. "View\Zoom" gives key <guid text>\View and value "Zoom"; a path
  // with no backslash gives key <guid text> and the whole path as the value.
  const char* slash = strrchr(path, '\\');
  if (slash) {
    keyPath += '\\';
    keyPath.append(path, slash);
    valueName = slash + 1;
  } else {
    valueName = path;
  }
}

// Opens the setting's key under the first of the product's keys that has it.
RegKey OpenSettingKey(const w5_GUID* guid, const char*& path, bool create, std::string& valueName) {
  HKEY roots[2];
  // A null GUID yields an empty RegKey, so every setting call returns 0.
  if (!guid) return RegKey();
  int count = PluginKeys(path, roots);
  std::string keyPath;
  // valueName stays empty when there is no root, and the loop below does not run.
  if (count) SplitSettingPath(guid, path, keyPath, valueName);
  for (int i = 0; i < count; ++i) {
    HKEY key = nullptr;
    // Reading opens the key read-only, while writing creates it with read and write access. The
    // first root that succeeds wins, so with the prefix a write lands under the machine key when
    // it can be created there, and otherwise under the user key.
    LONG status = create ? RegCreateKeyExA(roots[i], keyPath.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                                           &key, nullptr)
                         : RegOpenKeyExA(roots[i], keyPath.c_str(), 0, KEY_READ, &key);
    if (status == ERROR_SUCCESS) return RegKey(key);
  }
  return RegKey();
}

template <typename Char>
int32_t PathFromFile(const Char* path, Char* folder) {
  // Empties the folder first, so every failure leaves an empty string behind.
  if (!folder) return 0;
  folder[0] = 0;
  if (!path || !path[0]) return 0;
  const Char* last = nullptr;
  for (const Char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') last = p;
  // "C:\a\b.txt" gives "C:\a" and 1. "b.txt" has no separator and gives "" and 0.
  if (!last) return 0;
  size_t n = size_t(last - path);
  // memmove lets folder be the same buffer as path.
  memmove(folder, path, n * sizeof(Char));
  folder[n] = 0;
  return 1;
}

template <typename Char>
Char* AddSlash(Char* text) {
  // Writes in place, so the buffer needs room for one character past its current terminator. Null
  // and empty texts come back unchanged.
  if (!text || !text[0]) return text;
  size_t n = 0;
  while (text[n]) ++n;
  if (text[n - 1] != '\\') {
    text[n] = '\\';
    text[n + 1] = 0;
  }
  return text;
}

void LogFormatted(const wchar_t* format, va_list args) {
  if (!format) return;
  wchar_t text[1024];
  // Output is cut at 1023 characters and terminated by hand.
  _vsnwprintf(text, 1023, format, args);
  text[1023] = 0;
  AddLogLine(text);
}

}  // namespace

void SetSharedImageList(HIMAGELIST list) { g_imageList = list; }
void SetIconAdder(IconAdder adder) { g_iconAdder = adder; }
HIMAGELIST SharedImageList() { return g_imageList; }
void SetLanguageErrorSink(LanguageErrorSink sink) { g_languageErrorSink = sink; }

extern "C" {

// --- Registrations ------------------------------------------------------------

int32_t W5_METHOD w5o_RegisterTYPE(void*, const w5_FILETYPE* fileType) {
  // Outside a describe there is no probe record, so the type is dropped and 0 is returned.
  PluginRecord* record = CurrentProbeRecord();
  if (!record || !fileType) return 0;
  auto type = std::make_unique<FileTypeRecord>();
  type->TypeName.Assign(fileType->TypeName);
  type->Extensions.Assign(fileType->Extensions);
  type->Flags = fileType->Flags;
  type->TypeGuid = AsGuid(fileType->TypeGuid);
  type->Owner = record;
  // The first icon registered under the GUID; a type registered before its
  // icon gets 0.
  for (const IconEntry& icon : IconEntries())
    if (SameGuid(icon.IconGuid, AsGuid(fileType->IconGuid))) {
      type->IconIndex = icon.Index;
      break;
    }
  // The type is enabled unless the probe's configuration text lists its GUID as disabled.
  type->Enabled = !IsFileTypeDisabled(ProbeConfigText(), type->TypeGuid);
  record->FileTypes.push_back(std::move(type));
  return 1;
}

int32_t W5_METHOD w5o_RegisterICON(void*, HINSTANCE module, const wchar_t* name, const w5_GUID* iconGuid) {
  if (!iconGuid || !g_imageList) return 0;
  // Loads a 16 by 16 icon by name from the plug-in module; a missing icon gives 0.
  HICON icon = static_cast<HICON>(LoadImageW(module, name, IMAGE_ICON, 16, 16, 0));
  if (!icon) return 0;
  // ImageList_ReplaceIcon with -1 appends a copy. Any adder must also be done with the icon when
  // it returns, because it is destroyed next.
  int index = g_iconAdder ? g_iconAdder(icon) : ImageList_ReplaceIcon(g_imageList, -1, icon);
  DestroyIcon(icon);
  // A failed insert records no entry, so a later RegisterTYPE with this GUID gets icon index 0.
  if (index < 0) return 0;
  IconEntries().push_back(IconEntry{AsGuid(*iconGuid), index});
  return index;
}

int32_t W5_METHOD w5o_RegisterExtension(void*, HINSTANCE, const char* name, uint32_t kind,
                                        const wchar_t* description) {
  PluginRecord* record = CurrentProbeRecord();
  // With no record the extension is dropped. The name arrives as ANSI and is widened; the
  // description is already wide.
  if (!record) return 0;
  auto extension = std::make_unique<ExtensionRecord>();
  extension->Name.AssignAnsi(name);
  extension->Kind = kind;
  extension->Description.Assign(description);
  record->Extensions.push_back(std::move(extension));
  return 1;
}

// --- Language strings -----------------------------------------------------------

const wchar_t* W5_METHOD w5o_LGetString(void*, HINSTANCE module, int32_t number) {
  PluginRecord* record = CurrentProbeRecord();
  // Uses the record's own table, or else the orphan table once it has loaded. With neither, the
  // load below runs.
  LanguageTable* table = record ? record->LanguageStrings.get() : (g_orphanLanguageLoaded ? &g_orphanLanguage : nullptr);
  if (!table) {
    auto loaded = std::make_unique<LanguageTable>();
    // Nothing is cached when the module has no resource, so each call retries the lookup.
    if (!LoadLanguage(module, *loaded)) return L"No language resource";
    if (record) {
      record->LanguageStrings = std::move(loaded);
      table = record->LanguageStrings.get();
    } else {
      // Loaded once; from then on the texts returned point into this static table.
      g_orphanLanguage = std::move(*loaded);
      g_orphanLanguageLoaded = true;
      table = &g_orphanLanguage;
    }
  }
  auto found = table->Texts.find(uint32_t(number));
  // Zero and negative numbers are refused here even if the cast found a key; for example, -1
  // becomes 4294967295. Both cases return the placeholder text.
  if (number <= 0 || found == table->Texts.end()) return L"$$$$$$";
  // Points into the table and stays valid while the record's table, or the orphan table, lives.
  return found->second.c_str();
}

// No language table is consulted; the caller's fallback comes back, even when it is null.
const wchar_t* W5_METHOD w5o_LGetStringEx(void*, HINSTANCE, int32_t, const wchar_t* fallback) { return fallback; }

HINSTANCE W5_METHOD w5o_GetLANG(void*, HINSTANCE module) { return module; }

// --- Plug-ins and collections -----------------------------------------------------

int32_t W5_METHOD w5o_SetLoadCondition(void*, HINSTANCE, uint32_t) { return -1; }
void* W5_METHOD w5o_GetPluginInfo(void*, HINSTANCE, int32_t) { return nullptr; }
void* W5_METHOD w5o_GetPlugin(void*, HINSTANCE) { return nullptr; }
w5_COLLECTION* W5_METHOD w5o_CreateCollection(void*) { return w5c_Create(32, 16); }

// --- Paths, folders, texts ----------------------------------------------------------

char* W5_METHOD w5o_AddSlashA(void*, char* text) { return AddSlash(text); }
wchar_t* W5_METHOD w5o_AddSlashW(void*, wchar_t* text) { return AddSlash(text); }
int32_t W5_METHOD w5o_GetPathFromFileW(void*, const wchar_t* path, wchar_t* folder) {
  return PathFromFile(path, folder);
}
int32_t W5_METHOD w5o_GetPathFromFileA(void*, const char* path, char* folder) { return PathFromFile(path, folder); }

int32_t W5_METHOD w5o_GetFolderW(void*, int32_t which, wchar_t* buffer, int32_t size) {
  // Emptied first, so an unknown which leaves "" in the buffer.
  if (buffer && size > 0) buffer[0] = 0;
  wchar_t folder[MAX_PATH] = L"";
  if (which == 0) {
    // wcsncpy leaves no terminator on a 259-character copy, but the initializer zero-filled
    // folder, so its last element stays 0.
    wcsncpy(folder, CurrentPluginsPath(), MAX_PATH - 1);
  } else if (which == 1) {
    GetModuleFileNameW(nullptr, folder, MAX_PATH);
    folder[MAX_PATH - 1] = 0;
    // Cuts the file name off the executable path: "C:\App\host.exe" gives "C:\App".
    if (wchar_t* slash = wcsrchr(folder, L'\\')) *slash = 0;
  } else {
    return 0;
  }
  if (buffer && size > 0) {
    // Copies at most size - 1 characters and terminates, so a short buffer gets a truncated path
    // and still returns 1.
    wcsncpy(buffer, folder, size_t(size) - 1);
    buffer[size - 1] = 0;
  }
  return 1;
}

int32_t W5_METHOD w5o_GetFolderA(void* api, int32_t which, char* buffer, int32_t size) {
  wchar_t wide[511];
  // Goes through the wide version. For an unknown which, wide holds "" and buffer receives an
  // empty string.
  int32_t ok = w5o_GetFolderW(api, which, wide, 511);
  if (buffer && size > 0) WideToAnsi(wide, buffer, size_t(size));
  return ok;
}

char* W5_METHOD w5o_GuidToTextA(void*, const w5_GUID* guid, char* buffer) {
  if (!buffer) return buffer;
  buffer[0] = 0;
  // The buffer must hold 39 chars; a null guid leaves it empty.
  if (guid) WideToAnsi(GuidToText(AsGuid(*guid)).c_str(), buffer, 39);
  return buffer;
}

int32_t W5_METHOD w5o_TextToGuidA(void*, w5_GUID* guid, const char* text) {
  // Returns 1 in every case, whatever TextToGuid makes of the text.
  if (!guid) return 1;
  wchar_t wide[64];
  AnsiToWide(text, wide, 64);
  TextToGuid(wide, reinterpret_cast<GUID*>(guid));
  return 1;
}

char* W5_METHOD w5o_ConvertToAnsi(void*, const wchar_t* text, char* buffer, int32_t size) {
  if (buffer && size > 0) WideToAnsi(text, buffer, size_t(size));
  return buffer;
}

wchar_t* W5_METHOD w5o_ConvertToWide(void*, const char* text, wchar_t* buffer, int32_t size) {
  if (buffer && size > 0) AnsiToWide(text, buffer, size_t(size));
  return buffer;
}

// --- Log ------------------------------------------------------------------------------

int32_t W5_METHOD w5o_LogText(void*, uint32_t, const wchar_t* text) {
  if (text) AddLogLine(text);
  return 0;
}

int32_t __cdecl w5o_LogFormat(void*, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  LogFormatted(format, args);
  va_end(args);
  return 0;
}

int32_t __cdecl w5o_LogFormatEx1(void*, uint32_t, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  LogFormatted(format, args);
  va_end(args);
  return 0;
}

int32_t __cdecl w5o_LogFormatEx2(void*, uint32_t, uint32_t, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  LogFormatted(format, args);
  va_end(args);
  return 0;
}

// --- Plug-in settings ------------------------------------------------------------------

int32_t W5_METHOD w5o_ReadSettingString(void*, const w5_GUID* guid, const char* path, char* buffer, int32_t size) {
  std::string value;
  RegKey key = OpenSettingKey(guid, path, false, value);
  if (!key || !buffer || size <= 0) return 0;
  // bytes starts as the buffer size. A larger value, or a value that is not REG_SZ, empties the
  // buffer and returns 0. With size 10, a stored "abc" without a terminator (3 bytes) gets its 0
  // at index 3, while 10 stored bytes get it at index 9, over the last byte.
  DWORD type = 0, bytes = DWORD(size);
  if (RegQueryValueExA(key.get(), value.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) !=
          ERROR_SUCCESS ||
      type != REG_SZ) {
    buffer[0] = 0;
    return 0;
  }
  // The stored text need not carry its terminator.
  buffer[bytes < DWORD(size) ? bytes : DWORD(size) - 1] = 0;
  return 1;
}

int32_t W5_METHOD w5o_WriteSettingString(void*, const w5_GUID* guid, const char* path, const char* text) {
  std::string value;
  RegKey key = OpenSettingKey(guid, path, true, value);
  if (!key || !text) return 0;
  // Stores the terminator too, strlen + 1 bytes. The comparison gives 1 on success and 0
  // otherwise.
  return RegSetValueExA(key.get(), value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                        DWORD(strlen(text) + 1)) == ERROR_SUCCESS;
}

int32_t W5_METHOD w5o_ReadSettingSize(void*, const w5_GUID* guid, const char* path) {
  std::string value;
  RegKey key = OpenSettingKey(guid, path, false, value);
  DWORD bytes = 0;
  // Returns the stored byte count of any value type, including a string's terminator if one was
  // stored; 0 when the key or value is missing.
  if (!key || RegQueryValueExA(key.get(), value.c_str(), nullptr, nullptr, nullptr, &bytes) != ERROR_SUCCESS) return 0;
  return int32_t(bytes);
}

// The registry is not read; the fallback is the answer.
float W5_METHOD w5o_ReadSettingFloat(void*, const w5_GUID*, const char*, float fallback) { return fallback; }

int32_t W5_METHOD w5o_GetApplicationGuid(void*, w5_GUID* guid) {
  // A null target is not treated as a failure; 1 is returned anyway.
  if (!guid) return 1;
  const GUID* chosen = &kApplicationGuidNoProduct;
  if (ProductRecord* product = CurrentProduct()) {
    // A product with MaxApiVersion 0x8F gets the before-0x90 GUID; one at 0x90 or above gets the
    // from-0x90 GUID.
    bool below90 = product->MaxApiVersion < 0x90;
    chosen = below90 ? &kApplicationGuidBefore90 : &kApplicationGuidFrom90;
    for (size_t i = 0; i < kApplicationGuidCount; ++i) {
      const ApplicationGuidRow& row = kApplicationGuids[i];
      // A row matches by key name. Rows flagged onlyBelow90 also need the product to be below
      // 0x90.
      if (wcscmp(row.keyName, product->KeyName.c_str()) == 0 && (!row.onlyBelow90 || below90)) {
        chosen = &row.guid;
        break;
      }
    }
  }
  memcpy(guid, chosen, sizeof(w5_GUID));
  return 1;
}

const int32_t* W5_METHOD w5o_GetStaticRecord(void*) {
  g_staticRecord = 0;  // a plug-in may have written to it
  return &g_staticRecord;
}

// Slot fillers: each removes its fixed arguments and does nothing else.
void W5_METHOD w5o_NoOp2(void*, uint32_t, uint32_t) {}
void W5_METHOD w5o_NoOp3(void*, uint32_t, uint32_t, uint32_t) {}
void W5_METHOD w5o_NoOp4(void*, uint32_t, uint32_t, uint32_t, uint32_t) {}
// Zero4 and False4 behave alike; kOperationSlots names them separately.
int32_t W5_METHOD w5o_Zero4(void*, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
int32_t W5_METHOD w5o_False4(void*, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
int32_t W5_METHOD w5o_Zero0(void*) { return 0; }

}  // extern "C"

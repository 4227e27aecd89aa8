#include "plugins/products.h"

#include <cwchar>
#include <string>

#include "app/globals.h"
#include "app/log.h"
#include "common/files.h"
#include "common/handles.h"
#include "common/paths.h"
#include "common/text_case.h"
#include "common/versions.h"
#include "plugins/version_info.h"

const wchar_t kMakerKey[] = L"Software\\Vantrel";

// The maker's older key, read only by rows of the legacy table.
const wchar_t kOlderMakerKey[] = L"Software\\Vantrel Graphics";

// The table of the maker's older products ships empty: every current product
// follows the registry conventions that the generic scan reads.
const LegacyProductRow* const kLegacyProducts = nullptr;
const size_t kLegacyProductCount = 0;

// One product key of the maker is special-cased: the one product whose
// plug-in API range is declared by a separate library next to its executable,
// and whose plug-ins live in their own subfolder. The display name replaces
// the enumerated key name everywhere except in the machine-wide Plugins key.
const SpecialProductKey kSpecialProduct = {
    L"MeridelApp",       // key name as installed
    L"Meridel",          // display name, key name and Id
    L"Plug-Ins",         // plug-ins subfolder when "PluginsPath" is absent
    L"MeridelApi.dll",   // ApiLibrary
};

// Library that some products install in their folder with a display name
// (string 1) and a banner bitmap ("INFOBAR").
const wchar_t kProductResourceLibrary[] = L"ProductInfo.dll";

namespace {

constexpr uint32_t kDefaultMinApi = 0x8C;
constexpr uint32_t kDefaultMaxApi = 0x8D;
// Registry values are read into 520 bytes; longer ones count as missing.
constexpr DWORD kValueBytes = 520;

std::unique_ptr<ProductList> g_list;
ProductRecord* g_current = nullptr;
wchar_t g_pluginsPath[kPluginsPathChars];
PluginViewRefresher g_refresher = nullptr;

// A string value of at most kValueBytes; any other type or a longer value is missing.
bool ReadStringValue(HKEY key, const wchar_t* name, WString& out) {
  wchar_t buffer[kValueBytes / sizeof(wchar_t) + 1];
  DWORD type = 0;
  DWORD bytes = kValueBytes;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) != ERROR_SUCCESS)
    return false;
  if (type != REG_SZ) return false;
  // The stored text need not carry its terminator.
  buffer[bytes / sizeof(wchar_t)] = 0;
  out.Assign(buffer);
  return true;
}

// Removes a trailing run of characters up to "9" (digits, blanks, "." ...)
// and then the blanks before it, unless nothing would be left.
void TrimVersionSuffix(WString& text) {
  const std::wstring& s = text.str();
  size_t end = s.size();
  while (end > 0 && s[end - 1] <= L'9') --end;
  if (end == s.size() || end == 0) return;
  while (end > 0 && s[end - 1] == L' ') --end;
  text.Assign(s.substr(0, end).c_str());
}

bool MatchesFilterItem(const ProductRecord& record, const std::wstring& item) {
  if (item.empty()) return false;
  if (item == record.Name.str()) return true;
  std::wstring itemFolder = item;
  std::wstring pluginsFolder = record.PluginsFolder.str();
  AppendBackslash(itemFolder);
  AppendBackslash(pluginsFolder);
  return SameFileName(itemFolder, pluginsFolder);
}

bool MatchesFilter(const ProductRecord& record, const std::wstring& filter) {
  size_t start = 0;
  for (;;) {
    size_t bar = filter.find(L'|', start);
    if (MatchesFilterItem(record, filter.substr(start, bar == std::wstring::npos ? bar : bar - start)))
      return true;
    if (bar == std::wstring::npos) return false;
    start = bar + 1;
  }
}

// The "INFOBAR" bitmap of a library loaded as a data file, as our own copy.
HBITMAP CopyInfobar(HMODULE module) {
  HBITMAP loaded = LoadBitmapW(module, L"INFOBAR");
  if (!loaded) return nullptr;
  HBITMAP copy = static_cast<HBITMAP>(CopyImage(loaded, IMAGE_BITMAP, 0, 0, 0));
  DeleteObject(loaded);
  return copy;
}

Library LoadAsData(const std::wstring& path) {
  return Library(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
}

// Name and logo from the product's resource library, else the logo from its executable.
void ReadBranding(ProductRecord& record) {
  if (Library library = LoadAsData(JoinPath(record.BaseFolder, kProductResourceLibrary))) {
    wchar_t name[80] = {};
    if (LoadStringW(library.get(), 1, name, 80) > 0 && name[0]) record.Name.Assign(name);
    if (GuiMode) record.Logo = CopyInfobar(library.get());
  } else if (GuiMode) {
    if (Library exe = LoadAsData(JoinPath(record.BaseFolder, record.ExeName.c_str())))
      record.Logo = CopyInfobar(exe.get());
  }
  if (record.Logo) {
    BITMAP info = {};
    if (GetObjectW(record.Logo, sizeof info, &info) == sizeof info) {
      record.LogoWidth = info.bmWidth;
      record.LogoHeight = info.bmHeight;
    } else {
      DeleteObject(record.Logo);
      record.Logo = nullptr;
    }
  }
}

// Version and API range from the executable (and the special API library).
// True when the executable gave a "FileVersion".
bool ReadProductVersion(ProductRecord& record) {
  std::wstring exe = JoinPath(record.BaseFolder, record.ExeName.c_str());
  if (!PathExists(exe.c_str())) {
    record.Status = kProductExeMissing;
    return false;
  }
  if (!record.ApiLibrary.empty())
    ReadVersionStrings(JoinPath(record.BaseFolder, record.ApiLibrary.c_str()).c_str(), L"FileVersion",
                       &record.Version, &record.MinApiVersion, &record.MaxApiVersion, nullptr);
  ReadVersionStrings(exe.c_str(), L"FileVersion", &record.Version, &record.MinApiVersion, &record.MaxApiVersion,
                     &record.Status);
  return record.Status == kProductUsable;
}

void OfferProduct(ProductList& list, std::unique_ptr<ProductRecord> record) {
  TrimVersionSuffix(record->Name);
  TrimVersionSuffix(record->KeyName);
  if (!GuiMode) list.baseFolders.push_back(record->BaseFolder);
  for (const auto& known : list.records)
    if (known->Id.str() == record->Id.str()) record->Status = kProductDuplicate;
  if (list.filter.IsSet() && !MatchesFilter(*record, list.filter.str())) record->Status = kProductIgnored;

  switch (record->Status) {
    case kProductUsable:
    case kProductNoVersion:
      ReadBranding(*record);
      list.records.push_back(std::move(record));
      return;
    case kProductDuplicate:
      return;
  }
  const wchar_t* reason = L"";
  switch (record->Status) {
    case kProductExeMissing: reason = L" - Executable file is missing"; break;
    case kProductNoPlugins: reason = L" - Product doesn't use plugins"; break;
    case kProductIgnored: reason = L" - Ignored (\"-o\" command line parameter)"; break;
  }
  std::wstring line = record->Name.str() + L" Ver." + record->Version.str() + reason;
  AddLogLine(line.c_str());
}

HKEY OpenForReading(HKEY parent, const wchar_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(parent, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
  return key;
}

// A "Plugins" key: plug-in settings are written into sub-keys created under
// it, which Windows allows only through a handle with write access. Where
// that is refused (a machine key without administrator rights) the settings
// can still be read.
HKEY OpenPluginsKey(HKEY parent, const wchar_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(parent, path, 0, KEY_READ | KEY_WRITE | KEY_CREATE_SUB_KEY, &key) == ERROR_SUCCESS) return key;
  return OpenForReading(parent, path);
}

// Every subkey of the maker's key under one root that follows the registry
// conventions of a product.
void ScanMakerKey(ProductList& list, HKEY root) {
  RegKey maker(OpenForReading(root, kMakerKey));
  if (!maker) return;
  for (DWORD index = 0;; ++index) {
    wchar_t name[100];
    DWORD nameChars = 100;
    if (RegEnumKeyExW(maker.get(), index, name, &nameChars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    // Our own settings key and the maker's module manager are no products.
    if (SameFileName(name, L"Tessary") || SameFileName(name, L"ModuleManager")) continue;
    RegKey productKey(OpenForReading(maker.get(), name));
    if (!productKey) continue;

    bool special = SameFileName(name, kSpecialProduct.keyName);
    const wchar_t* keyName = special ? kSpecialProduct.displayName : name;
    auto record = std::make_unique<ProductRecord>();
    record->KeyName.Assign(keyName);
    record->Name.Assign(keyName);
    record->Id.Assign(keyName);
    record->MainRegistryFolder.Assign((std::wstring(kMakerKey) + L"\\" + keyName).c_str());
    if (special) record->ApiLibrary.Assign(kSpecialProduct.apiLibrary);
    record->UserPluginsKey = OpenPluginsKey(productKey.get(), L"Plugins");
    record->MachinePluginsKey =
        OpenPluginsKey(HKEY_LOCAL_MACHINE, (std::wstring(kMakerKey) + L"\\" + name + L"\\Plugins").c_str());

    if (!ReadStringValue(productKey.get(), L"Exe", record->ExeName)) continue;
    if (!ReadStringValue(productKey.get(), L"Path", record->BaseFolder)) continue;
    if (!ReadStringValue(productKey.get(), L"PluginsPath", record->PluginsFolder)) {
      std::wstring folder = JoinPath(record->BaseFolder, special ? kSpecialProduct.pluginsSubfolder : L"plugins");
      if (!FolderExists(folder.c_str())) continue;
      record->PluginsFolder.Assign(folder.c_str());
    }
    ReadStringValue(productKey.get(), L"ProductName", record->Name);

    record->MinApiVersion = kDefaultMinApi;
    record->MaxApiVersion = kDefaultMaxApi;
    if (!ReadProductVersion(*record) && ReadStringValue(productKey.get(), L"Version", record->Version))
      record->Status = kProductUsable;
    OfferProduct(list, std::move(record));
  }
}

void AddLegacyProduct(ProductList& list, const LegacyProductRow& row) {
  std::wstring path = std::wstring(row.olderKey ? kOlderMakerKey : kMakerKey) + L"\\" + row.keyName;
  RegKey productKey(OpenForReading(row.root, path.c_str()));
  if (!productKey) return;

  auto record = std::make_unique<ProductRecord>();
  record->KeyName.Assign(row.keyName);
  record->Name.Assign(row.keyName);
  record->Id.Assign(row.keyName);
  if (row.folderFromDirectories) {
    RegKey directories(OpenForReading(productKey.get(), L"Directories"));
    if (!directories) return;
    ReadStringValue(directories.get(), L"Base Directory", record->BaseFolder);
  } else {
    ReadStringValue(productKey.get(), L"Path", record->BaseFolder);
  }
  if (row.exe) record->ExeName.Assign(row.exe);
  else ReadStringValue(productKey.get(), L"Exe", record->ExeName);
  if (row.alternativeExe && !PathExists(JoinPath(record->BaseFolder, record->ExeName.c_str()).c_str())) {
    record->ExeName.Assign(row.alternativeExe);
    record->Status = kProductNoVersion;
  }
  switch (row.pluginsFolder) {
    case LegacyProductRow::kPluginsSubfolder:
      record->PluginsFolder.Assign(JoinPath(record->BaseFolder, row.pluginsSubfolder).c_str());
      break;
    case LegacyProductRow::kPluginsBaseFolder:
      record->PluginsFolder = record->BaseFolder;
      break;
    case LegacyProductRow::kPluginsPathValue:
      ReadStringValue(productKey.get(), L"PluginsPath", record->PluginsFolder);
      break;
  }
  if (row.openPluginsKey) record->UserPluginsKey = OpenPluginsKey(productKey.get(), L"Plugins");
  record->MinApiVersion = row.minApi;
  record->MaxApiVersion = row.maxApi;

  if (!ReadProductVersion(*record) && row.versionFallback &&
      ReadStringValue(productKey.get(), L"Version", record->Version))
    record->Status = kProductUsable;
  if (row.noPlugins == LegacyProductRow::kNoPluginsAlways ||
      (row.noPlugins == LegacyProductRow::kNoPluginsBelow &&
       CompareVersions(record->Version.c_str(), row.noPluginsBelow) < 0))
    record->Status = kProductNoPlugins;
  OfferProduct(list, std::move(record));
}

}  // namespace

ProductRecord::~ProductRecord() {
  if (UserPluginsKey) RegCloseKey(UserPluginsKey);
  if (MachinePluginsKey) RegCloseKey(MachinePluginsKey);
  if (Logo) DeleteObject(Logo);
}

ProductList* DiscoverProductsWithLegacyRows(const wchar_t* filter, const LegacyProductRow* rows, size_t rowCount) {
  DestroyProductList();
  g_list = std::make_unique<ProductList>();
  if (filter) g_list->filter.Assign(filter);
  ScanMakerKey(*g_list, HKEY_LOCAL_MACHINE);
  ScanMakerKey(*g_list, HKEY_CURRENT_USER);
  for (size_t i = 0; i < rowCount; ++i) AddLegacyProduct(*g_list, rows[i]);
  return g_list.get();
}

ProductList* DiscoverProducts(const wchar_t* filter) {
  return DiscoverProductsWithLegacyRows(filter, kLegacyProducts, kLegacyProductCount);
}

void DestroyProductList() {
  g_current = nullptr;
  g_list.reset();
}

ProductList* Products() { return g_list.get(); }

int ProductCount() { return g_list ? static_cast<int>(g_list->records.size()) : 0; }

ProductRecord* ProductAt(int index) {
  if (index < 0 || index >= ProductCount()) return nullptr;
  return g_list->records[index].get();
}

const std::vector<WString>& ProductBaseFolders() {
  static const std::vector<WString> none;
  return g_list ? g_list->baseFolders : none;
}

void SelectProduct(int index, bool refresh) {
  if (!g_list || index == g_list->currentIndex || index < 0 || index >= ProductCount()) return;
  g_list->currentIndex = index;
  SetCurrentPluginsPath(ProductAt(index)->PluginsFolder.c_str());
  if (MainWindow) {
    std::wstring title = std::wstring(L"Tessary - ") + g_pluginsPath;
    SetWindowTextW(MainWindow, title.c_str());
  }
  if (refresh && g_refresher) g_refresher();
}

int CurrentProductIndex() { return g_list ? g_list->currentIndex : -1; }

ProductRecord* CurrentProduct() { return g_current; }

void SetCurrentProduct(ProductRecord* product) { g_current = product; }

ProductRecord* FindProductByPluginsFolder(const wchar_t* path) {
  if (!path) return nullptr;
  for (int i = 0; i < ProductCount(); ++i)
    if (SameFileName(ProductAt(i)->PluginsFolder.c_str(), path)) return ProductAt(i);
  return nullptr;
}

const wchar_t* CurrentPluginsPath() { return g_pluginsPath; }

void SetCurrentPluginsPath(const wchar_t* path) {
  if (!path) path = L"";
  wcsncpy(g_pluginsPath, path, kPluginsPathChars - 1);
  g_pluginsPath[kPluginsPathChars - 1] = 0;
}

void SetPluginViewRefresher(PluginViewRefresher refresher) { g_refresher = refresher; }

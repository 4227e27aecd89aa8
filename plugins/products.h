// The installed products of the maker: discovered once at start-up from the
// registry and the products' version resources, owned by one process-wide
// product list until the end of the run. Beside the list the process keeps
// the current product and the current plug-ins path.
//
// Threads: discovery and every change (SelectProduct, SetCurrentProduct,
// SetCurrentPluginsPath) run on the main thread; afterwards the records are
// read-only except UpdateSelected, so the probe thread may read them.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/wstring.h"

// The maker's key under both roots; every product key is a subkey of it.
extern const wchar_t kMakerKey[];  // "Software\\Vantrel"

enum ProductStatus : int {
  kProductUsable = 0,
  kProductExeMissing = 1,
  kProductNoVersion = 2,   // still usable
  kProductNoPlugins = 3,
  kProductIgnored = 4,     // not named by the -o filter
  kProductDuplicate = 5,   // same Id as a product found earlier
};

struct ProductRecord {
  ProductRecord() = default;
  ~ProductRecord();  // closes both keys, deletes the logo
  ProductRecord(const ProductRecord&) = delete;
  ProductRecord& operator=(const ProductRecord&) = delete;

  WString Name;                // display name, trailing version characters trimmed
  WString KeyName;             // registry key name, trimmed like Name
  WString Id;                  // registry key name as enumerated; equal Ids are one product
  WString Version;             // "FileVersion" of the executable, else the registry "Version"
  WString ExeName;             // relative to BaseFolder
  WString ApiLibrary;          // relative to BaseFolder; empty for all but the special-cased key
  WString BaseFolder;          // as stored in the registry, no backslash added
  WString PluginsFolder;
  WString MainRegistryFolder;  // "Software\\Vantrel\\" + key name (below HKCU); empty for legacy rows
  // The "Plugins" keys, opened for reading and writing (creating sub-keys)
  // where allowed, else for reading only; null when absent.
  HKEY UserPluginsKey = nullptr;     // product key + "\\Plugins"
  HKEY MachinePluginsKey = nullptr;  // HKLM "Software\\Vantrel\\" + key + "\\Plugins"
  uint32_t MinApiVersion = 0;
  uint32_t MaxApiVersion = 0;
  int Status = kProductNoVersion;
  HBITMAP Logo = nullptr;  // "INFOBAR" bitmap, interactive runs only
  int32_t LogoWidth = 0;
  int32_t LogoHeight = 0;
  bool UpdateSelected = false;  // owned by the Internet Update
};

struct ProductList {
  std::vector<std::unique_ptr<ProductRecord>> records;  // accepted products, in discovery order
  int currentIndex = -1;
  WString filter;                    // the -o text; unset when none was given
  std::vector<WString> baseFolders;  // unattended runs: BaseFolder of every product offered
};

// Rows for the maker's older products, which do not follow the registry
// conventions of the generic scan. The shipped table is empty.
struct LegacyProductRow {
  enum PluginsFolderSource { kPluginsSubfolder, kPluginsBaseFolder, kPluginsPathValue };
  enum NoPluginsRule { kNoPluginsNever, kNoPluginsAlways, kNoPluginsBelow };
  HKEY root;                       // HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE
  bool olderKey;                   // below kOlderMakerKey instead of kMakerKey
  const wchar_t* keyName;          // key name, display name and Id
  bool folderFromDirectories;      // "Base Directory" of subkey "Directories", else "Path"
  const wchar_t* exe;              // fixed file name, or null for the value "Exe"
  const wchar_t* alternativeExe;   // used when `exe` is missing; may be null
  PluginsFolderSource pluginsFolder;
  const wchar_t* pluginsSubfolder; // for kPluginsSubfolder
  bool openPluginsKey;             // open the product key's "Plugins" subkey
  uint32_t minApi;
  uint32_t maxApi;
  NoPluginsRule noPlugins;
  const wchar_t* noPluginsBelow;   // version for kNoPluginsBelow
  bool versionFallback;            // the value "Version" makes the product usable
};
extern const wchar_t kOlderMakerKey[];

// The one product key with its own display name, plug-ins subfolder and API library.
struct SpecialProductKey {
  const wchar_t* keyName;
  const wchar_t* displayName;
  const wchar_t* pluginsSubfolder;
  const wchar_t* apiLibrary;
};
extern const SpecialProductKey kSpecialProduct;
// File name of the resource library some products carry in their folder.
extern const wchar_t kProductResourceLibrary[];

// Builds the process-wide list (replacing any earlier one) and returns it.
// `filter` is the value of -o, or null. Dropped products are reported through
// AddLogLine. Interactive runs (GuiMode) load the products' logos.
ProductList* DiscoverProducts(const wchar_t* filter);
// As DiscoverProducts, with the given legacy rows (run in the order given:
// HKCU maker key, HKCU older key, HKLM older key) instead of the shipped ones.
ProductList* DiscoverProductsWithLegacyRows(const wchar_t* filter, const LegacyProductRow* rows, size_t rowCount);
// Releases every record and the base-folder list; the current product becomes none.
void DestroyProductList();
ProductList* Products();  // null before discovery
int ProductCount();
ProductRecord* ProductAt(int index);  // null outside 0 .. count-1
// The BaseFolder of every product offered during an unattended discovery.
const std::vector<WString>& ProductBaseFolders();

// When `index` differs from the current index and lies in 0 .. count-1: makes
// it current, copies the product's PluginsFolder into the current plug-ins
// path, sets the main window's title and, with `refresh`, lets the main window
// refresh its view. Does not change the current product reference.
void SelectProduct(int index, bool refresh);
int CurrentProductIndex();

// The product the script language, the host API and the installation work on.
ProductRecord* CurrentProduct();
void SetCurrentProduct(ProductRecord* product);
// The first product whose PluginsFolder equals `path` ignoring case, or null.
ProductRecord* FindProductByPluginsFolder(const wchar_t* path);

// The current plug-ins path (at most 259 characters; longer text is cut).
const wchar_t* CurrentPluginsPath();
void SetCurrentPluginsPath(const wchar_t* path);
constexpr int kPluginsPathChars = 260;

// The main window installs its view refresh (RefreshPluginView) here;
// SelectProduct(index, true) calls it. Null: nothing to refresh.
using PluginViewRefresher = void (*)();
void SetPluginViewRefresher(PluginViewRefresher refresher);

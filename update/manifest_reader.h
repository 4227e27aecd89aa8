// Reading an update site's manifests and comparing what they list with the
// installed products: product matching, the element kinds of a product's
// listing, `requires` conditions, and the search for local copies. Main
// thread only (the current folder is changed while a product is read).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/xml_reader.h"
#include "update/update_list.h"

struct ProductRecord;
struct ProductList;
class CheckRecord;

// The version an installed plug-in reports of itself, found by loading it
// for a moment. True with `version` when it loaded and described itself;
// false with `error` (the system's load error, or the entry's last answer)
// when it could not be loaded, had no entry, or raised an exception.
using PluginVersionReader = bool (*)(const std::wstring& path, std::wstring* version, uint32_t* error);

// The name under which a product is looked for in manifests: its `Name`,
// unless its folder holds "tessary.apn", whose first line (up to the first
// byte below 32 or above 127, at most 259 bytes) replaces it when not empty.
std::wstring ReadUpdateName(const std::wstring& name, const std::wstring& baseFolder);

// Whether an installed product (its update name and version) is the one a
// manifest names by key and version. Compared as ANSI text: the name exactly;
// the installed version must begin with the manifest's; when both carry a
// release word after a blank, those words must be equal too.
bool ProductMatchesManifest(const std::wstring& updateName, const std::wstring& installedVersion,
                            const std::string& key, const std::string& version);

// Whether one condition of a `requires` list ("|" separated) holds: a
// "module=<name>" condition when the product's registry key
// MainRegistryFolder + "\Plugins\" + name opens (machine, then user); any other
// when the path relative to `folder` exists.
bool RequirementsHold(const std::wstring& folder, const std::string& requires, const ProductRecord& product);

// What reading a product's listing needs besides the element.
struct ManifestContext {
  ProductUpdate* record = nullptr;
  bool noChoice = false;  // `install`: modules are fetched whether installed or not
  PluginVersionReader pluginVersion = nullptr;
  std::wstring baseUrl;  // for a product's own "updates.xml"
  // Installed files are compared through it when given (see check_record.h).
  CheckRecord* checked = nullptr;
  // A signed site: an installed file is current only with the listed SHA-256 too.
  bool signedSite = false;
};

// Where an entry is read: its local folder and site folder, and the product's
// top folders (for `root="1"`).
struct EntryFolders {
  std::wstring local, site, topLocal, topSite;
};

// The elements inside `parent`, a product's listing (Folder, File, Plugin,
// Module, Message, or any other, read as File). The product is incomplete
// (see ProductUpdate::refused) when an entry lies deeper, or makes a longer
// path, than Windows can hold, gives a size, crc or csize that is not a
// number in range, or names a file that another entry names too, in other
// letter case or as a different file.
void ReadManifestEntries(const XmlNode* parent, const EntryFolders& folders, ManifestContext& context);

// Whether a manifest fetched from `address` (its root element) is whole; a
// body cut short parses too but is not used (logged here).
bool ManifestIsWhole(const XmlNode* root, const std::wstring& address);

// The most that a manifest ("tessary.xml", "updates.xml") may restore to. A
// real site's are well under a megabyte (a product of 10,000 files lists
// about 1.5 MB), so this is far above any; a hostile one must not cost more.
constexpr uint32_t kMaxManifestBytes = 16u << 20;
// Logs that the manifest at `address` was refused for its size: restored
// past kMaxManifestBytes (with the failed download's `status`, which is
// kDownloadExtractFailed or kDownloadReceiveFailed then; other codes log
// nothing), or holding more than the XML reader takes (without `status`).
void LogManifestTooLarge(const std::wstring& address, uint32_t status = 0);

// One Product element of the main manifest: matches it with an installed
// product (the first, in discovery order, not yet matched) and reads its
// listing, inline or from its "updates.xml". Appends the record to `list`.
// Installed files are compared through the product's check record in its
// folder (kept up to date there).
// With `sealFailure` (a signed site) the "updates.xml" fetched must have the
// size and SHA-256 that the element's `size` and `sha256` give; false, with
// `sealFailure` naming what failed, when it does not or they are missing.
bool ReadManifestProduct(const XmlNode* product, ProductList& products, UpdateList& list, bool noChoice,
                         const std::wstring& baseUrl, PluginVersionReader pluginVersion,
                         std::wstring* sealFailure = nullptr);

// Looks in `folders` (and below, never through links) for files that a record
// wants: same name (any case), size and CRC-32. Each found file becomes the
// entry's local copy, its compressed size moves from download to local bytes.
// Files inside a product's folder are compared through its check record.
void SearchLocalCopies(UpdateList& list, const std::vector<std::wstring>& folders);

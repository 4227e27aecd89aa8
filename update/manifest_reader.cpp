#include "update/manifest_reader.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/globals.h"
#include "app/log.h"
#include "app/progress.h"
#include "app/run_outcome.h"
#include "app/settings_store.h"
#include "common/crc32.h"
#include "common/files.h"
#include "common/handles.h"
#include "common/key_text.h"
#include "common/paths.h"
#include "common/text_case.h"
#include "common/tree_walk.h"
#include "common/versions.h"
#include "common/wstring.h"
#include "plugins/products.h"
#include "plugins/version_info.h"
#include "update/check_record.h"
#include "update/downloader.h"
#include "update/site_path.h"
#include "update/site_seal.h"

namespace {
// The deepest an entry may lie in a listing (its top-level entries are at 1).
// A path of 260 characters holds at most 128 folder levels (a one-letter
// name and a separator each), and a plug-in's dependencies add no folder, so
// a site builder never writes deeper; the bound also keeps the walk's own
// stack small.
constexpr size_t kMaxEntryDepth = 128;
// The longest path below a product's folder that Windows can create there.
constexpr size_t kMaxEntryPath = MAX_PATH - 1;

const char* Attribute(const XmlNode* node, const char* name) {
  const XmlAttribute* a = FindAttribute(node, name);
  return a ? a->value.c_str() : nullptr;
}

std::wstring Wide(const char* text) { return text ? AnsiToWide(std::string(text)) : std::wstring(); }

// A number as the site builder writes it: decimal for sizes, hexadecimal (1
// to 8 digits) for CRCs; no blanks, signs or prefixes, nothing out of range.
bool ParseNumber(const char* text, bool hex, uint32_t* value) {
  if (!text || !*text) return false;
  uint64_t v = 0;
  size_t digits = 0;
  for (const char* p = text; *p; ++p, ++digits) {
    int d;
    if (*p >= '0' && *p <= '9') d = *p - '0';
    else if (hex && *p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
    else if (hex && *p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
    else return false;
    v = v * (hex ? 16 : 10) + d;
    if (v > 0xFFFFFFFFu || (hex && digits >= 8)) return false;
  }
  *value = (uint32_t)v;
  return true;
}

// Something the site names that cannot be used here makes the product
// incomplete.
void Refuse(ManifestContext& context, const std::wstring& what, const wchar_t* problem) {
  LogLineW(L"!!! The update site names \"%s\", which %s; refused\n", what.c_str(), problem);
  context.record->refused.push_back(what);
}

// A name the site gives is used only when it stays inside its folder.
bool Accept(ManifestContext& context, const std::wstring& what) {
  const wchar_t* problem = UnsafeSitePath(what);
  if (problem) Refuse(context, what, problem);
  return !problem;
}

// Whether the installed file is the one listed, through the check record
// when there is one; for a signed site that lists its SHA-256, that too.
bool Current(ManifestContext& context, const XmlNode* e, const std::wstring& path, uint32_t size, uint32_t crc) {
  Sha256Digest listed;
  const char* digest = context.signedSite ? Attribute(e, "sha256") : nullptr;
  bool withDigest = digest && ParseHex(digest, listed.bytes, kSha256Bytes);
  if (context.checked) return context.checked->Verify(path, size, crc, withDigest ? &listed : nullptr);
  if (!VerifyFile(path.c_str(), size, crc)) return false;
  Sha256Digest actual;
  return !withDigest || (Sha256OfFile(path.c_str(), &actual, nullptr) && actual == listed);
}

void AddFile(ManifestContext& context, const std::wstring& sitePath, const XmlNode* e, uint32_t csize, uint32_t size,
             uint32_t crc) {
  UpdateFile f;
  f.path = sitePath;
  f.compressedSize = csize;
  f.size = size;
  f.crc = crc;
  if (const char* digest = Attribute(e, "sha256")) f.hasSha256 = ParseHex(digest, f.sha256.bytes, kSha256Bytes);
  if (const char* location = Attribute(e, "location")) {
    f.location = Wide(location);
    f.hasLocation = true;
    if (!Accept(context, f.location)) return;
  }
  // An entry without `csize` has no copy on the site: it counts no bytes
  // (adding 0xFFFFFFFF would wrap the sum).
  if (csize != 0xFFFFFFFFu) context.record->downloadBytes += csize;
  context.record->files.push_back(std::move(f));
}

void ReadMessage(const XmlNode* e, ManifestContext& context) {
  const char* text = Attribute(e, "text");
  if (!NodeNameIs(e, "Message") || !text) return;
  UpdateMessage m;
  m.id = AttributeInt(e, "id", 0);
  wchar_t mark[16];
  _snwprintf(mark, 16, L"%d,", (int)m.id);
  mark[15] = 0;
  if (context.record->shownMessages.find(mark) != std::wstring::npos) return;
  m.text = Wide(text);
  if (const char* url = Attribute(e, "url")) {
    m.url = Wide(url);
    m.hasUrl = true;
  }
  context.record->messages.push_back(std::move(m));
}

// Whether a Plugin or Module entry is wanted at all, by kind and `requires`.
bool EntryWanted(const XmlNode* e, bool isModule, bool exists, const std::wstring& folder, ManifestContext& context) {
  const char* requires = Attribute(e, "requires");
  if (!isModule) return exists || !requires || RequirementsHold(folder, requires, *context.record->product);
  if (context.noChoice || exists) return true;
  return requires && RequirementsHold(folder, requires, *context.record->product);
}

// An entry as the listing names it, for finding two that would be one file here.
struct Listed {
  std::wstring path;  // on the site, "\" taken as "/"
  bool isFolder;
  uint32_t size, crc;
};

// An element whose children are being read.
struct OpenElement {
  enum Pass {
    kFolder,        // a folder's entries (or the listing's top)
    kDependencies,  // a changed plug-in's dependencies: is each one on the site?
    kFetch,         // the plug-in is fetched: each dependency compared on its own
  };
  const XmlNode* element = nullptr;
  Pass pass = kFolder;
  EntryFolders folders;  // where the children lie (the top folders are the reader's)
  size_t next = 0;       // the child to read next
  // kFolder: the plug-in (its place on the stack) whose dependencies these
  // children are, or -1.
  int dependencyOf = -1;
  // kDependencies: false once the child read last is a changed dependency the
  // site holds no copy of.
  bool dependencyHeld = true;
  // A plug-in's own entry, added when its dependencies allow.
  std::wstring localPath, sitePath;
  uint32_t csize = 0xFFFFFFFFu, size = 0, crc = 0;
};

// Reads a listing with its own stack instead of recursion, so that no
// nesting a site writes can exhaust the thread's stack.
class ListingReader {
public:
  explicit ListingReader(ManifestContext& context) : context_(context) {}

  void Read(const XmlNode* parent, const EntryFolders& folders) {
    top_ = {folders.topLocal, folders.topSite, {}, {}};
    OpenElement top;
    top.element = parent;
    top.folders = {folders.local, folders.site, {}, {}};
    open_.push_back(std::move(top));
    while (!open_.empty()) {
      size_t index = open_.size() - 1;
      OpenElement& o = open_[index];
      // A changed dependency that the site does not provide keeps the whole
      // plug-in from being updated.
      if (o.pass == OpenElement::kDependencies && !o.dependencyHeld) {
        open_.pop_back();
        continue;
      }
      if (o.next == o.element->children.size()) {
        if (o.pass == OpenElement::kDependencies && PluginWanted(o)) {
          AddFile(context_, o.sitePath, o.element, o.csize, o.size, o.crc);
          // Each dependency is then compared and fetched on its own.
          o.pass = OpenElement::kFetch;
          o.next = 0;
          continue;
        }
        open_.pop_back();
        continue;
      }
      if (open_.size() > kMaxEntryDepth) {
        std::wstring problem = L"holds entries nested more than " + std::to_wstring(kMaxEntryDepth) + L" levels deep";
        Refuse(context_, o.folders.site, problem.c_str());
        CompareDeferred();
        return;
      }
      const XmlNode* child = o.element->children[o.next++].get();
      int dependencyOf = -1;
      if (o.pass == OpenElement::kDependencies) {
        o.dependencyHeld = true;
        dependencyOf = (int)index;
      } else if (o.pass == OpenElement::kFolder) {
        dependencyOf = o.dependencyOf;
      }
      Entry(child, o.folders, dependencyOf);  // may grow the stack: `o` is not used after it
    }
    FindClashes();
    CompareDeferred();
  }

private:
  // One element: read at once, or opened on the stack for its children.
  // `parent`: the open element's folders. Pushing onto the stack moves
  // them, so every push comes last.
  void Entry(const XmlNode* e, const EntryFolders& parent, int dependencyOf) {
    const EntryFolders& folders = AttributeInt(e, "root", 0) == 1 ? top_ : parent;
    const char* nameText = Attribute(e, "name");
    if (!nameText) {
      ReadMessage(e, context_);
      return;
    }
    std::wstring name = Wide(nameText);
    if (!Accept(context_, name)) return;
    std::wstring sitePath = folders.site + name;
    if (sitePath.size() - top_.site.size() > kMaxEntryPath) {
      Refuse(context_, name, L"makes a path longer than Windows allows");
      return;
    }
    std::wstring localPath = JoinPath(folders.local, name);

    if (NodeNameIs(e, "Folder")) {
      List(sitePath, true, 0, 0);
      if (dependencyOf < 0) {
        UpdateFile f;
        f.path = sitePath;
        f.isFolder = true;
        f.compressedSize = 0;
        context_.record->files.push_back(std::move(f));
      }
      OpenElement o;
      o.element = e;
      o.folders = {std::move(localPath), sitePath + L"/", {}, {}};
      o.dependencyOf = dependencyOf;
      open_.push_back(std::move(o));
      return;
    }

    bool isPlugin = NodeNameIs(e, "Plugin"), isModule = NodeNameIs(e, "Module");
    // A plug-in among another's dependencies is read with the other's fetch
    // (and where the listing names it for itself): reading it during the
    // check too would double the work at every level of nesting.
    if ((isPlugin || isModule) && dependencyOf >= 0) return;

    uint32_t size = 0, crc = 0, csize = 0xFFFFFFFFu;
    const char* sizeText = Attribute(e, "size");
    const char* crcText = Attribute(e, "crc");
    const char* csizeText = Attribute(e, "csize");
    bool sizeRead = ParseNumber(sizeText, false, &size), crcRead = ParseNumber(crcText, true, &crc);
    if (!sizeRead || !crcRead) {
      LogLineW(L"Unspecified size and/or crc in %s\n", name.c_str());
      // An element of a kind this version does not know may lack them; a
      // value that is given must be right.
      if ((sizeText && !sizeRead) || (crcText && !crcRead)) context_.record->refused.push_back(sitePath);
      return;
    }
    if (csizeText && !ParseNumber(csizeText, false, &csize)) {
      Refuse(context_, sitePath, L"has a csize that is not a size");
      return;
    }
    List(sitePath, false, size, crc);

    if (!isPlugin && !isModule) {
      // A plain file's comparison decides nothing else on the way: it waits
      // until the listing has been read, while its folder is listed.
      if (dependencyOf < 0 && context_.checked) {
        context_.checked->Prefetch(localPath);
        Deferred d{e, std::move(sitePath), std::move(localPath), csize, size, crc, context_.record->files.size()};
        deferred_.push_back(std::move(d));
        return;
      }
      if (Current(context_, e, localPath, size, crc)) return;
      if (dependencyOf >= 0) {
        if (!csizeText) {
          open_[dependencyOf].dependencyHeld = false;
          LogLineW(L"Dependency missing %s\n", localPath.c_str());
        }
        return;
      }
      AddChanged(e, sitePath, localPath, csize, size, crc);
      return;
    }
    bool exists = PathExists(localPath.c_str());
    if (!EntryWanted(e, isModule, exists, folders.local, context_)) return;
    if (Current(context_, e, localPath, size, crc)) return;
    // A plug-in's dependencies lie in the plug-in's own folder.
    OpenElement o;
    o.element = e;
    o.pass = OpenElement::kDependencies;
    o.folders = folders;
    o.localPath = std::move(localPath);
    o.sitePath = std::move(sitePath);
    o.csize = csize;
    o.size = size;
    o.crc = crc;
    open_.push_back(std::move(o));
  }

  // A plain file that differs from the listed one: fetched unless the
  // installed one reports the listed version or a newer one.
  void AddChanged(const XmlNode* e, const std::wstring& sitePath, const std::wstring& localPath, uint32_t csize,
                  uint32_t size, uint32_t crc) {
    const char* version = Attribute(e, "version");
    if (version && PathExists(localPath.c_str())) {
      WString local;
      if (ReadVersionStrings(localPath.c_str(), L"FileVersion", &local, nullptr, nullptr, nullptr) &&
          !local.empty() && CompareVersions(Wide(version).c_str(), local.c_str()) <= 0)
        return;
    }
    AddFile(context_, sitePath, e, csize, size, crc);
  }

  // The deferred plain files, compared in listing order; each one fetched
  // takes the place among the product's files that the walk gave it.
  void CompareDeferred() {
    std::vector<UpdateFile>& files = context_.record->files;
    size_t walked = files.size();
    std::vector<size_t> places;  // of each file added here, among the walked ones
    for (const Deferred& d : deferred_) {
      if (Current(context_, d.element, d.localPath, d.size, d.crc)) continue;
      size_t before = files.size();
      AddChanged(d.element, d.sitePath, d.localPath, d.csize, d.size, d.crc);
      if (files.size() > before) places.push_back(d.place);
    }
    deferred_.clear();
    if (places.empty()) return;
    std::vector<UpdateFile> merged;
    merged.reserve(files.size());
    size_t added = 0;
    for (size_t i = 0; i <= walked; ++i) {
      while (added < places.size() && places[added] == i) merged.push_back(std::move(files[walked + added++]));
      if (i < walked) merged.push_back(std::move(files[i]));
    }
    files.swap(merged);
  }

  // A changed plug-in whose dependencies are all on the site: fetched unless
  // the installed one reports the same version or a newer one.
  bool PluginWanted(const OpenElement& plugin) {
    if (!PathExists(plugin.localPath.c_str())) return true;
    bool wanted = true;
    std::wstring reported;
    uint32_t error = 0;
    if (context_.pluginVersion && context_.pluginVersion(plugin.localPath, &reported, &error)) {
      std::wstring remote = Wide(Attribute(plugin.element, "version"));
      wanted = CompareVersions(remote.c_str(), reported.c_str()) > 0;
    } else {
      LogLineW(L"Plugin load failure - %s (0x%X), downloading it again\n", plugin.localPath.c_str(), error);
    }
    PumpMessages();
    return wanted;
  }

  void List(const std::wstring& sitePath, bool isFolder, uint32_t size, uint32_t crc) {
    Listed l{sitePath, isFolder, size, crc};
    std::replace(l.path.begin(), l.path.end(), L'\\', L'/');
    listed_.push_back(std::move(l));
  }

  // Two entries that Windows would take for one file (names that differ only
  // in letter case, or one name listed as different files) would both pass
  // their checks, and then one would overwrite the other.
  void FindClashes() {
    // Stable: the log names the two in listing order.
    std::stable_sort(listed_.begin(), listed_.end(),
                     [](const Listed& a, const Listed& b) { return CompareFileNames(a.path, b.path) < 0; });
    for (size_t i = 1; i < listed_.size(); ++i) {
      const Listed &a = listed_[i - 1], &b = listed_[i];
      if (!SameFileName(a.path, b.path)) continue;
      if (a.path != b.path) {
        LogLineW(L"!!! The update site names \"%s\" and \"%s\", which differ only in letter case; refused\n",
                 a.path.c_str(), b.path.c_str());
        context_.record->refused.push_back(b.path);
      } else if (a.isFolder != b.isFolder || a.size != b.size || a.crc != b.crc) {
        Refuse(context_, b.path, L"it lists twice, as different files");
      }
    }
  }

  // A plain file to compare once the whole listing is read.
  struct Deferred {
    const XmlNode* element;
    std::wstring sitePath, localPath;
    uint32_t csize, size, crc;
    size_t place;  // the product's files before it
  };

  ManifestContext& context_;
  EntryFolders top_;  // the product's folders (`root="1"`), in `local` and `site`
  std::vector<OpenElement> open_;
  std::vector<Listed> listed_;
  std::vector<Deferred> deferred_;
};
}  // namespace

std::wstring ReadUpdateName(const std::wstring& name, const std::wstring& baseFolder) {
  std::wstring path = JoinPath(baseFolder, L"tessary.apn");
  FileHandle f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr));
  if (!f) return name;
  char text[260] = {};
  DWORD got = 0;
  if (!ReadFile(f.get(), text, 259, &got, nullptr)) return name;
  size_t n = 0;
  while (n < got && (unsigned char)text[n] >= 32 && (unsigned char)text[n] < 128) ++n;
  if (n == 0) return name;
  return AnsiToWide(std::string(text, n));
}

bool ProductMatchesManifest(const std::wstring& updateName, const std::wstring& installedVersion,
                            const std::string& key, const std::string& version) {
  if (WideToAnsi(updateName) != key) return false;
  std::string local = WideToAnsi(installedVersion), remote = version;
  size_t localBlank = local.find(' '), remoteBlank = remote.find(' ');
  if (localBlank != std::string::npos && remoteBlank != std::string::npos) {
    if (local.substr(localBlank) != remote.substr(remoteBlank)) return false;
    local.resize(localBlank);
    remote.resize(remoteBlank);
  } else if (remoteBlank != std::string::npos) {
    remote.resize(remoteBlank);
  } else if (localBlank != std::string::npos) {
    local.resize(localBlank);
  }
  return local.compare(0, remote.size(), remote) == 0;
}

bool RequirementsHold(const std::wstring& folder, const std::string& requires, const ProductRecord& product) {
  size_t start = 0;
  for (;;) {
    size_t end = requires.find('|', start);
    std::string condition = requires.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (condition.compare(0, 7, "module=") == 0) {
      std::wstring key = product.MainRegistryFolder.str() + L"\\Plugins\\" + AnsiToWide(condition.substr(7));
      for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        HKEY k = nullptr;
        if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &k) == ERROR_SUCCESS) {
          RegCloseKey(k);
          return true;
        }
      }
    } else if (!condition.empty()) {
      // Only paths inside the product: an unsigned site must not learn what
      // exists elsewhere on this machine from what it is asked for.
      std::wstring path = AnsiToWide(condition);
      if (const wchar_t* why = UnsafeSitePath(path))
        LogLineW(L"!!! The condition \"%s\" names no path inside the product (%s); it does not hold\n", path.c_str(),
                 why);
      else if (PathExists(JoinPath(folder, path).c_str()))
        return true;
    }
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

void LogManifestTooLarge(const std::wstring& address, uint32_t status) {
  if (status == 0)
    LogLineW(L"!!! %s holds more than %u elements and attributes, more than any manifest; refused\n",
             address.c_str(), (unsigned)kMaxXmlItems);
  else if (status == kDownloadExtractFailed || status == kDownloadReceiveFailed)
    LogLineW(L"!!! %s is damaged or larger than %u bytes, the most a manifest may restore to; refused\n",
             address.c_str(), kMaxManifestBytes);
}

bool ManifestIsWhole(const XmlNode* root, const std::wstring& address) {
  if (!root->closed)
    LogLineW(L"!!! %s is cut short (it ends before its root element closes); not used\n", address.c_str());
  return root->closed;
}

void ReadManifestEntries(const XmlNode* parent, const EntryFolders& folders, ManifestContext& context) {
  ListingReader(context).Read(parent, folders);
}

bool ReadManifestProduct(const XmlNode* element, ProductList& products, UpdateList& list, bool noChoice,
                         const std::wstring& baseUrl, PluginVersionReader pluginVersion, std::wstring* sealFailure) {
  const char* nameText = Attribute(element, "name");
  if (!nameText) {
    LogLine(";Internet Update - product name unspecified, ignored\n");
    return true;
  }
  std::string full = nameText;
  size_t dot = full.find('.');
  if (dot == std::string::npos) {
    LogLine(";Internet Update - product (%s) version unspecified, ignored\n", full.c_str());
    return true;
  }
  std::string key = full.substr(0, dot), version = full.substr(dot + 1);
  std::wstring baseFolder = Wide(Attribute(element, "basefolder"));
  const char* windows = Attribute(element, "windows");

  ProductRecord* match = nullptr;
  bool windowsSkipped = false;
  for (auto& record : products.records) {
    if (record->Status != 0 || record->UpdateSelected) continue;
    std::wstring updateName = ReadUpdateName(record->Name.str(), record->BaseFolder.str());
    if (!ProductMatchesManifest(updateName, record->Version.str(), key, version)) continue;
    if (windows) {
      OSVERSIONINFOW info = {};
      info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
      GetVersionExW(&info);
#pragma GCC diagnostic pop
      char local[32];
      _snprintf(local, sizeof local, "%u.%u", (unsigned)info.dwMajorVersion, (unsigned)info.dwMinorVersion);
      local[31] = 0;
      if (strcmp(local, windows) != 0) {
        LogLine(";Internet Update - \"%s.%s\" skipped (Windows version doesn't match: local=%s, remote=%s)\n",
                key.c_str(), version.c_str(), local, windows);
        windowsSkipped = true;
        continue;
      }
    }
    match = record.get();
    break;
  }
  if (!match) {
    if (!windowsSkipped)
      LogLine(";Internet Update - \"%s.%s\" skipped (not found on user's machine)\n", key.c_str(), version.c_str());
    return true;
  }
  match->UpdateSelected = true;
  std::wstring localFolder = match->BaseFolder.str();
  AppendBackslash(localFolder);
  LogLineW(L";Internet Update - \"%hs.%hs\" == %s\n", key.c_str(), version.c_str(), localFolder.c_str());
  if (match->BaseFolder.empty()) return true;

  ProductUpdate record;
  record.product = match;
  record.shownMessagesName = L"Messages " + match->Name.str() + L" " + match->Version.str();
  {
    wchar_t shown[1024];
    Settings.ReadString(record.shownMessagesName.c_str(), shown, sizeof shown, L"");
    record.shownMessages = shown;
  }
  list.push_back(std::move(record));
  ProductUpdate& added = list.back();
  ManifestContext context;
  context.record = &added;
  context.noChoice = noChoice;
  context.pluginVersion = pluginVersion;
  context.baseUrl = baseUrl;

  std::wstring siteFolder = baseFolder.empty() ? std::wstring() : baseFolder + L"/";
  if (!baseFolder.empty() && !Accept(context, baseFolder)) return true;
  // The time logged below counts reading the check record: it is part of
  // what a check costs.
  LARGE_INTEGER started, frequency;
  QueryPerformanceCounter(&started);
  context.signedSite = sealFailure != nullptr;
  // A record only where the program's folder is known as a full path: a
  // relative one would land in the product's folder, made current below.
  std::wstring programFolder = ProgramFolder;
  if (programFolder.size() > 2 && (programFolder[1] == L':' || programFolder.compare(0, 2, L"\\\\") == 0)) {
    added.checked = std::make_shared<CheckRecord>(CheckRecordPath(*match, programFolder), localFolder,
                                                  match->Name.str() + L"." + match->Version.str());
    added.checked->Load();
    context.checked = added.checked.get();
  }
  wchar_t previous[MAX_PATH];
  DWORD kept = GetCurrentDirectoryW(MAX_PATH, previous);
  SetCurrentDirectoryW(localFolder.c_str());
  EntryFolders folders{localFolder, siteFolder, localFolder, siteFolder};
  if (!element->children.empty()) {
    ReadManifestEntries(element, folders, context);
  } else if (!baseFolder.empty()) {
    std::wstring address = baseUrl + baseFolder + L"/updates.xml";
    uint32_t status = 0;
    std::string text;
    XmlTree root;
    // A signed site names the product manifest's size, which also bounds its download.
    Sha256Digest digest;
    uint64_t size = 0;
    uint32_t limit = 0;
    if (sealFailure) {
      const char* sha = Attribute(element, "sha256");
      const char* sizeText = Attribute(element, "size");
      if (!sha || !ParseHex(sha, digest.bytes, kSha256Bytes) || !sizeText || !ParseNumber(sizeText, false, &limit)) {
        *sealFailure = L"the main manifest gives no valid digest of " + address;
        if (kept > 0 && kept < MAX_PATH) SetCurrentDirectoryW(previous);
        return false;
      }
      size = limit;
    }
    if (!sealFailure) limit = kMaxManifestBytes;
    bool tooLarge = false;
    if (!DownloadToMemory(address.c_str(), &status, &limit, &text)) {
      LogLineW(L"Problems getting the updates file %s\n", address.c_str());
      LogManifestTooLarge(address, status);
      NoteRunFailure(kRunSiteFailed);
    } else if (sealFailure && !MatchesDigest(text, digest, size)) {
      *sealFailure = address + L" is not the product manifest that the main manifest lists (size or SHA-256 differ)";
      if (kept > 0 && kept < MAX_PATH) SetCurrentDirectoryW(previous);
      return false;
    } else if (!(root = ParseXmlDocument(text.c_str(), "Tessary", &tooLarge))) {
      if (tooLarge) LogManifestTooLarge(address);
      LogLineW(L"Wrong updates file %s\n", address.c_str());
      NoteRunFailure(kRunSiteFailed);
    } else if (ManifestIsWhole(root.get(), address)) {
      const XmlNode* own = nullptr;
      for (const auto& child : root->children) {
        const char* n = Attribute(child.get(), "name");
        if (n && full == n) {
          own = child.get();
          break;
        }
      }
      if (own) {
        ReadManifestEntries(own, folders, context);
      } else {
        LogLineW(L"Wrong updates file %s (\"%hs\" not found)\n", address.c_str(), key.c_str());
        NoteRunFailure(kRunSiteFailed);
      }
    } else {
      NoteRunFailure(kRunSiteFailed);
    }
  }
  if (kept > 0 && kept < MAX_PATH) SetCurrentDirectoryW(previous);
  if (added.checked) {
    LARGE_INTEGER ended;
    QueryPerformanceCounter(&ended);
    QueryPerformanceFrequency(&frequency);
    LogLine(";Internet Update - \"%s.%s\": installed files compared in %.3f s, %u read, %u known unchanged from "
            "the check record\n",
            key.c_str(), version.c_str(), (double)(ended.QuadPart - started.QuadPart) / (double)frequency.QuadPart,
            (unsigned)added.checked->read(), (unsigned)added.checked->known());
    added.checked->Save();
  }
  return true;
}

void SearchLocalCopies(UpdateList& list, const std::vector<std::wstring>& folders) {
  // Nothing wanted: no tree needs walking.
  bool wanted = false;
  for (const ProductUpdate& record : list)
    for (const UpdateFile& f : record.files)
      if (!f.isFolder && f.compressedSize != 0 && f.localCopy.empty()) wanted = true;
  if (!wanted) return;
  std::unique_ptr<CrcTable> table(new CrcTable);
  Crc32Table(table.get());
  // A file inside a product's folder is asked of that product's record.
  auto crcOf = [&](const std::wstring& path, uint32_t* crc) {
    for (ProductUpdate& record : list)
      if (record.checked && record.checked->Covers(path)) return record.checked->Crc(path, crc);
    return FileCrc32(*table, path.c_str(), crc);
  };
  for (const std::wstring& folder : folders) {
    std::vector<WalkedFile> files;
    WalkFiles(folder, true, &files);
    for (const WalkedFile& file : files) {
      std::wstring name = file.path.substr(file.path.find_last_of(L'\\') + 1);
      bool crcKnown = false;
      uint32_t crc = 0;
      for (ProductUpdate& record : list) {
        for (UpdateFile& f : record.files) {
          if (f.isFolder || f.compressedSize == 0 || !f.localCopy.empty() || f.size != file.size) continue;
          if (!SameFileName(f.FileName(), name)) continue;
          if (!crcKnown) {
            if (!crcOf(file.path, &crc)) break;
            crcKnown = true;
          }
          if (crc != f.crc) continue;
          LogLineW(L"%s == %s\n", file.path.c_str(), f.path.c_str());
          f.localCopy = file.path;
          record.downloadBytes -= f.compressedSize;
          record.localBytes += f.compressedSize;
        }
      }
    }
  }
  for (ProductUpdate& record : list)
    if (record.checked) record.checked->Save();
}

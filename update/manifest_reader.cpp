#include "update/manifest_reader.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/globals.h"
#include "app/log.h"
#include "app/progress.h"
#include "app/settings_store.h"
#include "common/crc32.h"
#include "common/files.h"
#include "common/handles.h"
#include "common/tree_walk.h"
#include "common/versions.h"
#include "common/wstring.h"
#include "plugins/products.h"
#include "plugins/version_info.h"
#include "update/downloader.h"
#include "update/site_path.h"

namespace {
const char* Attribute(const XmlNode* node, const char* name) {
  const XmlAttribute* a = FindAttribute(node, name);
  return a ? a->value.c_str() : nullptr;
}

std::wstring Wide(const char* text) { return text ? AnsiToWide(std::string(text)) : std::wstring(); }

bool ParseUnsigned(const char* text, int base, uint32_t* value) {
  if (!text) return false;
  *value = (uint32_t)strtoul(text, nullptr, base);
  return true;
}

std::wstring JoinLocal(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty() || folder.back() == L'\\') return folder + name;
  return folder + L"\\" + name;
}

// A name the site gives is used only when it stays inside its folder; a
// refused one makes the product incomplete.
bool Accept(ManifestContext& context, const std::wstring& what) {
  if (const wchar_t* problem = UnsafeSitePath(what)) {
    LogLineW(L"!!! The update site names \"%s\", which %s; refused\n", what.c_str(), problem);
    context.record->refused.push_back(what);
    return false;
  }
  return true;
}

void AddFile(ManifestContext& context, const std::wstring& sitePath, const XmlNode* e, uint32_t csize, uint32_t size,
             uint32_t crc) {
  UpdateFile f;
  f.path = sitePath;
  f.compressedSize = csize;
  f.size = size;
  f.crc = crc;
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

void ReadChildren(const XmlNode* e, const EntryFolders& folders, ManifestContext& context, bool* dependencyOf) {
  for (const auto& child : e->children) ReadManifestEntry(child.get(), folders, context, dependencyOf);
}

// Whether a Plugin or Module entry is wanted at all, by kind and `requires`.
bool EntryWanted(const XmlNode* e, bool isModule, bool exists, const std::wstring& folder, ManifestContext& context) {
  const char* requires = Attribute(e, "requires");
  if (!isModule) return exists || !requires || RequirementsHold(folder, requires, *context.record->product);
  if (context.noChoice || exists) return true;
  return requires && RequirementsHold(folder, requires, *context.record->product);
}

void CheckPlugin(const XmlNode* e, const EntryFolders& childFolders, const std::wstring& localPath, const std::wstring& sitePath, uint32_t csize, uint32_t size,
                 uint32_t crc, ManifestContext& context) {
  if (VerifyFile(localPath.c_str(), size, crc)) return;
  // A changed dependency that the site does not provide keeps the whole
  // plug-in from being updated.
  for (const auto& child : e->children) {
    bool flag = true;
    ReadManifestEntry(child.get(), childFolders, context, &flag);
    if (!flag) return;
  }
  bool wanted = true;
  if (PathExists(localPath.c_str())) {
    std::wstring reported;
    uint32_t error = 0;
    if (context.pluginVersion && context.pluginVersion(localPath, &reported, &error)) {
      std::wstring remote = Wide(Attribute(e, "version"));
      wanted = CompareVersions(remote.c_str(), reported.c_str()) > 0;
    } else {
      LogLineW(L"Plugin load failure - %s (0x%X), downloading it again\n", localPath.c_str(), error);
    }
    PumpMessages();
  }
  if (!wanted) return;
  AddFile(context, sitePath, e, csize, size, crc);
  // Each dependency is then compared and fetched on its own.
  ReadChildren(e, childFolders, context, nullptr);
}
}  // namespace

std::wstring ReadUpdateName(const std::wstring& name, const std::wstring& baseFolder) {
  std::wstring path = JoinLocal(baseFolder, L"tessary.apn");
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
    } else if (!condition.empty() && PathExists(JoinLocal(folder, AnsiToWide(condition)).c_str())) {
      return true;
    }
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

void ReadManifestEntry(const XmlNode* e, const EntryFolders& given, ManifestContext& context, bool* dependencyOf) {
  EntryFolders folders = given;
  if (AttributeInt(e, "root", 0) == 1) {
    folders.local = given.topLocal;
    folders.site = given.topSite;
  }
  const char* nameText = Attribute(e, "name");
  if (!nameText) {
    if (NodeNameIs(e, "Message")) {
      const char* text = Attribute(e, "text");
      if (!text) return;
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
    return;
  }
  std::wstring name = Wide(nameText);
  if (!Accept(context, name)) return;
  std::wstring localPath = JoinLocal(folders.local, name);
  std::wstring sitePath = folders.site + name;

  if (NodeNameIs(e, "Folder")) {
    if (!dependencyOf) {
      UpdateFile f;
      f.path = sitePath;
      f.isFolder = true;
      f.compressedSize = 0;
      context.record->files.push_back(std::move(f));
    }
    EntryFolders inner = folders;
    inner.local = localPath;
    inner.site = sitePath + L"/";
    ReadChildren(e, inner, context, dependencyOf);
    return;
  }

  uint32_t size = 0, crc = 0, csize = 0xFFFFFFFFu;
  if (!ParseUnsigned(Attribute(e, "size"), 10, &size) || !ParseUnsigned(Attribute(e, "crc"), 16, &crc)) {
    LogLineW(L"Unspecified size and/or crc in %s\n", name.c_str());
    return;
  }
  bool hasCsize = ParseUnsigned(Attribute(e, "csize"), 10, &csize);

  bool isPlugin = NodeNameIs(e, "Plugin"), isModule = NodeNameIs(e, "Module");
  if (!isPlugin && !isModule) {
    if (VerifyFile(localPath.c_str(), size, crc)) return;
    if (dependencyOf) {
      if (!hasCsize) {
        *dependencyOf = false;
        LogLineW(L"Dependency missing %s\n", localPath.c_str());
      }
      return;
    }
    const char* version = Attribute(e, "version");
    if (version && PathExists(localPath.c_str())) {
      WString local;
      if (ReadVersionStrings(localPath.c_str(), L"FileVersion", &local, nullptr, nullptr, nullptr) &&
          !local.empty() && CompareVersions(Wide(version).c_str(), local.c_str()) <= 0)
        return;
    }
    AddFile(context, sitePath, e, csize, size, crc);
    return;
  }
  bool exists = PathExists(localPath.c_str());
  if (!EntryWanted(e, isModule, exists, folders.local, context)) return;
  // A plug-in's dependencies lie in the plug-in's own folder.
  CheckPlugin(e, folders, localPath, sitePath, csize, size, crc, context);
}

void ReadManifestProduct(const XmlNode* element, ProductList& products, UpdateList& list, bool noChoice,
                         const std::wstring& baseUrl, PluginVersionReader pluginVersion) {
  const char* nameText = Attribute(element, "name");
  if (!nameText) {
    LogLine(";Internet Update - product name unspecified, ignored\n");
    return;
  }
  std::string full = nameText;
  size_t dot = full.find('.');
  if (dot == std::string::npos) {
    LogLine(";Internet Update - product (%s) version unspecified, ignored\n", full.c_str());
    return;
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
    return;
  }
  match->UpdateSelected = true;
  std::wstring localFolder = match->BaseFolder.str();
  if (!localFolder.empty() && localFolder.back() != L'\\') localFolder += L'\\';
  LogLineW(L";Internet Update - \"%hs.%hs\" == %s\n", key.c_str(), version.c_str(), localFolder.c_str());
  if (match->BaseFolder.empty()) return;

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
  if (!baseFolder.empty() && !Accept(context, baseFolder)) return;
  wchar_t previous[MAX_PATH];
  DWORD kept = GetCurrentDirectoryW(MAX_PATH, previous);
  SetCurrentDirectoryW(localFolder.c_str());
  EntryFolders folders{localFolder, siteFolder, localFolder, siteFolder};
  if (!element->children.empty()) {
    ReadChildren(element, folders, context, nullptr);
  } else if (!baseFolder.empty()) {
    std::wstring address = baseUrl + baseFolder + L"/updates.xml";
    uint32_t status = 0;
    std::string text;
    if (!DownloadToMemory(address.c_str(), &status, nullptr, &text)) {
      LogLineW(L"Problems getting the updates file %s\n", address.c_str());
    } else if (XmlTree root = ParseXmlDocument(text.c_str(), "Tessary")) {
      const XmlNode* own = nullptr;
      for (const auto& child : root->children) {
        const char* n = Attribute(child.get(), "name");
        if (n && full == n) {
          own = child.get();
          break;
        }
      }
      if (own) ReadChildren(own, folders, context, nullptr);
      else LogLineW(L"Wrong updates file %s (\"%hs\" not found)\n", address.c_str(), key.c_str());
    } else {
      LogLineW(L"Wrong updates file %s\n", address.c_str());
    }
  }
  if (kept > 0 && kept < MAX_PATH) SetCurrentDirectoryW(previous);
}

void SearchLocalCopies(UpdateList& list, const std::vector<std::wstring>& folders) {
  std::unique_ptr<CrcTable> table(new CrcTable);
  Crc32Table(table.get());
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
          if (_wcsicmp(f.FileName().c_str(), name.c_str()) != 0) continue;
          if (!crcKnown) {
            if (!FileCrc32(*table, file.path.c_str(), &crc)) break;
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
}

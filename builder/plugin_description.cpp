/*
 * Completes each plug-in entry from what the plug-in reports about itself and links its
 * dependencies to the entries they name. Describe walks the tree depth first, calls the describer
 * once per plug-in file, rewrites kind, requires, version and dependencies, and pumps messages
 * after each call. MarkHidden then marks the dependencies of listed plug-ins hidden, so it must
 * run after DescribeReleasePlugins has filled the dependency lists and after status and refused
 * are known.
 */
#include "builder/plugin_description.h"

#include <windows.h>

#include <cwctype>

#include "app/log.h"
#include "app/progress.h"
#include "common/paths.h"

namespace {
// `except` keeps a plug-in from naming its own file as a dependency; the first case-insensitive
// match wins.
ReleaseEntry* FindByName(const EntryList& entries, const std::wstring& name, const ReleaseEntry* except) {
  for (const auto& entry : entries)
    if (entry.get() != except && _wcsicmp(entry->name.c_str(), name.c_str()) == 0) return entry.get();
  return nullptr;
}

struct Describe {
  const std::wstring& productFolder;
  EntryList* top;
  const PluginDescriber& describe;

  void Entries(EntryList* siblings) {
    for (auto& entry : *siblings) {
      if (entry->IsFolder()) Entries(&entry->children);
      else if (entry->kind == EntryKind::kPlugin) Plugin(entry.get(), *siblings);
    }
  }

  void Plugin(ReleaseEntry* plugin, const EntryList& siblings) {
    // Entry paths use "/", the file system path needs "\".
    WString relative(plugin->path.c_str());
    SlashesToBackslashes(relative);
    PluginSelfDescription d;
    describe(productFolder + L"\\" + relative.str(), &d);
    PumpMessages();
    if (!d.loaded) {
      LogLineW(L"Plugin load failure - %s (0x%X)\n", relative.c_str(), d.loadError);
      return;
    }
    // A failed request replaces the version with the exception's text, so the manifest shows it
    // instead of a version.
    if (!d.moduleName.empty()) plugin->kind = EntryKind::kModule;
    if (d.requires.IsSet()) plugin->requires = d.requires;
    if (d.raised) plugin->version.Assign(ExceptionText(d.exceptionCode).c_str());
    else plugin->version = d.version;
    for (const std::wstring& name : DependencyNames(d.dependencies.str())) {
      ReleaseEntry* found = nullptr;
      // "..\foo.dll" is looked up as "foo.dll" among the product's top-level entries only, not in
      // their subfolders.
      if (name.compare(0, 3, L"..\\") == 0) {
        found = FindByName(*top, name.substr(3), plugin);
        if (found) found->root = true;
      } else {
        found = FindByName(siblings, name, plugin);
      }
      if (found) plugin->dependencies.push_back(found);
      else LogLineW(L"\"%s\" is missing dependency file: \"%s\"\n", plugin->name.c_str(), name.c_str());
    }
  }
};

void MarkHidden(EntryList* entries) {
  for (auto& entry : *entries) {
    if (entry->IsFolder()) MarkHidden(&entry->children);
    // Folders recurse first; a dependency named by any listed plug-in is hidden, even when an
    // unchanged plug-in also names it.
    if (entry->IsPlugin() && !entry->refused && entry->status != EntryStatus::kUnchanged)
      for (ReleaseEntry* d : entry->dependencies) d->hidden = true;
  }
}
}  // namespace

std::vector<std::wstring> DependencyNames(const std::wstring& text) {
  std::vector<std::wstring> names;
  size_t pos = 0;
  for (;;) {
    size_t start = text.find(L"<file", pos);
    if (start == std::wstring::npos) break;
    size_t end = text.find(L"/>", start);
    std::wstring item = text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    pos = end == std::wstring::npos ? text.size() : end + 2;
    // name="..." as an attribute of its own, not the tail of another one's name.
    size_t name = item.find(L"name=\"");
    while (name != std::wstring::npos && !iswspace(item[name - 1])) name = item.find(L"name=\"", name + 1);
    if (name == std::wstring::npos) continue;
    name += 6;
    size_t close = item.find(L'"', name);
    // An unclosed or empty name, such as name="", yields nothing.
    if (close == std::wstring::npos || close == name) continue;
    names.push_back(item.substr(name, close - name));
  }
  return names;
}

void DescribeReleasePlugins(const std::wstring& productFolder, EntryList* top, const PluginDescriber& describe) {
  Describe walk{productFolder, top, describe};
  walk.Entries(top);
}

void MarkHiddenDependencies(EntryList* top) { MarkHidden(top); }

// Plug-ins of a scanned release describe themselves (module or plug-in, the
// condition list, the version they report, their dependency files), and the
// dependencies are moved into the plug-in's element. Main thread; plug-ins are
// loaded one at a time and unloaded at once.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "builder/release_entry.h"

// What one plug-in file said about itself.
struct PluginSelfDescription {
  bool loaded = false;     // the library loaded and has its entry function
  uint32_t loadError = 0;  // when not loaded: the system's error code
  bool raised = false;     // a request raised an exception while describing
  uint32_t exceptionCode = 0;
  WString version;       // the reported version text
  WString requires;      // the reported condition list
  WString dependencies;  // the reported dependency text ("<file name=\"...\" .../>" items)
  WString moduleName;    // set for a plug-in that is a module
};

// Loads `fullPath` as a plug-in and lets it describe itself through the probe.
using PluginDescriber = std::function<void(const std::wstring& fullPath, PluginSelfDescription* out)>;
void DescribePluginFile(const std::wstring& fullPath, PluginSelfDescription* out);

// Describes every plug-in of the product (depth first) with `describe`, loading
// each from `productFolder` + its relative path. A plug-in that cannot be
// loaded is logged ("Plugin load failure - %s (0x%X)") and keeps its scanned
// data. Dependencies are looked up (ignoring case) among the plug-in's
// siblings, or, for names starting with "..\", among the product's top-level
// entries (those get the root flag); missing ones are logged.
void DescribeReleasePlugins(const std::wstring& productFolder, EntryList* top, const PluginDescriber& describe);

// The names of the "<file" ... "/>" items of a dependency text that carry
// name="...", in order.
std::vector<std::wstring> DependencyNames(const std::wstring& text);

// Marks the dependencies of every plug-in that the manifest lists (new or
// changed, not refused) as hidden, so they appear only inside that plug-in.
// Dependencies of an unchanged plug-in stay visible: the client never looks
// inside a plug-in it already has, so a changed dependency of it must be
// listed on its own or it would never reach anyone.
void MarkHiddenDependencies(EntryList* top);

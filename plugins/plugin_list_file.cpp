/*
 * Reads a plug-in list file in 16 KB chunks into PluginListParser, which calls back once for each
 * completed plug-in. Each callback turns the parsed fields into a PluginRecord, adds it to the
 * record store and passes it to the lists hook. The beginBusy and endBusy hooks bracket everything
 * after the file opens, so a failed open returns false with the store untouched.
 */
#include "plugins/plugin_list_file.h"

#include <windows.h>

#include <memory>

#include "app/log.h"
#include "common/handles.h"
#include "plugins/plugin_list_text.h"
#include "plugins/probe.h"

bool ReadPluginListFile(const wchar_t* path) {
  if (!path || !*path) return false;
  FileHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  const ProbeHooks& hooks = CurrentProbeHooks();
  if (hooks.beginBusy) hooks.beginBusy();
  CreateRecordStore();
  // Each record is complete, its dependencies included, before the lists get
  // it: they may read it on another thread from then on.
  PluginListParser parser([&hooks](ListedPlugin&& listed) {
    auto owned = std::make_unique<PluginRecord>();
    owned->FileName.AssignAnsi(listed.name.c_str());
    owned->Enabled = listed.enabled;
    owned->FileSize = listed.size;
    owned->FileTime.dwHighDateTime = listed.timeHigh;
    owned->FileTime.dwLowDateTime = listed.timeLow;
    owned->LoadStatus = static_cast<int>(listed.loadStatus);
    owned->ApiVersion = listed.apiVersion;
    // An API version of 0 marks a plug-in that answered 0 and so takes the extended request codes.
    owned->ExtendedCodes = listed.apiVersion == 0;
    owned->ExceptionFlags = listed.exceptionFlags;
    if (listed.hasVersion) owned->VersionText.AssignAnsi(listed.version.c_str());
    if (!listed.dependencies.empty()) owned->Dependencies.AssignAnsi(listed.dependencies.c_str());
    PluginRecord* record = AddRecord(std::move(owned));
    if (hooks.addRecordToLists) hooks.addRecordToLists(record);
  });
  char buffer[16 * 1024];
  DWORD got = 0;
  try {
    // The loop stops at end of file, on a read error, or once the parser is full; a read error is
    // not reported, and true still comes back.
    while (!parser.Full() && ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
      parser.Feed(buffer, got);
    parser.Finish();
    if (parser.Full()) LogLineW(L"!Plug-in list \"%s\" is too large; only its beginning is shown\n", path);
  } catch (...) {
    // Out of memory: what was read so far stays listed.
    LogLineW(L"!Plug-in list \"%s\" could not be read to its end\n", path);
  }
  if (hooks.endBusy) hooks.endBusy();
  return true;
}

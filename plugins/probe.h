// Plug-in records, the record store and the probe that describes every
// plug-in of the current plug-ins folder.
//
// A plug-in is loaded only for one description and unloaded at once. Every
// call into it is guarded (plugins/seh_guard.h); what it registers through the
// host API is attached to the current probe record.
//
// Threads: ProbePlugins runs on a worker thread of its own; DescribePlugin is
// also used on the main thread (update check, manifest builder), never while a
// probe runs. The store has no lock: the main window's busy flag keeps the
// user interface from reading or clearing it during a probe.
//
// A plug-in that never returns from a request: there is no safe way to take a
// thread back from foreign code (terminating it could leave the loader or heap
// lock held), so the probe has no time-out. The probe thread stays in that
// plug-in, the library stays loaded and the busy state stays set; the rest of
// the program keeps running, and process exit ends the thread. ProbeStuckFor
// tells how long the probe has been inside its current request and WaitForProbe
// gives up after a time-out and names the plug-in, so a caller can tell the
// user and stop waiting.
#pragma once
#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/wstring.h"
#include "plugins/contract.h"

struct PluginRecord;

// File type registered by a plug-in (RegisterTYPE).
struct FileTypeRecord {
  WString TypeName;
  WString Extensions;  // comma-separated, as the plug-in gave it
  uint32_t Flags = 0;  // low byte kind, 0x800 import, 0x400 export
  int IconIndex = 0;   // into the shared image list; 0 when its icon was not registered first
  PluginRecord* Owner = nullptr;
  GUID TypeGuid{};
  bool Enabled = true;
  bool ExtensionConflict = false;
};

// Extension registered by a plug-in (RegisterExtension).
struct ExtensionRecord {
  WString Name;  // converted from the plug-in's ANSI name
  uint32_t Kind = 0;
  WString Description;
};

// A plug-in's "LNG" language resource: the texts by number, with the lowest
// and highest number found. Kept sparse: a resource naming the numbers 1 and
// 4000000000 must not make us allocate the range between them.
struct LanguageTable {
  uint32_t Lowest = 0;
  uint32_t Highest = 0;
  std::map<uint32_t, WString> Texts;
};

enum PluginLoadStatus : int {
  kPluginLoaded = 0,
  kPluginLoadFailed = 1,       // ApiVersion holds the system error code
  kPluginNoEntry = 2,          // no W5DLLFunc
  kPluginApiRequestFault = 3,  // the API-version request raised an exception
};

// ExceptionFlags bits.
enum PluginExceptionFlag : uint32_t {
  kFaultVersionText = 1,
  kFaultDescription = 2,
  kFaultDetails = 4,
};

struct PluginRecord {
  WString FileName;    // without folder
  WString ModuleName;  // set: the plug-in is a module
  uint32_t FileSize = 0;
  FILETIME FileTime{};
  int LoadStatus = kPluginLoaded;
  uint32_t ExceptionFlags = 0;
  uint32_t ExceptionCode = 0;  // of the last flagged exception
  uint32_t ApiVersion = 0;
  bool ExtendedCodes = false;
  WString VersionText;
  WString Description;
  WString Dependencies;
  WString Requires;
  bool Enabled = true;
  std::vector<std::unique_ptr<FileTypeRecord>> FileTypes;
  std::vector<std::unique_ptr<ExtensionRecord>> Extensions;
  std::unique_ptr<LanguageTable> LanguageStrings;
  // Kept with the record, read by nothing: the identity (request 0x23) and the
  // details text (request 0x22).
  uint8_t Identity[kIdentityBytes] = {};
  WString Details;
};

// Icon registered by a plug-in (RegisterICON): its GUID and image-list index.
struct IconEntry {
  GUID IconGuid;
  int Index;
};

// --- Record store (one per process) ---------------------------------------
void CreateRecordStore();
// Destroys every record and icon entry; the store stays usable.
void ClearRecords();
void DestroyRecordStore();
// Appends; the store owns the record from now on.
PluginRecord* AddRecord(std::unique_ptr<PluginRecord> record);
size_t RecordCount();
PluginRecord* RecordAt(size_t index);
std::vector<IconEntry>& IconEntries();

// The record whose plug-in is being described; registrations go there and the
// dummy-call trace names it. Stays set to the last record after a probe.
PluginRecord* CurrentProbeRecord();
void SetCurrentProbeRecord(PluginRecord* record);

// The plug-in configuration text read by the probe; null outside a probe and
// when the folder has none (RegisterTYPE reads file-type states from it).
const std::string* ProbeConfigText();

// --- Describing one plug-in -------------------------------------------------
// Asks the API version (0x10, then 0x1010 after a 0). False when the request
// raised an exception (the caller records LoadStatus 3).
bool RequestApiVersion(PluginRecord& record, W5DLLFuncPtr entry);
// Attach, version text, description, details (unless skipDetails), texts by
// kind, detach; then the built-in tables. Each request is guarded on its own.
void DescribePlugin(PluginRecord& record, W5DLLFuncPtr entry, HMODULE module, bool skipDetails);
// Loads `path` with the altered search path, fills LoadStatus, ApiVersion and
// the description, and unloads it. Used by the probe and by single describes.
void LoadAndDescribe(PluginRecord& record, const wchar_t* path, bool skipDetails);

// The host API object for an API version (one of the five interface objects).
void* HostApiFor(uint32_t apiVersion);

// --- The probe --------------------------------------------------------------
// What the main window plugs in; every member may be null (a probe without a
// window, as in tests and the benchmark).
struct ProbeHooks {
  void (*beginBusy)() = nullptr;
  void (*endBusy)() = nullptr;
  void (*addRecordToLists)(PluginRecord* record) = nullptr;
  // A file type's conflict mark changed (plugins/plugin_config.h).
  void (*redrawFileFormatRow)(FileTypeRecord* fileType) = nullptr;
  // The plug-ins path named no plug-in: read it as a plug-in list file.
  void (*readListFile)(const wchar_t* path) = nullptr;
};
void SetProbeHooks(const ProbeHooks& hooks);
const ProbeHooks& CurrentProbeHooks();

// The worker-thread body: describes every "*.w5p" of CurrentPluginsPath().
void ProbePlugins();
// As ProbePlugins, for the given folder. A relative path is made absolute
// first (the probe changes the current folder); the list reader gets it so.
void ProbeFolder(const wchar_t* pluginsPath);
// Starts ProbePlugins on a new thread; the caller owns the handle (it may
// close it at once: the probe is not meant to be joined).
HANDLE StartProbeThread();
// Waits for a probe thread. False on time-out; `stuckIn` then names the
// plug-in the probe is busy with.
bool WaitForProbe(HANDLE thread, DWORD timeoutMs, std::wstring* stuckIn = nullptr);
// Milliseconds the probe has spent in its current call into a plug-in; 0 when
// it is not inside one.
DWORD ProbeStuckFor();
// The file name of the plug-in the probe is describing (or described last);
// empty outside a probe. Any thread: the record outlives the probe.
std::wstring ProbePluginName();

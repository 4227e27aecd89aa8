/*
 * Keeps the process-wide store of plug-in records and fills it by loading each "*.w5p" of a
 * folder, asking it through guarded calls for its API version and texts, and unloading it again.
 * ProbeFolder drives the path: it creates the store, reads the folder's configuration and moves
 * the current folder to the parent. For each file it then adds a record, makes it current and
 * passes it to LoadAndDescribe, which runs RequestApiVersion and DescribePlugin. g_callStarted and
 * g_callRecord are written around the calls into plug-in code so that another thread can use
 * ProbeStuckFor, ProbePluginName and WaitForProbe on a probe that stops returning.
 */
#include "plugins/probe.h"

#include <cwchar>

#include "app/globals.h"
#include "app/log.h"
#include "app/progress.h"
#include "common/handles.h"
#include "common/paths.h"
#include "common/text_case.h"
#include "plugins/api/api.h"
#include "plugins/plugin_config.h"
#include "plugins/plugin_list_file.h"
#include "plugins/products.h"
#include "plugins/seh_guard.h"

namespace {

// Records are held through unique_ptr, so the pointer AddRecord returns stays valid while the
// vector grows; it lives until ClearRecords or DestroyRecordStore.
struct RecordStore {
  std::vector<std::unique_ptr<PluginRecord>> records;
  std::vector<IconEntry> icons;
};

// Created on first use by Store or CreateRecordStore; reset only by DestroyRecordStore.
std::unique_ptr<RecordStore> g_store;
// Points into the store, so ClearRecords must null it before the records go.
PluginRecord* g_current = nullptr;
// Points at a local string of ProbeFolder and is nulled before that call returns, so it is usable
// only while a probe runs.
const std::string* g_probeConfig = nullptr;
ProbeHooks g_hooks;
// GetTickCount (made non-zero) when the probe entered its current call into a
// plug-in; 0 outside. Written by the describing thread, read by any.
volatile DWORD g_callStarted = 0;
// Set per record by ProbeFolder and nulled when it ends; ProbePluginName reads it from other
// threads.
volatile PluginRecord* g_callRecord = nullptr;

// Lets AddRecord and IconEntries work without an earlier CreateRecordStore; RecordCount and
// RecordAt do not create the store.
RecordStore& Store() {
  if (!g_store) CreateRecordStore();
  return *g_store;
}

// Built-in tables for the maker's plug-ins that do not report their
// dependencies or module themselves. They would name the maker's files, so
// they ship empty; the lookups below serve any rows added later.
struct NamedText {
  const wchar_t* fileName;
  const wchar_t* text;
};
// With a size of 0 the loop in LookUp never runs, so the null table is never read.
const NamedText* const kDependencyTable = nullptr;
const size_t kDependencyTableSize = 0;
const NamedText* const kModuleTable = nullptr;
const size_t kModuleTableSize = 0;

// Linear scan; the first row whose file name matches by SameFileName wins, null when none does.
const wchar_t* LookUp(const NamedText* table, size_t size, const wchar_t* fileName) {
  for (size_t i = 0; i < size; ++i)
    if (SameFileName(table[i].fileName, fileName)) return table[i].text;
  return nullptr;
}

// One guarded request. False when it raised an exception (its code in *code).
bool Ask(W5DLLFuncPtr entry, uint32_t request, uintptr_t argument1, uintptr_t argument2, uint32_t* answer,
         uint32_t* code) {
  // OR-ing in bit 0 keeps the stamp non-zero, since 0 means outside a call: a tick of 0 becomes 1
  // and 4000 becomes 4001, at most 1 ms off.
  g_callStarted = GetTickCount() | 1;
  bool ok = CallEntryGuarded(entry, request, argument1, argument2, answer, code);
  // A call that never returns never gets here, so the stamp stays set and ProbeStuckFor keeps
  // growing.
  g_callStarted = 0;
  return ok;
}

// The plug-in may have filled the whole buffer without a terminator.
void Terminate(std::vector<wchar_t>& buffer) { buffer.back() = 0; }

// Version text and description share one buffer, so it is emptied before each request; a plug-in
// that answers without writing then yields an empty text, not the previous one.
void Empty(std::vector<wchar_t>& buffer) { buffer[0] = 0; }

// Only the first occurrence is removed, with its trailing blank: "$APP_NAME$ Filter" becomes
// "Filter"; the placeholder without a blank is left alone.
void RemoveAppNamePlaceholder(std::wstring& text) {
  static const wchar_t kPlaceholder[] = L"$APP_NAME$ ";
  size_t at = text.find(kPlaceholder);
  if (at != std::wstring::npos) text.erase(at, wcslen(kPlaceholder));
}

// The guarded lambdas capture nothing and reach their data only through the one context pointer,
// so the data they need is bundled here.
struct KindTexts {
  W5DLLFuncPtr entry;
  bool extended;
  wchar_t* buffer;
  uint32_t answers[3];
};

// The path made absolute against the current folder; as given when that fails.
std::wstring AbsolutePath(const wchar_t* path) {
  // With no buffer, GetFullPathNameW returns the size needed including the terminator; a null or
  // empty path skips the call.
  DWORD chars = path && *path ? GetFullPathNameW(path, 0, nullptr, nullptr) : 0;
  if (chars == 0) return path ? path : L"";
  std::wstring full(chars, L'\0');
  chars = GetFullPathNameW(path, chars, &full[0], nullptr);
  // The second call returns the length without the terminator, so a result at least as large as
  // the buffer means it did not fit; the path is then used as given.
  if (chars == 0 || chars >= full.size()) return path;
  full.resize(chars);
  return full;
}

std::wstring ParentFolder(const wchar_t* pluginsPath) {
  std::wstring path = pluginsPath;
  AppendBackslash(path);
  // The separator before the trailing one; none: stay in the plug-ins folder.
  size_t cut = path.size() >= 2 ? path.find_last_of(L"\\/", path.size() - 2) : std::wstring::npos;
  // "D:\App\plugins" becomes "D:\App\plugins\" and is cut at index 6 to "D:\App"; "C:\plugins" is
  // cut at 2 and kept as "C:\"; "plugins" has no earlier separator and stays "plugins\".
  if (cut == std::wstring::npos) return path;
  // Keep "C:\" whole: a drive root needs its backslash.
  if (cut == 2 && path[1] == L':') return path.substr(0, 3);
  return path.substr(0, cut);
}

}  // namespace

// --- Record store -------------------------------------------------------------

void CreateRecordStore() {
  // Calling it again keeps the existing store; the reserve is only a size hint.
  if (g_store) return;
  g_store = std::make_unique<RecordStore>();
  g_store->records.reserve(32);
  g_store->icons.reserve(32);
}

// The served name points into a record's FileName, so it is cleared before the records are
// destroyed.
void ClearRecords() {
  if (!g_store) return;
  g_current = nullptr;
  SetServedPluginName(nullptr);
  g_store->records.clear();
  g_store->icons.clear();
}

void DestroyRecordStore() {
  ClearRecords();
  g_store.reset();
}

PluginRecord* AddRecord(std::unique_ptr<PluginRecord> record) {
  Store().records.push_back(std::move(record));
  return Store().records.back().get();
}

size_t RecordCount() { return g_store ? g_store->records.size() : 0; }

// Null for any index past the end, and when no store exists.
PluginRecord* RecordAt(size_t index) { return index < RecordCount() ? g_store->records[index].get() : nullptr; }

std::vector<IconEntry>& IconEntries() { return Store().icons; }

PluginRecord* CurrentProbeRecord() { return g_current; }

// The served name is the record's own text, valid only while the record lives.
void SetCurrentProbeRecord(PluginRecord* record) {
  g_current = record;
  SetServedPluginName(record ? record->FileName.c_str() : nullptr);
}

const std::string* ProbeConfigText() { return g_probeConfig; }

void* HostApiFor(uint32_t apiVersion) { return HostApiObject(apiVersion); }

// --- Describing ---------------------------------------------------------------

bool RequestApiVersion(PluginRecord& record, W5DLLFuncPtr entry) {
  // A fault leaves ApiVersion as it was and records only the exception code.
  uint32_t answer = 0, code = 0;
  // The code of a fault is kept so that callers can name it ("Exception 0x%X").
  if (!Ask(entry, kRequestApiVersion, 0, 0, &answer, &code)) {
    record.ExceptionCode = code;
    return false;
  }
  record.ApiVersion = answer;
  if (answer != 0) return true;
  // An answer of 0 marks the plug-in as using extended request codes; the flag stays set even if
  // the second request faults.
  record.ExtendedCodes = true;
  if (!Ask(entry, kRequestApiVersionAgain, 0, 0, &answer, &code)) {
    record.ExceptionCode = code;
    return false;
  }
  record.ApiVersion = answer;
  return true;
}

// Attach, identity, detach and the kind texts ignore their results and faults; only version text,
// description and details set a fault flag, so ExceptionCode ends as the code of the last of those
// that faulted.
void DescribePlugin(PluginRecord& record, W5DLLFuncPtr entry, HMODULE module, bool skipDetails) {
  const bool ext = record.ExtendedCodes;
  void* api = HostApiFor(record.ApiVersion);
  uint32_t answer = 0, code = 0;
  std::vector<wchar_t> small(kSmallBufferChars, 0);
  std::vector<wchar_t> large(kLargeBufferChars, 0);

  Ask(entry, RequestCode(kRequestAttach, ext), reinterpret_cast<uintptr_t>(api), reinterpret_cast<uintptr_t>(module),
      &answer, &code);

  Empty(small);
  if (!Ask(entry, RequestCode(kRequestVersionText, ext), reinterpret_cast<uintptr_t>(small.data()), 0, &answer,
           &code)) {
    record.ExceptionFlags |= kFaultVersionText;
    record.ExceptionCode = code;
  } else if (answer) {
    // Any text longer than the buffer less one character is cut there.
    Terminate(small);
    record.VersionText.Assign(small.data());
  }

  Empty(small);
  if (!Ask(entry, RequestCode(kRequestDescription, ext), reinterpret_cast<uintptr_t>(small.data()), 0, &answer,
           &code)) {
    record.ExceptionFlags |= kFaultDescription;
    record.ExceptionCode = code;
  } else if (answer) {
    Terminate(small);
    std::wstring text = small.data();
    RemoveAppNamePlaceholder(text);
    record.Description.Assign(text.c_str());
  }

  if (!skipDetails) {
    Empty(large);
    // Unlike version and description, details are assigned even when the answer is 0, giving an
    // empty text from the emptied buffer.
    if (!Ask(entry, RequestCode(kRequestDetails, ext), reinterpret_cast<uintptr_t>(large.data()), 0, &answer, &code)) {
      record.ExceptionFlags |= kFaultDetails;
      record.ExceptionCode = code;
    } else {
      Terminate(large);
      record.Details.Assign(large.data());
    }
    // The plug-in writes straight into the record's fixed-size Identity array; its answer and any
    // fault are ignored.
    Ask(entry, RequestCode(kRequestIdentity, ext), reinterpret_cast<uintptr_t>(record.Identity), 0, &answer, &code);
  }

  // The three kinds share one emptied buffer and one guard: an exception in
  // one ends the three, keeping what the earlier ones gave.
  Empty(large);
  // kKinds[i] and fields[i] pair by index: dependencies, module name, requirements.
  KindTexts kinds{entry, ext, large.data(), {0, 0, 0}};
  static const uint32_t kKinds[3] = {kTextKindDependencies, kTextKindModuleName, kTextKindRequires};
  WString* const fields[3] = {&record.Dependencies, &record.ModuleName, &record.Requires};
  struct KindRun {
    KindTexts* kinds;
    WString* const* fields;
  } run{&kinds, fields};
  // One stamp covers all three kinds, so ProbeStuckFor counts from the start of the first.
  g_callStarted = GetTickCount() | 1;
  RunGuarded(
      [](void* context) {
        KindRun* r = static_cast<KindRun*>(context);
        for (int i = 0; i < 3; ++i) {
          uint32_t a = CallPreservingStack(r->kinds->entry, RequestCode(kRequestTextByKind, r->kinds->extended),
                                           reinterpret_cast<uintptr_t>(r->kinds->buffer), kKinds[i]);
          if (a) {
            r->kinds->buffer[kLargeBufferChars - 1] = 0;
            r->fields[i]->Assign(r->kinds->buffer);
          }
        }
      },
      &run, &code);
  g_callStarted = 0;

  Ask(entry, RequestCode(kRequestDetach, ext), reinterpret_cast<uintptr_t>(api), 0, &answer, &code);

  // The built-in tables fill only what the plug-in left unset.
  if (!record.Dependencies.IsSet())
    if (const wchar_t* text = LookUp(kDependencyTable, kDependencyTableSize, record.FileName.c_str()))
      record.Dependencies.Assign(text);
  if (!record.ModuleName.IsSet())
    if (const wchar_t* text = LookUp(kModuleTable, kModuleTableSize, record.FileName.c_str()))
      record.ModuleName.Assign(text);
}

// The library is freed only when it was loaded; every failure before that returns early with
// LoadStatus and ApiVersion set.
void LoadAndDescribe(PluginRecord& record, const wchar_t* path, bool skipDetails) {
  struct Load {
    const wchar_t* path;
    HMODULE module;
    DWORD error;
  } load{path, nullptr, 0};
  uint32_t code = 0;
  // The plug-in's DllMain runs inside LoadLibraryEx and FreeLibrary: guard those too.
  g_callStarted = GetTickCount() | 1;
  bool ok = RunGuarded(
      [](void* context) {
        Load* l = static_cast<Load*>(context);
        // With the absolute path ProbeFolder passes, the loader searches the plug-in's own folder
        // first for the libraries it depends on.
        l->module = LoadLibraryExW(l->path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!l->module) l->error = GetLastError();
      },
      &load, &code);
  g_callStarted = 0;
  // ApiVersion holds GetLastError when LoadLibraryExW returned null, or the exception code when
  // loading raised one.
  if (!ok || !load.module) {
    record.LoadStatus = kPluginLoadFailed;
    record.ApiVersion = ok ? load.error : code;
    return;
  }
  W5DLLFuncPtr entry = reinterpret_cast<W5DLLFuncPtr>(reinterpret_cast<void*>(GetProcAddress(load.module, kW5DLLFuncName)));
  if (!entry) {
    record.LoadStatus = kPluginNoEntry;
  } else if (!RequestApiVersion(record, entry)) {
    record.LoadStatus = kPluginApiRequestFault;
  } else {
    record.LoadStatus = kPluginLoaded;
    DescribePlugin(record, entry, load.module, skipDetails);
  }
  // The unload is guarded too; the code it may produce is dropped.
  g_callStarted = GetTickCount() | 1;
  RunGuarded([](void* context) { FreeLibrary(static_cast<Load*>(context)->module); }, &load, &code);
  g_callStarted = 0;
}

// --- Probe --------------------------------------------------------------------

void SetProbeHooks(const ProbeHooks& hooks) { g_hooks = hooks; }

const ProbeHooks& CurrentProbeHooks() { return g_hooks; }

void ProbePlugins() { ProbeFolder(CurrentPluginsPath()); }

void ProbeFolder(const wchar_t* path) {
  // Absolute first: the listing runs after the current folder has changed.
  const std::wstring absolute = AbsolutePath(path);
  // Records are created even for disabled plug-ins; each is still loaded and described.
  const wchar_t* pluginsPath = absolute.c_str();
  if (g_hooks.beginBusy) g_hooks.beginBusy();
  CreateRecordStore();

  std::string config;
  // The text lives in this frame, so g_probeConfig is nulled again before the function returns.
  bool haveConfig = ReadPluginConfig(pluginsPath, config);
  g_probeConfig = haveConfig ? &config : nullptr;

  // When GetCurrentDirectoryW fails the buffer stays empty and the folder is not restored at the
  // end.
  wchar_t remembered[kPathChars] = L"";
  GetCurrentDirectoryW(kPathChars, remembered);
  SetCurrentDirectoryW(ParentFolder(pluginsPath).c_str());

  std::wstring folder = pluginsPath;
  AppendBackslash(folder);
  WIN32_FIND_DATAW found;
  FindHandle find(FindFirstFileW((folder + L"*.w5p").c_str(), &found));
  if (find) {
    do {
      // Skips folders whose names happen to match the pattern.
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      PumpMessages();
      auto owned = std::make_unique<PluginRecord>();
      owned->FileName.Assign(found.cFileName);
      // Only the low 32 bits of the size are kept; a file of 4 GiB or more wraps.
      owned->FileSize = found.nFileSizeLow;
      owned->FileTime = found.ftLastWriteTime;
      if (IsPluginDisabled(g_probeConfig, found.cFileName)) owned->Enabled = false;
      PluginRecord* record = AddRecord(std::move(owned));
      // Made current before loading, so registrations made from DllMain and from the requests land
      // on this record.
      SetCurrentProbeRecord(record);
      g_callRecord = record;
      LoadAndDescribe(*record, (folder + found.cFileName).c_str(), false);
      if (g_hooks.addRecordToLists) g_hooks.addRecordToLists(record);
      UpdateExtensionConflicts();
    } while (FindNextFileW(find.get(), &found));
  }
  // The find handle is closed before the current folder is restored.
  find.reset();

  g_probeConfig = nullptr;
  g_callRecord = nullptr;
  if (remembered[0]) SetCurrentDirectoryW(remembered);
  if (g_hooks.endBusy) g_hooks.endBusy();

  // No plug-in there: the path may name a plug-in list file instead.
  if (RecordCount() == 0) {
    // Reached only when the whole store is empty; ProbeFolder never clears it, so records of an
    // earlier probe stay and keep this path from running.
    if (g_hooks.readListFile) g_hooks.readListFile(pluginsPath);
    else ReadPluginListFile(pluginsPath);
  }
}

namespace {
DWORD WINAPI ProbeThreadMain(void*) {
  ProbePlugins();
  return 0;
}
}  // namespace

// Returns null when the thread cannot be created.
HANDLE StartProbeThread() { return CreateThread(nullptr, 0, ProbeThreadMain, nullptr, 0, nullptr); }

// Read once so the zero test and the subtraction see the same value; unsigned subtraction holds
// across tick wrap: started 0xFFFFFF01, now 0x63 gives 354 ms.
DWORD ProbeStuckFor() {
  DWORD started = g_callStarted;
  return started ? GetTickCount() - started : 0;
}

std::wstring ProbePluginName() {
  // The record is read from this thread; it lives in the store until ClearRecords.
  PluginRecord* record = const_cast<PluginRecord*>(g_callRecord);
  return record ? std::wstring(record->FileName.c_str()) : std::wstring();
}

// A time-out only stops the waiting: the probe thread runs on. The name is empty and the logged
// time 0 when the probe is not inside a plug-in at that moment.
bool WaitForProbe(HANDLE thread, DWORD timeoutMs, std::wstring* stuckIn) {
  if (WaitForSingleObject(thread, timeoutMs) == WAIT_OBJECT_0) return true;
  std::wstring name = ProbePluginName();
  if (stuckIn) *stuckIn = name;
  LogLineW(L"!Plug-in \"%s\" has not returned for %lu ms\n", name.c_str(), (unsigned long)ProbeStuckFor());
  return false;
}

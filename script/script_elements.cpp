/*
 * Implements the elements an install script may contain. Conditions test files, registry values,
 * running processes, CPU features and the last message result. Commands copy, create, duplicate
 * and delete files, set registry values, show messages and run programs. FindScriptElement looks
 * names up in a table that marks each entry as a condition or a command, and it accepts a "Not"
 * prefix on conditions. File commands check every path against the target or backup folder and
 * write a journal record before each change, so that a rollback can undo it. A refused path adds a
 * line to context.Error, which marks the run as failed.
 */
#include "script/script_elements.h"

#include <windows.h>
#include <cpuid.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/globals.h"
#include "app/log.h"
#include "app/settings_store.h"
#include "common/crc32.h"
#include "common/files.h"
#include "common/handles.h"
#include "common/paths.h"
#include "common/wstring.h"
#include "plugins/contract.h"
#include "plugins/products.h"
#include "plugins/seh_guard.h"
#include "update/install_files.h"
#include "update/install_journal.h"
#include "update/staged_set.h"

namespace {
// Null when the element has no such attribute.
const char* Attribute(const XmlNode* element, const char* name) {
  const XmlAttribute* a = FindAttribute(element, name);
  return a ? a->value.c_str() : nullptr;
}

// A null text becomes an empty wide string.
std::wstring Wide(const char* text) { return AnsiToWide(std::string(text ? text : "")); }

// The folder joined with a script name, as written: sub-folders and ".." stay.
std::wstring Join(const std::wstring& folder, const char* name) { return JoinPath(folder, Wide(name)); }

// True for folders as well as files.
bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
bool IsFile(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// A "Not" prefix flips the test: a true test with negated set gives kFails.
ConditionResult Outcome(bool test, bool negated) {
  return test != negated ? ConditionResult::kHolds : ConditionResult::kFails;
}

bool Journal(ScriptContext& context, const std::wstring& line) { return JournalWrite(context.Journal, line); }

// Every file a script writes, deletes or saves a copy to stays inside the
// product's folder or the backup folder, whatever ".." its names hold; a
// name that reaches elsewhere fails the run as a failed installation does.
// A folder name may also name the folder itself (`orSame`).
bool Confined(ScriptContext& context, const char* element, const std::wstring& path, const std::wstring& folder,
              bool orSame = false) {
  // A refusal adds a line to context.Error, for example "C:\p\..\x - not inside C:\p\", and that
  // line makes the run count as failed.
  if (IsInsideFolder(path, folder, orSame)) return true;
  LogLineW(L"!!! <%hs>: \"%s\" is not inside \"%s\"; refused\n", element, path.c_str(), folder.c_str());
  context.Error += path + L" - not inside " + folder + L"\r\n";
  return false;
}

// ---- registry paths

// The key and value name of a registry element; false (after the message)
// when they cannot be formed.
// A null element name keeps it silent.
bool RegistryValuePath(const XmlNode* element, const char* elementName, std::wstring* key, std::wstring* name,
                       bool* noBackslash) {
  *noBackslash = false;
  // Without a path, the element is rejected before any registry key is chosen.
  const char* path = Attribute(element, "path");
  if (!path) {
    if (elementName) LogLine("Missing \"path\" parameter in <%s>\n", elementName);
    return false;
  }
  const char* hkey = Attribute(element, "hkey");
  std::wstring full;
  // One special hkey value selects a fixed key under Software. "null" takes the path from the root
  // of HKEY_CURRENT_USER. Any other value, or no hkey at all, puts the path under the current
  // product's MainRegistryFolder, which must then be set.
  if (hkey && strcmp(hkey, "tessary") == 0) {
    full = L"Software\\Vantrel\\Tessary\\";
  } else if (hkey && strcmp(hkey, "null") == 0) {
  } else {
    ProductRecord* product = CurrentProduct();
    if (!product || product->MainRegistryFolder.empty()) {
      if (elementName) LogLine("Registry problems (no MainRegistryFolder) in %s\n", elementName);
      return false;
    }
    full = std::wstring(product->MainRegistryFolder.c_str()) + L"\\";
  }
  full += Wide(path);
  // The last backslash splits the key from the value name. For example, MainRegistryFolder
  // "Software\P" with path "Opts\Mode" gives key "Software\P\Opts" and name "Mode".
  size_t slash = full.rfind(L'\\');
  // This can only happen with hkey "null" and a path that has no backslash. The whole text is left
  // in key so that the caller can report it.
  if (slash == std::wstring::npos) {
    *noBackslash = true;
    *key = full;
    return false;
  }
  *key = full.substr(0, slash);
  *name = full.substr(slash + 1);
  return true;
}

// Exactly one of "string" and "dword"; false after the message otherwise.
bool OneValueKind(const XmlNode* element, const char* elementName, const char** text, const char** dword) {
  *text = Attribute(element, "string");
  *dword = Attribute(element, "dword");
  if (*text && *dword) {
    LogLine("Please specify either \"string\" or \"dword\" parameter in <%s>\n", elementName);
    return false;
  }
  if (!*text && !*dword) {
    LogLine("Neither of \"string\" or \"dword\" parameter is specified in <%s>\n", elementName);
    return false;
  }
  return true;
}

DWORD DwordAttribute(const char* text) { return (DWORD)ParseNumber(Wide(text).c_str()); }

// A string value as it is stored, when it is one and fits 520 bytes.
bool ReadStringValue(HKEY key, const std::wstring& name, std::wstring* value) {
  // 260 wide characters is 520 bytes. A longer value makes the query fail, so such a value reads
  // as "not a string".
  wchar_t buffer[260];
  DWORD type = 0, size = sizeof buffer;
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return false;
  size_t chars = size / sizeof(wchar_t);
  // The stored size usually counts the terminating null; it is dropped so that comparisons with
  // attribute text match.
  if (chars > 0 && buffer[chars - 1] == 0) --chars;
  value->assign(buffer, chars);
  return true;
}

// Only a REG_DWORD of exactly 4 bytes counts as a number.
bool ReadDwordValue(HKEY key, const std::wstring& name, DWORD* value) {
  DWORD type = 0, size = sizeof *value;
  return RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
         type == REG_DWORD && size == sizeof *value;
}

// ---- conditions

ConditionResult FileExistsCondition(ScriptContext& context, const XmlNode* element, bool negated) {
  const char* name = Attribute(element, "name");
  if (!name) {
    LogLine("Missing \"name\" parameter in <FileExists>\n");
    return ConditionResult::kNotEvaluated;
  }
  // The name is resolved against TargetFolder, and a folder with that name also counts as
  // existing.
  return Outcome(Exists(Join(context.TargetFolder, name)), negated);
}

// Every test that was given must pass. A size of -1 means no size test, and a path that names a
// folder fails at once.
bool FileIsTest(const std::wstring& path, const char* text, int size, const char* crc) {
  if (!IsFile(path)) return false;
  // The file is opened only when a size or text test needs it.
  if (text || size != -1) {
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    LARGE_INTEGER length{};
    if (!file || !GetFileSizeEx(file.get(), &length)) return false;
    if (size != -1 && length.QuadPart != size) return false;
    if (text) {
      size_t want = strlen(text);
      // The text must be the whole file. For example, text "1.0" matches only a 3-byte file
      // holding exactly those bytes.
      if ((ULONGLONG)length.QuadPart != want) return false;
      std::string content(want, '\0');
      DWORD got = 0;
      // An empty text matches an empty file without reading anything.
      if (want && (!ReadFile(file.get(), &content[0], (DWORD)want, &got, nullptr) || got != want)) return false;
      if (content.compare(0, want, text, want) != 0) return false;
    }
  }
  if (crc) {
    // The crc is read as hexadecimal, and text that does not parse gives 0.
    uint32_t expected = (uint32_t)strtoul(crc, nullptr, 16);
    // The CRC table is built once, on first use, and kept for the rest of the process.
    static const CrcTable* table = [] {
      static CrcTable t;
      Crc32Table(&t);
      return &t;
    }();
    uint32_t actual = 0;
    if (!FileCrc32(*table, path.c_str(), &actual) || actual != expected) return false;
  }
  return true;
}

ConditionResult FileIsCondition(ScriptContext& context, const XmlNode* element, bool negated) {
  const char* name = Attribute(element, "name");
  const char* text = Attribute(element, "text");
  int size = AttributeInt(element, "size", -1);
  const char* crc = Attribute(element, "crc");
  // A name and at least one test are required. A size written as -1 counts as no size at all.
  if (!name || (!text && size == -1 && !crc)) {
    LogLine("Missing \"name\" or any of \"text\"|\"size\"|\"crc\" parameters in <FileIs>\n");
    return ConditionResult::kNotEvaluated;
  }
  return Outcome(FileIsTest(Join(context.TargetFolder, name), text, size, crc), negated);
}

ConditionResult RegistryExistsCondition(ScriptContext&, const XmlNode* element, bool negated) {
  std::wstring key, name;
  bool noBackslash;
  if (!RegistryValuePath(element, "RegistryExists", &key, &name, &noBackslash)) return ConditionResult::kNotEvaluated;
  RegKey h;
  // Querying with null buffers only checks that the value exists. A key that cannot be opened
  // counts as the value being absent.
  bool found = RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, h.put()) == ERROR_SUCCESS &&
               RegQueryValueExW(h.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  return Outcome(found, negated);
}

ConditionResult RegistryIsCondition(ScriptContext&, const XmlNode* element, bool negated) {
  const char *text, *dword;
  // The path is checked before the value kind, so a missing path gives the path message.
  if (!FindAttribute(element, "path")) {
    LogLine("Missing \"path\" parameter in <RegistryIs>\n");
    return ConditionResult::kNotEvaluated;
  }
  if (!OneValueKind(element, "RegistryIs", &text, &dword)) return ConditionResult::kNotEvaluated;
  std::wstring key, name;
  bool noBackslash;
  if (!RegistryValuePath(element, "RegistryIs", &key, &name, &noBackslash)) return ConditionResult::kNotEvaluated;
  RegKey h;
  bool equal = false;
  // A key that cannot be opened, a value of the other type or a string longer than 520 bytes
  // compares unequal.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, h.put()) == ERROR_SUCCESS) {
    if (dword) {
      DWORD value = 0;
      equal = ReadDwordValue(h.get(), name, &value) && value == DwordAttribute(dword);
    } else {
      std::wstring value;
      equal = ReadStringValue(h.get(), name, &value) && value == Wide(text);
    }
  }
  return Outcome(equal, negated);
}

ConditionResult ProcessRunningCondition(ScriptContext&, const XmlNode* element, bool negated) {
  const char* name = Attribute(element, "name");
  if (!name) {
    LogLine("Missing \"name\" parameter in <ProcessRunning>\n");
    return ConditionResult::kNotEvaluated;
  }
  std::wstring wanted = Wide(name);
  bool running = false;
  KernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snapshot) {
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more && !running;
         more = Process32NextW(snapshot.get(), &entry)) {
      // Only the part after the last backslash is compared. The comparison is exact and
      // case-sensitive, and the loop stops at the first match.
      const wchar_t* file = wcsrchr(entry.szExeFile, L'\\');
      running = wanted == (file ? file + 1 : entry.szExeFile);
    }
  }
  return Outcome(running, negated);
}

ConditionResult FeatureExistsCondition(ScriptContext&, const XmlNode* element, bool negated) {
  const char* name = Attribute(element, "name");
  if (!name) {
    LogLine("Missing \"name\" parameter in <FeatureExists>\n");
    return ConditionResult::kNotEvaluated;
  }
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // These are the standard CPUID leaf 1 bits: EDX bit 23 for MMX, 25 for SSE, 26 for SSE2 and ECX
  // bit 0 for SSE3.
  __get_cpuid(1, &eax, &ebx, &ecx, &edx);
  bool present;
  if (strcmp(name, "mmx") == 0) present = edx & (1u << 23);
  else if (strcmp(name, "sse") == 0) present = edx & (1u << 25);
  else if (strcmp(name, "sse2") == 0) present = edx & (1u << 26);
  else if (strcmp(name, "sse3") == 0) present = ecx & 1u;
  else {
    // An unknown feature is logged and treated as absent, so the negated form holds.
    LogLine("Unknown feature - %s\n", name);
    present = false;
  }
  return Outcome(present, negated);
}

ConditionResult MessageResultIsCondition(ScriptContext& context, const XmlNode* element, bool negated) {
  if (!FindAttribute(element, "value")) {
    LogLine("Missing \"value\" parameter in <MessageResultIs>\n");
    return ConditionResult::kNotEvaluated;
  }
  // Compared with the button that closed the last Message box. Before any Message it is 1, the
  // default in ScriptContext.
  return Outcome(AttributeInt(element, "value", 0) == context.MessageResult, negated);
}

// ---- commands that install files

// A file the script takes from the staging folder is one of the staged set,
// as it was staged; anything else is left alone (and a changed one is a
// problem). Without a set (a script run by hand) every file is taken.
bool StagedAsRecorded(ScriptContext& context, const std::wstring& source) {
  if (!context.Staged) return true;
  // The full staging folder is cut off the front. For example, source "C:\s\a\b.dll" under folder
  // "C:\s\" gives "a\b.dll". Any backslash left at the front is stripped before the lookup.
  // Callers have already confined the source to that folder, so the prefix is present.
  std::wstring relative = FullPath(source).substr(FullPath(context.SourceFolder).size());
  while (!relative.empty() && relative[0] == L'\\') relative.erase(0, 1);
  const StagedFile* expected = context.Staged->Find(relative);
  if (!expected) {
    // A file that was not staged is skipped without touching context.Error, whereas a changed file
    // below is recorded as a problem.
    LogLineW(L"!!! \"%s\" was not staged by an update check; left alone\n", source.c_str());
    return false;
  }
  DWORD error = CheckStagedFile(source.c_str(), *expected);
  if (error == ERROR_SUCCESS) return true;
  LogLineW(L"!!! %s is not the file that was staged (changed since); refused\n", source.c_str());
  AddProblem(context.Error, source, error);
  return false;
}

bool CopyCommand(ScriptContext& context, const XmlNode* element, bool comServer) {
  const char* name = Attribute(element, "name");
  if (!name) {
    LogLine("Missing \"name\" parameter in <CopyFile>\n");
    return false;
  }
  std::wstring source = Join(context.SourceFolder, name);
  // A name missing from the staging folder is skipped quietly.
  if (!Exists(source)) return false;
  std::wstring target = Join(context.TargetFolder, name);
  std::wstring backup = Join(context.BackupFolder, name);
  const char* command = comServer ? "CopyCOMComponent" : "CopyFile";
  // All three paths are checked before anything changes, so a refusal leaves no folders behind.
  if (!Confined(context, command, source, context.SourceFolder) ||
      !Confined(context, command, target, context.TargetFolder) ||
      !Confined(context, command, backup, context.BackupFolder))
    return false;
  if (!StagedAsRecorded(context, source)) return false;
  EnsureParentFolders(target);
  // Backup folders are made only when a target exists whose old bytes could be saved.
  if (Exists(target)) EnsureParentFolders(backup);
  InstallFile(context.Error, source, target, context.Journal, backup, comServer, true);
  // The only path that returns true is a file handed to InstallFile.
  return true;
}

bool CopyFileCommand(ScriptContext& context, const XmlNode* element) { return CopyCommand(context, element, false); }
bool CopyComCommand(ScriptContext& context, const XmlNode* element) { return CopyCommand(context, element, true); }

bool CopyEverythingCommand(ScriptContext& context, const XmlNode*) {
  std::wstring source = context.SourceFolder, target = context.TargetFolder, backup = context.BackupFolder;
  // The folder walk joins names with a backslash of its own.
  for (std::wstring* folder : {&source, &target, &backup})
    if (!folder->empty() && folder->back() == L'\\') folder->pop_back();
  // The staged set is passed on with the walk, as it is for single copies.
  InstallFolder(context.Error, source, target, context.Journal, backup, false, context.Staged);
  return false;
}

bool DuplicateFileCommand(ScriptContext& context, const XmlNode* element) {
  const char* name = Attribute(element, "name");
  const char* newName = Attribute(element, "newname");
  if (!name || !newName) {
    LogLine("Missing \"name\" or \"newname\" parameter in <DuplicateFile>\n");
    return false;
  }
  // Both the source and the copy lie in the target folder. The backup is named after the new name,
  // because only that file is overwritten.
  std::wstring source = Join(context.TargetFolder, name);
  if (!Exists(source)) return false;
  std::wstring target = Join(context.TargetFolder, newName);
  std::wstring backup = Join(context.BackupFolder, newName);
  if (!Confined(context, "DuplicateFile", source, context.TargetFolder) ||
      !Confined(context, "DuplicateFile", target, context.TargetFolder) ||
      !Confined(context, "DuplicateFile", backup, context.BackupFolder))
    return false;
  EnsureParentFolders(target);
  if (Exists(target)) EnsureParentFolders(backup);
  InstallFile(context.Error, source, target, context.Journal, backup, false, false);
  return false;
}

// ---- commands that change files without failing the run

bool DeleteFileCommand(ScriptContext& context, const XmlNode* element) {
  const char* name = Attribute(element, "name");
  if (!name || !*name) {
    LogLine("Missing \"name\" parameter in <DeleteFile>\n");
    return false;
  }
  std::wstring path = Join(context.TargetFolder, name);
  if (!Exists(path)) return false;
  if (!Confined(context, "DeleteFile", path, context.TargetFolder)) return false;
  // A name ending in a backslash names a folder. RemoveDirectoryW removes only an empty folder,
  // and nothing is saved or journaled for it.
  if (path.back() == L'\\') {
    if (!RemoveDirectoryW(path.c_str())) LogLineW(L"Cannot delete folder: %s\n", path.c_str());
    return false;
  }
  std::wstring backup = Join(context.BackupFolder, name), saved;
  if (!Confined(context, "DeleteFile", backup, context.BackupFolder)) return false;
  EnsureParentFolders(backup);
  LogLineW(L"delete: %s\n", path.c_str());
  // The file goes only once its bytes are saved and the deletion journaled.
  if (SaveOldBytes(context.Journal, path, backup, &saved) != ERROR_SUCCESS) {
    LogLineW(L"File copy error: %s -> %s\n", path.c_str(), saved.c_str());
    return false;
  }
  // The record is "-" plus the path, "*" and the saved copy. If it cannot be written, the file
  // stays.
  if (!Journal(context, L"-" + path + L"*" + saved + L"\n")) return false;
  // Clearing read-only and other attributes lets DeleteFileW remove the file.
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(path.c_str());
  return false;
}

bool CreateFileCommand(ScriptContext& context, const XmlNode* element) {
  const char* name = Attribute(element, "name");
  if (!name || !*name) {
    LogLine("Missing \"name\" parameter in <CreateFile>\n");
    return false;
  }
  std::wstring path = Join(context.TargetFolder, name);
  // A folder name may be the target folder itself; a file name must lie strictly inside it.
  if (!Confined(context, "CreateFile", path, context.TargetFolder, path.back() == L'\\')) return false;
  LogLineW(L"create: %s\n", path.c_str());
  // For a folder name, only EnsureParentFolders runs and nothing is written or journaled.
  if (path.back() == L'\\') {
    EnsureParentFolders(path);
    return false;
  }
  // An existing file is saved and recorded as "*path*saved" so a rollback can restore it. A new
  // file is recorded as "+path" so a rollback can remove it.
  if (Exists(path)) {
    std::wstring backup = Join(context.BackupFolder, name), saved;
    if (!Confined(context, "CreateFile", backup, context.BackupFolder)) return false;
    EnsureParentFolders(backup);
    if (SaveOldBytes(context.Journal, path, backup, &saved) != ERROR_SUCCESS) {
      LogLineW(L"File copy error: %s -> %s\n", path.c_str(), saved.c_str());
      return false;
    }
    if (!Journal(context, L"*" + path + L"*" + saved + L"\n")) return false;
  } else {
    EnsureParentFolders(path);
    if (!Journal(context, L"+" + path + L"\n")) return false;
  }
  const char* text = Attribute(element, "text");
  // Without a text attribute the file is written empty.
  if (WriteFileAtomically(path, text ? text : "", text ? strlen(text) : 0) != ERROR_SUCCESS)
    LogLineW(L"File creation error: %s\n", path.c_str());
  return false;
}

bool DropPluginsCacheCommand(ScriptContext& context, const XmlNode*) {
  // A cache file that is not there is ignored.
  DeleteFileW((context.TargetFolder + L"plugins\\$cache$.$p$").c_str());
  return false;
}

// ---- talking to the user and running programs

HWND Owner() { return BatchWindow ? BatchWindow : MainWindow; }

bool MessageCommand(ScriptContext& context, const XmlNode* element) {
  const char* text = Attribute(element, "text");
  if (!text) {
    LogLine("Missing \"text\" parameter in <Message>\n");
    return false;
  }
  // The type attribute defaults to 0, and the returned button is kept for MessageResultIs.
  context.MessageResult = ShowMessage(L"Tessary", Wide(text).c_str(), (UINT)AttributeInt(element, "type", 0));
  return false;
}

enum class ExecuteKind { kProgram, kConsole, kPlugin, kShell };

struct PluginCall {
  W5DLLFuncPtr entry;
  uint32_t second;
  uintptr_t parameter;
};

void CallPlugin(void* context) {
  PluginCall* call = static_cast<PluginCall*>(context);
  // The first call's answer chooses which of two codes the second call gets, together with the
  // script's param.
  uint32_t answer = CallPreservingStack(call->entry, 0x10, 0, 0);
  call->second = answer ? 0x24 : 0x1024;
  CallPreservingStack(call->entry, call->second, call->parameter, 5);
}

void ExecutePlugin(const std::wstring& path, const XmlNode* element) {
  // LOAD_WITH_ALTERED_SEARCH_PATH makes the plug-in's own folder part of the search for the DLLs
  // it depends on.
  Library library(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  if (!library) {
    LogLineW(L"Error in W5P execute (can't load w5p) - %s\n", path.c_str());
    return;
  }
  auto entry = reinterpret_cast<W5DLLFuncPtr>(reinterpret_cast<void*>(GetProcAddress(library.get(), kW5DLLFuncName)));
  if (!entry) {
    LogLineW(L"Error in W5P execute (no W5DLLFUNC) - %s\n", path.c_str());
    return;
  }
  PluginCall call{entry, 0, (uintptr_t)(intptr_t)AttributeInt(element, "param", 0)};
  uint32_t code = 0;
  // An exception reported by RunGuarded is logged, and the script continues.
  if (!RunGuarded(CallPlugin, &call, &code)) LogLineW(L"Exception in W5P execute - %s\n", path.c_str());
}

bool Execute(ScriptContext& context, const XmlNode* element, ExecuteKind kind) {
  const char* name = Attribute(element, "name");
  if (!name) {
    LogLine("Missing \"name\" parameter in <Execute>\n");
    return false;
  }
  std::wstring path = Join(context.TargetFolder, name);
  // A shell target may be a document or something else that is not a file under the target folder,
  // so only the other kinds require the file to exist.
  if (kind != ExecuteKind::kShell && !Exists(path)) return false;
  wchar_t saved[MAX_PATH] = {};
  // The current directory is switched to the target folder so that relative names resolve there.
  // It is restored afterwards only if the saved path fitted in MAX_PATH.
  DWORD savedLength = GetCurrentDirectoryW(MAX_PATH, saved);
  SetCurrentDirectoryW(context.TargetFolder.c_str());
  const char* param = Attribute(element, "param");
  // The path is quoted so that spaces in it survive. The param text is appended unquoted.
  std::wstring commandLine = L"\"" + path + L"\"";
  if (param) commandLine += L" " + Wide(param);
  LogLineW(L"execute: %s\n", commandLine.c_str());
  const char* wait = Attribute(element, "wait");
  bool waiting = wait && strcmp(wait, "yes") == 0;
  switch (kind) {
    case ExecuteKind::kProgram: {
      // CreateProcessW may write into its command line, so it gets a writable, null-terminated
      // copy.
      std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
      line.push_back(0);
      STARTUPINFOW start{};
      start.cb = sizeof start;
      PROCESS_INFORMATION process{};
      if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &process)) {
        // With wait="yes" the script blocks until the program exits. Otherwise the handles are
        // closed at once.
        if (waiting) WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
      } else {
        LogLineW(L"Cannot execute %s (%s)\n", commandLine.c_str(), SystemErrorString(GetLastError()).c_str());
      }
      break;
    }
    case ExecuteKind::kConsole:
      // When not waiting, the timeout passed to RunBatch is 0.
      RunBatch(commandLine, waiting ? INFINITE : 0);
      break;
    case ExecuteKind::kPlugin:
      ExecutePlugin(path, element);
      break;
    case ExecuteKind::kShell: {
      const char* action = Attribute(element, "action");
      // The shell is given the name as written, resolved against the current directory set above,
      // with the default action "open" and a hidden window.
      ShellExecuteW(Owner(), Wide(action ? action : "open").c_str(), Wide(name).c_str(), nullptr, nullptr, SW_HIDE);
      break;
    }
  }
  if (savedLength > 0 && savedLength < MAX_PATH) SetCurrentDirectoryW(saved);
  return false;
}

bool ExecuteCommand(ScriptContext& c, const XmlNode* e) { return Execute(c, e, ExecuteKind::kProgram); }
bool ExecuteConsoleCommand(ScriptContext& c, const XmlNode* e) { return Execute(c, e, ExecuteKind::kConsole); }
bool ExecuteW5PCommand(ScriptContext& c, const XmlNode* e) { return Execute(c, e, ExecuteKind::kPlugin); }
bool ExecuteShellCommand(ScriptContext& c, const XmlNode* e) { return Execute(c, e, ExecuteKind::kShell); }

// A value that the record of an added value would lose (another type, or a
// string too long to compare) is saved whole first, type and bytes, to a
// file of the backup folder; its record names that file, and a rollback
// writes it back as it was. Otherwise the value counts as added.
bool JournalAddedOrSaved(ScriptContext& context, HKEY key, const std::wstring& keyPath, const std::wstring& name) {
  // Without a journal, or when the value does not exist yet, an "&" record marks the value as
  // added.
  DWORD type = 0, size = 0;
  if (!context.Journal || RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
    return Journal(context, L"&" + keyPath + L"\\" + name + L"\n");
  // The saved file holds the 4-byte type followed by the value's bytes, so a rollback can restore
  // both.
  std::string saved(sizeof type + size, '\0');
  memcpy(&saved[0], &type, sizeof type);
  DWORD got = size;
  // A zero-length value needs no second read.
  if (size && RegQueryValueExW(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&saved[sizeof type]),
                               &got) != ERROR_SUCCESS)
    return false;
  saved.resize(sizeof type + got);
  // The process id and a counter that persists across calls form the file name. The loop skips
  // names that already exist, so an earlier file is never overwritten.
  static unsigned serial = 0;
  std::wstring file;
  do {
    file = context.BackupFolder + L"$registry$\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++serial) + L".val";
  } while (Exists(file));
  EnsureParentFolders(file);
  if (WriteFileAtomically(file, saved.data(), saved.size()) != ERROR_SUCCESS) {
    LogLineW(L"File creation error: %s\n", file.c_str());
    return false;
  }
  // The record is "=" plus key\name, "*" and the file holding the old value.
  return Journal(context, L"=" + keyPath + L"\\" + name + L"*" + file + L"\n");
}

bool SetRegistryCommand(ScriptContext& context, const XmlNode* element) {
  const char *text, *dword;
  // The path is checked before the value kind, so a missing path gives the path message.
  if (!FindAttribute(element, "path")) {
    LogLine("Missing \"path\" parameter in <SetRegistry>\n");
    return false;
  }
  if (!OneValueKind(element, "SetRegistry", &text, &dword)) return false;
  std::wstring key, name;
  bool noBackslash;
  if (!RegistryValuePath(element, "SetRegistry", &key, &name, &noBackslash)) {
    // Only the missing-backslash case is reported here; RegistryValuePath has already logged the
    // other failures.
    if (noBackslash) LogLineW(L"Suspicious regfolder - %s\n", key.c_str());
    return false;
  }
  RegKey h;
  bool created = false;
  // A key that cannot be opened is created. A new key has no old value, so the reads below are
  // skipped.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_ALL_ACCESS, h.put()) != ERROR_SUCCESS) {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, h.put(), nullptr) !=
        ERROR_SUCCESS) {
      LogLineW(L"Problems creating regfolder - %s\n", key.c_str());
      return false;
    }
    created = true;
  }
  // The journal entry is on disk before the value changes.
  bool journaled;
  if (dword) {
    DWORD value = DwordAttribute(dword), old = 0;
    // An existing DWORD equal to the new one leaves the value as it is: old 5 and new 5 writes
    // nothing and records nothing.
    bool isNumber = !created && ReadDwordValue(h.get(), name, &old);
    if (isNumber && old == value) return false;
    if (isNumber) {
      LogLineW(L"changed registry: %s\\%s\n", key.c_str(), name.c_str());
      // The old number is recorded in decimal after "#", for example "#Software\P\Opts\Mode*5".
      journaled = Journal(context, L"#" + key + L"\\" + name + L"*" + std::to_wstring(old) + L"\n");
    } else {
      LogLineW(L"added registry: %s\\%s\n", key.c_str(), name.c_str());
      journaled = JournalAddedOrSaved(context, h.get(), key, name);
    }
    // A failed journal write leaves the value unchanged.
    if (journaled)
      RegSetValueExW(h.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  } else {
    std::wstring value = Wide(text), old;
    bool isString = !created && ReadStringValue(h.get(), name, &old);
    if (isString && old == value) return false;
    if (isString) {
      LogLineW(L"changed registry: %s\\%s\n", key.c_str(), name.c_str());
      // The old string is recorded after "$" so a rollback can write it back.
      journaled = Journal(context, L"$" + key + L"\\" + name + L"*" + old + L"\n");
    } else {
      LogLineW(L"added registry: %s\\%s\n", key.c_str(), name.c_str());
      journaled = JournalAddedOrSaved(context, h.get(), key, name);
    }
    if (journaled)
      RegSetValueExW(h.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     (DWORD)((value.size() + 1) * sizeof(wchar_t)));
  }
  return false;
}

bool LogCommand(ScriptContext&, const XmlNode* element) {
  const char* text = Attribute(element, "text");
  if (!text) {
    LogLine("Missing \"text\" parameter in <Log>\n");
    return false;
  }
  LogLineW(L"ScriptLog: %s\n", Wide(text).c_str());
  return false;
}

// Each row gives a name, a flag set on the rows that change files, and either a condition or a
// command function.
const ScriptElement kElements[] = {
    {"CopyFile", true, nullptr, CopyFileCommand},
    {"CopyCOMComponent", true, nullptr, CopyComCommand},
    {"FileExists", false, FileExistsCondition, nullptr},
    {"FileIs", false, FileIsCondition, nullptr},
    {"RegistryExists", false, RegistryExistsCondition, nullptr},
    {"RegistryIs", false, RegistryIsCondition, nullptr},
    {"ProcessRunning", false, ProcessRunningCondition, nullptr},
    {"FeatureExists", false, FeatureExistsCondition, nullptr},
    {"MessageResultIs", false, MessageResultIsCondition, nullptr},
    {"CopyEverything", true, nullptr, CopyEverythingCommand},
    {"DeleteFile", true, nullptr, DeleteFileCommand},
    {"CreateFile", true, nullptr, CreateFileCommand},
    {"DuplicateFile", true, nullptr, DuplicateFileCommand},
    {"DropPluginsCache", true, nullptr, DropPluginsCacheCommand},
    {"Message", false, nullptr, MessageCommand},
    {"Execute", false, nullptr, ExecuteCommand},
    {"ExecuteConsole", false, nullptr, ExecuteConsoleCommand},
    {"ExecuteW5P", false, nullptr, ExecuteW5PCommand},
    {"ExecuteShell", false, nullptr, ExecuteShellCommand},
    {"SetRegistry", false, nullptr, SetRegistryCommand},
    {"Log", false, nullptr, LogCommand},
};
}  // namespace

// With a null element name, RegistryValuePath logs nothing. The key is split from the name the
// same way SetRegistry does it, for the current product.
bool ScriptRegistryValue(const XmlNode* element, std::wstring* value) {
  std::wstring key, name;
  bool noBackslash;
  if (!RegistryValuePath(element, nullptr, &key, &name, &noBackslash)) return false;
  *value = key + L"\\" + name;
  return true;
}

const ScriptElement* FindScriptElement(const char* name, bool* negated) {
  *negated = false;
  // An exact name is tried first, so a table entry whose own name began with "Not" would win over
  // the prefix.
  for (const ScriptElement& e : kElements)
    if (strcmp(e.name, name) == 0) return &e;
  // The prefix matches only conditions: "NotFileExists" gives FileExists with negated set, while
  // "NotLog" gives null.
  if (strncmp(name, "Not", 3) == 0)
    for (const ScriptElement& e : kElements)
      if (e.condition && strcmp(e.name, name + 3) == 0) {
        *negated = true;
        return &e;
      }
  return nullptr;
}

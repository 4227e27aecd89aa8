#include "plugins/plugin_config.h"

#include <algorithm>
#include <cwchar>
#include <unordered_map>
#include <vector>

#include "app/log.h"
#include "common/files.h"
#include "common/guid_text.h"
#include "common/handles.h"
#include "common/paths.h"
#include "common/text_case.h"
#include "common/wstring.h"
#include "plugins/config_text.h"
#include "plugins/products.h"

namespace {

std::wstring ConfigPath(const wchar_t* pluginsPath) {
  std::wstring path = pluginsPath ? pluginsPath : L"";
  AppendBackslash(path);
  return path + L"$plugin$.cfg";
}

std::string AnsiName(const wchar_t* name) {
  char buffer[kConfigNameBytes];
  WideToAnsi(name, buffer, sizeof buffer);
  return buffer;
}

std::string AnsiGuid(const GUID& guid) { return WideToAnsi(GuidToText(guid)); }

// Into the log file of an unattended run and the Log tab of an interactive one.
void ReportNotSaved(const std::wstring& path, const std::wstring& reason) {
  wchar_t line[1024];
  _snwprintf(line, 1024, L"!Plug-in settings not saved: \"%ls\": %ls", path.c_str(), reason.c_str());
  line[1023] = 0;
  LogLineW(L"%ls\n", line);
  AddLogLine(line);
}

std::wstring ReasonFor(const std::wstring& path, DWORD error) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) return L"the file is read-only";
  std::wstring text = SystemErrorString(error);
  if (text.empty()) text = L"error " + std::to_wstring(error);
  return text;
}

DisabledEntries CollectDisabled() {
  DisabledEntries entries;
  for (size_t i = 0; i < RecordCount(); ++i) {
    const PluginRecord* plugin = RecordAt(i);
    if (!plugin->Enabled) entries.plugins.push_back(AnsiName(plugin->FileName.c_str()));
  }
  // Disabling a plug-in keeps its file types' own states, so every plug-in's
  // types are listed, enabled plug-in or not.
  for (size_t i = 0; i < RecordCount(); ++i)
    for (const auto& type : RecordAt(i)->FileTypes)
      if (!type->Enabled) entries.fileTypes.push_back({AnsiName(type->TypeName.c_str()), AnsiGuid(type->TypeGuid)});
  return entries;
}

// The distinct items of an extension text, case folded. Items are the pieces
// between commas, blanks and empty pieces included; they are compared whole
// however long they are.
std::vector<std::wstring> ExtensionItems(const wchar_t* text) {
  std::vector<std::wstring> items;
  std::wstring all = text ? text : L"";
  size_t start = 0;
  for (;;) {
    size_t comma = all.find(L',', start);
    std::wstring item = all.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start);
    items.push_back(FileNameUpper(std::move(item)));
    if (comma == std::wstring::npos) break;
    start = comma + 1;
  }
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  return items;
}

bool Counts(const PluginRecord& plugin, const FileTypeRecord& type) { return plugin.Enabled && type.Enabled; }

}  // namespace

bool ReadPluginConfig(const wchar_t* pluginsPath, std::string& text) {
  text.clear();
  const std::wstring path = ConfigPath(pluginsPath);
  FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size)) return false;
  if ((uint64_t)size.QuadPart > kMaxConfigBytes) {
    // The probe thread may be reading: the Log tab, not the log file.
    wchar_t line[1024];
    _snwprintf(line, 1024, L"!\"%ls\" is larger than %lu bytes; only its beginning is read", path.c_str(),
               (unsigned long)kMaxConfigBytes);
    line[1023] = 0;
    AddLogLine(line);
  }
  text.resize((size_t)std::min<uint64_t>((uint64_t)size.QuadPart, kMaxConfigBytes));
  size_t done = 0;
  while (done < text.size()) {
    DWORD got = 0;
    if (!ReadFile(file.get(), &text[done], (DWORD)(text.size() - done), &got, nullptr)) {
      text.clear();
      return false;
    }
    if (got == 0) break;  // shrank while we read: keep what is there
    done += got;
  }
  text.resize(done);
  return true;
}

bool IsPluginDisabled(const std::string* configText, const wchar_t* fileName) {
  if (!configText || !fileName) return false;
  return ConfigNamesPlugin(*configText, AnsiName(fileName));
}

bool IsFileTypeDisabled(const std::string* configText, const GUID& typeGuid) {
  if (!configText) return false;
  return ConfigDisablesFileType(*configText, AnsiGuid(typeGuid));
}

bool WritePluginConfig(const wchar_t* pluginsPath) {
  const std::wstring path = ConfigPath(pluginsPath);
  const std::string text = FormatConfigText(CollectDisabled());
  if (text.empty()) {
    if (DeleteFileW(path.c_str())) return true;
    DWORD error = GetLastError();
    // No file in an existing folder already means "nothing disabled".
    DWORD folder = GetFileAttributesW(pluginsPath ? pluginsPath : L"");
    if (error == ERROR_FILE_NOT_FOUND && folder != INVALID_FILE_ATTRIBUTES && (folder & FILE_ATTRIBUTE_DIRECTORY))
      return true;
    ReportNotSaved(path, ReasonFor(path, error));
    return false;
  }
  ReplacementFile file;
  if (!file.Create(path.c_str())) {
    ReportNotSaved(path, ReasonFor(path, GetLastError()));
    return false;
  }
  if (!file.Write(text.data(), text.size()) || !file.Commit()) {
    DWORD error = GetLastError();
    ReportNotSaved(path, ReasonFor(path, error));
    return false;
  }
  return true;
}

bool WriteConfig() { return WritePluginConfig(CurrentPluginsPath()); }

void UpdateExtensionConflicts() {
  // Each item counted once per enabled type: a type conflicts when one of its
  // items is counted for some other type too. Linear in the number of types,
  // where comparing every pair would be quadratic after each probed plug-in.
  std::unordered_map<std::wstring, int> users;
  std::vector<std::vector<std::wstring>> items;
  for (size_t i = 0; i < RecordCount(); ++i)
    for (const auto& type : RecordAt(i)->FileTypes) {
      items.push_back(Counts(*RecordAt(i), *type) ? ExtensionItems(type->Extensions.c_str())
                                                  : std::vector<std::wstring>());
      for (const std::wstring& item : items.back()) ++users[item];
    }
  const ProbeHooks& hooks = CurrentProbeHooks();
  size_t n = 0;
  for (size_t i = 0; i < RecordCount(); ++i)
    for (const auto& type : RecordAt(i)->FileTypes) {
      bool conflict = false;
      for (const std::wstring& item : items[n])
        if (users[item] > 1) conflict = true;
      ++n;
      if (conflict == type->ExtensionConflict) continue;
      type->ExtensionConflict = conflict;
      if (hooks.redrawFileFormatRow) hooks.redrawFileFormatRow(type.get());
    }
}

bool SetPluginEnabled(PluginRecord& plugin, bool enabled) {
  const bool was = plugin.Enabled;
  plugin.Enabled = enabled;
  const bool saved = WriteConfig();
  if (!saved) plugin.Enabled = was;
  UpdateExtensionConflicts();
  return saved;
}

bool SetFileTypeEnabled(FileTypeRecord& fileType, bool enabled) {
  const bool was = fileType.Enabled;
  fileType.Enabled = enabled;
  const bool saved = WriteConfig();
  if (!saved) fileType.Enabled = was;
  UpdateExtensionConflicts();
  return saved;
}

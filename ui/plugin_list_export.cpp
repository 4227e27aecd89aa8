#include "ui/plugin_list_export.h"

#include <commdlg.h>

#include <cstdio>
#include <cwchar>

#include "app/globals.h"
#include "app/log.h"
#include "common/handles.h"
#include "common/wstring.h"
#include "plugins/plugin_list_text.h"
#include "plugins/probe.h"
#include "plugins/products.h"
#include "plugins/version_info.h"

namespace {

// The value of an attribute of one "<file .../>" element; false when absent
// or without its closing quote.
bool Attribute(const std::wstring& element, const wchar_t* name, std::wstring* value) {
  // The key carries the opening quote, and the first place it occurs in the element wins.
  std::wstring key = std::wstring(name) + L"=\"";
  size_t at = element.find(key);
  if (at == std::wstring::npos) return false;
  size_t start = at + key.size();
  size_t end = element.find(L'"', start);
  if (end == std::wstring::npos) return false;
  *value = element.substr(start, end - start);
  return true;
}

// The dependency's path: beside the plug-ins, or beside their folder for "..\".
std::wstring ResolveDependency(const std::wstring& name) {
  std::wstring base = CurrentPluginsPath();
  // Example: base "C:\A\Plugins" gains a trailing backslash (13 chars); for "..\x.dll" the search
  // starts at index 11, before that backslash, and finds index 4, so base becomes "C:\A" and rest
  // "\x.dll", giving "C:\A\x.dll".
  if (base.empty() || base.back() != L'\\') base += L'\\';
  std::wstring rest = name;
  if (rest.compare(0, 3, L"..\\") == 0) {
    size_t cut = base.find_last_of(L'\\', base.size() >= 2 ? base.size() - 2 : 0);
    if (cut != std::wstring::npos) base.resize(cut);
    rest = rest.substr(2);
  }
  return base + rest;
}

void LookUp(DependencyFile* file) {
  std::wstring path = ResolveDependency(file->name);
  WIN32_FILE_ATTRIBUTE_DATA data;
  // A missing path or a directory leaves found false and size, time and version unset.
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return;
  file->found = true;
  // Only the low 32 bits of the size are kept.
  file->size = static_cast<int32_t>(data.nFileSizeLow);
  file->created = data.ftCreationTime;
  WString version;
  // FileVersion is read only for library entries.
  if (file->library && ReadVersionStrings(path.c_str(), L"FileVersion", &version, nullptr, nullptr, nullptr) &&
      version.IsSet())
    file->version = version.str();
}

struct Element {
  bool imported = false;
  std::wstring text;  // the imported text, or the <file .../> element
};

// The elements of a dependency text in order: "<file" up to the next "/>",
// and "<ufsh t=\"" up to the quote before "/>".
std::vector<Element> Elements(const std::wstring& text) {
  std::vector<Element> elements;
  size_t pos = 0;
  while (true) {
    size_t start = text.find(L"<file", pos);
    size_t ufsh = text.find(L"<ufsh t=\"", pos);
    if (start == std::wstring::npos && ufsh == std::wstring::npos) break;
    // Whichever element starts first is taken; 9 is the length of the "<ufsh t=\"" prefix.
    if (ufsh != std::wstring::npos && (start == std::wstring::npos || ufsh < start)) {
      size_t from = ufsh + 9, end = text.find(L"\"/>", from);
      // An imported text with no closing "\"/>" ends parsing, and any later elements are dropped.
      if (end == std::wstring::npos) break;
      elements.push_back({true, text.substr(from, end - from)});
      pos = end + 3;
      continue;
    }
    size_t end = text.find(L"/>", start);
    // A file element with no "/>" takes the rest of the text, and pos moves to the end so the loop
    // stops.
    elements.push_back({false, text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start)});
    pos = end == std::wstring::npos ? text.size() : end + 2;
  }
  return elements;
}

// A <file .../> element with its name; false when it has none.
bool FileElement(const std::wstring& element, DependencyFile* file, std::wstring* desc, bool* hasDesc) {
  std::wstring type;
  if (!Attribute(element, L"name", &file->name)) return false;
  Attribute(element, L"type", &type);
  // Types are matched by prefix, so any type starting with "library" counts as a library.
  file->library = type.compare(0, 7, L"library") == 0;
  file->folder = type.compare(0, 6, L"folder") == 0;
  if (!file->folder) LookUp(file);
  // The description is read only when the caller asks for it.
  if (desc) *hasDesc = Attribute(element, L"desc", desc);
  return true;
}

std::string Narrow(const wchar_t* text, size_t bytes) {
  std::string buffer(bytes, '\0');
  WideToAnsi(text, &buffer[0], bytes);
  // The buffer is cut at the first NUL so the fixed size leaves no trailing zeros.
  buffer.resize(strlen(buffer.c_str()));
  return buffer;
}

}  // namespace

std::vector<DependencyFile> DependencyFiles(const std::wstring& text) {
  std::vector<DependencyFile> files;
  for (const Element& e : Elements(text)) {
    DependencyFile file;
    // Imported texts and elements without a name are skipped.
    if (!e.imported && FileElement(e.text, &file, nullptr, nullptr)) files.push_back(std::move(file));
  }
  return files;
}

std::vector<std::wstring> DependencyTexts(const std::wstring& text) {
  std::vector<std::wstring> texts;
  for (const Element& e : Elements(text)) {
    if (e.imported) {
      texts.push_back(e.text);
      continue;
    }
    DependencyFile file;
    std::wstring desc;
    bool hasDesc = false;
    if (!FileElement(e.text, &file, &desc, &hasDesc)) continue;
    std::wstring type;
    Attribute(e.text, L"type", &type);
    bool config = type.compare(0, 6, L"config") == 0;
    // The kind is chosen in order: library, then config, then folder, otherwise data file. The
    // config test is made here because DependencyFile has no flag for it.
    std::wstring item = file.library ? L"Library \"" : config ? L"Configuration file \"" : file.folder ? L"Folder \"" : L"Data file \"";
    item += file.name + L"\"";
    if (!file.folder) {
      item += L" - ";
      if (file.found) {
        if (!file.version.empty()) item += FormatWide(L"Version %s - ", file.version.c_str());
        SYSTEMTIME created;
        FileTimeToSystemTime(&file.created, &created);
        // The creation time is shown as day/month/year, converted from the FILETIME without a
        // local-time step.
        item += FormatWide(L"%d bytes, %02d/%02d/%04d", static_cast<int>(file.size), created.wDay, created.wMonth,
                       created.wYear);
      } else {
        item += L"not found";
      }
    }
    if (hasDesc) item += L" (" + desc + L")";
    texts.push_back(item);
  }
  return texts;
}

std::string PluginListText(const ProductRecord* product, const wchar_t* pluginsPath) {
  // Every header line starts with ';'.
  std::string text = std::string(";Plugin list generated by Tessary ") + kVersionString + "\r\n";
  if (product) {
    char line[512];
    // The product name and version are narrowed into at most 260 and 100 bytes.
    snprintf(line, sizeof line, ";%s %s (Api 0x%X-0x%X)\r\n", Narrow(product->Name.c_str(), 260).c_str(),
             Narrow(product->Version.c_str(), 100).c_str(), static_cast<unsigned>(product->MinApiVersion),
             static_cast<unsigned>(product->MaxApiVersion));
    text += line;
  }
  text += ";" + Narrow(pluginsPath, 260) + "\r\n";
  // Records are written in index order, each followed by its non-folder dependency lines.
  for (size_t i = 0; i < RecordCount(); ++i) {
    const PluginRecord& record = *RecordAt(i);
    ListedPlugin line;
    line.name = WideToAnsi(record.FileName.str());
    line.enabled = record.Enabled;
    line.size = record.FileSize;
    line.timeHigh = record.FileTime.dwHighDateTime;
    line.timeLow = record.FileTime.dwLowDateTime;
    line.loadStatus = static_cast<uint32_t>(record.LoadStatus);
    line.exceptionFlags = record.ExceptionFlags;
    line.apiVersion = record.ApiVersion;
    line.version = WideToAnsi(record.VersionText.str());
    text += FormatPluginLine(line) + "\r\n";
    for (const DependencyFile& file : DependencyFiles(record.Dependencies.str())) {
      if (file.folder) continue;
      text += FormatDependencyLine(WideToAnsi(file.name), file.found, file.size, WideToAnsi(file.version)) + "\r\n";
    }
  }
  return text;
}

bool AskListFilePath(HWND owner, wchar_t* path, DWORD chars, bool save) {
  OPENFILENAMEW dialog = {};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = L"Text Files (*.txt)\0*.txt\0All Files (*.*)\0*.*\0";
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = path;
  dialog.nMaxFile = chars;
  dialog.lpstrDefExt = L"txt";
  // Saving asks before overwriting a file; opening needs a file that already exists.
  dialog.Flags = OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
  return save ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog);
}

void GeneratePluginsList(HWND owner) {
  // The buffer holds the proposed name and receives the chosen path.
  wchar_t path[1024] = L"MyPluginsList.txt";
  if (!AskListFilePath(owner, path, 1024, true)) return;
  const std::string text = PluginListText(CurrentProduct(), CurrentPluginsPath());
  // No sharing is allowed, and CREATE_ALWAYS truncates any existing file.
  FileHandle file(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  const bool opened = static_cast<bool>(file);
  // A short write counts as a failure.
  bool ok = opened && WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
            written == text.size();
  // The handle is closed first, because the exclusive open would block the delete that follows.
  file.reset();
  if (!ok) {
    if (opened) DeleteFileW(path);  // no half-written list
    ShowError(L"Can't save file");
  }
}

// The plug-in list file seen from the main window: writing it ("Generate
// Plugins List...") and the dependency texts that both the file and the
// "Dependencies" group of the details tree are made from. UI thread only.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

// One dependency, resolved beside the current plug-ins path ("..\" names
// the folder above it).
struct DependencyFile {
  std::wstring name;
  bool library = false, folder = false;
  bool found = false;
  int32_t size = 0;
  FILETIME created{};
  std::wstring version;  // a found library's "FileVersion", else empty
};

// The <file .../> elements of a dependency text that have a name, resolved;
// folders are listed but not looked up.
std::vector<DependencyFile> DependencyFiles(const std::wstring& text);
// The texts of the "Dependencies" group: one per <file .../> element with a
// name, and one per imported <ufsh t="..."/> element, in text order.
std::vector<std::wstring> DependencyTexts(const std::wstring& text);

// The whole list file for the record store's records, the current product
// (may be null) and the plug-ins path, with CR LF line ends, ANSI.
struct ProductRecord;
std::string PluginListText(const ProductRecord* product, const wchar_t* pluginsPath);

// The open or save box for a list file (text files first); false when the
// user cancels. `path` holds the proposed name and receives the chosen one.
bool AskListFilePath(HWND owner, wchar_t* path, DWORD chars, bool save);

// Asks where to save and writes the list there; "Can't save file" when it
// cannot be written.
void GeneratePluginsList(HWND owner);

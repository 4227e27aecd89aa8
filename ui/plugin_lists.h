// The Modules, Plugins and File Formats lists and the two detail trees:
// columns, rows, details, check boxes, sorting, row colours and the jumps
// between the tabs. UI thread only.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <string>

struct PluginRecord;
struct FileTypeRecord;

enum class ListKind { kModules, kPlugins, kFormats };

// Inserts the list's columns with their stored widths; the advanced columns
// of the Modules and Plugins lists only with `advanced`.
void CreateListColumns(HWND list, ListKind kind, bool advanced);
// Writes the width of every existing column of the lists to the settings.
void SaveColumnWidths(bool modulesAndPlugins, bool formats);
void DeleteAllColumns(HWND list);

void AddRecordToLists(PluginRecord* record);
void AddFileTypesToList(PluginRecord* record);
void ShowRecordDetails(PluginRecord* record);
void ClearLists();
void ClearDetailTrees();
void RedrawFileFormatRow(FileTypeRecord* fileType);

// WM_NOTIFY of a list, a detail tree or a list header. True when handled;
// `result` is then the notification's answer.
bool HandleListNotify(const NMHDR* header, LRESULT* result);

// Texts of the lists, also used by the plug-in list export.
std::wstring VersionColumnText(const PluginRecord& record);
std::wstring DescriptionColumnText(const PluginRecord& record);
const wchar_t* FileTypeKindName(unsigned flags);
const char* ExtensionKindName(unsigned kind);
// The detail tree text of a file type: "name [ext]" with its Import/Export.
std::wstring FileTypeDetailText(const FileTypeRecord& fileType);

/*
 * Fills and keeps the Modules, Plugins and File Formats lists and the two detail trees from
 * plug-in and file-type records. Each record pointer is stored as its row's or tree item's lParam,
 * and sorting, check-box handling, colouring and the jumps between tabs all read the record back
 * from the control through it. AddRecordToLists places a record's row in name order and then adds
 * its file types to the File Formats list; ShowRecordDetails rebuilds the matching detail tree
 * whenever a record row gains focus. HandleListNotify routes WM_NOTIFY from the lists and trees to
 * these handlers. Column widths move between the ColumnSpec tables and Settings, and the sort
 * column and direction live in two file-level SortState values: one shared by both record lists,
 * one for the format list.
 */
#include "ui/plugin_lists.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <cwctype>

#include "app/globals.h"
#include "app/log.h"
#include "common/paths.h"
#include "common/versions.h"
#include "common/wstring.h"
#include "plugins/plugin_config.h"
#include "plugins/probe.h"
#include "plugins/products.h"
#include "plugins/version_info.h"
#include "ui/main_window.h"
#include "ui/plugin_list_export.h"
#include "ui/view_state.h"
#include "ui/visible_text.h"

namespace {

// One column of a list: its header, the settings value that stores its width, the width used when
// none is stored, whether it exists only in the advanced view, and right alignment.
struct ColumnSpec {
  const wchar_t* header;
  const wchar_t* widthValue;
  int defaultWidth;
  bool advanced;
  bool right;
};

// A table's index is the column's sub-item number. The advanced columns come last, so without the
// advanced view the columns that exist are a prefix of the table, which SaveColumnWidths relies
// on.
const ColumnSpec kPluginColumns[] = {
    {L"Plugin", L"ColumnFilename", 150, false, false},  {L"Description", L"ColumnPlginfo", 300, false, false},
    {L"Version", L"ColumnPlgversion", 100, false, false}, {L"Size", L"ColumnFilesize", 90, true, true},
    {L"Date", L"ColumnFiledate", 80, true, false},      {L"API", L"ColumnPlgapi", 50, true, false},
};
// Module comes first and Plugin third; AddRecordToLists writes Version at 3 and the advanced cells
// at 4 to 6 to match this order.
const ColumnSpec kModuleColumns[] = {
    {L"Module", L"MModuleName", 150, false, false},      {L"Description", L"MColumnPlginfo", 300, false, false},
    {L"Plugin", L"MColumnFilename", 150, false, false},   {L"Version", L"MColumnPlgversion", 100, false, false},
    {L"Size", L"MColumnFilesize", 90, true, true},        {L"Date", L"MColumnFiledate", 80, true, false},
    {L"API", L"MColumnPlgapi", 50, true, false},
};
// No format column is advanced: CreateListColumns inserts every one of them.
const ColumnSpec kFormatColumns[] = {
    {L"File Format", L"ColumnFFTypeName", 200, false, false}, {L"Extension", L"ColumnFFExtension", 100, false, false},
    {L"Type", L"ColumnFFType", 60, false, false},             {L"Import", L"ColumnFFImport", 50, false, false},
    {L"Export", L"ColumnFFExport", 50, false, false},         {L"Plugin", L"ColumnFFPlugin", 100, false, false},
};

// Which list's columns a list has, and how many of them exist.
void ColumnsOf(ListKind kind, const ColumnSpec** specs, int* count) {
  // Any kind other than Modules or Plugins gets the format table. The counts must match the array
  // lengths above.
  switch (kind) {
    case ListKind::kModules:
      *specs = kModuleColumns;
      *count = 7;
      break;
    case ListKind::kPlugins:
      *specs = kPluginColumns;
      *count = 6;
      break;
    default:
      *specs = kFormatColumns;
      *count = 6;
      break;
  }
}

// A stored width below 10 pixels, zero or negative included, is read as 10: a stored 0 gives 10, a
// stored 120 gives 120.
int ReadWidth(const wchar_t* name, int def) { return std::max(10, Settings.ReadInt(name, def)); }

// The Version column's first width fits the longest text it shows for a
// plug-in that faulted, in the list's own font.
int DefaultWidth(HWND list, const ColumnSpec& spec) {
  if (wcscmp(spec.header, L"Version") != 0) return spec.defaultWidth;
  std::wstring longest = ExceptionText(0xC0000005);
  // LVM_GETSTRINGWIDTHW measures with the list's current font, so the result fits only if that
  // font is set before the columns are inserted. A text 130 pixels wide gives max(100, 146) = 146.
  int text = static_cast<int>(SendMessageW(list, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(longest.c_str())));
  // The list leaves a margin on both sides of a cell's text.
  return std::max(spec.defaultWidth, text + 16);
}

// `position` is where the column appears and `subItem` is the cell index that SetCell uses. The
// measured default is only a fallback for ReadWidth when no width is stored.
void InsertColumn(HWND list, int position, int subItem, const ColumnSpec& spec) {
  LVCOLUMNW column = {};
  column.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
  column.fmt = spec.right ? LVCFMT_RIGHT : LVCFMT_LEFT;
  column.cx = ReadWidth(spec.widthValue, DefaultWidth(list, spec));
  column.pszText = const_cast<wchar_t*>(spec.header);
  column.iSubItem = subItem;
  SendMessageW(list, LVM_INSERTCOLUMNW, position, reinterpret_cast<LPARAM>(&column));
}

// Counts the header's items, which are the columns actually inserted; a list without a header
// counts 0.
int ColumnCount(HWND list) {
  HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
  return header ? static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
}

// Every text of the lists and trees passes through WithVisibleControls: most
// come from plug-ins.
void SetCell(HWND list, int row, int column, const wchar_t* text) {
  std::wstring shown = WithVisibleControls(text);
  LVITEMW item = {};
  item.iSubItem = column;
  item.pszText = const_cast<wchar_t*>(shown.c_str());
  // The control copies the text, so `shown` may be freed once the call returns.
  SendMessageW(list, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
}

// State image 2 shows a checked box and 1 an empty one. Changing only the state image leaves
// selection and focus alone, but it raises LVN_ITEMCHANGED; the handlers ignore it when the
// record's Enabled already matches.
void SetCheck(HWND list, int row, bool checked) {
  LVITEMW item = {};
  item.stateMask = LVIS_STATEIMAGEMASK;
  item.state = INDEXTOSTATEIMAGEMASK(checked ? 2 : 1);
  SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
}

// A state image other than 1 (unchecked) counts as checked.
bool IsChecked(UINT state) { return ((state & LVIS_STATEIMAGEMASK) >> 12) != 1; }

// A row that does not exist, -1 or past the end included, gives 0, which every caller treats as no
// record.
LPARAM RowData(HWND list, int row) {
  LVITEMW item = {};
  item.mask = LVIF_PARAM;
  item.iItem = row;
  if (!SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return 0;
  return item.lParam;
}

// The first column's text of a row, from its record.
const wchar_t* FirstColumnText(HWND list, LPARAM data) {
  // A row without a record sorts as the empty string.
  if (!data) return L"";
  // What an lParam points to depends on the list: a FileTypeRecord in the format list, a
  // PluginRecord in the other two.
  if (list == View.formatList) return reinterpret_cast<FileTypeRecord*>(data)->TypeName.c_str();
  const auto* record = reinterpret_cast<PluginRecord*>(data);
  return list == View.moduleList ? record->ModuleName.c_str() : record->FileName.c_str();
}

// Where an ascending sort by the first column places a new row: before the
// first row whose text is not less, ignoring case. The lists place their rows
// so themselves rather than by the control's sorted style, which compares
// with every row: thousands of file types made that the slowest part of a fill.
int SortedPosition(HWND list, const wchar_t* text) {
  // Binary search over the current rows, which must already be in ascending case-insensitive
  // order. With rows "a", "c", "e" and text "d": middle 1 ("c" < "d") sets low to 2, middle 2 ("e"
  // not less) sets high to 2, so the row goes in at 2.
  int low = 0, high = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  while (low < high) {
    int middle = low + (high - low) / 2;
    // Compares the records' own texts, not the texts shown after WithVisibleControls.
    if (lstrcmpiW(FirstColumnText(list, RowData(list, middle)), text) < 0)
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}

// The position comes from the raw text but the shown text is stored. An image below 0 leaves the
// row's image unset. Returns the new row's index, or -1 when the insert fails.
int InsertSortedRow(HWND list, const wchar_t* text, LPARAM data, int image) {
  std::wstring shown = WithVisibleControls(text);
  LVITEMW item = {};
  item.mask = LVIF_TEXT | LVIF_PARAM | (image >= 0 ? LVIF_IMAGE : 0);
  item.iItem = SortedPosition(list, text);
  item.pszText = const_cast<wchar_t*>(shown.c_str());
  item.lParam = data;
  item.iImage = image;
  return static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

// Searches by lParam from the first row; -1 when no row holds `data`.
int FindRow(HWND list, LPARAM data) {
  LVFINDINFOW find = {};
  find.flags = LVFI_PARAM;
  find.lParam = data;
  return static_cast<int>(SendMessageW(list, LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));
}

// Giving a record row the focus raises LVN_ITEMCHANGED, so OnRecordItemChanged also fills that
// list's detail tree.
void SelectRow(HWND list, int row) {
  LVITEMW item = {};
  item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  item.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
  SendMessageW(list, LVM_ENSUREVISIBLE, row, FALSE);
}

// A null parent inserts at the root. The expanded state is sent only when asked for, so groups
// open while leaves keep the tree's default. Only file-format leaves carry a non-zero lParam,
// which JumpToFileType needs.
HTREEITEM AddTreeItem(HWND tree, HTREEITEM parent, const wchar_t* text, int image, LPARAM data, bool expanded) {
  std::wstring shown = WithVisibleControls(text);
  TVINSERTSTRUCTW insert = {};
  insert.hParent = parent ? parent : TVI_ROOT;
  insert.hInsertAfter = TVI_LAST;
  insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM | (expanded ? TVIF_STATE : 0);
  insert.item.pszText = const_cast<wchar_t*>(shown.c_str());
  insert.item.iImage = insert.item.iSelectedImage = image;
  insert.item.lParam = data;
  insert.item.state = insert.item.stateMask = expanded ? TVIS_EXPANDED : 0;
  return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
}

// --- Dependencies -------------------------------------------------------
void AddDependencyItems(HWND tree, HTREEITEM group, const std::wstring& text) {
  // Dependency items get image 5 and lParam 0, so a double-click on them jumps nowhere.
  for (const std::wstring& item : DependencyTexts(text)) AddTreeItem(tree, group, item.c_str(), 5, 0, false);
}

// The system's text for a failed load. Some of those texts have a place for
// the file ("%1"), which the system leaves to us: the plug-in's path.
std::wstring LoadErrorText(const PluginRecord& record) {
  // For a failed load, ApiVersion is what is passed to SystemErrorString as the error number.
  std::wstring message = SystemErrorString(record.ApiVersion);
  // Line breaks become spaces so the message fits on one tree line.
  for (wchar_t& c : message)
    if (c == L'\r' || c == L'\n') c = L' ';
  std::wstring file = CurrentPluginsPath();
  DWORD attributes = GetFileAttributesW(file.c_str());
  // When the plug-ins path is a folder, the plug-in's full path replaces "%1".
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    AppendBackslash(file);
    file += record.FileName.str();
  } else {
    file = record.FileName.str();  // a list file's record: no folder to name
  }
  // With "Cannot load %1." and a file "C:\p\x.w5p", "%1" is replaced at 12 and the search resumes
  // after the inserted path, so a "%1" inside the path is never replaced again.
  for (size_t at = message.find(L"%1"); at != std::wstring::npos; at = message.find(L"%1", at)) {
    if (at + 2 < message.size() && iswdigit(message[at + 2])) {  // "%10" is another place
      at += 2;
      continue;
    }
    message.replace(at, 2, file);
    at += file.size();
  }
  return message;
}

// --- Sorting --------------------------------------------------------------
struct SortState {
  // Column -1 until the first click, so the first click on any column sorts ascending. A click on
  // another column keeps the current direction; only a repeated click on the same column flips it.
  int column = -1;
  bool descending = false;
};
// g_recordSort serves both the Plugins and the Modules list, so a click on one list's column flips
// the direction when the other list last sorted by the same index.
SortState g_recordSort, g_formatSort;

// Case-insensitive three-way comparison; 265 gives the same -1, 0 or 1 result for numbers.
int CompareText(const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()); }
int CompareUnsigned(uint64_t a, uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// Compares the Version column's fault or version text with CompareVersions. It does not look at
// LoadStatus, so the status texts VersionColumnText shows for unloaded plug-ins take no part.
int CompareVersionColumn(const PluginRecord& a, const PluginRecord& b) {
  std::wstring va = (a.ExceptionFlags & kFaultVersionText) ? ExceptionText(a.ExceptionCode) : a.VersionText.str();
  std::wstring vb = (b.ExceptionFlags & kFaultVersionText) ? ExceptionText(b.ExceptionCode) : b.VersionText.str();
  return CompareVersions(va.c_str(), vb.c_str());
}

// Joins the two 32-bit halves into one 64-bit tick count so times order as plain numbers.
uint64_t FileTimeValue(const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

int CompareRecords(const PluginRecord& a, const PluginRecord& b, int column, bool modules) {
  // The Modules list has the module name in front; its other columns follow
  // the Plugins list's order with the file name moved to column 2.
  if (modules) {
    if (column == 0) return CompareText(a.ModuleName.str(), b.ModuleName.str());
    if (column == 2) return CompareText(a.FileName.str(), b.FileName.str());
    if (column > 2) column -= 1;  // 3 version, 4 size, 5 date, 6 API → 2, 3, 4, 5
  } else if (column == 0) {
    return CompareText(a.FileName.str(), b.FileName.str());
  }
  // A column outside 0 to 5 compares equal, leaving those rows' order to the control.
  switch (column) {
    case 1: return CompareText(DescriptionColumnText(a), DescriptionColumnText(b));
    case 2: return CompareVersionColumn(a, b);
    case 3: return CompareUnsigned(a.FileSize, b.FileSize);
    case 4: return CompareUnsigned(FileTimeValue(a.FileTime), FileTimeValue(b.FileTime));
    case 5: return CompareUnsigned(a.ApiVersion, b.ApiVersion);
  }
  return 0;
}

// Passed by address as LVM_SORTITEMS's argument. SendMessageW returns only after the sort, so
// SortList's local copy outlives every comparison.
struct SortArgs {
  int column;
  bool descending;
  bool modules;
};

// The control passes the two rows' lParams, which here are PluginRecords; descending order negates
// the result.
int CALLBACK CompareRecordRows(LPARAM first, LPARAM second, LPARAM argument) {
  const SortArgs& s = *reinterpret_cast<const SortArgs*>(argument);
  int r = CompareRecords(*reinterpret_cast<PluginRecord*>(first), *reinterpret_cast<PluginRecord*>(second),
                         s.column, s.modules);
  return s.descending ? -r : r;
}

int CALLBACK CompareFormatRows(LPARAM first, LPARAM second, LPARAM argument) {
  const SortArgs& s = *reinterpret_cast<const SortArgs*>(argument);
  const FileTypeRecord& a = *reinterpret_cast<FileTypeRecord*>(first);
  const FileTypeRecord& b = *reinterpret_cast<FileTypeRecord*>(second);
  int r = 0;
  switch (s.column) {
    case 0: r = CompareText(a.TypeName.str(), b.TypeName.str()); break;
    case 1: r = CompareText(a.Extensions.str(), b.Extensions.str()); break;
    case 2: r = CompareText(FileTypeKindName(a.Flags), FileTypeKindName(b.Flags)); break;
    // Rows with the Import flag set sort after those without when ascending; column 4 does the
    // same for Export.
    case 3: r = CompareUnsigned(a.Flags & 0x800, b.Flags & 0x800); break;
    case 4: r = CompareUnsigned(a.Flags & 0x400, b.Flags & 0x400); break;
    // Rows without an owner sort as an empty plug-in name.
    case 5: r = CompareText(a.Owner ? a.Owner->FileName.str() : L"", b.Owner ? b.Owner->FileName.str() : L""); break;
  }
  return s.descending ? -r : r;
}

void SortList(HWND list, int column) {
  SortState& state = list == View.formatList ? g_formatSort : g_recordSort;
  if (column == state.column) state.descending = !state.descending;
  state.column = column;
  // Only the Modules list needs the shifted column mapping in CompareRecords.
  SortArgs args{column, state.descending, list == View.moduleList};
  SendMessageW(list, LVM_SORTITEMS, reinterpret_cast<WPARAM>(&args),
               reinterpret_cast<LPARAM>(list == View.formatList ? CompareFormatRows : CompareRecordRows));
}

// --- Check boxes ------------------------------------------------------------
void OnRecordItemChanged(HWND list, const NMLISTVIEW& change) {
  // LVN_ITEMCHANGED may come without an lParam, so the record is read from the row.
  auto* record = reinterpret_cast<PluginRecord*>(change.lParam ? change.lParam : RowData(list, change.iItem));
  if (!record) return;
  // Gaining focus, whether by click, keyboard or SelectRow, shows that record in its detail tree.
  if ((change.uNewState & LVIS_FOCUSED) && !(change.uOldState & LVIS_FOCUSED)) ShowRecordDetails(record);
  // Only a change of the check box's state image goes on to saving.
  if (!((change.uNewState ^ change.uOldState) & LVIS_STATEIMAGEMASK)) return;
  // A new row has no check box yet: its first state image comes from AddRecordToLists.
  if ((change.uOldState & LVIS_STATEIMAGEMASK) == 0) return;
  bool checked = IsChecked(change.uNewState);
  // During a probe the box is put back to the record's value, so the enabled state cannot change
  // while View.busy is set.
  if (View.busy) {
    if (checked != record->Enabled) SetCheck(list, change.iItem, record->Enabled);
    return;
  }
  // Also ends the LVN_ITEMCHANGED that SetCheck itself raises when it reverts a box.
  if (checked == record->Enabled) return;
  // Shown as saved only when the file took the change.
  if (!SetPluginEnabled(*record, checked)) SetCheck(list, change.iItem, record->Enabled);
  // File-format rows are greyed when their owner is disabled (see CustomDraw), so the whole format
  // list is repainted.
  InvalidateRect(View.formatList, nullptr, FALSE);
}

// The same filters as for record rows, except that a change made while busy is ignored without
// putting the box back.
void OnFormatItemChanged(const NMLISTVIEW& change) {
  auto* type = reinterpret_cast<FileTypeRecord*>(change.lParam ? change.lParam : RowData(View.formatList, change.iItem));
  if (!type || !((change.uNewState ^ change.uOldState) & LVIS_STATEIMAGEMASK)) return;
  if ((change.uOldState & LVIS_STATEIMAGEMASK) == 0 || View.busy) return;
  bool checked = IsChecked(change.uNewState);
  if (checked == type->Enabled) return;
  // When the write fails, the box goes back to the type's stored state.
  if (!SetFileTypeEnabled(*type, checked)) SetCheck(View.formatList, change.iItem, type->Enabled);
}

// --- Jumps ------------------------------------------------------------------
void JumpToOwner() {
  // Finds the double-clicked row from the current cursor position, converted to the list's client
  // coordinates.
  LVHITTESTINFO hit = {};
  GetCursorPos(&hit.pt);
  ScreenToClient(View.formatList, &hit.pt);
  int row = static_cast<int>(SendMessageW(View.formatList, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
  if (row < 0) return;
  auto* type = reinterpret_cast<FileTypeRecord*>(RowData(View.formatList, row));
  if (!type || !type->Owner) return;
  // An owner with a module name has its row in the Modules list, otherwise in the Plugins list.
  bool module = type->Owner->ModuleName.IsSet();
  HWND list = module ? View.moduleList : View.pluginList;
  int ownerRow = FindRow(list, reinterpret_cast<LPARAM>(type->Owner));
  // An owner with no row leaves the tabs as they are.
  if (ownerRow < 0) return;
  // The tab is shown before the row is selected and scrolled into view.
  ShowTab(module ? kTabModules : kTabPlugins, true);
  SelectRow(list, ownerRow);
}

// Only file-format leaves carry a FileTypeRecord lParam; groups and other items have 0 and do not
// jump.
void JumpToFileType(HWND tree) {
  TVHITTESTINFO hit = {};
  GetCursorPos(&hit.pt);
  ScreenToClient(tree, &hit.pt);
  auto item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
  if (!item) return;
  TVITEMW data = {};
  data.mask = TVIF_PARAM;
  data.hItem = item;
  if (!SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&data)) || !data.lParam) return;
  int row = FindRow(View.formatList, data.lParam);
  if (row < 0) return;
  ShowTab(kTabFormats, true);
  SelectRow(View.formatList, row);
}

// --- Colours ----------------------------------------------------------------
bool OutsideProductApi(const PluginRecord& record) {
  // Without a current product no record is outside. With a minimum of 0x100 and a maximum of
  // 0x200, API 0x250 is outside and its row is greyed.
  const ProductRecord* product = View.product;
  return product && (record.ApiVersion < product->MinApiVersion || record.ApiVersion > product->MaxApiVersion);
}

// The pre-paint stage asks for per-item notifications. A file-format row with an extension
// conflict asks for per-cell ones, where the Extension cell (sub-item 1) gets white on red.
LRESULT CustomDraw(HWND list, NMLVCUSTOMDRAW* draw) {
  switch (draw->nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
      return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT: {
      if (list == View.formatList) {
        auto* type = reinterpret_cast<FileTypeRecord*>(draw->nmcd.lItemlParam);
        if (!type) return CDRF_DODEFAULT;
        if (type->Owner && !type->Owner->Enabled) {
          draw->clrText = RGB(200, 200, 200);
          return CDRF_NEWFONT;
        }
        // A conflict row of a disabled owner is only greyed: the grey branch returns before the
        // conflict check.
        return type->ExtensionConflict ? CDRF_NOTIFYSUBITEMDRAW : CDRF_DODEFAULT;
      }
      auto* record = reinterpret_cast<PluginRecord*>(draw->nmcd.lItemlParam);
      // A record row is greyed when its plug-in did not load, any fault flag is set, or its API
      // lies outside the current product's range.
      if (record && (record->LoadStatus != kPluginLoaded || record->ExceptionFlags || OutsideProductApi(*record))) {
        draw->clrText = RGB(150, 150, 150);
        return CDRF_NEWFONT;
      }
      return CDRF_DODEFAULT;
    }
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM:
      if (draw->iSubItem == 1) {
        draw->clrText = RGB(255, 255, 255);
        draw->clrTextBk = RGB(255, 128, 128);
      } else {
        // The other cells are set back to the system colours; otherwise the red set for the
        // Extension cell would carry over to the cells drawn after it.
        draw->clrText = GetSysColor(COLOR_WINDOWTEXT);
        draw->clrTextBk = GetSysColor(COLOR_WINDOW);
      }
      return CDRF_NEWFONT;
  }
  return CDRF_DODEFAULT;
}

}  // namespace

// --- Texts --------------------------------------------------------------------
std::wstring VersionColumnText(const PluginRecord& record) {
  // Any status without its own text shows its number in hex: a status of 0x1F gives "Error Code:
  // 0x1F".
  switch (record.LoadStatus) {
    case kPluginLoaded:
      return (record.ExceptionFlags & kFaultVersionText) ? ExceptionText(record.ExceptionCode) : record.VersionText.str();
    case kPluginLoadFailed: return L"Can't load W5P";
    case kPluginNoEntry: return L"No W5DLLFUNC";
    case kPluginApiRequestFault: return L"Can't request version of API";
  }
  return FormatWide(L"Error Code: 0x%X", static_cast<unsigned>(record.LoadStatus));
}

// The fault text replaces the description when the description was the faulted request.
std::wstring DescriptionColumnText(const PluginRecord& record) {
  return (record.ExceptionFlags & kFaultDescription) ? ExceptionText(record.ExceptionCode) : record.Description.str();
}

// Only the low byte picks the kind, so import and export bits do not change it: flags 0x802 give
// "Image". An unlisted kind leaves the Type cell empty.
const wchar_t* FileTypeKindName(unsigned flags) {
  switch (flags & 0xFF) {
    case 1: return L"Scene";
    case 2: return L"Image";
    case 4: return L"Video";
    case 8: return L"Archive";
    case 16: return L"Audio";
    case 0x84: return L"Shader";
    case 0x88: return L"Material";
  }
  return L"";
}

// Returns a narrow string because ShowRecordDetails formats it with %hs. Any kind not listed is
// shown as a C++ API extension.
const char* ExtensionKindName(unsigned kind) {
  switch (kind) {
    case 10: return "High quality render";
    case 11: return "Search panel";
    case 12: return "Custom tools";
    case 13: return "Picture tools";
    case 14: return "3d tools";
    case 15: return "Toolbar";
    case 16: return "Viewport render";
    case 17: return "Viewport shader";
  }
  return "C++ API extension";
}

// Both flags give "Name [ext] Import/Export", export only gives "Name [ext] Export", and neither
// gives "Name [ext]".
std::wstring FileTypeDetailText(const FileTypeRecord& type) {
  std::wstring text = type.TypeName.str() + L" [" + type.Extensions.str() + L"]";
  bool import = (type.Flags & 0x800) != 0, exportable = (type.Flags & 0x400) != 0;
  if (import) text += L" Import";
  if (import && exportable) text += L"/";
  if (!import && exportable) text += L" ";
  if (exportable) text += L"Export";
  return text;
}

// --- Columns ------------------------------------------------------------------
void CreateListColumns(HWND list, ListKind kind, bool advanced) {
  const ColumnSpec* specs;
  int count;
  ColumnsOf(kind, &specs, &count);
  if (kind == ListKind::kFormats) {
    // Inserted last to first at position 0, which leaves the table's order.
    for (int i = count - 1; i >= 0; --i) InsertColumn(list, 0, i, specs[i]);
    return;
  }
  int position = 0;
  // `position` counts only the inserted columns while the sub-item keeps the table index; without
  // the advanced view the Plugins list gets positions 0 to 2 for sub-items 0 to 2.
  for (int i = 0; i < count; ++i)
    if (advanced || !specs[i].advanced) InsertColumn(list, position++, i, specs[i]);
}

// The Plugins and Modules lists are saved together under one flag, the File Formats list under the
// other; a list not yet created is skipped.
void SaveColumnWidths(bool modulesAndPlugins, bool formats) {
  struct Target {
    HWND list;
    ListKind kind;
    bool wanted;
  } targets[] = {{View.pluginList, ListKind::kPlugins, modulesAndPlugins},
                 {View.moduleList, ListKind::kModules, modulesAndPlugins},
                 {View.formatList, ListKind::kFormats, formats}};
  for (const Target& t : targets) {
    if (!t.wanted || !t.list) continue;
    const ColumnSpec* specs;
    int count;
    ColumnsOf(t.kind, &specs, &count);
    int existing = ColumnCount(t.list);
    // Without the advanced view the advanced columns do not exist: their
    // stored widths stay as they are.
    for (int i = 0; i < count && i < existing; ++i) {
      // Reads by position i and stores under spec i, which matches only because advanced columns
      // are last in their tables.
      int width = static_cast<int>(SendMessageW(t.list, LVM_GETCOLUMNWIDTH, i, 0));
      Settings.WriteInt(specs[i].widthValue, width);
    }
  }
}

// Deletes column 0 until the control reports failure because none remain.
void DeleteAllColumns(HWND list) {
  while (SendMessageW(list, LVM_DELETECOLUMN, 0, 0)) {
  }
}

// --- Rows -----------------------------------------------------------------------
void AddRecordToLists(PluginRecord* record) {
  // Nothing is added before the main window exists.
  if (!record || !View.main) return;
  bool module = record->ModuleName.IsSet();
  HWND list = module ? View.moduleList : View.pluginList;
  // The first column's text also decides the row's sorted position.
  int row = InsertSortedRow(list, module ? record->ModuleName.c_str() : record->FileName.c_str(),
                      reinterpret_cast<LPARAM>(record), -1);
  if (row < 0) return;
  // Version sits one column later in the Modules list, after its Plugin column.
  int versionColumn = module ? 3 : 2;
  if (View.advanced) {
    SYSTEMTIME t = {};
    // No time-zone conversion: the date shown is that of the stored FILETIME.
    FileTimeToSystemTime(&record->FileTime, &t);
    // The size is printed as an int.
    SetCell(list, row, versionColumn + 1, FormatWide(L"%d", static_cast<int>(record->FileSize)).c_str());
    // Day, month and two-digit year, each zero-padded to two digits.
    SetCell(list, row, versionColumn + 2, FormatWide(L"%02d/%02d/%02d", t.wDay, t.wMonth, t.wYear % 100).c_str());
    SetCell(list, row, versionColumn + 3, FormatWide(L"0x%X", record->ApiVersion).c_str());
  }
  SetCell(list, row, versionColumn, VersionColumnText(*record).c_str());
  SetCell(list, row, 1, DescriptionColumnText(*record).c_str());
  if (module) SetCell(list, row, 2, record->FileName.c_str());
  // The check box comes only after every cell is set; its first state image raises a change from
  // image 0, which OnRecordItemChanged skips.
  SetCheck(list, row, record->Enabled);
  // A record's file types enter the File Formats list right after its own row.
  AddFileTypesToList(record);
}

void AddFileTypesToList(PluginRecord* record) {
  for (const auto& type : record->FileTypes) {
    // The type's icon index is its row image; the Plugin cell takes the name of the record passed
    // in, not of the type's Owner.
    int row = InsertSortedRow(View.formatList, type->TypeName.c_str(), reinterpret_cast<LPARAM>(type.get()),
                              type->IconIndex);
    if (row < 0) continue;
    SetCell(View.formatList, row, 1, type->Extensions.c_str());
    SetCell(View.formatList, row, 2, FileTypeKindName(type->Flags));
    SetCell(View.formatList, row, 3, (type->Flags & 0x800) ? L"Yes" : L"");
    SetCell(View.formatList, row, 4, (type->Flags & 0x400) ? L"Yes" : L"");
    SetCell(View.formatList, row, 5, record->FileName.c_str());
    SetCheck(View.formatList, row, type->Enabled);
  }
}

// Both trees are cleared, then the one matching the record's kind is filled; a null record just
// clears them.
void ShowRecordDetails(PluginRecord* record) {
  ClearDetailTrees();
  if (!record) return;
  HWND tree = record->ModuleName.IsSet() ? View.moduleTree : View.pluginTree;
  // A failed load puts the system's error message first, at the root.
  if (record->LoadStatus == kPluginLoadFailed) AddTreeItem(tree, nullptr, LoadErrorText(*record).c_str(), 0, 0, false);
  if (!record->FileTypes.empty()) {
    HTREEITEM group = AddTreeItem(tree, nullptr, L"File Formats", 3, 0, true);
    for (const auto& type : record->FileTypes)
      AddTreeItem(tree, group, FileTypeDetailText(*type).c_str(), type->IconIndex, reinterpret_cast<LPARAM>(type.get()),
                  false);
  }
  if (!record->Extensions.empty()) {
    HTREEITEM group = AddTreeItem(tree, nullptr, L"Extensions", 4, 0, true);
    for (const auto& extension : record->Extensions) {
      std::wstring text = FormatWide(L"%hs : \"%s\" %s", ExtensionKindName(extension->Kind), extension->Name.c_str(),
                                 extension->Description.IsSet() ? extension->Description.c_str() : L"No description");
      AddTreeItem(tree, group, text.c_str(), 5, 0, false);
    }
  }
  // The Dependencies group appears only when the text is set and not empty.
  if (record->Dependencies.IsSet() && !record->Dependencies.empty()) {
    HTREEITEM group = AddTreeItem(tree, nullptr, L"Dependencies", 2, 0, true);
    AddDependencyItems(tree, group, record->Dependencies.str());
  }
}

// Removing rows leaves the records their lParams point to untouched.
void ClearLists() {
  for (HWND list : {View.pluginList, View.moduleList, View.formatList})
    if (list) SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
}

// Deleting TVI_ROOT removes every item of a tree.
void ClearDetailTrees() {
  for (HWND tree : {View.moduleTree, View.pluginTree})
    if (tree) SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
}

// Repaints one row so CustomDraw picks up its record's current owner state and conflict flag.
void RedrawFileFormatRow(FileTypeRecord* fileType) {
  if (!View.formatList) return;
  int row = FindRow(View.formatList, reinterpret_cast<LPARAM>(fileType));
  if (row >= 0) SendMessageW(View.formatList, LVM_REDRAWITEMS, row, row);
}

bool HandleListNotify(const NMHDR* header, LRESULT* result) {
  HWND from = header->hwndFrom;
  bool recordList = from == View.pluginList || from == View.moduleList;
  bool formatList = from == View.formatList;
  *result = 0;
  if (recordList || formatList) {
    switch (header->code) {
      case LVN_COLUMNCLICK:
        SortList(from, reinterpret_cast<const NMLISTVIEW*>(header)->iSubItem);
        return true;
      case LVN_ITEMCHANGED: {
        const auto& change = *reinterpret_cast<const NMLISTVIEW*>(header);
        // Changes that do not touch the item state are handled without any action.
        if (!(change.uChanged & LVIF_STATE)) return true;
        if (recordList)
          OnRecordItemChanged(from, change);
        else
          OnFormatItemChanged(change);
        return true;
      }
      case NM_DBLCLK:
        if (formatList) JumpToOwner();
        return true;
      case NM_CUSTOMDRAW:
        *result = CustomDraw(from, reinterpret_cast<NMLVCUSTOMDRAW*>(const_cast<NMHDR*>(header)));
        return true;
    }
    // Other notifications from the lists are left to default processing.
    return false;
  }
  // A double-click on a detail tree jumps only from a file-format leaf; JumpToFileType ignores
  // every other item.
  if ((from == View.moduleTree || from == View.pluginTree) && header->code == NM_DBLCLK) {
    JumpToFileType(from);
    return true;
  }
  return false;
}

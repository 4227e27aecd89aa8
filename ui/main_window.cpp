/*
 * Runs the interactive main window: a tab control holding the module, plug-in and file-format
 * lists, the two detail trees and the log tree, plus a product combo, two logo strips and a
 * status-bar wait note. Creating the window uses the image list, font and view settings that
 * SetUpMainWindowState loads, so that call comes first; TearDownMainWindowState writes them back
 * once the window is gone. RefreshPluginView starts the probe thread. Its hooks reach the lists
 * through messages sent or posted to the window, so only the UI thread touches the controls.
 * Between BeginBusy and EndBusy the lists do not redraw, two timers show progress and name a
 * stalled plug-in, some menu commands are refused, and a close waits until the probe ends or stays
 * stuck in one request.
 */
#include "ui/main_window.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shlobj.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "app/folders.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/progress.h"
#include "common/handles.h"
#include "common/paths.h"
#include "plugins/api/api.h"
#include "plugins/plugin_list_file.h"
#include "plugins/plugin_config.h"
#include "plugins/probe.h"
#include "plugins/products.h"
#include "resources/resource_ids.h"
#include "ui/log_view.h"
#include "ui/plugin_list_export.h"
#include "ui/plugin_lists.h"
#include "ui/view_state.h"
#include "ui/visible_text.h"
#include "update/install_updates.h"
#include "update/update_dialogs.h"
#include "update/update_run.h"
#include "update/update_settings.h"

// OpenMainWindow creates the window with this class name, so a class of this name has to be
// registered before that call.
const wchar_t kMainClassName[] = L"Tessary";
// The one view state shared by this file, the log view and the probe hooks; its window handles are
// null before OnCreate and again after OnDestroy.
MainView View;

namespace {

// A close asked for while a plug-in keeps the probe in one request this long
// is carried out anyway; the probe thread is left behind (see probe.h).
const DWORD kStuckProbeCloseMs = 5000;
// Timer ids are distinct, and MainWindowProc's WM_TIMER case dispatches on them.
const UINT_PTR kCloseTimer = 1;
// While rows are added the lists do not redraw (each row would otherwise
// cost a redraw of its list); the current tab's list is shown this often.
const UINT_PTR kFillRedrawTimer = 2;
const UINT kFillRedrawMs = 250;
// While busy, the wait note checks this often whether a plug-in keeps the
// probe in one call, and names it once that call has lasted kWaitNoteAfterMs.
const UINT_PTR kWaitNoteTimer = 3;
const UINT kWaitNoteCheckMs = 500;
const DWORD kWaitNoteAfterMs = 1000;

// Handle of the latest probe thread; RefreshPluginView replaces it on each start.
KernelHandle g_probeThread;
// Set only when the window closes while the probe thread still runs; TearDownMainWindowState then
// keeps the image list alive.
bool g_probeAbandoned = false;
// The command line of the run, handed to an update that restarts us.
std::wstring g_commandLine;

// A zero-timeout wait returns WAIT_TIMEOUT only for a thread that has not ended, so an empty
// handle or a finished thread gives false.
bool ProbeRunning() { return g_probeThread && WaitForSingleObject(g_probeThread.get(), 0) == WAIT_TIMEOUT; }

void SetTitle() {
  // The title follows the current plug-ins path, so every path change calls this again.
  std::wstring title = std::wstring(L"Tessary - ") + CurrentPluginsPath();
  SetWindowTextW(View.main, title.c_str());
}

// --- Probe hooks: run on the probe thread, done on the UI thread -----------
bool OnUiThread() { return View.main && GetWindowThreadProcessId(View.main, nullptr) == GetCurrentThreadId(); }

// Sent, not posted: the probe blocks until the busy state is set, so the rows it posts afterwards
// find redraw already off.
void HookBeginBusy() {
  if (OnUiThread()) BeginBusy();
  else if (View.main) SendMessageW(View.main, kBeginBusyMessage, 0, 0);
}
// Rows and the end of the fill are posted, so the probe never waits for the
// window; they arrive in order, the end last, and a record is complete when
// it is handed over. The window thread's queue is bounded: when a post is
// refused, the probe waits for the window instead.
void PostOrSend(UINT message, LPARAM lParam) {
  // Without a window, rows and the end of the fill are dropped.
  if (!View.main) return;
  // The fallback SendMessageW blocks the probe thread until the window procedure has handled the
  // message.
  if (!PostMessageW(View.main, message, 0, lParam)) SendMessageW(View.main, message, 0, lParam);
}
// Posted like the rows, so it follows the rows posted before it.
void HookEndBusy() {
  if (OnUiThread()) EndBusy();
  else PostOrSend(kEndBusyMessage, 0);
}
// On the UI thread, for example while ExaminePluginsList reads a list file, the row is added at
// once with no message.
void HookAddRecord(PluginRecord* record) {
  if (OnUiThread()) AddRecordToLists(record);
  else PostOrSend(kAddRecordMessage, reinterpret_cast<LPARAM>(record));
}
// Returns the new image index, or -1 without an image list. ImageList_ReplaceIcon with index -1
// appends. From another thread the icon is sent as kAddIconMessage, and MainWindowProc returns the
// index the same way.
int AddIconOnUiThread(HICON icon) {
  if (OnUiThread() || !View.main) return View.images ? ImageList_ReplaceIcon(View.images, -1, icon) : -1;
  return static_cast<int>(SendMessageW(View.main, kAddIconMessage, 0, reinterpret_cast<LPARAM>(icon)));
}
// Sent, so the probe waits until the format row has been redrawn.
void HookRedrawFormat(FileTypeRecord* type) {
  if (OnUiThread()) RedrawFileFormatRow(type);
  else if (View.main) SendMessageW(View.main, kRedrawFormatMessage, 0, reinterpret_cast<LPARAM>(type));
}

// --- Children --------------------------------------------------------------
HWND CreateChild(DWORD exStyle, const wchar_t* className, DWORD style, int x, int y, int width, int height,
                 HWND parent, int id) {
  // Every child gets WS_CHILD and empty text; Win32 takes a child's control id through the
  // menu-handle parameter.
  return CreateWindowExW(exStyle, className, L"", WS_CHILD | style, x, y, width, height, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), Instance, nullptr);
}

// LVS_SHAREIMAGELISTS keeps a list from destroying View.images when it is destroyed. This is why
// TearDownMainWindowState destroys the image list itself.
HWND CreateList(int id, bool formats) {
  // Sorted by the first column as rows arrive, but placed by InsertSortedRow
  // (plugin_lists.cpp) instead of LVS_SORTASCENDING, whose linear search
  // made a fill of thousands of rows slow.
  DWORD style = LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_SHAREIMAGELISTS;
  // Position and size are placeholders that Layout replaces through AnchorChild.
  HWND list = CreateChild(WS_EX_CLIENTEDGE, WC_LISTVIEWW, style, 8, 28, 100, 100, View.tab, id);
  DWORD ex = LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_HEADERDRAGDROP;
  // Only the format list shows images in its sub-items, so only it gets the shared image list.
  if (formats) ex |= LVS_EX_SUBITEMIMAGES;
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, ex, ex);
  if (formats) SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(View.images));
  return list;
}

// The module and plug-in trees get lines and icons; the log tree is created without either.
HWND CreateTree(int id, bool lines) {
  DWORD style = TVS_HASBUTTONS | TVS_DISABLEDRAGDROP | TVS_SHOWSELALWAYS | TVS_TRACKSELECT | TVS_FULLROWSELECT |
                TVS_NONEVENHEIGHT;
  if (lines) style |= TVS_HASLINES | TVS_LINESATROOT;
  HWND tree = CreateChild(WS_EX_CLIENTEDGE, WC_TREEVIEWW, style, 8, 25, 100, 100, View.tab, id);
  if (lines) SendMessageW(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(View.images));
  return tree;
}

// The index decides the tab's position; the Log tab always goes at kTabLog, after the other three.
void InsertTab(int index, const wchar_t* text) {
  TCITEMW item = {};
  item.mask = TCIF_TEXT;
  item.pszText = const_cast<wchar_t*>(text);
  SendMessageW(View.tab, TCM_INSERTITEMW, index, reinterpret_cast<LPARAM>(&item));
}

// The windows a tab shows.
void TabWindows(int tab, HWND* first, HWND* second) {
  *first = *second = nullptr;
  // An unknown tab, such as the -1 OnCreate uses, leaves both outputs null.
  switch (tab) {
    case kTabModules:
      *first = View.moduleList;
      *second = View.moduleTree;
      break;
    case kTabPlugins:
      *first = View.pluginList;
      *second = View.pluginTree;
      break;
    case kTabFormats:
      *first = View.formatList;
      break;
    case kTabLog:
      *first = View.logTree;
      break;
  }
}

// --- Layout ----------------------------------------------------------------
int ClientHeight() {
  RECT r;
  GetClientRect(View.main, &r);
  return r.bottom;
}

// The lists end at splitY from the tab's top: the bottom margin is the tab height minus splitY.
// The trees start 10 pixels lower. With a tab client height of 500 and splitY 200, the list bottom
// is at 200 and the trees start at 210. OnLeftButtonDown grabs that 10-pixel gap.
void AnchorSplit() {
  RECT tab;
  GetClientRect(View.tab, &tab);
  int bottom = tab.bottom - View.splitY;
  for (HWND list : {View.pluginList, View.moduleList}) AnchorChild(View.tab, list, kAnchorBottom, bottom);
  for (HWND tree : {View.moduleTree, View.pluginTree}) {
    AnchorChild(View.tab, tree, kAnchorTop, View.splitY + 10);
    AnchorChild(View.tab, tree, kAnchorLeft | kAnchorRight | kAnchorBottom, 8);
  }
}

// The split for a client height: its share of the height once known. Until
// then (a first start, or a stored position without the height it was taken
// in) the stored position counts as it is, and gives the share.
void PlaceSplit(int height) {
  // With a share of 0.4 and a height of 500, splitY becomes 200. For a height of 60, 24 is first
  // clamped to 20 and then, since 60 < 80, set to 30; the share itself is unchanged.
  if (View.splitShare > 0) {
    View.splitY = static_cast<int>(View.splitShare * height + 0.5);
    // Too small a window for the share: it stays for when the window grows.
    if (View.splitY > height - 40) View.splitY = height - 40;
    if (View.splitY < 40) View.splitY = height >= 80 ? 40 : height / 2;
  } else {
    // Set while a maximized window is being created. The return also skips splitHeight, so the
    // interim size fixes nothing.
    if (View.suppressSplitReset) return;
    // A stored 0 or an out-of-range position becomes the middle, which then gives a share of 0.5.
    if (View.splitY < 40 || View.splitY > height - 40) View.splitY = height / 2;
    View.splitShare = static_cast<double>(View.splitY) / height;
  }
  // TearDownMainWindowState stores this height as PluginListClientHeight, to turn the position
  // back into a share at the next start.
  View.splitHeight = height;
}

int WaitNoteHeight() {
  // A hidden note returns 0, so the tab reaches down to the window's bottom edge.
  if (!View.waitNote || !IsWindowVisible(View.waitNote)) return 0;
  SendMessageW(View.waitNote, WM_SIZE, 0, 0);  // a status bar places itself at the bottom
  RECT r;
  GetWindowRect(View.waitNote, &r);
  return r.bottom - r.top;
}

// Runs on each WM_SIZE and whenever the wait note appears or disappears.
void Layout() {
  if (!View.tab) return;
  int height = ClientHeight();
  // Minimised: nothing to lay out, and the split must not follow a height of 0.
  if (height <= 0) return;
  // The tab fills the width, ends above the wait note and starts 30 pixels down, below the combo
  // and the upper logo strip.
  AnchorChild(View.main, View.tab, kAnchorLeft | kAnchorRight, 0);
  AnchorChild(View.main, View.tab, kAnchorBottom, WaitNoteHeight());
  AnchorChild(View.main, View.tab, kAnchorTop, 30);
  for (HWND list : {View.pluginList, View.moduleList}) {
    AnchorChild(View.tab, list, kAnchorTop, 28);
    AnchorChild(View.tab, list, kAnchorLeft | kAnchorRight, 8);
  }
  // PlaceSplit has to run before AnchorSplit, because AnchorSplit reads the splitY it computes.
  PlaceSplit(height);
  AnchorSplit();
  // The format list and the log tree have no split and fill the tab below the tab row.
  for (HWND w : {View.formatList, View.logTree}) {
    AnchorChild(View.tab, w, kAnchorTop, 25);
    AnchorChild(View.tab, w, kAnchorLeft | kAnchorRight | kAnchorBottom, 8);
  }
}

// --- Logo ------------------------------------------------------------------
void DrawLogo(const DRAWITEMSTRUCT& item, bool upper) {
  // The background is filled first, so with no product or logo the strip stays plain button-face
  // colour.
  FillRect(item.hDC, &item.rcItem, GetSysColorBrush(COLOR_BTNFACE));
  const ProductRecord* product = View.product;
  if (!product || !product->Logo) return;
  int w = product->LogoWidth, h = product->LogoHeight;
  // A logo taller than the 50-pixel band shows its middle rows.
  int o = (50 - h) / 2;
  // The bitmap has to be selected into a memory DC before BitBlt can copy from it.
  HDC memory = CreateCompatibleDC(item.hDC);
  if (!memory) return;
  HGDIOBJ old = SelectObject(memory, product->Logo);
  if (upper) {
    int from = o < 0 ? -o : 0, y = o < 0 ? 0 : o;
    BitBlt(item.hDC, 0, y, w, 30 - y, memory, 0, from, SRCCOPY);
  } else {
    RECT strip;
    GetClientRect(item.hwndItem, &strip);
    int from = 30 - o, rows = h - from;
    if (rows > strip.bottom) rows = strip.bottom;
    if (rows > 0) BitBlt(item.hDC, 0, 0, w, rows, memory, 0, from, SRCCOPY);
  }
  // The old object goes back into the DC before the DC is deleted, so the logo bitmap does not
  // stay selected in a deleted DC.
  SelectObject(memory, old);
  DeleteDC(memory);
}

// --- The tab control's subclass ------------------------------------------------
// The lists and trees are children of the tab control: their notifications
// and the lower logo strip's drawing reach the main window through here.
WNDPROC g_tabProc = nullptr;
// Set while the tab control's own procedure runs: some tab controls pass
// their children's notifications on to the main window, which must then leave
// them to this subclass, so that each is handled once.
bool g_inTabProc = false;

LRESULT CALLBACK TabSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The outer value is saved and restored because a notification can arrive while the tab
  // procedure is already running.
  bool outer = g_inTabProc;
  g_inTabProc = message == WM_NOTIFY;
  LRESULT result = CallWindowProcW(g_tabProc, window, message, wParam, lParam);
  g_inTabProc = outer;
  switch (message) {
    case WM_NOTIFY: {
      LRESULT answer;
      // List notifications are handled after the default processing, and a handled one returns its
      // own answer in place of the tab's result.
      if (HandleListNotify(reinterpret_cast<NMHDR*>(lParam), &answer)) return answer;
      break;
    }
    case WM_DRAWITEM: {
      auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
      // The lower logo strip is a child of the tab control, so its WM_DRAWITEM arrives here and
      // not at the main window.
      if (item->CtlID == kLogoBottomId) {
        DrawLogo(*item, false);
        return TRUE;
      }
      break;
    }
    case WM_SETCURSOR:
      // While busy, the tab and its lists show the working-in-background cursor.
      if (View.busy) {
        SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32650)));  // IDC_APPSTARTING
        return TRUE;
      }
      break;
  }
  return result;
}

// --- Menu --------------------------------------------------------------------
void SetAdvancedMenu(bool advanced) {
  // File is the menu bar's first submenu; without a menu nothing changes.
  HMENU file = GetSubMenu(GetMenu(View.main), 0);
  if (!file) return;
  if (!advanced) {
    // Item 0 being Show Plugins in Folder marks the advanced items as present, which makes
    // repeated calls harmless. Positions shift after each delete: deleting 0, 0 and then 1 removes
    // the folder item, the separator and the Examine item that the insert branch adds.
    if (GetMenuItemID(file, 0) != IDM_SHOW_FOLDER) return;
    DeleteMenu(file, 0, MF_BYPOSITION);
    DeleteMenu(file, 0, MF_BYPOSITION);
    DeleteMenu(file, 1, MF_BYPOSITION);
  } else {
    if (GetMenuItemID(file, 0) == IDM_SHOW_FOLDER) return;
    InsertMenuW(file, 0, MF_BYPOSITION | MF_STRING, IDM_SHOW_FOLDER, L"&Show Plugins in Folder...");
    InsertMenuW(file, 1, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
    InsertMenuW(file, 3, MF_BYPOSITION | MF_STRING, IDM_EXAMINE_LIST, L"&Examine Plugins List...");
  }
  // A window's menu bar is not repainted until DrawMenuBar is called.
  DrawMenuBar(View.main);
}

void CheckMenu(UINT id, bool checked) {
  CheckMenuItem(GetMenu(View.main), id, MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
}

void ToggleAdvancedView() {
  // Column widths are saved while the old columns still exist.
  SaveColumnWidths(true, false);
  ClearLists();
  ClearDetailTrees();
  DeleteAllColumns(View.pluginList);
  DeleteAllColumns(View.moduleList);
  View.advanced = !View.advanced;
  CheckMenu(IDM_ADVANCED, View.advanced);
  // New columns come first, then the records are added again inside BeginBusy and EndBusy, so the
  // lists stay frozen during the refill. The records themselves are not cleared.
  CreateListColumns(View.moduleList, ListKind::kModules, View.advanced);
  CreateListColumns(View.pluginList, ListKind::kPlugins, View.advanced);
  BeginBusy();
  for (size_t i = 0; i < RecordCount(); ++i) AddRecordToLists(RecordAt(i));
  EndBusy();
  SetAdvancedMenu(View.advanced);
}

void ToggleLogTab() {
  View.showLog = !View.showLog;
  CheckMenu(IDM_SHOW_LOG, View.showLog);
  if (View.showLog) {
    // The Log tab is always last, so inserting and deleting at kTabLog leaves the other indices
    // alone.
    InsertTab(kTabLog, L"Log");
  } else {
    SendMessageW(View.tab, TCM_DELETEITEM, kTabLog, 0);
    // Removing the visible Log tab switches the view to Modules.
    if (View.currentTab == kTabLog) ShowTab(kTabModules, true);
  }
  InvalidateRect(View.main, nullptr, TRUE);
  // BatchWindow, when present, is repainted as well.
  if (BatchWindow) InvalidateRect(BatchWindow, nullptr, TRUE);
}

// Enables OK only on a folder with at least one plug-in.
int CALLBACK BrowseCallback(HWND dialog, UINT message, LPARAM lParam, LPARAM data) {
  if (message == BFFM_INITIALIZED) {
    // TRUE tells the dialog that data is a path string, here the current plug-ins folder.
    SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, data);
  } else if (message == BFFM_SELCHANGED) {
    wchar_t folder[MAX_PATH];
    bool plugins = false;
    // Folders without a file-system path, such as virtual ones, leave OK disabled.
    if (SHGetPathFromIDListW(reinterpret_cast<LPCITEMIDLIST>(lParam), folder)) {
      std::wstring pattern = JoinPath(folder, L"*.w5p");
      WIN32_FIND_DATAW found;
      // A single match of the pattern is enough to enable OK.
      plugins = (bool)FindHandle(FindFirstFileW(pattern.c_str(), &found));
    }
    SendMessageW(dialog, BFFM_ENABLEOK, 0, plugins);
  }
  return 0;
}

void ShowPluginsInFolder() {
  std::wstring path = CurrentPluginsPath();
  // A trailing backslash is dropped before the path becomes the dialog's first selection.
  if (!path.empty() && path.back() == L'\\') path.pop_back();
  BROWSEINFOW browse = {};
  browse.hwndOwner = View.main;
  browse.lpfn = BrowseCallback;
  browse.lParam = reinterpret_cast<LPARAM>(path.c_str());
  // The shell's dialogs want COM on the calling thread.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  LPITEMIDLIST chosen = SHBrowseForFolderW(&browse);
  // SUCCEEDED also covers S_FALSE, which needs its own CoUninitialize as well.
  if (SUCCEEDED(com)) CoUninitialize();
  if (!chosen) return;
  wchar_t folder[MAX_PATH] = L"";
  SHGetPathFromIDListW(chosen, folder);
  CoTaskMemFree(chosen);
  // A choice that gives no path leaves the view unchanged.
  if (!folder[0]) return;
  SetCurrentPluginsPath(folder);
  SetTitle();
  RefreshPluginView();
}

void ExaminePluginsList() {
  wchar_t path[1024] = L"";
  if (!AskListFilePath(View.main, path, 1024, false)) return;
  {
    // Opened only to test that the file can be read; the inner block ends the handle's scope
    // before the view is cleared.
    FileHandle probe(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!probe) {
      ShowError(L"Can't load file");
      return;
    }
  }
  // The lists and records are cleared before the path switches to the list file.
  ClearLists();
  ClearDetailTrees();
  ClearRecords();
  SetCurrentPluginsPath(path);
  SetTitle();
  // An unmatched path gives -1, which leaves the combo with no selection.
  SendMessageW(View.combo, CB_SETCURSEL, static_cast<WPARAM>(SelectProductByPath()), 0);
  // On this thread: the reader's busy and row hooks act at once.
  ReadPluginListFile(CurrentPluginsPath());
}

void RunInternetUpdate() {
  // The main window is disabled for the whole update, which runs on this thread.
  EnableWindow(View.main, FALSE);
  RECT work;
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) SetRect(&work, 0, 0, 800, 600);
  // Centers a 320 by 160 window: a work area of 1920 by 1040 gives x 800 and y 440.
  int x = work.left + (work.right - work.left - 320) / 2, y = work.top + (work.bottom - work.top - 160) / 2;
  HWND progress = CreateWindowExW(0, kBatchClassName, L"Internet Update", WS_POPUP | WS_CAPTION, x, y, 320, 160,
                                  View.main, nullptr, Instance, nullptr);
  if (progress) {
    ShowWindow(progress, SW_SHOW);
    UpdateWindow(progress);
  }
  OpenLog();
  // The install works in ProgramFolder, and the user's plug-ins path is restored afterwards.
  std::wstring saved = CurrentPluginsPath();
  if (CheckForUpdates(g_commandLine, false, L"Internet Update")) {
    ClearLists();
    ClearDetailTrees();
    ClearRecords();
    SetCurrentPluginsPath(ProgramFolder);
    InstallUpdates(InstallMode::kInstall, g_commandLine);
    SetCurrentPluginsPath(saved.c_str());
    RefreshPluginView();
  }
  CloseLog();
  if (progress) DestroyWindow(progress);
  // The progress window belongs to the batch class, so BatchWindow and its progress controls are
  // forgotten once it is destroyed.
  BatchWindow = nullptr;
  ForgetProgressControls();
  EnableWindow(View.main, TRUE);
  SetForegroundWindow(View.main);
}

// --- About box -----------------------------------------------------------------
INT_PTR CALLBACK AboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // Static so that one brush serves every message; WM_INITDIALOG creates it and WM_DESTROY deletes
  // it.
  static HBRUSH white = nullptr;
  switch (message) {
    case WM_INITDIALOG: {
      white = CreateSolidBrush(RGB(255, 255, 255));
      wchar_t line[96];
      // At most 95 characters are written, and the next line terminates them, because _snwprintf
      // leaves a truncated result unterminated.
      _snwprintf(line, 95, L"Version %hs", kVersionString);
      line[95] = 0;
      SetDlgItemTextW(dialog, IDC_ABOUT_VERSION, line);
      return TRUE;
    }
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
      SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 0));
      SetBkColor(reinterpret_cast<HDC>(wParam), RGB(255, 255, 255));
      // The returned brush paints the dialog and its static controls white.
      return reinterpret_cast<INT_PTR>(white);
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) EndDialog(dialog, LOWORD(wParam));
      return TRUE;
    case WM_DESTROY:
      if (white) DeleteObject(white);
      white = nullptr;
      return FALSE;
  }
  return FALSE;
}

bool OnCommand(WPARAM wParam, LPARAM lParam) {
  // Combo notifications are recognised by the sending control's handle and are always reported as
  // handled.
  if (reinterpret_cast<HWND>(lParam) == View.combo) {
    if (HIWORD(wParam) == CBN_SELCHANGE) {
      int index = static_cast<int>(SendMessageW(View.combo, CB_GETCURSEL, 0, 0));
      if (!View.busy) SelectProduct(index, true);
    }
    return true;
  }
  UINT id = LOWORD(wParam);
  // A range check over menu ids, so it depends on the numeric order of the ids in resource_ids.h.
  // A refused command still counts as handled.
  bool refusedWhenBusy = (id >= IDM_EXAMINE_LIST && id <= IDM_UPDATE_SETTINGS) || id == IDM_ADVANCED;
  if (refusedWhenBusy && View.busy) return true;
  switch (id) {
    case IDM_EXIT:
      // Posting WM_CLOSE sends Exit through OnClose, which respects a running probe.
      PostMessageW(View.main, WM_CLOSE, 0, 0);
      return true;
    case IDM_SHOW_FOLDER:
      ShowPluginsInFolder();
      return true;
    case IDM_INTERNET_UPDATE:
      RunInternetUpdate();
      return true;
    case IDM_ADVANCED:
      ToggleAdvancedView();
      return true;
    case IDM_SHOW_LOG:
      ToggleLogTab();
      return true;
    case IDM_ABOUT:
      DialogBoxParamW(Instance, MAKEINTRESOURCEW(IDD_ABOUT), View.main, AboutProc, 0);
      return true;
    case IDM_HELP_CONTENTS:
      OpenHelpFile(View.main);
      return true;
    case IDM_EXAMINE_LIST:
      ExaminePluginsList();
      return true;
    case IDM_GENERATE_LIST:
      GeneratePluginsList(View.main);
      return true;
    case IDM_UPDATE_SETTINGS:
      // A rollback in the dialog changed the plug-ins under the lists.
      if (OpenUpdateSettings()) RefreshPluginView();
      return true;
  }
  // False lets MainWindowProc pass the command on to DefWindowProcW.
  return false;
}

// --- Splitter --------------------------------------------------------------------
void OnLeftButtonDown(int y) {
  // Only the Modules and Plugins tabs have a split.
  if (View.currentTab != kTabModules && View.currentTab != kTabPlugins) return;
  HWND list = View.currentTab == kTabModules ? View.moduleList : View.pluginList;
  RECT r;
  GetWindowRect(list, &r);
  // The list's screen rectangle is mapped into the main window's client coordinates, the same ones
  // y uses.
  MapWindowPoints(nullptr, View.main, reinterpret_cast<POINT*>(&r), 2);
  // The drag measures from the last position, even when the press misses the gap.
  View.lastMouseY = y;
  // The grab zone is the 10-pixel gap between the list's bottom and the tree's top.
  if (y >= r.bottom && y <= r.bottom + 10) {
    View.dragging = true;
    // Capture keeps mouse moves arriving while the pointer leaves the window.
    SetCapture(View.main);
  }
}

void OnMouseMove(int y) {
  if (!View.dragging) return;
  // The split moves by the mouse's movement: splitY 200, last y 250 and new y 270 give 220.
  int split = View.splitY - View.lastMouseY + y;
  int height = ClientHeight();
  // The split has to stay more than 120 pixels from both edges. A refused move leaves lastMouseY
  // as it was, so the next move is measured from the last accepted point.
  if (split <= 120 || split >= height - 120) return;
  View.splitY = split;
  // The share is recomputed, so a later resize keeps the proportion the user dragged to.
  View.splitShare = static_cast<double>(split) / height;
  View.splitHeight = height;
  AnchorSplit();
  View.lastMouseY = y;
}

// Only the three lists are switched; the trees keep drawing.
void SetListsRedraw(bool on) {
  for (HWND list : {View.moduleList, View.pluginList, View.formatList}) {
    if (!list) continue;
    SendMessageW(list, WM_SETREDRAW, on, 0);
    // Turning redraw back on does not repaint by itself, so the rows added meanwhile are
    // invalidated.
    if (on) InvalidateRect(list, nullptr, TRUE);
  }
}

// Shows the rows added so far in the current tab's list.
void OnFillRedrawTimer() {
  // The timer stops itself once the fill has ended.
  if (!View.busy) {
    KillTimer(View.main, kFillRedrawTimer);
    return;
  }
  HWND list, tree;
  TabWindows(View.currentTab, &list, &tree);
  // The log tab, and tabs without a list, get no extra redraw.
  if (list != View.moduleList && list != View.pluginList && list != View.formatList) return;
  // Redraw is enabled only long enough to paint the rows added so far, then turned off again for
  // the rest of the fill.
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
  UpdateWindow(list);
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
}

// Names the plug-in that keeps the probe in one call, with the time so far;
// hides the note when there is none.
void OnWaitNoteTimer() {
  if (!View.waitNote) return;
  // When not busy, nothing counts as stuck, which hides the note.
  DWORD stuck = View.busy ? ProbeStuckFor() : 0;
  std::wstring name = stuck >= kWaitNoteAfterMs ? ProbePluginName() : std::wstring();
  bool show = !name.empty();
  if (show) {
    wchar_t seconds[24];
    // Whole seconds: 2750 ms reads as " for 2 s".
    _snwprintf(seconds, 23, L" for %lu s", static_cast<unsigned long>(stuck / 1000));
    seconds[23] = 0;
    std::wstring text = L"Waiting for " + WithVisibleControls(name) + seconds;
    wchar_t shown[600] = L"";
    GetWindowTextW(View.waitNote, shown, 600);
    // The text is only set when it changed, so the 500 ms ticks do not redraw the same note. Text
    // longer than the 600-character buffer never compares equal and is set on every tick.
    if (text != shown) SetWindowTextW(View.waitNote, text.c_str());
  }
  // If visibility is unchanged, the layout stays as it is.
  if (show == (IsWindowVisible(View.waitNote) != FALSE)) return;
  ShowWindow(View.waitNote, show ? SW_SHOWNA : SW_HIDE);
  if (!show) SetWindowTextW(View.waitNote, L"");
  // Layout moves the tab's bottom above the note or back down to the window's edge.
  Layout();
}

void OnClose() {
  if (!View.busy) {
    DestroyWindow(View.main);
    return;
  }
  // The pending close goes through in two ways: EndBusy posts WM_CLOSE again when the probe ends,
  // and the close timer checks every 250 ms for a stuck probe.
  View.closePending = true;
  SetTimer(View.main, kCloseTimer, 250, nullptr);
}

// A close waits for the probe, unless a plug-in holds it in one request.
void OnCloseTimer() {
  // A close that is no longer pending stops its timer.
  if (!View.closePending) {
    KillTimer(View.main, kCloseTimer);
    return;
  }
  // With the probe stuck for 4000 ms the close keeps waiting; at 5000 ms or more the window is
  // destroyed.
  if (!View.busy || ProbeStuckFor() < kStuckProbeCloseMs) return;
  KillTimer(View.main, kCloseTimer);
  // The probe counts as abandoned only if its thread is still running at this moment.
  g_probeAbandoned = ProbeRunning();
  LogLineW(L"Closing while the probe of the plug-ins waits for a plug-in\n");
  DestroyWindow(View.main);
}

void OnCreate(HWND window) {
  // View.main is set first, so the code below and the probe hooks already see the window.
  View.main = window;
  View.tab = CreateChild(0, WC_TABCONTROLW, TCS_HOTTRACK | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 30, 100,
                         100, window, kTabId);
  SendMessageW(View.tab, WM_SETFONT, reinterpret_cast<WPARAM>(View.font), FALSE);
  InsertTab(0, L"Modules");
  InsertTab(1, L"Plugins");
  InsertTab(2, L"File Formats");
  // The Log tab is inserted at index 3 only when it is enabled.
  if (View.showLog) InsertTab(3, L"Log");
  View.moduleList = CreateList(kModuleListId, false);
  CreateListColumns(View.moduleList, ListKind::kModules, View.advanced);
  View.pluginList = CreateList(kPluginListId, false);
  CreateListColumns(View.pluginList, ListKind::kPlugins, View.advanced);
  View.formatList = CreateList(kFormatListId, true);
  CreateListColumns(View.formatList, ListKind::kFormats, false);
  View.moduleTree = CreateTree(kModuleTreeId, true);
  View.pluginTree = CreateTree(kPluginTreeId, true);
  View.combo = CreateChild(0, WC_COMBOBOXW, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_VISIBLE, 4, 4, 300, 80,
                           window, kComboId);
  SendMessageW(View.combo, WM_SETFONT, reinterpret_cast<WPARAM>(View.font), FALSE);
  // logTree has to be set before the flush; otherwise AppendLogText would put the lines back on
  // the pending list.
  View.logTree = CreateTree(kLogTreeId, false);
  FlushPendingLogLines();
  // Created without WS_VISIBLE: the note stays hidden until OnWaitNoteTimer names a plug-in.
  View.waitNote = CreateChild(0, STATUSCLASSNAMEW, 0, 0, 0, 0, 0, window, kWaitNoteId);
  // The upper logo strip covers the 30 pixels above the tab control, to the right of the combo.
  View.logoTop = CreateChild(0, L"STATIC", SS_OWNERDRAW | WS_VISIBLE, 330, 0, 480, 30, window, kLogoTopId);
  // The lower strip lies over the tab row's right part; with a small font
  // that row is lower than 20 pixels, and the strip must not hide its edge.
  RECT tabRow = {};
  int stripHeight = 20;
  // A tab row whose bottom is at 18 gives a 17-pixel strip; a row bottom of 1 or less keeps 20.
  if (SendMessageW(View.tab, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&tabRow)) && tabRow.bottom - 1 < stripHeight)
    stripHeight = tabRow.bottom > 1 ? tabRow.bottom - 1 : stripHeight;
  View.logoBottom =
      CreateChild(0, L"STATIC", SS_OWNERDRAW | WS_VISIBLE, 330, 0, 480, stripHeight, View.tab, kLogoBottomId);
  // The subclass goes in after all the tab's children exist; the old procedure is kept for
  // CallWindowProcW.
  g_tabProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(View.tab, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(TabSubclassProc)));
  // The menu resource carries the advanced items, so the plain view removes them.
  if (!View.advanced)
    SetAdvancedMenu(false);
  else
    CheckMenu(IDM_ADVANCED, true);
  CheckMenu(IDM_SHOW_LOG, View.showLog);
  int tab = View.currentTab;
  // With currentTab at -1, ShowTab finds nothing to hide and then shows the stored tab.
  View.currentTab = -1;
  ShowTab(tab, true);
}

void OnDestroy() {
  // The timers are killed before the handles below are nulled, so no tick runs on a destroyed
  // window.
  KillTimer(View.main, kCloseTimer);
  KillTimer(View.main, kFillRedrawTimer);
  KillTimer(View.main, kWaitNoteTimer);
  SaveColumnWidths(true, true);
  WINDOWPLACEMENT wp = {};
  wp.length = sizeof wp;
  // GetWindowPlacement only decides whether anything gets written; the position comes from
  // GetWindowRect.
  if (GetWindowPlacement(View.main, &wp)) {
    // Only a window in its normal state tells its position and size.
    if (!IsIconic(View.main) && !IsZoomed(View.main)) {
      RECT r;
      GetWindowRect(View.main, &r);
      Settings.WriteInt(L"WindowPosX", r.left);
      Settings.WriteInt(L"WindowPosY", r.top);
      Settings.WriteInt(L"WindowSizeX", r.right - r.left);
      Settings.WriteInt(L"WindowSizeY", r.bottom - r.top);
    }
    // The maximized flag is written even when the position is not.
    Settings.WriteInt(L"WindowMaximized", IsZoomed(View.main) ? 1 : 0);
  }
  // With the handles nulled, later rows from PostOrSend are dropped and later log lines go back to
  // the pending list.
  View.main = View.tab = View.combo = View.logoTop = View.logoBottom = nullptr;
  View.moduleList = View.pluginList = View.formatList = nullptr;
  View.moduleTree = View.pluginTree = View.logTree = View.waitNote = nullptr;
  MainWindow = nullptr;
  // Ends the message loop.
  PostQuitMessage(0);
}

}  // namespace

// --- Operations ------------------------------------------------------------------
void AnchorChild(HWND reference, HWND child, unsigned sides, int margin) {
  // A null reference or child leaves everything unchanged.
  if (!reference || !child) return;
  RECT client, r;
  GetClientRect(reference, &client);
  GetWindowRect(child, &r);
  // The child's rectangle is mapped into the reference's client coordinates, the ones the margins
  // are measured in.
  MapWindowPoints(nullptr, reference, reinterpret_cast<POINT*>(&r), 2);
  int width = r.right - r.left, height = r.bottom - r.top;
  // A move flag keeps the child's size and places it by one side; without one, each named side is
  // stretched to its margin. With a client width of 600, margin 8 and Left plus Right, the child
  // spans 8 to 592.
  if (sides & kAnchorMoveHorizontally) {
    if (sides & kAnchorRight) r.left = client.right - margin - width;
    else r.left = margin;
    r.right = r.left + width;
  } else {
    if (sides & kAnchorLeft) r.left = margin;
    if (sides & kAnchorRight) r.right = client.right - margin;
  }
  if (sides & kAnchorMoveVertically) {
    if (sides & kAnchorBottom) r.top = client.bottom - margin - height;
    else r.top = margin;
    r.bottom = r.top + height;
  } else {
    if (sides & kAnchorTop) r.top = margin;
    if (sides & kAnchorBottom) r.bottom = client.bottom - margin;
  }
  // A reference too small for the margins leaves the child zero-sized, never inverted.
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  SetWindowPos(child, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(child, nullptr, FALSE);
}

void FillProductCombo() {
  // Combo row i is product i; CBS_SORT is not set, so CB_ADDSTRING appends and
  // SelectProductByPath's index selects the right row.
  for (int i = 0; i < ProductCount(); ++i) {
    const ProductRecord* p = ProductAt(i);
    std::wstring text = p->Name.str() + L" Ver." + p->Version.str();
    SendMessageW(View.combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
}

int SelectProductByPath() {
  // Both logo strips are repainted for the product that may change below.
  InvalidateRect(View.logoTop, nullptr, FALSE);
  InvalidateRect(View.logoBottom, nullptr, FALSE);
  ProductRecord* product = FindProductByPluginsFolder(CurrentPluginsPath());
  View.product = product;
  int index = -1;
  // The index of the matching product, or -1 when no product matches the path.
  for (int i = 0; product && i < ProductCount(); ++i)
    if (ProductAt(i) == product) index = i;
  // The update, the host API and the scripts work on this product too.
  SetCurrentProduct(product);
  // Update Settings is enabled only for a product with a main registry folder.
  bool settings = product && !product->MainRegistryFolder.empty();
  EnableMenuItem(GetMenu(View.main), IDM_UPDATE_SETTINGS, MF_BYCOMMAND | (settings ? MF_ENABLED : MF_GRAYED));
  return index;
}

void RefreshPluginView() {
  // While a probe runs, a refresh is ignored.
  if (View.busy) return;
  SendMessageW(View.combo, CB_SETCURSEL, static_cast<WPARAM>(SelectProductByPath()), 0);
  ClearLists();
  ClearDetailTrees();
  ClearRecords();
  // Busy from here, not from the thread's start: a second probe must not
  // start in between.
  BeginBusy();
  // reset takes the new thread's handle in place of the previous one.
  g_probeThread.reset(StartProbeThread());
  // If the thread fails to start, busy ends at once, so the window does not stay locked.
  if (!g_probeThread) EndBusy();
}

void ShowTab(int tab, bool selectInControl) {
  // An out-of-range tab, or Log while it is hidden, falls back to Modules: 3 with the log off
  // gives 0.
  if (tab < 0 || tab > kTabLog || (tab == kTabLog && !View.showLog)) tab = kTabModules;
  HWND first, second;
  TabWindows(View.currentTab, &first, &second);
  for (HWND w : {first, second})
    if (w) ShowWindow(w, SW_HIDE);
  View.currentTab = tab;
  TabWindows(tab, &first, &second);
  for (HWND w : {first, second})
    if (w) ShowWindow(w, SW_SHOW);
  // False when the change came from the tab control itself, which has already selected the tab.
  if (selectInControl) SendMessageW(View.tab, TCM_SETCURSEL, tab, 0);
  InvalidateRect(View.main, nullptr, FALSE);
}

void BeginBusy() {
  // Can run before the window exists; the timers are only set when there is a window.
  View.busy = true;
  if (View.combo) EnableWindow(View.combo, FALSE);
  SetListsRedraw(false);
  if (View.main) SetTimer(View.main, kFillRedrawTimer, kFillRedrawMs, nullptr);
  if (View.main) SetTimer(View.main, kWaitNoteTimer, kWaitNoteCheckMs, nullptr);
}

void EndBusy() {
  View.busy = false;
  if (View.main) KillTimer(View.main, kFillRedrawTimer);
  if (View.main) KillTimer(View.main, kWaitNoteTimer);
  // Called with busy already false, it hides the note and lays out again.
  if (View.waitNote) OnWaitNoteTimer();  // hides it
  SetListsRedraw(true);
  if (View.combo) EnableWindow(View.combo, TRUE);
  // A close that was waiting for the probe is posted again, and OnClose now destroys the window.
  if (View.closePending && View.main) PostMessageW(View.main, WM_CLOSE, 0, 0);
}

bool ProbeAbandoned() { return g_probeAbandoned; }

// Interactive runs send log lines to the Log tab through AddLogLineToView.
void PrepareMainWindowLog() { SetLogTabSink(AddLogLineToView); }

void SetUpMainWindowState() {
  // The icons from resources 3 to 9 are appended in order, so a missing icon shifts the indices of
  // those after it.
  View.images = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 16, 8);
  for (int id = 3; id <= 9; ++id) {
    HICON icon = static_cast<HICON>(LoadImageW(Instance, MAKEINTRESOURCEW(id), IMAGE_ICON, 16, 16, 0));
    if (!icon) continue;
    ImageList_ReplaceIcon(View.images, -1, icon);
    // The image list keeps its own copy of the icon, so the loaded icon is destroyed at once.
    DestroyIcon(icon);
  }
  SetSharedImageList(View.images);
  SetIconAdder(AddIconOnUiThread);
  View.advanced = Settings.ReadInt(L"ViewAdvanced", 0) > 0;
  View.showLog = Settings.ReadInt(L"ShowLog", 0) > 0;
  // The default path is the first product's plug-ins folder, or an empty string without products.
  const wchar_t* firstFolder = ProductCount() > 0 ? ProductAt(0)->PluginsFolder.c_str() : L"";
  wchar_t path[kPluginsPathChars];
  Settings.ReadString(L"PluginsPath", path, sizeof path, firstFolder);
  SetCurrentPluginsPath(path);
  View.splitY = Settings.ReadInt(L"PluginListY", 0);
  // Older versions stored the position alone: its share is then taken at the
  // first layout, in the window's restored size.
  int splitHeight = Settings.ReadInt(L"PluginListClientHeight", 0);
  // A share is only taken from a plausible pair: position 200 in height 500 gives 0.4.
  if (splitHeight > 0 && View.splitY > 0 && View.splitY < splitHeight)
    View.splitShare = static_cast<double>(View.splitY) / splitHeight;
  View.currentTab = Settings.ReadInt(L"CurrentTab", 0);
  // Only tabs 0 to 2 are restored, so the run never starts on the Log tab.
  if (View.currentTab < 0 || View.currentTab > 2) View.currentTab = 0;

  NONCLIENTMETRICSW metrics = {};
  metrics.cbSize = sizeof metrics;
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    // A negative lfHeight sets the character height, here 11 pixels. If the metrics call fails,
    // View.font stays null and the controls keep the system font.
    metrics.lfStatusFont.lfHeight = -11;
    View.font = CreateFontIndirectW(&metrics.lfStatusFont);
  }

  // The probe reaches the window only through these hooks, which marshal to the UI thread.
  ProbeHooks hooks;
  hooks.beginBusy = HookBeginBusy;
  hooks.endBusy = HookEndBusy;
  hooks.addRecordToLists = HookAddRecord;
  hooks.redrawFileFormatRow = HookRedrawFormat;
  SetProbeHooks(hooks);
  SetPluginViewRefresher(RefreshPluginView);
}

void TearDownMainWindowState() {
  // The font is deleted here, after the window and its controls that used it are gone.
  if (View.font) DeleteObject(View.font);
  View.font = nullptr;
  Settings.WriteString(L"PluginsPath", CurrentPluginsPath());
  Settings.WriteInt(L"ViewAdvanced", View.advanced ? 1 : 0);
  Settings.WriteInt(L"ShowLog", View.showLog ? 1 : 0);
  Settings.WriteInt(L"PluginListY", View.splitY);
  Settings.WriteInt(L"PluginListClientHeight", View.splitHeight);
  // Stored with the same 0 to 2 limit as when read, so a Log tab is stored as 0.
  Settings.WriteInt(L"CurrentTab", View.currentTab < 0 || View.currentTab > 2 ? 0 : View.currentTab);
  // Empty hooks cut the probe off from the destroyed window.
  SetProbeHooks(ProbeHooks());
  SetPluginViewRefresher(nullptr);
  if (!g_probeAbandoned) {
    // An abandoned probe may still add icons when its plug-in returns.
    SetSharedImageList(nullptr);
    SetIconAdder(nullptr);
    if (View.images) ImageList_Destroy(View.images);
    View.images = nullptr;
  }
}

// A null command line is stored as an empty string.
void SetMainWindowCommandLine(const wchar_t* commandLine) { g_commandLine = commandLine ? commandLine : L""; }

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      OnCreate(window);
      return 0;
    case WM_SIZE:
      Layout();
      return 0;
    case WM_COMMAND:
      if (OnCommand(wParam, lParam)) return 0;
      break;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      // A tab change from the control itself; ShowTab is told not to select the tab again.
      if (header->hwndFrom == View.tab && header->code == TCN_SELCHANGE) {
        ShowTab(static_cast<int>(SendMessageW(View.tab, TCM_GETCURSEL, 0, 0)), false);
        return 0;
      }
      LRESULT result;
      // Notifications already handled by TabSubclassProc are skipped, so each is handled once.
      if (!g_inTabProc && HandleListNotify(header, &result)) return result;
      break;
    }
    case WM_DRAWITEM: {
      auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
      // The upper logo strip belongs to the main window; the lower one is drawn in
      // TabSubclassProc.
      if (item->CtlID == kLogoTopId) {
        DrawLogo(*item, true);
        return TRUE;
      }
      break;
    }
    case WM_PAINT: {
      RECT update;
      // The main window's dirty area is handed to the tab control, mapped into the tab's
      // coordinates, so the tab repaints what lies under it; DefWindowProcW then validates the
      // main window.
      if (View.tab && GetUpdateRect(window, &update, FALSE)) {
        MapWindowPoints(window, View.tab, reinterpret_cast<POINT*>(&update), 2);
        InvalidateRect(View.tab, &update, FALSE);
      }
      break;
    }
    case WM_SETCURSOR:
      // The busy cursor is limited to the client area, so borders and the caption keep their own
      // cursors.
      if (View.busy && LOWORD(lParam) == HTCLIENT) {
        SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32650)));  // IDC_APPSTARTING
        return TRUE;
      }
      break;
    case WM_LBUTTONDOWN:
      // The short cast keeps a position above the client area negative.
      OnLeftButtonDown(static_cast<short>(HIWORD(lParam)));
      return 0;
    case WM_MOUSEMOVE:
      OnMouseMove(static_cast<short>(HIWORD(lParam)));
      return 0;
    case WM_LBUTTONUP:
      if (View.dragging) {
        View.dragging = false;
        ReleaseCapture();
      }
      return 0;
    case WM_HELP:
      if (!ShowPublishedList(GetForegroundWindow())) OpenHelpFile(window);
      return TRUE;
    // Each timer id goes to its own handler.
    case WM_TIMER:
      if (wParam == kCloseTimer) OnCloseTimer();
      if (wParam == kFillRedrawTimer) OnFillRedrawTimer();
      if (wParam == kWaitNoteTimer) OnWaitNoteTimer();
      return 0;
    case WM_CLOSE:
      OnClose();
      return 0;
    case WM_DESTROY:
      OnDestroy();
      return 0;
    // The messages below come from the probe or logging threads, through SendMessageW or
    // PostOrSend.
    case kAddLogTextMessage:
      AppendLogText(reinterpret_cast<const wchar_t*>(lParam));
      return 0;
    case kAddRecordMessage:
      AddRecordToLists(reinterpret_cast<PluginRecord*>(lParam));
      return 0;
    case kBeginBusyMessage:
      BeginBusy();
      return 0;
    case kEndBusyMessage:
      EndBusy();
      return 0;
    case kAddIconMessage:
      // The return value is the image index that AddIconOnUiThread passes back to the probe.
      return View.images ? ImageList_ReplaceIcon(View.images, -1, reinterpret_cast<HICON>(lParam)) : -1;
    case kRedrawFormatMessage:
      RedrawFileFormatRow(reinterpret_cast<FileTypeRecord*>(lParam));
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void OpenMainWindow(const RECT& work, int showCommand) {
  // Without stored values, the position is left to the system and the size is 700 by 550.
  int x = Settings.ReadInt(L"WindowPosX", CW_USEDEFAULT);
  int y = Settings.ReadInt(L"WindowPosY", CW_USEDEFAULT);
  int maximized = Settings.ReadInt(L"WindowMaximized", 0);
  int width = Settings.ReadInt(L"WindowSizeX", 700);
  int height = Settings.ReadInt(L"WindowSizeY", 550);
  // A stored position outside the work area, or within 10 pixels of its right or bottom edge, is
  // dropped.
  if (x == CW_USEDEFAULT || x < work.left || x > work.right - 10) x = CW_USEDEFAULT;
  if (y == CW_USEDEFAULT || y < work.top || y > work.bottom - 10) y = CW_USEDEFAULT;
  // CW_USEDEFAULT in y only counts together with x.
  if (x == CW_USEDEFAULT) y = CW_USEDEFAULT;

  ForgetProgressControls();
  // Set while a window that opens maximized is created and maximized, so PlaceSplit does not fix a
  // share from the interim size.
  View.suppressSplitReset = maximized != 0;
  MainWindow = CreateWindowExW(0, kMainClassName, L"Tessary", WS_OVERLAPPEDWINDOW | WS_VISIBLE, x,
                               y == CW_USEDEFAULT ? 0 : y, width, height, nullptr, nullptr, Instance, nullptr);
  // If the window cannot be created, the run ends through the message loop.
  if (!MainWindow) {
    PostQuitMessage(0);
    return;
  }
  SetTitle();
  ShowWindow(MainWindow, showCommand);
  // The stored maximized state applies after the caller's show command.
  if (maximized) ShowWindow(MainWindow, SW_MAXIMIZE);
  View.suppressSplitReset = false;
  // Lays out again with the reset allowed, so the split is taken from the final size.
  Layout();
  UpdateWindow(MainWindow);
  // The combo is filled before RefreshPluginView selects the current product's row and starts the
  // probe.
  FillProductCombo();
  RefreshPluginView();
}

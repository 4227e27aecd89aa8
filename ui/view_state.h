// The main window's state, shared by the window (main_window.cpp), its lists
// (plugin_lists.cpp) and its Log tab (log_view.cpp). UI thread only, but for
// `busy` and `closePending`, which the probe thread sets through messages.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

struct ProductRecord;

enum MainTab { kTabModules = 0, kTabPlugins = 1, kTabFormats = 2, kTabLog = 3 };

// Child window identifiers.
enum MainChildId {
  kLogoTopId = 1001,
  kLogoBottomId = 1002,
  kComboId = 1101,
  kTabId = 1102,
  kModuleListId = 1103,
  kPluginListId = 1104,
  kFormatListId = 1105,
  kModuleTreeId = 1106,
  kPluginTreeId = 1107,
  kLogTreeId = 1108,
  kWaitNoteId = 1109,
};

struct MainView {
  HWND main = nullptr, tab = nullptr, combo = nullptr, logoTop = nullptr, logoBottom = nullptr;
  HWND moduleList = nullptr, pluginList = nullptr, formatList = nullptr;
  HWND moduleTree = nullptr, pluginTree = nullptr, logTree = nullptr;
  // A status bar, shown only while a plug-in keeps the probe waiting.
  HWND waitNote = nullptr;
  int currentTab = -1;
  int splitY = 0;  // PluginListY, in the tab control's client coordinates
  // The split's share of the main window's client height, kept when the
  // window is resized; 0 until known. splitHeight: the client height splitY
  // was last placed in (stored with it as "PluginListClientHeight").
  double splitShare = 0;
  int splitHeight = 0;
  bool suppressSplitReset = false;
  bool advanced = false;
  bool showLog = false;
  volatile bool busy = false;
  volatile bool closePending = false;
  bool dragging = false;
  int lastMouseY = 0;
  ProductRecord* product = nullptr;  // the current product, or null
  HFONT font = nullptr;
  HIMAGELIST images = nullptr;
  // Log lines given before the Log tab's tree exists.
  std::vector<std::wstring> pendingLog;
};

extern MainView View;

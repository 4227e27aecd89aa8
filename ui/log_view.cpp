#include "ui/log_view.h"

#include <windows.h>
#include <commctrl.h>

#include "app/globals.h"
#include "ui/main_window.h"
#include "ui/view_state.h"
#include "ui/visible_text.h"

std::vector<std::wstring> SplitLogText(const wchar_t* text) {
  std::vector<std::wstring> lines;
  if (!text || !*text) return lines;
  const wchar_t* p = text;
  if (*p == L'\r' || *p == L'\n') {
    lines.emplace_back();
    while (*p == L'\r' || *p == L'\n') ++p;
  }
  while (*p) {
    const wchar_t* end = p;
    while (*end && *end != L'\r' && *end != L'\n') ++end;
    lines.emplace_back(p, end);
    p = end;
    while (*p == L'\r' || *p == L'\n') ++p;
  }
  return lines;
}

void AppendLogText(const wchar_t* text) {
  if (!View.logTree) {
    View.pendingLog.emplace_back(text ? text : L"");
    return;
  }
  for (const std::wstring& split : SplitLogText(text)) {
    // Plug-ins name themselves in many lines: their direction controls must
    // not reorder the line.
    std::wstring line = WithVisibleControls(split);
    TVINSERTSTRUCTW insert = {};
    insert.hParent = TVI_ROOT;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT;
    insert.item.pszText = const_cast<wchar_t*>(line.c_str());
    SendMessageW(View.logTree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert));
  }
}

void FlushPendingLogLines() {
  std::vector<std::wstring> pending;
  pending.swap(View.pendingLog);
  for (const std::wstring& text : pending) AppendLogText(text.c_str());
}

void AddLogLineToView(const wchar_t* text) {
  if (!GuiMode || !text) return;
  // The probe and the host API log from the probe thread; the tree and the
  // pending list belong to the UI thread.
  if (View.main && GetWindowThreadProcessId(View.main, nullptr) != GetCurrentThreadId()) {
    SendMessageW(View.main, kAddLogTextMessage, 0, reinterpret_cast<LPARAM>(text));
    return;
  }
  AppendLogText(text);
}

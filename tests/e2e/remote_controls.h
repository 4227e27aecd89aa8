// Reading and driving the common controls of another process, the way a
// UI-automation tool does: list views, their headers and tree views through
// their own messages, with the structures those messages point to placed in
// the other process's memory.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

struct ListRow {
  std::vector<std::wstring> cells;
  bool checked = false;
};

// The column headers of a report-view list.
std::vector<std::wstring> ListHeaders(HWND list);
// Every row with every column's text and its check box.
std::vector<ListRow> ReadListView(HWND list);
// The row whose first column is `text`, or -1.
int FindListRow(HWND list, const std::wstring& text);
// Ticks or clears a row's check box, as a click on it does.
bool SetListCheck(HWND list, int row, bool checked);
// Clicks a column header (mouse down and up on it).
bool ClickListHeader(HWND list, int column);
// Double-clicks a row's first cell.
bool DoubleClickListRow(HWND list, int row);
// The screen colour in the middle of a cell, right of its text's start.
COLORREF ListCellColour(HWND list, int row, int column);
// The index of the selected row, or -1.
int SelectedListRow(HWND list);

struct TreeLine {
  int depth;
  std::wstring text;
};
// Every item, depth first, with its depth (0 for top-level items).
std::vector<TreeLine> ReadTreeView(HWND tree);

// A child window of `parent` (any depth) with this control id.
HWND FindChildById(HWND parent, int id);
// The item texts of a tab control.
std::vector<std::wstring> TabTexts(HWND tab);
// Clicks a tab (mouse down and up on it): unlike TCM_SETCURSEL this tells
// the tab control's parent, as a user's click does.
bool ClickTab(HWND tab, int index);

/*
 * Reads and drives list views, their headers, tree views and tab controls owned by another process
 * by sending each control its own messages. Most functions make a RemoteBuffer for the call, write
 * the request structure at offset 0 with any text pointer aimed at kTextOffset, send the message
 * with the remote address, then read the answer back. Each buffer lives for one call, so calls
 * share no state. When the other process's memory cannot be had, the functions return an empty
 * vector, false or CLR_INVALID.
 */
#include "tests/e2e/remote_controls.h"

#include <commctrl.h>

namespace {

// A block of the other process's memory for one message's structure and
// text; freed with the object.
class RemoteBuffer {
 public:
  // Opens the window's owning process with rights to allocate, read and write its memory, then
  // commits `bytes` there. If either step fails, address_ stays null and ok() is false.
  RemoteBuffer(HWND window, size_t bytes) : bytes_(bytes) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (process_) address_ = VirtualAllocEx(process_, nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  }
  ~RemoteBuffer() {
    // The memory is released before the handle is closed because VirtualFreeEx needs that handle.
    if (address_) VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
    if (process_) CloseHandle(process_);
  }
  RemoteBuffer(const RemoteBuffer&) = delete;
  RemoteBuffer& operator=(const RemoteBuffer&) = delete;

  bool ok() const { return address_ != nullptr; }
  // The address is valid only in the other process: it is handed to messages and to Read and
  // Write, never dereferenced here.
  char* at(size_t offset) const { return static_cast<char*>(address_) + offset; }
  // True only when all n bytes were copied. No check against the allocation's size is made, so
  // callers keep offset plus n inside it.
  bool Write(size_t offset, const void* data, size_t n) const {
    SIZE_T done = 0;
    return WriteProcessMemory(process_, at(offset), data, n, &done) && done == n;
  }
  bool Read(size_t offset, void* data, size_t n) const {
    SIZE_T done = 0;
    return ReadProcessMemory(process_, at(offset), data, n, &done) && done == n;
  }

 private:
  HANDLE process_ = nullptr;
  void* address_ = nullptr;
  size_t bytes_;
};

const size_t kTextChars = 1024;
// The structure written at offset 0 must fit in these 256 bytes. The text of up to 1024 wchar_t
// follows, so a text buffer is 256 + 2048 = 2304 bytes.
const size_t kTextOffset = 256;  // after the structure

std::wstring ReadText(const RemoteBuffer& remote) {
  std::vector<wchar_t> text(kTextChars, 0);
  // All but the last character is read into the zeroed vector, so the string stays terminated even
  // when the control fills every character. A read that copies nothing yields an empty string.
  remote.Read(kTextOffset, text.data(), (kTextChars - 1) * sizeof(wchar_t));
  return text.data();
}

std::wstring CellText(HWND list, const RemoteBuffer& remote, int row, int column) {
  LVITEMW item = {};
  item.iSubItem = column;
  item.pszText = reinterpret_cast<wchar_t*>(remote.at(kTextOffset));
  item.cchTextMax = kTextChars;
  wchar_t nothing = 0;
  // The remote text is cleared first so that a cell the control leaves unfilled reads back empty
  // rather than as the previous cell's text.
  remote.Write(kTextOffset, &nothing, sizeof nothing);
  remote.Write(0, &item, sizeof item);
  SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(remote.at(0)));
  return ReadText(remote);
}

HWND Header(HWND list) { return reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0)); }

// Carries the wanted id in and the found window out through EnumChildWindows' lParam.
struct IdSearch {
  int id;
  HWND found;
};

BOOL CALLBACK FindById(HWND child, LPARAM lParam) {
  auto* s = reinterpret_cast<IdSearch*>(lParam);
  if (GetDlgCtrlID(child) == s->id) {
    s->found = child;
    // FALSE stops the enumeration at the first match.
    return FALSE;
  }
  return TRUE;
}

}  // namespace

std::vector<std::wstring> ListHeaders(HWND list) {
  std::vector<std::wstring> headers;
  HWND header = Header(list);
  RemoteBuffer remote(list, kTextOffset + kTextChars * sizeof(wchar_t));
  // With no header there is nothing to read, so the result is empty.
  if (!header || !remote.ok()) return headers;
  int count = static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    HDITEMW item = {};
    item.mask = HDI_TEXT;
    item.pszText = reinterpret_cast<wchar_t*>(remote.at(kTextOffset));
    item.cchTextMax = kTextChars;
    remote.Write(0, &item, sizeof item);
    SendMessageW(header, HDM_GETITEMW, i, reinterpret_cast<LPARAM>(remote.at(0)));
    headers.push_back(ReadText(remote));
  }
  return headers;
}

std::vector<ListRow> ReadListView(HWND list) {
  std::vector<ListRow> rows;
  RemoteBuffer remote(list, kTextOffset + kTextChars * sizeof(wchar_t));
  if (!remote.ok()) return rows;
  // The column count comes from the header. Every column of every row costs one LVM_GETITEMTEXTW
  // round trip through the same buffer.
  int columns = static_cast<int>(SendMessageW(Header(list), HDM_GETITEMCOUNT, 0, 0));
  int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int r = 0; r < count; ++r) {
    ListRow row;
    for (int c = 0; c < columns; ++c) row.cells.push_back(CellText(list, remote, r, c));
    UINT state = static_cast<UINT>(SendMessageW(list, LVM_GETITEMSTATE, r, LVIS_STATEIMAGEMASK));
    // The state image index sits in bits 12 to 15: for example, state 0x2000 shifted right by 12
    // gives 2, the checked image that SetListCheck writes.
    row.checked = ((state & LVIS_STATEIMAGEMASK) >> 12) == 2;
    rows.push_back(row);
  }
  return rows;
}

int FindListRow(HWND list, const std::wstring& text) {
  std::vector<ListRow> rows = ReadListView(list);
  for (size_t i = 0; i < rows.size(); ++i)
    if (!rows[i].cells.empty() && rows[i].cells[0] == text) return static_cast<int>(i);
  return -1;
}

bool SetListCheck(HWND list, int row, bool checked) {
  RemoteBuffer remote(list, sizeof(LVITEMW));
  if (!remote.ok()) return false;
  LVITEMW item = {};
  item.stateMask = LVIS_STATEIMAGEMASK;
  // Index 2 sets the box and 1 clears it. stateMask limits the change to the state image bits, so
  // selection and focus are kept.
  item.state = INDEXTOSTATEIMAGEMASK(checked ? 2 : 1);
  remote.Write(0, &item, sizeof item);
  return SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(remote.at(0))) != 0;
}

bool ClickListHeader(HWND list, int column) {
  HWND header = Header(list);
  RemoteBuffer remote(list, sizeof(RECT));
  if (!header || !remote.ok()) return false;
  if (!SendMessageW(header, HDM_GETITEMRECT, column, reinterpret_cast<LPARAM>(remote.at(0)))) return false;
  RECT r;
  remote.Read(0, &r, sizeof r);
  // The centre of the item's rectangle in header client coordinates. For example, left 0, right
  // 100, top 0 and bottom 20 give (50, 10).
  LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  SendMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageW(header, WM_LBUTTONUP, 0, at);
  return true;
}

bool DoubleClickListRow(HWND list, int row) {
  RemoteBuffer remote(list, sizeof(RECT));
  if (!remote.ok()) return false;
  RECT r = {};
  // LVM_GETITEMRECT takes the wanted portion from rect.left on input, so it must be written before
  // sending.
  r.left = LVIR_LABEL;
  remote.Write(0, &r, sizeof r);
  if (!SendMessageW(list, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(remote.at(0)))) return false;
  remote.Read(0, &r, sizeof r);
  POINT p = {r.left + 4, (r.top + r.bottom) / 2};
  // The list hit-tests at the cursor for a double-click: put it there.
  POINT screen = p;
  ClientToScreen(list, &screen);
  SetCursorPos(screen.x, screen.y);
  LPARAM at = MAKELPARAM(p.x, p.y);
  // Down, up, double-click, up: the order of messages that a real double-click produces.
  SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageW(list, WM_LBUTTONUP, 0, at);
  SendMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
  SendMessageW(list, WM_LBUTTONUP, 0, at);
  return true;
}

COLORREF ListCellColour(HWND list, int row, int column) {
  RemoteBuffer remote(list, sizeof(RECT));
  if (!remote.ok()) return CLR_INVALID;
  RECT r = {};
  // For LVM_GETSUBITEMRECT, top carries the column and left the portion. For column 0, LVIR_BOUNDS
  // gives the whole row.
  r.top = column;
  r.left = LVIR_BOUNDS;
  remote.Write(0, &r, sizeof r);
  if (!SendMessageW(list, LVM_GETSUBITEMRECT, row, reinterpret_cast<LPARAM>(remote.at(0)))) return CLR_INVALID;
  remote.Read(0, &r, sizeof r);
  // Right of the cell's text, where only the background shows.
  POINT p = {r.right - 3, (r.top + r.bottom) / 2};
  ClientToScreen(list, &p);
  // The pixel is sampled from the screen, so the cell must be visible and uncovered.
  HDC screen = GetDC(nullptr);
  COLORREF c = GetPixel(screen, p.x, p.y);
  ReleaseDC(nullptr, screen);
  return c;
}

int SelectedListRow(HWND list) {
  // Starting from -1 searches from the first item. The result is -1 when no row is selected.
  return static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

std::vector<TreeLine> ReadTreeView(HWND tree) {
  std::vector<TreeLine> lines;
  RemoteBuffer remote(tree, kTextOffset + kTextChars * sizeof(wchar_t));
  if (!remote.ok()) return lines;
  // Uses an explicit stack for a depth-first walk. Each item's children are pushed after it is
  // read, so they come out before its next sibling.
  std::vector<std::pair<HTREEITEM, int>> stack;
  auto root = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
  // Siblings pushed last to first so that they come out in order.
  auto pushSiblings = [&](HTREEITEM first, int depth) {
    std::vector<HTREEITEM> items;
    for (HTREEITEM i = first; i;
         i = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(i))))
      items.push_back(i);
    for (auto it = items.rbegin(); it != items.rend(); ++it) stack.push_back({*it, depth});
  };
  pushSiblings(root, 0);
  // The cap of 100000 lines bounds the walk.
  while (!stack.empty() && lines.size() < 100000) {
    auto [item, depth] = stack.back();
    stack.pop_back();
    TVITEMW data = {};
    data.mask = TVIF_TEXT;
    data.hItem = item;
    data.pszText = reinterpret_cast<wchar_t*>(remote.at(kTextOffset));
    data.cchTextMax = kTextChars;
    remote.Write(0, &data, sizeof data);
    SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(remote.at(0)));
    lines.push_back({depth, ReadText(remote)});
    pushSiblings(reinterpret_cast<HTREEITEM>(
                     SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item))),
                 depth + 1);
  }
  return lines;
}

HWND FindChildById(HWND parent, int id) {
  IdSearch s = {id, nullptr};
  EnumChildWindows(parent, FindById, reinterpret_cast<LPARAM>(&s));
  // Null when no child at any depth has the id.
  return s.found;
}

std::vector<std::wstring> TabTexts(HWND tab) {
  std::vector<std::wstring> texts;
  RemoteBuffer remote(tab, kTextOffset + kTextChars * sizeof(wchar_t));
  if (!remote.ok()) return texts;
  int count = static_cast<int>(SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    TCITEMW item = {};
    item.mask = TCIF_TEXT;
    item.pszText = reinterpret_cast<wchar_t*>(remote.at(kTextOffset));
    item.cchTextMax = kTextChars;
    remote.Write(0, &item, sizeof item);
    SendMessageW(tab, TCM_GETITEMW, i, reinterpret_cast<LPARAM>(remote.at(0)));
    texts.push_back(ReadText(remote));
  }
  return texts;
}

bool ClickTab(HWND tab, int index) {
  RemoteBuffer remote(tab, sizeof(RECT));
  if (!remote.ok()) return false;
  // False when the index has no tab. The click lands at the centre of the tab in the tab control's
  // client coordinates.
  if (!SendMessageW(tab, TCM_GETITEMRECT, index, reinterpret_cast<LPARAM>(remote.at(0)))) return false;
  RECT r = {};
  remote.Read(0, &r, sizeof r);
  LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  SendMessageW(tab, WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageW(tab, WM_LBUTTONUP, 0, at);
  return true;
}

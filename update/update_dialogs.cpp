/*
 * Runs the modal dialogs of an update run, each owned by the batch window when there is one and by
 * the main window otherwise. SelectProducts fills a list view from the UpdateList and writes
 * check-box changes back into each entry's selected flag. ShowAnnouncements logs a product's
 * messages, then pages through them and records those marked not to be shown again. ConfirmDialog
 * logs its text before asking. A file list can be shown at once, or published so that the progress
 * window's Help opens it later, and g_listOpen keeps that from opening a second copy.
 */
#include "update/update_dialogs.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>

#include "app/globals.h"
#include "app/log.h"
#include "app/progress.h"
#include "plugins/products.h"
#include "resources/resource_ids.h"
#include "update/update_run.h"

namespace {
HWND Owner() { return BatchWindow ? BatchWindow : MainWindow; }

std::wstring g_publishedCaption, g_publishedText;
bool g_listOpen = false;

struct FileListArgs {
  const std::wstring* caption;
  const std::wstring* text;
};

INT_PTR CALLBACK FileListProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto* args = reinterpret_cast<FileListArgs*>(lParam);
      SetWindowTextW(dialog, args->caption->c_str());
      SetDlgItemTextW(dialog, IDC_FILE_LIST_TEXT, args->text->c_str());
      // Focus on OK, so the text is not shown selected.
      SetFocus(GetDlgItem(dialog, IDOK));
      // The procedure returns FALSE because focus was set here; returning TRUE would let the
      // dialog move focus to its first control.
      return FALSE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, IDOK);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

void ShowFileListOwned(HWND owner, const std::wstring& caption, const std::wstring& text) {
  FileListArgs args{&caption, &text};
  // The flag is held for the whole modal loop, so ShowPublishedList refuses while this list is
  // open.
  g_listOpen = true;
  DialogBoxParamW(Instance, MAKEINTRESOURCEW(IDD_FILE_LIST), owner, FileListProc, reinterpret_cast<LPARAM>(&args));
  g_listOpen = false;
}


// Product selection.
struct Selection {
  UpdateList* list;
  bool filling = false;
  bool noChoice = false;
};

INT_PTR CALLBACK SelectProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // The pointer is null until WM_INITDIALOG stores it, so messages sent before that see no
  // Selection.
  auto* s = reinterpret_cast<Selection*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      s = reinterpret_cast<Selection*>(lParam);
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      HWND view = GetDlgItem(dialog, IDC_PRODUCT_LIST);
      s->noChoice = (CommandFlags & kCmdNoAppSelect) != 0;
      DWORD styles = LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP;
      if (!s->noChoice) styles |= LVS_EX_CHECKBOXES;
      ListView_SetExtendedListViewStyle(view, styles);
      if (s->noChoice) {
        ShowWindow(GetDlgItem(dialog, IDC_SELECT_ALL), SW_HIDE);
        ShowWindow(GetDlgItem(dialog, IDC_DESELECT_ALL), SW_HIDE);
      }
      LVCOLUMNW column = {};
      column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
      column.fmt = LVCFMT_LEFT;
      column.cx = 300;
      column.pszText = const_cast<wchar_t*>(L"Product Name");
      ListView_InsertColumn(view, 0, &column);
      column.cx = 100;
      column.pszText = const_cast<wchar_t*>(L"Size (bytes)");
      ListView_InsertColumn(view, 1, &column);
      // Inserting rows and checking them sends LVN_ITEMCHANGED; `filling` keeps those
      // notifications from touching the entries' selected flags.
      s->filling = true;
      for (size_t i = 0; i < s->list->size(); ++i) {
        ProductUpdate& r = (*s->list)[i];
        std::wstring name = r.product->Name.str() + L" " + r.product->Version.str();
        LVITEMW item = {};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = (int)i;
        item.pszText = &name[0];
        // lParam carries the list index, which the change handler uses to map a row back to its
        // entry.
        item.lParam = (LPARAM)i;
        int row = ListView_InsertItem(view, &item);
        wchar_t bytes[16];
        _snwprintf(bytes, 16, L"%u", r.downloadBytes);
        bytes[15] = 0;
        ListView_SetItemText(view, row, 1, bytes);
        // Every product starts checked. With noChoice there are no check boxes, and the selected
        // flags stay as they were.
        if (!s->noChoice) ListView_SetCheckState(view, row, TRUE);
      }
      s->filling = false;
      SetForegroundWindow(dialog);
      return TRUE;
    }
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      if (!s || header->idFrom != IDC_PRODUCT_LIST) break;
      if (header->code == LVN_ITEMCHANGED && !s->filling && !s->noChoice) {
        auto* change = reinterpret_cast<NMLISTVIEW*>(lParam);
        // Only a change of the state image, which is the check box, counts; selection and focus
        // changes also arrive here and are ignored.
        if ((change->uChanged & LVIF_STATE) && ((change->uNewState ^ change->uOldState) & LVIS_STATEIMAGEMASK)) {
          size_t index = (size_t)change->lParam;
          if (index < s->list->size())
            (*s->list)[index].selected = ListView_GetCheckState(header->hwndFrom, change->iItem) != FALSE;
        }
      } else if (header->code == NM_DBLCLK) {
        int row = reinterpret_cast<NMITEMACTIVATE*>(lParam)->iItem;
        if (row >= 0 && (size_t)row < s->list->size())
          ShowFileListOwned(dialog, L"Updated Files", FileListText((*s->list)[row]));
      }
      break;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_SELECT_ALL:
        case IDC_DESELECT_ALL: {
          HWND view = GetDlgItem(dialog, IDC_PRODUCT_LIST);
          int count = ListView_GetItemCount(view);
          // Each check change raises LVN_ITEMCHANGED, which updates the selected flags through the
          // handler above.
          for (int i = 0; i < count; ++i) ListView_SetCheckState(view, i, LOWORD(wParam) == IDC_SELECT_ALL);
          return TRUE;
        }
        case IDOK:
          // SelectProducts returns 1 for OK and 2 for Cancel.
          EndDialog(dialog, 1);
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, 2);
          return TRUE;
      }
      break;
  }
  return FALSE;
}

// Announcements.
struct Announcing {
  ProductUpdate* record;
  size_t current = 0;
};

void ShowCurrent(HWND dialog, Announcing* a) {
  const UpdateMessage& m = a->record->messages[a->current];
  std::wstring text;
  for (wchar_t c : m.text) {
    // The edit control needs CRLF line breaks, so each LF gets a CR in front of it.
    if (c == L'\n') text += L'\r';
    text += c;
  }
  SetDlgItemTextW(dialog, IDC_ANNOUNCEMENT_TEXT, text.c_str());
  ShowWindow(GetDlgItem(dialog, IDC_ANNOUNCEMENT_DOWNLOAD), m.hasUrl ? SW_SHOW : SW_HIDE);
  SetDlgItemTextW(dialog, IDOK, a->current + 1 == a->record->messages.size() ? L"Close" : L"Next >");
}

INT_PTR CALLBACK AnnouncementProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* a = reinterpret_cast<Announcing*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      ShowCurrent(dialog, reinterpret_cast<Announcing*>(lParam));
      SetFocus(GetDlgItem(dialog, IDOK));
      return FALSE;
    case WM_COMMAND:
      if (!a) break;
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        // Each marked message appends "id," to shownMessages, and the box is cleared so the next
        // message starts unchecked.
        if (IsDlgButtonChecked(dialog, IDC_DONT_SHOW_AGAIN) == BST_CHECKED) {
          CheckDlgButton(dialog, IDC_DONT_SHOW_AGAIN, BST_UNCHECKED);
          wchar_t mark[16];
          _snwprintf(mark, 16, L"%d,", (int)a->record->messages[a->current].id);
          mark[15] = 0;
          a->record->shownMessages += mark;
          a->record->shownMessagesChanged = true;
        }
        // OK and Cancel both advance, so Escape moves to the next message instead of closing them
        // all.
        if (++a->current >= a->record->messages.size()) EndDialog(dialog, IDOK);
        else ShowCurrent(dialog, a);
        return TRUE;
      }
      if (LOWORD(wParam) == IDC_ANNOUNCEMENT_DOWNLOAD) {
        ShellExecuteW(dialog, L"open", a->record->messages[a->current].url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

INT_PTR CALLBACK ConfirmProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      SetDlgItemTextW(dialog, IDC_CONFIRM_TEXT, reinterpret_cast<const wchar_t*>(lParam));
      // The restart that OK leads to asks for administrator rights.
      SendDlgItemMessageW(dialog, IDOK, BCM_SETSHIELD, 0, TRUE);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
      }
      break;
  }
  return FALSE;
}
}  // namespace

// The progress window's Help request while a list is published.
bool ShowPublishedList(HWND owner) {
  // When nothing is published (the caption is empty) or a list is already open, the Help request
  // is left unhandled.
  if (g_publishedCaption.empty() || g_listOpen) return false;
  ShowFileListOwned(owner, g_publishedCaption, g_publishedText);
  return true;
}

int SelectProducts(UpdateList& list) {
  Selection s;
  s.list = &list;
  return (int)DialogBoxParamW(Instance, MAKEINTRESOURCEW(IDD_SELECT_PRODUCTS), Owner(), SelectProc,
                              reinterpret_cast<LPARAM>(&s));
}

void ShowFileList(const std::wstring& caption, const std::wstring& text) { ShowFileListOwned(Owner(), caption, text); }

void PublishFileList(const std::wstring& caption, const std::wstring& text) {
  g_publishedCaption = caption;
  g_publishedText = text;
  // An empty caption withdraws the hook.
  SetProgressHelpHook(caption.empty() ? nullptr : ShowPublishedList);
}

void ShowAnnouncements(ProductUpdate& record) {
  if (record.messages.empty()) return;
  // Nobody may be there to read them: every announcement is in the log too.
  for (const UpdateMessage& m : record.messages) {
    std::wstring text;
    for (wchar_t c : m.text)
      if (c != L'\r') text += c == L'\n' ? std::wstring(L"\n;  ") : std::wstring(1, c);
    LogLineW(L";Announcement %d for %s %s: %s\n", (int)m.id, record.product->Name.c_str(),
             record.product->Version.c_str(), text.c_str());
  }
  Announcing a{&record, 0};
  DialogBoxParamW(Instance, MAKEINTRESOURCEW(IDD_ANNOUNCEMENT), Owner(), AnnouncementProc, reinterpret_cast<LPARAM>(&a));
}

bool ConfirmDialog(const std::wstring& text) {
  std::wstring line = text;
  for (wchar_t& c : line)
    if (c == L'\r' || c == L'\n') c = L' ';
  LogLineW(L";Tessary Internet Update: %s\n", line.c_str());
  // Only OK counts as consent; Cancel and Escape return IDCANCEL.
  return DialogBoxParamW(Instance, MAKEINTRESOURCEW(IDD_CONFIRM), Owner(), ConfirmProc,
                         reinterpret_cast<LPARAM>(text.c_str())) == IDOK;
}

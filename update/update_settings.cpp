/*
 * Runs the modal Update Settings dialog for one product, keeping its state in a SettingsDialog
 * that the caller owns and SettingsProc keeps in the window's DWLP_USER slot. On open, the
 * controls are filled from the stored schedule, the last update time and the global BaseUrl. Save
 * writes the schedule and address, then reads each registry root back so that the user learns
 * which root kept what. While TestSite fetches the typed site's tessary.xml, the `testing` flag
 * turns OK, Default, Test and Rollback into no-ops and Cancel or Close into a cancel request.
 * OpenUpdateSettingsFrom picks the product and may set it as current only while the dialog is
 * open.
 */
#include "update/update_settings.h"

#include <cstdio>
#include <cwchar>
#include <string>

#include "app/direct_keys.h"
#include "app/folders.h"
#include "app/globals.h"
#include "app/progress.h"
#include "common/handles.h"
#include "plugins/products.h"
#include "resources/resource_ids.h"
#include "update/downloader.h"
#include "update/install_updates.h"
#include "update/rollback.h"

// The list order is the combo box order: strings are added in this order at WM_INITDIALOG, and the
// index of a selection maps back to its day count in Save.
const IntervalChoice kIntervalChoices[10] = {
    {L"Every day", 1},       {L"Once in 2 days", 2}, {L"Once in 3 days", 3},   {L"Once in 4 days", 4},
    {L"Once in 5 days", 5},  {L"Once in 6 days", 6}, {L"Every week", 7},       {L"Once in 10 days", 10},
    {L"Once in 2 weeks", 14}, {L"Once in a month", 30},
};

// Examples: 45 is clamped to 30 and gives index 9; 15 becomes 14 and gives index 8; 8 or 0 match
// nothing and fall back to index 9, "Once in a month".
int IntervalChoiceFor(uint32_t days) {
  if (days > 30) days = 30;
  if (days == 15) days = 14;
  for (int i = 0; i < 10; ++i)
    if (kIntervalChoices[i].days == days) return i;
  return 9;
}

namespace {

const wchar_t kSettingsKey[] = L"Software\\Vantrel\\Tessary";
// Room for the address and the "/" that may be appended to it.
const int kUrlChars = kPathChars - 2;

// Lives on OpenUpdateSettingsFrom's stack for the whole modal dialog; `testing` is true only while
// TestSite's fetch runs, and `rolledBack` is what the caller returns.
struct SettingsDialog {
  ProductRecord* product = nullptr;
  bool testing = false;
  bool rolledBack = false;
};

// The edit box's address ending in "/" or "\"; empty when the box is empty.
std::wstring SiteAddress(HWND dialog) {
  wchar_t text[kPathChars] = L"";
  // At most kUrlChars characters are read, so the address plus an appended "/" is at most
  // kPathChars - 1 characters, which Save's length check lets through.
  GetDlgItemTextW(dialog, IDC_UPDATE_URL, text, kUrlChars + 1);
  std::wstring address = text;
  if (!address.empty() && address.back() != L'/' && address.back() != L'\\') address += L'/';
  return address;
}

void EnableSchedule(HWND dialog) {
  // Unchecking the automatic switch greys out the interval label and combo box without changing
  // the selection.
  BOOL on = IsDlgButtonChecked(dialog, IDC_AUTO_UPDATE) == BST_CHECKED;
  EnableWindow(GetDlgItem(dialog, IDC_UPDATE_LABEL), on);
  EnableWindow(GetDlgItem(dialog, IDC_UPDATE_INTERVAL), on);
}

std::wstring LastUpdateText(const ProductRecord& product) {
  FILETIME when;
  SYSTEMTIME utc, local;
  // Any failure, whether in reading the stored time or in converting it from UTC to the local
  // zone, shows the "never" text.
  if (!ReadLastUpdate(product.Name.c_str(), &when) || !FileTimeToSystemTime(&when, &utc) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
    return L"Has never been updated yet";
  wchar_t date[80] = L"", time[80] = L"";
  GetDateFormatW(LOCALE_SYSTEM_DEFAULT, LOCALE_NOUSEROVERRIDE | DATE_SHORTDATE, &local, nullptr, date, 80);
  GetTimeFormatW(LOCALE_SYSTEM_DEFAULT, LOCALE_NOUSEROVERRIDE | TIME_NOSECONDS, &local, nullptr, time, 80);
  return std::wstring(L"Last updated on ") + date + L" at " + time;
}

// True only when the rollback journal exists and can be opened for reading; the handle is closed
// again when `file` leaves scope.
bool JournalOpens() {
  std::wstring journal = RollbackJournalPath();
  if (journal.empty()) return false;
  FileHandle file(CreateFileW(journal.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  return static_cast<bool>(file);
}

// What one root holds now, read back after writing.
bool RootHasSchedule(HKEY root, const std::wstring& keyPath, DWORD interval, DWORD enable) {
  DWORD storedInterval = 0, storedEnable = 0;
  // Enable is compared as a boolean, so a stored 2 matches a wanted 1.
  return ReadUpdateScheduleFrom(root, keyPath.c_str(), &storedInterval, &storedEnable) && storedInterval == interval &&
         (storedEnable != 0) == (enable != 0);
}

bool RootAddress(HKEY root, std::wstring* address) {
  RegKey key;
  if (RegOpenKeyExW(root, kSettingsKey, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) return false;
  wchar_t text[kPathChars + 1] = L"";
  // One wide character is kept back so that the zero-filled buffer stays terminated; a longer
  // value makes the query fail, and the root then counts as having no address.
  DWORD type = 0, bytes = sizeof text - sizeof(wchar_t);
  if (RegQueryValueExW(key.get(), L"InternetUpdateURL", nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) !=
          ERROR_SUCCESS || type != REG_SZ)
    return false;
  *address = text;
  return true;
}

// Stores everything; false (with the dialog left open) when the address
// cannot be stored. Tells the user when the machine root kept an old value.
bool Save(HWND dialog, const SettingsDialog& s) {
  std::wstring address = SiteAddress(dialog);
  if (address.size() > static_cast<size_t>(kPathChars - 1)) {
    MessageBoxW(dialog, L"The update site address is too long.", L"Update URL", MB_OK | MB_ICONERROR);
    return false;
  }
  std::wstring notes;
  const std::wstring keyPath = s.product->MainRegistryFolder.str();
  if (!keyPath.empty()) {
    DWORD enable = IsDlgButtonChecked(dialog, IDC_AUTO_UPDATE) == BST_CHECKED ? 1 : 0;
    LRESULT choice = SendDlgItemMessageW(dialog, IDC_UPDATE_INTERVAL, CB_GETCURSEL, 0, 0);
    // CB_ERR (-1) or any index outside the list falls back to index 9, 30 days.
    DWORD days = kIntervalChoices[choice >= 0 && choice < 10 ? choice : 9].days;
    WriteUpdateSchedule(keyPath.c_str(), days, enable);
    // Success is judged by reading each root back rather than by the write, so a user-root failure
    // is always reported, while a machine-root miss is reported only when the user root holds the
    // schedule.
    bool user = RootHasSchedule(HKEY_CURRENT_USER, keyPath, days, enable);
    bool machine = RootHasSchedule(HKEY_LOCAL_MACHINE, keyPath, days, enable);
    if (!user) notes += L"The update schedule could not be saved.\n";
    else if (!machine)
      notes += L"The update schedule was saved for your user account only; the setting for all users of this "
               L"computer needs administrator rights. Your own setting applies to you.\n";
  }
  // An empty box keeps the address in use.
  if (!address.empty()) {
    // The global address is used for the rest of the run even when neither root stores it.
    wcsncpy(BaseUrl, address.c_str(), kPathChars - 1);
    BaseUrl[kPathChars - 1] = 0;
    Settings.WriteString(L"InternetUpdateURL", BaseUrl);
    std::wstring user, machine;
    bool userKept = RootAddress(HKEY_CURRENT_USER, &user) && user == BaseUrl;
    bool machineHas = RootAddress(HKEY_LOCAL_MACHINE, &machine);
    // An address counts as saved when either root now holds exactly BaseUrl; a machine root
    // holding a different one still wins at the next start.
    if (!userKept && !(machineHas && machine == BaseUrl)) {
      notes += L"The update site address could not be saved; it is used until Tessary ends.\n";
    } else if (machineHas && machine != BaseUrl) {
      // The machine's address is read first at the next start.
      notes += L"The update site address was saved for your user account only; the address saved for all users "
               L"of this computer (" + machine + L") still applies from the next start.\n";
    }
  }
  if (!notes.empty()) MessageBoxW(dialog, notes.c_str(), L"Update Settings", MB_OK | MB_ICONWARNING);
  return true;
}

void TestSite(HWND dialog, SettingsDialog* s) {
  std::wstring address = SiteAddress(dialog);
  if (address.empty()) return;
  address += L"tessary.xml";
  // The fetch keeps dispatching messages: only "Cancel" stays usable, and it
  // stops the fetch instead of closing the dialog.
  const int locked[] = {IDC_URL_TEST, IDC_URL_DEFAULT, IDOK, IDC_ROLLBACK, IDC_UPDATE_URL};
  bool wasEnabled[5];
  for (int i = 0; i < 5; ++i) wasEnabled[i] = EnableWindow(GetDlgItem(dialog, locked[i]), FALSE) == 0;
  s->testing = true;
  // A site test from the Settings button runs inside the update check's own
  // fetch: its cancel request is put back afterwards.
  const bool outerCancel = DownloadCancelRequested;
  DownloadCancelRequested = false;
  uint32_t status = 0;
  std::string body;
  // Only success and the status code matter; the fetched body is dropped.
  bool ok = DownloadToMemory(address.c_str(), &status, nullptr, &body);
  DownloadCancelRequested = outerCancel;
  body.clear();
  s->testing = false;
  for (int i = 0; i < 5; ++i) EnableWindow(GetDlgItem(dialog, locked[i]), wasEnabled[i]);
  if (ok) {
    MessageBoxW(dialog, L"The update site you entered is valid.", L"Update URL", MB_OK);
    return;
  }
  std::wstring text =
      L"The update site you entered is invalid. Please enter another site address and try again. Error: " +
      DownloadErrorText(status);
  MessageBoxW(dialog, text.c_str(), L"Update URL", MB_OK | MB_ICONERROR);
}

INT_PTR CALLBACK SettingsProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // Before WM_INITDIALOG the slot holds zero, so `s` is null for the earliest messages; WM_CLOSE
  // checks for that.
  auto* s = reinterpret_cast<SettingsDialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      s = reinterpret_cast<SettingsDialog*>(lParam);
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      std::wstring check = L"Automatically update " + s->product->Name.str();
      SetDlgItemTextW(dialog, IDC_AUTO_UPDATE, check.c_str());
      SetDlgItemTextW(dialog, IDC_LAST_UPDATE, LastUpdateText(*s->product).c_str());
      // Without a registry folder, or when the stored schedule cannot be read, the dialog shows
      // every 2 weeks, switched on.
      DWORD interval = 14, enable = 1;
      if (!s->product->MainRegistryFolder.empty()) {
        DWORD readInterval = 14, readEnable = 1;
        if (ReadUpdateSchedule(s->product->MainRegistryFolder.c_str(), &readInterval, &readEnable)) {
          interval = readInterval;
          enable = readEnable;
        }
      }
      CheckDlgButton(dialog, IDC_AUTO_UPDATE, enable ? BST_CHECKED : BST_UNCHECKED);
      HWND combo = GetDlgItem(dialog, IDC_UPDATE_INTERVAL);
      for (const IntervalChoice& c : kIntervalChoices)
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(c.text));
      SendMessageW(combo, CB_SETCURSEL, IntervalChoiceFor(interval), 0);
      EnableSchedule(dialog);
      // The Rollback button is enabled only in GUI mode and only when the journal can be opened.
      if (GuiMode && JournalOpens()) EnableWindow(GetDlgItem(dialog, IDC_ROLLBACK), TRUE);
      SendDlgItemMessageW(dialog, IDC_UPDATE_URL, EM_LIMITTEXT, kUrlChars, 0);
      SetDlgItemTextW(dialog, IDC_UPDATE_URL, BaseUrl);
      return TRUE;
    }
    case WM_CLOSE:
      // Outside a test, returning FALSE leaves WM_CLOSE to the default dialog handling, which
      // turns it into an IDCANCEL command.
      if (s && s->testing) {
        DownloadCancelRequested = true;
        return TRUE;
      }
      break;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_AUTO_UPDATE:
          EnableSchedule(dialog);
          return TRUE;
        case IDOK:
          if (s->testing) return TRUE;
          if (Save(dialog, *s)) EndDialog(dialog, IDOK);
          return TRUE;
        case IDCANCEL:
          if (s->testing) DownloadCancelRequested = true;
          else EndDialog(dialog, IDCANCEL);
          return TRUE;
        case IDHELP:
          OpenHelpFile(dialog);
          return TRUE;
        case IDC_URL_DEFAULT:
          if (!s->testing) SetDlgItemTextW(dialog, IDC_UPDATE_URL, kDefaultBaseUrl);
          return TRUE;
        case IDC_URL_TEST:
          if (!s->testing) TestSite(dialog, s);
          return TRUE;
        case IDC_ROLLBACK:
          if (s->testing) return TRUE;
          // After a successful rollback the button is disabled so that it cannot run twice, and
          // the flag tells the caller that its view is stale.
          if (Rollback(RollbackJournalPath())) {
            EnableWindow(GetDlgItem(dialog, IDC_ROLLBACK), FALSE);
            s->rolledBack = true;
          }
          return TRUE;
      }
      break;
  }
  return FALSE;
}

}  // namespace

bool OpenUpdateSettingsFrom(HWND owner) {
  ProductRecord* current = CurrentProduct();
  SettingsDialog s;
  s.product = current;
  if (!s.product) {
    // An interactive run without a current product shows nothing; an unattended run goes on only
    // when exactly one product was found.
    if (GuiMode || ProductCount() != 1) return false;
    // For the dialog only: the journal path follows the current product.
    s.product = ProductAt(0);
    SetCurrentProduct(s.product);
  }
  DialogBoxParamW(Instance, MAKEINTRESOURCEW(IDD_UPDATE_SETTINGS), owner, SettingsProc, reinterpret_cast<LPARAM>(&s));
  // The current product is set back to none only when it was none before the dialog.
  if (!current) SetCurrentProduct(nullptr);
  return s.rolledBack;
}

// The progress window owns the dialog when there is no main window.
bool OpenUpdateSettings() { return OpenUpdateSettingsFrom(MainWindow ? MainWindow : BatchWindow); }

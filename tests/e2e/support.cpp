#include "tests/e2e/support.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/crc32.h"
#include "common/tree_walk.h"

std::wstring DeliverablesFolder() {
  wchar_t module[MAX_PATH];
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  std::wstring path = module;
  path.resize(path.rfind(L'\\') + 1);
  return path + L"..\\..\\bin\\";  // build/tests/bin -> build/bin
}

TessaryCopy::TessaryCopy() {
  CopyFileW((DeliverablesFolder() + L"tessary.exe").c_str(), exe().c_str(), FALSE);
}

HANDLE TessaryCopy::Start(const std::wstring& arguments) const {
  std::wstring cmd = L"\"" + exe() + L"\" " + arguments;
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(exe().c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, folder().c_str(), &si, &pi))
    return nullptr;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

DWORD WaitExit(HANDLE process, DWORD timeoutMs) {
  if (!process) return 0xDEAD;
  DWORD code = 0xDEAD;
  if (WaitForSingleObject(process, timeoutMs) == WAIT_OBJECT_0) GetExitCodeProcess(process, &code);
  else TerminateProcess(process, 0xDEAD);
  CloseHandle(process);
  return code;
}

DWORD TessaryCopy::Run(const std::wstring& arguments, DWORD timeoutMs) const {
  return WaitExit(Start(arguments), timeoutMs);
}

namespace {
struct Search {
  DWORD pid;
  const wchar_t* className;
  HWND found;
};

BOOL CALLBACK FindTopWindow(HWND w, LPARAM lp) {
  Search* s = reinterpret_cast<Search*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  wchar_t cls[64];
  if (pid == s->pid && GetClassNameW(w, cls, 64) && lstrcmpW(cls, s->className) == 0 && IsWindowVisible(w)) {
    s->found = w;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK CollectStatic(HWND w, LPARAM lp) {
  wchar_t cls[32];
  if (GetClassNameW(w, cls, 32) && lstrcmpiW(cls, L"Static") == 0) {
    wchar_t text[2048];
    if (GetWindowTextW(w, text, 2048) > 0) {
      std::wstring* all = reinterpret_cast<std::wstring*>(lp);
      if (!all->empty()) *all += L"\n";
      *all += text;
    }
  }
  return TRUE;
}
}  // namespace

HWND WaitForWindow(DWORD processId, const wchar_t* className, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  for (;;) {
    Search s = {processId, className, nullptr};
    EnumWindows(FindTopWindow, reinterpret_cast<LPARAM>(&s));
    if (s.found) return s.found;
    if (GetTickCount() - start > timeoutMs) return nullptr;
    Sleep(50);
  }
}

bool WaitForDialog(DWORD processId, DialogInfo* info, DWORD timeoutMs) {
  HWND w = WaitForWindow(processId, L"#32770", timeoutMs);
  if (!w) return false;
  Sleep(100);  // let the box finish laying out its texts
  info->window = w;
  wchar_t caption[512];
  GetWindowTextW(w, caption, 512);
  info->caption = caption;
  info->text.clear();
  EnumChildWindows(w, CollectStatic, reinterpret_cast<LPARAM>(&info->text));
  return true;
}

bool PressButton(HWND dialog, int buttonId) {
  HWND button = GetDlgItem(dialog, buttonId);
  if (!button) return false;
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(buttonId, BN_CLICKED), reinterpret_cast<LPARAM>(button));
  return true;
}

bool RunAnsweringBox(const TessaryCopy& tessary, const std::wstring& arguments, int button, DialogInfo* box,
                     DWORD* exitCode) {
  HANDLE process = tessary.Start(arguments);
  bool shown = process && WaitForDialog(GetProcessId(process), box);
  if (shown) PressButton(box->window, button);
  *exitCode = WaitExit(process);
  return shown;
}

bool ReadRegString(HKEY root, const wchar_t* key, const wchar_t* name, std::wstring* value) {
  wchar_t buffer[1024];
  DWORD size = sizeof buffer - sizeof(wchar_t), type = 0;
  HKEY k;
  if (RegOpenKeyExW(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  LONG r = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(k);
  if (r != ERROR_SUCCESS || type != REG_SZ) return false;
  buffer[size / sizeof(wchar_t)] = 0;
  *value = buffer;
  return true;
}

void WriteRegString(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& value) {
  HKEY k;
  if (RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS) return;
  RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 (DWORD)((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
}

void DeleteRegValue(HKEY root, const wchar_t* key, const wchar_t* name) {
  HKEY k;
  if (RegOpenKeyExW(root, key, 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return;
  RegDeleteValueW(k, name);
  RegCloseKey(k);
}

void KillProcesses(const wchar_t* exeName) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32W pe = {};
  pe.dwSize = sizeof pe;
  for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe)) {
    if (lstrcmpiW(pe.szExeFile, exeName) != 0) continue;
    if (HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pe.th32ProcessID)) {
      TerminateProcess(p, 0);
      WaitForSingleObject(p, 5000);
      CloseHandle(p);
    }
  }
  CloseHandle(snap);
}

namespace {
const size_t kMiB = 1 << 20;

void FillLargeChunk(std::vector<char>* chunk, uint64_t index) {
  std::fill(chunk->begin(), chunk->end(), '\0');
  int n = _snprintf(chunk->data(), 32, "chunk %I64u", index);
  (void)n;
}
}  // namespace

bool WriteLargeFile(const std::wstring& path, uint64_t megabytes) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  std::vector<char> chunk(kMiB);
  bool ok = true;
  for (uint64_t i = 0; ok && i < megabytes; ++i) {
    FillLargeChunk(&chunk, i);
    DWORD put = 0;
    ok = WriteFile(f, chunk.data(), (DWORD)kMiB, &put, nullptr) && put == kMiB;
  }
  CloseHandle(f);
  return ok;
}

bool LargeFileIntact(const std::wstring& path, uint64_t megabytes) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  bool ok = GetFileSizeEx(f, &size) && (uint64_t)size.QuadPart == megabytes * kMiB;
  std::vector<char> expected(kMiB), got(kMiB);
  for (uint64_t i = 0; ok && i < megabytes; ++i) {
    FillLargeChunk(&expected, i);
    DWORD n = 0;
    ok = ReadFile(f, got.data(), (DWORD)kMiB, &n, nullptr) && n == kMiB && got == expected;
  }
  CloseHandle(f);
  return ok;
}

TestProduct::TestProduct(const ScratchFolder& where, const std::wstring& name, const FileList& files) {
  folder_ = where.Path(name);
  where.Write(name + L"\\app.exe", "program");
  where.Write(name + L"\\plugins\\readme.txt", "plug-ins go here");
  for (const auto& f : files) where.Write(name + L"\\" + f.first, f.second);
  key_ = L"Software\\Vantrel\\Tsq" + name;
  WriteRegString(HKEY_CURRENT_USER, key_.c_str(), L"Exe", L"app.exe");
  WriteRegString(HKEY_CURRENT_USER, key_.c_str(), L"Path", folder_);
  WriteRegString(HKEY_CURRENT_USER, key_.c_str(), L"Version", L"5.0");
  WriteRegString(HKEY_CURRENT_USER, key_.c_str(), L"ProductName", name);
}

TestProduct::~TestProduct() { RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str()); }

void RecordStagedSet(const std::wstring& staging) {
  std::vector<WalkedFile> files;
  WalkFiles(staging, false, &files);
  std::string text = "TessaryStagedSet 1\n";
  for (const WalkedFile& f : files) {
    uint32_t crc = 0;
    FileCrc32(SharedCrcTable(), f.path.c_str(), &crc);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExW(f.path.c_str(), GetFileExInfoStandard, &data);
    char head[48];
    snprintf(head, sizeof head, "%llu %08x - ",
             (unsigned long long)((uint64_t)data.nFileSizeHigh << 32 | data.nFileSizeLow), (unsigned)crc);
    int n = WideCharToMultiByte(CP_UTF8, 0, f.relative.c_str(), (int)f.relative.size(), nullptr, 0, nullptr, nullptr);
    std::string name(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, f.relative.c_str(), (int)f.relative.size(), &name[0], n, nullptr, nullptr);
    text += head + name + "\n";
  }
  size_t slash = staging.rfind(L'\\');
  std::wstring root = staging.substr(0, slash + 1) + L"rollback\\";
  CreateDirectoryW(root.c_str(), nullptr);
  HANDLE h = CreateFileW((root + staging.substr(slash + 1) + L".staged").c_str(), GENERIC_WRITE, 0, nullptr,
                         CREATE_ALWAYS, 0, nullptr);
  DWORD put = 0;
  WriteFile(h, text.data(), (DWORD)text.size(), &put, nullptr);
  CloseHandle(h);
}

Tree Snapshot(const std::wstring& folder) {
  std::vector<WalkedFile> files;
  WalkFiles(folder, false, &files);
  Tree tree;
  for (const WalkedFile& f : files) {
    std::string content;
    HANDLE h = CreateFileW(f.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      char buffer[65536];
      DWORD got = 0;
      while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got) content.append(buffer, got);
      CloseHandle(h);
    }
    tree[f.relative] = content;
  }
  return tree;
}

void CopyTree(const std::wstring& source, const std::wstring& destination) {
  CreateDirectoryW(destination.c_str(), nullptr);
  std::vector<FolderItem> items;
  ListFolder(source, &items);
  for (const FolderItem& item : items) {
    std::wstring from = source + L"\\" + item.name, to = destination + L"\\" + item.name;
    if (item.IsFolder()) CopyTree(from, to);
    else if (item.IsFile()) CopyFileW(from.c_str(), to.c_str(), FALSE);
  }
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += (char)c;
  return out;
}

std::wstring RollbackTool() { return DeliverablesFolder() + L"..\\tests\\bin\\rollback_tool.exe"; }

// Runs the rollback tool on a journal and answers its boxes from outside:
// OK, and Cancel to a retry question. Returns the exit code and the boxes as
// "[caption] text" lines.
DWORD RunRollback(const std::wstring& journal, std::string* boxes) {
  std::wstring cmd = L"\"" + RollbackTool() + L"\" \"" + journal + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    return 0xDEAD;
  CloseHandle(pi.hThread);
  while (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) {
    DialogInfo box;
    if (!WaitForDialog(pi.dwProcessId, &box, 500)) continue;
    *boxes += "[" + Narrow(box.caption) + "] " + Narrow(box.text) + "\n";
    PressButton(box.window, box.caption == L"Rollback error" ? IDCANCEL : IDOK);
    for (int i = 0; i < 40 && IsWindow(box.window); ++i) Sleep(50);
  }
  return WaitExit(pi.hProcess);
}

std::wstring ServerFolder() {
  std::wstring path = L"Z:" TESSARY_WEB_SERVER;
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  return path + L"\\";
}

int ServerPort() {
  HANDLE f = CreateFileW((ServerFolder() + L"port").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (f == INVALID_HANDLE_VALUE) return 0;
  char text[16] = {};
  DWORD got = 0;
  ReadFile(f, text, sizeof text - 1, &got, nullptr);
  CloseHandle(f);
  return atoi(text);
}

std::wstring UniqueSiteName(const wchar_t* prefix) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return prefix + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(now.QuadPart);
}

std::wstring SiteUrl(int port, const std::wstring& name) {
  return L"http://127.0.0.1:" + std::to_wstring(port) + L"/" + name + L"/";
}


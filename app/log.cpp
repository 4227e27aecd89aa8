#include "app/log.h"

#include <fcntl.h>
#include <io.h>

#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <string>

#include "app/folders.h"
#include "app/globals.h"
#include "app/window_time_out.h"
#include "common/paths.h"
#include "common/plain_file.h"
#include "common/update_key.h"
#include "common/wstring.h"

namespace {
FILE* g_log = nullptr;
std::wstring g_logPath;
wchar_t g_servedPlugin[kPathChars];

const long kCarryOver = 100000;
const char kHeaderStart[] = ";\n;************************************************\n;Tessary";

void Append(FILE* f, const char* text) {
  if (f) {
    fputs(text, f);
    fflush(f);
  }
}
// Opens the log file empty for writing in text mode, as fopen "wt" would,
// but never through a link planted under its name (an elevated run writes
// it), and without letting programs that the run starts inherit it.
FILE* OpenLogFile(const wchar_t* path) {
  HANDLE file = CreatePlainFile(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_TEXT | _O_WRONLY);
  if (fd < 0) {
    CloseHandle(file);
    return nullptr;
  }
  FILE* f = _fdopen(fd, "wt");
  if (!f) _close(fd);
  return f;
}
// Whether this run verifies update sites, and with which key (SHA-256 of its
// DER form): the first thing to know when reading what a run installed.
std::string SiteVerificationLine() {
  SiteKey key;
  std::wstring problem;
  std::string fingerprint;
  switch (ReadUpdateKey(&key, &problem, &fingerprint)) {
    case UpdateKeyState::kNone:
      break;
    case UpdateKeyState::kUnusable: {
      char narrow[512];
      WideToAnsi(problem.c_str(), narrow, sizeof narrow);
      return std::string(";Update sites are refused: the UpdateKey cannot be used (") + narrow + ")\n";
    }
    case UpdateKeyState::kLoaded:
      return ";Update sites are verified with the key of SHA-256 " + fingerprint + "\n";
  }
  return ";Update sites are not verified (no UpdateKey)\n";
}
}  // namespace

bool IsLogOpen() { return g_log != nullptr; }
std::wstring LogPath() { return g_logPath; }

void OpenLog() {
  CloseLog();
  wchar_t folder[kPathChars];
  if (!ChooseWritableFolder(true, folder, kPathChars)) return;
  std::wstring wide = JoinPath(folder, L"tessary.log");
  // By its wide path: a program folder named outside the ANSI code page
  // still gets its log.
  std::string tail;
  // A link under the log's name is neither read nor written.
  if (FILE* old = IsPlainFile(wide.c_str()) ? _wfopen(wide.c_str(), L"rt") : nullptr) {
    fseek(old, 0, SEEK_END);
    long length = ftell(old);
    if (length > 0) {
      long take = length < kCarryOver ? length : kCarryOver;
      fseek(old, length - take, SEEK_SET);
      tail.resize((size_t)take);
      tail.resize(fread(&tail[0], 1, (size_t)take, old));  // text mode: CR LF reads as LF
    }
    fclose(old);
  }

  FILE* f = OpenLogFile(wide.c_str());
  for (wchar_t digit = L'0'; !f && digit <= L'9'; ++digit) {
    wide.back() = digit;
    f = OpenLogFile(wide.c_str());
  }
  if (!f) return;
  // Programs that the run starts with inherited handles (batch files) must
  // not keep the log open after the run.
  SetHandleInformation(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))), HANDLE_FLAG_INHERIT, 0);
  g_log = f;
  g_logPath = wide;

  if (!tail.empty()) {
    // By length: a log cut short by a crash often holds NUL bytes.
    size_t start = tail.find(kHeaderStart);
    if (start == std::string::npos) start = 0;
    fwrite(tail.data() + start, 1, tail.size() - start, f);
  }
  SYSTEMTIME t;
  GetLocalTime(&t);
  fprintf(f,
          ";\n;************************************************\n;Tessary %s log started "
          "%02u:%02u:%02u %02u/%02u/%04u\n%s;************************************************\n;\n\n",
          kVersionString, t.wHour, t.wMinute, t.wSecond, t.wDay, t.wMonth, t.wYear, SiteVerificationLine().c_str());
  fflush(f);
}

void CloseLog() {
  if (g_log) fclose(g_log);
  g_log = nullptr;
  g_logPath.clear();
}

void LogLine(const char* format, ...) {
  if (!g_log) return;
  char buffer[1024];
  va_list args;
  va_start(args, format);
  _vsnprintf(buffer, sizeof buffer - 1, format, args);
  va_end(args);
  buffer[sizeof buffer - 1] = 0;
  Append(g_log, buffer);
}

namespace {
// Formats a wide line into 1,024 characters, converts it to the ANSI code page
// and appends it to the file (nothing when the file is null).
void AppendWideLine(FILE* file, const wchar_t* format, va_list args) {
  if (!file) return;
  wchar_t wide[1024];
  _vsnwprintf(wide, 1023, format, args);
  wide[1023] = 0;
  char narrow[1024];
  WideToAnsi(wide, narrow, sizeof narrow);
  Append(file, narrow);
}
}  // namespace

void LogLineW(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  AppendWideLine(g_log, format, args);
  va_end(args);
}

void FileLineW(FILE* file, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  AppendWideLine(file, format, args);
  va_end(args);
}

int ShowMessageOwned(HWND owner, const wchar_t* caption, const wchar_t* text, UINT style) {
  // What the box says is in the log as well: nobody may be there to read it,
  // and a box of an unattended run does not wait for ever.
  std::wstring line;
  UINT icon = style & MB_ICONMASK;
  if (icon == MB_ICONERROR || icon == MB_ICONWARNING) line = L"!!! ";
  else line = std::wstring(L";") + (caption ? caption : L"") + L": ";
  for (const wchar_t* p = text ? text : L""; *p; ++p) {
    if (*p == L'\n' && p > text && p[-1] == L'\r') continue;
    line += (*p == L'\r' || *p == L'\n') ? L' ' : *p;
  }
  LogLineW(L"%s\n", line.c_str());
  UnattendedWindowTimeOut timed;
  return MessageBoxW(owner, text, caption, style);
}

int ShowMessage(const wchar_t* caption, const wchar_t* text, UINT style) {
  return ShowMessageOwned(BatchWindow ? BatchWindow : MainWindow, caption, text, style);
}

void ShowError(const wchar_t* text) { ShowMessage(L"Error", text, MB_ICONERROR | MB_OK); }

wchar_t* SystemErrorText(DWORD code) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0,
                 nullptr);
  if (text)
    for (wchar_t* p = text; *p; ++p)
      if (*p == L'\r' || *p == L'\n') *p = L' ';
  return text;
}

std::wstring SystemErrorString(DWORD code) {
  wchar_t* text = SystemErrorText(code);
  std::wstring result = text ? text : L"";
  if (text) LocalFree(text);
  return result;
}

std::wstring ExceptionText(DWORD code) {
  wchar_t text[32];
  _snwprintf(text, 32, L"Exception 0x%X", (unsigned)code);
  text[31] = 0;
  return text;
}

void SetServedPluginName(const wchar_t* name) {
  wcsncpy(g_servedPlugin, name ? name : L"", kPathChars - 1);
  g_servedPlugin[kPathChars - 1] = 0;
}

void ReportDummyCall(const char* unit, int line, const char* note) {
  wchar_t text[1024];
  if (note)
    _snwprintf(text, 1023, L"DummyCall<%s> in %hs (%d) --- %hs\n", g_servedPlugin, unit, line, note);
  else
    _snwprintf(text, 1023, L"DummyCall<%s> in %hs (%d)\n", g_servedPlugin, unit, line);
  text[1023] = 0;
  AddLogLine(text);
}


bool WriteTextFile(const wchar_t* path, const char* text) {
  FILE* f = _wfopen(path, L"wb");
  if (!f) {
    LogLineW(L"Can't write \"%hs\" to \"%s\"\n", text, path);
    return false;
  }
  size_t n = strlen(text);
  bool ok = fwrite(text, 1, n, f) == n;
  return fclose(f) == 0 && ok;
}

namespace {
LogTabSink g_logTabSink = nullptr;
}

void SetLogTabSink(LogTabSink sink) { g_logTabSink = sink; }

void AddLogLine(const wchar_t* text) {
  // Only interactive runs install a sink; it keeps the lines given before
  // the window exists.
  if (g_logTabSink) g_logTabSink(text);
}

#include "app/commands.h"

#include <new>
#include <string>

#include "app/globals.h"
#include "app/log.h"
#include "app/progress.h"
#include "app/run_outcome.h"
#include "app/window_time_out.h"
#include "builder/folder_commands.h"
#include "builder/site_builder.h"
#include "common/wstring.h"
#include "script/script.h"
#include "update/install_updates.h"
#include "update/update_run.h"
#include "plugins/probe.h"
#include "plugins/products.h"
#include "ui/main_window.h"

size_t RefusedUrlLength = 0;
bool RefusedBlankUrl = false;

void SetUpSharedObjects(const CommandLine& line) {
  // The host API objects are static tables; the view state arrives with the main window.
  if (GuiMode) PrepareMainWindowLog();
  DiscoverProducts(line.Switch(L'o'));
  CreateRecordStore();
  if (GuiMode) SetUpMainWindowState();
}

void ReleaseSharedObjects() {
  if (GuiMode) TearDownMainWindowState();
  // A plug-in still holds the probe thread, which may yet touch its records.
  if (ProbeAbandoned()) return;
  DestroyRecordStore();
  DestroyProductList();
}

namespace {
bool RunUpdateCheck(bool interactiveChoice, const char* rawCommandLine) {
  std::wstring commandLine = AnsiToWide(std::string(rawCommandLine ? rawCommandLine : ""));
  return CheckForUpdates(commandLine, !interactiveChoice, interactiveChoice ? L"Internet Update" : L"Update");
}
std::wstring RunCommandLine(const char* rawCommandLine) {
  return AnsiToWide(std::string(rawCommandLine ? rawCommandLine : ""));
}
void CompressFolderCommand(const CommandLine& line) { ProcessFolder(line.Switch(L'f'), FolderMode::kCompress); }
void ExtractFolderCommand(const CommandLine& line) { ProcessFolder(line.Switch(L'f'), FolderMode::kExtract); }
void PrepareUpdateSite(const CommandLine& line) { BuildUpdateSite(line.Switch(L'k')); }

// Closes the log and the progress window; the message loop then ends with
// the run's exit code.
void EndUnattendedRun(HWND window) {
  if (RunOutcome() != kRunDone) LogLine(";The run ends with the exit code %d\n", (int)RunOutcome());
  CloseLog();
  if (window) DestroyWindow(window);
  else PostQuitMessage(RunOutcome());
}

// Runs one command so that nothing it throws ends the program: the failure
// is logged and shown, and the commands after it still run.
template <typename Command>
void Guarded(const wchar_t* name, Command&& command) {
  const wchar_t* what = nullptr;
  try {
    command();
    return;
  } catch (const std::bad_alloc&) {
    what = L"ran out of memory";
  } catch (...) {
    what = L"failed with an unexpected error";
  }
  LogLineW(L"!!! The command \"%s\" %s and was stopped\n", name, what);
  NoteRunFailure(kRunCommandStopped);
  std::wstring text = std::wstring(L"The command \"") + name + L"\" " + what + L" and was stopped.";
  ShowError(text.c_str());
}
}  // namespace

void RunUnattended(const CommandLine& line, const char* rawCommandLine, const RECT& workArea, int showCommand) {
  HWND window = CreateProgressWindow(workArea, showCommand);
  UnattendedWindowTimeOut timed;
  OpenLog();
  LogLine("Command line: \"%s\"\n", rawCommandLine ? rawCommandLine : "");
  // The user asked for that site or none: a refused -u ends the run, and no
  // other site is asked in its place.
  bool refused = RefusedUrlLength || RefusedBlankUrl;
  if (RefusedUrlLength)
    LogLineW(L"!!! The -u value has %u characters, more than the %d a base URL can hold; refused, nothing is run\n",
             (unsigned)RefusedUrlLength, kPathChars - 1);
  if (RefusedBlankUrl) LogLineW(L"!!! The -u value is empty; refused, nothing is run\n");
  if (refused) {
    NoteRunFailure(kRunUsageError);
    EndUnattendedRun(window);
    return;
  }

  bool ok = false;
  if (CommandFlags & kCmdInternet)
    Guarded(L"internet", [&] { ok = RunUpdateCheck(true, rawCommandLine); });
  else if (CommandFlags & kCmdInstall)
    Guarded(L"install", [&] { ok = RunUpdateCheck(false, rawCommandLine); });
  else
    ok = true;
  if ((CommandFlags & kCmdUpdate) && ok)
    Guarded(L"update", [&] {
      InstallUpdates((CommandFlags & kCmdPostpone) ? InstallMode::kPostpone : InstallMode::kInstall,
                     RunCommandLine(rawCommandLine));
    });
  if (CommandFlags & kCmdFinalize) Guarded(L"finalize", [&] { InstallUpdates(InstallMode::kFinalize, RunCommandLine(rawCommandLine)); });
  if (CommandFlags & kCmdCompress) Guarded(L"compress", [&] { CompressFolderCommand(line); });
  if (CommandFlags & kCmdExtract) Guarded(L"extract", [&] { ExtractFolderCommand(line); });
  if (CommandFlags & kCmdPrepareFtp) Guarded(L"prepareftp", [&] { PrepareUpdateSite(line); });
  if (CommandFlags & kCmdSetBaseUrl) {
    if (RefusedUrlLength == 0 && !RefusedBlankUrl) Settings.WriteString(L"InternetUpdateURL", BaseUrl);
  }
  if (CommandFlags & kCmdResetBaseUrl) Settings.DeleteValue(L"InternetUpdateURL");
  if (CommandFlags & kCmdGetBaseUrl) ShowMessageOwned(BatchWindow, L"Base Internet Update URL", BaseUrl, MB_OK);
  if (CommandFlags & kCmdScript) Guarded(L"script", [&] { RunProductScripts(); });

  EndUnattendedRun(window);
}

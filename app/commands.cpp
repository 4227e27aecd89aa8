#include "app/commands.h"

#include "app/globals.h"
#include "app/log.h"
#include "app/progress.h"
#include "builder/folder_commands.h"
#include "builder/site_builder.h"
#include "plugins/probe.h"
#include "plugins/products.h"

size_t RefusedUrlLength = 0;

void SetUpSharedObjects(const CommandLine& line) {
  // The host API objects are static tables; the view state arrives with the main window.
  DiscoverProducts(line.Switch(L'o'));
  CreateRecordStore();
}

void ReleaseSharedObjects() {
  DestroyRecordStore();
  DestroyProductList();
}

namespace {
bool RunUpdateCheck(bool interactiveChoice) {
  (void)interactiveChoice;
  return true;
}
void InstallUpdates(bool postponed) { (void)postponed; }
void FinalizeInstallation() {}
void CompressFolderCommand(const CommandLine& line) { ProcessFolder(line.Switch(L'f'), FolderMode::kCompress); }
void ExtractFolderCommand(const CommandLine& line) { ProcessFolder(line.Switch(L'f'), FolderMode::kExtract); }
void PrepareUpdateSite() { BuildUpdateSite(ProgramFolder); }
void RunProductScripts() {}
}  // namespace

void RunUnattended(const CommandLine& line, const char* rawCommandLine, const RECT& workArea, int showCommand) {
  HWND window = CreateProgressWindow(workArea, showCommand);
  OpenLog();
  LogLine("Command line: \"%s\"\n", rawCommandLine ? rawCommandLine : "");
  if (RefusedUrlLength)
    LogLineW(L"!!! The -u value has %u characters, more than the %d a base URL can hold; the base URL stays "
             L"\"%s\"\n",
             (unsigned)RefusedUrlLength, kPathChars - 1, BaseUrl);

  bool ok = true;
  if (CommandFlags & kCmdInternet)
    ok = RunUpdateCheck(true);
  else if (CommandFlags & kCmdInstall)
    ok = RunUpdateCheck(false);
  if ((CommandFlags & kCmdUpdate) && ok) InstallUpdates((CommandFlags & kCmdPostpone) != 0);
  if (CommandFlags & kCmdFinalize) FinalizeInstallation();
  if (CommandFlags & kCmdCompress) CompressFolderCommand(line);
  if (CommandFlags & kCmdExtract) ExtractFolderCommand(line);
  if (CommandFlags & kCmdPrepareFtp) PrepareUpdateSite();
  if (CommandFlags & kCmdSetBaseUrl) {
    if (RefusedUrlLength == 0) Settings.WriteString(L"InternetUpdateURL", BaseUrl);
  }
  if (CommandFlags & kCmdResetBaseUrl) Settings.DeleteValue(L"InternetUpdateURL");
  if (CommandFlags & kCmdGetBaseUrl) MessageBoxW(BatchWindow, BaseUrl, L"Base Internet Update URL", MB_OK);
  if (CommandFlags & kCmdScript) RunProductScripts();

  CloseLog();
  if (window) DestroyWindow(window);
  else PostQuitMessage(0);
}

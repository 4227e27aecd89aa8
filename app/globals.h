// Process-wide state, read everywhere, on the main thread only. Start-up sets
// it; after that only these write it: BaseUrl the Update Settings dialog's OK
// (update/update_settings.cpp); BatchWindow the progress window as it is
// created and destroyed (app/progress.cpp) and the main window when a
// menu-started update ends (ui/main_window.cpp); MainWindow the main window
// as it is created and destroyed.
#pragma once
#include <windows.h>

#include <cstdint>

#include "app/settings_store.h"
#include "common/wstring.h"

// Command-word bits of CommandFlags.
enum CommandBits : uint32_t {
  kCmdInternet = 0x0001,      // check and update, asking the user
  kCmdInstall = 0x0002,       // check and update without asking
  kCmdUpdate = 0x0004,        // install the downloaded updates
  kCmdCompress = 0x0008,      // compress the folder of -f
  kCmdExtract = 0x0010,       // extract the folder of -f
  kCmdScript = 0x0020,        // run each product's install script
  kCmdPostpone = 0x0040,      // download now, install at the next run
  kCmdFinalize = 0x0080,      // finish a postponed installation
  kCmdPrepareFtp = 0x0100,    // build an update site
  kCmdSetBaseUrl = 0x0200,    // store BaseUrl
  kCmdResetBaseUrl = 0x0400,  // remove the stored base URL
  kCmdGetBaseUrl = 0x0800,    // show BaseUrl
  kCmdNoAppSelect = 0x1000,   // the update's product list offers no choice
};

constexpr int kPathChars = 260;

extern wchar_t ProgramFolder[kPathChars];  // ends in "\"
extern wchar_t TempFolder[kPathChars];     // ends in "\"
extern wchar_t BaseUrl[kPathChars];
extern uint32_t CommandFlags;
extern bool GuiMode;
extern bool VerboseMode;
extern HWND BatchWindow;
extern HWND MainWindow;
extern WString RunAfterExit;
extern HINSTANCE Instance;
extern SettingsStore Settings;

// The maker's update site: the base URL until another is stored, and the home
// of the executable named in the manifests that prepareftp writes.
#define TESSARY_MAKER_SITE "http://update.vantrel.com/tessary/"
extern const wchar_t kDefaultBaseUrl[];
extern const char kDefaultBaseUrlA[];

// The program's version string, written to the settings and the log header.
extern const char kVersionString[];
extern const wchar_t kVersionStringW[];

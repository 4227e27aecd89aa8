// The whole run of tessary: single-instance guard, start-up, the unattended
// commands or the main window, the message loop and the clean-up.
#pragma once
#include <windows.h>

// Exit codes besides the message loop's.
enum StartupExitCode {
  kExitNoMutex = -1,          // the single-instance mutex could not be created
  kExitAlreadyRunning = -2,   // another instance holds it
  kExitMainClass = -3,        // "Tessary" could not be registered
  kExitBatchClass = -4,       // "TessaryBatch" could not be registered
};

extern const char kMutexName[];

int RunTessary(HINSTANCE instance, const char* commandLine, int showCommand);

// Dispatch of the unattended commands, in their fixed order, and the shared
// objects that both modes set up.
#pragma once
#include <windows.h>

#include <cstddef>

#include "app/command_line.h"

// Length of a -u value refused as too long (0 when none). An unattended run
// with a refused -u logs it and ends with kRunUsageError, running nothing.
extern size_t RefusedUrlLength;
// Set when -u was given empty or blank; such a value is refused like an overlong one.
extern bool RefusedBlankUrl;

void SetUpSharedObjects(const CommandLine& line);
void ReleaseSharedObjects();
// Creates the progress window, opens the log, runs the commands, closes the
// log and destroys the window (which ends the message loop with the run's
// exit code, app/run_outcome.h). No window of the run waits for ever
// (app/window_time_out.h).
void RunUnattended(const CommandLine& line, const char* rawCommandLine, const RECT& workArea, int showCommand);

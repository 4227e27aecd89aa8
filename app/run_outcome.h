// What an unattended run ends with: schedulers and scripts tell success from
// failure by the process's exit code alone, so the numbers never change. They
// stay apart from the start-up codes -1 to -4 (StartupExitCode).
#pragma once

enum RunExitCode : int {
  kRunDone = 0,                // everything asked was done, or nothing was needed
  kRunUsageError = 10,         // the command line cannot be followed: -f missing, -u refused
  kRunSiteFailed = 11,         // the update site could not be reached, refused a request or sent no manifest
  kRunSignatureRefused = 12,   // the update site failed its signature check; nothing was staged or installed
  kRunProductIncomplete = 13,  // a product's update could not be fetched whole; nothing of it was installed
  kRunInstallFailed = 14,      // an installation failed, was left incomplete (to be finished later) or rolled back
  kRunBuildFailed = 15,        // prepareftp, compress or extract could not finish its work
  kRunNotAnswered = 16,        // a question was declined or went unanswered, so what was asked was not done
  kRunCommandStopped = 17,     // a command was stopped by an unexpected error (out of memory)
};

// Records a failure of the run. The first one decides the exit code: what
// came after it is most often its consequence. Main thread.
void NoteRunFailure(RunExitCode code);
// kRunDone until a failure was noted.
RunExitCode RunOutcome();
